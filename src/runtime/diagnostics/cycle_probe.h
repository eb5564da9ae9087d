// Prints clock movements inside the cycle window OXBOW_CYC_LO..OXBOW_CYC_HI
// (decimal, read once; off while HI is 0).
#pragma once

#include <cstdint>

#include "runtime/diagnostics/runtime_switches.h"

namespace oxbow {

std::uint64_t cycle_probe_read(const char* name);
void cycle_probe_print(const char* event, std::uint32_t added, std::uint64_t before, std::uint64_t after);

inline const std::uint64_t g_cycle_probe_lo = cycle_probe_read("OXBOW_CYC_LO");
inline const std::uint64_t g_cycle_probe_hi = cycle_probe_read("OXBOW_CYC_HI");
// Whether the window is open, as a bit of the fronts' switch word (set once,
// after the window is read: both are defined here, in this order).
inline const RuntimeSwitch<int, kSwitchCycleProbe> g_cycle_probe_on{g_cycle_probe_hi != 0 ? 1 : 0};

inline void cycle_probe(const char* event, std::uint32_t added, std::uint64_t before, std::uint64_t after) {
    if (g_cycle_probe_hi != 0 && after >= g_cycle_probe_lo && after <= g_cycle_probe_hi)
        cycle_probe_print(event, added, before, after);
}

}  // namespace oxbow
