#include "runtime/diagnostics/cycle_probe.h"

#include <cstdio>
#include <cstdlib>

#include "runtime/cpu/arm_cpu_state.h"

extern "C" {
extern ArmCpuState g_cpu;
extern const char* g_tick_ctx;
}

namespace oxbow {

std::uint64_t cycle_probe_read(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::strtoull(v, nullptr, 10) : 0;
}

const std::uint64_t g_cycle_probe_lo = cycle_probe_read("OXBOW_CYC_LO");
const std::uint64_t g_cycle_probe_hi = cycle_probe_read("OXBOW_CYC_HI");
// Whether the window is open, as a bit of the fronts' switch word (set once,
// after the window is read: both are defined above, in this order).
const RuntimeSwitch<int, kSwitchCycleProbe> g_cycle_probe_on{g_cycle_probe_hi != 0 ? 1 : 0};

void cycle_probe_print(const char* event, std::uint32_t added, std::uint64_t before, std::uint64_t after) {
    std::fprintf(stderr, "[cycprobe] %-12s [%s] +%u  clk=%llu->%llu  pc=%08x cpsr=%08x\n", event,
                 g_tick_ctx ? g_tick_ctx : "", added, static_cast<unsigned long long>(before),
                 static_cast<unsigned long long>(after), g_cpu.R[15], g_cpu.cpsr);
}

}  // namespace oxbow
