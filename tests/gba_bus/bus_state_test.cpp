/*
 * Builds a bus with distinctive contents, serializes it and checks what comes back when the bytes
 * are loaded into a second bus over the same ROM image. The payload is a fixed run of memories
 * followed by small blocks, so a load may end at certain block boundaries and must fail at other
 * lengths. Tests compare whole saved byte vectors, which makes save() the common measure of bus
 * state. A refused load has to leave that measure unchanged.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "gba/bus/gba_bus.h"
#include "state/snapshot/snapshot.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The memories come first: 262144 + 32768 + 1024 + 98304 + 1024 = 395264 bytes, the offsets
// PayloadLayout checks. The 13 bytes after them are a 4-byte BIOS word, a 1-byte flag and an
// 8-byte counter.
constexpr std::size_t kMem = gba::GbaBus::kMemoryBytes;
// Where the optional blocks of older payloads end.
constexpr std::size_t kAfterCounters = kMem + 13;
constexpr std::size_t kAfterRtc = kAfterCounters + gba::GbaRtc::kStateSize;
constexpr std::size_t kAfterMapper = kAfterRtc + gba::GbaMatrixMemory::kStateSize;
// Within these 12 bytes, memctl sits at +0 and the EWRAM wait count at +4, both as little-endian
// words.
constexpr std::size_t kAfterWaits = kAfterMapper + 12;
constexpr std::size_t kAfterLatch = kAfterWaits + 4;

Bytes save(const gba::GbaBus& bus) {
    oxbow::debug::SnapshotWriter w;
    bus.serialize(w);
    return w.data;
}

// Takes a pointer and length so that a prefix of a longer payload can be loaded without copying
// it. The result must agree with the reader: success means the input was consumed without error
// and nothing was left over.
bool load(gba::GbaBus& bus, const std::uint8_t* p, std::size_t n) {
    oxbow::debug::SnapshotReader r(p, n);
    const bool ok = bus.deserialize(r);
    EXPECT_EQ(ok, r.finished_cleanly()) << n;
    return ok;
}
bool load(gba::GbaBus& bus, const Bytes& b) { return load(bus, b.data(), b.size()); }

class BusState : public testing::Test {
protected:
    void SetUp() override {
        rom.assign(0x2000, 0);
        // The marker has to be in the image before make_bus(), which hands the image to
        // rtc.configure().
        std::memcpy(rom.data() + 0x1000, "SIIRTC_V", 8);
        a = make_bus();
        // The fixed seed gives the same fill on each run, and random contents make swapped or
        // shifted memories show up in a comparison.
        std::mt19937 rng(7);
        for (auto& b : a->ewram) b = static_cast<std::uint8_t>(rng());
        for (auto& b : a->iwram) b = static_cast<std::uint8_t>(rng());
        for (auto& b : a->palette) b = static_cast<std::uint8_t>(rng());
        for (auto& b : a->vram) b = static_cast<std::uint8_t>(rng());
        for (auto& b : a->oam) b = static_cast<std::uint8_t>(rng());
        a->last_bios_word = 0xE12FFF1E;
        a->bios_readable = false;
        a->unmapped_count = 0x123456789ull;
        a->bios_latch = 0xE3A02004;
        a->open_code_word = 0xE12FFF18;  // what an unmapped pc runs next
        // This replaces the top byte of the register at 0x04000800, turning 0x0D000020 into
        // 0x0E000020. The wait count is 15 minus the low digit of that byte: 15 - 14 = 1, where
        // the default gives 15 - 13 = 2.
        a->write8(0x04000803, 0x0E);   // EWRAM wait 1
        a->write16(0x04000204, 0x4317);  // prefetch on
        a->prefetch_stall(5, 0x08000100, true);
        a->write16(0x080000C8, 1);     // GPIO reads on
        a->write16(0x080000C6, 0x07);  // pins 0-2 out
        a->write16(0x080000C4, 0x05);  // CS high, SCK high
    }
    // The bus borrows the fixture's image, so rom must not be resized while a bus exists. As rom
    // is declared before a, it is also destroyed after it.
    std::unique_ptr<gba::GbaBus> make_bus() {
        auto bus = std::make_unique<gba::GbaBus>();
        bus->rom = rom.data();
        bus->rom_size = rom.size();
        bus->matrix.configure(rom.data(), rom.size());
        bus->rtc.configure(rom.data(), rom.size());
        bus->rtc.set_emulated_clock(1'000'000'000, 0);  // no host time in the payload
        bus->gpio.attach(&bus->rtc);
        return bus;
    }

    Bytes rom;
    std::unique_ptr<gba::GbaBus> a;
};

TEST_F(BusState, RoundTripIsByteIdentical) {
    const Bytes p = save(*a);
    ASSERT_EQ(p.size(), gba::GbaBus::kPayloadBytes);
    auto b = make_bus();
    ASSERT_TRUE(load(*b, p));
    EXPECT_EQ(save(*b), p);
    EXPECT_EQ(b->memctl, 0x0E000020u);
    EXPECT_EQ(b->waits->n16[2], 1);
    EXPECT_EQ(b->waits->prefetch_head, a->waits->prefetch_head);
    EXPECT_FALSE(b->bios_readable);
    EXPECT_EQ(b->gpio.read_enable, 1);
    EXPECT_EQ(b->gpio.direction, 0x07);
    EXPECT_EQ(b->open_code_word, 0xE12FFF18u);
}

// Layout fields at their documented offsets.
TEST_F(BusState, PayloadLayout) {
    const Bytes p = save(*a);
    auto u32_at = [&](std::size_t o) {
        // The top byte is widened first because a byte such as 0xE1 promoted to int would overflow
        // when shifted by 24.
        return p[o] | (p[o + 1] << 8) | (p[o + 2] << 16) | (std::uint32_t{p[o + 3]} << 24);
    };
    EXPECT_EQ(p[0], a->ewram[0]);
    EXPECT_EQ(p[262144], a->iwram[0]);
    EXPECT_EQ(p[294912], a->palette[0]);
    EXPECT_EQ(p[295936], a->vram[0]);
    EXPECT_EQ(p[394240], a->oam[0]);
    EXPECT_EQ(u32_at(395264), 0xE12FFF1Eu);
    EXPECT_EQ(p[395268], 0);
    // The counter is 0x123456789, so its low word comes first and the remaining 1 lies in the next
    // four bytes.
    EXPECT_EQ(u32_at(395269), 0x23456789u);
    EXPECT_EQ(u32_at(kAfterMapper), 0x0E000020u);
    EXPECT_EQ(u32_at(kAfterMapper + 4), 1u);
    EXPECT_EQ(u32_at(kAfterWaits), 0xE3A02004u);
}

TEST_F(BusState, OlderShorterPayloads) {
    const Bytes p = save(*a);
    struct Case {
        std::size_t length;
        std::uint32_t memctl, latch, ewram_wait;
    } cases[] = {
        {kAfterCounters, 0x0D000020, 0, 2},
        {kAfterRtc, 0x0D000020, 0, 2},
        {kAfterMapper, 0x0D000020, 0, 2},
        {kAfterWaits, 0x0E000020, 0, 1},
        {kAfterLatch, 0x0E000020, 0xE3A02004, 1},
    };
    for (const Case& c : cases) {
        auto b = make_bus();
        // This is written to the receiving bus because the register file is not part of the bus
        // payload. In 0x4317, bit 14 enables prefetch and bits 2-3 are 01, which means three wait
        // states for the first access to region 8.
        b->write16(0x04000204, 0x4317);  // the register file's WAITCNT is decoded
        b->waits->prefetch_head = 0x1234;
        b->gpio.direction = 0x03;
        b->rtc.status = 0x42;
        b->matrix.map_count = 7;
        ASSERT_TRUE(load(*b, p.data(), c.length)) << c.length;
        // Comparing two booleans covers both directions: the seeded 0x42 must survive a payload
        // that lacks the clock block and must be replaced by one that has it.
        EXPECT_EQ(b->rtc.status == 0x42, c.length < kAfterRtc) << "clock kept only when absent";
        EXPECT_EQ(b->matrix.map_count == 7, c.length < kAfterMapper) << "mapper kept only when absent";
        EXPECT_EQ(b->memctl, c.memctl) << c.length;
        EXPECT_EQ(b->bios_latch, c.latch) << c.length;
        EXPECT_EQ(b->waits->n16[2], c.ewram_wait) << c.length;
        EXPECT_EQ(b->waits->n16[8], 3) << c.length;
        EXPECT_EQ(b->waits->prefetch_enabled, 1u) << c.length;
        // Unlike the clock, mapper and port, the prefetch head is not kept when its block is
        // absent: the seeded 0x1234 must become 0.
        EXPECT_EQ(b->waits->prefetch_head, c.length >= kAfterWaits ? a->waits->prefetch_head : 0u);
        EXPECT_EQ(b->gpio.direction, 0x03) << "no GPIO block: port kept";
        EXPECT_EQ(b->ewram, a->ewram);
        EXPECT_EQ(b->unmapped_count, a->unmapped_count);
    }
}

struct Damage {
    const char* what;
    // Offset into the full payload, at which one byte is overwritten.
    std::size_t at;
    std::uint8_t value;
};

TEST_F(BusState, DamagedPayloadsAreRefusedAndChangeNothing) {
    const Bytes p = save(*a);
    auto b = make_bus();
    // A mark that the payload does not share by design, so a load that copied memory before
    // failing would be noticed.
    b->ewram[5] = 0x99;
    const Bytes before = save(*b);

    std::vector<Bytes> bad;
    // These lengths end just before, just after or inside a block. Even kMem is refused, since the
    // counters are required.
    for (std::size_t n : {std::size_t{0}, std::size_t{1}, kMem - 1, kMem, kAfterCounters - 1,
                          kAfterCounters + 1, kAfterRtc - 1, kAfterMapper - 1, kAfterMapper + 4,
                          kAfterWaits - 1, kAfterWaits + 2, kAfterLatch + 1, p.size() - 1})
        bad.emplace_back(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(n));
    // Each block parses here, but one byte is left over, which must also count as failure.
    Bytes longer = p;
    longer.push_back(0);
    bad.push_back(longer);
    const Damage damage[] = {
        {"bios_readable 2", kMem + 4, 2},
        {"EWRAM wait 0", kAfterMapper + 4, 0},
        {"EWRAM wait 16", kAfterMapper + 4, 16},
        {"mapper flag 2", kAfterRtc, 2},
    };
    for (const Damage& d : damage) {
        Bytes x = p;
        x[d.at] = d.value;
        bad.push_back(x);
    }
    // One bus receives all the bad payloads in turn, so a change made by any of them fails the
    // comparison.
    for (const Bytes& x : bad) {
        oxbow::debug::SnapshotReader r(x);
        EXPECT_FALSE(b->deserialize(r)) << x.size();
        EXPECT_FALSE(r.ok()) << x.size();
        EXPECT_EQ(save(*b), before) << x.size();
    }
}

// Save, run, reload, run again: the same accesses must leave the same state.
TEST_F(BusState, DeterministicAfterReload) {
    auto run = [](gba::GbaBus& bus) {
        for (std::uint32_t i = 0; i < 64; ++i) {
            bus.access_pc = 0x08000100 + 2 * i;
            bus.access_thumb = true;
            // Nothing is mapped at 0x10000000, so the value read depends on bus state; storing it
            // in EWRAM makes a difference visible in the save.
            bus.write32(0x02000000 + 4 * i, bus.read32(0x10000000 + i));
            bus.prefetch_stall(static_cast<int>(i % 7), 0x08000100 + 2 * i, true);
            bus.write16(0x080000C4, static_cast<std::uint16_t>(i & 7));  // clocks the RTC
            bus.write8(0x04000803, static_cast<std::uint8_t>(0x0C + (i & 3)));
            // Copies what the port reads back into palette RAM, so the clock chip's replies are
            // compared too.
            bus.write16(0x05000000 + 2 * i, bus.read16(0x080000C4));
        }
    };
    // The I/O registers are saved separately and must be captured before run() changes them.
    oxbow::debug::SnapshotWriter io_w;
    a->io.serialize(io_w);
    const Bytes s1 = save(*a);
    run(*a);
    const Bytes s2 = save(*a);

    auto b = make_bus();
    ASSERT_TRUE(load(*b, s1));
    oxbow::debug::SnapshotReader io_r(io_w.data);
    ASSERT_TRUE(b->io.deserialize(io_r));
    // Called after both loads, so the wait states are derived from the restored registers before
    // the accesses are repeated.
    b->refresh_waitstates();
    run(*b);
    EXPECT_EQ(save(*b), s2);
}

TEST_F(BusState, FuzzedPayloadsNeverCrashOrFalselyAccept) {
    const Bytes p = save(*a);
    // Lengths at which a cut payload may be accepted: the older endings, then the boundaries
    // before the clock state and before the last four bytes, and the full size.
    const std::set<std::size_t> legal = {kAfterCounters, kAfterRtc, kAfterMapper, kAfterWaits,
                                         kAfterLatch, p.size() - 4 - gba::GbaRtc::kClockStateSize, p.size() - 4,
                                         p.size()};
    auto target = make_bus();
    Bytes state = save(*target);
    // Taken from the fresh bus before any load, because state is replaced later on.
    const Bytes cleared = state;  // a plain cartridge's mapper block
    std::mt19937 rng(12345);
    int accepted = 0;
    int refused = 0;

    Bytes x;
    oxbow::debug::SnapshotWriter w;
    for (int iter = 0; iter < 2000; ++iter) {
        x.assign(p.begin(), p.end());
        const int kind = static_cast<int>(rng() % 3);
        if (kind == 0) {
            // Cut anywhere in the small tail, or now and then in the memories.
            const std::size_t tail = p.size() - kMem;
            // The + 1 lets the tail survive whole, so an uncut payload is among the cases. About
            // one cut in eight may fall anywhere, including inside the memories.
            const std::size_t n = (rng() % 8 == 0) ? rng() % p.size() : kMem + rng() % (tail + 1);
            x.resize(n);
        } else {
            // Flip bytes of the tail (and sometimes of memory), maybe append.
            const int flips = 1 + static_cast<int>(rng() % 4);
            for (int f = 0; f < flips; ++f) {
                const std::size_t at = (rng() % 16 == 0) ? rng() % kMem : kMem + rng() % (p.size() - kMem);
                x[at] = static_cast<std::uint8_t>(rng());
            }
            // Appends one to eight copies of a random byte, so payloads of this kind must be
            // refused whatever the flips did.
            if (kind == 2) x.resize(x.size() + 1 + rng() % 8, static_cast<std::uint8_t>(rng()));
        }

        // The same bus is reused throughout, so each payload meets the state left by the last
        // accepted one.
        oxbow::debug::SnapshotReader r(x);
        const bool ok = target->deserialize(r);
        ASSERT_EQ(ok, r.finished_cleanly()) << iter;
        w.data.clear();
        target->serialize(w);
        const Bytes& after = w.data;
        if (!ok) {
            ++refused;
            if (after != state) {
                std::size_t d = 0;
                while (after[d] == state[d]) ++d;
                ADD_FAILURE() << "first difference at " << d << " size " << x.size() << " kind " << kind;
            }
            ASSERT_EQ(after, state) << "refused payload changed the bus, iteration " << iter;
            continue;
        }
        ++accepted;
        if (kind == 0) {
            // A cut payload is checked by length alone, since absent blocks are kept or defaulted
            // and would not read back as written.
            ASSERT_TRUE(legal.count(x.size())) << "accepted a cut payload of " << x.size();
        } else {
            ASSERT_EQ(x.size(), p.size()) << "accepted trailing bytes, iteration " << iter;
            // Everything read back as written, except the mapper block, which
            // a plain cartridge always reloads cleared.
            Bytes expect = x;
            std::copy(cleared.begin() + kAfterRtc, cleared.begin() + kAfterMapper,
                      expect.begin() + kAfterRtc);
            ASSERT_EQ(after, expect) << "accepted payload read back differently, iteration " << iter;
        }
        // An accepted payload becomes the new baseline that later refusals must preserve.
        state = after;
    }
    // Guards against a run that proves nothing because nearly all payloads went the same way.
    EXPECT_GT(accepted, 100);
    EXPECT_GT(refused, 100);
}

}  // namespace
