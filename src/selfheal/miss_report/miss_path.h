// What the dispatch-miss path asks of the rovezoiler: one call per miss.
#pragma once

#include <cstdint>

namespace oxbow {

// Records the miss (persisting the reports at the first one of pc), asks
// the overlay loader for the function and runs its overlay when one is
// installed. True when the overlay ran; false leaves pc to the bridge.
bool self_heal_handle_miss(std::uint32_t pc, bool thumb);

// A callee with nothing native that the bridge calls in place: recorded as
// a miss for the reports, as a call through dispatch would be, and queued
// for a build before its caller. True when its overlay is installed now.
bool self_heal_handle_callee(std::uint32_t pc, bool thumb, std::uint64_t caller);

// The bridge entered with an empty call-return stack: the address gets a
// record (no hit counted) so the reports show it.
void self_heal_note_top_level_bridge(std::uint32_t pc, bool thumb);

// Whether an overlay is installed for (pc, thumb), after taking in the
// builds that finished: a bridge can hand over to it there.
bool self_heal_overlay_at(std::uint32_t pc, bool thumb);

// OXBOW_STRICT_STATIC, read at the first question of a session
// (self_heal_reset starts one): every miss and bridge entry asks.
bool self_heal_strict_static();
// The next question reads the switch again.
void self_heal_forget_switches();

}  // namespace oxbow
