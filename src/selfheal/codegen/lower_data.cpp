// Data processing (second operand, result, flags, r15 writes) and multiplies.
#include "selfheal/codegen/arm_codegen.h"
#include "selfheal/codegen/codegen_text.h"

namespace armv4t {
namespace {

// Text of a C condition, pasted into the generated code and evaluated there. It holds when the
// mode bits of the CPSR are neither 0x10 (User) nor 0x1F (System), the two modes that have no SPSR
// to return through.
const char* const kPriv = "((g_cpu.cpsr & 0x1Fu) != 0x10u && (g_cpu.cpsr & 0x1Fu) != 0x1Fu)";

// Text for one second operand. The statements in setup must be emitted before value or carry is
// used, because those two usually name variables that setup declares. The carry may also be the
// text cpsr_c(), which reads the live flag and so has to be evaluated before the flags are
// updated.
struct Op2Code {
    std::string setup;
    std::string value;
    std::string carry;
};

// Emits an if/else chain over the count, since a register count is known only when the generated
// code runs. The caller has already masked it to 0..255. The ranges are kept apart because a C
// shift of a 32-bit value by 32 or more is undefined, while the ARM result is defined for each
// count.
void register_shift_lines(std::string& s, const Instr& in, const CodegenCtx& ctx, const std::string& ind,
                          const std::string& rm, const std::string& op2, const std::string& co,
                          const std::string& cnt) {
    // A zero count passes the register through and keeps the old carry. Testing it first also
    // keeps the later branches from shifting by 32u - 0 or by 0 - 1u.
    const std::string first = ind + "if (" + cnt + " == 0)      { " + op2 + " = " + rm + "; " + co + " = cpsr_c(); }\n";
    // Closing branch of LSL and LSR for counts above 32: even the last bit shifted out is zero by
    // then. ASR and ROR have no such case and close their chains themselves.
    const std::string last_zero = ind + "else                                { " + op2 + " = 0u; " + co + " = 0u; }\n";
    switch (in.op2.shift) {
    case kShiftLsl:
        s += first;
        // The carry is the last bit pushed out at the top. With 0x80000001 and a count of 1 the
        // result is 2, and the carry is bit 32 - 1 = 31, which is 1.
        s += ind + "else if (" + cnt + " < 32) { " + op2 + " = " + rm + " << " + cnt + "; " + co + " = (" + rm + " >> (32u - " + cnt + ")) & 1u; }\n";
        // At exactly 32 the result is already zero, but bit 0 was the last to leave and still
        // decides the carry.
        s += ind + "else if (" + cnt + " == 32){ " + op2 + " = 0u; " + co + " = " + rm + " & 1u; }\n";
        s += last_zero;
        break;
    case kShiftLsr:
        s += first;
        // The last bit out at the bottom is bit cnt - 1. For 0x18 and a count of 4 the result is 1
        // and the carry is bit 3, also 1.
        s += ind + "else if (" + cnt + " < 32) { " + op2 + " = " + rm + " >> " + cnt + "; " + co + " = (" + rm + " >> (" + cnt + " - 1u)) & 1u; }\n";
        s += ind + "else if (" + cnt + " == 32){ " + op2 + " = 0u; " + co + " = (" + rm + " >> 31) & 1u; }\n";
        s += last_zero;
        break;
    case kShiftAsr:
        s += first;
        s += ind + "else if (" + cnt + " < 32) { " + op2 + " = (uint32_t)((int32_t)" + rm + " >> " + cnt + "); " + co + " = (" + rm + " >> (" + cnt + " - 1u)) & 1u; }\n";
        // From 32 upwards the sign bit fills the whole result and is the carry too, so one branch
        // serves 32 and all larger counts.
        s += ind + "else                                { " + op2 + " = (" + rm + " & 0x80000000u) ? 0xFFFFFFFFu : 0u; " + co + " = (" + rm + " >> 31) & 1u; }\n";
        break;
    case kShiftRor:
        s += first;
        // A rotation repeats after 32, so 36 acts as 4: 0xF becomes 0xF0000000 with carry 1. A
        // nonzero multiple of 32 leaves the value alone but still sets the carry from bit 31, and
        // needs its own branch because the left shift would be by 32.
        s += ind + "else { uint32_t _n = " + cnt + " & 31u; if (_n == 0) { " + op2 + " = " + rm + "; " + co + " = (" + rm + " >> 31) & 1u; } else { " + op2 + " = (" + rm + " >> _n) | (" + rm + " << (32u - _n)); " + co + " = (" + op2 + " >> 31) & 1u; } }\n";
        break;
    default:
        // After the runtime call both variables still get a value, as the text that follows reads
        // them.
        s += ind + "runtime_unimplemented_op(\"reg-shift RRX\", " + pc_expr(in.pc, ctx) + ");\n";
        s += ind + op2 + " = 0u; " + co + " = 0u;\n";
        break;
    }
}

// Here the amount is part of the instruction, so the case is chosen while generating and
// straight-line code is emitted. The amount must be 0..31, and zero has a special meaning for each
// type except LSL: 32 for LSR and ASR, RRX for ROR.
void immediate_shift_lines(std::string& s, unsigned type, unsigned n, const std::string& ind,
                           const std::string& rm, const std::string& op2, const std::string& co) {
    // Once zero is taken out here, the ROR case below shifts left by 32 - n with n of at least 1,
    // which stays under 32.
    if (type == kShiftRor && n == 0) type = kShiftRrx;
    switch (type) {
    case kShiftLsl:
        // LSL #0 is a plain register read and leaves the carry as it was. The general form would
        // emit a right shift by 32 for the carry.
        if (n == 0) {
            s += ind + op2 + " = " + rm + ";\n";
            s += ind + co + " = cpsr_c();\n";
        } else {
            s += ind + op2 + " = " + rm + " << " + dec(n) + ";\n";
            s += ind + co + " = (" + rm + " >> " + dec(32 - n) + ") & 1u;\n";
        }
        break;
    case kShiftLsr:
        // A zero field encodes LSR #32: nothing is left of the value, and bit 31 was the last bit
        // out.
        if (n == 0) {
            s += ind + op2 + " = 0u;\n";
            s += ind + co + " = (" + rm + " >> 31) & 1u;\n";
        } else {
            s += ind + op2 + " = " + rm + " >> " + dec(n) + ";\n";
            s += ind + co + " = (" + rm + " >> " + dec(n - 1) + ") & 1u;\n";
        }
        break;
    case kShiftAsr:
        // A zero field encodes ASR #32, so the result is 0 or 0xFFFFFFFF, depending on the sign
        // bit, which is also the carry.
        if (n == 0) {
            s += ind + op2 + " = (" + rm + " & 0x80000000u) ? 0xFFFFFFFFu : 0u;\n";
            s += ind + co + " = (" + rm + " >> 31) & 1u;\n";
        } else {
            s += ind + op2 + " = (uint32_t)((int32_t)" + rm + " >> " + dec(n) + ");\n";
            s += ind + co + " = (" + rm + " >> " + dec(n - 1) + ") & 1u;\n";
        }
        break;
    case kShiftRor:
        s += ind + op2 + " = (" + rm + " >> " + dec(n) + ") | (" + rm + " << " + dec(32 - n) + ");\n";
        // The last bit rotated out lands in bit 31 of the result, so this line reads the result
        // and has to follow the one that sets it.
        s += ind + co + " = (" + op2 + " >> 31) & 1u;\n";
        break;
    default:
        // RRX is a 33-bit rotation through the carry: the old flag enters at bit 31 and bit 0 goes
        // out. With a value of 3 and the carry set, the result is 0x80000001 and the new carry is
        // 1.
        s += ind + op2 + " = (" + rm + " >> 1) | (cpsr_c() << 31);\n";
        s += ind + co + " = " + rm + " & 1u;\n";
        break;
    }
}

// Builds the operand as text without touching the output; emit_data_processing places the pieces.
// The variables carry the suffix of the instruction so that several instructions can share one
// generated function. A register operand always gets declarations, while an immediate needs setup
// only when an override may apply.
Op2Code second_operand(const Instr& in, const CodegenCtx& ctx, const std::string& ind) {
    Op2Code c;
    const std::string sfx = uniq_suffix(in);
    const Op2& o = in.op2;
    if (o.is_register) {
        const std::string rm = "_rm" + sfx, op2 = "_op2" + sfx, co = "_co" + sfx, cnt = "_cnt" + sfx;
        // In ARM state a shift by register makes r15 read as the instruction's address plus 12
        // instead of plus 8: at 0x08000000 it gives 0x0800000C. Other reads go through
        // read_reg_expr.
        const std::string x = (!in.thumb && o.shift_by_register && o.rm == 15) ? pc_expr(in.pc + 12, ctx)
                                                                               : read_reg_expr(o.rm, in, ctx);
        c.setup += ind + "uint32_t " + rm + " = " + x + ";\n";
        c.setup += ind + "uint32_t " + op2 + ";\n";
        c.setup += ind + "uint32_t " + co + ";\n";
        if (o.shift_by_register) {
            // With shift_by_register set, shift_amount holds the number of the register with the
            // count, not an amount. An r15 there is again an address, worked out from the
            // instruction's own.
            const std::string y = o.shift_amount == 15 ? pc_expr(in.pc + (in.thumb ? 8u : 12u), ctx)
                                                       : "g_cpu.R[" + dec(o.shift_amount) + "]";
            // The low byte alone counts, so a register holding 0x101 shifts by 1.
            c.setup += ind + "uint32_t " + cnt + " = (" + y + ") & 0xFFu;\n";
            register_shift_lines(c.setup, in, ctx, ind, rm, op2, co, cnt);
        } else {
            immediate_shift_lines(c.setup, o.shift, o.shift_amount, ind, rm, op2, co);
        }
        c.value = op2;
        c.carry = co;
        return c;
    }
    // A live immediate is fetched by a call when the code runs, instead of being fixed in the text
    // as a constant.
    const std::string v = ctx.live_immediate ? "runtime_native_arm_immediate(" + pc_expr(in.pc, ctx) + ")"
                                             : fmt_hex32(o.imm);
    // The decoder has already worked out the carry of a rotated immediate, so a literal is enough.
    // The keep value means that the flag stays as it is.
    c.carry = o.imm_carry == kImmCarryKeep ? "cpsr_c()" : ((o.imm_carry & 1) ? "1u" : "0u");
    c.value = v;
    if (ctx.immediate_overrides) {
        const std::string imm = "_imm" + sfx;
        const std::string pc = pc_expr(in.pc, ctx);
        // Without a runtime base the address of the instruction is fixed, so the lookup is done
        // now and code is added only for a listed address.
        if (ctx.pc_base.empty()) {
            if (ctx.immediate_overrides->count(in.pc)) {
                c.setup = ind + "uint32_t " + imm + " = runtime_thumb_alu_immediate(" + pc + ", " + v + ");\n";
                c.value = imm;
            }
        } else {
            // With a runtime base the block can run at another address, so the listed addresses
            // are compared at run time. Those outside the instruction's own area are dropped: top
            // byte 2 or 3 keeps 0x02000000..0x03FFFFFF, otherwise 0x08000000..0x0DFFFFFF is kept.
            const std::uint32_t r = in.pc >> 24;
            const bool ram = r == 2 || r == 3;
            const std::uint32_t lo = ram ? 0x02000000u : 0x08000000u, hi = ram ? 0x03FFFFFFu : 0x0DFFFFFFu;
            std::string test;
            for (std::uint32_t a : *ctx.immediate_overrides) {
                if (a < lo || a > hi) continue;
                char b[16];
                std::snprintf(b, sizeof b, "0x%08Xu", a);
                test += (test.empty() ? "" : " || ") + pc + " == " + b;
            }
            // With no address left to compare, the value stays the plain literal and no variable
            // is declared.
            if (!test.empty()) {
                c.setup = ind + "uint32_t " + imm + " = (" + test + ") ? runtime_thumb_alu_immediate(" + pc + ", " + v + ") : " + v + ";\n";
                c.value = imm;
            }
        }
    }
    return c;
}

// The four compares set flags without a destination. The test relies on IrOp listing them next to
// each other, from Tst to Cmn.
bool writes_result(IrOp op) { return !(op >= IrOp::Tst && op <= IrOp::Cmn); }

// A logical operation whose shifter carry is C itself (an immediate with no
// rotation, LSL #0) writes only N and Z.
bool keeps_carry(const Instr& in, const Op2Code& op2) {
    // Matches the exact text that second_operand gives for a kept immediate carry. If one spelling
    // changes, the other has to follow.
    if (op2.carry == "cpsr_c()") return true;
    // For LSL #0 the carry text is the name of a variable that was loaded from the flag, so the
    // comparison above misses it and the shift itself is examined.
    const Op2& o = in.op2;
    return o.is_register && !o.shift_by_register && o.shift == kShiftLsl && o.shift_amount == 0;
}

}  // namespace

// Appends operand setup, first operand, result, flags and register write, in that order. The
// operands are in locals before the destination changes, so rd may be the same register as rn or
// rm. Other operations return false with nothing appended, which lets the frame report them.
bool emit_data_processing(std::string& out, const Instr& in, const CodegenCtx& ctx, const std::string& ind) {
    if (in.op < IrOp::And || in.op > IrOp::Mvn) return false;
    const std::string sfx = uniq_suffix(in);
    const std::string cyc = cyc_var_for(in);
    const Op2Code op2 = second_operand(in, ctx, ind);
    out += op2.setup;
    const std::string rn = "_rn" + sfx, r = "_r" + sfx;
    const std::string& val = op2.value;
    // MOV and MVN have no first operand, so no variable is declared for it.
    if (in.op != IrOp::Mov && in.op != IrOp::Mvn) {
        const bool reg_shift = in.op2.is_register && in.op2.shift_by_register;
        const std::string z = (!in.thumb && in.rn == 15 && reg_shift) ? pc_expr(in.pc + 12, ctx)
                                                                      : read_reg_expr(in.rn, in, ctx);
        // Thumb address arithmetic on r15 uses a word-aligned base: a read of 0x08000106 counts as
        // 0x08000104.
        const std::string m = (in.thumb && in.rn == 15 && !in.op2.is_register) ? " & ~3u" : "";
        out += ind + "uint32_t " + rn + " = " + z + m + ";\n";
    }
    out += ind + "uint32_t " + r + ";\n";
    switch (in.op) {
    case IrOp::And: case IrOp::Tst: out += ind + r + " = " + rn + " & " + val + ";\n"; break;
    case IrOp::Eor: case IrOp::Teq: out += ind + r + " = " + rn + " ^ " + val + ";\n"; break;
    case IrOp::Sub: case IrOp::Cmp: out += ind + r + " = " + rn + " - " + val + ";\n"; break;
    case IrOp::Rsb: out += ind + r + " = " + val + " - " + rn + ";\n"; break;
    case IrOp::Add: case IrOp::Cmn: out += ind + r + " = " + rn + " + " + val + ";\n"; break;
    case IrOp::Adc: out += ind + r + " = " + rn + " + " + val + " + cpsr_c();\n"; break;
    // A clear carry means a borrow is pending and takes off one more: 5 - 3 gives 2 with the carry
    // set and 1 with it clear. The flag is read here, before the setter below replaces it.
    case IrOp::Sbc: out += ind + r + " = " + rn + " - " + val + " - (1u - cpsr_c());\n"; break;
    case IrOp::Rsc: out += ind + r + " = " + val + " - " + rn + " - (1u - cpsr_c());\n"; break;
    case IrOp::Orr: out += ind + r + " = " + rn + " | " + val + ";\n"; break;
    case IrOp::Mov: out += ind + r + " = " + val + ";\n"; break;
    case IrOp::Bic: out += ind + r + " = " + rn + " & ~(" + val + ");\n"; break;
    default: out += ind + r + " = ~(" + val + ");\n"; break;
    }
    if (in.set_flags) {
        // A flag-setting write of r15 is an exception return in modes that have an SPSR. It must
        // come before the flag update, because the return takes the CPSR as a whole. In User and
        // System mode the emitted condition fails and the ordinary path below runs.
        if (writes_result(in.op) && in.rd == 15) {
            out += ind + "if (" + kPriv + ") {\n";
            // The refill is added before the tick, and the tick comes before the return, since the
            // emitted block leaves the function and skips the charge at the end of the frame.
            out += ind + "    " + cyc + " += runtime_exception_return_refill(" + r + ");\n";
            out += ind + "    runtime_tick(" + cyc + ");\n";
            out += ind + "    runtime_exception_return(" + r + ");\n";
            out += ind + "    return;\n";
            out += ind + "}\n";
        }
        switch (in.op) {
        case IrOp::And: case IrOp::Eor: case IrOp::Tst: case IrOp::Teq: case IrOp::Orr: case IrOp::Mov:
        case IrOp::Bic: case IrOp::Mvn:
            if (in.rd != 15 && keeps_carry(in, op2))
                out += ind + "arm_set_nz(" + r + ");\n";
            else
                out += ind + "arm_set_nzc_logic(" + r + ", " + op2.carry + ");\n";
            break;
        case IrOp::Sub: case IrOp::Cmp: out += ind + "arm_set_nzcv_sub(" + rn + ", " + val + ", " + r + ");\n"; break;
        // Reverse subtraction is the same flag calculation with the operands swapped.
        case IrOp::Rsb: out += ind + "arm_set_nzcv_sub(" + val + ", " + rn + ", " + r + ");\n"; break;
        case IrOp::Add: case IrOp::Cmn: out += ind + "arm_set_nzcv_add(" + rn + ", " + val + ", " + r + ");\n"; break;
        // The carry is evaluated as an argument, so the setter receives the value from before its
        // own update, the same one the result was built with.
        case IrOp::Adc: out += ind + "arm_set_nzcv_adc(" + rn + ", " + val + ", cpsr_c(), " + r + ");\n"; break;
        case IrOp::Sbc: out += ind + "arm_set_nzcv_sbc(" + rn + ", " + val + ", cpsr_c(), " + r + ");\n"; break;
        default: out += ind + "arm_set_nzcv_sbc(" + val + ", " + rn + ", cpsr_c(), " + r + ");\n"; break;
        }
        // A compare with rd of 15 takes the CPSR back from the SPSR but does not branch. This
        // follows the flag update, so the restored flags are the ones that remain.
        if (!writes_result(in.op) && in.rd == 15) {
            out += ind + "if (" + kPriv + ") {\n";
            out += ind + "    runtime_restore_cpsr_from_spsr();\n";
            out += ind + "}\n";
        }
    }
    if (!writes_result(in.op)) return true;
    if (in.rd != 15) {
        out += ind + "g_cpu.R[" + dec(in.rd) + "] = " + r + ";\n";
        return true;
    }
    // An ordinary write of r15 keeps the current state and drops the low bits: 0x08000103 becomes
    // 0x08000102 in Thumb and 0x08000100 in ARM.
    const std::string pcn = "_pc" + sfx;
    out += ind + "uint32_t " + pcn + " = " + r + (in.thumb ? " & ~1u" : " & ~3u") + ";\n";
    out += ind + "g_cpu.R[15] = " + pcn + ";\n";
    out += dynamic_refill_stmt(in, pcn, in.thumb ? "1u" : "0u", ind);
    out += ind + "runtime_tick(" + cyc + ");\n";
    // MOV pc, lr is the usual way back from a call, so the runtime is asked first whether this
    // function should simply return. Other writes of r15 go straight to the dispatch.
    if (in.op == IrOp::Mov && in.op2.is_register && !in.op2.shift_by_register && in.op2.rm == 14 &&
        in.op2.shift_amount == 0)
        out += ind + "if (runtime_call_should_return(" + pcn + ")) return;\n";
    out += ind + "OXBOW_TAIL_DISPATCH(" + pcn + ");\n";
    return true;
}

// Emits the timing first, then the product, then the flags. The cycle count depends on an
// operand's value, so it has to be read before the result can overwrite that register.
bool emit_multiply(std::string& out, const Instr& in, const CodegenCtx& ctx, const std::string& ind) {
    if (in.op < IrOp::Mul || in.op > IrOp::Smlal) return false;
    const std::string sfx = uniq_suffix(in);
    const std::string mw = "_mw" + sfx, p = "_p" + sfx, acc = "_acc" + sfx, sum = "_sum" + sfx, r = "_r" + sfx;
    // Arguments for the cycle call, starting from plain MUL. The unsigned long forms clear the
    // sign argument; an accumulate adds one to the extra count and so does a 64-bit result, giving
    // 2 for UMLAL and SMLAL.
    const char* sign = "1u";
    const char* extra = "0u";
    switch (in.op) {
    case IrOp::Mla: extra = "1u"; break;
    case IrOp::Umull: sign = "0u"; extra = "1u"; break;
    case IrOp::Umlal: sign = "0u"; extra = "2u"; break;
    case IrOp::Smull: extra = "1u"; break;
    case IrOp::Smlal: extra = "2u"; break;
    default: break;
    }
    const unsigned timing = (in.thumb && in.op == IrOp::Mul) ? in.rm : in.rs;
    out += ind + "uint32_t " + mw + " = runtime_mul_cycles(g_cpu.R[" + dec(timing) + "], " + sign + ", " + extra + ");\n";
    out += ind + cyc_var_for(in) + " += " + mw + ";\n";
    out += prefetch_adjust_stmt(in, mw, "0u", ind, ctx);
    const std::string rm = "g_cpu.R[" + dec(in.rm) + "]", rs = "g_cpu.R[" + dec(in.rs) + "]";
    // The names fit the long forms. In the 32-bit ones hi is the single destination and lo is the
    // register that MLA adds.
    const std::string lo = "g_cpu.R[" + dec(in.rn) + "]", hi = "g_cpu.R[" + dec(in.rd) + "]";
    // Both factors are widened before multiplying. As 32-bit values, 0x10000 * 0x10000 would wrap
    // to 0 instead of giving 0x100000000.
    const std::string umul = ind + "uint64_t " + p + " = (uint64_t)" + rm + " * (uint64_t)" + rs + ";\n";
    // The step through int32_t extends the sign, so 0xFFFFFFFF * 2 gives -2 rather than
    // 0x1FFFFFFFE.
    const std::string smul = ind + "int64_t " + p + " = (int64_t)(int32_t)" + rm + " * (int64_t)(int32_t)" + rs + ";\n";
    // Both halves are gathered into one local before sum_out writes either of them back.
    const std::string accl = ind + "uint64_t " + acc + " = ((uint64_t)" + hi + " << 32) | " + lo + ";\n";
    const std::string sum_out = ind + lo + " = (uint32_t)(" + sum + " & 0xFFFFFFFFu);\n" + ind + hi + " = (uint32_t)(" + sum + " >> 32);\n";
    std::string x, y;
    switch (in.op) {
    case IrOp::Mul:
        out += ind + "uint32_t " + r + " = " + rm + " * " + rs + ";\n";
        out += ind + hi + " = " + r + ";\n";
        break;
    case IrOp::Mla:
        out += ind + "uint32_t " + r + " = " + rm + " * " + rs + " + " + lo + ";\n";
        out += ind + hi + " = " + r + ";\n";
        break;
    case IrOp::Umull:
        out += umul;
        out += ind + lo + " = (uint32_t)(" + p + " & 0xFFFFFFFFu);\n";
        out += ind + hi + " = (uint32_t)(" + p + " >> 32);\n";
        x = y = p;
        break;
    case IrOp::Umlal:
        out += umul + accl + ind + "uint64_t " + sum + " = " + acc + " + " + p + ";\n" + sum_out;
        x = y = sum;
        break;
    case IrOp::Smull:
        out += smul;
        out += ind + lo + " = (uint32_t)((uint64_t)" + p + " & 0xFFFFFFFFu);\n";
        out += ind + hi + " = (uint32_t)((uint64_t)" + p + " >> 32);\n";
        // N is taken from an unsigned copy, so the shift by 63 yields 0 or 1.
        x = "(uint64_t)" + p;
        y = p;
        break;
    default:
        // The signed product is added as unsigned, which wraps modulo 2^64 where a signed overflow
        // would be undefined in C.
        out += smul + accl + ind + "uint64_t " + sum + " = " + acc + " + (uint64_t)" + p + ";\n" + sum_out;
        x = y = sum;
        break;
    }
    // Multiplies replace N and Z and leave C and V alone. The long forms test all 64 bits, so a
    // result of 0x100000000 is not zero although its low word is.
    if (in.set_flags) {
        if (in.op == IrOp::Mul || in.op == IrOp::Mla)
            out += ind + "arm_set_nz(" + r + ");\n";
        else
            out += ind + "{ uint32_t _c = g_cpu.cpsr & ~(CPSR_N_BIT|CPSR_Z_BIT); if (" + x + " >> 63) _c |= CPSR_N_BIT; if (" + y + " == 0) _c |= CPSR_Z_BIT; g_cpu.cpsr = _c; }\n";
    }
    return true;
}

}  // namespace armv4t
