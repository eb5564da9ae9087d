// A run member's access count in an overlay (the C copy in the overlay's
// header) and the program's own (gen_run_access_cycles), and a cartridge
// line's form of both, against the plain access's count outside a run,
// over the waits a game can set (the prefetcher on and off), every code
// region, width, internal cycle, state and prefetcher head: the same cycles
// and the same head after, within the most the line's budget test allows.
#include <gtest/gtest.h>

#include "gba/bus/gba_waitstates.h"
#include "selfheal/codegen/overlay_runtime_arm.h"
#include "selfheal/overlay/overlay_callbacks.h"

extern "C" {
// Callback table for the overlay side. Each test that calls the overlay functions below first
// points it at a table filled by fill_overlay_callbacks.
extern const GbaOverlayCallbacks* g_ovl;
std::uint32_t overlay_run_access_cycles(std::uint32_t cyc, std::uint32_t width, std::uint32_t extra,
                                        std::uint32_t address, std::uint32_t pc, std::uint32_t thumb,
                                        std::uint32_t run);
// The last argument is the prefetcher's setting, not a run flag; the test passes the wait table's
// own prefetch_enabled.
std::uint32_t overlay_line_access_cycles(std::uint32_t cyc, std::uint32_t width, std::uint32_t extra,
                                         std::uint32_t address, std::uint32_t pc, std::uint32_t thumb,
                                         std::uint32_t prefetch);
// Nonzero when a run may go on across a load of n bytes at address. overlay_run_rom_load is
// compared with the program only where this holds.
std::uint32_t overlay_run_keeps_rom(std::uint32_t address, std::uint32_t n);
std::uint32_t overlay_run_rom_load(std::uint32_t kind, std::uint32_t address);
}

namespace {

// Width, Thumb state and internal cycle are template arguments in the program's header, so each
// combination is a function of its own. The overload of the same name below picks among them from
// runtime values.
template <std::uint32_t W, std::uint32_t T, std::uint32_t X>
std::uint32_t program_count(std::uint32_t cyc, std::uint32_t address, std::uint32_t pc, std::uint32_t run) {
    return oxbow::gen_run_access_cycles<W, T, X>(cyc, address, pc, run);
}

template <std::uint32_t W, std::uint32_t T, std::uint32_t X>
std::uint32_t line_count(std::uint32_t cyc, std::uint32_t address, std::uint32_t pc, std::uint32_t prefetch) {
    return oxbow::gen_line_access_cycles<W, T, X>(cyc, address, pc, prefetch);
}

using CountFn = std::uint32_t (*)(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);

// Rows are widths 1, 2 and 4, then Thumb state, then the internal cycle. w must be 1, 2 or 4, and
// t and x must be 0 or 1, as nothing checks the indices. last is handed on unread: the run flag
// for one table, the prefetcher's setting for the other.
std::uint32_t pick(const CountFn (&fns)[3][2][2], std::uint32_t w, std::uint32_t t, std::uint32_t x, std::uint32_t cyc,
                   std::uint32_t a, std::uint32_t pc, std::uint32_t last) {
    // Width 1 gives row 0, width 2 row 1, and width 4 row 2 instead of 3.
    return fns[w == 4 ? 2 : w - 1][t][x](cyc, a, pc, last);
}

// run 0: the plain access's count, as a member past its run's stop makes it.
std::uint32_t program_count(std::uint32_t w, std::uint32_t t, std::uint32_t x, std::uint32_t cyc, std::uint32_t a,
                            std::uint32_t pc, std::uint32_t run = 1u) {
    // All twelve instantiations, indexed [width row][thumb][extra]. The order must match pick, or
    // a case would be counted with another case's template arguments.
    static const CountFn fns[3][2][2] = {
        {{program_count<1, 0, 0>, program_count<1, 0, 1>}, {program_count<1, 1, 0>, program_count<1, 1, 1>}},
        {{program_count<2, 0, 0>, program_count<2, 0, 1>}, {program_count<2, 1, 0>, program_count<2, 1, 1>}},
        {{program_count<4, 0, 0>, program_count<4, 0, 1>}, {program_count<4, 1, 0>, program_count<4, 1, 1>}},
    };
    return pick(fns, w, t, x, cyc, a, pc, run);
}

// A cartridge line's count, its start having read the prefetcher's setting.
std::uint32_t line_count(std::uint32_t w, std::uint32_t t, std::uint32_t x, std::uint32_t cyc, std::uint32_t a,
                         std::uint32_t pc, std::uint32_t prefetch) {
    static const CountFn fns[3][2][2] = {
        {{line_count<1, 0, 0>, line_count<1, 0, 1>}, {line_count<1, 1, 0>, line_count<1, 1, 1>}},
        {{line_count<2, 0, 0>, line_count<2, 0, 1>}, {line_count<2, 1, 0>, line_count<2, 1, 1>}},
        {{line_count<4, 0, 0>, line_count<4, 0, 1>}, {line_count<4, 1, 0>, line_count<4, 1, 1>}},
    };
    return pick(fns, w, t, x, cyc, a, pc, prefetch);
}

// Holds the globals these tests redirect and puts them back on scope exit. A failed ASSERT returns
// from the test at once, so a restore at the end of the body would be skipped, leaving g_ovl
// pointing at a local table that is gone.
struct Saved {
    // A copy of the whole table, not a pointer, because the tests assign over g_runtime_waits
    // itself.
    RuntimeWaitTable waits = g_runtime_waits;
    RuntimeWaitTable* const* slot = oxbow::g_active_waits_slot;
    const GbaOverlayCallbacks* ovl = g_ovl;
    ~Saved() {
        g_runtime_waits = waits;
        oxbow::g_active_waits_slot = slot;
        g_ovl = ovl;
    }
};

// For each combination the plain count (run 0) gives the reference cycles and head, and each other
// form must reproduce both from the same starting table. The loops make 8*4*5*2*3*2*4*8*3 = 184320
// combinations.
TEST(RunAccessCycles, TheOverlaysCountIsTheProgramsInARun) {
    const Saved saved;
    GbaOverlayCallbacks table{};
    oxbow::fill_overlay_callbacks(table);
    g_ovl = &table;
    // A run starts only with the active machine's waits lent.
    static RuntimeWaitTable* lent = &g_runtime_waits;
    // The slot holds the address of a pointer, so two steps lead from it to g_runtime_waits. lent
    // is static, so that address stays valid as long as the program runs.
    oxbow::g_active_waits_slot = &lent;
    // Bit 14 is the prefetcher's switch: it is clear in 0x0000 and 0x0317 and set in the other
    // six. 0x0317 and 0x4317 differ in that bit alone.
    const std::uint16_t waitcnts[] = {0x0000, 0x4317, 0x4014, 0x45B7, 0x0317, 0x5FFF, 0x4000, 0x56DB};
    const std::uint32_t memctls[] = {0x0D000020u, 0x0E000020u, 0x0C000020u, 0x00000020u};
    // Three cartridge regions (0x08, 0x0A, 0x0D), then internal and external work RAM. Only the
    // first three reach the cartridge line checks below.
    const std::uint32_t pcs[] = {0x08000100u, 0x0A0001F2u, 0x0D000010u, 0x03000040u, 0x02000100u};
    // Data addresses, all in work RAM: one near the start and one in the last bytes of each array,
    // two of them unaligned for a word.
    const std::uint32_t addresses[] = {0x02000010u, 0x0203FFFEu, 0x03000020u, 0x03007FFDu};
    // Byte offsets of the prefetcher's head from the pipeline's pc, from behind it to well ahead
    // of it.
    const int heads[] = {-6, 0, 1, 2, 7, 15, 16, 40};
    int checked = 0, fast = 0;
    for (const std::uint16_t waitcnt : waitcnts)
        for (const std::uint32_t memctl : memctls)
            for (const std::uint32_t pc : pcs)
                for (const std::uint32_t thumb : {0u, 1u})
                    for (const std::uint32_t width : {1u, 2u, 4u})
                        for (const std::uint32_t extra : {0u, 1u})
                            for (const std::uint32_t a : addresses)
                                for (const int head : heads)
                                    for (const std::uint32_t k : {1u, 2u, 3u}) {
                                        RuntimeWaitTable t{};
                                        gba::waits_reset(t);
                                        gba::waits_apply_waitcnt(t, waitcnt);
                                        gba::waits_apply_memctl(t, memctl);
                                        // The pipeline's pc is two instructions on: 4 bytes in
                                        // Thumb, 8 in ARM. A negative head wraps in unsigned
                                        // arithmetic and comes out right: pc 0x08000100 in ARM
                                        // with head -6 gives 0x08000108 - 6 = 0x08000102.
                                        t.prefetch_head = pc + (thumb ? 4u : 8u) + static_cast<std::uint32_t>(head);
                                        const std::uint32_t r = pc >> 24;
                                        // The member's own count before the access: k cycles plus
                                        // its code region's wait, from n16 for a Thumb fetch or
                                        // n32 for an ARM one.
                                        const std::uint32_t cyc = k + (thumb ? t.n16[r] : t.n32[r]);
                                        g_runtime_waits = t;
                                        // The count also moves prefetch_head in g_runtime_waits,
                                        // so the head it leaves is read straight after, before the
                                        // table is put back.
                                        const std::uint32_t want = program_count(width, thumb, extra, cyc, a, pc, 0u);
                                        const std::uint32_t want_head = g_runtime_waits.prefetch_head;
                                        const auto where = [&] {
                                            return testing::Message()
                                                   << std::hex << "waitcnt " << waitcnt << " memctl " << memctl
                                                   << " pc " << pc << " address " << a << std::dec << " thumb "
                                                   << thumb << " width " << width << " extra " << extra << " head "
                                                   << head << " k " << k;
                                        };
                                        // Back to the starting table. Without this the next count
                                        // would begin at the head the last one left, and equal
                                        // cycles would prove nothing.
                                        g_runtime_waits = t;
                                        ASSERT_EQ(program_count(width, thumb, extra, cyc, a, pc), want) << where();
                                        ASSERT_EQ(g_runtime_waits.prefetch_head, want_head) << where();
                                        g_runtime_waits = t;
                                        const std::uint32_t got =
                                            overlay_run_access_cycles(cyc, width, extra, a, pc, thumb, 1u);
                                        ASSERT_EQ(got, want) << where();
                                        ASSERT_EQ(g_runtime_waits.prefetch_head, want_head) << where();
                                        // A cartridge line's form, in both headers, and the most its
                                        // one budget test allows past the member's own count.
                                        if (r >= 8 && r <= 13) {
                                            g_runtime_waits = t;
                                            ASSERT_EQ(line_count(width, thumb, extra, cyc, a, pc, t.prefetch_enabled),
                                                      want)
                                                << where();
                                            ASSERT_EQ(g_runtime_waits.prefetch_head, want_head) << where();
                                            g_runtime_waits = t;
                                            ASSERT_EQ(overlay_line_access_cycles(cyc, width, extra, a, pc, thumb,
                                                                                 t.prefetch_enabled),
                                                      want)
                                                << where();
                                            ASSERT_EQ(g_runtime_waits.prefetch_head, want_head) << where();
                                            // A line tests its budget once, so no member may cost
                                            // more than its own count plus run_line_wait. The left
                                            // operand is widened first, so the sum is made in 64
                                            // bits.
                                            ASSERT_LE(static_cast<std::int64_t>(want),
                                                      static_cast<std::int64_t>(cyc) + t.run_line_wait)
                                                << where();
                                            // The line's fetch waits must already contain that
                                            // allowance, in both instruction sizes.
                                            ASSERT_EQ(t.run_line_n16[pc >> 24], t.n16[pc >> 24] + t.run_line_wait)
                                                << where();
                                            ASSERT_EQ(t.run_line_n32[pc >> 24], t.n32[pc >> 24] + t.run_line_wait)
                                                << where();
                                        }
                                        ++checked;
                                        // Counts the combinations whose table entry selects the
                                        // short count: cartridge code, prefetcher on, and
                                        // run_one_slot set for this kind of access and data
                                        // region. It is worked out from the table, not observed
                                        // from the path taken.
                                        fast += (r >= 8 && r <= 13) && t.prefetch_enabled &&
                                                t.run_one_slot[gba::waits_run_slot(r, width == 4, extra, thumb) +
                                                               (a >> 24)];
                                    }
    // Both sides of the count ran.
    EXPECT_GT(fast, 0);
    // If each combination were fast, or none, the equalities above would cover just one way of
    // counting.
    EXPECT_LT(fast, checked);
}

}  // namespace

namespace {

// A run's block transfer against the plain one's count, from the cartridge:
// the same cycles and the same prefetcher head after, for every list length
// a push or pop takes, each work-RAM array and both directions.
template <std::uint32_t Extra, std::uint32_t Thumb>
std::uint32_t plain_block(std::uint32_t a, std::uint32_t count, std::uint32_t pc) {
    // The plain path has two steps: the words' own cycles from the work RAM count, then the code
    // side's correction on top. The run's function takes the same address, count and pc and does
    // both in one call.
    return oxbow::gen_block_cycles<Extra, Thumb | 2u>(oxbow::gen_work_ram_words_cycles(a, count), a, pc);
}

// Only the program's functions are compared here, so no callback table is set up; the lent waits
// are still needed for a run.
TEST(RunAccessCycles, ARunsBlockTransferCountsAsThePlainOne) {
    const Saved saved;
    static RuntimeWaitTable* lent = &g_runtime_waits;
    oxbow::g_active_waits_slot = &lent;
    using Fn = std::uint32_t (*)(std::uint32_t, std::uint32_t, std::uint32_t);
    // Indexed [load][thumb], so a load is counted with Extra 1 and a store with Extra 0.
    const Fn plain[2][2] = {{plain_block<0, 0>, plain_block<0, 1>}, {plain_block<1, 0>, plain_block<1, 1>}};
    const Fn run[2][2] = {{oxbow::gen_run_block_cycles<0, 0>, oxbow::gen_run_block_cycles<0, 1>},
                          {oxbow::gen_run_block_cycles<1, 0>, oxbow::gen_run_block_cycles<1, 1>}};
    const std::uint16_t waitcnts[] = {0x0000, 0x4317, 0x4014, 0x45B7, 0x5FFF};
    const std::uint32_t memctls[] = {0x0D000020u, 0x0E000020u, 0x00000020u};
    const std::uint32_t pcs[] = {0x08000100u, 0x0A0001F2u, 0x0D000010u};
    // Some blocks run off the end of their array: 8 words from 0x0203FFF0 end at 0x02040010, past
    // 0x02040000. From 0x03007FF8, 2 words end exactly at 0x03008000 and 3 go beyond it.
    const std::uint32_t addresses[] = {0x02000010u, 0x0203FFF0u, 0x03007F00u, 0x03007FF8u};
    const int heads[] = {-6, 0, 1, 2, 7, 15, 16, 40};
    for (const std::uint16_t waitcnt : waitcnts)
        for (const std::uint32_t memctl : memctls)
            for (const std::uint32_t pc : pcs)
                for (const std::uint32_t thumb : {0u, 1u})
                    for (const std::uint32_t load : {0u, 1u})
                        for (const std::uint32_t count : {1u, 2u, 3u, 8u})
                            for (const std::uint32_t a : addresses)
                                for (const int head : heads) {
                                    RuntimeWaitTable t{};
                                    gba::waits_reset(t);
                                    gba::waits_apply_waitcnt(t, waitcnt);
                                    gba::waits_apply_memctl(t, memctl);
                                    t.prefetch_head = pc + (thumb ? 4u : 8u) + static_cast<std::uint32_t>(head);
                                    g_runtime_waits = t;
                                    const std::uint32_t want = plain[load][thumb](a, count, pc);
                                    const std::uint32_t want_head = g_runtime_waits.prefetch_head;
                                    // The plain count has moved the head, so the run's count gets
                                    // the starting table again.
                                    g_runtime_waits = t;
                                    ASSERT_EQ(run[load][thumb](a, count, pc), want)
                                        << std::hex << "waitcnt " << waitcnt << " memctl " << memctl << " pc " << pc
                                        << " address " << a << std::dec << " thumb " << thumb << " load " << load
                                        << " count " << count << " head " << head;
                                    ASSERT_EQ(g_runtime_waits.prefetch_head, want_head) << head;
                                }
}

}  // namespace

namespace {

// Claims every read whatever the address, returning 1 with a fixed value. It fits both the
// halfword and the word hook.
int override_all(std::uint32_t, std::uint32_t, std::uint32_t* out) {
    *out = 0x5A5A5A5Au;
    return 1;
}

// A run's load of cartridge bytes in an overlay against the program's: the
// same answer to whether the run keeps across it (plain image only: not the
// port window, past the image, paged first pages or a read hook) and, where
// it does, the same value, for every kind and alignment.
TEST(RunAccessCycles, ARunKeepsAcrossTheCartridgeLoadsTheProgramsKeepsAcross) {
    const Saved saved;
    // Saved does not hold the active bus, so it is kept here and put back after the cases.
    gba::GbaBus* const active = oxbow::g_active_bus_ptr;
    // Each setup changes one thing on an otherwise plain bus. With the odd size 0x2FFD the last
    // byte is at 0x2FFC, so a byte load there is inside the image while a halfword or word load
    // reaches past it.
    const struct {
        const char* name;
        std::size_t size;
        void (*setup)(gba::GbaBus&);
    } cases[] = {
        {"plain image", 0x3000, [](gba::GbaBus&) {}},
        {"odd size", 0x2FFD, [](gba::GbaBus&) {}},
        {"first pages paged", 0x3000, [](gba::GbaBus& bus) { bus.matrix.enabled = true; }},
        {"halfword hook", 0x3000, [](gba::GbaBus&) { gba::g_rom_read16_override = override_all; }},
        {"word hook", 0x3000, [](gba::GbaBus&) { gba::g_rom_read32_override = override_all; }},
        {"no image", 0x3000, [](gba::GbaBus& bus) { bus.rom = nullptr; }},
    };
    const struct {
        std::uint32_t kind, n;
    } kinds[] = {{RUNTIME_LDR, 4u}, {RUNTIME_LDRH, 2u}, {RUNTIME_LDRSH, 2u}, {RUNTIME_LDRB, 1u}, {RUNTIME_LDRSB, 1u}};
    std::vector<std::uint32_t> addresses;
    for (const std::uint32_t region : {0x08000000u, 0x0A000000u, 0x0C000000u, 0x0D000000u, 0x09000000u}) {
        // Every byte offset from 0xB8 to 0xD7, so the port window is approached, crossed and left
        // at each alignment.
        for (std::uint32_t o = 0xB8; o < 0xD8; ++o) addresses.push_back(region + o);
        for (std::uint32_t o = 0x1FF8; o < 0x2008; ++o) addresses.push_back(region + o);
        // Across both image ends in use, 0x2FFD and 0x3000. Each region gets 32 + 16 + 12 = 60
        // offsets.
        for (std::uint32_t o = 0x2FF8; o < 0x3004; ++o) addresses.push_back(region + o);
    }
    // The last word below the cartridge, the first address above it, and work RAM.
    for (const std::uint32_t a : {0x07FFFFFCu, 0x0E000000u, 0x03000100u}) addresses.push_back(a);
    int kept = 0, checked = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> rom(c.size);
        // i * 29 alone repeats every 256 bytes; the i >> 7 term adds 2 per 256, so offset 0 holds
        // 0x80 and offset 0x100 holds 0x82. A load from the wrong page then shows, and bytes with
        // the top bit set exercise the signed loads.
        for (std::size_t i = 0; i < rom.size(); ++i) rom[i] = static_cast<std::uint8_t>(i * 29 + (i >> 7) + 0x80);
        auto bus = std::make_unique<gba::GbaBus>();
        bus->rom = rom.data();
        bus->rom_size = rom.size();
        bus->matrix.configure(rom.data(), rom.size());
        // Runs after the bus is filled in, because a setup overrides what was just set: the "no
        // image" case clears rom while rom_size stays.
        c.setup(*bus);
        GbaOverlayCallbacks table{};
        oxbow::fill_overlay_callbacks(table);
        g_ovl = &table;
        oxbow::g_active_bus_ptr = bus.get();
        (void)table.ram_code_in_place(0x03000000u, 4u);  // points the view at the active bus
        for (const std::uint32_t a : addresses)
            for (const auto& k : kinds) {
                // The program takes the size as a template argument, so the runtime n has to be
                // matched to one of three instantiations.
                const bool want_n = k.n == 4u   ? oxbow::gen_run_keeps_rom<4>(a)
                                    : k.n == 2u ? oxbow::gen_run_keeps_rom<2>(a)
                                                : oxbow::gen_run_keeps_rom<1>(a);
                ASSERT_EQ(overlay_run_keeps_rom(a, k.n) != 0, want_n) << std::hex << a << " kind " << k.kind;
                ++checked;
                // Where the run does not keep, there is no run load to compare; the agreement on
                // the answer is the whole check.
                if (!want_n) continue;
                ++kept;
                std::uint32_t value = 0;
                // The kind is a template argument too. The default can only be RUNTIME_LDRSB, the
                // one entry of kinds without a case of its own.
                switch (k.kind) {
                case RUNTIME_LDR: value = oxbow::gen_run_load<RUNTIME_LDR, false, true, true>(a, 1u); break;
                case RUNTIME_LDRH: value = oxbow::gen_run_load<RUNTIME_LDRH, false, true, true>(a, 1u); break;
                case RUNTIME_LDRSH: value = oxbow::gen_run_load<RUNTIME_LDRSH, false, true, true>(a, 1u); break;
                case RUNTIME_LDRB: value = oxbow::gen_run_load<RUNTIME_LDRB, false, true, true>(a, 1u); break;
                default: value = oxbow::gen_run_load<RUNTIME_LDRSB, false, true, true>(a, 1u); break;
                }
                ASSERT_EQ(overlay_run_rom_load(k.kind, a), value) << std::hex << a << " kind " << k.kind;
            }
        // The hooks are globals, not part of the bus, so they would outlive it and reach the cases
        // that follow.
        gba::g_rom_read16_override = nullptr;
        gba::g_rom_read32_override = nullptr;
    }
    oxbow::g_active_bus_ptr = active;
    // Both answers came up.
    EXPECT_GT(kept, 0);
    // 303 addresses, 5 kinds and 6 cases make 9090 checks; some must refuse, or the comparison
    // would have seen only one answer.
    EXPECT_LT(kept, checked);
}

}  // namespace
