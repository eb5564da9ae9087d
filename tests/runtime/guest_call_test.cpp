// A guest call from generated code (RUNTIME_CALL) on a console: the callee
// entered through the dispatch loop's short way once its row is cached, and
// every way a callee can come back, each taken twice so that the second
// call finds the row cached: the caller goes on only after a return to its
// own return address, and the call-return stack ends as it began.
#include <gtest/gtest.h>

#include <string>

#include "console_fixture.h"
#include "runtime/arm/call_return_stack.h"
#include "runtime/arm/dispatch.h"
#include "runtime/diagnostics/runtime_trace.h"
// Last: the generated code's names and macros, as a generated unit sees them.
#include "selfheal/codegen/overlay_runtime_arm.h"

namespace {

constexpr uint32_t kCaller = 0x08000100u, kReturn = 0x08000104u, kOuter = 0x08000500u;
constexpr uint32_t kCallee = 0x08000200u, kLanding = 0x08000300u;

enum class Back { Returns, ReturnsElsewhere, Yields, ReturnsToAnOuterCall, JumpsOnThenReturns, JumpsToFetchedRam };
// Work-RAM code the callee jumps to, whose words changed after the callee's
// last fetch took them: movs r0,#1; bx lr there now, movs r0,#2; bx lr fetched.
constexpr uint32_t kRam = 0x03002000u;
constexpr uint16_t kRamNow[] = {0x2001u, 0x4770u}, kRamFetched[] = {0x2002u, 0x4770u};
Back g_back = Back::Returns;
bool g_went_on = false;
int g_landed = 0;

// The call's three forms: alone, then the next frame's step, or its tick.
enum class Form { Call, CallStep, CallTick };
Form g_form = Form::Call;

// What the callee finds before its first tick: whatever the call's own tick
// had due is done by then.
struct AtCallee {
    uint64_t pending;
    int64_t budget;
    uint64_t irq_entries;
    uint32_t irq_depth;
    uint32_t dma_steal;
    uint32_t pushed;  // the last push traced (0: none)
};
AtCallee g_at_callee{};
uint32_t g_observed = 0;  // the last address the dispatch observer saw
const gba::GbaIo* g_io = nullptr;

uint32_t last_traced_push() {
    RuntimeTraceRecord r[8];
    const uint32_t n = runtime_trace_copy_recent(r, 8);
    for (uint32_t i = n; i > 0; --i)
        if (r[i - 1].kind == kTraceCall && r[i - 1].aux == 1) return r[i - 1].address;
    return 0;
}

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
    g_at_callee = {g_pending_cycles, g_event_budget, g_runtime_irq_entries, g_irq_nest_depth, g_io->dma_steal,
                   last_traced_push()};
    runtime_tick(2u);
    switch (g_back) {
    case Back::Returns: return return_to(g_cpu.R[14] & ~1u);
    case Back::ReturnsElsewhere: return return_to(kLanding);
    case Back::ReturnsToAnOuterCall: return return_to(kOuter);
    case Back::JumpsOnThenReturns: OXBOW_TAIL_DISPATCH(kLanding | 1u);
    case Back::JumpsToFetchedRam:
        runtime_native_ram_fetched(kRam, kRamFetched[0], kRamFetched[1], 2u);
        OXBOW_TAIL_DISPATCH(kRam | 1u);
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

// A call kept inside the caller's run (RUNTIME_CALL_RUN), in ARM code: the
// caller's run, the callee's own run from its opening to its close, and the
// caller's run again past the return, as generated code lays them out.
constexpr uint32_t kRunCaller = 0x08000600u, kRunReturn = 0x08000608u, kRunCallee = 0x08000700u;
// A Thumb callee the caller's BX enters with the target's bit set.
constexpr uint32_t kRunThumbCallee = 0x08000800u;
uint32_t g_run_target = kRunCallee;  // the caller's BX target
enum class RunBack { Returns, Yields };
RunBack g_run_back = RunBack::Returns;
void (*g_after_close)() = nullptr;  // what runs between the callee's close and its return
int64_t g_after_call = 0;           // what the caller's run has left past the call (-2: it never went on)
uint64_t g_pending_after_call = 0;  // the devices' cycles not stepped yet, past the call
uint64_t g_irq_after_call = 0;      // interrupt entries so far, past the call
uint64_t g_cycles_after_call = 0;   // the cycles charged so far, past the call
uint32_t g_callee_run = 0;          // whether the callee's opening started its run

void run_caller() {
    uint32_t _run = 0u;
    int64_t _racc = 0;
    g_cpu.R[15] = kRunCaller;
    RUNTIME_RUN_OPEN(_run, _racc);
    RUNTIME_RUN_TICK(_run, _racc, 2u);
    uint32_t cyc = 3u;
    g_cpu.R[14] = kRunReturn;
    // As the site's BX: R15 and the state bit from the target.
    const uint32_t target = g_run_target;
    g_cpu.R[15] = target & ~1u;
    if (target & 1u) g_cpu.cpsr |= CPSR_T_BIT; else g_cpu.cpsr &= ~CPSR_T_BIT;
    RUNTIME_CALL_RUN(_run, _racc, kRunReturn, cyc, target);
    g_after_call = _racc;
    g_pending_after_call = g_pending_cycles;
    g_irq_after_call = g_runtime_irq_entries;
    g_cycles_after_call = g_runtime_cycles;
    RUNTIME_RUN_CLOSE(_run, _racc, 1u);
}

void run_callee() {
    uint32_t _run = 0u;
    int64_t _racc = 0;
    if (g_runtime_fn_entry_hook) g_runtime_fn_entry_hook(kRunCallee);
    RUNTIME_RUN_OPEN_AT(_run, _racc, kRunCallee);
    g_callee_run = _run;
    RUNTIME_RUN_TICK(_run, _racc, 2u);
    if (g_run_back == RunBack::Yields) {
        RUNTIME_RUN_LEAVE(_run, _racc);
        g_cpu.R[15] = kRunCallee + 4u;
        return;
    }
    g_cpu.R[15] = g_cpu.R[14];
    RUNTIME_RUN_CLOSE(_run, _racc, 3u);
    if (g_after_close) g_after_close();
    if (runtime_call_should_return(g_cpu.R[15])) return;
    OXBOW_TAIL_DISPATCH(g_cpu.R[15]);
}

// run_callee with its close and return as one step (RUNTIME_RUN_CLOSE_RETURN),
// its return to g_fused_to in the state its bit says.
constexpr uint32_t kRunFusedCallee = 0x08000A00u;
uint32_t g_fused_to = kRunReturn;
bool g_fused_mov = false;  // its return as a MOV PC,LR's: the test of its own R15 value
void run_fused_callee() {
    uint32_t _run = 0u;
    int64_t _racc = 0;
    RUNTIME_RUN_OPEN_AT(_run, _racc, kRunFusedCallee);
    g_callee_run = _run;
    RUNTIME_RUN_TICK(_run, _racc, 2u);
    const uint32_t _pc = g_fused_to & ~1u;
    g_cpu.R[15] = _pc;
    if (g_fused_to & 1u) g_cpu.cpsr |= CPSR_T_BIT; else g_cpu.cpsr &= ~CPSR_T_BIT;
    if (g_fused_mov)
        RUNTIME_RUN_CLOSE_RETURN_TO(_run, _racc, 3u, _pc);
    else
        RUNTIME_RUN_CLOSE_RETURN(_run, _racc, 3u);
    OXBOW_TAIL_DISPATCH(g_cpu.R[15] | ((g_cpu.cpsr & CPSR_T_BIT) ? 1u : 0u));
}

// A callee that leaves its run, then starts a loop of its own at its depth
// (as an SWI's entry does), whose row returns to the call's address with
// its run still on.
constexpr uint32_t kRunNestingCallee = 0x08000B00u, kRunNested = 0x08000C00u;
void run_nesting_callee() {
    uint32_t _run = 0u;
    int64_t _racc = 0;
    RUNTIME_RUN_OPEN_AT(_run, _racc, kRunNestingCallee);
    g_callee_run = _run;
    RUNTIME_RUN_TICK(_run, _racc, 2u);
    RUNTIME_RUN_LEAVE(_run, _racc);
    runtime_dispatch(kRunNested);
}
void run_nested() {
    uint32_t _run = 0u;
    int64_t _racc = 0;
    RUNTIME_RUN_OPEN_AT(_run, _racc, kRunNested);
    g_cpu.R[15] = kRunReturn;
    RUNTIME_RUN_CLOSE_RETURN(_run, _racc, 3u);
    OXBOW_TAIL_DISPATCH(g_cpu.R[15]);
}

// A table row at a work-RAM address: the plain path answers only cartridge
// addresses, so a call there always goes through the full resolve (here the
// work-RAM hook, which takes it), even with the row cached.
constexpr uint32_t kRamRowCaller = 0x08000900u, kRamRowReturn = 0x08000904u, kRamRow = 0x03000800u;
int g_ram_row_ran = 0, g_ram_hooked = 0;
void ram_row_caller() {
    uint32_t cyc = 3u;
    g_cpu.R[14] = kRamRowReturn | 1u;
    g_cpu.R[15] = kRamRow;
    RUNTIME_CALL(kRamRowReturn, cyc, kRamRow);
}
void ram_row() {
    ++g_ram_row_ran;
    g_cpu.R[15] = kRamRowReturn;
    runtime_tick(1u);
    if (runtime_call_should_return(g_cpu.R[15])) return;
    OXBOW_TAIL_DISPATCH(g_cpu.R[15] | 1u);
}

// Its run from its opening to its close, then a BX LR back to the ARM caller.
void run_thumb_callee() {
    uint32_t _run = 0u;
    int64_t _racc = 0;
    RUNTIME_RUN_OPEN_AT(_run, _racc, kRunThumbCallee);
    g_callee_run = _run;
    RUNTIME_RUN_TICK(_run, _racc, 2u);
    g_cpu.R[15] = g_cpu.R[14] & ~1u;
    g_cpu.cpsr &= ~CPSR_T_BIT;
    RUNTIME_RUN_CLOSE(_run, _racc, 3u);
    if (runtime_call_should_return(g_cpu.R[15])) return;
    OXBOW_TAIL_DISPATCH(g_cpu.R[15]);
}

// In address order, as the table's search needs.
const DispatchEntry kRows[] = {{kRamRow, 1, 0, ram_row},         {kCaller, 1, 0, caller},
                               {kCallee, 1, 0, callee},          {kLanding, 1, 0, landing},
                               {kRunCaller, 0, 0, run_caller},   {kRunCallee, 0, 0, run_callee},
                               {kRunThumbCallee, 1, 0, run_thumb_callee}, {kRamRowCaller, 1, 0, ram_row_caller},
                               {kRunFusedCallee, 0, 0, run_fused_callee}, {kRunNestingCallee, 0, 0, run_nesting_callee},
                               {kRunNested, 0, 0, run_nested}};
const NativeProgram kProgram = {kRows, 11, nullptr, 0, nullptr, 0};

class GuestCall : public ConsoleTest {
protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        runtime_select_native_program(&kProgram);
        g_io = &bus().io;
        runtime_tick(1u);  // a fresh machine's first event is due at once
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

// A jump the callee hands back to work RAM it fetched from: the words it
// fetched run there, not the ones memory holds by then, however the call was
// entered.
TEST_F(GuestCall, AJumpHandedBackRunsTheWordsTheCalleeFetched) {
    for (uint32_t i = 0; i < 2; ++i) bus_write_u16(kRam + 2u * i, kRamNow[i]);
    g_back = Back::JumpsToFetchedRam;
    for (int turn = 0; turn < 2; ++turn) {
        runtime_call_stack_reset();
        runtime_call_push_return(kOuter);
        g_went_on = false;
        g_cpu.R[0] = 0;
        g_cpu.cpsr = (g_cpu.cpsr & ~0x1Fu) | 0x1Fu | CPSR_T_BIT;
        runtime_dispatch(kCaller | 1u);
        const char* when = turn ? " (cached)" : "";
        EXPECT_EQ(g_cpu.R[0], 2u) << when;
        EXPECT_TRUE(g_went_on) << when;
        EXPECT_EQ(g_cpu.R[15], kReturn) << when;
        EXPECT_EQ(runtime_call_stack_depth(), 1u) << when;
    }
    g_back = Back::Returns;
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
            const uint64_t before = g_runtime_cycles, slow = oxbow::gen_call_slow_count();
            runtime_dispatch(kCaller | 1u);
            const char* when = turn ? " (cached)" : "";
            EXPECT_EQ(g_went_on, c.went_on) << c.name << when;
            EXPECT_EQ(g_cpu.R[15], c.r15) << c.name << when;
            EXPECT_EQ(runtime_call_stack_depth(), 1u) << c.name << when;
            EXPECT_EQ(g_runtime_cycles - before, 8u) << c.name << when;
            EXPECT_EQ(oxbow::gen_call_slow_count(), slow) << c.name << when << ": a plain call takes the common way";
        }
    }
    g_form = Form::Call;
    runtime_call_stack_reset();
}

// The ways into a call that leave its common path (no room for the return,
// a trace to record, the caller's cycles not answered in place, a switch the
// dispatch loop reads before its table) against the plain call that keeps to
// it: the same return and the caller going on, and the call's own tick done
// in full before the callee runs.
TEST_F(GuestCall, ACallOffItsCommonPathComesBackTheSame) {
    static uint32_t full[RUNTIME_CALL_RETURN_CAPACITY];
    for (uint32_t i = 0; i < RUNTIME_CALL_RETURN_CAPACITY; ++i) full[i] = kOuter + 8u * i;
    struct Case {
        const char* name;
        void (*set)(gba::GbaBus&);
        bool common;           // the call keeps to its common way
        uint32_t depth_after;
        bool more_cycles;      // the tick's due work charges cycles of its own
        // What the callee must find already done (nullptr: nothing due).
        void (*done)(const AtCallee&, uint64_t irq_entries_before, const char* name);
    };
    const Case cases[] = {
        {"plain", [](gba::GbaBus&) { runtime_call_push_return(kOuter); }, true, 1, false, nullptr},
        {"trace events",
         [](gba::GbaBus&) {
             runtime_call_push_return(kOuter);
             runtime_trace_reset();
             g_runtime_trace_enabled = 1;
         },
         false, 1, false,
         [](const AtCallee& at, uint64_t, const char* name) {
             EXPECT_EQ(at.pushed, kReturn) << name << ": the push is traced";
         }},
        {"an event due within the caller's cycles",
         [](gba::GbaBus&) {
             runtime_call_push_return(kOuter);
             g_event_budget = 1;
         },
         false, 1, false,
         [](const AtCallee& at, uint64_t, const char* name) {
             EXPECT_EQ(at.pending, 0u) << name << ": the devices were stepped";
             EXPECT_GT(at.budget, 0) << name << ": the budget was recomputed";
         }},
        {"an interrupt pending with I clear",
         [](gba::GbaBus& bus) {
             runtime_call_push_return(kOuter);
             // Handler: acknowledge IF bit 0, then return to the firmware.
             const uint32_t handler[] = {0xE3A00301, 0xE2800C02, 0xE3A01001, 0xE1C010B2, 0xE12FFF1E};
             for (uint32_t i = 0; i < 5; ++i) bus_write_u32(0x03001000 + 4 * i, handler[i]);
             bus_write_u32(0x03007FFC, 0x03001000);
             bus_write_u16(0x04000200, 0x0001);
             bus_write_u16(0x04000208, 1);
             g_cpu.cpsr &= ~CPSR_I_BIT;
             bus.io.request_irq(1);
         },
         false, 1, true,
         [](const AtCallee& at, uint64_t irq_entries_before, const char* name) {
             EXPECT_EQ(at.irq_entries, irq_entries_before + 1) << name << ": the handler ran first";
             EXPECT_EQ(at.irq_depth, 0u) << name << ": and returned";
         }},
        {"DMA cycles to take",
         [](gba::GbaBus& bus) {
             runtime_call_push_return(kOuter);
             bus.io.dma_steal = 6;
         },
         false, 1, true,
         [](const AtCallee& at, uint64_t, const char* name) {
             EXPECT_EQ(at.dma_steal, 0u) << name << ": the stolen cycles were taken";
         }},
        {"a host service hook",
         [](gba::GbaBus&) {
             runtime_call_push_return(kOuter);
             g_host_service_hook = [] {};
         },
         false, 1, false, nullptr},
        // A switch of the dispatch loop's own (not the tick's): the callee is
        // the loop's, which shows it to the observer.
        {"an observed callee",
         [](gba::GbaBus&) {
             runtime_call_push_return(kOuter);
             g_observed = 0;
             g_runtime_observed_pcs[0] = kCallee;
             g_runtime_dispatch_observer = [](uint32_t pc, uint32_t) { g_observed = pc; };
             g_runtime_observed_pc_count = 1;
         },
         false, 1, false,
         [](const AtCallee&, uint64_t, const char* name) {
             EXPECT_EQ(g_observed, kCallee) << name << ": the observer saw the callee";
         }},
        // Host-less entries: the push evicts the older half to make room.
        {"a call-return stack full",
         [](gba::GbaBus&) { runtime_call_stack_restore(full, RUNTIME_CALL_RETURN_CAPACITY); }, false,
         RUNTIME_CALL_RETURN_CAPACITY / 2, false, nullptr},
    };
    g_back = Back::Returns;
    for (const Case& c : cases) {
        for (int turn = 0; turn < 2; ++turn) {
            runtime_call_stack_reset();
            g_went_on = false;
            g_cpu.cpsr = (g_cpu.cpsr & ~0x1Fu) | 0x1Fu | CPSR_T_BIT;
            c.set(bus());
            const uint64_t before = g_runtime_cycles, slow = oxbow::gen_call_slow_count();
            const uint64_t irq_entries = g_runtime_irq_entries;
            runtime_dispatch(kCaller | 1u);
            g_runtime_trace_enabled = 0;
            g_host_service_hook = nullptr;
            g_runtime_observed_pc_count = 0;
            g_runtime_dispatch_observer = nullptr;
            bus_write_u16(0x04000208, 0);
            const char* when = turn ? " (cached)" : "";
            EXPECT_TRUE(g_went_on) << c.name << when;
            EXPECT_EQ(g_cpu.R[15], kReturn) << c.name << when;
            EXPECT_EQ(runtime_call_stack_depth(), c.depth_after) << c.name << when;
            if (c.more_cycles) EXPECT_GT(g_runtime_cycles - before, 8u) << c.name << when;
            else EXPECT_EQ(g_runtime_cycles - before, 8u) << c.name << when;
            EXPECT_FALSE(runtime_session_stopped()) << c.name << when;
            EXPECT_EQ(oxbow::gen_call_slow_count() - slow, c.common ? 0u : 1u) << c.name << when;
            if (c.done) c.done(g_at_callee, irq_entries, (std::string(c.name) + when).c_str());
        }
    }
    runtime_call_stack_reset();
}

// The caller's run kept across the call: the callee's opening starts its
// own run and the caller's goes on past the return only where a run's
// start would find them fitting then; every cycle is charged once either
// way, and the caller stops where the callee came back elsewhere.
TEST_F(GuestCall, ARunKeptAcrossACallGoesOnOnlyWhereARunFits) {
    struct Case {
        const char* name;
        RunBack back;
        void (*entry_hook)(uint32_t);  // the callee's entry hook
        void (*after_close)();
        uint32_t callee_run;
        bool caller_run_after;  // the caller's run on past the return
        bool went_on;
        uint64_t cycles;
    };
    // A host service hook is a state no run starts in.
    static const auto serve = [] {};
    const Case cases[] = {
        {"plain", RunBack::Returns, nullptr, nullptr, 1u, true, true, 11u},
        {"an entry hook that leaves no run fitting", RunBack::Returns,
         [](uint32_t) { g_host_service_hook = serve; }, nullptr, 0u, false, true, 11u},
        {"an instruction after the callee's close that leaves no run fitting", RunBack::Returns, nullptr,
         [] {
             g_host_service_hook = serve;
             runtime_tick(1u);
         },
         1u, false, true, 12u},
        {"the callee comes back elsewhere", RunBack::Yields, nullptr, nullptr, 1u, false, false, 7u},
    };
    for (const Case& c : cases) {
        for (int turn = 0; turn < 2; ++turn) {
            runtime_call_stack_reset();
            runtime_call_push_return(kOuter);
            g_run_back = c.back;
            g_runtime_fn_entry_hook = c.entry_hook;
            g_after_close = c.after_close;
            g_after_call = -2;
            g_callee_run = 2u;
            g_cpu.cpsr = (g_cpu.cpsr & ~(0x1Fu | CPSR_T_BIT)) | 0x1Fu;
            const uint64_t before = g_runtime_cycles;
            runtime_dispatch(kRunCaller);
            g_runtime_fn_entry_hook = nullptr;
            g_host_service_hook = nullptr;
            const std::string name = std::string(c.name) + (turn ? " (cached)" : "");
            EXPECT_EQ(g_callee_run, c.callee_run) << name;
            EXPECT_EQ(g_after_call != -2, c.went_on) << name;
            if (c.went_on) {
                EXPECT_EQ(g_after_call > 0, c.caller_run_after) << name;
            }
            EXPECT_EQ(g_runtime_cycles - before, c.cycles) << name;
            EXPECT_EQ(runtime_call_stack_depth(), 1u) << name;
            EXPECT_EQ(g_cpu.R[15], c.went_on ? kRunReturn : kRunCallee + 4u) << name;
        }
    }
    g_run_back = RunBack::Returns;
    g_after_close = nullptr;
    runtime_call_stack_reset();
}

// A call kept in the caller's run finds the callee's cached row for the
// state the BX enters it in, ARM or Thumb: the second call takes the short
// way, the callee's run starts at its opening, and the caller's run goes on
// past the return with every cycle charged once.
TEST_F(GuestCall, ARunKeptAcrossACallEntersACachedCalleeOfEitherStateTheShortWay) {
    struct Case {
        const char* name;
        uint32_t target;
    };
    const Case cases[] = {{"an ARM callee", kRunCallee}, {"a Thumb callee", kRunThumbCallee | 1u}};
    for (const Case& c : cases) {
        g_run_target = c.target;
        for (int turn = 0; turn < 2; ++turn) {
            runtime_call_stack_reset();
            runtime_call_push_return(kOuter);
            g_after_call = -2;
            g_callee_run = 2u;
            g_cpu.cpsr = (g_cpu.cpsr & ~(0x1Fu | CPSR_T_BIT)) | 0x1Fu;
            const uint64_t before = g_runtime_cycles, short_calls = oxbow::dispatch_short_call_count();
            runtime_dispatch(kRunCaller);
            const std::string name = std::string(c.name) + (turn ? " (cached)" : "");
            if (turn) {
                EXPECT_EQ(oxbow::dispatch_short_call_count() - short_calls, 1u) << name;
            }
            EXPECT_EQ(g_callee_run, 1u) << name;
            EXPECT_GT(g_after_call, 0) << name;
            EXPECT_EQ(g_runtime_cycles - before, 11u) << name;
            EXPECT_EQ(runtime_call_stack_depth(), 1u) << name;
            EXPECT_EQ(g_cpu.R[15], kRunReturn) << name;
            EXPECT_EQ(g_cpu.cpsr & CPSR_T_BIT, 0u) << name;
        }
    }
    g_run_target = kRunCallee;
    runtime_call_stack_reset();
}

// A kept call's callee whose run is still on at its close hands that run
// back to the caller where it returns to the call's own address in ARM
// state: its cycles charged with the caller's run, every cycle charged
// once, a due interrupt taken at the callee's close, and any other return
// taken the full way, as is a return in a loop the callee started.
TEST_F(GuestCall, AKeptCallsCalleeHandsItsRunBackOnlyOnItsOwnReturn) {
    struct Case {
        const char* name;
        uint32_t callee;
        uint32_t to;          // the callee's return
        int64_t budget;       // the event budget at the start (0: as it is)
        uint32_t timer;       // cycles to a timer interrupt (0: none)
        int caller_run_after;  // -1: not asked
        bool went_on;
        uint64_t cycles;      // 0: the handler's too, not counted here
        uint32_t depth;       // the stack's depth after
        int stepped;          // the devices stepped before the caller went on (-1: not asked)
        uint64_t irqs;        // interrupt entries by the caller's going on
        uint64_t charged;     // the cycles charged by the caller's going on, the row cached (0: not asked)
        bool mov_pc;          // the callee's return as a MOV PC,LR's
    };
    // The caller's run 2, the call 3, the callee's tick 2 and close 3, the
    // caller's close 1: a run handed back leaves the callee's 5 to the caller's.
    const uint32_t fused = kRunFusedCallee, nesting = kRunNestingCallee;
    const Case cases[] = {
        {"its own return", fused, kRunReturn, 0, 0, 1, true, 11u, 1u, 0, 0u, 5u, false},
        {"an event due within the callee's close", fused, kRunReturn, 8, 0, 1, true, 11u, 1u, 1, 0u, 10u, false},
        {"an interrupt due within the callee's close", fused, kRunReturn, 0, 8, -1, true, 0u, 1u, -1, 1u, 0u, false},
        {"a return in Thumb state", fused, kRunReturn | 1u, 0, 0, 0, true, 11u, 1u, 0, 0u, 10u, false},
        {"a return to the outer call", fused, kOuter, 0, 0, 0, false, 10u, 0u, 0, 0u, 0u, false},
        {"a return in a loop the callee started", nesting, kRunReturn, 0, 0, 1, true, 11u, 1u, -1, 0u, 10u, false},
        {"a MOV PC,LR's own return", fused, kRunReturn, 0, 0, 1, true, 11u, 1u, 0, 0u, 5u, true},
        {"a MOV PC,LR's return, an interrupt due within its close", fused, kRunReturn, 0, 8, -1, true, 0u, 1u, -1, 1u, 0u,
         true},
        {"a MOV PC,LR's return to the outer call", fused, kOuter, 0, 0, 0, false, 10u, 0u, 0, 0u, 0u, true},
    };
    // Handler: acknowledge IF bit 3 (timer 0), stop the timer, then return to the firmware.
    const uint32_t handler[] = {0xE3A00301, 0xE2800C02, 0xE3A01008, 0xE1C010B2,
                                0xE24020FE, 0xE3A01000, 0xE1C210B0, 0xE12FFF1E};
    for (uint32_t i = 0; i < 8; ++i) bus_write_u32(0x03001000 + 4 * i, handler[i]);
    bus_write_u32(0x03007FFC, 0x03001000);
    for (const Case& c : cases) {
        g_run_target = c.callee;
        for (int turn = 0; turn < 2; ++turn) {
            runtime_call_stack_reset();
            runtime_call_push_return(kOuter);
            g_fused_to = c.to;
            g_fused_mov = c.mov_pc;
            g_after_call = -2;
            g_callee_run = 2u;
            g_cpu.cpsr = (g_cpu.cpsr & ~(0x1Fu | CPSR_T_BIT)) | 0x1Fu;
            if (c.timer) {
                bus_write_u16(0x04000200, 0x0008);
                bus_write_u16(0x04000208, 1);
                bus_write_u16(0x04000100, static_cast<uint16_t>(0x10000u - c.timer));
                bus_write_u16(0x04000102, 0x00C0);
                g_cpu.cpsr &= ~CPSR_I_BIT;
            }
            if (c.budget) g_event_budget = c.budget;
            const uint64_t before = g_runtime_cycles, irqs = g_runtime_irq_entries;
            const uint64_t short_calls = oxbow::dispatch_short_call_count();
            runtime_dispatch(kRunCaller);
            if (c.timer) {
                bus_write_u16(0x04000102, 0);
                bus_write_u16(0x04000208, 0);
                g_cpu.cpsr |= CPSR_I_BIT;
            }
            const std::string name = std::string(c.name) + (turn ? " (cached)" : "");
            EXPECT_EQ(g_callee_run, 1u) << name;
            EXPECT_EQ(g_after_call != -2, c.went_on) << name;
            if (c.went_on) {
                if (c.caller_run_after >= 0) {
                    EXPECT_EQ(g_after_call > 0, c.caller_run_after == 1) << name;
                }
                if (c.stepped >= 0) {
                    EXPECT_EQ(g_pending_after_call == 0, c.stepped == 1) << name;
                }
                EXPECT_EQ(g_irq_after_call - irqs, c.irqs) << name;
                // A call that finds no row cached: its callee's return goes the full way.
                if (c.charged) {
                    const bool short_way = oxbow::dispatch_short_call_count() != short_calls;
                    EXPECT_EQ(g_cycles_after_call - before, short_way ? c.charged : 10u) << name;
                    if (turn) {
                        EXPECT_TRUE(short_way) << name;
                    }
                }
            }
            if (c.cycles) {
                EXPECT_EQ(g_runtime_cycles - before, c.cycles) << name;
            }
            EXPECT_EQ(runtime_call_stack_depth(), c.depth) << name;
            EXPECT_EQ(g_cpu.R[15], c.went_on ? kRunReturn : kOuter) << name;
        }
    }
    g_run_target = kRunCallee;
    g_fused_to = kRunReturn;
    g_fused_mov = false;
    runtime_call_stack_reset();
}

TEST_F(GuestCall, ACallToAWorkRamAddressTakesTheFullResolveWithItsRowCached) {
    ASSERT_TRUE(runtime_has_static_entry(kRamRow, 1));  // the row cached
    // The hook takes the call as a miss would: the callee came back to its return.
    g_runtime_ram_dispatch_hook = [](uint32_t pc, uint32_t) {
        g_ram_hooked += pc == kRamRow;
        g_cpu.R[15] = kRamRowReturn;
        (void)runtime_call_should_return(kRamRowReturn);
        return 1;
    };
    g_ram_row_ran = g_ram_hooked = 0;
    for (int turn = 0; turn < 2; ++turn) {
        runtime_call_stack_reset();
        g_cpu.cpsr = (g_cpu.cpsr & ~0x1Fu) | 0x1Fu | CPSR_T_BIT;
        const uint64_t short_calls = oxbow::dispatch_short_call_count();
        runtime_dispatch(kRamRowCaller | 1u);
        EXPECT_EQ(oxbow::dispatch_short_call_count() - short_calls, 0u) << turn;
        EXPECT_EQ(g_ram_hooked, turn + 1) << "the hook saw every call";
        EXPECT_EQ(g_ram_row_ran, 0) << "the row ran past the hook";
        EXPECT_EQ(runtime_call_stack_depth(), 0u) << turn;
    }
    g_runtime_ram_dispatch_hook = nullptr;
    runtime_call_stack_reset();
}

}  // namespace
