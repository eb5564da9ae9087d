// Instruction text and the timing helpers shared by the interpreter and the
// code emitter, so interpreted and compiled code charge the same cycles.
#pragma once

#include <cstdint>
#include <string>

#include "armv4t/instr.h"
#include "armv4t/mul_wait.h"

namespace armv4t {

std::string format_ir(const Instr& instr);
const char* ir_op_name(IrOp op);
const char* cond_text(Cond cond);

// Inline: the interpreter asks both for every instruction.
constexpr int instr_cycle_base(IrOp op) {
    switch (op) {
    case IrOp::B: case IrOp::Bl: case IrOp::Bx: case IrOp::Blx: case IrOp::BlLo: case IrOp::Swi:
        return 3;
    case IrOp::Ldr: case IrOp::Ldrb: case IrOp::Ldrh: case IrOp::Ldrsb: case IrOp::Ldrsh:
    case IrOp::Ldm: case IrOp::Swp: case IrOp::Swpb:
        return 2;
    default:
        return 1;
    }
}

constexpr bool next_fetch_nonsequential(IrOp op) {
    const auto v = static_cast<unsigned>(op);
    return (v >= unsigned(IrOp::Ldr) && v <= unsigned(IrOp::Stm)) ||
           (v >= unsigned(IrOp::Mul) && v <= unsigned(IrOp::Smlal));
}

}  // namespace armv4t
