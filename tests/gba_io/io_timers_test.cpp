// Timers (prescalers, cascade, overflow timing) and the serial port's own
// transfer timing.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>

#include "gba/io/gba_io.h"
#include "state/snapshot/snapshot.h"

namespace {

using gba::GbaIo;

void start_timer(GbaIo& io, int t, std::uint16_t reload, std::uint16_t ctl) {
    io.write16(0x100 + 4 * static_cast<std::uint32_t>(t), reload);
    io.write16(0x102 + 4 * static_cast<std::uint32_t>(t), static_cast<std::uint16_t>(ctl | 0x80));
}

// Overflow lands exactly (0x10000 - reload) * prescale cycles after the start.
TEST(GbaIoTimers, OverflowCycleForEachPrescaler) {
    struct Case {
        std::uint16_t sel, reload;
        std::uint32_t cycles;
    };
    const Case cases[] = {
        {0, 0xFFFF, 1}, {0, 0xFF00, 256}, {1, 0xFFFF, 64}, {1, 0xFFF0, 1024},
        {2, 0xFFFE, 512}, {3, 0xFFFF, 1024}, {3, 0x0000, 0x10000u * 1024},
    };
    for (const Case& c : cases) {
        GbaIo io;
        start_timer(io, 2, c.reload, static_cast<std::uint16_t>(0x40 | c.sel));
        EXPECT_EQ(io.cycles_until_next_timer_event(), c.cycles);
        io.tick_timers(c.cycles - 1);
        EXPECT_EQ(io.if_reg(), 0) << c.sel << " " << c.reload;
        EXPECT_EQ(io.cycles_until_next_timer_event(), 1u);
        io.tick_timers(1);
        EXPECT_EQ(io.if_reg(), 0x20) << c.sel << " " << c.reload;
        EXPECT_EQ(io.timer_cnt[2], c.reload);
        EXPECT_EQ(io.read16(0x108), c.reload);
        EXPECT_EQ(io.cycles_until_next_timer_event(), c.cycles);
    }
}

TEST(GbaIoTimers, EveryCycleOverflowAndInterrupt) {
    GbaIo io;
    start_timer(io, 0, 0xFFFF, 0x40);
    io.tick_timers(3);
    EXPECT_EQ(io.if_reg(), 0x08);
    start_timer(io, 1, 0xFFF0, 0x04);  // count-up
    io.tick_timers(3);
    EXPECT_EQ(io.timer_cnt[1], 0xFFF3);
}

TEST(GbaIoTimers, PrescalerRemainder) {
    GbaIo io;
    start_timer(io, 0, 0x1000, 3);
    io.tick_timers(1023);
    EXPECT_EQ(io.timer_cnt[0], 0x1000);
    EXPECT_EQ(io.timer_acc[0], 1023u);
    EXPECT_EQ(io.cycles_until_next_timer_event(), (0x10000u - 0x1000) * 1024 - 1023);
    io.tick_timers(1);
    EXPECT_EQ(io.timer_cnt[0], 0x1001);
    EXPECT_EQ(io.timer_acc[0], 0u);
}

TEST(GbaIoTimers, CascadeCountsOverflowsOfThePreviousTimer) {
    GbaIo io;
    start_timer(io, 0, 0xFFFE, 0);          // overflows every 2 cycles
    start_timer(io, 1, 0xFFFD, 0x44);       // count-up, irq after 3 overflows
    start_timer(io, 2, 0xFFFF, 0x44);       // count-up from timer 1
    io.tick_timers(4);                      // timer 0 overflowed twice
    EXPECT_EQ(io.timer_cnt[1], 0xFFFF);
    EXPECT_EQ(io.if_reg(), 0);
    // Count-up timers never bound the step.
    EXPECT_EQ(io.cycles_until_next_timer_event(), 2u);
    io.tick_timers(2);
    EXPECT_EQ(io.timer_cnt[1], 0xFFFD);
    EXPECT_EQ(io.if_reg(), 0x10 | 0x20);  // timer 1, then timer 2 from it

    // With timer 0 stopped the chain never moves.
    io.write16(0x102, 0);
    const std::uint16_t before = io.timer_cnt[1];
    io.tick_timers(100000);
    EXPECT_EQ(io.timer_cnt[1], before);
    EXPECT_EQ(io.cycles_until_next_timer_event(), 0xFFFFFFFFu);
}

TEST(GbaIoTimers, TimerZeroIgnoresCountUp) {
    GbaIo io;
    start_timer(io, 0, 0xFFF0, 0x04);
    io.tick_timers(5);
    EXPECT_EQ(io.timer_cnt[0], 0xFFF5);
}

TEST(GbaIoTimers, ReloadAndEnableEdge) {
    GbaIo io;
    start_timer(io, 3, 0x8000, 0);
    EXPECT_EQ(io.read16(0x10C), 0x8000);
    io.tick_timers(0x10);
    io.write16(0x10C, 0xF000);  // takes effect at the next overflow
    EXPECT_EQ(io.timer_cnt[3], 0x8010);
    EXPECT_EQ(io.read16(0x10C), 0x8010);
    io.tick_timers(0x8000 - 0x10);
    EXPECT_EQ(io.timer_cnt[3], 0xF000);
    // Stopping keeps the counter; restarting reloads.
    io.tick_timers(5);
    io.write16(0x10E, 0x0000);
    io.tick_timers(50);
    EXPECT_EQ(io.timer_cnt[3], 0xF005);
    io.write16(0x10E, 0x0080);
    EXPECT_EQ(io.timer_cnt[3], 0xF000);
    // Writing control again while running does not reload.
    io.tick_timers(3);
    io.write16(0x10E, 0x0080);
    EXPECT_EQ(io.timer_cnt[3], 0xF003);
    // Byte writes only store bytes.
    io.write8(0x102, 0x80);
    io.tick_timers(10);
    EXPECT_EQ(io.timer_cnt[0], 0u);
}

TEST(GbaIoTimers, NoRunningTimerMeansNoEvent) {
    GbaIo io;
    EXPECT_EQ(io.cycles_until_next_timer_event(), 0xFFFFFFFFu);
    start_timer(io, 1, 0, 0x04);
    EXPECT_EQ(io.cycles_until_next_timer_event(), 0xFFFFFFFFu);
}

// The horizon from the public fields by the formula: the nearest overflow of
// a running timer that does not count up.
std::uint32_t reference_horizon(const GbaIo& io) {
    static constexpr std::uint64_t kPrescale[4] = {1, 64, 256, 1024};
    std::uint64_t best = 0xFFFFFFFFu;
    for (int x = 0; x < 4; ++x) {
        const std::uint16_t ctl = io.timer_ctl[x];
        if (!(ctl & 0x80) || (x > 0 && (ctl & 0x04))) continue;
        const std::uint64_t distance = (0x10000u - io.timer_cnt[x]) * kPrescale[ctl & 3];
        best = std::min(best, io.timer_acc[x] < distance ? distance - io.timer_acc[x] : 1);
    }
    return static_cast<std::uint32_t>(best);
}

// The horizon is worked out once per set of control words; every way they
// change must be seen: register writes, fields set in place (as a state load
// does), a loaded state, and overflows that run between the questions.
TEST(GbaIoTimers, HorizonFollowsEveryWayTheControlWordsChange) {
    std::mt19937 rng(19);
    const std::uint16_t controls[] = {0x0000, 0x0080, 0x0081, 0x0082, 0x0083, 0x0084, 0x00C4, 0x00C1, 0x0004};
    GbaIo io;
    GbaIo other;
    for (int round = 0; round < 2000; ++round) {
        const int t = static_cast<int>(rng() % 4);
        const std::uint16_t ctl = controls[rng() % std::size(controls)];
        switch (rng() % 5) {
            case 0:  // the register
                io.write16(0x100 + 4 * static_cast<std::uint32_t>(t), static_cast<std::uint16_t>(rng()));
                io.write16(0x102 + 4 * static_cast<std::uint32_t>(t), ctl);
                break;
            case 1:  // the fields, in place
                io.timer_ctl[t] = ctl;
                io.timer_cnt[t] = static_cast<std::uint16_t>(0xFF00u | (rng() & 0xFF));
                io.timer_acc[t] = rng() % 64;
                break;
            case 2: {  // another console's state
                other.timer_ctl[t] = ctl;
                other.timer_cnt[t] = static_cast<std::uint16_t>(rng());
                oxbow::debug::SnapshotWriter w;
                other.serialize(w);
                oxbow::debug::SnapshotReader r(w.data);
                ASSERT_TRUE(io.deserialize(r));
                break;
            }
            default:  // time, up to and past the next overflow
                io.tick_timers(std::min<std::uint32_t>(io.cycles_until_next_timer_event(), 1 + rng() % 700));
                break;
        }
        ASSERT_EQ(io.cycles_until_next_timer_event(), reference_horizon(io)) << "round " << round;
    }
}

// Time given in one step or in many small ones must leave the same timers:
// counts, prescaler remainders, the count registers and the interrupt flags.
// A step mostly ends before any overflow, and when one timer overflows the
// ones before it have already moved, so the cases mix free-running and
// counting-up timers, prescalers and reloads near the top, and chunks that
// cross several overflows.
TEST(GbaIoTimers, OneLongStepEqualsManyShortOnes) {
    std::mt19937 rng(23);
    for (int config = 0; config < 60; ++config) {
        GbaIo whole;
        GbaIo split;
        for (int t = 0; t < 4; ++t) {
            if (rng() % 4 == 0) continue;  // left stopped
            const auto reload = static_cast<std::uint16_t>(0xFFFFu - rng() % (t == 0 ? 40 : 300));
            const auto ctl = static_cast<std::uint16_t>((rng() % 4) | (rng() % 2 ? 0x04 : 0) | (rng() % 2 ? 0x40 : 0));
            start_timer(whole, t, reload, ctl);
            start_timer(split, t, reload, ctl);
        }
        for (int chunk = 0; chunk < 40; ++chunk) {
            const std::uint32_t cycles = 1 + rng() % 5000;
            whole.tick_timers(cycles);
            for (std::uint32_t left = cycles; left > 0;) {
                const std::uint32_t piece = std::min<std::uint32_t>(left, 1 + rng() % 64);
                split.tick_timers(piece);
                left -= piece;
            }
            for (int t = 0; t < 4; ++t) {
                const auto reg = 0x100 + 4 * static_cast<std::uint32_t>(t);
                ASSERT_EQ(whole.timer_cnt[t], split.timer_cnt[t]) << "config " << config << " chunk " << chunk << " timer " << t;
                ASSERT_EQ(whole.timer_acc[t], split.timer_acc[t]) << "config " << config << " chunk " << chunk << " timer " << t;
                ASSERT_EQ(whole.reg16(reg), split.reg16(reg)) << "config " << config << " chunk " << chunk << " timer " << t;
            }
            ASSERT_EQ(whole.if_reg(), split.if_reg()) << "config " << config << " chunk " << chunk;
            whole.write16(0x202, 0xFFFF);  // acknowledged, so the next chunk's overflows show
            split.write16(0x202, 0xFFFF);
        }
    }
}

// SIOCNT without a partner: the transfer ends after its shift time and reads
// back all ones.
TEST(GbaIoSerial, InternalClockTransferTiming) {
    struct Case {
        std::uint16_t siocnt;
        std::uint32_t cycles;
    };
    const Case cases[] = {{0x0081, 512}, {0x0083, 64}, {0x1081, 2048}, {0x1083, 256},
                          {0x4081, 512}, {0x6083, 64}, {0x7083, 256}};
    for (const Case& c : cases) {
        GbaIo io;
        io.write32(0x120, 0x12345678);
        io.write16(0x12A, 0x0055);
        io.write16(0x128, c.siocnt);
        EXPECT_EQ(io.cycles_until_next_sio_event(), c.cycles);
        io.tick_sio(c.cycles - 1);
        EXPECT_EQ(io.read16(0x128) & 0x80, 0x80);
        EXPECT_EQ(io.read32(0x120), 0x12345678u);
        EXPECT_EQ(io.cycles_until_next_sio_event(), 1u);
        io.tick_sio(1);
        EXPECT_EQ(io.read16(0x128), c.siocnt & ~0x80);
        EXPECT_EQ(io.read32(0x120), 0xFFFFFFFFu);
        EXPECT_EQ(io.read8(0x12A), (c.siocnt & 0x1000) ? 0x55 : 0xFF);
        EXPECT_EQ(io.if_reg(), (c.siocnt & 0x4000) ? 0x80 : 0) << std::hex << c.siocnt;
        EXPECT_EQ(io.cycles_until_next_sio_event(), 0xFFFFFFFFu);
    }
}

TEST(GbaIoSerial, TransfersThatNeverStartOrComplete) {
    GbaIo io;
    io.write16(0x128, 0x0080);  // external clock: waits for a partner forever
    io.tick_sio(100000);
    EXPECT_EQ(io.read16(0x128), 0x0080);
    EXPECT_EQ(io.cycles_until_next_sio_event(), 0xFFFFFFFFu);

    GbaIo bytes;
    bytes.write8(0x128, 0x81);  // byte writes only store
    EXPECT_EQ(bytes.sio_active, 0);

    GbaIo again;
    again.write16(0x128, 0x0081);
    again.tick_sio(100);
    again.write16(0x128, 0x0001);  // clearing bit 7 does not cancel
    again.write16(0x128, 0x0081);  // and a running transfer is not restarted
    EXPECT_EQ(again.cycles_until_next_sio_event(), 412u);
    again.tick_sio(412);
    EXPECT_EQ(again.sio_active, 0);
    EXPECT_EQ(again.read16(0x128), 0x0001);
}

}  // namespace
