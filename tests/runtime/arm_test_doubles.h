// Stand-ins for the bus bridge and the interpreter bridge, so the CPU
// runtime's own rules can be tested without a console.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace rt_test {

struct Doubles {
    std::vector<std::uint32_t> misses;  // targets given to the miss path
    std::function<void(std::uint32_t)> on_miss;
    // An installed overlay: answers whether it ran pc (none: nothing installed).
    std::function<int(std::uint32_t pc, int thumb)> overlay;
    std::uint16_t ie = 0;
    std::uint16_t irq_flags = 0;
    std::uint64_t ticked = 0;
    std::vector<std::uint32_t> ticks;
};

Doubles& doubles();
// Zeroes g_cpu, the doubles, the call-return stack, the ledger and the IRQ state.
void reset_runtime();

}  // namespace rt_test
