#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>

#include "rtc_test_util.h"

namespace gba {
namespace {

using oxbow::debug::SnapshotReader;
using test::payload_of;
using test::RtcConsole;
using test::ScopedEnv;

using Bytes = std::vector<std::uint8_t>;

std::unique_ptr<GbaRtc> emulated_clock(std::int64_t base, std::uint64_t cycles) {
    ScopedEnv e("ROVEZO_RTC_EPOCH", nullptr);
    ScopedEnv off("ROVEZO_RTC_OFF", nullptr);
    auto rtc = std::make_unique<GbaRtc>();
    rtc->set_emulated_clock(base, cycles);
    const auto rom = test::image_with_clock();
    rtc->configure(rom.data(), rom.size());
    return rtc;
}

bool load(GbaRtc& rtc, const Bytes& payload) {
    SnapshotReader r(payload);
    const bool ok = rtc.deserialize(r);
    EXPECT_EQ(ok, r.finished_cleanly());
    return ok;
}

// At 9999-12-31 23:59:58, three seconds on: the chip turns to year 00 of
// the same 400-year cycle, and the state written then loads.
TEST(GbaRtcState, TheClockTurnsPastYear9999IntoAStateThatLoads) {
    GbaRtc::Civil edge;
    edge.year = 9999;
    edge.month = 12;
    edge.day = 31;
    edge.hour = 23;
    edge.minute = 59;
    edge.second = 58;
    auto rtc = emulated_clock(GbaRtc::linear_seconds(edge), 0);
    rtc->advance_emulated_clock(3u << 24);
    const GbaRtc::Civil shown = rtc->now();
    EXPECT_EQ(shown.year % 100, 0);
    EXPECT_EQ(shown.month, 1);
    EXPECT_EQ(shown.day, 1);
    EXPECT_EQ(shown.second, 1);
    EXPECT_EQ(shown.weekday, GbaRtc::civil_from_seconds(GbaRtc::linear_seconds(edge) + 3).weekday);
    auto other = emulated_clock(0, 0);
    EXPECT_TRUE(load(*other, payload_of(*rtc)));
    EXPECT_EQ(other->now().year, shown.year);
}

TEST(GbaRtcState, LayoutOf42Bytes) {
    auto rtc = emulated_clock(0x0102030405LL, 0);
    rtc->status = 0x40;
    const auto p = payload_of(*rtc);
    ASSERT_EQ(p.size(), GbaRtc::kStateSize);
    EXPECT_EQ(p[0], 1);     // enabled
    EXPECT_EQ(p[32], 0x40); // status
    EXPECT_EQ(p[33], 0x05); // time, little-endian
    EXPECT_EQ(p[37], 0x01);
    EXPECT_EQ(p[41], 1);    // clock started
}

// The displayed time survives save and load, including the game's own
// setting, whatever the restoring console's emulated cycle count.
TEST(GbaRtcState, KeepsTheDisplayedTime) {
    const std::uint64_t cycles[] = {0, 5ull << 24, 123456789012ull};
    for (std::uint64_t saved_cycles : cycles) {
        for (std::uint64_t loading_cycles : cycles) {
            auto rtc = emulated_clock(1000000000, saved_cycles);
            RtcConsole con(*rtc);
            con.write_register(2, {0x07, 0x08, 0x09, 0x00, 0x10, 0x11, 0x12});
            const auto shown = con.read_register(2, 7);
            const auto payload = payload_of(*rtc);

            auto other = emulated_clock(0, loading_cycles);
            ASSERT_TRUE(load(*other, payload));
            RtcConsole other_con(*other);
            EXPECT_EQ(other_con.read_register(2, 7), shown) << saved_cycles << " -> " << loading_cycles;
            EXPECT_EQ(other->offset_seconds, 0) << "offset folded into the base";
            EXPECT_EQ(payload_of(*other), payload_of(*rtc));
        }
    }
}

TEST(GbaRtcState, FixedEpochClockKeepsTheTime) {
    ScopedEnv e("ROVEZO_RTC_EPOCH", "86400");
    GbaRtc rtc;
    const auto rom = test::image_with_clock();
    rtc.configure(rom.data(), rom.size());
    RtcConsole con(rtc);
    con.write_register(3, {0x05, 0x06, 0x07});
    const auto payload = payload_of(rtc);
    GbaRtc other;
    ASSERT_TRUE(load(other, payload));
    RtcConsole other_con(other);
    EXPECT_EQ(other_con.read_register(3, 3), (Bytes{0x05, 0x06, 0x07}));
}

// Saved half-way through a read, the restored clock clocks out the same
// remaining bits.
TEST(GbaRtcState, MidTransferContinuesIdentically) {
    auto rtc = emulated_clock(1100000000, 0);
    RtcConsole con(*rtc);
    con.begin();
    con.send_byte(0x65, true);
    for (int i = 0; i < 19; ++i) con.receive_bit();
    auto other = emulated_clock(0, 0);
    ASSERT_TRUE(load(*other, payload_of(*rtc)));
    RtcConsole other_con(*other);
    // The restored port must carry the same pin levels.
    other_con.port().write(0xC6, 0x5);
    for (int i = 19; i < 56; ++i) ASSERT_EQ(other_con.receive_bit(), con.receive_bit()) << i;
    EXPECT_EQ(payload_of(*other), payload_of(*rtc));
}

TEST(GbaRtcState, DamagedBlocksRefusedAndNothingChanged) {
    auto source = emulated_clock(1000000000, 0);
    RtcConsole con(*source);
    con.begin();
    con.send_byte(0x67, true);  // time read in progress: three bytes
    const auto good = payload_of(*source);
    ASSERT_EQ(good[15], 3);

    const auto put64 = [](Bytes& p, std::size_t at, std::uint64_t v) {
        for (int i = 0; i < 8; ++i) p[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    const struct {
        const char* name;
        std::function<void(Bytes&)> damage;
    } cases[] = {
        {"enabled 2", [](Bytes& p) { p[0] = 2; }},
        {"output bit 2", [](Bytes& p) { p[3] = 2; }},
        {"transfer state 4", [](Bytes& p) { p[4] = 4; }},
        {"bit index 8", [](Bytes& p) { p[6] = 8; }},
        {"byte index past count", [=](Bytes& p) { put64(p, 7, 4); }},
        {"byte count 8", [=](Bytes& p) { put64(p, 15, 8); }},
        {"byte count 5", [=](Bytes& p) { put64(p, 15, 5); }},
        {"byte count huge", [=](Bytes& p) { put64(p, 15, 1ull << 40); }},
        {"register 8", [](Bytes& p) { p[30] = 8; }},
        {"lsb flag 0x10", [](Bytes& p) { p[31] = 0x10; }},
        {"year after 9999", [=](Bytes& p) { put64(p, 33, static_cast<std::uint64_t>(GbaRtc::kMaxSeconds + 1)); }},
        {"year before 1", [=](Bytes& p) { put64(p, 33, static_cast<std::uint64_t>(GbaRtc::kMinSeconds - 1)); }},
        {"time INT64_MIN", [=](Bytes& p) { put64(p, 33, 1ull << 63); }},
        {"started 3", [](Bytes& p) { p[41] = 3; }},
    };
    auto target = emulated_clock(555, 7ull << 24);
    target->status = 0x40;
    const auto before = payload_of(*target);
    for (const auto& c : cases) {
        auto bad = good;
        c.damage(bad);
        SnapshotReader r(bad);
        EXPECT_FALSE(target->deserialize(r)) << c.name;
        EXPECT_FALSE(r.ok()) << c.name;
        ASSERT_EQ(payload_of(*target), before) << c.name;
    }
    for (std::size_t n = 0; n < good.size(); ++n) {
        SnapshotReader r(good.data(), n);
        EXPECT_FALSE(target->deserialize(r)) << n;
        ASSERT_EQ(payload_of(*target), before) << "cut at " << n;
    }
    EXPECT_TRUE(load(*target, good));
}

// Both blocks of a clock, as the bus section carries them.
Bytes full_payload_of(const GbaRtc& rtc) {
    oxbow::debug::SnapshotWriter w;
    rtc.serialize(w);
    rtc.serialize_clock(w);
    return w.data;
}

bool load_full(GbaRtc& rtc, const Bytes& payload) {
    SnapshotReader r(payload);
    const bool ok = rtc.deserialize(r) && rtc.deserialize_clock(r);
    EXPECT_EQ(ok, r.finished_cleanly());
    return ok;
}

// Saved 0.9 s into a second, the loaded clock turns the next seconds at the
// same cycles as the one that kept running, whatever the loading console's
// own count; save, load, save is byte-identical.
TEST(GbaRtcState, KeepsThePlaceWithinTheSecond) {
    const std::uint64_t point_nine = (9ull << 24) / 10;
    for (std::uint64_t loading_cycles : {0ull, 3ull << 24, (7ull << 24) + 12345}) {
        auto rtc = emulated_clock(1000000000, (4ull << 24) + point_nine);
        const Bytes saved = full_payload_of(*rtc);
        ASSERT_EQ(saved.size(), GbaRtc::kStateSize + GbaRtc::kClockStateSize);
        auto other = emulated_clock(5, loading_cycles);
        ASSERT_TRUE(load_full(*other, saved));
        EXPECT_EQ(full_payload_of(*other), saved);
        for (int step = 0; step < 40; ++step) {
            ASSERT_EQ(other->current_seconds(), rtc->current_seconds()) << step;
            rtc->advance_emulated_clock(1u << 20);
            other->advance_emulated_clock(1u << 20);
        }
        EXPECT_EQ(rtc->current_seconds(), 1000000000 + 4 + 3);
    }
}

// A cartridge without the clock, or a clock not started, saves the time 0:
// the payload never carries the host's clock.
TEST(GbaRtcState, AbsentOrUnstartedClockSavesNoTime) {
    ScopedEnv e("ROVEZO_RTC_EPOCH", nullptr);
    GbaRtc unstarted;
    GbaRtc absent;
    absent.set_emulated_clock(1700000000, 99ull << 24);
    const auto untagged = test::image_with_clock(false);
    absent.configure(untagged.data(), untagged.size());
    for (const GbaRtc* rtc : {&unstarted, &absent}) {
        const Bytes p = payload_of(*rtc);
        for (std::size_t i = 33; i < 41; ++i) EXPECT_EQ(p[i], 0) << i;
    }
}

// The emulated clock refuses a start it could not save and load again.
TEST(GbaRtcState, EmulatedClockRefusesTimesOutsideTheYears) {
    const struct {
        std::int64_t base;
        std::uint64_t cycles;
        bool ok;
    } cases[] = {
        {GbaRtc::kMaxSeconds, 0, true},
        {GbaRtc::kMinSeconds, 0, true},
        {GbaRtc::kMaxSeconds + 1, 0, false},
        {GbaRtc::kMinSeconds - 1, 0, false},
        {GbaRtc::kMaxSeconds - 1, 1ull << 24, true},
        {GbaRtc::kMaxSeconds - 1, 2ull << 24, false},
        {0, 1ull << 50, true},
        {0, ~0ull, false},
        {INT64_MAX, 0, false},
        {INT64_MIN, 0, false},
    };
    for (const auto& c : cases) {
        auto rtc = emulated_clock(77, 5);
        const Bytes before = full_payload_of(*rtc);
        EXPECT_EQ(rtc->set_emulated_clock(c.base, c.cycles), c.ok) << c.base << " " << c.cycles;
        if (!c.ok) {
            EXPECT_EQ(full_payload_of(*rtc), before) << c.base;
        } else {
            auto other = emulated_clock(0, 0);
            EXPECT_TRUE(load_full(*other, full_payload_of(*rtc))) << c.base;
        }
    }
}

TEST(GbaRtcState, DamagedClockBlocksRefused) {
    auto rtc = emulated_clock(1000, 5ull << 24);
    const Bytes good = full_payload_of(*rtc);
    Bytes bad = good;
    bad[GbaRtc::kStateSize] = 2;  // the source flag
    auto target = emulated_clock(1, 1);
    EXPECT_FALSE(load_full(*target, bad));
    for (std::size_t n = GbaRtc::kStateSize + 1; n < good.size(); ++n)
        EXPECT_FALSE(load_full(*target, Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n)))) << n;
}

// Thousands of mutated blocks, each refused or accepted whole.
TEST(GbaRtcState, FuzzedBlocks) {
    auto source = emulated_clock(1200000000, 3ull << 24);
    RtcConsole con(*source);
    con.begin();
    con.send_byte(0x65, true);
    for (int i = 0; i < 11; ++i) con.receive_bit();
    auto target = emulated_clock(42, 9ull << 24);
    const auto counts = test::fuzz_state_block<GbaRtc>(*target, payload_of(*source), 6000, 0x42C, [](GbaRtc& probe) {
        EXPECT_LE(probe.byte_index, probe.byte_count);
        EXPECT_LE(probe.byte_count, 7u);
        // And it keeps working: a full read from the restored state.
        RtcConsole probe_con(probe);
        probe_con.read_register(2, 7);
    }, [](Bytes& p) {
        // A clock the cartridge lacks, or one not started, writes the time 0.
        if (p[0] == 0 || p[41] == 0) std::fill(p.begin() + 33, p.begin() + 41, 0);
    });
    EXPECT_GT(counts.accepted, 300);
    EXPECT_GT(counts.refused, 3000);
}

}  // namespace
}  // namespace gba
