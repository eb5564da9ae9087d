#include "armv4t/interpreter/interpreter.h"

#include "armv4t/interpreter/interpreter_core.h"

namespace armv4t {

using core::change_mode;
using core::condition_holds;
using core::user_or_system;

const char* step_result_name(StepResult result) {
    switch (result) {
    case StepResult::Continue: return "Continue";
    case StepResult::Branched: return "Branched";
    case StepResult::ExceptionReturn: return "ExceptionReturn";
    case StepResult::SoftwareInterrupt: return "SoftwareInterrupt";
    case StepResult::Undefined: return "Undefined";
    case StepResult::NotImplemented: return "NotImplemented";
    }
    return "?";
}

StepResult Interpreter::step(CPUState& s, Bus& bus, const Instr& in, std::uint32_t* cycles) {
    return core::step_on(s, bus, in, cycles);
}

bool Interpreter::cond_passes(Cond cond, const CPSR& p) { return condition_holds(cond, p); }

std::uint32_t Interpreter::read_reg(const CPUState& s, std::uint8_t reg, const Instr& in) {
    return core::operand_reg(s, reg, in);
}

namespace {

// Exception entry: SPSR of the target bank, then the full bank switch, so
// entering from FIQ also parks FIQ's r8-r12 (a no-op for every other mode).
void enter_exception(CPUState& s, std::uint8_t mode, std::uint32_t lr, std::uint32_t vector) {
    s.spsr_bank[bank_index(mode)] = cpsr_to_word(s.cpsr);
    CPSR next = s.cpsr;
    next.i = 1;
    next.t = 0;
    next.mode = mode;
    change_mode(s, next);
    s.r[14] = lr;
    s.r[15] = vector;
}

}  // namespace

void Interpreter::enter_irq(CPUState& s, std::uint32_t next_pc) {
    enter_exception(s, kModeIrq, next_pc + 4, 0x18);
}

void Interpreter::enter_swi(CPUState& s, std::uint32_t return_address, bool) {
    enter_exception(s, kModeSupervisor, return_address, 0x08);
}

void Interpreter::exception_return(CPUState& s, std::uint32_t value) {
    restore_cpsr_from_spsr(s);
    s.r[15] = value;
}

void Interpreter::restore_cpsr_from_spsr(CPUState& s) {
    if (user_or_system(s.cpsr)) return;
    change_mode(s, cpsr_from_word(s.spsr_bank[bank_index(s.cpsr.mode)]));
}

std::uint32_t stm_pc_store_value(const CPUState&, const Instr& in) { return core::stm_pc_value(in); }

}  // namespace armv4t
