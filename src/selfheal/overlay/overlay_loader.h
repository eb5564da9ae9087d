// The run-time side of self-healing: the table of installed overlays, the
// compile requests of dispatch misses and their worker thread, the hand-over
// of finished builds at slice boundaries, the warm load of the on-disk
// cache, and replay control of which overlays are active.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "selfheal/overlay/include/overlay_abi.h"
#include "selfheal/overlay/overlay_types.h"

namespace gba {
class GbaBios;
}

namespace oxbow {

// root_name names the cache root below the user's cache folder (the run
// loop passes "rovezo_cache"; OXBOW_HEAL_CACHE replaces the whole root);
// game_key is the cartridge's SHA-1.
void overlay_loader_init(const std::string& root_name, const std::string& game_key, const gba::GbaBios* bios);
// Stops the worker (killing a compiler that is running), drains once more
// and disables overlays. Installed libraries stay loaded.
void overlay_loader_shutdown();
bool overlay_request_compile(std::uint32_t pc, bool thumb);
// A call the bridge makes itself to pc from the function keyed caller:
// the callee is queued (or counted) as a miss would be, and built before
// its caller, so a caller that runs native does not leave native code for
// a bridge at every call. True when an overlay is installed for pc now.
bool overlay_request_callee(std::uint32_t pc, bool thumb, std::uint64_t caller);
// The same for a loop's head the bridge runs; with tiers on, only a g++
// build serves there, queued ahead of the function entries.
bool overlay_request_loop(std::uint32_t pc, bool thumb);
namespace overlay_detail {
// Builds the worker finished that no drain has installed yet.
extern std::atomic<int> g_ready_pending;
void drain_ready_now();
}  // namespace overlay_detail
// Installs finished builds. Inline: the forced interpreter asks after every
// step, and almost always none is ready.
// Whether finished builds wait for a drain (asking overlay_installed_at
// would install them first). Forced inline: the bridge asks after every
// step, from a frame too large for the compiler to inline it by itself.
inline __attribute__((always_inline)) bool overlay_ready_pending() {
    return overlay_detail::g_ready_pending.load(std::memory_order_acquire) != 0;
}
inline void overlay_drain_ready() {
    if (overlay_ready_pending()) overlay_detail::drain_ready_now();
}
// No overlay installed (or overlays off): overlay_installed_at answers
// false everywhere while no build waits.
bool overlay_none_installed();
bool overlay_query(std::uint32_t pc, bool thumb, std::uint64_t* calls);
// Hands over finished builds, then whether an overlay is installed for pc
// while overlays are on.
bool overlay_installed_at(std::uint32_t pc, bool thumb);
void overlay_counters(std::uint64_t* installed, std::uint64_t* native_calls, std::uint64_t* inflight,
                      std::uint64_t* failed);
bool overlay_enabled();
bool overlay_was_enabled();
std::uint64_t overlay_game_thread_compile_ns();
// Number of overlays the last init loaded from the cache.
int overlay_warm_loaded();
// Times the function finder ran for an overlay in this process, all threads.
std::uint64_t overlay_finder_runs();
const std::string& overlay_active_cache_dir();
HealBackend overlay_backend();
const GbaOverlayCallbacks& overlay_callbacks();

void overlay_set_adoption_mode(OverlayAdoptionMode mode);
std::vector<std::uint64_t> overlay_adopt_parked();
std::vector<std::uint64_t> overlay_active_keys();
bool overlay_replay_set_active(const std::vector<std::uint64_t>& keys, std::string* error);

}  // namespace oxbow

extern "C" {
int overlay_try_dispatch(std::uint32_t pc, int thumb);
std::uint32_t ovl_should_yield(void);
}
