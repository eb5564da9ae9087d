/* The yield check made before every guest instruction, present-in-place at
   VBlank with its call-depth and host-stack limits, and the hook setters. */
#ifndef TOVA_RUNTIME_BRIDGE_YIELD_H
#define TOVA_RUNTIME_BRIDGE_YIELD_H

#include <stdint.h>

#include "runtime/diagnostics/runtime_switches.h"

#ifdef __cplusplus
#include <functional>
extern "C" {
#endif

extern int g_in_frame_present_hook;
extern int g_frame_present_unwind;
extern oxbow::RuntimeSwitch<int, oxbow::kSwitchFramePresentQuit> g_frame_present_quit;
extern int g_runtime_force_interp_step_active;
/* Mirrors the hang watchdog switch for the inline yield check. */
extern oxbow::RuntimeSwitch<int, oxbow::kSwitchYieldWatchdog> g_runtime_yield_watchdog;

int runtime_should_yield(void);
void runtime_request_present_unwind(void);
void runtime_mark_present_stack_base(void);

#ifdef __cplusplus
}

extern std::function<bool()> g_frame_present_hook;

void runtime_set_frame_present_hook(std::function<bool()> hook);
void runtime_set_frame_start_hook(std::function<void()> hook);
void runtime_set_vblank_input_hook(std::function<void()> hook);
void runtime_set_host_service_hook(std::function<void()> hook);

namespace oxbow {
// Counts of the unwinds forced by the present-in-place limits.
uint64_t runtime_present_forced_unwinds();
uint64_t runtime_present_stack_unwinds();
// Re-reads the yield switches (tests change the environment).
void runtime_yield_reload_switches();
}  // namespace oxbow
#endif

#endif
