// The tick's inline front with its tests in two parts: the machine's, after
// which every test runtime_tick makes before the device step would pass, then
// the step's. A tick that is due then goes straight to the step.
#pragma once

#include <stdint.h>

#include "runtime/bridge/inline_fast_paths.h"

extern "C" {
// runtime_tick for a whole active machine outside a session and a shadow
// tick, with no host service hook and no cycle probe.
void runtime_tick_plain(uint32_t n);
}

namespace oxbow {

// The host-service hook and the cycle probe keep switch bits of their own,
// so the word alone answers for them.
inline bool runtime_tick_machine_plain(const gba::GbaIo* io) {
    return io && runtime_switches_on(kTickSwitches | kSwitchHostService | kSwitchCycleProbe) == 0;
}

// A tick its caller found due: the plain step when the machine allows it.
inline void runtime_tick_due(uint32_t n) {
    if (runtime_tick_machine_plain(g_active_whole_io)) runtime_tick_plain(n);
    else runtime_tick(n);
}

// The step's part on a plain machine: the tick is only its counters. Each
// test carries its hint, so a caller's one hint on the whole answer lays the
// code out as the tests written out there would.
__attribute__((always_inline)) inline bool runtime_tick_plain_in_place(const gba::GbaIo& io, uint32_t n) {
    return __builtin_expect(runtime_tick_step_switches(io) == 0, 1) &&
           __builtin_expect(runtime_tick_budget_in_place(io, n), 1);
}

// runtime_tick_split answers the tick in place: both parts pass.
__attribute__((always_inline)) inline bool runtime_tick_split_in_place(const gba::GbaIo* io, uint32_t n) {
    return __builtin_expect(runtime_tick_machine_plain(io), 1) &&
           __builtin_expect(runtime_tick_plain_in_place(*io, n), 1);
}

// runtime_tick_inline's tests, the machine's part first.
inline void runtime_tick_split(uint32_t n) {
    const gba::GbaIo* io = g_active_whole_io;
    if (runtime_tick_machine_plain(io)) {
        if (runtime_tick_plain_in_place(*io, n)) {
            runtime_tick_counters(n);
            return;
        }
        runtime_tick_plain(n);
        return;
    }
    runtime_tick(n);
}

}  // namespace oxbow
