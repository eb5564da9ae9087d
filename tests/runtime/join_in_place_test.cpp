// A join inside a cartridge function that the finder gave its own row is
// taken in place only where the loop would take that row with no effect but
// entering it: with one of the loop's switches on, the entry hook on, another
// table or the mapper's view, the jump asks the loop's check as any jump to a
// row does. A run that holds 2 asks nothing.
#include <gtest/gtest.h>

#include <string>

#include "console_fixture.h"
// Last: the generated code's names and macros, as a generated unit sees them.
#include "selfheal/codegen/overlay_runtime_arm.h"

namespace {

constexpr std::uint32_t kJoin = 0x08000120u;
const DispatchEntry kOurs[1] = {};
const DispatchEntry kOther[1] = {};

enum Outcome { Asked, Joined, JoinedHolding2 };

// A member's jump to the next member's row, as a region emits it; the check
// it asks stands for the loop's.
Outcome jump(std::uint32_t run) {
    uint32_t _run = run;
    int64_t _racc = 40;
    uint32_t _chain_pc = 0u;
    void* _chain_to = nullptr;
    OXBOW_JOIN_RUN(kJoin, 1u, kOurs, asked, J_08000120);
    return Asked;
asked:
    EXPECT_EQ(_chain_pc, kJoin);
    EXPECT_EQ(_chain_to, &&J_08000120);
    return Asked;
J_08000120:
    return _run == 2u ? JoinedHolding2 : Joined;
}

void note(std::uint32_t) {}

class JoinInPlace : public ConsoleTest {};

TEST_F(JoinInPlace, OnlyAJumpTheLoopWouldTakeAsItIsGoesInPlace) {
    struct Case {
        const char* name;
        bool hook, trace, other_table, full_resolve, outer_behind;
        Outcome run_off, run_on, run_holding_2;
    };
    const Case cases[] = {
        {"plain", false, false, false, false, false, Joined, Joined, JoinedHolding2},
        {"the enclosing row entered before", false, false, false, false, true, Joined, JoinedHolding2, JoinedHolding2},
        {"the entry hook on", true, false, false, false, true, Asked, Asked, JoinedHolding2},
        {"a loop switch on", false, true, false, false, true, Asked, Asked, JoinedHolding2},
        {"another table", false, false, true, false, true, Asked, Asked, JoinedHolding2},
        {"the mapper's view", false, false, false, true, true, Asked, Asked, JoinedHolding2},
    };
    const DispatchEntry* const table = oxbow::g_chain_table;
    const bool* const resolve = oxbow::g_cart_needs_full_resolve;
    const oxbow::ActiveEntry entry = oxbow::g_active_entry, outer = oxbow::g_active_outer;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        static bool full;
        full = c.full_resolve;
        oxbow::g_cart_needs_full_resolve = &full;
        oxbow::g_chain_table = c.other_table ? kOther : kOurs;
        g_runtime_fn_entry_hook = c.hook ? note : nullptr;
        g_runtime_trace_enabled = c.trace ? 1 : 0;
        oxbow::g_active_entry = oxbow::ActiveEntry{0x08000101u, 500u};
        oxbow::g_active_outer = oxbow::ActiveEntry{0x08000201u, c.outer_behind ? 400u : 500u};
        oxbow::g_chain_run_base = 0u;
        EXPECT_EQ(jump(0u), c.run_off);
        EXPECT_EQ(jump(1u), c.run_on);
        // Holding 2, the run's later jumps find the base the check would set.
        if (c.run_on == JoinedHolding2) {
            EXPECT_EQ(oxbow::g_chain_run_base,
                      oxbow::dispatch_progress_clock() + static_cast<std::uint64_t>(g_event_budget));
        }
        EXPECT_EQ(jump(2u), c.run_holding_2);
        // The row entered last is still the one before: nothing was entered.
        EXPECT_EQ(oxbow::g_active_entry.row, 0x08000101u);
    }
    g_runtime_fn_entry_hook = nullptr;
    g_runtime_trace_enabled = 0;
    oxbow::g_chain_table = table;
    oxbow::g_cart_needs_full_resolve = resolve;
    oxbow::g_active_entry = entry;
    oxbow::g_active_outer = outer;
}

}  // namespace
