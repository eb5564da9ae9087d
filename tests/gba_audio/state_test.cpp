// The "AUD0" savestate payload: round trip, determinism, refusal of bad
// payloads without touching the unit.
#include <gtest/gtest.h>

#include <random>

#include "audio_test_util.h"
#include "state/snapshot/snapshot.h"

namespace {

using namespace audio_test;
using oxbow::debug::SnapshotReader;
using oxbow::debug::SnapshotWriter;
using Bytes = std::vector<std::uint8_t>;

Bytes save(const GbaAudio& a) {
    SnapshotWriter w;
    a.serialize(w);
    return w.data;
}

// Uses finished_cleanly() rather than ok(), so a payload with bytes left over counts as a failed
// load even when each field was read.
bool load(GbaAudio& a, const Bytes& b) {
    SnapshotReader r(b);
    a.deserialize(r);
    return r.finished_cleanly();
}

// A unit with every channel, both FIFOs and a mid-event position in use.
void busy(GbaAudio& a) {
    enable_all(a);
    // On the GBA this byte sends FIFO A to both sides and FIFO B to the right, clocks both from
    // timer 0 and resets both queues. It has to come before the FIFO writes below, which a later
    // reset would empty.
    a.write_io8(0x83, 0x9B);
    a.write_io8(0x60, 0x35);
    a.write_io8(0x62, 0x50);
    a.write_io8(0x63, 0xA3);
    a.write_io16(0x64, 0xC000 | 1500);
    a.write_io16(0x68, 0x71C4);
    a.write_io16(0x6C, 0x8000 | 1800);
    // GBA wave RAM writes reach the bank that is not selected. 0x40 selects bank 1, so the sixteen
    // bytes land in bank 0, and 0xA0 then turns the channel on in two-bank mode starting from bank
    // 0.
    a.write_io8(0x70, 0x40);
    for (int i = 0; i < 16; ++i) a.write_io8(0x90 + i, static_cast<std::uint8_t>(i * 17));
    a.write_io8(0x70, 0xA0);
    a.write_io8(0x73, 0x40);
    a.write_io16(0x74, 0x8000 | 1900);
    a.write_io16(0x78, 0x6230);
    a.write_io16(0x7C, 0x8024);
    for (std::uint32_t i = 0; i < 6; ++i) a.write_io32(0xA0, 0x10203040u + i);
    for (std::uint32_t i = 0; i < 3; ++i) a.write_io32(0xA4, 0xF0E0D0C0u - i);
    run(a, 40'000);
    a.timer_overflow(0);
    a.timer_overflow(1);
    run(a, 700);
    // Mixes the slots already due in the unfinished event, so the payload carries partial progress
    // as well.
    a.sample_until_current_time();
}

// Payload offsets in these tests are literals tied to the order and widths in serialize(), so a
// layout change must update them all. The count fills bytes 294 to 297, and 65,536 bytes lie
// between it and the write index: 298 + 65,536 = 65,834.
constexpr std::size_t kRingCountAt = 294;
constexpr std::size_t kWriteIndexAt = 65'834;

// Stores v little-endian, low byte first: 8192 (0x2000) becomes 00 20 00 00. at() throws if the
// offset runs past the payload.
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) b.at(at + i) = static_cast<std::uint8_t>(v >> (8 * i));
}

TEST(AudioState, RoundTripIsByteIdentical) {
    GbaAudio a;
    busy(a);
    const Bytes first = save(a);
    ASSERT_EQ(first.size(), GbaAudio::kStatePayloadBytes);
    GbaAudio b;
    ASSERT_TRUE(load(b, first));
    // Saving again exposes a field that is written but not restored. A field missing from both
    // directions would pass here; ReloadedUnitRunsLikeTheOriginal can catch it through later
    // behaviour.
    EXPECT_EQ(save(b), first);
    EXPECT_EQ(b.frames_produced(), a.frames_produced());
    EXPECT_EQ(b.slots_mixed(), a.slots_mixed());
    EXPECT_EQ(b.fifo(0).count, a.fifo(0).count);
    // Frames from before the load carry no rate: block drains skip them.
    std::int16_t buf[64];
    std::uint32_t rate = 0;
    EXPECT_EQ(b.drain_stereo_sample_block(buf, 32, &rate), 0u);
}

// Host drains move the read position; the saved state must not see them.
TEST(AudioState, HostDrainsDoNotChangeTheState) {
    GbaAudio a, b;
    busy(a);
    busy(b);
    std::vector<std::int16_t> buf(2 * 300);
    ASSERT_GT(a.drain_stereo_samples(buf.data(), 300), 0u);
    // Proves that the drain moved a's read position; without that the comparison below would show
    // nothing.
    EXPECT_NE(a.output_pending(), b.output_pending());
    EXPECT_EQ(save(a), save(b));
}

TEST(AudioState, ReloadedUnitRunsLikeTheOriginal) {
    GbaAudio a;
    busy(a);
    GbaAudio b;
    ASSERT_TRUE(load(b, save(a)));
    // The read position is not part of the payload, so both units drop their pending output to
    // start the later drains from the same point.
    a.discard_pending_output();
    b.discard_pending_output();
    // Both units get identical input, so state that the load failed to carry over can surface as a
    // difference in the saves or samples.
    for (GbaAudio* u : {&a, &b}) {
        run(*u, 123'456);
        u->write_io8(0x73, 0x80);
        u->timer_overflow(0);
        run(*u, 300'000);
    }
    EXPECT_EQ(save(a), save(b));
    std::vector<std::int16_t> fa(2 * 1024), fb(2 * 1024);
    const std::size_t na = a.drain_stereo_samples(fa.data(), 1024);
    ASSERT_EQ(b.drain_stereo_samples(fb.data(), 1024), na);
    ASSERT_GT(na, 500u);
    EXPECT_EQ(fa, fb);
}

// A load brings its own sample length: a unit left at another rate then
// runs the loaded one's, slot for slot.
TEST(AudioState, LoadTakesTheSavedSampleLength) {
    for (unsigned k = 0; k < 4; ++k) {
        GbaAudio a;
        busy(a);
        set_resolution(a, k);
        run(a, 5'000);
        GbaAudio b;
        // Always a different setting from the saved one: k = 3 wraps round to 0.
        set_resolution(b, (k + 1) % 4);
        ASSERT_TRUE(load(b, save(a)));
        EXPECT_EQ(b.samples_per_event(), 2u << k);
        for (GbaAudio* u : {&a, &b}) {
            u->discard_pending_output();
            run(*u, 100'000);
            u->timer_overflow(0);
            run(*u, 50'000);
        }
        EXPECT_EQ(save(a), save(b)) << "resolution " << k;
        std::vector<std::int16_t> fa(2 * 2048), fb(2 * 2048);
        const std::size_t na = a.drain_stereo_samples(fa.data(), 2048);
        ASSERT_EQ(b.drain_stereo_samples(fb.data(), 2048), na) << "resolution " << k;
        EXPECT_EQ(fa, fb) << "resolution " << k;
    }
}

TEST(AudioState, SizeAndCountEdges) {
    GbaAudio fresh;
    const Bytes good = save(fresh);
    {
        Bytes b(good.begin(), good.end() - 1);
        GbaAudio u;
        SnapshotReader r(b);
        u.deserialize(r);
        EXPECT_FALSE(r.ok());
    }
    {
        Bytes b = good;
        // One surplus byte leaves the reads themselves valid, so ok() stays true and only
        // finished_cleanly() reports it.
        b.push_back(0);
        GbaAudio u;
        SnapshotReader r(b);
        u.deserialize(r);
        EXPECT_TRUE(r.ok());
        EXPECT_FALSE(r.finished_cleanly());
    }
    {
        Bytes b = good;
        put32(b, kRingCountAt, 8192);
        GbaAudio u;
        EXPECT_FALSE(load(u, b));
    }
    {
        Bytes b = good;
        put32(b, kWriteIndexAt, 16384);
        GbaAudio u;
        EXPECT_FALSE(load(u, b));
    }
}

TEST(AudioState, TimingFieldsMustAgree) {
    // The top two bits of bias select k, and cps must equal 512 >> k: 0x4200 gives k = 1 and needs
    // 256, 0xC000 gives k = 3 and needs 64. An event of 2 << k samples therefore spans 1,024
    // cycles, and acc may reach that value but not pass it.
    const struct { std::uint16_t bias; std::uint32_t cps; std::uint32_t acc; bool ok; } cases[] = {
        {0x4200, 512, 0, false}, {0x4200, 256, 0, true}, {0x0200, 512, 1024, true},
        {0x0200, 512, 1025, false}, {0xC000, 64, 3, true}};
    for (const auto& c : cases) {
        Bytes b = save(GbaAudio{});
        b[284] = static_cast<std::uint8_t>(c.bias);
        b[285] = static_cast<std::uint8_t>(c.bias >> 8);
        put32(b, 286, c.cps);
        put32(b, 290, c.acc);
        GbaAudio u;
        EXPECT_EQ(load(u, b), c.ok) << std::hex << c.bias << " " << std::dec << c.cps << " " << c.acc;
    }
}

TEST(AudioState, FlagBytesLoadAsZeroOrOne) {
    Bytes b = save(GbaAudio{});
    b[144] = 0x02;  // master enable
    b[147] = 0x40;  // channel 1 left
    b[276] = 0xFF;  // FIFO A left
    GbaAudio u;
    ASSERT_TRUE(load(u, b));
    EXPECT_TRUE(u.master_enable());
    const Bytes again = save(u);
    // A load that copied the raw bytes would save 0x02, 0x40 and 0xFF again.
    EXPECT_EQ(again[144], 1);
    EXPECT_EQ(again[147], 1);
    EXPECT_EQ(again[276], 1);
}

// Each field that indexes a table or bounds a loop is checked before use.
TEST(AudioState, OutOfRangeFieldsAreRefusedAndChangeNothing) {
    // Offsets are written as block start plus field: channels start at 0, 36, 64 and 88, the FIFOs
    // at 156 and 216. FIFO B's count of 3 is small enough on its own, so its refusal rests on
    // disagreement with the rest of that queue's state.
    const struct { const char* what; std::size_t at; std::uint8_t value; } cases[] = {
        {"ch1 duty", 1, 4},          {"ch1 duty position", 16, 8},   {"ch1 volume", 7, 16},
        {"ch1 length", 2, 65},       {"ch1 sweep shift", 28, 8},     {"ch2 duty", 36 + 1, 9},
        {"ch1 timer", 15, 0x01},     {"ch3 volume code", 64 + 7, 4}, {"ch3 position", 64 + 16, 64},
        {"ch3 bank", 64 + 3, 2},     {"ch3 length", 64 + 5, 2},      {"ch4 divisor", 88 + 7, 8},
        {"ch4 shift", 88 + 9, 16},   {"ch4 register", 88 + 11, 0x80}, {"ch4 timer", 88 + 15, 0x10},
        {"fifo A write", 156 + 32, 8}, {"fifo A read", 156 + 33, 9},  {"fifo A count", 156 + 34, 9},
        {"fifo A remaining", 156 + 40, 5}, {"fifo B count", 216 + 34, 3},
        {"left volume", 145, 8},     {"psg code", 155, 4},           {"slots mixed", 65'922, 17}};
    GbaAudio src;
    busy(src);
    const Bytes good = save(src);
    for (const auto& c : cases) {
        Bytes b = good;
        b[c.at] = c.value;
        GbaAudio live;
        busy(live);
        const Bytes before = save(live);
        SnapshotReader r(b);
        live.deserialize(r);
        EXPECT_FALSE(r.ok()) << c.what;
        EXPECT_EQ(save(live), before) << c.what;
    }
}

// Mutated payloads are either refused with the unit untouched, or loaded
// into a unit that then runs within its bounds.
TEST(AudioState, FuzzedPayloads) {
    GbaAudio src;
    busy(src);
    const Bytes good = save(src);
    // The fixed seed repeats the same edits on every run, so a reported iteration can be
    // reproduced.
    std::mt19937 rng(1234);
    GbaAudio live;
    const Bytes pristine = save(live);
    int refused = 0;
    for (int iter = 0; iter < 400; ++iter) {
        Bytes b = good;
        const int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            // Mostly the register and FIFO blocks and the tail, where the
            // fields live; sometimes anywhere.
            std::size_t at = 0;
            switch (rng() % 3) {
                case 0: at = rng() % 298; break;
                case 1: at = 65'834 + rng() % 92; break;
                default: at = rng() % b.size(); break;
            }
            b[at] = static_cast<std::uint8_t>(rng());
        }
        // The new length is always below the old one, so these payloads end early.
        if (rng() % 10 == 0) b.resize(rng() % b.size());
        SnapshotReader r(b);
        live.deserialize(r);
        if (!r.ok()) {
            ++refused;
            ASSERT_EQ(save(live), pristine) << "iteration " << iter;
            continue;
        }
        run(live, 8192);
        live.timer_overflow(0);
        live.timer_overflow(1);
        std::int16_t buf[64];
        std::uint32_t rate = 0;
        live.drain_stereo_sample_block(buf, 32, &rate);
        // Returns live to the fresh state, since the next refusal is compared with pristine.
        ASSERT_TRUE(load(live, save(GbaAudio{})));
    }
    // About 40 of the 400 payloads are cut short on average, so passing 50 should also take
    // refusals caused by edited values.
    EXPECT_GT(refused, 50);
}

}  // namespace
