// The per-instruction frame and the bounded native-region rewrite.
#include <stdexcept>
#include <unordered_map>

#include "armv4t/arm_ir.h"
#include "selfheal/codegen/arm_codegen.h"
#include "selfheal/codegen/codegen_text.h"

namespace armv4t {
namespace {

// Both ends are included. The callers rely on the order in which IrOp lists its members, so an
// operation inserted into one of these ranges joins that group.
bool in_range(IrOp op, IrOp lo, IrOp hi) { return op >= lo && op <= hi; }

bool is_dp(IrOp op) { return in_range(op, IrOp::And, IrOp::Mvn); }
bool is_compare(IrOp op) { return in_range(op, IrOp::Tst, IrOp::Cmn); }
bool is_single_load(IrOp op) {
    return op == IrOp::Ldr || op == IrOp::Ldrb || op == IrOp::Ldrh || op == IrOp::Ldrsb || op == IrOp::Ldrsh;
}

// Cycles of the instruction itself, before the fetch cost that frame_cycle_cost adds: a table
// value, one more for a shift by register and two more when r15 is loaded or written.
std::uint32_t cycle_base(const Instr& in) {
    std::uint32_t base = static_cast<std::uint32_t>(instr_cycle_base(in.op));
    if (in.op2.is_register && in.op2.shift_by_register) base += 1;
    // Compares are left out because their rd is not a destination, even when the field holds 15.
    if (in.rd == 15 && ((is_dp(in.op) && !is_compare(in.op)) || is_single_load(in.op))) base += 2;
    // Read as a signed 16-bit number, the list is negative when bit 15 (r15) is set and zero when
    // it is empty, and an empty list loads r15 too. So 0x8001 adds 2 and 0x00FF does not.
    if (in.op == IrOp::Ldm && static_cast<std::int16_t>(in.reg_list) <= 0) base += 2;
    return base;
}

// The search restarts at the beginning after each removal, so a match formed by joining the two
// sides goes as well. The pattern must not be empty: it would be found forever.
std::string remove_all(std::string text, const std::string& what) {
    for (std::size_t at; (at = text.find(what)) != std::string::npos;) text.erase(at, what.size());
    return text;
}

// Maps the names used in the ordinary text to members of the _region object that native-region
// code works on. The keys are whole identifiers, and a name without an entry passes through
// unchanged. The table is built on first use and then shared.
const std::unordered_map<std::string, std::string>& replacements() {
    static const std::unordered_map<std::string, std::string> table = {
        {"g_runtime_waits", "_region.waits"},
        {"g_runtime_insn_trace", "_region.insn_trace"},
        {"arm_cond_passes", "_region.cpu.arm_cond_passes"},
        {"arm_shift_lsl", "_region.cpu.arm_shift_lsl"},
        {"arm_shift_lsr", "_region.cpu.arm_shift_lsr"},
        {"arm_shift_asr", "_region.cpu.arm_shift_asr"},
        {"arm_shift_ror", "_region.cpu.arm_shift_ror"},
        {"arm_set_nz", "_region.cpu.arm_set_nz"},
        {"arm_set_nzc_logic", "_region.cpu.arm_set_nzc_logic"},
        {"arm_set_nzcv_add", "_region.cpu.arm_set_nzcv_add"},
        {"arm_set_nzcv_adc", "_region.cpu.arm_set_nzcv_adc"},
        {"arm_set_nzcv_sub", "_region.cpu.arm_set_nzcv_sub"},
        {"arm_set_nzcv_sbc", "_region.cpu.arm_set_nzcv_sbc"},
        {"cpsr_n", "_region.cpu.cpsr_n"},
        {"cpsr_z", "_region.cpu.cpsr_z"},
        {"cpsr_c", "_region.cpu.cpsr_c"},
        {"cpsr_v", "_region.cpu.cpsr_v"},
        {"bus_read_u8", "_region.bus_read_u8"},
        {"bus_read_u16", "_region.bus_read_u16"},
        {"bus_read_u32", "_region.bus_read_u32"},
        {"bus_write_u8", "_region.bus_write_u8"},
        {"bus_write_u16", "_region.bus_write_u16"},
        {"bus_write_u32", "_region.bus_write_u32"},
        {"runtime_should_yield", "_region.runtime_should_yield"},
        {"runtime_tick", "_region.runtime_tick"},
        {"runtime_trace_enabled", "_region.runtime_trace_enabled"},
        {"runtime_insn_fp", "_region.runtime_insn_fp"},
        {"runtime_mem_cycles", "_region.runtime_mem_cycles"},
        {"runtime_prefetch_adjust", "_region.runtime_prefetch_adjust"},
    };
    return table;
}

// Digits count as well, so a literal such as 0x1Fu is one token and no part of it can match a
// name.
bool token_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

// Replaces whole identifiers in one pass. Whole tokens matter because arm_set_nz is also the start
// of arm_set_nzc_logic. Replaced text is not scanned again, but a second call would prefix the
// names twice, so each text may pass through here once.
std::string rewrite_tokens(const std::string& text) {
    const auto& table = replacements();
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    for (std::size_t i = 0; i < text.size();) {
        if (!token_char(text[i])) {
            out += text[i++];
            continue;
        }
        std::size_t j = i;
        while (j < text.size() && token_char(text[j])) ++j;
        const std::string token = text.substr(i, j - i);
        const auto it = table.find(token);
        out += it == table.end() ? token : it->second;
        i = j;
    }
    return out;
}

}  // namespace

// Full cost of an executed instruction. The frame uses it, and emit_memory repeats the same
// expression for run members, so both must get it from here to agree.
std::string frame_cycle_cost(const Instr& in, const CodegenCtx& ctx) {
    return cost_with_fetch(cycle_base(in), in.pc, in.thumb, !next_fetch_nonsequential(in.op), ctx);
}

// Wraps the body of an instruction in its frame: set r15 to its address, check for a yield, trace,
// work out the cycles, run the body under its condition, advance r15 and charge the cycles. The
// bodies come from the emit functions for each group, which return false for a shape they cannot
// express.
std::string emit_reference_instr(const Instr& in, const CodegenCtx& ctx, bool* no_lowering) {
    // Refuses any shape where an immediate fetched at run time could reach the condition, the
    // flags or r15. The check runs before any text is built.
    if (ctx.live_immediate) {
        const bool ok = !ctx.pc_base.empty() && !in.thumb && !in.is_undefined && in.cond == Cond::Al &&
                        !in.set_flags && in.rd <= 14 && !in.op2.is_register &&
                        (in.op == IrOp::Mov || (in.op == IrOp::Add && in.rn <= 14));
        if (!ok) throw std::invalid_argument("live ARM immediate requires a guarded AL non-S MOV/ADD without PC operands");
    }
    // With a runtime base the instruction must lie in RAM (top byte 2 or 3) or the cartridge (8 to
    // 13), and in the same 16 MB as the block's start. A block that starts at 0x08FFFFF0 therefore
    // cannot continue at 0x09000000.
    if (!ctx.pc_base.empty()) {
        const std::uint32_t r = in.pc >> 24;
        if (!(r == 2 || r == 3 || (r >= 8 && r <= 13)) || r != (ctx.block_start >> 24))
            throw std::invalid_argument("runtime PC base requires canonical RAM/cartridge IR");
    }
    // Cleared after the checks above, so when one of them throws, the caller's flag keeps its old
    // value.
    if (no_lowering) *no_lowering = false;

    std::string out;
    const std::string pc = pc_expr(in.pc, ctx);
    const std::uint32_t next = in.pc + (in.thumb ? 2u : 4u);
    // A skipped instruction costs one cycle plus its fetch, which is treated as sequential.
    const std::string skipped = cost_with_fetch(1, in.pc, in.thumb, true, ctx);
    if (in.is_undefined) {
        // Skipped like any instruction when its condition fails.
        appendf(out, "    /* undefined instruction at 0x%x */\n", in.pc);
        out += "    g_cpu.R[15] = " + pc + ";\n";
        out += "    if (runtime_should_yield()) return;\n";
        out += "    if (g_runtime_insn_trace) runtime_insn_fp();\n";
        // The call and its return are one string, so that both can stand behind a condition. For
        // condition NV neither branch below adds it, and the frame just moves on.
        const std::string stop = "runtime_undefined_instruction(" + pc + ", " + (in.thumb ? "1u" : "0u") + "); return;";
        if (in.cond == Cond::Al)
            out += "    " + stop + "\n";
        else if (in.cond != Cond::Nv)
            appendf(out, "    if (arm_cond_passes(0x%xu)) { %s }\n", static_cast<unsigned>(in.cond), stop.c_str());
        out += "    g_cpu.R[15] = " + pc_expr(next, ctx) + ";\n";
        out += "    runtime_tick(" + skipped + ");\n";
        return out;
    }
    // An NV instruction gets no body: r15 shows its address for the trace, then advances at the
    // cost of a skipped one.
    if (in.cond == Cond::Nv) {
        out += "    /* cond NV: never executes */\n";
        out += "    g_cpu.R[15] = " + pc + ";\n";
        out += "    if (g_runtime_insn_trace) runtime_insn_fp();\n";
        out += "    g_cpu.R[15] = " + pc_expr(next, ctx) + ";\n";
        out += "    runtime_tick(" + skipped + ");\n";
        return out;
    }
    // Set before the yield check, so that if the check returns, r15 names this instruction, which
    // has not run yet.
    out += "    g_cpu.R[15] = " + pc + ";\n";
    // A run that fits has also answered this instruction's yield check; a
    // run's start, the check and the trace are one call (RUNTIME_RUN_OPEN).
    if (ctx.run_start) {
        out += "    RUNTIME_RUN_OPEN(_run, _racc);\n";
    } else {
        out += ctx.run_member ? "    if (!_run && runtime_run_should_yield()) return;\n" : "    if (runtime_should_yield()) return;\n";
        out += "    if (g_runtime_insn_trace) runtime_insn_fp();\n";
    }

    // SWI gets no cost of its own. Its body leaves through OXBOW_TAIL_SWI, and the cycle variable
    // just holds the skipped cost.
    std::string cost;
    if (in.op != IrOp::Swi) cost = frame_cycle_cost(in, ctx);
    const std::string cyc = cyc_var_for(in);
    const bool conditional = in.cond != Cond::Al;
    // A conditional instruction starts with the skipped cost and replaces it inside the if, so the
    // one charge at the end is right whether the condition passes or fails.
    out += "    uint32_t " + cyc + " = " + (!conditional && !cost.empty() ? cost : skipped) + ";\n";
    std::string ind = "    ";
    if (conditional) {
        appendf(out, "    if (arm_cond_passes(0x%xu)) {\n", static_cast<unsigned>(in.cond));
        ind = "        ";
        if (!cost.empty()) out += ind + cyc + " = " + cost + ";\n";
    }

    bool lowered = true;
    switch (in.op) {
    case IrOp::Swi:
        // r15 already points past the SWI when the handler is entered.
        out += ind + "g_cpu.R[15] = " + pc_expr(next, ctx) + ";\n";
        out += ind + "OXBOW_TAIL_SWI(" + fmt_hex32(in.swi_comment) + ");\n";
        break;
    case IrOp::Mrs:
        out += ind + "g_cpu.R[" + dec(in.rd) + "] = " + (in.use_spsr ? "runtime_mrs_spsr" : "runtime_mrs_cpsr") + "();\n";
        break;
    case IrOp::Msr: {
        // Register and immediate forms share one variable. The mask tells the runtime which fields
        // of the status register to change.
        const std::string v = "_msrv" + uniq_suffix(in);
        out += ind + "uint32_t " + v + ";\n";
        if (in.op2.is_register)
            out += ind + v + " = g_cpu.R[" + dec(in.op2.rm) + "];\n";
        else
            out += ind + v + " = " + fmt_hex32(in.op2.imm) + ";\n";
        out += ind + (in.use_spsr ? "runtime_msr_spsr" : "runtime_msr_cpsr") + "(" + v + ", " + dec(in.psr_mask) + "u);\n";
        break;
    }
    case IrOp::Ldm:
    case IrOp::Stm:
        lowered = emit_block_transfer(out, in, ctx, ind);
        break;
    default:
        if (is_dp(in.op))
            lowered = emit_data_processing(out, in, ctx, ind);
        else if (in_range(in.op, IrOp::Mul, IrOp::Smlal))
            lowered = emit_multiply(out, in, ctx, ind);
        else if (in_range(in.op, IrOp::Ldr, IrOp::Ldrsh))
            lowered = emit_memory(out, in, ctx, ind);
        else if (in.op == IrOp::Swp || in.op == IrOp::Swpb)
            lowered = emit_swap(out, in, ctx, ind);
        else if (in.op == IrOp::B || in.op == IrOp::Bl || in.op == IrOp::Bx || in.op == IrOp::BlHi ||
                 in.op == IrOp::BlLo)
            lowered = emit_branch(out, in, ctx, ind);
        else
            lowered = false;
        break;
    }
    // The stop is emitted inside the condition, so an instruction without a lowering is still
    // passed over when its condition fails. The flag tells the caller that the text contains such
    // a stop.
    if (!lowered) {
        // BLX is not an instruction of this CPU: the session stops, as interpreted.
        if (in.op == IrOp::Blx || in.op == IrOp::Und)
            out += ind + "runtime_undefined_instruction(" + pc + ", " + (in.thumb ? "1u" : "0u") + ");\n";
        else
            out += ind + "runtime_unimplemented_op(\"" + ir_op_name(in.op) + "\", " + pc + ");\n";
        out += ind + "return;\n";
        if (no_lowering) *no_lowering = true;
    }
    if (conditional) out += "    }\n";
    // Code that branched has to have left before this line, which would otherwise replace its
    // target with the next address.
    out += "    g_cpu.R[15] = " + pc_expr(next, ctx) + ";\n";
    if (ctx.run_member)
        out += "    RUNTIME_RUN_TICK(_run, _racc, " + cyc + ");\n";
    else
        out += "    runtime_tick(" + cyc + ");\n";
    return out;
}

// Tells whether an instruction may join a run, in which the yield check is answered once at the
// start. It must therefore fall through to its successor, with B as the exception, and its body
// must have a form that knows the run flag.
bool run_member_candidate(const Instr& in, const CodegenCtx& ctx) {
    if (ctx.live_immediate || ctx.native_region || in.is_undefined || in.cond == Cond::Nv)
        return false;
    // An overridden immediate goes through a runtime call, which keeps the instruction out of a
    // run.
    if (ctx.immediate_overrides && ctx.immediate_overrides->count(in.pc)) return false;
    // A direct jump charges the run and leaves it where it is taken.
    if (in.op == IrOp::B) return true;
    // This test comes after the one for B, since a branch may carry these marks and is accepted
    // all the same.
    if (in.data_writes_pc || in.ends_block) return false;
    if (is_dp(in.op))  // a register-specified RRX has no lowering
        return in.rd != 15 && !(in.op2.is_register && in.op2.shift_by_register && in.op2.shift > 3);
    if (in_range(in.op, IrOp::Mul, IrOp::Smlal)) return true;
    // Block transfers need the caller's consent as well as the plain shape that
    // emit_block_transfer handles with its run calls.
    if (in.op == IrOp::Ldm || in.op == IrOp::Stm) return ctx.block_members && run_block_transfer(in);
    return in_range(in.op, IrOp::Ldr, IrOp::Ldrsh) && in.rd != 15 && in.mem_rn != 15;
}

// Accepts data processing and single loads and stores that leave r15 alone. Compares are taken
// before the rd test because their rd is not written. Multiplies, swaps, block and status
// transfers are refused, and emit_instr throws for them in a native region.
bool ArmCodegen::supports_native_region(const Instr& in) {
    if (in.is_undefined || in.ends_block || in.data_writes_pc) return false;
    if (is_compare(in.op)) return true;
    if (is_dp(in.op) || in_range(in.op, IrOp::Ldr, IrOp::Ldrsh)) return in.rd != 15;
    return false;
}

// Outside a native region this is just the reference text. Inside one, the same text is edited:
// the yield checks and traces go, and the remaining names are redirected to _region. Both variants
// thus share one lowering, and its exact wording matters to the edits below.
std::string ArmCodegen::emit_instr(const Instr& in, const CodegenCtx& ctx, bool* no_lowering) {
    if (!ctx.native_region) return emit_reference_instr(in, ctx, no_lowering);
    const bool overridden = ctx.immediate_overrides && ctx.immediate_overrides->count(in.pc) != 0;
    if (!supports_native_region(in) || !ctx.pc_base.empty() || ctx.live_immediate || overridden)
        throw std::invalid_argument("Unsupported bounded native-region instruction");
    // A private flag, because a native region cannot hold a stop for a missing lowering: the
    // caller gets an exception instead.
    bool local = false;
    std::string text = emit_reference_instr(in, ctx, &local);
    if (local) throw std::invalid_argument("Native-region instruction shape has no lowering");
    if (no_lowering) *no_lowering = false;
    // The strings must match what emit_reference_instr writes, down to spaces and newline, or the
    // checks would stay in. They are removed before the renaming, which would change
    // runtime_should_yield and break the match.
    text = remove_all(std::move(text), "    if (runtime_should_yield()) return;\n");
    text = remove_all(std::move(text), "    if (g_runtime_insn_trace) runtime_insn_fp();\n");
    const std::string trace = "if (runtime_trace_enabled()) runtime_trace_event(";
    // Removes each write trace up to and including its newline. This needs a trace to fill its
    // line, with nothing else after it.
    for (std::size_t at; (at = text.find(trace)) != std::string::npos;) {
        const std::size_t nl = text.find('\n', at);
        text.erase(at, nl == std::string::npos ? std::string::npos : nl - at + 1);
    }
    return rewrite_tokens(text);
}

// Joins the texts in the order given. One instruction without a lowering marks the block but does
// not end it, and the ones after it are still emitted and counted. An exception from emit_instr
// passes through and no result is returned.
ArmCodegen::BlockResult ArmCodegen::emit_block(const std::vector<Instr>& instrs, const CodegenCtx& ctx) {
    BlockResult r;
    for (const Instr& in : instrs) {
        bool flag = false;
        r.text += emit_instr(in, ctx, &flag);
        r.any_unlowered = r.any_unlowered || flag;
        ++r.count;
    }
    return r;
}

}  // namespace armv4t
