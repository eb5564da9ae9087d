// A guest call from generated code (RUNTIME_CALL) on a console: the callee
// entered through the dispatch loop's short way once its row is cached, and
// every way a callee can come back, each taken twice so that the second
// call finds the row cached: the caller goes on only after a return to its
// own return address, and the call-return stack ends as it began.
#include <gtest/gtest.h>

#include "console_fixture.h"
#include "runtime/arm/call_return_stack.h"
#include "runtime/arm/dispatch.h"
// Last: the generated code's names and macros, as a generated unit sees them.
#include "selfheal/codegen/overlay_runtime_arm.h"

namespace {

constexpr uint32_t kCaller = 0x08000100u, kReturn = 0x08000104u, kOuter = 0x08000500u;
constexpr uint32_t kCallee = 0x08000200u, kLanding = 0x08000300u;

enum class Back { Returns, ReturnsElsewhere, Yields, ReturnsToAnOuterCall, JumpsOnThenReturns };
Back g_back = Back::Returns;
bool g_went_on = false;
int g_landed = 0;

// The call's three forms: alone, then the next frame's step, or its tick.
enum class Form { Call, CallStep, CallTick };
Form g_form = Form::Call;

void caller() {
    uint32_t cyc = 3u;
    g_cpu.R[14] = kReturn | 1u;
    g_cpu.R[15] = kCallee;
    switch (g_form) {
    case Form::Call: RUNTIME_CALL(kReturn, cyc, kCallee); break;
    case Form::CallStep: RUNTIME_CALL_STEP(kReturn, cyc, kCallee, kReturn); break;
    case Form::CallTick: RUNTIME_CALL_TICK(kReturn, cyc, kCallee, kReturn); break;
    }
    g_went_on = cyc == 0u;
}

// The callee's return site, as generated code ends a BX LR or POP {PC}.
void return_to(uint32_t to) {
    g_cpu.R[15] = to;
    runtime_tick(3u);
    if (runtime_call_should_return(g_cpu.R[15])) return;
    OXBOW_TAIL_DISPATCH(to | 1u);
}

void callee() {
    runtime_tick(2u);
    switch (g_back) {
    case Back::Returns: return return_to(g_cpu.R[14] & ~1u);
    case Back::ReturnsElsewhere: return return_to(kLanding);
    case Back::ReturnsToAnOuterCall: return return_to(kOuter);
    case Back::JumpsOnThenReturns: OXBOW_TAIL_DISPATCH(kLanding | 1u);
    case Back::Yields:
        // As a yield check between two instructions leaves (an interrupt due).
        g_cpu.R[15] = kCallee + 2u;
        return;
    }
}

void landing() {
    ++g_landed;
    if (g_back == Back::JumpsOnThenReturns) return return_to(g_cpu.R[14] & ~1u);
    g_cpu.R[15] = kLanding + 2u;  // ends plainly, as after a yield
}

const DispatchEntry kRows[] = {{kCaller, 1, 0, caller}, {kCallee, 1, 0, callee}, {kLanding, 1, 0, landing}};
const NativeProgram kProgram = {kRows, 3, nullptr, 0, nullptr, 0};

class GuestCall : public ConsoleTest {
protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        runtime_select_native_program(&kProgram);
    }
    void TearDown() override {
        runtime_select_native_program(nullptr);
        ConsoleTest::TearDown();
    }
};

TEST_F(GuestCall, TheCallerGoesOnOnlyAfterAReturnToItsOwnAddress) {
    struct Case {
        const char* name;
        Back back;
        bool went_on;
        int landed;
        uint32_t r15;
        uint32_t depth;  // with the outer call's entry under the call
    };
    const Case cases[] = {
        {"returns", Back::Returns, true, 0, kReturn, 1},
        {"returns elsewhere", Back::ReturnsElsewhere, false, 1, kLanding + 2u, 1},
        {"an interrupt inside the callee", Back::Yields, false, 0, kCallee + 2u, 1},
        {"returns past its caller to an outer call", Back::ReturnsToAnOuterCall, false, 0, kOuter, 0},
        {"jumps on, then returns", Back::JumpsOnThenReturns, true, 1, kReturn, 1},
    };
    for (const Case& c : cases) {
        for (int turn = 0; turn < 2; ++turn) {
            runtime_call_stack_reset();
            runtime_call_push_return(kOuter);
            g_back = c.back;
            g_went_on = false;
            g_landed = 0;
            g_cpu.cpsr = (g_cpu.cpsr & ~0x1Fu) | 0x1Fu | CPSR_T_BIT;
            const uint64_t before = g_runtime_cycles;
            runtime_dispatch(kCaller | 1u);
            const char* when = turn ? " (cached)" : "";
            EXPECT_EQ(g_went_on, c.went_on) << c.name << when;
            EXPECT_EQ(g_landed, c.landed) << c.name << when;
            EXPECT_EQ(g_cpu.R[15], c.r15) << c.name << when;
            EXPECT_EQ(runtime_call_stack_depth(), c.depth) << c.name << when;
            EXPECT_EQ(g_runtime_cycles - before, c.back == Back::Yields ? 5u : 8u) << c.name << when;
            EXPECT_FALSE(runtime_session_stopped()) << c.name << when;
        }
    }
    runtime_call_stack_reset();
}

// Each form goes on past a return with nothing left to charge, and stops
// where the callee came back elsewhere.
TEST_F(GuestCall, EachFormOfTheCallChargesOnlyWhatRan) {
    struct Case {
        const char* name;
        Form form;
        Back back;
        bool went_on;
        uint32_t r15;
    };
    const Case cases[] = {
        {"call", Form::Call, Back::Returns, true, kReturn},
        {"call, then a step", Form::CallStep, Back::Returns, true, kReturn},
        {"call, then a tick", Form::CallTick, Back::Returns, true, kReturn},
        {"call, then a step, back elsewhere", Form::CallStep, Back::ReturnsElsewhere, false, kLanding + 2u},
        {"call, then a tick, back elsewhere", Form::CallTick, Back::ReturnsElsewhere, false, kLanding + 2u},
    };
    for (const Case& c : cases) {
        for (int turn = 0; turn < 2; ++turn) {
            runtime_call_stack_reset();
            runtime_call_push_return(kOuter);
            g_form = c.form;
            g_back = c.back;
            g_went_on = false;
            g_cpu.cpsr = (g_cpu.cpsr & ~0x1Fu) | 0x1Fu | CPSR_T_BIT;
            const uint64_t before = g_runtime_cycles;
            runtime_dispatch(kCaller | 1u);
            const char* when = turn ? " (cached)" : "";
            EXPECT_EQ(g_went_on, c.went_on) << c.name << when;
            EXPECT_EQ(g_cpu.R[15], c.r15) << c.name << when;
            EXPECT_EQ(runtime_call_stack_depth(), 1u) << c.name << when;
            EXPECT_EQ(g_runtime_cycles - before, 8u) << c.name << when;
        }
    }
    g_form = Form::Call;
    runtime_call_stack_reset();
}

// The ways into a call that leave its common path (no room for the return,
// a trace to record, the caller's cycles not answered in place): the same
// cycles, the same return, the caller going on.
TEST_F(GuestCall, ACallOffItsCommonPathComesBackTheSame) {
    static uint32_t full[RUNTIME_CALL_RETURN_CAPACITY];
    for (uint32_t i = 0; i < RUNTIME_CALL_RETURN_CAPACITY; ++i) full[i] = kOuter + 8u * i;
    struct Case {
        const char* name;
        void (*set)();
        uint32_t depth_after;
    };
    const Case cases[] = {
        {"plain", [] { runtime_call_push_return(kOuter); }, 1},
        {"trace events", [] {
             runtime_call_push_return(kOuter);
             g_runtime_trace_enabled = 1;
         }, 1},
        {"an event due within the caller's cycles", [] {
             runtime_call_push_return(kOuter);
             g_event_budget = 1;
         }, 1},
        // Host-less entries: the push evicts the older half to make room.
        {"a call-return stack full", [] { runtime_call_stack_restore(full, RUNTIME_CALL_RETURN_CAPACITY); },
         RUNTIME_CALL_RETURN_CAPACITY / 2},
    };
    g_back = Back::Returns;
    for (const Case& c : cases) {
        for (int turn = 0; turn < 2; ++turn) {
            runtime_call_stack_reset();
            g_went_on = false;
            g_cpu.cpsr = (g_cpu.cpsr & ~0x1Fu) | 0x1Fu | CPSR_T_BIT;
            c.set();
            const uint64_t before = g_runtime_cycles;
            runtime_dispatch(kCaller | 1u);
            g_runtime_trace_enabled = 0;
            const char* when = turn ? " (cached)" : "";
            EXPECT_TRUE(g_went_on) << c.name << when;
            EXPECT_EQ(g_cpu.R[15], kReturn) << c.name << when;
            EXPECT_EQ(runtime_call_stack_depth(), c.depth_after) << c.name << when;
            EXPECT_EQ(g_runtime_cycles - before, 8u) << c.name << when;
            EXPECT_FALSE(runtime_session_stopped()) << c.name << when;
        }
    }
    runtime_call_stack_reset();
}

}  // namespace
