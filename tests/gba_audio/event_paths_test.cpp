// Short cuts of the sample event and the FIFO steps against the general
// paths they stand in for: a unit that mixes ahead in every event takes the
// slot-by-slot path, single FIFO steps take the plain step.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "audio_test_util.h"
#include "state/snapshot/snapshot.h"

namespace {

using namespace audio_test;
using Bytes = std::vector<std::uint8_t>;

Bytes save(const GbaAudio& a) {
    oxbow::debug::SnapshotWriter w;
    a.serialize(w);
    return w.data;
}

struct PathCase {
    const char* name;
    unsigned resolution;
    std::function<void(GbaAudio&)> setup;
};

void feed_fifos(GbaAudio& a, std::uint32_t i) {
    if (a.fifo_needs_dma(0)) a.fifo_push_word(0, 0x80C0407Fu ^ (i * 0x01030507u));
    if (a.fifo_needs_dma(1)) a.fifo_push_word(1, 0x11F2E3D4u + i * 0x00010203u);
}

void fill_wave(GbaAudio& a, std::uint8_t bank_select, int seed) {
    a.write_io8(0x70, bank_select);
    for (int i = 0; i < 16; ++i) a.write_io8(0x90 + i, static_cast<std::uint8_t>(i * 37 + seed));
}

// Channels playing, both FIFOs routed, then the master switch off: the
// channels stop but keep their settings and counters.
void playing_then_off(GbaAudio& a) {
    struct Write {
        std::uint32_t offset;
        std::uint16_t value;
    };
    static constexpr Write kWrites[] = {
        {0x82, 0x9B02}, {0x60, 0x002D}, {0x62, 0xF200}, {0x64, 0x8000 | 1500}, {0x68, 0x71C4},
        {0x6C, 0x8000 | 2030}, {0x70, 0x00A0}, {0x74, 0x8000 | 1990}, {0x7C, 0x8024},
    };
    enable_all(a);
    fill_wave(a, 0x40, 5);
    for (const Write& w : kWrites) a.write_io16(w.offset, w.value);
    run(a, 5000);
    a.write_io8(0x84, 0x00);
}

const PathCase kCases[] = {
    {"SquaresWithSweepEnvelopeLength", 0,
     [](GbaAudio& a) {
         enable_all(a);
         a.write_io8(0x60, 0x13);            // sweep up, time 1, shift 3
         a.write_io8(0x62, 0x70);            // duty 1, length 48
         a.write_io8(0x63, 0xA1);            // volume 10, down, step 1
         a.write_io16(0x64, 0xC000 | 1200);  // length on
         a.write_io16(0x68, 0xF7C0);         // duty 3, volume 15, up, step 7
         a.write_io16(0x6C, 0x8000 | 2047);
     }},
    {"WaveTwoBanksAtThreeQuarters", 1,
     [](GbaAudio& a) {
         enable_all(a);
         fill_wave(a, 0x40, 3);
         fill_wave(a, 0x00, 91);
         a.write_io8(0x70, 0xA0);            // two banks, DAC on
         a.write_io8(0x72, 0x20);
         a.write_io8(0x73, 0x80);            // forced 75 %
         a.write_io16(0x74, 0xC000 | 2044);  // length on
     }},
    {"NoiseShortWidthRisingAndPartialRouting", 2,
     [](GbaAudio& a) {
         enable_all(a);
         a.write_io8(0x80, 0x35);
         a.write_io8(0x81, 0x5A);
         a.write_io8(0x82, 0x01);
         a.write_io16(0x78, 0x1C20);         // volume 1, up, step 4
         a.write_io16(0x7C, 0xC018);         // width 7, shift 1, length on
         a.write_io16(0x68, 0x8040);
         a.write_io16(0x6C, 0x8000 | 1900);
     }},
    {"FifosWithTonesMuted", 3,
     [](GbaAudio& a) {
         enable_all(a);
         a.write_io8(0x82, 0x0B);            // tones muted, FIFOs at full volume
         a.write_io8(0x83, 0x3D);
         a.write_io16(0x68, 0xF080);
         a.write_io16(0x6C, 0x8000 | 1000);
     }},
    {"OffFromPowerOn", 0, [](GbaAudio&) {}},
    {"OffAfterPlayingAt32k", 0, playing_then_off},
    {"OffAfterPlayingAt65k", 1, playing_then_off},
    {"OffAfterPlayingAt131k", 2, playing_then_off},
    // Sixteen slots an event: the output ring wraps several times.
    {"OffAfterPlayingAt262k", 3, playing_then_off},
    {"OffWithFifosRouted", 1,
     [](GbaAudio& a) {
         a.write_io8(0x82, 0x0C);
         a.write_io8(0x83, 0x33);
     }},
};

// Runs `events` events with FIFO steps inside each; `ahead` mixes the due
// slots before the steps, so no event finds its slots unmixed.
void drive(GbaAudio& a, std::uint32_t events, bool ahead) {
    for (std::uint32_t i = 0; i < events; ++i) {
        feed_fifos(a, i);
        run(a, 700);
        if (ahead) a.sample_until_current_time();
        a.timer_overflow(0);
        if (i % 3 != 0) a.timer_overflow(1);
        run(a, 324);
    }
}

// Everything the unit shows, from its state to the frames it put out since
// `first` and their rate: the same in both.
void expect_same_unit(GbaAudio& whole, GbaAudio& ahead, std::uint64_t first, unsigned resolution) {
    EXPECT_EQ(save(whole), save(ahead));
    EXPECT_EQ(whole.soundcnt_x_status(), ahead.soundcnt_x_status());
    EXPECT_EQ(whole.ch1().envelope_counter, ahead.ch1().envelope_counter);
    EXPECT_EQ(whole.ch3().position, ahead.ch3().position);
    EXPECT_EQ(whole.ch4().shift_register, ahead.ch4().shift_register);
    for (int f = 0; f < 2; ++f) {
        const auto fw = whole.debug_fifo_state(f);
        const auto fa = ahead.debug_fifo_state(f);
        EXPECT_EQ(0, std::memcmp(fw.slot_samples, fa.slot_samples, sizeof fw.slot_samples));
        EXPECT_EQ(fw.count, fa.count);
    }

    const auto cap_whole = captured(whole, first);
    const auto cap_ahead = captured(ahead, first);
    ASSERT_EQ(cap_whole.size(), cap_ahead.size());
    ASSERT_FALSE(cap_whole.empty());
    EXPECT_EQ(0, std::memcmp(cap_whole.data(), cap_ahead.data(),
                             cap_whole.size() * sizeof(GbaAudio::CapSample)));

    // The drains see the rate codes as well as the frames.
    std::vector<std::int16_t> out_whole(2 * GbaAudio::kOutputRingFrames);
    std::vector<std::int16_t> out_ahead(2 * GbaAudio::kOutputRingFrames);
    std::uint32_t rate_whole = 0;
    std::uint32_t rate_ahead = 0;
    const std::size_t n_whole =
        whole.drain_stereo_sample_block(out_whole.data(), GbaAudio::kOutputRingFrames, &rate_whole);
    const std::size_t n_ahead =
        ahead.drain_stereo_sample_block(out_ahead.data(), GbaAudio::kOutputRingFrames, &rate_ahead);
    ASSERT_EQ(n_whole, n_ahead);
    EXPECT_GT(n_whole, 0u);
    EXPECT_EQ(rate_whole, rate_of(resolution));
    EXPECT_EQ(rate_whole, rate_ahead);
    EXPECT_EQ(out_whole, out_ahead);
}

// The case's rate and setup, from the start of an event.
void prepare(GbaAudio& a, const PathCase& c) {
    set_resolution(a, c.resolution);
    c.setup(a);
    align(a);
}

// An event with no slot mixed ahead is mixed whole, or written at once with
// the unit off; everything the unit shows must be as the slot-by-slot path
// leaves it.
TEST(EventPaths, WholeEventMatchesSlotsMixedAhead) {
    for (const PathCase& c : kCases) {
        SCOPED_TRACE(c.name);
        GbaAudio whole;
        GbaAudio ahead;
        for (GbaAudio* a : {&whole, &ahead}) prepare(*a, c);
        const std::uint64_t first = whole.frames_produced();
        ASSERT_EQ(ahead.frames_produced(), first);
        drive(whole, 6000, false);
        drive(ahead, 6000, true);

        expect_same_unit(whole, ahead, first, c.resolution);
    }
}

// Long ticks, as halted time gives the unit, against the scheduler's
// event-by-event steps: silent events after the first are put out at once.
// Ticks in a row find the ring holding frames, and its write index wraps
// inside a tick, before and after the ring fills. The capture ring wraps
// too, onto frames of the tone played before the unit went off.
TEST(EventPaths, LongTickMatchesEventByEvent) {
    const std::vector<std::uint32_t> plans[] = {
        {1100 * 1024 + 17},  // past a full ring at 262 kHz
        {3000 * 1024 + 5, 5200 * 1024 + 600, 40 * 1024 + 1000},
        {16'380 * 1024 + 9, 30 * 1024},  // the capture ring wraps early in the second tick at 262 kHz
    };
    for (const std::vector<std::uint32_t>& ticks : plans) {
        for (const PathCase& c : kCases) {
            SCOPED_TRACE(c.name);
            GbaAudio once;
            GbaAudio stepped;
            for (GbaAudio* a : {&once, &stepped}) {
                prepare(*a, c);
                run(*a, 700);
                a->sample_until_current_time();  // a part of the event mixed ahead
                a->discard_pending_output();     // what came before at the power-on rate
            }
            const std::uint64_t first = once.frames_produced();
            for (const std::uint32_t cycles : ticks) {
                once.tick(cycles);
                run(stepped, cycles);
            }
            expect_same_unit(once, stepped, first, c.resolution);
        }
    }
}

// An overflow that steps both FIFOs with the trace on must trace as the two
// single steps do.
TEST(EventPaths, TracedOverflowMatchesSingleSteps) {
    GbaAudio both;
    GbaAudio single;
    for (GbaAudio* a : {&both, &single}) {
        a->write_io8(0x83, 0x33);  // both FIFOs on timer 0
        a->set_fifo_trace_enabled(true);
        align(*a);
    }
    for (std::uint32_t i = 0; i < 300; ++i) {
        for (GbaAudio* a : {&both, &single}) {
            feed_fifos(*a, i);
            run(*a, 100 + (i * 37) % 900);
        }
        both.timer_overflow(0);
        single.fifo_timer_step(0);
        single.fifo_timer_step(1);
    }
    ASSERT_EQ(both.debug_trace_count(), single.debug_trace_count());
    ASSERT_EQ(both.debug_trace_count(), 600u);
    for (std::uint32_t i = 0; i < both.debug_trace_count(); ++i) {
        const auto x = both.debug_trace_entry(i);
        const auto y = single.debug_trace_entry(i);
        EXPECT_EQ(x.base, y.base) << i;
        EXPECT_EQ(x.fifo, y.fifo) << i;
        EXPECT_EQ(x.until, y.until) << i;
        EXPECT_EQ(x.start, y.start) << i;
        EXPECT_EQ(x.slots, y.slots) << i;
        EXPECT_EQ(x.count, y.count) << i;
        EXPECT_EQ(x.remaining, y.remaining) << i;
        EXPECT_EQ(x.sample, y.sample) << i;
    }
    EXPECT_EQ(save(both), save(single));
}

}  // namespace
