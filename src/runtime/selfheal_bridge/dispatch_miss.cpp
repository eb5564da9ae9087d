// A dispatch miss and the traps beside it: an op with no lowering, an
// undefined instruction, a branch out of memory, and a callee the bridge
// runs in place.
#include <cstdint>

#include "gba/bus/gba_bus.h"
#include "runtime/arm/exceptions.h"
#include "runtime/arm/runtime_trace.h"
#include "runtime/selfheal_bridge/bridge_dumps.h"
#include "runtime/selfheal_bridge/bridge_steps.h"
#include "runtime/selfheal_bridge/interpreter_bridge.h"
#include "runtime/selfheal_bridge/straight_steps.h"
#include "selfheal/miss_report/miss_path.h"
#include "selfheal/miss_report/miss_reports.h"

namespace oxbow::bridge_detail {

bool queue_callee(std::uint32_t pc, bool thumb, std::uint64_t caller) {
    oxbow::bridge_dump_work_ram_at_miss(pc & ~1u);
    return oxbow::self_heal_handle_callee(pc, thumb, caller);
}

int enter_unmapped(std::uint32_t pc, std::uint32_t thumb) {
    if (pc == 0 && g_irq_nest_depth != 0) {
        runtime_stop_session(
            "runtime_irq: IRQ taken with no handler installed (word at 0x03007FFC is 0); the "
            "guest jumped to 0x00000000");
        return 1;
    }
    if (gba::GbaBus* bus = oxbow::active_bus()) bus->enter_open_bus(pc, thumb != 0);
    return 0;
}

}  // namespace oxbow::bridge_detail

namespace {

const char* set_name(std::uint32_t thumb) { return thumb ? "Thumb" : "ARM"; }

}  // namespace

using namespace oxbow::bridge_detail;

extern "C" {

void runtime_unimplemented_op(const char* op_name, std::uint32_t pc) {
    oxbow::self_heal_fatal_abort(
        "runtime_arm: unimplemented op %s at pc=0x%08X (a CODEGEN gap, not a dispatch miss — NOT "
        "self-healed). Add the lowering in src/armv4t/arm_codegen.\n",
        op_name ? op_name : "(null)", pc);
}

void runtime_undefined_instruction(std::uint32_t pc, std::uint32_t thumb) {
    g_cpu.R[15] = pc;
    runtime_trace_dump_recent(96);
    runtime_stop_session("runtime_arm: undefined instruction at pc=0x%08X (%s); no firmware takes the trap",
                         pc, set_name(thumb));
}

void runtime_branch_leaves_memory(std::uint32_t from) {
    if (gba::GbaBus* bus = oxbow::active_bus()) {
        bus->access_pc = from & ~1u;
        bus->access_thumb = (from & 1u) != 0;
    }
}

void runtime_dispatch_miss(std::uint32_t target) {
    const std::uint32_t thumb = (g_cpu.cpsr & CPSR_T_BIT) ? 1 : 0;
    // An overlay's BX toward no memory leaves its own address in r15.
    const std::uint32_t from = g_cpu.R[15];
    if (!code_can_run(target) && code_can_run(from & ~1u)) runtime_branch_leaves_memory(from);
    // ARM code runs from the word: a target with bit 1 set fetches there.
    const std::uint32_t pc = target & (thumb ? ~1u : ~3u);
    g_cpu.R[15] = pc;
    gba::GbaBus* bus = oxbow::active_bus();
    if (pc <= 0x3FFF && bus && bus->native_bios) {
        if (pc == 0 && g_irq_nest_depth != 0) {
            enter_unmapped(pc, thumb);
            return;
        }
        runtime_stop_session("runtime_arm: native BIOS service is missing at 0x%08X (%s).", pc,
                             set_name(thumb));
        return;
    }
    if (!code_can_run(pc)) {
        // Open bus: no overlay can serve it, the bridge runs what the bus gives.
        if (!enter_unmapped(pc, thumb)) runtime_bridge_interpret(pc, thumb, 0, 0);
        return;
    }
    oxbow::bridge_dump_work_ram_at_miss(pc);
    if (oxbow::self_heal_strict_static()) {
        runtime_stop_session(
            "runtime_arm: STRICT_STATIC dispatch miss for pc=0x%08X (%s) — interpreter and overlay "
            "fallback are disabled. Add reviewed static discovery/code-copy metadata and "
            "regenerate.",
            pc, thumb ? "thumb" : "arm");
        return;
    }
    // Recorded for the reports; an overlay runs it once one is installed.
    if (oxbow::self_heal_handle_miss(pc, thumb != 0)) return;
    runtime_bridge_interpret(pc, thumb, 0, 0);
}

}  // extern "C"
