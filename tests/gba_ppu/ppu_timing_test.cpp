// Video timing: dots, lines, blanks, VCOUNT match and frame wrap, and the
// event horizon that device ticking steps by.
#include <gtest/gtest.h>

#include <vector>

#include "gba/ppu/gba_ppu.h"

namespace {

using gba::GbaPpu;

struct Event {
    std::uint64_t cycle;
    std::uint32_t bits;
    std::uint32_t line;
    bool operator==(const Event&) const = default;
};

// Steps one frame by the event horizon, as device ticking does.
std::vector<Event> run_frame(GbaPpu& ppu, std::uint16_t target) {
    std::vector<Event> seen;
    std::uint64_t now = 0;
    while (now < gba::kCyclesPerFrame) {
        const std::uint32_t step = ppu.cycles_until_next_event();
        now += step;
        if (const std::uint32_t bits = ppu.tick(step, target)) seen.push_back({now, bits, ppu.line});
    }
    return seen;
}

TEST(PpuTiming, WholeFrameEventOrderAndPositions) {
    for (std::uint16_t target : {std::uint16_t{0}, std::uint16_t{100}, std::uint16_t{160}, std::uint16_t{227},
                                 std::uint16_t{228}}) {
        GbaPpu ppu;
        std::vector<Event> expected;
        for (std::uint32_t l = 0; l < 228; ++l) {
            expected.push_back({l * 1232ull + 1008, gba::kPpuEventHBlank, l});
            const std::uint32_t next = (l + 1) % 228;
            std::uint32_t bits = 0;
            if (next == 160) bits |= gba::kPpuEventVBlank;
            if (next == 0) bits |= gba::kPpuEventNewFrame;
            if (next == target) bits |= gba::kPpuEventVCountMatch;
            if (bits) expected.push_back({(l + 1) * 1232ull, bits, next});
        }
        EXPECT_EQ(run_frame(ppu, target), expected) << "target " << target;
        EXPECT_EQ(ppu.frame_counter, 1u);
        EXPECT_EQ(ppu.line, 0u);
        EXPECT_EQ(ppu.dot, 0u);
    }
}

TEST(PpuTiming, SingleCallsAcrossEvents) {
    struct Case {
        const char* what;
        std::uint32_t line, dot, remainder, cycles;
        std::uint16_t target;
        std::uint32_t bits, end_line, end_dot, end_remainder;
        std::uint64_t frames;
    };
    const Case cases[] = {
        {"3 cycles stay in the remainder", 0, 0, 0, 3, 500, 0, 0, 0, 3, 0},
        {"1008 cycles reach HBlank", 0, 0, 0, 1008, 500, 0x100, 0, 252, 0, 0},
        {"224 more start line 1", 0, 252, 0, 224, 500, 0, 1, 0, 0, 0},
        {"223 stay on HBlank's last dot", 0, 252, 0, 223, 500, 0, 0, 307, 3, 0},
        {"a remainder inside HBlank", 0, 300, 2, 1, 500, 0, 0, 300, 3, 0},
        {"HBlank's remainder carries into a dot", 0, 270, 3, 41, 500, 0, 0, 281, 0, 0},
        {"line 1 matches a target of 1", 0, 252, 0, 224, 1, 0x10000, 1, 0, 0, 0},
        {"line 159 into VBlank", 159, 0, 0, 1232, 500, 0x101, 160, 0, 0, 0},
        {"line 159's last dot into VBlank", 159, 307, 0, 4, 160, 0x10001, 160, 0, 0, 0},
        {"wrap from 227 with target 0", 227, 307, 0, 4, 0, 0x1010000, 0, 0, 0, 1},
        {"wrap from 227", 227, 307, 0, 4, 5, 0x1000000, 0, 0, 0, 1},
        {"whole frame, target 0", 0, 0, 0, 280896, 0, 0x01010101, 0, 0, 0, 1},
        {"whole frame, target 227", 0, 0, 0, 280896, 227, 0x01010101, 0, 0, 0, 1},
        {"whole frame, target 228", 0, 0, 0, 280896, 228, 0x01000101, 0, 0, 0, 1},
        {"remainder carries into a dot", 0, 251, 3, 1, 500, 0x100, 0, 252, 0, 0},
        {"VCOUNT compared as 16 bits", 9, 307, 0, 4, 0x10A, 0, 10, 0, 0, 0},
    };
    for (const Case& c : cases) {
        GbaPpu ppu;
        ppu.line = c.line;
        ppu.vcount = static_cast<std::uint16_t>(c.line);
        ppu.dot = c.dot;
        ppu.cycle_remainder = c.remainder;
        EXPECT_EQ(ppu.tick(c.cycles, c.target), c.bits) << c.what;
        EXPECT_EQ(ppu.line, c.end_line) << c.what;
        EXPECT_EQ(ppu.vcount, c.end_line) << c.what;
        EXPECT_EQ(ppu.dot, c.end_dot) << c.what;
        EXPECT_EQ(ppu.cycle_remainder, c.end_remainder) << c.what;
        EXPECT_EQ(ppu.frame_counter, c.frames) << c.what;
    }
    {
        // The largest call does not wrap the cycle sum.
        GbaPpu big;
        big.cycle_remainder = 3;
        big.tick(0xFFFFFFFFu, 500);
        const std::uint64_t dots = (0xFFFFFFFFull + 3) / 4;
        EXPECT_EQ(big.cycle_remainder, 2u);
        EXPECT_EQ(big.frame_counter, dots / (308 * 228));
        EXPECT_EQ(big.line * 308ull + big.dot, dots % (308 * 228));
    }
    GbaPpu ppu;
    EXPECT_EQ(ppu.tick(3, 0), 0u);
    EXPECT_EQ(ppu.tick(1, 0), 0u);
    EXPECT_EQ(ppu.dot, 1u);
    EXPECT_EQ(ppu.cycle_remainder, 0u);
}

TEST(PpuTiming, EventHorizon) {
    GbaPpu ppu;
    EXPECT_EQ(ppu.cycles_until_next_event(), 1008u);
    ppu.dot = 252;
    EXPECT_EQ(ppu.cycles_until_next_event(), 224u);
    ppu.dot = 307;
    ppu.cycle_remainder = 3;
    EXPECT_EQ(ppu.cycles_until_next_event(), 1u);
    ppu.dot = 251;
    EXPECT_EQ(ppu.cycles_until_next_event(), 1u);
    // Never overshoots: ticking by the horizon always lands on an event.
    GbaPpu p2, probe;
    for (int i = 0; i < 2000; ++i) {
        p2.tick(7, 500);  // odd steps keep a remainder
        const std::uint32_t h = p2.cycles_until_next_event();
        ASSERT_GE(h, 1u);
        probe.line = p2.line;
        probe.vcount = p2.vcount;
        probe.dot = p2.dot;
        probe.cycle_remainder = p2.cycle_remainder;
        ASSERT_EQ(probe.tick(h - 1, 500), 0u);
        ASSERT_NE(probe.tick(1, probe.line + 1) , 0u) << "line " << p2.line << " dot " << p2.dot;
    }
}

}  // namespace
