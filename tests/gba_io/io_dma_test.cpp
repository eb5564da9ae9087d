// DMA channels: address modes, counts, repeat, timing, cost and interrupts.
#include <gtest/gtest.h>

#include <memory>

#include "gba/audio/gba_audio.h"
#include "gba/io/gba_io.h"
#include "test_bus.h"

namespace {

using gba::GbaIo;
using gba_io_test::TestBus;

constexpr std::uint32_t kEwram = 0x02000000;
constexpr std::uint32_t kIwram = 0x03000000;

std::uint32_t base(int ch) { return 0x0B0 + 12 * static_cast<std::uint32_t>(ch); }

void program(GbaIo& io, int ch, std::uint32_t sad, std::uint32_t dad, std::uint16_t cnt_l) {
    io.write32(base(ch), sad);
    io.write32(base(ch) + 4, dad);
    io.write16(base(ch) + 8, cnt_l);
}

void start(GbaIo& io, int ch, std::uint16_t cnt_h) { io.write16(base(ch) + 10, cnt_h); }

void fill_pattern(TestBus& bus, std::uint32_t at, int halfwords) {
    for (int i = 0; i < halfwords; ++i)
        bus.poke(at + 2 * static_cast<std::uint32_t>(i), 0x1000u + static_cast<std::uint32_t>(i), 2);
}

struct ModeCase {
    const char* name;
    unsigned src_control, dst_control;
    std::uint32_t src, dst;
    int src_step, dst_step;  // in units
};

TEST(GbaIoDma, ImmediateAddressModes) {
    const ModeCase cases[] = {
        {"inc/inc", 0, 0, kEwram + 0x100, kIwram + 0x100, 1, 1},
        {"dec/inc", 1, 0, kEwram + 0x10E, kIwram + 0x100, -1, 1},
        {"fixed/inc", 2, 0, kEwram + 0x100, kIwram + 0x100, 0, 1},
        {"inc3/dec", 3, 1, kEwram + 0x100, kIwram + 0x10E, 1, -1},
        {"inc/fixed", 0, 2, kEwram + 0x100, kIwram + 0x100, 1, 0},
        {"inc/inc-reload", 0, 3, kEwram + 0x100, kIwram + 0x100, 1, 1},
    };
    for (const ModeCase& c : cases) {
        GbaIo io;
        TestBus bus(io);
        fill_pattern(bus, kEwram + 0xF0, 32);
        program(io, 3, c.src, c.dst, 8);
        start(io, 3, static_cast<std::uint16_t>(0x8000 | (c.src_control << 7) | (c.dst_control << 5)));
        ASSERT_EQ(bus.log.size(), 8u) << c.name;
        for (int i = 0; i < 8; ++i) {
            const auto& w = bus.log[static_cast<std::size_t>(i)];
            EXPECT_EQ(w.addr, c.dst + static_cast<std::uint32_t>(2 * c.dst_step * i)) << c.name << i;
            const std::uint32_t from = c.src + static_cast<std::uint32_t>(2 * c.src_step * i);
            EXPECT_EQ(w.value, 0x1000u + (from - (kEwram + 0xF0)) / 2) << c.name << i;
            EXPECT_EQ(w.size, 2);
        }
        EXPECT_EQ(io.read16(0x0DE) & 0x8000, 0) << c.name;  // no repeat: disabled
        EXPECT_EQ(io.dma_runs[3], 1u);
        EXPECT_EQ(io.dma_units[3], 8u);
    }
}

// DMA0-2 count with 14 bits and DMA3 with 16; a count of 0 is the full range.
TEST(GbaIoDma, UnitCountWidths) {
    struct Case {
        int ch;
        std::uint16_t cnt_l;
        std::uint64_t units;
    };
    const Case cases[] = {
        {3, 0, 0x10000}, {0, 0, 0x4000},      {1, 0, 0x4000}, {2, 0x4000, 0x4000},
        {0, 0x8000, 0x4000}, {0, 0x8001, 1},  {3, 0x8000, 0x8000}, {2, 0x3FFF, 0x3FFF},
    };
    for (const Case& c : cases) {
        GbaIo io;
        TestBus bus(io);
        program(io, c.ch, kEwram, kIwram, c.cnt_l);
        start(io, c.ch, 0x8000 | (2 << 5));  // fixed destination
        EXPECT_EQ(io.dma_units[static_cast<std::size_t>(c.ch)], c.units) << c.ch << " " << c.cnt_l;
        EXPECT_EQ(bus.log.size(), c.units);
    }
}

TEST(GbaIoDma, WordWriteToCountStartsThroughTheHighHalf) {
    GbaIo io;
    TestBus bus(io);
    io.write32(0x0D4, kEwram);
    io.write32(0x0D8, kIwram);
    io.write32(0x0DC, 0x84000003u);  // CNT_L 3, CNT_H word units + enable
    EXPECT_EQ(io.dma_runs[3], 1u);
    EXPECT_EQ(bus.log.size(), 3u);
    EXPECT_EQ(bus.log[0].size, 4);
    EXPECT_EQ(io.read16(0x0DE), 0x0400);
}

TEST(GbaIoDma, EnableEdgeOnlyAndByteWritesNeverStart) {
    GbaIo io;
    TestBus bus(io);
    program(io, 3, kEwram, kIwram, 4);
    io.write8(0x0DF, 0x80);  // byte write: stored only
    EXPECT_EQ(io.dma_runs[3], 0u);
    io.write8(0x0DF, 0x00);
    // A timed channel latches its addresses on the enable edge only.
    start(io, 3, 0x9000);
    io.write32(base(3), kEwram + 0x80);
    start(io, 3, 0x9000);
    EXPECT_EQ(io.dma_src[3], kEwram);
    start(io, 3, 0x1000);
    start(io, 3, 0x9000);
    EXPECT_EQ(io.dma_src[3], kEwram + 0x80);
    EXPECT_EQ(io.dma_runs[3], 0u);
}

TEST(GbaIoDma, ImmediateWithRepeatEndsDisabledAndRestarts) {
    // Repeat means nothing to an immediate start: the enable bit clears, so
    // the same start value written again is a new start.
    GbaIo io;
    TestBus bus(io);
    program(io, 3, kEwram, kIwram, 4);
    start(io, 3, 0x8600);
    EXPECT_EQ(io.dma_runs[3], 1u);
    EXPECT_EQ(io.read16(0x0DE), 0x0600);
    start(io, 3, 0x8600);
    EXPECT_EQ(io.dma_runs[3], 2u);
    EXPECT_EQ(bus.log.size(), 8u);
}

// Channels whose transfers write DMA control registers: starts made while a
// transfer runs wait for it to end and then run in priority order, never
// nested (these once recursed until the host stack overflowed).
TEST(GbaIoDma, StartsDuringATransferRunAfterItInPriorityOrder) {
    GbaIo io;
    TestBus bus(io);
    bus.poke(kEwram + 0x100, 0x1111, 2);
    program(io, 1, kEwram + 0x100, kIwram + 0x100, 1);
    program(io, 2, kEwram + 0x100, kIwram + 0x200, 1);
    // DMA3, words, destination decrementing from DMA2's CNT: starts DMA2,
    // rewrites its addresses as they were, then starts DMA1.
    const std::uint32_t words[] = {0x80000001u, kIwram + 0x200, kEwram + 0x100, 0x80000001u};
    for (std::uint32_t i = 0; i < 4; ++i) bus.poke(kEwram + 4 * i, words[i], 4);
    program(io, 3, kEwram, 0x040000D0, 4);
    start(io, 3, 0x8400 | (1 << 5));
    EXPECT_EQ(io.dma_runs[3], 1u);
    EXPECT_EQ(io.dma_runs[2], 1u);
    EXPECT_EQ(io.dma_runs[1], 1u);
    // DMA3's four writes, then DMA1 (the higher priority), then DMA2.
    ASSERT_EQ(bus.log.size(), 6u);
    EXPECT_EQ(bus.log[3].addr, 0x040000C4u);
    EXPECT_EQ(bus.log[4].addr, kIwram + 0x100);
    EXPECT_EQ(bus.log[5].addr, kIwram + 0x200);
    EXPECT_EQ(io.read16(0x0C6) & 0x8000, 0);
    EXPECT_EQ(io.read16(0x0D2) & 0x8000, 0);
}

TEST(GbaIoDma, SelfAndMutualRestartsAreBoundedNotRecursive) {
    struct Case {
        const char* name;
        int first;
        std::uint32_t first_dst;
        int second;
        std::uint32_t second_dst;
    };
    // Each channel copies {0, 0x8040} into a control register: 0 then an
    // enable with the destination fixed, a new start each time.
    const Case cases[] = {
        {"itself", 3, 0x040000DE, 3, 0x040000DE},
        {"each other", 0, 0x040000C6, 1, 0x040000BA},
    };
    for (const Case& c : cases) {
        GbaIo io;
        TestBus bus(io);
        bus.poke(kEwram, 0x80400000u, 4);
        program(io, c.second, kEwram, c.second_dst, 2);
        io.write16(base(c.second) + 10, 0x0040);  // destination fixed, not yet enabled
        program(io, c.first, kEwram, c.first_dst, 2);
        start(io, c.first, 0x8040);
        const std::uint64_t runs = io.dma_runs[static_cast<std::size_t>(c.first)] +
                                   (c.first != c.second ? io.dma_runs[static_cast<std::size_t>(c.second)] : 0);
        EXPECT_GT(runs, 100u) << c.name;
        EXPECT_LT(runs, 10000u) << c.name;
        // The runaway ends disabled, as a finished immediate transfer does.
        for (int ch : {c.first, c.second})
            EXPECT_EQ(io.read16(base(ch) + 10) & 0x8000, 0) << c.name << " channel " << ch;
        // The channel can be started again afterwards.
        bus.poke(kEwram + 0x20, 0x1234, 2);
        program(io, 2, kEwram + 0x20, kIwram, 1);
        start(io, 2, 0x8000);
        EXPECT_EQ(io.dma_runs[2], 1u) << c.name;
        EXPECT_EQ(bus.log.back().value, 0x1234u) << c.name;
    }
}

TEST(GbaIoDma, ChannelRewritingItsOwnControlReadsBackWhatItWrote) {
    GbaIo io;
    TestBus bus(io);
    bus.poke(kEwram, 0x0123, 2);  // no enable: the channel turns itself off
    program(io, 3, kEwram, 0x040000DE, 1);
    start(io, 3, 0x8000 | (2 << 5));
    EXPECT_EQ(io.read16(0x0DE), 0x0123);
    EXPECT_EQ(io.dma_runs[3], 1u);
}

TEST(GbaIoDma, UnreadableSourceGivesTheLastValueTheDmaCarried) {
    GbaIo io;
    TestBus bus(io);
    bus.poke(kEwram, 0xCAFE1234u, 4);
    program(io, 3, kEwram, kIwram, 1);
    start(io, 3, 0x8400);
    program(io, 3, 0x00000100, kIwram + 4, 2);  // firmware area
    start(io, 3, 0x8400);
    program(io, 3, 0x01000000, kIwram + 12, 1);  // nothing mapped
    start(io, 3, 0x8000);
    ASSERT_EQ(bus.log.size(), 4u);
    EXPECT_EQ(bus.log[1].value, 0xCAFE1234u);
    EXPECT_EQ(bus.log[2].value, 0xCAFE1234u);
    EXPECT_EQ(bus.log[3].value, 0xCAFE1234u & 0xFFFFu);  // the low half for a halfword at a word boundary
}

TEST(GbaIoDma, UnalignedWordSourceStartsAtWordBoundary) {
    GbaIo io;
    TestBus bus(io);
    bus.poke(kEwram + 0x40, 0xAABBCCDD, 4);
    program(io, 3, kEwram + 0x43, kIwram + 0x12, 1);
    start(io, 3, 0x8400);
    ASSERT_EQ(bus.log.size(), 1u);
    EXPECT_EQ(bus.log[0].addr, kIwram + 0x10);
    EXPECT_EQ(bus.log[0].value, 0xAABBCCDDu);
    EXPECT_EQ(bus.log[0].size, 4);
}

TEST(GbaIoDma, ChannelAddressLines) {
    GbaIo io;
    TestBus bus(io);
    bus.poke(0x08000010, 0xCAFEBABE, 4);
    // DMA0 reaches internal memory only: 0x08000010 reads as 0x00000010.
    program(io, 0, 0x08000010, kIwram, 1);
    start(io, 0, 0x8400);
    program(io, 1, 0x08000010, kIwram + 4, 1);
    start(io, 1, 0x8400);
    // Upper address bits are ignored: 0xF3000008 is IWRAM.
    program(io, 3, 0x08000010, 0xF3000008, 1);
    start(io, 3, 0x8400);
    ASSERT_EQ(bus.log.size(), 3u);
    EXPECT_EQ(bus.log[0].value, 0u);
    EXPECT_EQ(bus.log[1].value, 0xCAFEBABEu);
    EXPECT_EQ(bus.log[2].addr, kIwram + 8);
}

TEST(GbaIoDma, TimedRunsOncePerEventAndRepeats) {
    GbaIo io;
    TestBus bus(io);
    fill_pattern(bus, kEwram, 64);
    // HBlank, no repeat: one run, then disabled.
    program(io, 0, kEwram, kIwram, 2);
    start(io, 0, 0xA000);
    EXPECT_EQ(bus.log.size(), 0u);
    io.run_timed_dma(1);  // VBlank does not start an HBlank channel
    EXPECT_EQ(bus.log.size(), 0u);
    io.run_timed_dma(2);
    EXPECT_EQ(bus.log.size(), 2u);
    EXPECT_EQ(io.read16(0x0BA) & 0x8000, 0);
    EXPECT_EQ(io.dma_src[0], kEwram + 4);
    EXPECT_EQ(io.dma_dst[0], kIwram + 4);
    io.run_timed_dma(2);
    EXPECT_EQ(bus.log.size(), 2u);

    // VBlank with repeat: continues from where it stopped.
    bus.log.clear();
    program(io, 1, kEwram + 0x20, kIwram + 0x40, 2);
    start(io, 1, 0x9200);
    io.run_timed_dma(1);
    io.run_timed_dma(1);
    ASSERT_EQ(bus.log.size(), 4u);
    EXPECT_EQ(bus.log[2].addr, kIwram + 0x44);
    EXPECT_EQ(bus.log[3].value, 0x1013u);
    EXPECT_EQ(io.read16(0x0C6), 0x9200);
    EXPECT_EQ(io.dma_runs[1], 2u);
}

// Each channel alone, on VBlank or HBlank timing: a timed call runs it only
// for its own timing, and a disabled channel with that timing never runs.
TEST(GbaIoDma, TimedCallRunsOnlyTheChannelsOfItsTiming) {
    for (int ch = 0; ch < 4; ++ch) {
        for (std::uint16_t mode = 1; mode <= 2; ++mode) {
            for (int call = 1; call <= 2; ++call) {
                GbaIo io;
                TestBus bus(io);
                fill_pattern(bus, kEwram, 8);
                program(io, ch, kEwram, kIwram, 2);
                start(io, ch, static_cast<std::uint16_t>(0x8000 | (mode << 12)));
                io.run_timed_dma(call);
                EXPECT_EQ(bus.log.size(), call == mode ? 2u : 0u) << "ch " << ch << " mode " << mode << " call " << call;

                GbaIo off;
                TestBus off_bus(off);
                program(off, ch, kEwram, kIwram, 2);
                start(off, ch, static_cast<std::uint16_t>(mode << 12));
                off.run_timed_dma(call);
                EXPECT_TRUE(off_bus.log.empty()) << "disabled ch " << ch;
            }
        }
    }
}

TEST(GbaIoDma, TimedRepeatWithReloadRestartsDestination) {
    GbaIo io;
    TestBus bus(io);
    fill_pattern(bus, kEwram, 64);
    program(io, 3, kEwram, kIwram + 0x100, 4);
    start(io, 3, 0xA000 | 0x0200 | (3 << 5));
    io.run_timed_dma(2);
    EXPECT_EQ(io.dma_dst[3], kIwram + 0x100);
    EXPECT_EQ(io.dma_src[3], kEwram + 8);
    io.write32(0x0D8, 0x03000200);  // a new DAD is taken at the next reload
    io.run_timed_dma(2);
    EXPECT_EQ(bus.log[4].addr, kIwram + 0x100);
    EXPECT_EQ(bus.log[4].value, 0x1004u);
    EXPECT_EQ(io.dma_dst[3], 0x03000200u);
}

TEST(GbaIoDma, SourceControl3IncrementsOnlyWhenImmediate) {
    GbaIo io;
    TestBus bus(io);
    fill_pattern(bus, kEwram, 8);
    program(io, 2, kEwram, kIwram, 3);
    start(io, 2, 0x8000 | (3 << 7));
    program(io, 3, kEwram, kIwram + 0x10, 3);
    start(io, 3, 0xA000 | (3 << 7));
    io.run_timed_dma(2);
    ASSERT_EQ(bus.log.size(), 6u);
    EXPECT_EQ(bus.log[2].value, 0x1002u);
    EXPECT_EQ(bus.log[5].value, 0x1000u);
}

TEST(GbaIoDma, CompletionInterrupts) {
    GbaIo io;
    TestBus bus(io);
    for (int ch = 0; ch < 4; ++ch) {
        program(io, ch, kEwram, kIwram, 1);
        start(io, ch, 0xC000);
    }
    EXPECT_EQ(io.if_reg(), 0x0F00);
    program(io, 1, kEwram, kIwram, 1);
    start(io, 1, 0x8000);
    EXPECT_EQ(io.if_reg(), 0x0F00);
}

TEST(GbaIoDma, CostWithoutWaitModel) {
    GbaIo io;
    TestBus bus(io);
    program(io, 3, kEwram, kIwram, 8);
    start(io, 3, 0x8000);
    EXPECT_EQ(io.take_dma_steal(), 18u);
    EXPECT_EQ(io.dma_steal, 0u);
    EXPECT_EQ(io.dma_transfer_cost(kEwram, kIwram, true, 0), 0u);
    GbaIo unattached;
    EXPECT_EQ(unattached.dma_transfer_cost(kEwram, kIwram, true, 8), 0u);
}

// N(src) + N(dst) + 2 + (S(src) + S(dst)) * (count - 1), priced once.
TEST(GbaIoDma, CostWithWaitModel) {
    struct Case {
        std::uint32_t src, dst;
        bool word;
        std::uint32_t count, cost;
    };
    const Case cases[] = {
        {kEwram, kIwram, false, 8, 3 + 1 + 2 + 4 * 7},
        {kEwram, kIwram, true, 8, 6 + 1 + 2 + 7 * 7},
        {0x08000000, kIwram, false, 1, 5 + 1 + 2},
        {0x08000000, kEwram, false, 16, 5 + 3 + 2 + 5 * 15},
    };
    for (const Case& c : cases) {
        GbaIo io;
        TestBus bus(io, true);
        EXPECT_EQ(io.dma_transfer_cost(c.src, c.dst, c.word, c.count), c.cost);
        program(io, 3, c.src, c.dst, static_cast<std::uint16_t>(c.count));
        start(io, 3, c.word ? 0x8400 : 0x8000);
        EXPECT_EQ(io.dma_steal, c.cost);
    }
}

TEST(GbaIoDma, NoBusMeansNothing) {
    GbaIo io;
    program(io, 3, kEwram, kIwram, 8);
    start(io, 3, 0xC000);
    EXPECT_EQ(io.dma_runs[3], 0u);
    EXPECT_EQ(io.dma_steal, 0u);
    EXPECT_EQ(io.if_reg(), 0);
    // Addresses were latched at the edge all the same.
    EXPECT_EQ(io.dma_src[3], kEwram);
    EXPECT_EQ(io.dma_dst[3], kIwram);
}

TEST(GbaIoDma, TransferCanStartAnotherChannel) {
    GbaIo io;
    TestBus bus(io);
    program(io, 0, kEwram + 0x80, kIwram, 1);
    bus.poke(kEwram, 0x8000, 2);  // value that DMA3 writes into DMA0 CNT_H
    program(io, 3, kEwram, 0x040000BA, 1);
    start(io, 3, 0x8000 | (2 << 5));
    EXPECT_EQ(io.dma_runs[0], 1u);
    EXPECT_EQ(io.dma_runs[3], 1u);
}

// Sound FIFO refills: 4 words to a fixed destination on a timer overflow.
class SoundFifoDma : public ::testing::Test {
protected:
    void SetUp() override {
        io.set_audio(audio.get());
        io.write16(0x084, 0x0080);
        for (std::uint32_t i = 0; i < 16; ++i) bus.poke(kEwram + 4 * i, 0xA0000000u + i, 4);
    }
    GbaIo io;
    TestBus bus{io};
    std::unique_ptr<gba::GbaAudio> audio = std::make_unique<gba::GbaAudio>();
};

TEST_F(SoundFifoDma, TimerOverflowRefillsFifoA) {
    io.write16(0x082, 0x4000 | 0x0300);  // FIFO A on timer 0, FIFO B on timer 1
    for (int i = 0; i < 3; ++i) io.write32(0x0A0, 0x01010101);
    program(io, 1, kEwram, 0x040000A0, 0);
    start(io, 1, 0xB600 | (2 << 5));  // enable, special timing, word, repeat
    program(io, 2, kEwram + 0x20, 0x040000A4, 0);
    start(io, 2, 0xB600 | (2 << 5));
    io.write16(0x100, 0xFFFF);
    io.write16(0x102, 0x0080);
    io.tick_timers(1);
    EXPECT_EQ(io.dma_runs[1], 1u);
    EXPECT_EQ(io.dma_runs[2], 0u);
    // The same FIFO without the refill, for comparison.
    gba::GbaAudio alone;
    alone.write_io16(0x084, 0x0080);
    alone.write_io16(0x082, 0x4300);
    for (int i = 0; i < 3; ++i) alone.write_io32(0x0A0, 0x01010101);
    alone.timer_overflow(0);
    EXPECT_EQ(audio->fifo(0).count, alone.fifo(0).count + 4);
    EXPECT_EQ(audio->fifo(1).count, 0);
    EXPECT_EQ(io.dma_src[1], kEwram + 16);
    EXPECT_EQ(io.dma_dst[1], 0x040000A0u);
    EXPECT_EQ(io.read16(0x0C6) & 0x8000, 0x8000);
    ASSERT_GE(bus.log.size(), 4u);
    for (std::size_t i = bus.log.size() - 4; i < bus.log.size(); ++i)
        EXPECT_EQ(bus.log[i].addr, 0x040000A0u);
}

TEST_F(SoundFifoDma, HalfwordChannelIsNeverServiced) {
    program(io, 1, kEwram, 0x040000A0, 0);
    start(io, 1, 0xB200);  // bit 10 clear
    io.run_sound_fifo_dma(1);
    program(io, 3, kEwram, 0x040000A0, 0);
    start(io, 3, 0xB600);  // channels 0 and 3 have no FIFO
    io.run_sound_fifo_dma(3);
    io.run_timed_dma(3);
    EXPECT_EQ(io.dma_runs[1], 0u);
    EXPECT_EQ(io.dma_runs[3], 0u);
    EXPECT_EQ(audio->fifo(0).count, 0);
}

}  // namespace
