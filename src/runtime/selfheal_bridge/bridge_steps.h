// What the bridge and the forced steps share about one step: the record
// they step on, an instruction as decoded once, the tick after it, and a pc
// outside memory.
#pragma once

#include <cstdint>

#include "armv4t/interpreter/interpreter.h"
#include "armv4t/interpreter/interpreter_core.h"
#include "gba/bus/gba_bus.h"
#include "runtime/arm/cpu_helpers.h"
#include "runtime/bridge/device_tick.h"
#include "runtime/bridge/plain_tick.h"
#include "runtime/selfheal_bridge/interpreter_bridge.h"

namespace oxbow::bridge_detail {

// guest_code_can_run, inline for the steps.
inline bool code_can_run(std::uint32_t pc) { return gba::GbaBus::code_region(pc); }

// guest_code_can_run for a pc known to be past the firmware.
inline bool runs_past_firmware(std::uint32_t pc) { return (pc >> 24) - 2u < 14u; }

// The runtime's CPU record as an interpreter state: an instruction that
// touches no bank steps on it in place, with nothing copied in or out.
struct RecordCpu {
    static constexpr std::uint32_t (&r)[16] = g_cpu.R;
    static constexpr std::uint32_t (&r13_bank)[6] = g_cpu.r13_bank;
    static constexpr std::uint32_t (&r14_bank)[6] = g_cpu.r14_bank;
    static constexpr std::uint32_t (&usr_r8_r12)[5] = g_cpu.usr_r8_r12;
    static std::uint32_t& status() { return g_cpu.cpsr; }
};

// An instruction decoded once, with what the steps ask of it every time.
struct Decoded {
    armv4t::Instr instr{};
    armv4t::core::StepPlan plan{};
    bool banks = false;  // armv4t::uses_banked_state
    bool call = false;
    bool reg_jump = false;  // a BX through a register other than LR
    // The step on the record, for an instruction that touches no bank; for
    // one that does (banks set), not_run_here.
    armv4t::core::StepFn<oxbow::ForceInterpBus, RecordCpu> step = nullptr;
};

// The step of an instruction that touches a bank: such a step runs through
// the interpreter's own state, so this one runs nothing. A window run calls
// it without asking first and, on its answer, leaves before that step.
inline armv4t::core::StepOut not_run_here(RecordCpu&, oxbow::ForceInterpBus&, const armv4t::Instr&,
                                          const armv4t::core::StepPlan&) {
    return {armv4t::StepResult::NotImplemented, 0};
}

// What the interpreter's state can hold of a status word: the record after
// a step reads as if it had been copied through that state.
inline void keep_status_bits() { g_cpu.cpsr &= armv4t::core::kPsrWordMask; }

// An instruction stepped through the interpreter's own state st: one that
// touches a bank (see not_run_here), or any while the record is on a copy.
// The only place outside the decode cache's steps that steps on the bus.
armv4t::StepResult step_banked(armv4t::CPUState& st, oxbow::ForceInterpBus& fbus, const armv4t::Instr& instr,
                               const armv4t::core::StepPlan& plan, std::uint32_t* cycles);

// A pc outside memory: the console fetches the open-bus word there and runs
// it (0). Only an interrupt taken with no handler stops the session (1).
int enter_unmapped(std::uint32_t pc, std::uint32_t thumb);

// The tick after a step; true when it only moved the counters. After a
// calm, clean step only the budget can make it do more than count.
inline __attribute__((always_inline)) bool tick_after_step(std::uint32_t cycles, bool clean, const char* context) {
    if (clean ? g_event_budget > static_cast<std::int64_t>(cycles) : oxbow::runtime_tick_answers_in_place(cycles)) {
        oxbow::runtime_tick_counters(cycles);
        return true;
    }
    g_tick_ctx = context;
    oxbow::runtime_tick_due(cycles);
    g_tick_ctx = "gen";
    return false;
}

}  // namespace oxbow::bridge_detail
