// The container's checks, each refusing with its message and leaving the
// console, the runtime and the META counters exactly as they were.
#include <cstring>
#include <algorithm>
#include <cctype>
#include <functional>

#include "container_edit.h"
#include "gba/bus/gba_bus.h"
#include "gba/ppu/gba_ppu.h"
#include "runtime/arm/call_return_stack.h"
#include "runtime/arm/cpu_helpers.h"
#include "runtime/arm/exceptions.h"
#include "runtime/bridge/bus_bridge.h"
#include "runtime/bridge/device_tick.h"
#include "savestate_fixture.h"

using savestate_test::Container;
using savestate_test::get32;
using savestate_test::put32;
using savestate_test::put64;
using savestate_test::tag_of;

namespace {

using Bytes = std::vector<std::uint8_t>;

struct BadCase {
    const char* name;
    std::function<Bytes(const Bytes&)> damage;
    const char* message;
};

Bytes edit(const Bytes& good, const std::function<void(Container&)>& f) {
    Container c = Container::parse(good);
    f(c);
    return c.build();
}

Bytes grow(Bytes b, std::size_t n) {
    b.resize(b.size() + n, 0);
    return b;
}

const BadCase kBadCases[] = {
    {"empty", [](const Bytes&) { return Bytes{}; }, "snapshot: empty/unreadable memory state"},
    {"three_bytes", [](const Bytes&) { return Bytes{'G', 'B', 'A'}; }, "snapshot: bad magic (not a GBAS file)"},
    {"wrong_magic",
     [](const Bytes& g) {
         Bytes b = g;
         b[3] = 'T';
         return b;
     },
     "snapshot: bad magic (not a GBAS file)"},
    {"magic_only", [](const Bytes&) { return Bytes{'G', 'B', 'A', 'S'}; },
     "snapshot: version mismatch (file v0, runtime v6)"},
    {"version_5",
     [](const Bytes& g) {
         Bytes b = g;
         put32(b, 4, 5);
         return b;
     },
     "snapshot: version mismatch (file v5, runtime v6)"},
    {"version_max",
     [](const Bytes& g) {
         Bytes b = g;
         put32(b, 4, 0xFFFFFFFFu);
         return b;
     },
     "snapshot: version mismatch (file v4294967295, runtime v6)"},
    {"other_cartridge",
     [](const Bytes& g) {
         Bytes b = g;
         b[8] ^= 1;
         return b;
     },
     "snapshot: ROM SHA-1 mismatch (state was saved against a different ROM)"},
    {"cut_in_sha_field", [](const Bytes& g) { return Bytes(g.begin(), g.begin() + 20); },
     "snapshot: ROM SHA-1 mismatch (state was saved against a different ROM)"},
    {"cut_in_count", [](const Bytes& g) { return Bytes(g.begin(), g.begin() + 50); }, "snapshot: truncated header"},
    {"count_too_big",
     [](const Bytes& g) {
         Bytes b = g;
         put32(b, 48, static_cast<std::uint32_t>((b.size() - 52) / 8 + 1));
         return b;
     },
     "snapshot: impossible section count"},
    {"count_plus_one", [](const Bytes& g) {
         Bytes b = grow(g, 4);
         put32(b, 48, get32(b, 48) + 1);
         return b;
     },
     "snapshot: truncated section header"},
    {"length_past_end",
     [](const Bytes& g) {
         Bytes b = g;
         put32(b, 56, get32(b, 56) + static_cast<std::uint32_t>(b.size()));
         return b;
     },
     "snapshot: section overruns file"},
    {"last_payload_cut", [](const Bytes& g) { return Bytes(g.begin(), g.end() - 1); },
     "snapshot: section overruns file"},
    {"trailing_byte", [](const Bytes& g) { return grow(g, 1); }, "snapshot: trailing container data"},
    {"count_minus_one",
     [](const Bytes& g) {
         Bytes b = g;
         put32(b, 48, get32(b, 48) - 1);
         return b;
     },
     "snapshot: trailing container data"},
    {"no_sections", [](const Bytes& g) { return edit(g, [](Container& c) { c.sections.clear(); }); },
     "snapshot: missing required section"},
    {"duplicate_meta",
     [](const Bytes& g) {
         return edit(g, [](Container& c) { c.sections.push_back(c.find(tag_of("META"))); });
     },
     "snapshot: duplicate section"},
    {"renamed_cpu",
     [](const Bytes& g) { return edit(g, [](Container& c) { c.find(tag_of("CPU0")).tag = tag_of("CPU1"); }); },
     "snapshot: missing required section"},
    {"no_time", [](const Bytes& g) { return edit(g, [](Container& c) { c.remove(tag_of("TIME")); }); },
     "snapshot: missing required section"},
    {"no_ppu", [](const Bytes& g) { return edit(g, [](Container& c) { c.remove(tag_of("PPU0")); }); },
     "snapshot: missing required section"},
    {"mods_from_other_catalog",
     [](const Bytes& g) {
         return edit(g, [](Container& c) { c.sections.push_back({tag_of("MODS"), {1, 0, 0, 0, 1, 0, 0, 0}}); });
     },
     "mod state: catalog format or provider count mismatch"},
    {"mods_trailing",
     [](const Bytes& g) {
         return edit(g, [](Container& c) { c.sections.push_back({tag_of("MODS"), {1, 0, 0, 0, 0, 0, 0, 0, 0}}); });
     },
     "mod state: trailing data in MODS section"},
    {"time_short",
     [](const Bytes& g) { return edit(g, [](Container& c) { c.find(tag_of("TIME")).payload.pop_back(); }); },
     "snapshot: invalid timing section size"},
    {"time_long",
     [](const Bytes& g) { return edit(g, [](Container& c) { c.find(tag_of("TIME")).payload.push_back(0); }); },
     "snapshot: invalid timing section size"},
    {"pending_over_a_frame",
     [](const Bytes& g) { return edit(g, [](Container& c) { put64(c.find(tag_of("TIME")).payload, 24, 280897); }); },
     "snapshot: invalid pending device timing"},
    {"budget_negative",
     [](const Bytes& g) {
         return edit(g, [](Container& c) { put64(c.find(tag_of("TIME")).payload, 32, ~std::uint64_t{0}); });
     },
     "snapshot: invalid pending device timing"},
    {"cpu_stack_1025",
     [](const Bytes& g) {
         return edit(g, [](Container& c) {
             Bytes& p = c.find(tag_of("CPU0")).payload;
             p.resize(180);
             p.resize(184 + 4 * 1025 + 4, 0);
             put32(p, 180, 1025);
         });
     },
     "snapshot: invalid CPU continuation"},
    {"cpu_swi_65",
     [](const Bytes& g) {
         return edit(g, [](Container& c) {
             Bytes& p = c.find(tag_of("CPU0")).payload;
             p.resize(180);
             p.resize(188 + 8 * 65, 0);
             put32(p, 180, 0);
             put32(p, 184, 65);
         });
     },
     "snapshot: invalid CPU continuation"},
    {"cpu_extra_byte",
     [](const Bytes& g) { return edit(g, [](Container& c) { c.find(tag_of("CPU0")).payload.push_back(0); }); },
     "snapshot: invalid CPU continuation"},
    {"cpu_cut_in_registers",
     [](const Bytes& g) { return edit(g, [](Container& c) { c.find(tag_of("CPU0")).payload.resize(100); }); },
     "snapshot: invalid CPU continuation"},
    {"audio_cut",
     [](const Bytes& g) { return edit(g, [](Container& c) { c.find(tag_of("AUD0")).payload.pop_back(); }); },
     "snapshot: invalid audio payload"},
    {"audio_extra_byte",
     [](const Bytes& g) { return edit(g, [](Container& c) { c.find(tag_of("AUD0")).payload.push_back(0); }); },
     "snapshot: invalid audio payload"},
    // The sections that an unchecked load would apply half-read.
    {"bus_cut",
     [](const Bytes& g) { return edit(g, [](Container& c) { c.find(tag_of("BUS0")).payload.resize(1000); }); },
     "snapshot: invalid bus payload"},
    {"bus_extra_byte",
     [](const Bytes& g) { return edit(g, [](Container& c) { c.find(tag_of("BUS0")).payload.push_back(0); }); },
     "snapshot: invalid bus payload"},
    {"io_cut",
     [](const Bytes& g) { return edit(g, [](Container& c) { c.find(tag_of("IO_0")).payload.pop_back(); }); },
     "snapshot: invalid I/O payload"},
    {"io_empty",
     [](const Bytes& g) { return edit(g, [](Container& c) { c.find(tag_of("IO_0")).payload.clear(); }); },
     "snapshot: invalid I/O payload"},
    {"save_cut",
     [](const Bytes& g) { return edit(g, [](Container& c) { c.find(tag_of("SAV0")).payload.pop_back(); }); },
     "snapshot: invalid save media payload"},
    {"save_extra_byte",
     [](const Bytes& g) { return edit(g, [](Container& c) { c.find(tag_of("SAV0")).payload.push_back(0); }); },
     "snapshot: invalid save media payload"},
    {"ppu_cut",
     [](const Bytes& g) { return edit(g, [](Container& c) { c.find(tag_of("PPU0")).payload.pop_back(); }); },
     "snapshot: invalid picture payload"},
    {"ppu_extra_byte",
     [](const Bytes& g) { return edit(g, [](Container& c) { c.find(tag_of("PPU0")).payload.push_back(0); }); },
     "snapshot: invalid picture payload"},
    {"ppu_line_out_of_range",
     [](const Bytes& g) { return edit(g, [](Container& c) { put32(c.find(tag_of("PPU0")).payload, 0, 228); }); },
     "snapshot: invalid picture payload"},
};

class BadContainer : public SavestateTest, public ::testing::WithParamInterface<BadCase> {};

TEST_P(BadContainer, IsRefusedWithItsMessageAndChangesNothing) {
    const Bytes good = save();
    // Move the machine on so that a partial load would show.
    ASSERT_TRUE(console->run_frames(2));
    const Bytes before = save();
    ASSERT_NE(before, good);
    EXPECT_EQ(load(GetParam().damage(good)), GetParam().message);
    EXPECT_EQ(save(), before);
    EXPECT_EQ(steps, 11u);
    EXPECT_EQ(halted_cycles, 22u);
    EXPECT_EQ(seen_frame, 33u);
}

INSTANTIATE_TEST_SUITE_P(Table, BadContainer, ::testing::ValuesIn(kBadCases),
                         [](const ::testing::TestParamInfo<BadCase>& i) { return std::string(i.param.name); });

TEST_F(SavestateTest, HeaderIsMagicVersionShaFieldAndCount) {
    const Bytes b = save();
    const std::uint8_t start[] = {0x47, 0x42, 0x41, 0x53, 0x06, 0, 0, 0};
    ASSERT_GT(b.size(), 52u);
    EXPECT_EQ(std::memcmp(b.data(), start, 8), 0);
    EXPECT_EQ(std::memcmp(b.data() + 8, kSha, 40), 0);
    EXPECT_EQ(get32(b, 48), 8u);
    const Container c = Container::parse(b);
    const char* order[] = {"CPU0", "BUS0", "IO_0", "AUD0", "SAV0", "PPU0", "META", "TIME"};
    ASSERT_EQ(c.sections.size(), 8u);
    for (int i = 0; i < 8; ++i) {
        char t[5] = {};
        std::memcpy(t, &c.sections[i].tag, 4);
        EXPECT_STREQ(t, order[i]);
    }
    // CPU0 starts with the register file as it is in memory.
    EXPECT_EQ(std::memcmp(c.sections[0].payload.data(), &g_cpu, sizeof g_cpu), 0);
    EXPECT_EQ(get32(c.sections[0].payload, 180), 0u + runtime_call_stack_depth());
}

TEST_F(SavestateTest, ShortShaTextIsZeroFilledAndNullGivesZeros) {
    ctx.rom_sha1 = "abc";
    Bytes b = save();
    EXPECT_EQ(std::memcmp(b.data() + 8, "abc", 3), 0);
    for (int i = 11; i < 48; ++i) EXPECT_EQ(b[i], 0) << i;
    EXPECT_EQ(load(b), "");
    ctx.rom_sha1 = nullptr;
    b = save();
    for (int i = 8; i < 48; ++i) EXPECT_EQ(b[i], 0) << i;
}

TEST_F(SavestateTest, ShaCheckIsExactAndOffWithoutText) {
    const Bytes b = save();
    std::string upper(kSha);
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    ctx.rom_sha1 = upper.c_str();
    EXPECT_EQ(load(b), "snapshot: ROM SHA-1 mismatch (state was saved against a different ROM)");
    ctx.rom_sha1 = "";
    EXPECT_EQ(load(b), "");
    ctx.rom_sha1 = nullptr;
    EXPECT_EQ(load(b), "");
}

TEST_F(SavestateTest, TruncatedHeaderWithoutShaCheck) {
    ctx.rom_sha1 = nullptr;
    const Bytes b = save();
    EXPECT_EQ(load(Bytes(b.begin(), b.begin() + 20)), "snapshot: truncated header");
}

TEST_F(SavestateTest, UnwiredContextIsRefused) {
    const Bytes b = save();
    Bytes out{1, 2, 3};
    std::string error;
    ctx.ppu = nullptr;
    EXPECT_FALSE(oxbow::debug::save_state_bytes(&out, ctx, &error));
    EXPECT_EQ(error, "snapshot: bus/ppu not wired");
    EXPECT_EQ(out, (Bytes{1, 2, 3}));
    EXPECT_EQ(load(b), "snapshot: bus/ppu not wired");
    EXPECT_FALSE(oxbow::debug::save_state_bytes(nullptr, ctx, &error));
    EXPECT_EQ(error, "snapshot: output buffer not provided");
    // Silent without an error text.
    EXPECT_FALSE(oxbow::debug::load_state_bytes(b.data(), b.size(), ctx, nullptr));
}

TEST_F(SavestateTest, SaveLoadSaveIsByteIdentical) {
    const Bytes first = save();
    ASSERT_TRUE(console->run_frames(4));
    ASSERT_NE(save(), first);
    EXPECT_EQ(load(first), "");
    EXPECT_EQ(savestate_test::first_difference(first, save()), "");
}

TEST_F(SavestateTest, UnknownSectionsAndAnyOrderAreAccepted) {
    const Bytes good = save();
    ASSERT_TRUE(console->run_frames(1));
    const Bytes odd = edit(good, [](Container& c) {
        std::reverse(c.sections.begin(), c.sections.end());
        c.sections.insert(c.sections.begin() + 3, {tag_of("XTRA"), {1, 2, 3}});
    });
    EXPECT_EQ(load(odd), "");
    EXPECT_EQ(save(), good);
}

TEST_F(SavestateTest, MetaIsOptionalAndLenient) {
    steps = 100;
    halted_cycles = 200;
    seen_frame = 300;
    const Bytes good = save();
    steps = halted_cycles = seen_frame = 7;
    EXPECT_EQ(load(edit(good, [](Container& c) { c.remove(tag_of("META")); })), "");
    EXPECT_EQ(steps, 7u);
    EXPECT_EQ(seen_frame, 7u);
    // Short: what is there, the rest zero. Long: the tail is ignored.
    EXPECT_EQ(load(edit(good, [](Container& c) { c.find(tag_of("META")).payload.resize(12); })), "");
    EXPECT_EQ(steps, 100u);
    EXPECT_EQ(halted_cycles, 200u);
    EXPECT_EQ(seen_frame, 0u);
    EXPECT_EQ(load(edit(good, [](Container& c) { c.find(tag_of("META")).payload.push_back(9); })), "");
    EXPECT_EQ(seen_frame, 300u);
}

TEST_F(SavestateTest, PendingCyclesOfExactlyOneFrameLoad) {
    const Bytes b = edit(save(), [](Container& c) {
        put64(c.find(tag_of("TIME")).payload, 24, 280896);
        put64(c.find(tag_of("TIME")).payload, 32, 280896);
    });
    EXPECT_EQ(load(b), "");
    EXPECT_EQ(g_pending_cycles, 280896u);
}

TEST_F(SavestateTest, OverdrawnEventBudgetSavesAsDueNow) {
    // What the device ticking leaves while it runs the frame's host work.
    g_event_budget = -12;
    const Bytes b = save();
    EXPECT_EQ(load(b), "");
    EXPECT_EQ(g_event_budget, 0);
    const Bytes reloaded = save();
    ASSERT_TRUE(console->run_frames(3));
    const Bytes after = save();
    EXPECT_EQ(load(b), "");
    g_event_budget = -12;
    ASSERT_TRUE(console->run_frames(3));
    EXPECT_EQ(savestate_test::first_difference(after, save()), "");
    EXPECT_EQ(reloaded, b);
}

// An interrupt handler given up on (it never returned) is the machine's
// state: it travels in CPU0, and a CPU0 from before it loads as none.
TEST_F(SavestateTest, AnAbandonedHandlerTravelsWithTheState) {
    g_irq_abandoned = 1;
    const Bytes with = save();
    g_irq_abandoned = 0;
    EXPECT_EQ(load(with), "");
    EXPECT_EQ(g_irq_abandoned, 1u);
    Container older = Container::parse(with);
    for (auto& section : older.sections)
        if (section.tag == savestate_test::tag_of("CPU0")) section.payload.resize(section.payload.size() - 4);
    EXPECT_EQ(load(older.build()), "");
    EXPECT_EQ(g_irq_abandoned, 0u);
    EXPECT_TRUE(save() != with);
}

TEST_F(SavestateTest, RestoresTheRuntimeClockAndCallStack) {
    const std::uint64_t cycles = g_runtime_cycles;
    const std::uint64_t vblanks = g_runtime_vblank_starts;
    const Bytes b = save();
    ASSERT_TRUE(console->run_frames(2));
    ASSERT_NE(g_runtime_cycles, cycles);
    EXPECT_EQ(load(b), "");
    EXPECT_EQ(g_runtime_cycles, cycles);
    EXPECT_EQ(g_runtime_vblank_starts, vblanks);
}

}  // namespace

