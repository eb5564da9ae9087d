// Machine contexts: capture and restore, the refusals of a restore, resumable
// mode with IRQ continuations, and device steps of a machine that is not running.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/arm/call_return_stack.h"
#include "runtime/arm/cpu_helpers.h"
#include "runtime/arm/exceptions.h"
#include "runtime/bridge/bus_bridge.h"
#include "runtime/bridge/yield.h"
#include "runtime/contexts/runtime_arm_context.h"
#include "runtime/tools/headless_console.h"

namespace {

using oxbow::RuntimeArmContext;

int pre_dispatch_hook(std::uint32_t, std::uint32_t) { return 0; }
int ram_hook(std::uint32_t, std::uint32_t) { return 0; }
int swi_hook(std::uint32_t) { return 0; }
int read_override(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t*) { return 0; }
std::uint32_t alu_override(std::uint32_t, std::uint32_t imm) { return imm; }

// Each test gets a console of its own, booted from a 0x400-byte image of zeros. The runtime state
// under test is global, so TearDown must undo what a test leaves there.
class ContextTest : public ::testing::Test {
protected:
    void SetUp() override {
        console = std::make_unique<oxbow::tools::HeadlessConsole>();
        console->boot_bytes(std::vector<std::uint8_t>(0x400, 0));
    }
    void TearDown() override {
        // First of all, because the tests register a context that is a local of the test body and
        // no longer exists at this point.
        oxbow::runtime_set_resumable_context(nullptr);
        oxbow::runtime_session_execution(false);
        g_runtime_bus_read_override = nullptr;
        g_runtime_ram_dispatch_hook = nullptr;
        g_runtime_force_interp_hook = nullptr;
        g_runtime_thumb_alu_imm_override = nullptr;
        g_irq_nest_depth = 0;
        g_irq_iret_depth = 0;
        // The console goes last, after the hooks and the session state are cleared.
        console.reset();
    }

    // A machine state with every captured field away from its default.
    void fill_globals() {
        // Fills the CPU state word by word with distinct values (7, 0x1007, 0x2007 and so on), so
        // a register lost or swapped in a capture shows up.
        for (std::uint32_t i = 0; i < sizeof g_cpu / 4; ++i)
            reinterpret_cast<std::uint32_t*>(&g_cpu)[i] = 0x1000u * i + 7;
        // Replaces the pattern with a well-formed status word: Z and C set, system mode, ARM
        // state, interrupts enabled.
        g_cpu.cpsr = 0x6000001F;
        runtime_call_stack_reset();
        // The floor may not be above the stack's depth, so it is 0 while the stack is rebuilt and
        // goes to 2 only once five entries exist.
        g_call_return_floor = 0;
        for (std::uint32_t i = 0; i < 5; ++i) runtime_call_push_return(0x08000100u + 8 * i);
        g_call_return_floor = 2;
        std::vector<oxbow::RuntimeSwiContinuation> ledger{{0x08000010, 0x0800000C}, {0x08000020, 0x0800001C}};
        oxbow::runtime_restore_swi_context(ledger);
        // Has to stay 0: a nest depth without a matching IRQ continuation is refused on restore,
        // as kRefusals shows. The return depth below has no such tie and can be 3.
        g_irq_nest_depth = 0;
        g_irq_iret_depth = 3;
        g_runtime_resume_pc = 0x08000444;
        g_runtime_irq_from_halt = 1;
        g_runtime_irq_entries = 99;
        g_runtime_thumb_alu_imm_override = alu_override;
        g_runtime_bus_read_override = read_override;
        g_runtime_ram_dispatch_hook = ram_hook;
        // One hook stays null, so that a null pointer makes the round trip as well.
        g_runtime_force_interp_hook = nullptr;
        g_bios_hle_hook = swi_hook;
    }

    std::unique_ptr<oxbow::tools::HeadlessConsole> console;
};

// Compares two captures field by field. The IRQ continuations and the context's own dispatch
// functions are left out, so a test that depends on those must check them itself.
void expect_same(const RuntimeArmContext& a, const RuntimeArmContext& b) {
    EXPECT_EQ(0, std::memcmp(&a.cpu, &b.cpu, sizeof a.cpu));
    EXPECT_EQ(a.call_return_stack, b.call_return_stack);
    // Must be fatal, since the loop indexes b by a's size. It returns from this helper only, so
    // the caller goes on while the remaining fields are not compared.
    ASSERT_EQ(a.swi_continuations.size(), b.swi_continuations.size());
    for (std::size_t i = 0; i < a.swi_continuations.size(); ++i) {
        EXPECT_EQ(a.swi_continuations[i].return_pc, b.swi_continuations[i].return_pc);
        EXPECT_EQ(a.swi_continuations[i].swi_address, b.swi_continuations[i].swi_address);
    }
    EXPECT_EQ(a.call_return_floor, b.call_return_floor);
    EXPECT_EQ(a.irq_nest_depth, b.irq_nest_depth);
    EXPECT_EQ(a.irq_iret_depth, b.irq_iret_depth);
    EXPECT_EQ(a.resume_pc, b.resume_pc);
    EXPECT_EQ(a.irq_from_halt, b.irq_from_halt);
    EXPECT_EQ(a.irq_entries, b.irq_entries);
    EXPECT_EQ(a.thumb_alu_imm_override, b.thumb_alu_imm_override);
    EXPECT_EQ(a.bus_read_override, b.bus_read_override);
    EXPECT_EQ(a.ram_dispatch_hook, b.ram_dispatch_hook);
    EXPECT_EQ(a.force_interp_hook, b.force_interp_hook);
    EXPECT_EQ(a.fn_entry_hook, b.fn_entry_hook);
    EXPECT_EQ(a.bios_hle_hook, b.bios_hle_hook);
    EXPECT_EQ(a.bios_hle_dispatch_hook, b.bios_hle_dispatch_hook);
    EXPECT_EQ(a.session_stopped, b.session_stopped);
    EXPECT_EQ(a.session_stop_message, b.session_stop_message);
}

TEST_F(ContextTest, CaptureThenRestoreIsTheIdentity) {
    fill_globals();
    // Set so that the last check has something to see: the restore leaves this flag at 0 and does
    // not bring back the 1.
    g_runtime_force_interp_step_active = 1;
    RuntimeArmContext first;
    oxbow::runtime_capture_arm_context(first);
    EXPECT_EQ(first.call_return_stack.size(), 5u);
    EXPECT_EQ(first.swi_continuations.size(), 2u);

    // Another machine runs in between.
    RuntimeArmContext other = RuntimeArmContext::fresh();
    oxbow::runtime_restore_arm_context(other);
    // A fresh machine starts as an ARM core does after reset: supervisor mode (0x13), IRQ and FIQ
    // masked, ARM state.
    EXPECT_EQ(g_cpu.cpsr, 0xD3u);
    EXPECT_EQ(runtime_call_stack_depth(), 0u);
    EXPECT_EQ(runtime_swi_ledger_depth(), 0u);
    EXPECT_EQ(g_runtime_bus_read_override, nullptr);

    oxbow::runtime_restore_arm_context(first);
    // Captured into a new object, so each field compared must have travelled through the globals.
    RuntimeArmContext second;
    oxbow::runtime_capture_arm_context(second);
    expect_same(first, second);
    // The two documented differences from the identity.
    EXPECT_EQ(g_call_return_hostless, g_call_return_depth);
    EXPECT_EQ(g_runtime_force_interp_step_active, 0);
}

// One machine stopping its session leaves the others running.
TEST_F(ContextTest, SessionStopBelongsToOneMachine) {
    RuntimeArmContext a = RuntimeArmContext::fresh(), b = RuntimeArmContext::fresh();
    oxbow::runtime_restore_arm_context(a);
    runtime_stop_session("machine a stopped");
    // The stop lives in the globals until this capture moves it into a. Without it, restoring b
    // would wipe the stop and a would come back running.
    oxbow::runtime_capture_arm_context(a);
    oxbow::runtime_restore_arm_context(b);
    EXPECT_FALSE(runtime_session_stopped());
    oxbow::runtime_restore_arm_context(a);
    EXPECT_TRUE(runtime_session_stopped());
    EXPECT_STREQ(runtime_session_stop_message(), "machine a stopped");
    oxbow::runtime_restore_arm_context(b);
    EXPECT_FALSE(runtime_session_stopped());
    // A machine that has not stopped reports an empty message, not a null pointer and not the
    // other machine's text.
    EXPECT_STREQ(runtime_session_stop_message(), "");
}

// A handler given up on, and an unwind under way, belong to one machine:
// the other machine of the session neither sees nor loses them.
TEST_F(ContextTest, AbandonedHandlersAndUnwindsBelongToOneMachine) {
    RuntimeArmContext a = RuntimeArmContext::fresh(), b = RuntimeArmContext::fresh();
    oxbow::runtime_restore_arm_context(a);
    // All three are set away from their idle values before the capture, so b's zeros below can
    // only come from the restore.
    g_irq_abandoned = 2;
    g_runtime_unwind_pc = 0x08000124;
    g_runtime_unwinding = 1;
    oxbow::runtime_capture_arm_context(a);
    oxbow::runtime_restore_arm_context(b);
    EXPECT_EQ(g_irq_abandoned, 0u);
    EXPECT_EQ(g_runtime_unwinding, 0);
    oxbow::runtime_restore_arm_context(a);
    EXPECT_EQ(g_irq_abandoned, 2u);
    EXPECT_EQ(g_runtime_unwinding, 1);
    EXPECT_EQ(g_runtime_unwind_pc, 0x08000124u);
    // TearDown does not touch these two, so an unwind left under way here would reach the next
    // test.
    g_runtime_unwinding = 0;
    g_irq_abandoned = 0;
}

// Some members exist only in the context and have no global behind them. A capture must leave them
// as they are: the pre_dispatch set here, and the ram_dispatch_notify that fresh() supplied.
TEST_F(ContextTest, ContextOnlyFunctionsAreNotCaptured) {
    fill_globals();
    RuntimeArmContext c = RuntimeArmContext::fresh();
    c.pre_dispatch = pre_dispatch_hook;
    oxbow::runtime_capture_arm_context(c);
    EXPECT_EQ(c.pre_dispatch, pre_dispatch_hook);
    EXPECT_EQ(c.ram_dispatch_notify, oxbow::runtime_session_ram_dispatch_boundary);
}

// One way to break a fresh context, with the exact exception text the restore must give for it.
struct Refusal {
    const char* name;
    void (*make)(RuntimeArmContext&);
    const char* text;
};

// Each entry breaks a single rule, so the message tells which check fired. The floor entry, for
// example, sets floor 4 over a stack of 3.
const Refusal kRefusals[] = {
    {"1025 call-return entries", [](RuntimeArmContext& c) { c.call_return_stack.assign(1025, 0x08000000); },
     "invalid runtime execution context"},
    {"floor above depth", [](RuntimeArmContext& c) { c.call_return_stack.assign(3, 0); c.call_return_floor = 4; },
     "invalid runtime execution context"},
    {"nest depth without continuation", [](RuntimeArmContext& c) { c.irq_nest_depth = 1; },
     "invalid runtime execution context"},
    {"65 SWI continuations", [](RuntimeArmContext& c) { c.swi_continuations.assign(65, {0, 0}); },
     "invalid SWI continuation depth"},
    {"continuation deeper than the stack",
     [](RuntimeArmContext& c) {
         c.call_return_stack.assign(3, 0);
         // One continuation for a nest depth of 1 satisfies the nesting rule, so the refusal comes
         // from the continuation itself: its depth of 5 is beyond the 3 entries on the stack.
         c.irq_nest_depth = 1;
         c.irq_continuations.push_back({{0, 0, 0, 0}, 0, 0, 5, 0});
     },
     "invalid IRQ continuation"},
    {"continuation below its floor",
     [](RuntimeArmContext& c) {
         c.call_return_stack.assign(3, 0);
         c.irq_nest_depth = 1;
         // Here depth 2 does fit a stack of 3, and only the floor of 3 above it is wrong.
         c.irq_continuations.push_back({{0, 0, 0, 0}, 0, 3, 2, 0});
     },
     "invalid IRQ continuation"},
};

// A restore has to validate the whole context before it writes any global. Capturing before and
// after each refused restore shows that a half-applied context never becomes visible.
TEST_F(ContextTest, RestoreRefusesBrokenContextsAndChangesNothing) {
    for (const Refusal& r : kRefusals) {
        SCOPED_TRACE(r.name);
        // Filled again for each entry, so every refusal is judged against a full state and not a
        // default one.
        fill_globals();
        RuntimeArmContext before;
        oxbow::runtime_capture_arm_context(before);
        RuntimeArmContext bad = RuntimeArmContext::fresh();
        r.make(bad);
        try {
            oxbow::runtime_restore_arm_context(bad);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), r.text);
        }
        RuntimeArmContext after;
        oxbow::runtime_capture_arm_context(after);
        expect_same(before, after);
    }
}

// A suspension has two forms. Without return-yield it throws and leaves no mark; with it, it
// returns true and dispatch stays suspended at the pc of that moment until the mode is set again
// or the context is removed.
TEST_F(ContextTest, SuspensionThrowsOrMarksByReturnYield) {
    RuntimeArmContext c = RuntimeArmContext::fresh();
    oxbow::runtime_set_resumable_context(&c);
    EXPECT_TRUE(oxbow::runtime_has_resumable_context());
    g_cpu.R[15] = 0x08000200;
    EXPECT_THROW(oxbow::runtime_suspend_dispatch(), oxbow::RuntimeDispatchYield);
    EXPECT_FALSE(oxbow::runtime_dispatch_suspended());

    oxbow::runtime_set_return_yield(true);
    EXPECT_TRUE(oxbow::runtime_suspend_dispatch());
    g_cpu.R[15] = 0x08000300;
    EXPECT_TRUE(oxbow::runtime_dispatch_suspended());
    // Asking whether dispatch is suspended also puts R15 back to the pc of the suspension, so code
    // that moved it while returning does no harm.
    EXPECT_EQ(g_cpu.R[15], 0x08000200u);
    // While suspended nothing is dispatched and calls cancel nothing.
    g_cpu.R[15] = 0x08000300;
    runtime_dispatch(0x08000000);
    EXPECT_EQ(g_cpu.R[15], 0x08000200u);

    // Taking the context away ends the suspension too.
    oxbow::runtime_set_resumable_context(nullptr);
    EXPECT_FALSE(oxbow::runtime_dispatch_suspended());
    EXPECT_FALSE(oxbow::runtime_has_resumable_context());
}

// A user-mode machine with VBlank enabled and requested.
void arm_pending_vblank(gba::GbaBus& bus) {
    bus.io.write16(0x200, 1);
    bus.io.write16(0x208, 1);
    bus.io.request_irq(1);
    g_cpu.cpsr = 0x1F;
    g_cpu.R[15] = 0x08000120;
    // Marks R0-R3 and R12, the registers a continuation must give back after the handler has used
    // them.
    for (int i = 0; i < 4; ++i) g_cpu.R[i] = 0xA0u + i;
    g_cpu.R[12] = 0xAC;
}

// Follows one IRQ from entry to return with return-yield on. Entry pushes a continuation and
// reports a yield instead of running the handler nested; the exception return uses that
// continuation to rebuild the interrupted state.
TEST_F(ContextTest, IrqInsideAReturnYieldSliceBecomesAContinuation) {
    arm_pending_vblank(console->bus());
    runtime_call_stack_reset();
    runtime_call_push_return(0x08000500);
    RuntimeArmContext c = RuntimeArmContext::fresh();
    oxbow::runtime_session_execution(true);
    oxbow::runtime_set_resumable_context(&c);
    oxbow::runtime_set_return_yield(true);
    // The deadline is 1000 cycles off, so the yield below comes from the IRQ and not from the end
    // of the slice.
    oxbow::runtime_session_begin_slice(g_runtime_cycles + 1000);

    EXPECT_EQ(runtime_should_yield(), 1);  // no exception
    EXPECT_EQ(g_cpu.R[15], 0x18u);
    EXPECT_EQ(g_cpu.cpsr & 0x1F, 0x12u);
    // The IRQ link register holds the resume address plus 4: 0x08000120 + 4. The handler's return
    // subtracts it again.
    EXPECT_EQ(g_cpu.R[14], 0x08000124u);
    ASSERT_EQ(c.irq_continuations.size(), 1u);
    EXPECT_EQ(c.irq_continuations[0].depth, 1u);
    EXPECT_EQ(c.irq_continuations[0].r12, 0xACu);
    EXPECT_EQ(g_irq_nest_depth, 1u);
    // The floor rises to the depth at entry, 1, which keeps the interrupted code's entry apart
    // from those the handler pushes.
    EXPECT_EQ(g_call_return_floor, 1u);

    // The handler clobbers registers, calls something and returns.
    g_cpu.R[0] = g_cpu.R[3] = g_cpu.R[12] = 0;
    // Never popped by the handler, so the stack is 2 deep at the return, which must cut it back to
    // the recorded depth of 1.
    runtime_call_push_return(0x03000010);
    // The yield at entry left dispatch suspended; setting the mode again clears that before the
    // handler goes on.
    oxbow::runtime_set_return_yield(true);
    runtime_exception_return(0x08000120);
    EXPECT_TRUE(oxbow::runtime_dispatch_suspended());
    EXPECT_EQ(g_cpu.R[15], 0x08000120u);
    EXPECT_EQ(g_cpu.cpsr & 0x1F, 0x1Fu);
    EXPECT_EQ(g_cpu.R[0], 0xA0u);
    EXPECT_EQ(g_cpu.R[3], 0xA3u);
    EXPECT_EQ(g_cpu.R[12], 0xACu);
    EXPECT_EQ(runtime_call_stack_depth(), 1u);
    EXPECT_EQ(g_call_return_floor, 0u);
    EXPECT_EQ(g_irq_nest_depth, 0u);
    EXPECT_TRUE(c.irq_continuations.empty());
}

TEST_F(ContextTest, IrqWithoutReturnYieldThrowsAndReturnNeedsAContinuation) {
    arm_pending_vblank(console->bus());
    RuntimeArmContext c = RuntimeArmContext::fresh();
    oxbow::runtime_session_execution(true);
    oxbow::runtime_set_resumable_context(&c);
    oxbow::runtime_session_begin_slice(g_runtime_cycles + 1000);
    // The entry is complete before the throw: the vector is in R15 and the continuation is stored,
    // so whoever catches this can resume at the handler.
    EXPECT_THROW(runtime_should_yield(), oxbow::RuntimeDispatchYield);
    EXPECT_EQ(g_cpu.R[15], 0x18u);
    EXPECT_EQ(c.irq_continuations.size(), 1u);

    // Leaves the nest depth at 1 with nothing to return to, a state the exception return must
    // refuse, not guess its way out of.
    c.irq_continuations.clear();
    try {
        runtime_exception_return(0x08000120);
        ADD_FAILURE() << "returned";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "IRQ return without continuation");
    }
}

TEST_F(ContextTest, SliceEndsAtTheDeadlineOnlyAfterAnInstruction) {
    RuntimeArmContext c = RuntimeArmContext::fresh();
    g_cpu.cpsr = 0x1F;
    g_cpu.R[15] = 0x03000000;  // a plain ALU instruction in work RAM (zero word: andeq)
    oxbow::runtime_session_execution(true);
    oxbow::runtime_set_resumable_context(&c);
    oxbow::runtime_set_return_yield(true);
    // The deadline equals the current cycle count. The first check still lets one instruction
    // through, so even a slice that is already due makes progress; the second check yields.
    oxbow::runtime_session_begin_slice(g_runtime_cycles);  // already due
    EXPECT_EQ(runtime_should_yield(), 0) << "the first instruction of a slice always runs";
    g_cpu.R[15] = 0x03000004;
    EXPECT_EQ(runtime_should_yield(), 1);
    EXPECT_EQ(g_cpu.R[15], 0x03000004u);

    oxbow::runtime_set_return_yield(true);
    // Gives the same one-then-yield pattern without any deadline. The return-yield call before it
    // clears the suspension left by the last yield.
    oxbow::runtime_session_begin_instruction();
    EXPECT_EQ(runtime_should_yield(), 0);
    EXPECT_EQ(runtime_should_yield(), 1) << "single-instruction mode";
}

std::vector<std::uint32_t> g_seen;
// Logs the pc unchanged, while refuse_all logs it with bit 0 set. The pc arrives with that bit
// clear, so one list shows which of the two ran: 0x02000100 claimed, 0x02000101 refused.
int claim_all(std::uint32_t pc, std::uint32_t) {
    g_seen.push_back(pc);
    return 1;
}
int refuse_all(std::uint32_t pc, std::uint32_t) {
    g_seen.push_back(pc | 1);
    return 0;
}
// Starts true and the hook stores what it finds, so true means the hook was not called and false
// means it ran with return-yield off.
bool g_return_yield_in_hook = true;
int note_return_yield(std::uint32_t, std::uint32_t) {
    g_return_yield_in_hook = oxbow::g_return_yield;
    return 1;
}

TEST_F(ContextTest, ContextHooksComeFirstInDispatch) {
    RuntimeArmContext c = RuntimeArmContext::fresh();
    g_seen.clear();
    c.pre_dispatch = claim_all;
    oxbow::runtime_set_resumable_context(&c);
    EXPECT_EQ(oxbow::dispatch_resolve(0x08000001), nullptr) << "claimed: nothing to run, no miss";
    // One entry only, and without the Thumb bit of the requested 0x08000001.
    EXPECT_EQ(g_seen, std::vector<std::uint32_t>{0x08000000});

    // RAM dispatch: the context's check can keep the RAM hook from seeing pc,
    // and the hook runs with return-yield off.
    c.pre_dispatch = nullptr;
    c.ram_dispatch_check = refuse_all;
    // Removes the slice boundary that fresh() installs, which could itself end the slice here and
    // hide what the check and the hook do.
    c.ram_dispatch_notify = nullptr;
    g_runtime_ram_dispatch_hook = note_return_yield;
    oxbow::runtime_set_return_yield(true);
    // Refused: the miss interprets it (zero words, andeq) until the slice ends.
    g_cpu.cpsr = 0x1F;
    oxbow::runtime_session_execution(true);
    // Bounds the interpretation that follows a refusal: zero words run as instructions without
    // end, and 40 cycles are enough to see R15 move.
    oxbow::runtime_session_begin_slice(g_runtime_cycles + 40);
    EXPECT_EQ(oxbow::dispatch_resolve(0x02000100), nullptr);
    EXPECT_GT(g_cpu.R[15], 0x02000100u);
    EXPECT_FALSE(runtime_session_stopped());
    oxbow::runtime_session_execution(false);
    oxbow::runtime_set_return_yield(true);  // the slice's end left dispatch suspended
    EXPECT_EQ(g_seen.back(), 0x02000101u);
    EXPECT_TRUE(g_return_yield_in_hook) << "hook not called";
    c.ram_dispatch_check = nullptr;
    EXPECT_EQ(oxbow::dispatch_resolve(0x02000100), nullptr);
    EXPECT_FALSE(g_return_yield_in_hook);
    EXPECT_TRUE(oxbow::g_return_yield) << "restored after the hook";
}

// A dispatch into RAM ends a slice early. If no instruction has run yet, the slice is cut to a
// single one; otherwise it yields at once with R15 at the target.
TEST_F(ContextTest, RamDispatchBoundary) {
    oxbow::runtime_session_execution(true);
    oxbow::runtime_session_begin_slice(g_runtime_cycles + 100);
    oxbow::runtime_session_ram_dispatch_boundary(0x02000100);
    EXPECT_FALSE(oxbow::g_session_slice) << "before any instruction the slice shrinks to one";
    oxbow::g_session_instruction_started = true;
    EXPECT_THROW(oxbow::runtime_session_ram_dispatch_boundary(0x02000100), oxbow::RuntimeDispatchYield);
    EXPECT_EQ(g_cpu.R[15], 0x02000100u);
}

// Steps the devices of a machine that is not running, with its timing passed in. Three calls must
// be refused: outside session execution, for 0 cycles, and for a step that would reach the PPU's
// next event.
TEST_F(ContextTest, OwnedDeviceStepRefusesAndSteps) {
    gba::GbaBus& other_bus = console->bus();
    gba::GbaPpu& other_ppu = console->ppu();
    oxbow::RuntimeTimingContext timing{};
    oxbow::runtime_capture_timing_context(timing);
    const oxbow::RuntimeTimingContext before = timing;
    EXPECT_FALSE(oxbow::runtime_session_tick_owned_devices(other_bus, other_ppu, timing, 0x08000000, 10))
        << "outside session execution";
    oxbow::runtime_session_execution(true);
    EXPECT_FALSE(oxbow::runtime_session_tick_owned_devices(other_bus, other_ppu, timing, 0x08000000, 0));
    EXPECT_FALSE(oxbow::runtime_session_tick_owned_devices(
        other_bus, other_ppu, timing, 0x08000000, other_ppu.cycles_until_next_event()));
    // A refused step must not have changed the caller's timing in any byte.
    EXPECT_EQ(0, std::memcmp(&before, &timing, sizeof timing));

    const std::uint32_t dot_before = other_ppu.cycles_until_next_event();
    // Different from the pc passed to the step, so the last check proves that the running
    // machine's R15 is left alone.
    g_cpu.R[15] = 0x08000444;
    EXPECT_TRUE(oxbow::runtime_session_tick_owned_devices(other_bus, other_ppu, timing, 0x08000000, 4));
    EXPECT_EQ(other_ppu.cycles_until_next_event(), dot_before - 4);
    EXPECT_EQ(g_cpu.R[15], 0x08000444u);
}

}  // namespace
