// B, BL, BX and the two halves of the Thumb long branch.
#include "selfheal/codegen/arm_codegen.h"

#include "gba/bus/runtime_wait_table.h"
#include "selfheal/codegen/codegen_text.h"

namespace armv4t {

const std::uint32_t* link_branch_target(const CodegenCtx& ctx, std::uint32_t address) {
    if (!ctx.long_branch_calls) return nullptr;
    const auto it = ctx.long_branch_calls->find(address);
    return it == ctx.long_branch_calls->end() ? nullptr : &it->second;
}

// A call while LR still holds the next word (an entry between the two may
// bring another LR) and the call stack has room: the callee's return comes
// back here, and one that came back in Thumb state runs on from there. Past
// the room the call is a flat jump, as a callee that loops back to its
// caller without returning would nest without end.
std::string link_call_open(const Instr& in, const std::string& target, const std::string& cycles,
                           const CodegenCtx& ctx, const std::string& ind) {
    const std::string ret = pc_expr(in.pc + 4u, ctx);
    std::string out = ind + "if (g_cpu.R[14] == " + ret + " && runtime_call_room()) {\n";
    out += ind + "    RUNTIME_CALL(" + ret + ", " + cycles + ", " + target + ");\n";
    out += ind + "    if (g_cpu.cpsr & CPSR_T_BIT) OXBOW_TAIL_DISPATCH(" + ret + ");\n";
    if (!ctx.code_changed.empty()) {
        // The callee may have copied other code over this: the CPU then
        // fetches the new words at the return.
        out += ind + "    if (" + ctx.code_changed + ") {\n";
        out += ind + "        if (runtime_run_should_yield()) return;\n";
        out += ind + "        OXBOW_TAIL_DISPATCH(" + ret + ");\n";
        out += ind + "    }\n";
    }
    return out + ind + "} else {\n";
}

std::string emit_direct_branch(std::uint32_t t, std::uint32_t p, bool link, std::uint32_t ret, bool thumb,
                               const Instr& in, const CodegenCtx& ctx, const std::string& ind) {
    std::string out;
    const std::string cyc = cyc_var_for(in);
    if (link) out += ind + "g_cpu.R[14] = " + pc_expr(ret | (thumb ? 1u : 0u), ctx) + ";\n";
    out += ind + "g_cpu.R[15] = " + pc_expr(t, ctx) + ";\n";
    const bool labelled = ctx.labels && ctx.labels->count(t) != 0;
    const bool local = !link && t >= ctx.block_start && t < ctx.block_end && (t < p || labelled);
    std::string x;
    const std::uint32_t r = t >> 24;
    // A work-RAM block's own member lies a few bytes from its base, which
    // is below region 14: its region needs no range test.
    if (!ctx.pc_base.empty() && local)
        x = "runtime_refill_cycles_near(" + pc_expr(t, ctx) + ", " + (thumb ? "1u)" : "0u)");
    else if (!ctx.pc_base.empty())
        x = "runtime_refill_cycles(" + pc_expr(t, ctx) + ", " + (thumb ? "1u)" : "0u)");
    else if (runtime_target_in_no_memory(t))
        // In no memory: the CPU runs what this branch's pipeline prefetched.
        out += ind + "runtime_branch_leaves_memory(" + pc_expr(p | (thumb ? 1u : 0u), ctx) + ");\n";
    else if (r == 2 || (r >= 8 && r <= 14))
        x = fetch_wait_expr(t, thumb, false) + " + " + fetch_wait_expr(t, thumb, true);
    else if (!thumb && (r == 5 || r == 6))
        x = "2u";
    if (!x.empty()) out += ind + cyc + " += " + x + ";\n";

    // A run member leaves its run as it jumps, its own cycles charged with it.
    const std::string tick = ctx.run_member && !link
                                 ? ind + "RUNTIME_RUN_TICK(_run, _racc, " + cyc + ");\n" + ind + "RUNTIME_RUN_LEAVE(_run, _racc);\n"
                                 : ind + "runtime_tick(" + cyc + ");\n";
    if (local) {
        out += ind + "if (runtime_trace_enabled()) runtime_trace_event(RUNTIME_TRACE_BRANCH, " + pc_expr(p, ctx) + ", " +
               pc_expr(t, ctx) + ", 0u, 0u);\n";
        out += tick;
        if (ctx.idle_backedges && ctx.idle_backedges->count(p))
            out += ind + "runtime_idle_backedge(" + pc_expr(t, ctx) + ");\n";
        appendf(out, "%sgoto L_%08X;\n", ind.c_str(), t);
        return out;
    }
    if (link && t == ret) return out;
    // Named entries are reached through the dispatch loop as well: a direct
    // host call would run the callee outside the loop that takes its jumps.
    if (link) {
        out += ind + "RUNTIME_CALL(" + pc_expr(ret & ~1u, ctx) + ", " + cyc + ", " + pc_expr(t, ctx) + ");\n";
    } else {
        out += tick;
        out += ind + "OXBOW_TAIL_DISPATCH(" + pc_expr(t, ctx) + ");\n";
    }
    return out;
}

bool emit_branch(std::string& out, const Instr& in, const CodegenCtx& ctx, const std::string& ind) {
    const std::uint32_t p = in.pc;
    const bool t = in.thumb;
    switch (in.op) {
    case IrOp::B:
        out += emit_direct_branch(in.target, p, false, 0, t, in, ctx, ind);
        return true;
    case IrOp::Bl: {
        const std::uint32_t ret = p + (t ? 2u : 4u);
        if (const std::uint32_t* lt = link_branch_target(ctx, p)) {
            out += ind + "g_cpu.R[14] = " + pc_expr(ret | (t ? 1u : 0u), ctx) + ";\n";
            out += emit_direct_branch(*lt, p, false, 0, t, in, ctx, ind);
        } else {
            out += emit_direct_branch(in.target, p, true, ret, t, in, ctx, ind);
        }
        return true;
    }
    case IrOp::Bx: {
        const std::string v = "_bxt" + uniq_suffix(in);
        out += ind + "uint32_t " + v + " = " + read_reg_expr(in.rm, in, ctx) + ";\n";
        out += ind + "g_cpu.R[15] = " + v + " & ~1u;\n";
        out += ind + "if (" + v + " & 1u) g_cpu.cpsr |= CPSR_T_BIT; else g_cpu.cpsr &= ~CPSR_T_BIT;\n";
        out += ind + cyc_var_for(in) + " += runtime_bx_refill_cycles(" + v + " & ~1u, " + v + " & 1u, " +
               pc_expr(p | (in.thumb ? 1u : 0u), ctx) + ");\n";
        if (ctx.link_call) out += link_call_open(in, v, cyc_var_for(in), ctx, ind);
        const std::string in2 = ctx.link_call ? ind + "    " : ind;
        out += in2 + "runtime_tick(" + cyc_var_for(in) + ");\n";
        if (in.rm == 14 || ctx.known_return) out += in2 + "if (runtime_call_should_return(g_cpu.R[15])) return;\n";
        out += in2 + "OXBOW_TAIL_DISPATCH_WITH_EXCHANGE(" + v + ");\n";
        if (ctx.link_call) out += ind + "}\n";
        return true;
    }
    case IrOp::BlHi:
        out += ind + "g_cpu.R[14] = " + pc_expr(in.target, ctx) + ";\n";
        return true;
    case IrOp::BlLo: {
        const std::uint32_t e = p + 2;
        if (const std::uint32_t* lt = link_branch_target(ctx, p)) {
            out += ind + "g_cpu.R[14] = " + pc_expr(e | 1u, ctx) + ";\n";
            out += emit_direct_branch(*lt, p, false, 0, t, in, ctx, ind);
            return true;
        }
        const std::string v = "_blt" + uniq_suffix(in), cyc = cyc_var_for(in);
        const std::string ret = pc_expr(e & ~1u, ctx);
        out += ind + "uint32_t " + v + " = (g_cpu.R[14] + " + fmt_hex32(in.swi_comment) + ") & ~1u;\n";
        out += ind + "g_cpu.R[14] = " + pc_expr(e | 1u, ctx) + ";\n";
        out += ind + "g_cpu.R[15] = " + v + ";\n";
        // The refill reads only the wait table, which the return's push
        // leaves alone: it may come first.
        out += dynamic_refill_stmt(in, v, "1u", ind);
        out += ind + "RUNTIME_CALL(" + ret + ", " + cyc + ", " + v + ");\n";
        return true;
    }
    default:
        return false;
    }
}

}  // namespace armv4t
