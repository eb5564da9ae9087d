// Edits of one frame's emitted text: its opening, R15 store and closing
// tick in the forms the joins with its neighbours allow.
#pragma once

#include <cstdint>
#include <string>

#include "selfheal/codegen/function_code.h"

namespace oxbow::emit {

// A run member's yield check: it asks only when its run is not skipping.
inline constexpr const char* kRunAsk = "if (!_run && runtime_run_should_yield()) return;";

// A frame's opening at pc: a run member (member 1) stores R15, asks and
// traces; a plain one makes the three in one call, tova_gen_open.
std::string frame_opening(std::uint32_t pc, int member);

// A frame's closing: R15 at next, then its tick (a run member's in its run).
std::string frame_closing(std::uint32_t pc, std::uint32_t next, int member);

// The one step that ends frame pc and opens the next one (next_in at
// next_pc) of the same kind. again: where the step finds its run stopped,
// the run starts again at the next member (RUNTIME_RUN_RESTEP).
std::string frame_step(std::uint32_t pc, const Instr& next_in, std::uint32_t next_pc, int member, bool again);

// A run member's step that sets flags, the flags of the members before it,
// only where the run stops skipping.
std::string frame_flags_step(std::uint32_t pc, const Instr& next_in, std::uint32_t next_pc, const std::string& flags,
                             bool again);

// A work-RAM run member stores R15 only where its run is off. Every frame
// stores its own R15 first (its byte check's leave stores it too, and the
// run's charge reads none), so the store at a member's end is needed only
// where the tick stops the run. A member that computes or branches reads no
// R15 while its run skips (only an access does: its reading context, or the
// bus where the run leaves for it), so its opening stores it only with the
// run off, where the yield check and the trace may read it.
void hold_ram_r15(std::string& text, const Instr& in, bool later_member, bool warm_pass, const std::string* next);

// Puts line into a work-RAM run member's text where its run is started or
// answered: past the run's yield check, its start, or the opening of a
// member whose run goes on; at the top otherwise, where the run may still
// be off (line then finds it off).
void after_run_opening(std::string& text, const std::string& line);

// A plain frame's opening (its R15 store, yield check and trace) as the one
// call that makes them in that order.
void call_opening(std::string& text);

// A member that only computes (no access, call or tick before its step; a
// long branch's first half only sets LR), or a branch not taken, still has
// the wait its cycle line read when its step runs, so the step's slow side
// can take the cycles as their two parts and read the wait itself: the copy
// of the line past a stop then loads no wait for such a member. Its last
// line, the step (a plain frame's too) or the run's end, becomes the _K form.
void pass_cycle_parts(std::string& text, const Instr& in);

// A plain return's BX (no call, no r15 read: a run skipping stores no r15)
// whose one tick a run just before it can take as its last charge.
bool end_bx_frame(const Instr& in, const std::string& text);

// The BX frame end_bx_frame took: its tick closes the run (with the run off,
// the plain tick). A target in no memory tells the bus where the branch came
// from: the run is left before that, so its last load's context comes first.
void close_in_run(std::string& text, const Instr& in);

}  // namespace oxbow::emit
