#include "runtime/contexts/runtime_arm_context.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "runtime/arm/call_return_stack.h"
#include "runtime/arm/cpu_helpers.h"
#include "runtime/bridge/yield.h"

extern "C" {
RuntimeThumbAluImmOverride g_runtime_thumb_alu_imm_override = nullptr;
// Defined with the translated program when one is linked in.
extern RuntimeFnEntryHook g_runtime_fn_entry_hook __attribute__((weak));
}

namespace oxbow {

namespace {

void check_context(const RuntimeArmContext& c) {
    if (c.swi_continuations.size() > RUNTIME_SWI_LEDGER_CAPACITY)
        throw std::invalid_argument("invalid SWI continuation depth");
    const std::size_t depth = c.call_return_stack.size();
    if (depth > RUNTIME_CALL_RETURN_CAPACITY || depth < c.call_return_floor ||
        c.irq_nest_depth != c.irq_continuations.size())
        throw std::invalid_argument("invalid runtime execution context");
    for (const RuntimeIrqContinuation& k : c.irq_continuations) {
        if (k.depth < k.floor || k.depth > depth)
            throw std::invalid_argument("invalid IRQ continuation");
    }
}

}  // namespace

RuntimeArmContext RuntimeArmContext::fresh() {
    RuntimeArmContext c;
    c.cpu.cpsr = 0xD3;
    c.ram_dispatch_notify = runtime_session_ram_dispatch_boundary;
    return c;
}

void RuntimeArmContext::clear_machine_state() {
    RuntimeArmContext next = fresh();
    next.irq_entries = irq_entries;
    next.thumb_alu_imm_override = thumb_alu_imm_override;
    next.bus_read_override = bus_read_override;
    next.ram_dispatch_hook = ram_dispatch_hook;
    next.ram_dispatch_check = ram_dispatch_check;
    next.ram_dispatch_notify = ram_dispatch_notify;
    next.force_interp_hook = force_interp_hook;
    next.fn_entry_hook = fn_entry_hook;
    next.bios_hle_hook = bios_hle_hook;
    next.bios_hle_dispatch_hook = bios_hle_dispatch_hook;
    next.pre_dispatch = pre_dispatch;
    call_return_stack.clear();
    irq_continuations.clear();
    swi_continuations.clear();
    next.call_return_stack.swap(call_return_stack);
    next.irq_continuations.swap(irq_continuations);
    next.swi_continuations.swap(swi_continuations);
    *this = std::move(next);
}

void runtime_capture_arm_context(RuntimeArmContext& c) {
    runtime_capture_swi_context(c.swi_continuations);
    c.cpu = g_cpu;
    c.call_return_stack.assign(g_call_return_stack, g_call_return_stack + g_call_return_depth);
    c.call_return_floor = g_call_return_floor;
    c.irq_nest_depth = g_irq_nest_depth;
    c.irq_iret_depth = g_irq_iret_depth;
    c.resume_pc = g_runtime_resume_pc;
    c.irq_from_halt = g_runtime_irq_from_halt;
    c.irq_entries = g_runtime_irq_entries;
    c.irq_abandoned = g_irq_abandoned;
    c.unwinding = g_runtime_unwinding != 0;
    c.unwind_pc = g_runtime_unwind_pc;
    c.thumb_alu_imm_override = g_runtime_thumb_alu_imm_override;
    c.bus_read_override = g_runtime_bus_read_override;
    c.ram_dispatch_hook = g_runtime_ram_dispatch_hook;
    c.force_interp_hook = g_runtime_force_interp_hook;
    c.fn_entry_hook = &g_runtime_fn_entry_hook ? g_runtime_fn_entry_hook : nullptr;
    c.bios_hle_hook = g_bios_hle_hook;
    c.bios_hle_dispatch_hook = g_bios_hle_dispatch_hook;
    c.session_stopped = runtime_session_stopped() != 0;
    c.session_stop_message = runtime_session_stop_message();
}

void runtime_restore_arm_context(const RuntimeArmContext& c) {
    check_context(c);
    runtime_restore_swi_context(c.swi_continuations);
    g_cpu = c.cpu;
    // Sets the host-less mark to the depth: no restored entry has a host frame.
    runtime_call_stack_restore(c.call_return_stack.data(),
                               static_cast<std::uint32_t>(c.call_return_stack.size()));
    g_runtime_force_interp_step_active = 0;
    g_call_return_floor = c.call_return_floor;
    g_irq_nest_depth = c.irq_nest_depth;
    g_irq_iret_depth = c.irq_iret_depth;
    g_runtime_resume_pc = c.resume_pc;
    g_runtime_irq_from_halt = c.irq_from_halt;
    g_runtime_irq_entries = c.irq_entries;
    g_irq_abandoned = c.irq_abandoned;
    g_runtime_unwinding = c.unwinding ? 1 : 0;
    g_runtime_unwind_pc = c.unwind_pc;
    g_runtime_thumb_alu_imm_override = c.thumb_alu_imm_override;
    g_runtime_bus_read_override = c.bus_read_override;
    g_runtime_ram_dispatch_hook = c.ram_dispatch_hook;
    g_runtime_force_interp_hook = c.force_interp_hook;
    if (&g_runtime_fn_entry_hook) g_runtime_fn_entry_hook = c.fn_entry_hook;
    runtime_restore_session_stop(c.session_stopped ? 1 : 0, c.session_stop_message.c_str());
    g_bios_hle_hook = c.bios_hle_hook;
    g_bios_hle_dispatch_hook = c.bios_hle_dispatch_hook;
}

void runtime_set_resumable_context(RuntimeArmContext* context) {
    g_return_yield = false;
    g_dispatch_suspended = 0;
    g_resumable_context = context;
}

bool runtime_has_resumable_context() { return g_resumable_context != nullptr; }

void runtime_set_return_yield(bool flag) {
    g_dispatch_suspended = 0;
    g_return_yield = flag;
}

}  // namespace oxbow
