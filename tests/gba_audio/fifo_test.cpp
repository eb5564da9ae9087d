// DirectSound FIFOs: queue, timer steps, placement, DMA requests, trace,
// and a ramp streamed by a timer and a sound DMA stand-in.
#include <gtest/gtest.h>

#include "audio_test_util.h"

namespace {

using namespace audio_test;

std::int8_t presented(const GbaAudio& a, int fifo) {
    return a.fifo(fifo).slot_samples[a.samples_per_event() - 1];
}

TEST(Fifo, NinthPushDropsTheOldestWord) {
    GbaAudio a;
    for (std::uint32_t w = 1; w <= 9; ++w) a.write_io32(0xA0, w * 0x01010101u);
    EXPECT_EQ(a.fifo(0).count, 8);
    for (int w = 2; w <= 9; ++w) {
        for (int byte = 0; byte < 4; ++byte) {
            a.timer_overflow(0);
            EXPECT_EQ(presented(a, 0), w) << "word " << w << " byte " << byte;
        }
    }
    EXPECT_EQ(a.fifo(0).count, 0);
    a.timer_overflow(0);
    EXPECT_EQ(presented(a, 0), 0);  // ran dry: silence
}

TEST(Fifo, BytesComeLowestFirstAndOnlyWordWritesPush) {
    GbaAudio a;
    a.write_io8(0xA0, 0x11);
    a.write_io16(0xA4, 0x2222);
    EXPECT_EQ(a.fifo(0).count, 0);
    EXPECT_EQ(a.fifo(1).count, 0);
    a.write_io8(0x83, 0x40);  // FIFO B on timer 1
    a.write_io32(0xA4, 0x80FF7F01u);
    const std::int8_t want[] = {1, 127, -1, -128};
    for (std::int8_t w : want) {
        a.timer_overflow(1);
        EXPECT_EQ(presented(a, 1), w);
    }
}

TEST(Fifo, OverflowPlacementInTheCurrentEvent) {
    const struct { std::uint32_t acc; std::uint32_t first_slot; } cases[] = {
        {100, 0}, {511, 0}, {512, 1}, {600, 1}, {1023, 1}, {1024, 1}};
    for (const auto& c : cases) {
        GbaAudio a;  // a fresh unit sits at 1024
        if (c.acc < 1024) {
            align(a);
            a.tick(c.acc);
        }
        a.write_io32(0xA0, 0x55);
        a.timer_overflow(0);
        for (std::uint32_t s = 0; s < 2; ++s)
            EXPECT_EQ(a.fifo(0).slot_samples[s], s >= c.first_slot ? 0x55 : 0) << c.acc << " " << s;
    }
}

// Every resolution (2 to 16 slots an event): the byte goes to the slots
// that end after the current time, the first of them floor(acc / c), and the
// slots before keep what they held.
TEST(Fifo, OverflowPlacementAtEveryResolution) {
    for (unsigned k = 0; k < 4; ++k) {
        const std::uint32_t c = 512u >> k;
        const std::uint32_t slots = 1024u / c;
        for (std::uint32_t acc = 0; acc < 1024; acc += 37) {
            GbaAudio a;
            set_resolution(a, k);
            align(a);
            a.tick(acc);
            a.write_io32(0xA0, 0x55 | (0x66u << 8));
            a.timer_overflow(0);  // 0x55 from slot floor(acc / c) on
            a.timer_overflow(0);  // 0x66 over it, the same slots
            const std::uint32_t first = acc / c;
            for (std::uint32_t s = 0; s < slots; ++s)
                EXPECT_EQ(a.fifo(0).slot_samples[s], s >= first ? 0x66 : 0)
                    << "k " << k << " acc " << acc << " slot " << s;
        }
    }
}

TEST(Fifo, DmaRequestIsDecidedFromTheCountBeforeTheStep) {
    GbaAudio a;
    EXPECT_TRUE(a.fifo_needs_dma(0));
    for (int i = 0; i < 4; ++i) a.write_io32(0xA0, 0);
    EXPECT_FALSE(a.fifo_needs_dma(0));
    a.timer_overflow(0);  // takes a word: 3 left
    EXPECT_TRUE(a.fifo_needs_dma(0));
}

TEST(Fifo, UnselectedTimerChangesNothing) {
    GbaAudio a;
    a.write_io32(0xA0, 0x01020304);
    a.write_io32(0xA4, 0x01020304);
    a.timer_overflow(1);
    a.timer_overflow(2);
    EXPECT_EQ(a.fifo(0).count, 1);
    EXPECT_EQ(a.fifo(1).count, 1);
    EXPECT_EQ(a.fifo(0).bytes_remaining, 0);
}

TEST(Fifo, ResetMidWordFinishesTheWordThenSilence) {
    GbaAudio a;
    a.write_io32(0xA0, 0x04030201);
    a.write_io32(0xA0, 0x08070605);
    a.timer_overflow(0);
    EXPECT_EQ(presented(a, 0), 1);
    a.write_io8(0x83, 0x08);
    EXPECT_EQ(a.fifo(0).count, 0);
    for (int b = 2; b <= 4; ++b) {
        a.timer_overflow(0);
        EXPECT_EQ(presented(a, 0), b);
    }
    a.timer_overflow(0);
    EXPECT_EQ(presented(a, 0), 0);
}

TEST(Fifo, TraceKeepsTheNewest1024Steps) {
    GbaAudio a;
    a.set_fifo_trace_enabled(true);
    EXPECT_EQ(a.debug_trace_entry(0).slots, 0u);  // never allocated
    for (std::uint32_t i = 0; i < 1500; ++i) {
        a.fifo_reset(0);
        a.fifo_push_word(0, i);
        a.fifo_timer_step(0);
    }
    const auto oldest = a.debug_trace_entry(0);
    EXPECT_EQ(oldest.sample, static_cast<std::int8_t>(476 & 0xFF));
    EXPECT_EQ(oldest.remaining, 4);
    EXPECT_EQ(oldest.slots, 2u);
    EXPECT_EQ(a.debug_trace_entry(1023).sample, static_cast<std::int8_t>(1499 & 0xFF));
    EXPECT_EQ(a.debug_trace_entry(1024).slots, 0u);
}

// Timer 0 counting from `reload` at the CPU clock, feeding FIFO A through a
// four-word DMA burst whenever the FIFO asks, the way the I/O unit does.
struct RampMachine {
    GbaAudio audio;
    std::uint32_t reload;
    std::uint32_t counter;
    std::uint8_t next_byte = 0;
    std::uint64_t dma_bursts = 0;
    std::uint64_t overflows = 0;

    explicit RampMachine(std::uint16_t r) : reload(r), counter(r) {}

    std::uint32_t next_word() {
        std::uint32_t w = 0;
        for (int i = 0; i < 4; ++i) w |= static_cast<std::uint32_t>(next_byte++ & 0x7F) << (8 * i);
        return w;
    }

    void run_cycles(std::uint64_t cycles) {
        while (cycles > 0) {
            std::uint64_t step = std::min<std::uint64_t>(cycles, audio.cycles_until_next_shared_event());
            step = std::min<std::uint64_t>(step, 0x10000u - counter);
            audio.tick(static_cast<std::uint32_t>(step));
            counter += static_cast<std::uint32_t>(step);
            if (counter == 0x10000u) {
                counter = reload;
                ++overflows;
                const bool need = audio.fifo_needs_dma(0);
                audio.timer_overflow(0);
                if (need) {
                    ++dma_bursts;
                    for (int i = 0; i < 4; ++i) audio.write_io32(0xA0, next_word());
                }
            }
            cycles -= step;
        }
    }
};

TEST(FifoStream, ByteRateFollowsTheTimerReload) {
    for (std::uint16_t reload : {std::uint16_t{0xFC00}, std::uint16_t{0xFBE8}, std::uint16_t{0xFDE0}}) {
        RampMachine m(reload);
        m.audio.write_io8(0x84, 0x80);
        m.audio.write_io8(0x83, 0x03);  // FIFO A both sides, timer 0
        m.run_cycles(kCpuHz / 4);      // settle
        const std::uint64_t bursts = m.dma_bursts;
        m.run_cycles(kCpuHz);
        const double byte_rate = 16.0 * static_cast<double>(m.dma_bursts - bursts);
        const double timer_hz = static_cast<double>(kCpuHz) / (0x10000 - reload);
        EXPECT_NEAR(byte_rate, timer_hz, 16.0) << std::hex << reload;
    }
}

TEST(FifoStream, RampAppearsInTheCaptureAtTheTimerRate) {
    RampMachine m(0xFC00);  // 1024 cycles: 16,384 bytes per second
    GbaAudio& a = m.audio;
    a.write_io8(0x84, 0x80);
    a.write_io8(0x82, 0x04);  // FIFO A full volume
    a.write_io8(0x83, 0x03);
    m.run_cycles(kCpuHz / 8);
    const std::uint64_t first = a.frames_produced();
    m.run_cycles(kCpuHz / 4);
    const auto cap = captured(a, first);
    ASSERT_EQ(cap.size(), 32768u / 4);
    // Each ramp byte holds for 32,768 / 16,384 = 2 frames and steps by 1.
    std::size_t changes = 0;
    for (std::size_t i = 1; i < cap.size(); ++i) {
        if (cap[i].fifo_a == cap[i - 1].fifo_a) continue;
        ++changes;
        EXPECT_EQ(cap[i].fifo_a, (cap[i - 1].fifo_a + 1) & 0x7F) << i;
        EXPECT_EQ(cap[i].mono, cap[i].fifo_a * 4 * 48);
    }
    EXPECT_NEAR(static_cast<double>(changes), 16384.0 / 4, 2.0);
}

}  // namespace
