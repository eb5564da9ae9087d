#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

#include "arm_test_doubles.h"
#include "runtime/arm/cpu_helpers.h"
#include "runtime/arm/dispatch.h"
#include "runtime/arm/dispatch_chain.h"
#include "runtime/arm/exceptions.h"
#include "runtime/arm/overlay_call_rows.h"
#include "runtime/contexts/runtime_arm_context.h"
#include "runtime/diagnostics/runtime_trace.h"

namespace {

int g_ran_a = 0, g_ran_b = 0, g_ran_c = 0, g_ran_ram = 0, g_ran_self = 0;
uint32_t g_resume_seen = 0;

void fn_a() {
    ++g_ran_a;
    g_resume_seen = g_runtime_resume_pc;
    g_runtime_resume_pc = 0;
}
void fn_b() { ++g_ran_b; }
void fn_c() { ++g_ran_c; }
void fn_ram() {
    ++g_ran_ram;
    g_resume_seen = g_runtime_resume_pc;
}
// A row whose function hands its own address straight back.
void fn_self() {
    ++g_ran_self;
    runtime_jump(0x08000300);
}
// Jumps on to B, as a translated function ends with a non-call transfer.
void fn_jump_to_b() {
    ++g_ran_c;
    runtime_jump(0x08000200);
}

const DispatchEntry kRows[] = {
    {0x03000040, 1, 0, fn_c},  // an IWRAM row, shadowed once templates exist
    {0x08000100, 1, 0, fn_a},
    {0x08000102, 1, 1, fn_a},
    {0x08000200, 0, 0, fn_b},
    {0x08000200, 1, 0, fn_c},
    {0x08000300, 1, 0, fn_self},
    {0x08000400, 1, 0, fn_jump_to_b},
};
const NativeProgram kProgram = {kRows, 7, nullptr, 0, nullptr, 0};

uint8_t g_iwram[0x8000];
const uint8_t* iwram_view(uint32_t address, uint32_t length) {
    if ((address >> 24) != 3) return nullptr;
    const uint32_t off = address & 0x7FFF;
    return off + length <= sizeof g_iwram ? g_iwram + off : nullptr;
}

class Dispatch : public ::testing::Test {
protected:
    void SetUp() override {
        rt_test::reset_runtime();
        g_ran_a = g_ran_b = g_ran_c = g_ran_ram = g_ran_self = 0;
        g_resume_seen = 0xDEAD;
        runtime_select_native_program(&kProgram);
        std::memset(g_iwram, 0, sizeof g_iwram);
    }
    void TearDown() override { rt_test::reset_runtime(); }
    static void thumb() { g_cpu.cpsr = 0x3F; }
    static void arm() { g_cpu.cpsr = 0x1F; }
};

TEST_F(Dispatch, InstructionSetComesFromCpsrNotBitZero) {
    thumb();
    runtime_dispatch(0x08000101);
    EXPECT_EQ(g_ran_a, 1);
    EXPECT_EQ(g_resume_seen, 0u) << "an entry row starts at the entry";
    arm();
    runtime_dispatch(0x08000201);
    EXPECT_EQ(g_ran_b, 1);
    EXPECT_EQ(g_ran_c, 0);
    thumb();
    runtime_dispatch(0x08000200);
    EXPECT_EQ(g_ran_c, 1) << "the Thumb row of a shared PC";
    runtime_dispatch_with_exchange(0x08000200);
    EXPECT_EQ(g_ran_b, 2) << "exchange with bit 0 clear selects ARM";
    EXPECT_EQ(g_cpu.cpsr & CPSR_T_BIT, 0u);
}

TEST_F(Dispatch, ArmOnlyRowMissesInThumbAndGoesToTheMissPath) {
    const DispatchEntry arm_only[] = {{0x08000500, 0, 0, fn_b}};
    const NativeProgram p = {arm_only, 1, nullptr, 0, nullptr, 0};
    runtime_select_native_program(&p);
    thumb();
    runtime_dispatch(0x08000501);
    EXPECT_EQ(g_ran_b, 0);
    ASSERT_EQ(rt_test::doubles().misses.size(), 1u);
    EXPECT_EQ(rt_test::doubles().misses[0], 0x08000501u) << "the miss path gets the unmasked target";
    EXPECT_EQ(runtime_has_static_entry(0x08000500, 1), 0);
    EXPECT_EQ(runtime_has_static_entry(0x08000500, 0), 1);
}

TEST_F(Dispatch, ResumeRowSetsTheResumePcAndCacheKeepsAnswering) {
    thumb();
    for (int i = 0; i < 3; ++i) {
        runtime_dispatch(0x08000102);
        EXPECT_EQ(g_resume_seen, 0x08000102u);
    }
    EXPECT_EQ(g_ran_a, 3);
    // Another program with the same PC must not be served from the cache.
    const DispatchEntry other[] = {{0x08000102, 1, 0, fn_b}};
    const NativeProgram p = {other, 1, nullptr, 0, nullptr, 0};
    runtime_select_native_program(&p);
    runtime_dispatch(0x08000102);
    EXPECT_EQ(g_ran_b, 1);
    EXPECT_EQ(g_ran_a, 3);
}

TEST_F(Dispatch, JumpsReturnToTheDispatchLoop) {
    thumb();
    runtime_dispatch(0x08000400);
    EXPECT_EQ(g_ran_c, 2) << "the jump reaches the Thumb row of 0x08000200";
    EXPECT_EQ(g_ran_b, 0);
    EXPECT_TRUE(rt_test::doubles().misses.empty());
    arm();
    const DispatchEntry rows[] = {{0x08000200, 0, 0, fn_b}, {0x08000400, 0, 0, fn_jump_to_b}};
    const NativeProgram p = {rows, 2, nullptr, 0, nullptr, 0};
    runtime_select_native_program(&p);
    runtime_dispatch(0x08000400);
    EXPECT_EQ(g_ran_b, 1);
}

TEST_F(Dispatch, RowThatRedispatchesItselfGoesToTheMissPath) {
    thumb();
    int misses_seen = 0;
    rt_test::doubles().on_miss = [&](uint32_t) { ++misses_seen; };
    runtime_dispatch(0x08000300);
    EXPECT_EQ(g_ran_self, 1);
    EXPECT_EQ(misses_seen, 1);
    ASSERT_EQ(rt_test::doubles().misses.size(), 1u);
    EXPECT_EQ(rt_test::doubles().misses[0], 0x08000300u);
}

TEST_F(Dispatch, SuspendedDispatchOnlyMovesR15) {
    g_dispatch_suspended = 1;
    g_suspended_pc = 0x08001234;
    thumb();
    runtime_dispatch(0x08000100);
    EXPECT_EQ(g_ran_a, 0);
    EXPECT_EQ(g_cpu.R[15], 0x08001234u);
}

TEST_F(Dispatch, StoppedSessionDispatchesNothing) {
    runtime_stop_session("test stop %d", 7);
    EXPECT_TRUE(runtime_session_stopped());
    EXPECT_STREQ(runtime_session_stop_message(), "test stop 7");
    thumb();
    runtime_dispatch(0x08000100);
    EXPECT_EQ(g_ran_a, 0);
    EXPECT_TRUE(rt_test::doubles().misses.empty());
}

TEST_F(Dispatch, ObserverSeesOnlyTheFirstFourPcs) {
    static std::vector<uint32_t> seen;
    seen.clear();
    g_runtime_observed_pc_count = 6;
    const uint32_t pcs[4] = {0x08000010, 0x08000020, 0x08000030, 0x08000040};
    std::memcpy(g_runtime_observed_pcs, pcs, sizeof pcs);
    g_runtime_dispatch_observer = [](uint32_t pc, uint32_t) { seen.push_back(pc); };
    thumb();
    runtime_dispatch(0x08000041);
    runtime_dispatch(0x08000050);
    g_runtime_observed_pc_count = 0;
    g_runtime_dispatch_observer = nullptr;
    EXPECT_EQ(seen, std::vector<uint32_t>{0x08000040});
}

// A Thumb block of three instructions and an ARM block with a masked
// immediate, found wherever they lie in IWRAM.
const uint8_t kThumbBlock[6] = {0x01, 0x20, 0x02, 0x21, 0x70, 0x47};
const uint8_t kArmBlock[8] = {0x05, 0x00, 0xA0, 0xE3, 0x1E, 0xFF, 0x2F, 0xE1};  // mov r0,#5; bx lr
const uint8_t kArmMask[8] = {0x00, 0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
const NativeRamTemplate kTemplates[2] = {
    {kThumbBlock, 6, 1, fn_ram, nullptr, nullptr},
    {kArmBlock, 8, 0, fn_ram, nullptr, kArmMask},
};
// Sorted by key; ARM keys use the word with its operand field cleared.
const NativeRamEntry kEntries[5] = {
    {(uint64_t{0x2001} << 1) | 1, 0, 0},
    {(uint64_t{0x2102} << 1) | 1, 0, 2},
    {(uint64_t{0x4770} << 1) | 1, 0, 4},
    {uint64_t{0xE12FFF1E & ~0u} << 1, 1, 4},
    {uint64_t{0xE3A00000} << 1, 1, 0},
};

const NativeProgram kRamProgram = {kRows, 7, kTemplates, 2, kEntries, 5};

TEST_F(Dispatch, RamTemplateEntersAtAnyInstructionAndRejectsChangedCode) {
    runtime_select_native_program(&kRamProgram);
    g_runtime_ram_code_view = iwram_view;
    std::memcpy(g_iwram + 0x100, kThumbBlock, 6);
    thumb();
    runtime_dispatch(0x03000104);
    EXPECT_EQ(g_ran_ram, 1);
    EXPECT_EQ(g_resume_seen, 0x03000004u);
    EXPECT_EQ(g_runtime_native_ram_base, 0x03000100u);
    EXPECT_EQ(runtime_has_static_entry(0x03000102, 1), 1);

    g_iwram[0x102] = 0x03;  // the game rewrites one byte
    runtime_dispatch(0x03000104);
    EXPECT_EQ(g_ran_ram, 1) << "a stale template never runs";
    EXPECT_EQ(rt_test::doubles().misses.size(), 1u);

    // An IWRAM PC with a table row but no template goes to the miss path.
    runtime_dispatch(0x03000040);
    EXPECT_EQ(g_ran_c, 0);
    EXPECT_EQ(rt_test::doubles().misses.size(), 2u);
}

TEST_F(Dispatch, MaskedArmTemplateMatchesAChangedImmediate) {
    runtime_select_native_program(nullptr);
    runtime_register_native_ram_templates(kTemplates, 2, kEntries, 5);
    g_runtime_ram_code_view = iwram_view;
    std::memcpy(g_iwram + 0x200, kArmBlock, 8);
    g_iwram[0x200] = 0x2A;  // mov r0,#42
    arm();
    runtime_dispatch(0x03000200);
    EXPECT_EQ(g_ran_ram, 1);
    EXPECT_EQ(g_resume_seen, 0u);
    EXPECT_EQ(runtime_native_arm_immediate(0x03000200), 42u);
    EXPECT_TRUE(runtime_native_ram_instruction_matches(0x03000204, 0xE12FFF1E, 4));
    EXPECT_TRUE(runtime_native_ram_instruction_matches_masked(0x03000200, 0xE3A00000, 4, 0xFFFFF000));
    EXPECT_FALSE(runtime_native_ram_instruction_matches(0x03000200, 0xE3A00000, 4));
    EXPECT_FALSE(runtime_native_ram_instruction_matches(0x03000200, 0xE3A0002A, 3));
}

// A cartridge address of a plain machine goes straight to its table row; each
// state below is one that must still be served before that row (or instead
// of it), and must keep doing so however often the row was entered before.
TEST_F(Dispatch, EveryEarlierRouteStillComesBeforeTheCartridgeRow) {
    static const uint8_t kCartBlock[2] = {0x70, 0x47};  // bx lr, cartridge-resident
    static const NativeRamTemplate cart_templates[1] = {{kCartBlock, 2, 1, nullptr, fn_ram, nullptr}};
    static const NativeRamEntry cart_entries[1] = {{(uint64_t{0x4770} << 1) | 1, 0, 0}};
    static const NativeProgram cart_program = {kRows, 7, cart_templates, 1, cart_entries, 1};
    static const NativeProgram ram_program = {kRows, 7, kTemplates, 2, kEntries, 5};
    static const uint8_t* (*cart_view)(uint32_t, uint32_t) = [](uint32_t address, uint32_t) -> const uint8_t* {
        return (address >> 24) == 8 ? kCartBlock : nullptr;
    };
    static bool mapped = false;
    static int claims = 0, pre = 0;
    static oxbow::RuntimeArmContext context;
    struct Case {
        const char* name;
        void (*set)();
        bool row_runs;
        bool template_runs;
        uint32_t r15;  // expected R15 after, or 0 for "not moved"
    };
    const Case cases[] = {
        {"plain machine", [] {}, true, false, 0},
        {"stopped session", [] { g_session_stopped = 1; }, false, false, 0},
        {"unwinding", [] { g_runtime_unwinding = 1; g_runtime_unwind_pc = 0x08000ABC; }, false, false, 0x08000ABC},
        {"suspended", [] { g_dispatch_suspended = 1; g_suspended_pc = 0x08000DEF; }, false, false, 0x08000DEF},
        {"trace events", [] { g_runtime_trace_enabled = 1; }, true, false, 0},
        {"forced interpretation claims it",
         [] { g_runtime_force_interp_hook = [](uint32_t, uint32_t) { return ++claims, 1; }; }, false, false, 0},
        {"forced interpretation declines",
         [] { g_runtime_force_interp_hook = [](uint32_t, uint32_t) { return 0; }; }, true, false, 0},
        {"session context takes it first",
         [] {
             context.pre_dispatch = [](uint32_t, uint32_t) { return ++pre, 1; };
             oxbow::g_resumable_context = &context;
         },
         false, false, 0},
        {"cartridge-resident template", [] {
             runtime_select_native_program(&cart_program);
             g_runtime_ram_code_view = cart_view;
         },
         false, true, 0},
        {"cartridge-resident template behind the cartridge view", [] {
             runtime_select_native_program(&cart_program);
             g_runtime_ram_code_view = cart_view;
             g_runtime_cart_view_owner = cart_view;
             mapped = false;
             g_runtime_cart_view_mapped = &mapped;
         },
         false, true, 0},
        {"code view shows cartridge code", [] {
             runtime_select_native_program(&ram_program);
             g_runtime_ram_code_view = cart_view;
         },
         false, false, 0},
        {"cartridge view of an unmapped cartridge", [] {
             runtime_select_native_program(&ram_program);
             g_runtime_ram_code_view = cart_view;
             g_runtime_cart_view_owner = cart_view;
             mapped = false;
             g_runtime_cart_view_mapped = &mapped;
         },
         true, false, 0},
        {"cartridge view of a mapped cartridge", [] {
             runtime_select_native_program(&ram_program);
             g_runtime_ram_code_view = cart_view;
             g_runtime_cart_view_owner = cart_view;
             mapped = true;
             g_runtime_cart_view_mapped = &mapped;
         },
         false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        thumb();
        for (int warm = 0; warm < 2; ++warm) runtime_dispatch(0x08000101);  // the row is well known
        g_ran_a = g_ran_ram = claims = pre = 0;
        rt_test::doubles().misses.clear();
        runtime_trace_reset();
        g_cpu.R[15] = 0;
        c.set();
        // As the dispatch loop does, below the unwind's end at its outermost level.
        if (const DispatchEntry* row = oxbow::dispatch_resolve(0x08000101)) row->function();
        const bool claimed = claims != 0 || pre != 0;
        g_session_stopped = 0;
        g_runtime_unwinding = 0;
        g_dispatch_suspended = 0;
        g_runtime_force_interp_hook = nullptr;
        oxbow::g_resumable_context = nullptr;
        context = {};
        RuntimeTraceRecord r[4];
        const bool traced = g_runtime_trace_enabled != 0;
        const uint32_t n = runtime_trace_copy_recent(r, 4);
        g_runtime_trace_enabled = 0;
        g_runtime_ram_code_view = nullptr;
        g_runtime_cart_view_owner = nullptr;
        g_runtime_cart_view_mapped = nullptr;
        runtime_select_native_program(&kProgram);

        EXPECT_EQ(g_ran_a, c.row_runs ? 1 : 0);
        EXPECT_EQ(g_ran_ram, c.template_runs ? 1 : 0);
        EXPECT_EQ(g_cpu.R[15], c.r15);
        const bool missed = !rt_test::doubles().misses.empty();
        EXPECT_EQ(missed, !c.row_runs && !c.template_runs && !claimed && c.r15 == 0 &&
                              std::strcmp(c.name, "stopped session") != 0);
        if (traced) {
            ASSERT_GE(n, 1u) << "the dispatch is traced";
            EXPECT_EQ(r[0].kind, kTraceDispatch);
            EXPECT_EQ(r[0].pc, 0x08000100u);
        }
    }
}

// Whether the code view may show cartridge code is worked out when any of
// the values behind it is written, and the mapper's flag is read live.
// Whatever order a machine sets them in, and however the mapper turns on and
// off afterwards, a cartridge address reaches its row only while the view
// cannot show it.
TEST_F(Dispatch, CartridgeRowFollowsTheMapperWhateverOrderTheViewIsSetIn) {
    static const uint8_t* (*cart_view)(uint32_t, uint32_t) = [](uint32_t address, uint32_t) -> const uint8_t* {
        return (address >> 24) == 8 ? kThumbBlock : nullptr;
    };
    static bool mapped = false;
    using Write = void (*)();
    const Write writes[4] = {
        [] { runtime_select_native_program(&kRamProgram); },
        [] { g_runtime_ram_code_view = cart_view; },
        [] { g_runtime_cart_view_owner = cart_view; },
        [] { g_runtime_cart_view_mapped = &mapped; },
    };
    int order[4] = {0, 1, 2, 3};
    do {
        SCOPED_TRACE(testing::Message() << "writes " << order[0] << order[1] << order[2] << order[3]);
        mapped = false;
        for (int w : order) writes[w]();
        thumb();
        for (const bool on : {false, true, false, true, false}) {
            mapped = on;
            g_ran_a = 0;
            rt_test::doubles().misses.clear();
            runtime_dispatch(0x08000101);
            EXPECT_EQ(g_ran_a, on ? 0 : 1) << "mapper " << on;
            EXPECT_EQ(rt_test::doubles().misses.size(), on ? 1u : 0u) << "mapper " << on;
        }
        g_runtime_cart_view_owner = nullptr;
        g_runtime_ram_code_view = nullptr;
        g_runtime_cart_view_mapped = nullptr;
        runtime_select_native_program(&kProgram);
    } while (std::next_permutation(std::begin(order), std::end(order)));
    g_ran_a = 0;
    runtime_dispatch(0x08000101);
    EXPECT_EQ(g_ran_a, 1) << "nothing left behind";
}

// The table cache remembers misses as well as rows. Every answer, asked
// twice and in both directions over a stretch wide enough that many
// addresses share a cache slot, must be the plain scan's; a program whose
// table sits where the last one sat (a rebuilt table) must not be answered
// from what was remembered of the old one.
TEST_F(Dispatch, RememberedMissesAnswerAsTheTableDoes) {
    static DispatchEntry rows[64];
    const auto fill = [](uint32_t stride, uint32_t phase) {
        for (uint32_t i = 0; i < 64; ++i)
            rows[i] = DispatchEntry{0x08000000u + (phase + i * stride) * 2u,
                                    static_cast<uint8_t>((i / 3) & 1), 0, fn_b};
    };
    const auto scan = [](uint32_t pc, uint32_t thumb) {
        for (const DispatchEntry& r : rows)
            if (r.pc == pc && r.thumb == thumb) return 1;
        return 0;
    };
    const NativeProgram p = {rows, 64, nullptr, 0, nullptr, 0};
    for (const auto& [stride, phase] : {std::pair{97u, 0u}, {127u, 5u}}) {
        fill(stride, phase);
        runtime_select_native_program(&p);
        int wrong = 0, found = 0;
        for (int pass = 0; pass < 2; ++pass) {
            for (uint32_t k = 0; k < 2 * 0x2000; ++k) {
                const uint32_t i = pass == 0 ? k : 2 * 0x2000 - 1 - k;
                const uint32_t pc = 0x08000000u + (i >> 1) * 2u, thumb = i & 1;
                const int want = scan(pc, thumb);
                found += want;
                if (runtime_has_static_entry(pc, static_cast<int>(thumb)) != want) ++wrong;
            }
        }
        EXPECT_EQ(wrong, 0) << "stride " << stride;
        EXPECT_EQ(found, 2 * 64) << "every row lies in the stretch";
    }
    // The dispatch loop reads the same cache: a remembered miss of the old
    // table goes to the miss path no more once the new table has the row.
    thumb();
    fill(97, 0);
    runtime_select_native_program(&p);
    EXPECT_EQ(runtime_has_static_entry(0x08000002u, 1), 0);
    runtime_dispatch(0x08000002u);
    ASSERT_EQ(rt_test::doubles().misses.size(), 1u);
    rows[0] = DispatchEntry{0x08000002u, 1, 0, fn_c};
    runtime_select_native_program(&p);
    runtime_dispatch(0x08000002u);
    EXPECT_EQ(g_ran_c, 1);
    EXPECT_EQ(rt_test::doubles().misses.size(), 1u);
}

// Each change below must take effect at the very next dispatch of an address
// whose answer the dispatch loop has already given (and remembered) twice,
// and undoing it must bring the first answer back at the next one.
TEST_F(Dispatch, ARememberedAnswerGivesWayAtTheNextDispatchAfterEachChange) {
    static const DispatchEntry other_rows[] = {{0x08000100, 1, 0, fn_b}};
    static const NativeProgram other = {other_rows, 1, nullptr, 0, nullptr, 0};
    static const uint8_t* (*cart_view)(uint32_t, uint32_t) = [](uint32_t address, uint32_t) -> const uint8_t* {
        return (address >> 24) == 8 ? kThumbBlock : nullptr;
    };
    static bool mapped = false;
    static int overlay_runs = 0;
    enum Route { kRowA, kRowB, kTemplate, kOverlay, kMiss };
    struct Case {
        const char* name;
        uint32_t target;  // Thumb
        void (*setup)();
        Route before;
        void (*change)();
        Route after;
        void (*undo)();
    };
    const Case cases[] = {
        {"program switch", 0x08000101, [] {}, kRowA, [] { runtime_select_native_program(&other); }, kRowB,
         [] { runtime_select_native_program(&kProgram); }},
        {"mapper turned on", 0x08000101,
         [] {
             runtime_select_native_program(&kRamProgram);
             g_runtime_ram_code_view = cart_view;
             g_runtime_cart_view_owner = cart_view;
             mapped = false;
             g_runtime_cart_view_mapped = &mapped;
         },
         kRowA, [] { mapped = true; }, kMiss, [] { mapped = false; }},
        {"store over code", 0x03000105,
         [] {
             runtime_select_native_program(&kRamProgram);
             g_runtime_ram_code_view = iwram_view;
             std::memcpy(g_iwram + 0x100, kThumbBlock, 6);
         },
         kTemplate, [] { g_iwram[0x102] = 0x03; }, kMiss, [] { g_iwram[0x102] = kThumbBlock[2]; }},
        {"overlay installed, then dropped", 0x08000601, [] {}, kMiss,
         [] {
             rt_test::doubles().overlay = [](uint32_t pc, int thumb) {
                 return pc == 0x08000600u && thumb ? (++overlay_runs, 1) : 0;
             };
         },
         kOverlay, [] { rt_test::doubles().overlay = nullptr; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        overlay_runs = 0;
        c.setup();
        thumb();
        const auto dispatch_once = [&c] {
            const int a = g_ran_a, b = g_ran_b, ram = g_ran_ram, ov = overlay_runs;
            const size_t misses = rt_test::doubles().misses.size();
            runtime_dispatch(c.target);
            const int ran = (g_ran_a - a) + (g_ran_b - b) + (g_ran_ram - ram) + (overlay_runs - ov) +
                            static_cast<int>(rt_test::doubles().misses.size() - misses);
            EXPECT_EQ(ran, 1) << "one route per dispatch";
            return g_ran_a != a ? kRowA : g_ran_b != b ? kRowB : g_ran_ram != ram ? kTemplate
                   : overlay_runs != ov ? kOverlay : kMiss;
        };
        EXPECT_EQ(dispatch_once(), c.before);
        EXPECT_EQ(dispatch_once(), c.before) << "remembered";
        c.change();
        EXPECT_EQ(dispatch_once(), c.after) << "at the next dispatch";
        EXPECT_EQ(dispatch_once(), c.after);
        c.undo();
        EXPECT_EQ(dispatch_once(), c.before) << "undone";
        g_runtime_cart_view_owner = nullptr;
        g_runtime_ram_code_view = nullptr;
        g_runtime_cart_view_mapped = nullptr;
        TearDown();
    }
}

// The loop tries first the cache slot it went to after the last one. Over a
// walk that keeps coming back to a short cycle of rows, leaves it for
// addresses that must share slots with it (more rows than the cache has
// slots), reaches addresses with no row, and has the code that runs switch
// programs, every step must reach exactly what the selected table says.
namespace walk {
std::vector<DispatchEntry> rows1, rows2;
NativeProgram p1, p2;
std::vector<uint32_t> script;
std::vector<bool> switch_before;
size_t step = 0;
bool on_p2 = false;
std::vector<std::pair<int, uint32_t>> seen;  // function (0: miss path), resume pc or missed target

void advance() {
    g_runtime_cycles += 1;
    if (step >= script.size()) return;
    if (switch_before[step]) {
        on_p2 = !on_p2;
        runtime_select_native_program(on_p2 ? &p2 : &p1);
    }
    runtime_jump(script[step++]);
}
void fn1() {
    seen.emplace_back(1, g_runtime_resume_pc);
    g_runtime_resume_pc = 0;
    advance();
}
void fn2() {
    seen.emplace_back(2, g_runtime_resume_pc);
    g_runtime_resume_pc = 0;
    advance();
}
}  // namespace walk

TEST_F(Dispatch, EveryJumpOfAWalkReachesTheSelectedTablesRow) {
    using namespace walk;
    constexpr uint32_t kRows = 6000;  // more than the cache has slots
    rows1.clear();
    rows2.clear();
    for (uint32_t i = 0; i < kRows; ++i) {
        const uint32_t pc = 0x08000000u + 2 * i;
        rows1.push_back(DispatchEntry{pc, 1, 1, fn1});
        if (i % 3 != 0) rows2.push_back(DispatchEntry{pc, 1, 0, fn2});
    }
    p1 = {rows1.data(), kRows, nullptr, 0, nullptr, 0};
    p2 = {rows2.data(), static_cast<uint32_t>(rows2.size()), nullptr, 0, nullptr, 0};
    std::mt19937 rng(4);
    const uint32_t cycle[5] = {0x08000010, 0x08000224, 0x08001000, 0x08000012, 0x08002F0E};
    script.clear();
    switch_before.clear();
    for (int i = 0; i < 6000; ++i) {
        const uint32_t r = rng() % 100;
        script.push_back(r < 70 ? cycle[i % 5] : r < 95 ? 0x08000000u + 2 * (rng() % (kRows + 500)) : 0x08000000u + 2 * (rng() % 8));
        switch_before.push_back(rng() % 100 == 0);
    }
    std::vector<std::pair<int, uint32_t>> want;
    bool model_p2 = false;
    for (size_t i = 0; i < script.size(); ++i) {
        if (i != 0 && switch_before[i]) model_p2 = !model_p2;
        const uint32_t pc = script[i], index = (pc - 0x08000000u) / 2;
        if (index >= kRows || (model_p2 && index % 3 == 0)) want.emplace_back(0, pc);
        else want.emplace_back(model_p2 ? 2 : 1, model_p2 ? 0 : pc);
    }
    seen.clear();
    on_p2 = false;
    runtime_select_native_program(&p1);
    rt_test::doubles().on_miss = [](uint32_t target) {
        seen.emplace_back(0, target);
        advance();
    };
    thumb();
    step = 1;
    runtime_dispatch(script[0]);
    ASSERT_EQ(seen.size(), want.size());
    int wrong = 0;
    for (size_t i = 0; i < want.size(); ++i)
        if (seen[i] != want[i] && ++wrong <= 3) ADD_FAILURE() << "step " << i << " to " << std::hex << script[i];
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(step, script.size());
}

// Overlays jump on to rows, to other overlays (which the resolve enters
// without a turn of the loop), to code with neither (the miss path) and to
// firmware a hook serves; every step must be taken once, in order, by the
// route the tables and the hook say.
namespace chain_walk {
std::vector<uint32_t> script;
size_t step = 0;
std::vector<std::pair<int, uint32_t>> seen;  // 1 row, 2 overlay, 3 firmware hook, 0 miss
void advance() {
    g_runtime_cycles += 1;
    if (step < script.size()) runtime_jump(script[step++] | 1u);
}
void fn_row() {
    seen.emplace_back(1, g_runtime_resume_pc);  // its rows resume at their own address
    g_runtime_resume_pc = 0;
    advance();
}
// Some row addresses have an overlay as well: the row comes first.
bool has_overlay(uint32_t pc) { return ((pc >> 4) & 3) != 0 && (pc >> 24) != 0; }
}  // namespace chain_walk

TEST_F(Dispatch, OverlaysChainedInTheResolveTakeEveryStepInOrder) {
    using namespace chain_walk;
    static std::vector<DispatchEntry> rows;
    rows.clear();
    for (uint32_t i = 0; i < 64; ++i)
        if (i % 4 == 0) rows.push_back(DispatchEntry{0x08000000u + 8 * i, 1, 1, fn_row});
    static NativeProgram program;
    program = {rows.data(), static_cast<uint32_t>(rows.size()), nullptr, 0, nullptr, 0};
    runtime_select_native_program(&program);
    std::mt19937 rng(7);
    script.clear();
    for (int i = 0; i < 4000; ++i) {
        const uint32_t r = rng() % 10;
        const uint32_t base = r < 6 ? 0x08000000u : r < 9 ? 0x03000000u : 0x00000000u;
        script.push_back(base + 8 * (rng() % 64));
    }
    std::vector<std::pair<int, uint32_t>> want;
    for (const uint32_t pc : script) {
        const bool row = (pc >> 24) == 8 && ((pc - 0x08000000u) / 8) % 4 == 0;
        want.emplace_back(pc < 0x4000 ? 3 : row ? 1 : has_overlay(pc) ? 2 : 0, pc);
    }
    seen.clear();
    rt_test::doubles().overlay = [](uint32_t pc, int thumb) {
        if (!thumb || !has_overlay(pc)) return 0;
        seen.emplace_back(2, pc);
        advance();
        return 1;
    };
    rt_test::doubles().on_miss = [](uint32_t target) {
        seen.emplace_back(0, target & ~1u);
        advance();
    };
    g_bios_hle_dispatch_hook = [](uint32_t pc, uint32_t) {
        seen.emplace_back(3, pc);
        advance();
        return 1;
    };
    thumb();
    step = 1;
    runtime_dispatch(script[0] | 1u);
    ASSERT_EQ(seen.size(), want.size());
    int wrong = 0;
    for (size_t i = 0; i < want.size(); ++i)
        if (seen[i] != want[i] && ++wrong <= 3)
            ADD_FAILURE() << "step " << i << " to " << std::hex << script[i] << " took route " << seen[i].first;
    EXPECT_EQ(wrong, 0);
    g_bios_hle_dispatch_hook = nullptr;
}

// The interpreter's takeover question after each way the native tables
// change: templates registered and dropped, programs selected, with and
// without rows.
TEST_F(Dispatch, TakeoverAnswerFollowsEveryTableChange) {
    static const NativeProgram kNoRows = {kRows, 0, nullptr, 0, nullptr, 0};
    g_runtime_ram_code_view = iwram_view;
    std::memcpy(g_iwram + 0x100, kThumbBlock, 6);
    struct Step {
        const char* name;
        void (*change)();
        int in_ram, in_cart;  // 0x03000102 and 0x08000100, Thumb
    };
    const Step steps[] = {
        {"no program, no templates",
         [] {
             runtime_select_native_program(nullptr);
             runtime_register_native_ram_templates(nullptr, 0, nullptr, 0);
         },
         0, 0},
        {"templates registered", [] { runtime_register_native_ram_templates(kTemplates, 2, kEntries, 5); }, 1, 0},
        {"templates dropped", [] { runtime_register_native_ram_templates(nullptr, 0, nullptr, 0); }, 0, 0},
        {"a program with rows", [] { runtime_select_native_program(&kProgram); }, 0, 1},
        {"a program without rows", [] { runtime_select_native_program(&kNoRows); }, 0, 0},
        {"a program with rows and templates", [] { runtime_select_native_program(&kRamProgram); }, 1, 1},
    };
    for (const Step& st : steps) {
        st.change();
        EXPECT_EQ(runtime_has_static_entry(0x03000102u, 1), st.in_ram) << st.name;
        EXPECT_EQ(runtime_has_static_entry(0x08000100u, 1), st.in_cart) << st.name;
    }
}


void fn_spin_self_after_chain();
void fn_chain_to_spinner();
extern const DispatchEntry g_chain_rows[];
const DispatchEntry g_chain_rows[] = {
    {0x08000500, 1, 0, fn_spin_self_after_chain},
    {0x08000600, 1, 0, fn_chain_to_spinner},
};
const NativeProgram kChainProgram = {g_chain_rows, 2, nullptr, 0, nullptr, 0};

// Generated code takes a direct jump to a row of its own table in place only
// where the loop's plain path would reach that row with nothing on the way:
// every switch, hook, template, view and table that comes first turns it off,
// as do the two rows the loop refuses to spin on.
TEST_F(Dispatch, AJumpIsTakenInPlaceOnlyWhereTheLoopGoesStraightToTheRow) {
    static const uint8_t kCartBlock[2] = {0x70, 0x47};
    static const NativeRamTemplate cart_templates[1] = {{kCartBlock, 2, 1, nullptr, fn_ram, nullptr}};
    static const NativeRamEntry cart_entries[1] = {{(uint64_t{0x4770} << 1) | 1, 0, 0}};
    static const NativeProgram cart_program = {kRows, 7, cart_templates, 1, cart_entries, 1};
    static const DispatchEntry other_rows[] = {{0x08000200, 1, 0, fn_b}};
    static const NativeProgram other_program = {other_rows, 1, nullptr, 0, nullptr, 0};
    static const uint8_t* (*cart_view)(uint32_t, uint32_t) = [](uint32_t address, uint32_t) -> const uint8_t* {
        return (address >> 24) == 8 ? kCartBlock : nullptr;
    };
    static bool mapped = false;
    static oxbow::RuntimeArmContext context;
    static const auto view_through_mapper = [](bool on) {
        runtime_select_native_program(&kRamProgram);
        g_runtime_ram_code_view = cart_view;
        g_runtime_cart_view_owner = cart_view;
        mapped = on;
        g_runtime_cart_view_mapped = &mapped;
    };
    constexpr uint64_t kRow = 0x08000200u | 1u;
    struct Case {
        const char* name;
        void (*set)();
        bool in_place;
    };
    const Case cases[] = {
        {"plain machine", [] {}, true},
        {"stopped session", [] { g_session_stopped = 1; }, false},
        {"unwinding", [] { g_runtime_unwinding = 1; }, false},
        {"suspended", [] { g_dispatch_suspended = 1; }, false},
        {"trace events", [] { g_runtime_trace_enabled = 1; }, false},
        {"observed pcs", [] { g_runtime_observed_pc_count = 1; }, false},
        {"forced-interpretation hook", [] { g_runtime_force_interp_hook = [](uint32_t, uint32_t) { return 0; }; },
         false},
        {"session context", [] { oxbow::g_resumable_context = &context; }, false},
        {"cartridge-resident template", [] {
             runtime_select_native_program(&cart_program);
             g_runtime_ram_code_view = cart_view;
         },
         false},
        {"code view shows cartridge code", [] {
             runtime_select_native_program(&kRamProgram);
             g_runtime_ram_code_view = cart_view;
         },
         false},
        {"cartridge view of an unmapped cartridge", [] { view_through_mapper(false); }, true},
        {"cartridge view of a mapped cartridge", [] { view_through_mapper(true); }, false},
        {"mapper turns on after the view is set", [] { view_through_mapper(false), mapped = true; }, false},
        {"another program selected", [] { runtime_select_native_program(&other_program); }, false},
        {"no program selected", [] { runtime_select_native_program(nullptr); }, false},
        {"ARM state", [] { g_cpu.cpsr = 0x1F; }, false},
        {"the row entered last, no cycle since", [] { oxbow::g_active_entry = {kRow, g_runtime_cycles}; }, false},
        {"the row entered last, a cycle since", [] { oxbow::g_active_entry = {kRow, g_runtime_cycles - 1}; }, true},
        {"the enclosing row, no cycle since", [] { oxbow::g_active_outer = {kRow, g_runtime_cycles}; }, false},
        {"another row at this clock", [] { oxbow::g_active_entry = {0x08000101u, g_runtime_cycles}; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        thumb();
        g_runtime_cycles = 100;
        oxbow::g_active_entry = oxbow::g_active_outer = oxbow::ActiveEntry{};
        g_runtime_resume_pc = 0x0800DEADu;
        c.set();
        const oxbow::ActiveEntry before = oxbow::g_active_entry;
        const bool in_place = oxbow::dispatch_chain_enter(0x08000200u, 1u, 0u, kRows);
        const oxbow::ActiveEntry after = oxbow::g_active_entry;
        const uint32_t resume = g_runtime_resume_pc;
        // What the fixture's reset leaves on.
        g_runtime_unwinding = 0;
        g_runtime_trace_enabled = 0;
        g_runtime_observed_pc_count = 0;
        g_runtime_force_interp_hook = nullptr;
        oxbow::g_resumable_context = nullptr;
        g_runtime_cart_view_owner = nullptr;
        g_runtime_cart_view_mapped = nullptr;
        rt_test::reset_runtime();
        runtime_select_native_program(&kProgram);
        oxbow::g_active_entry = oxbow::g_active_outer = oxbow::ActiveEntry{};

        EXPECT_EQ(in_place, c.in_place);
        if (in_place) {
            EXPECT_EQ(after.row, kRow);
            EXPECT_EQ(after.clock, 100u);
            EXPECT_EQ(resume, 0u) << "an entry row starts at the entry, as the loop sets it";
        } else {
            EXPECT_EQ(after.row, before.row) << "nothing changes when the loop is left to take it";
            EXPECT_EQ(after.clock, before.clock);
            EXPECT_EQ(resume, 0x0800DEADu);
        }
    }
    thumb();
    ASSERT_TRUE(oxbow::dispatch_chain_enter(0x08000102u, 1u, 1u, kRows));
    EXPECT_EQ(g_runtime_resume_pc, 0x08000102u) << "a resume row resumes where the loop would";
    oxbow::g_active_entry = oxbow::ActiveEntry{};
}

// A jump whose run has cycles not yet charged compares the clock the loop
// would read once they are: the row entered last is refused only at that
// clock, and the row taken in place is entered at it.
TEST_F(Dispatch, AJumpWithCyclesNotYetChargedChecksTheClockThatCountsThem) {
    constexpr uint64_t kRow = 0x08000200u | 1u;
    constexpr uint64_t kPending = 7;
    struct Case {
        const char* name;
        oxbow::ActiveEntry entered, outer;
        bool in_place;
    };
    const oxbow::ActiveEntry none{};
    const Case cases[] = {
        {"the row entered last, at the charged clock", {kRow, 100 + kPending}, none, false},
        {"the enclosing row, at the charged clock", none, {kRow, 100 + kPending}, false},
        {"the row entered last, before the run's cycles", {kRow, 100}, none, true},
        {"the enclosing row, before the run's cycles", none, {kRow, 100}, true},
        {"another row at the charged clock", {0x08000101u, 100 + kPending}, none, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        thumb();
        g_runtime_cycles = 100;
        oxbow::g_active_entry = c.entered;
        oxbow::g_active_outer = c.outer;
        g_runtime_resume_pc = 0x0800DEADu;
        EXPECT_EQ(oxbow::dispatch_chain_enter(0x08000200u, 1u, 0u, kRows, kPending), c.in_place);
        EXPECT_EQ(g_runtime_cycles, 100u) << "the check charges nothing";
        if (c.in_place) {
            EXPECT_EQ(oxbow::g_active_entry.row, kRow);
            EXPECT_EQ(oxbow::g_active_entry.clock, 100u + kPending);
            EXPECT_EQ(g_runtime_resume_pc, 0u);
        } else {
            EXPECT_EQ(oxbow::g_active_entry.row, c.entered.row);
            EXPECT_EQ(oxbow::g_active_entry.clock, c.entered.clock);
            EXPECT_EQ(g_runtime_resume_pc, 0x0800DEADu);
        }
    }
    oxbow::g_active_entry = oxbow::g_active_outer = oxbow::ActiveEntry{};
}

// A run's jump stops checking its later jumps only when no spin compare can
// hold again while its clock grows: the enclosing row must be behind it. A
// row ahead (a clock put back since) keeps every later jump checked.
TEST_F(Dispatch, ARunsJumpStopsCheckingOnlyWithTheEnclosingRowBehind) {
    constexpr uint64_t kRow = 0x08000200u | 1u;
    constexpr uint64_t kPending = 7;
    struct Case {
        const char* name;
        oxbow::ActiveEntry outer;
        uint32_t taken;
    };
    const Case cases[] = {
        {"no enclosing row", oxbow::ActiveEntry{}, 2},
        {"the enclosing row behind", {0x08000101u, 100 + kPending - 1}, 2},
        {"another row ahead", {0x08000101u, 100 + kPending + 5}, 1},
        {"the target ahead", {kRow, 100 + kPending + 5}, 1},
        {"the target at this clock", {kRow, 100 + kPending}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        thumb();
        g_runtime_cycles = 100;
        oxbow::g_active_entry = oxbow::ActiveEntry{};
        oxbow::g_active_outer = c.outer;
        EXPECT_EQ(oxbow::dispatch_chain_enter_run(0x08000200u, 1u, kRows, kPending), c.taken);
    }
    oxbow::g_active_entry = oxbow::g_active_outer = oxbow::ActiveEntry{};
}

// A function that took a jump in place returns to the loop as the row it
// entered: the loop's spin check compares the next jump with that row.
void fn_spin_self_after_chain() {
    ++g_ran_self;
    runtime_jump(0x08000500);
}
void fn_chain_to_spinner() {
    ++g_ran_c;
    if (oxbow::dispatch_chain_enter(0x08000500u, 1u, 0u, g_chain_rows)) {
        fn_spin_self_after_chain();
        return;
    }
    runtime_jump(0x08000500);
}

TEST_F(Dispatch, TheLoopSpinChecksAgainstTheRowAJumpEnteredInPlace) {
    runtime_select_native_program(&kChainProgram);
    int misses_seen = 0;
    rt_test::doubles().on_miss = [&](uint32_t) { ++misses_seen; };
    thumb();
    runtime_dispatch(0x08000600);
    EXPECT_EQ(g_ran_c, 1);
    EXPECT_EQ(g_ran_self, 1) << "the row that hands its own address back runs once, taken in place or not";
    EXPECT_EQ(misses_seen, 1);
    ASSERT_EQ(rt_test::doubles().misses.size(), 1u);
    EXPECT_EQ(rt_test::doubles().misses[0], 0x08000500u);
}

// A guest call from generated code (runtime_call_dispatch) made from inside
// a row, once to fill the cache the short way reads and once through it:
// both turns end as the dispatch loop would, with the caller's row and its
// enclosing one back in place and one loop left.
namespace calls {
uint32_t g_callee = 0;
int g_depth = 0;
bool g_to_arm = false;  // the call is a BX to ARM code
struct Seen {
    int a, b, c, self, ram, misses;
    uint32_t resume;
    bool restored;
    uint64_t exits;
    bool operator==(const Seen&) const = default;
};
Seen g_seen{};
void fn_thrower() { throw std::runtime_error("yield"); }
void fn_caller() {
    if (g_depth++ != 0) return;
    const oxbow::ActiveEntry entry = oxbow::g_active_entry, outer = oxbow::g_active_outer;
    const uint64_t exits = oxbow::g_dispatch_loop_exits;
    if (g_to_arm) g_cpu.cpsr &= ~CPSR_T_BIT;
    try {
        oxbow::runtime_call_dispatch(g_callee);
    } catch (const std::runtime_error&) {
    }
    g_seen.restored = entry.row == oxbow::g_active_entry.row && entry.clock == oxbow::g_active_entry.clock &&
                      outer.row == oxbow::g_active_outer.row && outer.clock == oxbow::g_active_outer.clock;
    g_seen.exits = oxbow::g_dispatch_loop_exits - exits;
}
const DispatchEntry kCallRows[] = {
    {0x03000040, 1, 0, fn_c},        {0x08000100, 1, 0, fn_a},       {0x08000102, 1, 1, fn_a},
    {0x08000200, 0, 0, fn_b},        {0x08000200, 1, 0, fn_c},       {0x08000300, 1, 0, fn_self},
    {0x08000400, 1, 0, fn_jump_to_b}, {0x08000600, 1, 0, fn_caller}, {0x08000700, 1, 0, fn_thrower},
};
const NativeProgram kCallProgram = {kCallRows, 9, nullptr, 0, nullptr, 0};
}  // namespace calls

TEST_F(Dispatch, CallsTakeTheLoopsWayWhetherTheRowIsCachedOrNot) {
    using namespace calls;
    struct Case {
        const char* name;
        uint32_t callee;
        Seen want;
        bool to_arm = false;
        bool short_when_cached = true;  // the cached turn takes the short way in
    };
    const Case cases[] = {
        {"entry row", 0x08000101, {1, 0, 0, 0, 0, 0, 0, true, 1}},
        {"the Thumb row of a shared pc", 0x08000200, {0, 0, 1, 0, 0, 0, 0xDEAD, true, 1}},
        {"the ARM row of a shared pc", 0x08000200, {0, 1, 0, 0, 0, 0, 0xDEAD, true, 1}, true},
        {"resume row", 0x08000102, {1, 0, 0, 0, 0, 0, 0x08000102, true, 1}},
        {"a jump handed back goes on in the loop", 0x08000400, {0, 0, 2, 0, 0, 0, 0xDEAD, true, 1}},
        {"a row that hands itself back", 0x08000300, {0, 0, 0, 1, 0, 1, 0xDEAD, true, 1}},
        {"the caller's own row at the same clock", 0x08000600, {0, 0, 0, 0, 0, 1, 0xDEAD, true, 1}, false, false},
        {"no Thumb row", 0x08000500, {0, 0, 0, 0, 0, 1, 0xDEAD, true, 1}, false, false},
        {"work RAM", 0x03000040, {0, 0, 1, 0, 0, 0, 0xDEAD, true, 1}, false, false},
        {"a callee that throws", 0x08000700, {0, 0, 0, 0, 0, 0, 0xDEAD, true, 0}},
    };
    for (const Case& c : cases) {
        for (int turn = 0; turn < 2; ++turn) {
            SetUp();
            runtime_select_native_program(&kCallProgram);
            if (turn == 1) {
                // Fill the slot as an earlier dispatch of the callee would.
                (void)runtime_has_static_entry(c.callee & ~1u, c.to_arm ? 0 : 1);
            }
            thumb();
            g_runtime_cycles = 100;
            g_callee = c.callee;
            g_to_arm = c.to_arm;
            g_depth = 0;
            g_seen = Seen{};
            const uint64_t short_calls = oxbow::g_dispatch_short_calls;
            runtime_dispatch(0x08000600);
            EXPECT_EQ(oxbow::g_dispatch_short_calls - short_calls, turn == 1 && c.short_when_cached ? 1u : 0u)
                << c.name << (turn ? " (cached)" : "");
            g_seen.a = g_ran_a;
            g_seen.b = g_ran_b;
            g_seen.c = g_ran_c;
            g_seen.self = g_ran_self;
            g_seen.ram = g_ran_ram;
            g_seen.misses = static_cast<int>(rt_test::doubles().misses.size());
            g_seen.resume = g_resume_seen;
            EXPECT_TRUE(g_seen == c.want) << c.name << (turn ? " (cached)" : "") << ": a=" << g_seen.a
                                          << " c=" << g_seen.c << " self=" << g_seen.self
                                          << " misses=" << g_seen.misses << " resume=" << std::hex << g_seen.resume
                                          << " restored=" << g_seen.restored << " exits=" << g_seen.exits;
            EXPECT_EQ(oxbow::g_active_entry.row, oxbow::ActiveEntry{}.row) << c.name;
        }
    }
}

// A guest call from an overlay (runtime_overlay_call_dispatch) made from
// inside a row: the short way only for plain code, cartridge or work RAM,
// whose cached slot says it has no row, which then runs as the loop would
// (its overlay or the miss path, and any jump handed back); anything else
// takes the loop.
namespace overlay_calls {
uint32_t g_callee = 0;
void fn_caller() { oxbow::runtime_overlay_call_dispatch(g_callee); }
const DispatchEntry kCallerRows[] = {{0x08000100, 1, 0, fn_a}, {0x08000200, 1, 0, fn_c}, {0x08000600, 1, 0, fn_caller}};
const NativeProgram kCallerProgram = {kCallerRows, 3, nullptr, 0, nullptr, 0};
int g_observed = 0;
int g_ram_hooked = 0;
}  // namespace overlay_calls

TEST_F(Dispatch, OverlayCallsTakeTheShortWayOnlyIntoACachedRowlessSlot) {
    using namespace overlay_calls;
    constexpr uint32_t kRowless = 0x08000800;
    enum Overlay { kNone, kRuns, kRunsThenJumps };
    struct Case {
        const char* name;
        uint32_t callee;
        bool cached;
        Overlay overlay;
        void (*force)();  // what else the call meets (nullptr: nothing)
        bool short_way;
        int overlay_runs, misses, a, c;
        bool observed = false;
    };
    const auto observe = [] {
        g_runtime_observed_pcs[0] = kRowless;
        g_runtime_observed_pc_count = 1;
        g_runtime_dispatch_observer = [](uint32_t pc, uint32_t) { g_observed += pc == kRowless; };
    };
    const auto templates = [] {
        static const NativeProgram with_templates = {kCallerRows, 3, kTemplates, 2, kEntries, 5};
        runtime_select_native_program(&with_templates);
    };
    constexpr uint32_t kRamCallee = 0x03000800;
    const auto ram_hook = [] {
        g_runtime_ram_dispatch_hook = [](uint32_t pc, uint32_t) { return g_ram_hooked += pc == kRamCallee, 1; };
    };
    const Case cases[] = {
        {"a cached slot with no row, its overlay", kRowless, true, kRuns, nullptr, true, 1, 0, 0, 0},
        {"an empty slot, its overlay", kRowless, false, kRuns, nullptr, false, 1, 0, 0, 0},
        {"a cached slot with no row, the miss path", kRowless, true, kNone, nullptr, true, 0, 1, 0, 0},
        {"an empty slot, the miss path", kRowless, false, kNone, nullptr, false, 0, 1, 0, 0},
        {"an overlay that hands back a jump", kRowless, true, kRunsThenJumps, nullptr, true, 1, 0, 0, 1},
        {"a cached slot with a row", 0x08000100, true, kRuns, nullptr, false, 0, 0, 1, 0},
        {"an observer watching the callee", kRowless, true, kRuns, observe, false, 1, 0, 0, 0, true},
        {"work-RAM templates registered", kRowless, true, kRuns, templates, false, 1, 0, 0, 0},
        {"a work-RAM callee, its cached slot with no row", kRamCallee, true, kRuns, nullptr, true, 1, 0, 0, 0},
        {"a work-RAM callee, an empty slot", kRamCallee, false, kRuns, nullptr, false, 1, 0, 0, 0},
        {"a work-RAM callee, the miss path", kRamCallee, true, kNone, nullptr, true, 0, 1, 0, 0},
        {"a work-RAM callee the RAM hook takes", kRamCallee, true, kRuns, ram_hook, false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        runtime_select_native_program(&kCallerProgram);
        g_observed = 0;
        g_ram_hooked = 0;
        if (c.force) c.force();
        thumb();
        if (c.cached) (void)runtime_has_static_entry(c.callee, 1);
        int overlay_runs = 0;
        if (c.overlay != kNone)
            rt_test::doubles().overlay = [&](uint32_t pc, int) {
                if (pc != c.callee) return 0;
                ++overlay_runs;
                if (c.overlay == kRunsThenJumps) runtime_jump(0x08000200);
                return 1;
            };
        g_callee = c.callee | 1u;
        const uint64_t short_calls = oxbow::dispatch_short_call_count(), exits = oxbow::dispatch_loop_exit_count();
        runtime_dispatch(0x08000601);
        EXPECT_EQ(oxbow::dispatch_short_call_count() - short_calls, c.short_way ? 1u : 0u);
        EXPECT_EQ(overlay_runs, c.overlay_runs);
        EXPECT_EQ(static_cast<int>(rt_test::doubles().misses.size()), c.misses);
        EXPECT_EQ(g_ran_a, c.a);
        EXPECT_EQ(g_ran_c, c.c);
        EXPECT_EQ(oxbow::dispatch_loop_exit_count() - exits, 2u) << "the call's loop, then the caller's";
        EXPECT_EQ(oxbow::g_active_entry.row, oxbow::ActiveEntry{}.row);
        EXPECT_EQ(g_observed, c.observed ? 1 : 0) << "the full resolve tells the observer";
        EXPECT_EQ(g_ram_hooked, c.force == +ram_hook ? 1 : 0) << "the full resolve asks the RAM hook";
        g_runtime_observed_pc_count = 0;
        g_runtime_dispatch_observer = nullptr;
        g_runtime_ram_dispatch_hook = nullptr;
        rt_test::doubles().overlay = nullptr;
    }
}

// The loader's row for a callee answers in place only while it is of the
// current generation, for that key, and marked plain; otherwise the loader
// is asked, as it always was.
namespace overlay_rows {
int g_row_runs = 0;
void fn_row() { ++g_row_runs; }
// The Thumb callee's slot cached rowless, and the row the loader would
// leave for it, counting into calls and total.
oxbow::OverlayCallRow& plant_row(uint32_t callee, uint64_t& calls, uint64_t& total) {
    (void)runtime_has_static_entry(callee, 1);
    const uint64_t key = oxbow::overlay_call_key(callee, 1);
    oxbow::OverlayCallRow& row = oxbow::overlay_call_row(key);
    row = oxbow::OverlayCallRow{oxbow::g_overlay_call_generation, key, &calls, fn_row, &calls, &total};
    return row;
}
// A case's start after the fixture's: the caller's program in Thumb state,
// the callee's row planted, the loader's asks for it counted into asked.
oxbow::OverlayCallRow& start_case(uint32_t callee, uint64_t& calls, uint64_t& total, int& asked) {
    runtime_select_native_program(&overlay_calls::kCallerProgram);
    g_cpu.cpsr = 0x3F;
    oxbow::OverlayCallRow& row = plant_row(callee, calls, total);
    rt_test::doubles().overlay = [&asked, callee](uint32_t pc, int) { return asked += pc == callee, 1; };
    g_row_runs = 0;
    overlay_calls::g_callee = callee | 1u;
    return row;
}
}  // namespace overlay_rows

TEST_F(Dispatch, AnOverlayCallRunsTheLoadersRowOnlyWhileItHolds) {
    using namespace overlay_calls;
    using namespace overlay_rows;
    constexpr uint32_t kCallee = 0x08000800;
    struct Case {
        const char* name;
        void (*spoil)(oxbow::OverlayCallRow&);  // nullptr: the row as the loader left it
        bool in_place;
    };
    const Case cases[] = {
        {"the row as the loader left it", nullptr, true},
        {"an older generation", [](oxbow::OverlayCallRow& r) { --r.generation; }, false},
        {"another key in the slot", [](oxbow::OverlayCallRow& r) { r.key ^= 1u << 10; }, false},
        {"not plain (work RAM, or a build waiting)", [](oxbow::OverlayCallRow& r) { r.plain = nullptr; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        uint64_t calls = 0, total = 0;
        int asked = 0;
        oxbow::OverlayCallRow& row = start_case(kCallee, calls, total, asked);
        if (c.spoil) c.spoil(row);
        runtime_dispatch(0x08000601);
        EXPECT_EQ(g_row_runs, c.in_place ? 1 : 0);
        EXPECT_EQ(asked, c.in_place ? 0 : 1);
        EXPECT_EQ(calls, c.in_place ? 1u : 0u) << "the entry's count";
        EXPECT_EQ(total, c.in_place ? 1u : 0u) << "the loader's count";
        EXPECT_TRUE(rt_test::doubles().misses.empty());
        row = oxbow::OverlayCallRow{};
        rt_test::doubles().overlay = nullptr;
    }
}

// Once a call found the callee rowless under the current tables, the next
// one runs the loader's row at once; anything that may change the tables
// or the installed set in between sends it the long way again.
TEST_F(Dispatch, AnOverlayCallSettledOnARowKeepsItOnlyWhileTheTablesStand) {
    using namespace overlay_calls;
    using namespace overlay_rows;
    constexpr uint32_t kCallee = 0x08000800, kRamCallee = 0x03000800;
    struct Case {
        const char* name;
        uint32_t callee;
        void (*between)();
        bool second_short, second_asks_loader;
        int row_runs;
        bool hooked = false;
    };
    const Case cases[] = {
        {"nothing", kCallee, [] {}, true, false, 2},
        {"the program selected again", kCallee, [] { runtime_select_native_program(&kCallerProgram); }, false, false, 2},
        {"the installed set changed", kCallee, [] { ++oxbow::g_overlay_call_generation; }, true, true, 1},
        {"a work-RAM hook, the callee in the cartridge", kCallee, [] {
             g_runtime_ram_dispatch_hook = [](uint32_t, uint32_t) { return 0; };
         }, true, false, 2},
        {"a hook for the callee's region", kRamCallee, [] {
             g_runtime_ram_dispatch_hook = [](uint32_t pc, uint32_t) { return g_ram_hooked += pc == 0x03000800, 1; };
         }, false, false, 1, true},
        {"the row not to run in place (work RAM)", kCallee, [] {
             oxbow::overlay_call_row(oxbow::overlay_call_key(0x08000800, 1)).plain = nullptr;
         }, true, true, 1},
        // The cache only remembers a search: a settled callee needs no slot.
        {"the callee's cached slot taken by another address", kCallee, [] {
             (void)runtime_has_static_entry(0x08002804, 1);
         }, true, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        uint64_t calls = 0, total = 0;
        int asked = 0;
        oxbow::OverlayCallRow& row = start_case(c.callee, calls, total, asked);
        g_ram_hooked = 0;
        runtime_dispatch(0x08000601);
        ASSERT_EQ(g_row_runs, 1);
        c.between();
        const uint64_t short_calls = oxbow::dispatch_short_call_count();
        runtime_dispatch(0x08000601);
        EXPECT_EQ(oxbow::dispatch_short_call_count() - short_calls, c.second_short ? 1u : 0u);
        EXPECT_EQ(asked, c.second_asks_loader ? 1 : 0);
        EXPECT_EQ(g_row_runs, c.row_runs);
        EXPECT_EQ(g_ram_hooked, c.hooked ? 1 : 0);
        EXPECT_TRUE(rt_test::doubles().misses.empty());
        row = oxbow::OverlayCallRow{};
        g_runtime_ram_dispatch_hook = nullptr;
        rt_test::doubles().overlay = nullptr;
    }
}

}  // namespace
