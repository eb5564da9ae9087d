#include "armv4t/arm_ir.h"

#include <cstdio>

namespace armv4t {
namespace {

constexpr const char* kOpNames[kIrOpCount] = {
    "UND",   "and",   "eor",   "sub",   "rsb",   "add",   "adc",   "sbc",   "rsc",
    "tst",   "teq",   "cmp",   "cmn",   "orr",   "mov",   "bic",   "mvn",   "b",
    "bl",    "bx",    "blx",   "bl.hi", "bl.lo", "ldr",   "str",   "ldrb",  "strb",
    "ldrh",  "strh",  "ldrsb", "ldrsh", "ldm",   "stm",   "swp",   "swpb",  "mul",
    "mla",   "umull", "umlal", "smull", "smlal", "swi",   "mrs",   "msr"};

constexpr const char* kCondTexts[16] = {"eq", "ne", "cs", "cc", "mi", "pl", "vs", "vc",
                                        "hi", "ls", "ge", "lt", "gt", "le", "",   "nv"};

constexpr const char* kShiftNames[5] = {"lsl", "lsr", "asr", "ror", "rrx"};

// printf-style append into a std::string.
template <typename... Args>
void append(std::string& out, const char* fmt, Args... args) {
    char buf[64];
    const int n = std::snprintf(buf, sizeof buf, fmt, args...);
    if (n > 0) out.append(buf, std::size_t(n) < sizeof buf ? std::size_t(n) : sizeof buf - 1);
}

void append_op2(std::string& out, const Op2& op2) {
    if (!op2.is_register) {
        append(out, "#0x%x", op2.imm);
        return;
    }
    append(out, "r%u", unsigned(op2.rm));
    if (op2.shift == kShiftLsl && op2.shift_amount == 0 && !op2.shift_by_register) return;
    out += ',';
    out += op2.shift < 5 ? kShiftNames[op2.shift] : "?";
    if (op2.shift == kShiftRrx) return;
    if (op2.shift_by_register)
        append(out, " r%u", unsigned(op2.shift_amount));
    else
        append(out, " #%u", unsigned(op2.shift_amount));
}

void append_mem(std::string& out, const Instr& in) {
    append(out, "r%u,[r%u", unsigned(in.rd), unsigned(in.mem_rn));
    if (!in.mem_pre) out += ']';
    if (in.mem_reg_offset)
        append(out, ",%sr%u", in.mem_up ? "+" : "-", unsigned(in.mem_rm));
    else if (in.mem_imm != 0)
        append(out, ",#%s0x%x", in.mem_up ? "" : "-", in.mem_imm);
    if (in.mem_pre) {
        out += ']';
        if (in.mem_writeback) out += '!';
    }
}

void append_reg_list(std::string& out, std::uint16_t list) {
    out += '{';
    bool first = true;
    for (unsigned r = 0; r < 16; ++r) {
        if (!(list & (1u << r))) continue;
        if (!first) out += ',';
        append(out, "r%u", r);
        first = false;
    }
    out += '}';
}

}  // namespace

const char* ir_op_name(IrOp op) {
    const auto i = static_cast<unsigned>(op);
    return i < unsigned(kIrOpCount) ? kOpNames[i] : "?";
}

const char* cond_text(Cond cond) {
    const auto i = static_cast<unsigned>(cond);
    return i < 16 ? kCondTexts[i] : "??";
}

std::string format_ir(const Instr& in) {
    std::string out;
    out.reserve(48);
    append(out, "%08x %s %s%s%s ", in.pc, in.thumb ? "T" : "A", ir_op_name(in.op),
           cond_text(in.cond), in.set_flags ? "s" : "");
    if (in.is_undefined) {
        append(out, "raw=0x%08x", in.raw);
        return out;
    }
    switch (in.op) {
    case IrOp::And: case IrOp::Eor: case IrOp::Sub: case IrOp::Rsb: case IrOp::Add:
    case IrOp::Adc: case IrOp::Sbc: case IrOp::Rsc: case IrOp::Orr: case IrOp::Bic:
        append(out, "r%u,r%u,", unsigned(in.rd), unsigned(in.rn));
        append_op2(out, in.op2);
        break;
    case IrOp::Tst: case IrOp::Teq: case IrOp::Cmp: case IrOp::Cmn:
        append(out, "r%u,", unsigned(in.rn));
        append_op2(out, in.op2);
        break;
    case IrOp::Mov: case IrOp::Mvn:
        append(out, "r%u,", unsigned(in.rd));
        append_op2(out, in.op2);
        break;
    case IrOp::B: case IrOp::Bl: case IrOp::BlHi:
        append(out, "0x%08x", in.target);
        break;
    case IrOp::BlLo:  // the offset lives in swi_comment; the target is joined at run time
        append(out, "0x%08x", 0u);
        break;
    case IrOp::Bx: case IrOp::Blx:
        append(out, "r%u", unsigned(in.rm));
        break;
    case IrOp::Ldr: case IrOp::Str: case IrOp::Ldrb: case IrOp::Strb: case IrOp::Ldrh:
    case IrOp::Strh: case IrOp::Ldrsb: case IrOp::Ldrsh:
        append_mem(out, in);
        break;
    case IrOp::Ldm: case IrOp::Stm:
        append(out, "r%u%s%s,", unsigned(in.block_rn), in.block_writeback ? "!" : "",
               in.block_user ? "^" : "");
        append_reg_list(out, in.reg_list);
        break;
    case IrOp::Mul:
        append(out, "r%u,r%u,r%u", unsigned(in.rd), unsigned(in.rm), unsigned(in.rs));
        break;
    case IrOp::Mla:
        append(out, "r%u,r%u,r%u,r%u", unsigned(in.rd), unsigned(in.rm), unsigned(in.rs),
               unsigned(in.rn));
        break;
    case IrOp::Swi:
        append(out, "#0x%x", in.swi_comment);
        break;
    case IrOp::Mrs:
        append(out, "r%u,%s", unsigned(in.rd), in.use_spsr ? "spsr" : "cpsr");
        break;
    case IrOp::Msr: {
        out += in.use_spsr ? "spsr_" : "cpsr_";
        static constexpr char kFields[4] = {'c', 'x', 's', 'f'};
        for (int b = 0; b < 4; ++b)
            if (in.psr_mask & (1u << b)) out += kFields[b];
        out += ',';
        if (in.op2.is_register)
            append(out, "r%u", unsigned(in.op2.rm));
        else
            append(out, "#0x%x", in.op2.imm);
        break;
    }
    default:
        append(out, "raw=0x%08x", in.raw);
        break;
    }
    return out;
}

}  // namespace armv4t
