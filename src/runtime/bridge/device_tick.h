/* Lazy device stepping: cycles collect in a pending count and the devices
   run only when the event budget is spent, before an I/O access, at an
   interrupt wake-up or when the run loop asks. */
#ifndef TOVA_RUNTIME_BRIDGE_DEVICE_TICK_H
#define TOVA_RUNTIME_BRIDGE_DEVICE_TICK_H

#include <stdint.h>

#ifdef __cplusplus
#include <functional>
#include <utility>

#include "runtime/diagnostics/runtime_switches.h"
extern "C" {
#endif

extern uint64_t g_pending_cycles;
extern int64_t g_event_budget;
extern int g_in_device_tick;
extern uint64_t g_runtime_vblank_starts;
extern uint64_t g_runtime_yielded_vblank_start;
extern uint64_t g_runtime_state_epoch;
extern const char* g_tick_ctx;

void runtime_tick(uint32_t cycles);
void runtime_resync_horizon(void);
void runtime_mmio_catch_up(void);
/* Before a new machine starts: clock, event budget, VBlank and interrupt
   counters, call-return floor, idle-loop sites and any session stop. */
void runtime_reset_machine_counters(void);

#ifdef __cplusplus
}

namespace gba {
class GbaBus;
class GbaPpu;
}  // namespace gba

namespace oxbow {

struct RuntimeTimingContext {
    uint64_t runtime_cycles;
    uint64_t vblank_starts;
    uint64_t yielded_vblank_start;
    uint64_t pending_cycles;
    uint64_t event_budget;
};

void runtime_capture_timing_context(RuntimeTimingContext& context);
void runtime_restore_timing_values(const RuntimeTimingContext& context);
void runtime_restore_timing_context(const RuntimeTimingContext& context);
bool native_service_window_allowed();

// Steps the devices by the pending cycles and zeroes them (no-op when none).
void runtime_flush_pending_cycles();
// The device step itself, n cycles, on the given machine (the session steps
// its machines' devices with it).
void runtime_step_devices(gba::GbaBus& bus, gba::GbaPpu& ppu, uint64_t n);
// The event horizon of the active machine: cycles to its next device event.
uint32_t runtime_event_horizon();
// A device input moved outside a step with no resync after it: the next
// step works its distances out afresh.
void runtime_forget_event_note();
// While the CPU is halted: advances time to the next device event, at most
// max_cycles, and lets a wake-up interrupt in. Returns the cycles advanced.
uint32_t runtime_run_halted(uint32_t max_cycles);
// Halted steps back to back, at most max_steps of them, ending early after
// the step that wakes the CPU, starts a VBlank or a frame, yields, stops the
// session or runs the host service: the points where whoever runs the
// machine has something to do. One step alone is runtime_run_halted; with
// more, a step passes every device event that changes none of those (each
// at most max_cycles), which leaves the machine as single steps would, and
// steps counts the single steps it stood for.
struct HaltedRun {
    uint64_t cycles = 0;
    uint64_t steps = 0;
    uint32_t last_cycles = 0;
};
HaltedRun runtime_run_halted_steps(uint32_t max_cycles, uint64_t max_steps);

}  // namespace oxbow

extern std::function<void()> g_frame_start_hook;
extern std::function<void()> g_vblank_input_hook;
namespace oxbow {
// The host-service hook. Every assignment keeps its switch bit, so the fronts
// see whether it is set in the word they read anyway; a write that bypasses
// the bit does not compile.
class HostServiceHook {
public:
    HostServiceHook() = default;
    HostServiceHook(const HostServiceHook&) = delete;
    HostServiceHook& operator=(std::function<void()> f) {
        fn_ = std::move(f);
        set_ = fn_ ? 1 : 0;
        return *this;
    }
    explicit operator bool() const { return static_cast<bool>(fn_); }
    void operator()() const { fn_(); }

private:
    std::function<void()> fn_;
    RuntimeSwitch<int, kSwitchHostService> set_;
};
}  // namespace oxbow
extern oxbow::HostServiceHook g_host_service_hook;
#endif

#endif
