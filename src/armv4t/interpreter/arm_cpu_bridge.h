// Conversion between the runtime's CPU record and the interpreter's state,
// for the steps that do not run on the record itself.
#pragma once

#include <cstring>

#include "armv4t/interpreter/cpu_state.h"
#include "armv4t/interpreter/interpreter.h"
#include "runtime/cpu/arm_cpu_state.h"

namespace oxbow {

// The banked registers and saved status words, under the same names in both records.
template <class To, class From>
inline void copy_banks(To& dst, const From& src) {
    std::memcpy(dst.r13_bank, src.r13_bank, sizeof dst.r13_bank);
    std::memcpy(dst.r14_bank, src.r14_bank, sizeof dst.r14_bank);
    std::memcpy(dst.spsr_bank, src.spsr_bank, sizeof dst.spsr_bank);
    std::memcpy(dst.usr_r8_r12, src.usr_r8_r12, sizeof dst.usr_r8_r12);
    std::memcpy(dst.fiq_r8_r12, src.fiq_r8_r12, sizeof dst.fiq_r8_r12);
}

inline void load_arm_cpu_into_interp(const ArmCpuState& src, armv4t::CPUState& dst) {
    std::memcpy(dst.r, src.R, sizeof dst.r);
    dst.cpsr = armv4t::cpsr_from_word(src.cpsr);
    copy_banks(dst, src);
    dst.thumb = (src.cpsr & CPSR_T_BIT) != 0;
}

// T comes from the cpsr.t field, not from the thumb copy.
inline void store_interp_into_arm_cpu(const armv4t::CPUState& src, ArmCpuState& dst) {
    std::memcpy(dst.R, src.r, sizeof dst.R);
    dst.cpsr = armv4t::cpsr_to_word(src.cpsr);
    copy_banks(dst, src);
}

// r0-r15 and the status register alone, after an instruction that touches
// no bank (armv4t::uses_banked_state is false): the banks of `dst` are left
// as they are.
inline void store_interp_registers_into_arm_cpu(const armv4t::CPUState& src, ArmCpuState& dst) {
    std::memcpy(dst.R, src.r, sizeof dst.R);
    dst.cpsr = armv4t::cpsr_to_word(src.cpsr);
}

}  // namespace oxbow
