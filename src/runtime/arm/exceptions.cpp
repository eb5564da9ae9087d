#include "runtime/arm/exceptions.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "gba/bus/runtime_wait_table.h"
#include "runtime/arm/call_return_inline.h"
#include "runtime/arm/call_return_stack.h"
#include "runtime/arm/cpu_helpers.h"
#include "runtime/arm/dispatch.h"
#include "runtime/arm/runtime_trace.h"
#include "runtime/bridge/bus_bridge.h"
#include "runtime/contexts/runtime_arm_context.h"

extern "C" {
uint32_t bus_read_u16(uint32_t address);
uint32_t bus_read_u32(uint32_t address);
void runtime_tick(uint32_t cycles);
extern RuntimeWaitTable g_runtime_waits;
extern uint64_t g_runtime_cycles;

uint32_t g_irq_nest_depth = 0;
uint32_t g_irq_iret_depth = 0;
uint64_t g_runtime_irq_max_depth = 0;
uint64_t g_runtime_irq_entries = 0;
uint32_t g_runtime_irq_from_halt = 0;
int g_force_interp = 0;
oxbow::RuntimeSwitch<int, oxbow::kSwitchUnwinding> g_runtime_unwinding;
uint32_t g_runtime_unwind_pc = 0;
uint32_t g_irq_abandoned = 0;
uint64_t g_irq_forced_steps = 0;
uint64_t g_irq_frame_boundaries = 0;
RuntimeSwiHook g_bios_hle_hook = nullptr;
}

namespace {

oxbow::RuntimeSwiContinuation g_swi_ledger[RUNTIME_SWI_LEDGER_CAPACITY];
uint32_t g_swi_ledger_depth = 0;
int32_t irq_depth_gate = -1;

void ledger_push(uint32_t return_pc, uint32_t swi_address) {
    if (g_swi_ledger_depth == RUNTIME_SWI_LEDGER_CAPACITY) {
        std::memmove(g_swi_ledger, g_swi_ledger + 1,
                     (RUNTIME_SWI_LEDGER_CAPACITY - 1) * sizeof g_swi_ledger[0]);
        --g_swi_ledger_depth;
    }
    g_swi_ledger[g_swi_ledger_depth++] = {return_pc, swi_address};
}

// Applies the SWI-return rule to R15 on leaving Supervisor mode.
void ledger_apply(uint32_t pc) {
    g_cpu.R[15] = pc;
    if (g_swi_ledger_depth == 0) return;
    const oxbow::RuntimeSwiContinuation c = g_swi_ledger[--g_swi_ledger_depth];
    if ((pc ^ c.return_pc) > 1) {
        std::fprintf(stderr,
                     "runtime_arm: SWI-return ledger override: SVC return wants pc=0x%08X but the "
                     "SWI at 0x%08X recorded continuation 0x%08X — keeping the recorded "
                     "continuation (issue #30 R1)\n",
                     pc, c.swi_address, c.return_pc);
        g_cpu.R[15] = c.return_pc & ~1u;
    }
}

// Mode switch of exception entry: R14 is set by the caller, not loaded.
void enter_mode(uint32_t new_cpsr) {
    if ((g_cpu.cpsr & 0x1F) == (new_cpsr & 0x1F)) {
        g_cpu.cpsr = new_cpsr;
        return;
    }
    const uint32_t keep_r14 = g_cpu.R[14];
    runtime_switch_mode(new_cpsr);
    g_cpu.R[14] = keep_r14;
}

uint32_t wait_of(const uint8_t* table, uint32_t address) {
    return address > 0x0FFFFFFFu ? 0 : table[address >> 24];
}

// Session IRQ return: the interrupted code's registers and call-return
// state come back from its continuation, and the slice ends at pc.
void resume_interrupted(uint32_t pc) {
    std::vector<RuntimeIrqContinuation>& k = oxbow::g_resumable_context->irq_continuations;
    if (k.empty()) throw std::logic_error("IRQ return without continuation");
    const RuntimeIrqContinuation c = k.back();
    k.pop_back();
    for (int i = 0; i < 4; ++i) g_cpu.R[i] = c.r0_r3[i];
    g_cpu.R[12] = c.r12;
    g_call_return_depth = c.depth;
    if (g_call_return_hostless > g_call_return_depth) g_call_return_hostless = g_call_return_depth;
    g_call_return_kept = 0;
    g_call_return_floor = c.floor;
    g_irq_iret_depth = c.iret_depth;
    --g_irq_nest_depth;
    oxbow::runtime_suspend_dispatch_at(pc);
}

}  // namespace

extern "C" {

int runtime_force_interp_claims(uint32_t pc, uint32_t thumb) {
    // Native firmware has no guest code to interpret: its addresses go to dispatch.
    if (pc <= 0x3FFF && runtime_firmware_is_native()) return 0;
    return g_force_interp || (g_runtime_force_interp_hook && g_runtime_force_interp_hook(pc, thumb));
}

void runtime_swi_ledger_reset(void) { g_swi_ledger_depth = 0; }

uint32_t runtime_swi_ledger_depth(void) { return g_swi_ledger_depth; }

void runtime_swi(uint32_t comment) {
    const uint32_t pc = g_cpu.R[15];
    const uint32_t flags = g_cpu.cpsr;
    if (g_runtime_trace_enabled) runtime_trace_event(kTraceSwi, pc, comment, flags, 0);
    runtime_swi_log_record(comment, pc);
    const bool thumb = (flags & CPSR_T_BIT) != 0;
    const uint32_t swi_address = thumb ? pc - 2 : pc - 4;
    const uint32_t number = thumb ? (comment & 0xFF) : ((comment >> 16) & 0xFF);
    const uint32_t w = wait_of(thumb ? g_runtime_waits.s16 : g_runtime_waits.s32, swi_address);
    if (g_bios_hle_hook && g_bios_hle_hook(number)) {
        runtime_tick(w + 1);
        return;
    }
    enter_mode((flags & ~0xFFu) | (flags & 0x40u) | 0x93u);
    g_cpu.spsr_bank[3] = flags;
    g_cpu.R[14] = pc;
    g_cpu.R[15] = 0x08;
    runtime_tick(w + 3);
    ledger_push(pc, swi_address);
    oxbow::runtime_run_dispatch_loop(0x08);
}

void runtime_irq(uint32_t ret) {
    const uint32_t depth = ++g_irq_nest_depth;
    ++g_runtime_irq_entries;
    if (depth > g_runtime_irq_max_depth) g_runtime_irq_max_depth = depth;
    if (irq_depth_gate < 0) {
        const char* v = std::getenv("OXBOW_ABORT_ON_IRQ_DEPTH");
        irq_depth_gate = v ? std::atoi(v) : 0;
        if (irq_depth_gate < 0) irq_depth_gate = 0;
    }
    if (irq_depth_gate > 0 && depth >= static_cast<uint32_t>(irq_depth_gate)) {
        std::fprintf(stderr, "runtime_irq: nesting depth %u reached (entries=%llu) ret=0x%08X cpsr=0x%08X\n",
                     depth, static_cast<unsigned long long>(g_runtime_irq_entries), ret, g_cpu.cpsr);
        runtime_trace_dump_recent(160);
        std::abort();
    }
    uint32_t saved[5] = {g_cpu.R[0], g_cpu.R[1], g_cpu.R[2], g_cpu.R[3], g_cpu.R[12]};

    const uint32_t source = bus_read_u16(0x04000200) & bus_read_u16(0x04000202);
    if (g_runtime_trace_enabled) runtime_trace_event(kTraceIrq, ret, source, g_cpu.cpsr, depth);
    runtime_irq_log_record(source, ret, g_cpu.cpsr, g_runtime_irq_from_halt);

    const uint32_t old = g_cpu.cpsr;
    enter_mode((old & ~0xFFu) | (old & 0x40u) | 0x92u);
    g_cpu.spsr_bank[2] = old;
    g_cpu.R[14] = ret + 4;
    g_cpu.R[15] = 0x18;

    const uint32_t old_iret = g_irq_iret_depth;
    g_irq_iret_depth = 0;
    const uint32_t old_floor = g_call_return_floor;
    g_call_return_floor = g_call_return_depth;

    if (oxbow::g_resumable_context) {
        // A session machine keeps no guest state on the host stack across a
        // slice end: the handler runs in later steps, and its exception
        // return pops this record.
        oxbow::g_resumable_context->irq_continuations.push_back(RuntimeIrqContinuation{
            {saved[0], saved[1], saved[2], saved[3]}, saved[4], old_floor, g_call_return_depth,
            old_iret});
        // The slice ends at the vector, with the flag as its fetch leaves it.
        runtime_note_fetch_pc(0x18);
        oxbow::runtime_suspend_dispatch_at(0x18);
        return;
    }

    uint32_t rounds = 0;
    bool given_up = false;
    do {
        if (runtime_session_stopped()) break;
        const uint64_t frames_before = g_irq_frame_boundaries;
        if (runtime_force_interp_claims(g_cpu.R[15] & ~1u, (g_cpu.cpsr & CPSR_T_BIT) ? 1 : 0)) {
            runtime_force_interp_step();
            ++g_irq_forced_steps;
        } else
            oxbow::runtime_run_dispatch_loop(g_cpu.R[15]);
        rounds = g_irq_frame_boundaries != frames_before ? 0 : rounds + 1;
        given_up = g_runtime_unwinding && g_irq_iret_depth != depth;
    } while (!given_up && g_irq_iret_depth != depth && rounds < RUNTIME_IRQ_DISPATCH_LIMIT);

    if (given_up) {
        // The handler runs on as plain guest code: its registers are the
        // guest's now, and the firmware's exit restores the interrupted ones
        // if it ever returns.
        ++g_irq_abandoned;
        --g_irq_nest_depth;
        g_irq_iret_depth = old_iret;
        g_call_return_floor = old_floor;
        return;
    }

    if (g_irq_iret_depth != depth && !runtime_session_stopped()) {
        runtime_trace_dump_recent(160);
        // Continuing from a half-run handler would run the interrupted code
        // in IRQ mode on the handler's registers: stop instead.
        runtime_stop_session(
            "runtime_irq: handler at depth %u did not iret after %u dispatches (R15=0x%08X, "
            "cpsr=0x%08X) — abandoning",
            depth, RUNTIME_IRQ_DISPATCH_LIMIT, g_cpu.R[15], g_cpu.cpsr);
    }

    --g_irq_nest_depth;
    g_cpu.R[0] = saved[0];
    g_cpu.R[1] = saved[1];
    g_cpu.R[2] = saved[2];
    g_cpu.R[3] = saved[3];
    g_cpu.R[12] = saved[4];
    g_irq_iret_depth = old_iret;
    g_call_return_floor = old_floor;
}

void runtime_exception_return(uint32_t pc) {
    // An interrupted instruction finishing while the host unwinds: the guest
    // has moved on (it is in the handler), so its effect is dropped.
    if (g_runtime_unwinding) {
        g_cpu.R[15] = g_runtime_unwind_pc;
        return;
    }
    const uint32_t mode = g_cpu.cpsr & 0x1F;
    if (mode == 0x10 || mode == 0x1F) {
        g_cpu.R[15] = pc;
        return;
    }
    runtime_switch_mode(g_cpu.spsr_bank[runtime_bank_index(mode)]);
    if (mode == 0x13)
        ledger_apply(pc);
    else
        g_cpu.R[15] = pc;
    if (mode == 0x12) {
        // With no handler frame open, this is the late return of one given up.
        if (g_irq_nest_depth == 0 && g_irq_abandoned != 0) --g_irq_abandoned;
        g_irq_iret_depth = g_irq_nest_depth;
        if (oxbow::g_resumable_context) resume_interrupted(g_cpu.R[15]);
    }
}

void runtime_begin_unwind(void) {
    if (!g_runtime_unwinding) g_runtime_unwind_pc = g_cpu.R[15];
    g_runtime_unwinding = 1;
}

uint32_t runtime_exception_return_refill(uint32_t target) {
    const uint32_t mode = g_cpu.cpsr & 0x1F;
    const uint32_t status =
        (mode == 0x10 || mode == 0x1F) ? g_cpu.cpsr : g_cpu.spsr_bank[runtime_bank_index(mode)];
    if (target > 0x0FFFFFFFu) return 0;
    const uint32_t r = target >> 24;
    if (status & CPSR_T_BIT) return uint32_t{g_runtime_waits.n16[r]} + g_runtime_waits.s16[r];
    return uint32_t{g_runtime_waits.n32[r]} + g_runtime_waits.s32[r];
}

void runtime_note_interpreted_exception_return(uint32_t old_mode) {
    if (old_mode == 0x12) {
        g_irq_iret_depth = g_irq_nest_depth;
    } else if (old_mode == 0x13) {
        ledger_apply(g_cpu.R[15]);
    }
}

}  // extern "C"

namespace oxbow {

void runtime_capture_swi_context(std::vector<RuntimeSwiContinuation>& out) {
    out.assign(g_swi_ledger, g_swi_ledger + g_swi_ledger_depth);
}

void runtime_restore_swi_context(const std::vector<RuntimeSwiContinuation>& in) {
    if (in.size() > RUNTIME_SWI_LEDGER_CAPACITY)
        throw std::invalid_argument("invalid SWI continuation depth");
    std::copy(in.begin(), in.end(), g_swi_ledger);
    g_swi_ledger_depth = static_cast<uint32_t>(in.size());
}

}  // namespace oxbow
