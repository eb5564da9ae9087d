#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "gba/bus/gba_bus.h"
#include "gba/bus/gba_waitstates.h"

namespace {

struct Row {
    int region;
    int n16, s16, n32, s32;
};

void expect_rows(const RuntimeWaitTable& t, std::initializer_list<Row> rows) {
    for (const Row& r : rows) {
        EXPECT_EQ(t.n16[r.region], r.n16) << "region " << r.region;
        EXPECT_EQ(t.s16[r.region], r.s16) << "region " << r.region;
        EXPECT_EQ(t.n32[r.region], r.n32) << "region " << r.region;
        EXPECT_EQ(t.s32[r.region], r.s32) << "region " << r.region;
    }
}

TEST(WaitTable, LayoutIsFixedForTranslatedCode) {
    EXPECT_EQ(offsetof(RuntimeWaitTable, s16), 16u);
    EXPECT_EQ(offsetof(RuntimeWaitTable, n32), 32u);
    EXPECT_EQ(offsetof(RuntimeWaitTable, s32), 48u);
    EXPECT_EQ(offsetof(RuntimeWaitTable, prefetch_enabled), 64u);
    EXPECT_EQ(offsetof(RuntimeWaitTable, prefetch_head), 68u);
    EXPECT_EQ(offsetof(RuntimeWaitTable, run_one_slot), 72u);
    EXPECT_EQ(offsetof(RuntimeWaitTable, run_line_wait), 170u);
    EXPECT_EQ(offsetof(RuntimeWaitTable, run_line_n16), 171u);
    EXPECT_EQ(offsetof(RuntimeWaitTable, run_line_n32), 187u);
    EXPECT_EQ(sizeof(RuntimeWaitTable), 204u);
}

TEST(WaitTable, PowerOnValuesMatchWaitcntZero) {
    RuntimeWaitTable t;
    std::memset(&t, 0xCC, sizeof t);
    gba::waits_reset(t);
    expect_rows(t, {{0, 0, 0, 0, 0}, {2, 2, 2, 5, 5}, {3, 0, 0, 0, 0}, {5, 0, 0, 1, 1},
                    {6, 0, 0, 1, 1}, {7, 0, 0, 0, 0}, {8, 4, 2, 7, 5}, {10, 4, 4, 9, 9},
                    {12, 4, 8, 13, 17}, {14, 4, 4, 9, 9}});
    EXPECT_EQ(t.prefetch_enabled, 0u);
    EXPECT_EQ(t.prefetch_head, 0u);

    // The power-on table is what WAITCNT 0 decodes to.
    RuntimeWaitTable d = t;
    gba::waits_apply_waitcnt(d, 0);
    EXPECT_EQ(std::memcmp(&d, &t, sizeof d), 0);
}

TEST(WaitTable, WaitcntDecoding) {
    const struct {
        std::uint16_t waitcnt;
        Row ws0, ws1, ws2, sram;
        std::uint32_t prefetch;
    } cases[] = {
        {0x4317, {8, 3, 1, 5, 3}, {10, 4, 4, 9, 9}, {12, 8, 8, 17, 17}, {14, 8, 8, 17, 17}, 1},
        {0x0000, {8, 4, 2, 7, 5}, {10, 4, 4, 9, 9}, {12, 4, 8, 13, 17}, {14, 4, 4, 9, 9}, 0},
        // Every field at its maximum.
        {0x7FFF, {8, 8, 1, 10, 3}, {10, 8, 1, 10, 3}, {12, 8, 1, 10, 3}, {14, 8, 8, 17, 17}, 1},
        // WS0 N=3 S=1, WS1 N=3 S=1, WS2 N=2 S=8, SRAM 3.
        {0x02B5, {8, 3, 1, 5, 3}, {10, 3, 1, 5, 3}, {12, 2, 8, 11, 17}, {14, 3, 3, 7, 7}, 0},
    };
    for (const auto& c : cases) {
        RuntimeWaitTable t;
        gba::waits_reset(t);
        gba::waits_apply_waitcnt(t, c.waitcnt);
        SCOPED_TRACE(testing::Message() << std::hex << c.waitcnt);
        Row odd0 = c.ws0, odd1 = c.ws1, odd2 = c.ws2, odd3 = c.sram;
        ++odd0.region, ++odd1.region, ++odd2.region, ++odd3.region;
        expect_rows(t, {c.ws0, odd0, c.ws1, odd1, c.ws2, odd2, c.sram, odd3});
        EXPECT_EQ(t.prefetch_enabled, c.prefetch);
        expect_rows(t, {{2, 2, 2, 5, 5}, {5, 0, 0, 1, 1}});  // untouched
    }
}

TEST(WaitTable, MemcntDecoding) {
    const struct {
        std::uint32_t memcnt;
        bool changed;
        Row ewram;
    } cases[] = {
        {0x0E000020, true, {2, 1, 1, 3, 3}},
        {0x0F000020, false, {2, 2, 2, 5, 5}},
        {0x00000020, true, {2, 15, 15, 31, 31}},
        {0xFD000000, true, {2, 2, 2, 5, 5}},  // only bits 24-27 count
    };
    for (const auto& c : cases) {
        RuntimeWaitTable t;
        gba::waits_reset(t);
        EXPECT_EQ(gba::waits_apply_memctl(t, c.memcnt), c.changed) << std::hex << c.memcnt;
        expect_rows(t, {c.ewram});
    }
}

TEST(WaitTable, AccessAndFetchCosts) {
    RuntimeWaitTable t;
    gba::waits_reset(t);
    gba::waits_apply_waitcnt(t, 0x4317);
    const struct {
        std::uint32_t addr;
        std::uint8_t width;
        bool seq;
        std::uint32_t cycles;
    } data[] = {
        {0x08000000, 2, false, 4}, {0x08000000, 2, true, 2},  {0x08000000, 4, false, 6},
        {0x08000000, 4, true, 4},  {0x02000000, 4, false, 6}, {0x03000000, 4, true, 1},
        {0x06000000, 4, false, 2}, {0x06000000, 2, false, 1}, {0x0E000000, 4, true, 9},
        {0x0F000000, 1, false, 9}, {0x10000000, 4, false, 1}, {0xFFFFFFFF, 2, true, 1},
    };
    for (const auto& c : data)
        EXPECT_EQ(gba::waits_access_cycles(t, c.addr, c.width, c.seq), c.cycles) << std::hex << c.addr;

    const struct {
        std::uint32_t addr;
        bool thumb, seq;
        std::uint32_t wait;
    } code[] = {
        {0x08000000, true, true, 1},   {0x08000000, true, false, 3}, {0x08000000, false, true, 3},
        {0x08000000, false, false, 5}, {0x0C000000, false, true, 17}, {0x03000000, false, false, 0},
        {0x10000000, true, false, 0},  {0x0F000000, true, true, 8},
    };
    for (const auto& c : code)
        EXPECT_EQ(gba::waits_code(t, c.addr, c.thumb, c.seq), c.wait) << std::hex << c.addr;
}

TEST(Prefetch, Examples) {
    RuntimeWaitTable t;
    gba::waits_reset(t);
    gba::waits_apply_waitcnt(t, 0x4317);  // WS0 N=3 S=1, prefetch on

    // Empty buffer: 5 cycles let it fetch 4 halfwords.
    EXPECT_EQ(gba::waits_prefetch_stall(t, 5, 0x08000100, true), -2);
    EXPECT_EQ(t.prefetch_head, 0x0800010Au);
    // Next instruction: fetch 0x08000106, head 4 bytes ahead, 2 buffered, room 6.
    // 5 cycles want k 4, so head = fetch + 2 * (2 + 4 - 1).
    EXPECT_EQ(gba::waits_prefetch_stall(t, 5, 0x08000102, true), -2);
    EXPECT_EQ(t.prefetch_head, 0x08000106u + 10);

    // Seven halfwords buffered: only one more fits and the head stays put.
    const std::uint32_t fetch = 0x08000208;
    for (int cycles : {0, 3, 40}) {
        t.prefetch_head = fetch + 14;
        const int result = gba::waits_prefetch_stall(t, cycles, 0x08000200, false);
        EXPECT_EQ(t.prefetch_head, fetch + 14) << cycles;
        EXPECT_EQ(result, std::max(cycles, 2) - 2 - 2) << cycles;
    }

    // Long data access: k caps at 8 halfwords.
    t.prefetch_head = 0;
    EXPECT_EQ(gba::waits_prefetch_stall(t, 20, 0x08000000, false), 20 - 9 - 2);
    EXPECT_EQ(t.prefetch_head, 0x08000008u + 14);

    // Outside the cartridge, or with prefetch off, the cost is unchanged.
    t.prefetch_head = 0x1234;
    EXPECT_EQ(gba::waits_prefetch_stall(t, 5, 0x03000000, false), 5);
    EXPECT_EQ(gba::waits_prefetch_stall(t, 5, 0x0E000000, true), 5);
    gba::waits_set_prefetch(t, false);
    EXPECT_EQ(gba::waits_prefetch_stall(t, 5, 0x08000100, true), 5);
    EXPECT_EQ(t.prefetch_head, 0x1234u);
}

// Work that one halfword's fetch covers: the buffer keeps the whole
// halfwords it holds (up to 7, 14 bytes ahead) and the head moves to the
// last of them; anything else empties it to the fetch.
TEST(Prefetch, ShortWorkKeepsTheWholeHalfwordsBuffered) {
    RuntimeWaitTable t;
    gba::waits_reset(t);
    gba::waits_apply_waitcnt(t, 0x4317);  // WS0 N=3 S=1, prefetch on
    const std::uint32_t fetch = 0x08000208;
    struct Row {
        std::uint32_t ahead;  // head - fetch before
        std::uint32_t head;   // head - fetch after
    };
    for (const Row r : {Row{0, 0}, Row{1, 0}, Row{2, 2}, Row{3, 2}, Row{14, 14}, Row{15, 14}, Row{16, 0},
                        Row{0xFFFFFFFEu, 0}, Row{0x80000000u, 0}}) {
        for (int cycles : {0, 1, 2}) {
            t.prefetch_head = fetch + r.ahead;
            int stall = 99;
            ASSERT_TRUE(gba::waits_prefetch_stall_short(t, cycles, 8, fetch, stall));
            EXPECT_EQ(t.prefetch_head - fetch, r.head) << std::hex << r.ahead << " cycles " << cycles;
            EXPECT_EQ(stall, 1 - 3);
        }
    }
    // More work than one sequential fetch: left to the long count, untouched.
    t.prefetch_head = fetch + 3;
    int stall = 99;
    EXPECT_FALSE(gba::waits_prefetch_stall_short(t, 3, 8, fetch, stall));
    EXPECT_EQ(t.prefetch_head, fetch + 3);
    EXPECT_EQ(stall, 99);
}

TEST(WaitTableBinding, ContentsMoveWithTheBinding) {
    auto bus1 = std::make_unique<gba::GbaBus>();
    auto bus2 = std::make_unique<gba::GbaBus>();
    RuntimeWaitTable shared;
    gba::waits_reset(shared);

    gba::waits_apply_waitcnt(*bus1->waits, 0x4317);
    bus1->waits->prefetch_head = 0x08000042;
    bus1->bind_wait_table(&shared);
    EXPECT_EQ(bus1->waits, &shared);
    EXPECT_EQ(gba::GbaBus::wait_table_owner(), bus1.get());
    EXPECT_EQ(shared.prefetch_head, 0x08000042u);
    shared.prefetch_head = 0x08000080;  // the runtime runs on the shared table

    bus2->bind_wait_table(&shared);
    EXPECT_EQ(gba::GbaBus::wait_table_owner(), bus2.get());
    EXPECT_EQ(bus1->waits, &bus1->own_waits);
    EXPECT_EQ(bus1->own_waits.prefetch_head, 0x08000080u);
    EXPECT_EQ(bus1->own_waits.n16[8], 3);
    EXPECT_EQ(shared.n16[8], 4);  // bus 2's power-on contents
    EXPECT_EQ(shared.prefetch_head, 0u);

    bus2->bind_wait_table(nullptr);
    EXPECT_EQ(gba::GbaBus::wait_table_owner(), nullptr);
    EXPECT_EQ(bus2->waits, &bus2->own_waits);

    bus1->bind_wait_table(&shared);
    bus1.reset();  // destroying the owner clears the owner
    EXPECT_EQ(gba::GbaBus::wait_table_owner(), nullptr);
}

}  // namespace
