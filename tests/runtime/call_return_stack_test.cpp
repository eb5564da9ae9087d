/*
 * Exercises the runtime's global call-return stack: pushing return addresses, matching a return
 * against them, cancelling, restoring, and what happens when the stack is full. The directed tests
 * drive the full functions and check depth, floor, host-less count and stop state after each step.
 * The last test replays seeded random operations twice, once through the full functions and once
 * through the inline forms, and compares a snapshot taken after every operation. All of them share
 * the same globals, so each starts from a runtime reset.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "arm_test_doubles.h"
#include "runtime/arm/call_return_inline.h"
#include "runtime/arm/dispatch.h"

namespace {

// Resets on both sides of a test because the stack, floor and marks are globals that would
// otherwise carry over from one test to the next.
class CallReturnStack : public ::testing::Test {
protected:
    void SetUp() override { rt_test::reset_runtime(); }
    void TearDown() override { rt_test::reset_runtime(); }
};

TEST_F(CallReturnStack, ReturnToADeeperEntryPopsEverythingAbove) {
    runtime_call_push_return(0x08000101);
    runtime_call_push_return(0x08000200);
    EXPECT_EQ(runtime_call_stack_data()[0], 0x08000100u) << "bit 0 is cleared";
    EXPECT_TRUE(runtime_call_should_return(0x08000101)) << "bit 0 of the target is ignored";
    EXPECT_EQ(runtime_call_stack_depth(), 0u);
    // The earlier match removed its own entry as well as the one above it, so the same address
    // finds an empty stack.
    EXPECT_FALSE(runtime_call_should_return(0x08000100));
}

TEST_F(CallReturnStack, FloorHidesInterruptedEntries) {
    runtime_call_push_return(0x08000100);
    runtime_call_push_return(0x08000200);
    // With the floor at 2, entries 0 and 1 stay stored but cannot be matched or popped; only the
    // entry pushed next, at index 2, is in reach.
    g_call_return_floor = 2;
    runtime_call_push_return(0x08000300);
    EXPECT_FALSE(runtime_call_should_return(0x08000100));
    EXPECT_EQ(runtime_call_stack_depth(), 3u);
    runtime_call_cancel_return(0x08000200);
    EXPECT_EQ(runtime_call_stack_depth(), 3u) << "cancel of an entry not on top does nothing";
    runtime_call_cancel_return(0x08000301);
    EXPECT_EQ(runtime_call_stack_depth(), 2u);
    // 0x08000200 is now the top entry, but depth equals the floor, so the cancel is refused.
    runtime_call_cancel_return(0x08000200);
    EXPECT_EQ(runtime_call_stack_depth(), 2u) << "cancel never goes below the floor";
}

TEST_F(CallReturnStack, FullHostlessStackEvictsTheOlderHalf) {
    std::vector<uint32_t> values(1024);
    for (uint32_t i = 0; i < 1024; ++i) values[i] = 0x08000000 + 4 * i;
    // Restored entries all count as host-less, which makes them eligible for eviction when a push
    // finds the stack full.
    runtime_call_stack_restore(values.data(), 1024);
    EXPECT_EQ(g_call_return_hostless, 1024u);
    testing::internal::CaptureStderr();
    runtime_call_push_return(0x08100000);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(runtime_call_stack_depth(), 513u);
    EXPECT_EQ(g_call_return_hostless, 512u);
    // Entries 0 to 511 were dropped and the rest slid down, so old entry 512 is now at index 0 and
    // the new push lands at index 512.
    EXPECT_EQ(runtime_call_stack_data()[0], 0x08000000u + 4 * 512);
    EXPECT_EQ(runtime_call_stack_data()[512], 0x08100000u);
    EXPECT_NE(err.find("evicted 512 host-less call-return entries at return_pc=0x08100000 (eviction #1)"),
              std::string::npos)
        << err;
    // A return into a restored entry lowers the host-less mark.
    EXPECT_TRUE(runtime_call_should_return(0x08000000 + 4 * 600));
    // Old entry 600 sits at index 600 - 512 = 88 after the eviction. Returning to it leaves 88
    // entries, so the host-less count drops from 512 to 88.
    EXPECT_EQ(g_call_return_hostless, 88u);
}

TEST_F(CallReturnStack, RestoreCapsAtCapacityAndKeepsTheFloor) {
    std::vector<uint32_t> values(1100, 0x08000000);
    g_call_return_floor = 3;
    runtime_call_stack_restore(values.data(), 1100);
    EXPECT_EQ(runtime_call_stack_depth(), 1024u);
    EXPECT_EQ(runtime_call_stack_floor(), 3u);
    g_call_return_floor = 0;
}

TEST_F(CallReturnStack, OverflowWithNothingToEvictStopsTheSession) {
    // Pushed entries, unlike restored ones, are not host-less, so the 1024 that fill the stack
    // leave nothing to evict.
    for (uint32_t i = 0; i < 1024; ++i) runtime_call_push_return(0x08000000 + 4 * i);
    EXPECT_FALSE(runtime_session_stopped());
    runtime_call_push_return(0x08001000);
    EXPECT_TRUE(runtime_session_stopped());
    EXPECT_EQ(runtime_call_stack_depth(), 1024u) << "the call is not recorded";
    EXPECT_NE(std::string(runtime_session_stop_message()).find("call-return stack full at return_pc=0x08001000"),
              std::string::npos)
        << runtime_session_stop_message();
    runtime_clear_session_stop();
}

// A kept call's mark names a depth; anything that moves the stack's entries
// other than a push or a pop makes that depth mean another call, so the mark
// must not survive it (a return there would hand a run to the wrong caller).
TEST_F(CallReturnStack, EveryMoveOfTheEntriesClearsTheKeptCallsMark) {
    struct Case {
        const char* what;
        void (*move)();
    };
    static const Case cases[] = {
        {"eviction",
         [] {
             std::vector<uint32_t> values(1024, 0x08000040u);
             runtime_call_stack_restore(values.data(), 1024);
             // Set after the restore, which itself clears the mark, so that only the push's
             // eviction can account for the zero checked below.
             g_call_return_kept = 1024;
             testing::internal::CaptureStderr();
             runtime_call_push_return(0x08100000);
             testing::internal::GetCapturedStderr();
         }},
        {"restore",
         [] {
             // The same two entries already on the stack: a restore clears the mark even when
             // depth and contents come out unchanged.
             const uint32_t values[2] = {0x08000100u, 0x08000200u};
             runtime_call_stack_restore(values, 2);
         }},
        {"reset", [] { runtime_call_stack_reset(); }},
    };
    for (const Case& c : cases) {
        rt_test::reset_runtime();
        runtime_call_push_return(0x08000100);
        runtime_call_push_return(0x08000200);
        g_call_return_kept = 2;
        c.move();
        EXPECT_EQ(g_call_return_kept, 0u) << c.what;
    }
}

// The inline push and return check of generated call and return sites
// against the full functions, over random sequences that reach the floor,
// deeper matches, eviction and overflow.
struct StackState {
    // Holds the live entries from the bottom up, plus one extra word that run_sequence appends for
    // the operation's answer.
    std::vector<uint32_t> entries;
    uint32_t floor, hostless, evictions;
    bool stopped;
    bool operator==(const StackState&) const = default;
};

StackState stack_state() {
    return {std::vector<uint32_t>(g_call_return_stack, g_call_return_stack + g_call_return_depth), g_call_return_floor,
            g_call_return_hostless, static_cast<uint32_t>(g_runtime_call_return_evictions),
            runtime_session_stopped() != 0};
}

std::vector<StackState> run_sequence(uint32_t seed, bool inline_forms) {
    rt_test::reset_runtime();
    g_runtime_call_return_evictions = 0;
    std::mt19937 rng(seed);
    std::vector<StackState> states;
    // Between 1 and 1023 entries. They are drawn even when the restore is skipped, so both forms
    // consume the same random numbers for a seed.
    std::vector<uint32_t> start(1 + rng() % 1023);
    for (uint32_t& v : start) v = 0x08000000u + 2u * (rng() % 16u);
    if (rng() & 1u) runtime_call_stack_restore(start.data(), static_cast<uint32_t>(start.size()));
    for (int op = 0; op < 400; ++op) {
        // Just 16 distinct halfword addresses, with bit 0 set at random, so that returns and
        // cancels often match and duplicates are common.
        const uint32_t address = 0x08000000u + 2u * (rng() % 16u) + (rng() & 1u);
        // Stays -1 for operations that give no answer, and is stored as 0xFFFFFFFF, distinct from
        // a false or true result.
        int answer = -1;
        switch (rng() % 8u) {
        case 0:
        case 1:
        case 2:
            if (inline_forms)
                oxbow::call_push_return_inline(address);
            else
                runtime_call_push_return(address);
            break;
        case 3:
        case 4:
        case 5:
            answer = inline_forms ? oxbow::call_should_return_inline(address) : runtime_call_should_return(address);
            break;
        case 6:
            runtime_call_cancel_return(address);
            break;
        default:
            // Picks a floor from 0 to depth inclusive; a floor equal to depth hides every current
            // entry.
            g_call_return_floor = g_call_return_depth ? static_cast<uint32_t>(rng() % (g_call_return_depth + 1u)) : 0u;
            break;
        }
        states.push_back(stack_state());
        states.back().entries.push_back(static_cast<uint32_t>(answer));
    }
    runtime_clear_session_stop();
    return states;
}

TEST_F(CallReturnStack, InlineSiteFormsMatchTheFullFunctions) {
    testing::internal::CaptureStderr();
    for (uint32_t seed = 1; seed <= 200; ++seed) {
        const std::vector<StackState> full = run_sequence(seed, false);
        const std::vector<StackState> fast = run_sequence(seed, true);
        ASSERT_EQ(full.size(), fast.size());
        // Stops at the first differing operation, since later ones build on the diverged state.
        for (std::size_t i = 0; i < full.size(); ++i) ASSERT_TRUE(full[i] == fast[i]) << "seed " << seed << " op " << i;
    }
    testing::internal::GetCapturedStderr();
    g_call_return_floor = 0;
}

}  // namespace
