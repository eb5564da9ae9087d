// Prints clock movements inside the cycle window OXBOW_CYC_LO..OXBOW_CYC_HI
// (decimal, read once; off while HI is 0).
#pragma once

#include <cstdint>

#include "runtime/diagnostics/runtime_switches.h"

namespace oxbow {

std::uint64_t cycle_probe_read(const char* name);
void cycle_probe_print(const char* event, std::uint32_t added, std::uint64_t before, std::uint64_t after);

// Read once, in cycle_probe.cpp: defined here, every unit that includes this
// would carry its own guarded start-up code for them.
extern const std::uint64_t g_cycle_probe_lo;
extern const std::uint64_t g_cycle_probe_hi;

inline void cycle_probe(const char* event, std::uint32_t added, std::uint64_t before, std::uint64_t after) {
    if (g_cycle_probe_hi != 0 && after >= g_cycle_probe_lo && after <= g_cycle_probe_hi)
        cycle_probe_print(event, added, before, after);
}

}  // namespace oxbow
