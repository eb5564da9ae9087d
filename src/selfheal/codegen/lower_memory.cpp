// Single loads and stores, swaps and block transfers.
#include <bit>

#include "selfheal/codegen/arm_codegen.h"
#include "selfheal/codegen/codegen_text.h"

namespace armv4t {
namespace {

// Pasted into the generated code to tell at run time whether the current mode has an SPSR. A block
// load of r15 with the user bit is an exception return only then.
const char* const kPriv = "((g_cpu.cpsr & 0x1Fu) != 0x10u && (g_cpu.cpsr & 0x1Fu) != 0x1Fu)";

// Yields exactly one line, ending in a newline. The native-region rewrite in emit_instr deletes
// from the start of this if to the end of the line, so nothing else may be put on it.
std::string trace_line(const Instr& in, const CodegenCtx& ctx, const std::string& ind, const std::string& a,
                       const std::string& v, const std::string& size) {
    return ind + "if (runtime_trace_enabled()) runtime_trace_event(RUNTIME_TRACE_MEM_WRITE, " + pc_expr(in.pc, ctx) +
           ", " + a + ", " + v + ", " + size + ");\n";
}

std::string refill(const Instr& in, const std::string& target, const std::string& ind) {
    return dynamic_refill_stmt(in, target, in.thumb ? "1u" : "0u", ind);
}

// A load of r15 ignores the low bits the current state cannot address.
const char* pc_load_mask(const Instr& in) { return in.thumb ? " & ~1u" : " & ~3u"; }

// Fixed width with an unsigned suffix: 0x1C becomes 0x0000001Cu.
std::string hex8(std::uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08Xu", v);
    return b;
}

// The last case stands for LDRSH, so callers must have established that the operation is a load.
const char* load_kind(IrOp op) {
    switch (op) {
    case IrOp::Ldr: return "RUNTIME_LDR";
    case IrOp::Ldrb: return "RUNTIME_LDRB";
    case IrOp::Ldrh: return "RUNTIME_LDRH";
    case IrOp::Ldrsb: return "RUNTIME_LDRSB";
    default: return "RUNTIME_LDRSH";
    }
}

// A single load's bus read into v, as separate steps.
std::string load_steps(const Instr& in, const std::string& ea, const std::string& v, const std::string& ind) {
    switch (in.op) {
    case IrOp::Ldr:
        // The bus reads the aligned word, which is then rotated so that the addressed byte comes
        // lowest. With 0x44332211 in memory and an address ending in 1, the rotation is 8 and the
        // result 0x11443322. A rotation of zero is kept apart because the left shift would be by
        // 32.
        return ind + "{ uint32_t _w = bus_read_u32(" + ea + " & ~3u); uint32_t _rot = (" + ea + " & 3u) * 8u; " + v +
               " = (_rot == 0u) ? _w : ((_w >> _rot) | (_w << (32u - _rot))); }\n";
    case IrOp::Ldrb: return ind + v + " = bus_read_u8(" + ea + ");\n";
    case IrOp::Ldrh:
        // An odd address rotates the aligned halfword by 8 within 32 bits: 0x2211 becomes
        // 0x11000022, not 0x1122.
        return ind + "{ uint32_t _h = bus_read_u16(" + ea + " & ~1u); if (" + ea + " & 1u) " + v +
               " = ((_h >> 8) | (_h << 24)); else " + v + " = _h; }\n";
    case IrOp::Ldrsb: return ind + v + " = (uint32_t)(int32_t)(int8_t)bus_read_u8(" + ea + ");\n";
    default:
        // At an odd address LDRSH acts as a signed byte load, so a byte of 0x80 there gives
        // 0xFFFFFF80.
        return ind + "if (" + ea + " & 1u) " + v + " = (uint32_t)(int32_t)(int8_t)bus_read_u8(" + ea + ");\n" + ind +
               "else " + v + " = (uint32_t)(int32_t)(int16_t)bus_read_u16(" + ea + ");\n";
    }
}

// A single store's trace and bus write of d, as separate steps.
std::string store_steps(const Instr& in, const CodegenCtx& ctx, const std::string& ea, const std::string& d,
                        const std::string& ind) {
    // The trace line comes before the write and gets the value already cut to the size of the
    // access.
    if (in.op == IrOp::Str) return trace_line(in, ctx, ind, ea, d, "4u") + ind + "bus_write_u32(" + ea + ", " + d + ");\n";
    if (in.op == IrOp::Strb)
        return trace_line(in, ctx, ind, ea, "(uint32_t)(" + d + " & 0xFFu)", "1u") + ind + "bus_write_u8(" + ea +
               ", (uint8_t)(" + d + " & 0xFFu));\n";
    return trace_line(in, ctx, ind, ea, "(uint32_t)(" + d + " & 0xFFFFu)", "2u") + ind + "bus_write_u16(" + ea +
           ", (uint16_t)(" + d + " & 0xFFFFu));\n";
}

}  // namespace

// Computes base, offset and both candidate addresses into locals, charges the access, performs it
// and writes registers last. The access takes one of several forms: one runtime call for cartridge
// code, calls with a run flag for run members, and separate steps otherwise. Operations other than
// single loads and stores return false before anything is appended.
bool emit_memory(std::string& out, const Instr& in, const CodegenCtx& ctx, const std::string& ind) {
    std::uint32_t size = 4;
    bool load = false;
    switch (in.op) {
    case IrOp::Ldr: load = true; break;
    case IrOp::Str: break;
    case IrOp::Ldrb: size = 1; load = true; break;
    case IrOp::Strb: size = 1; break;
    case IrOp::Ldrh: size = 2; load = true; break;
    case IrOp::Strh: size = 2; break;
    case IrOp::Ldrsb: size = 1; load = true; break;
    case IrOp::Ldrsh: size = 2; load = true; break;
    default: return false;
    }
    const std::string sfx = uniq_suffix(in), cyc = cyc_var_for(in);
    const std::string base = "_base" + sfx, off = "_off" + sfx, morm = "_morm" + sfx, ea = "_ea" + sfx,
                      post = "_post" + sfx, mc = "_mc" + sfx, v = "_v" + sfx;
    // The base is copied first, so a later write to the same register cannot disturb the
    // addresses. A Thumb load relative to r15 uses a word-aligned base.
    out += ind + "uint32_t " + base + " = " + read_reg_expr(in.mem_rn, in, ctx) +
           (in.thumb && in.mem_rn == 15 ? " & ~3u" : "") + ";\n";
    out += ind + "uint32_t " + off + ";\n";
    if (!in.mem_reg_offset) {
        out += ind + off + " = " + hex8(in.mem_imm) + ";\n";
    } else {
        // An offset register of 15 reads as the instruction's address plus 8, or plus 4 in Thumb.
        const std::string x = in.mem_rm == 15 ? pc_expr(in.pc + (in.thumb ? 4u : 8u), ctx)
                                              : "g_cpu.R[" + dec(in.mem_rm) + "]";
        out += ind + "uint32_t " + morm + " = " + x + ";\n";
        const unsigned n = in.mem_shift_amount;
        unsigned type = in.mem_shift;
        // ROR #0 encodes RRX, which the default case handles. The ROR case below then has an
        // amount of at least 1.
        if (type == kShiftRor && n == 0) type = kShiftRrx;
        switch (type) {
        case kShiftLsl: out += ind + off + " = " + morm + (n ? " << " + dec(n) : "") + ";\n"; break;
        case kShiftLsr:
            // An amount of zero encodes a shift by 32, which leaves nothing. The ASR case likewise
            // becomes all sign bits.
            out += n ? ind + off + " = " + morm + " >> " + dec(n) + ";\n" : ind + off + " = 0u;\n";
            break;
        case kShiftAsr:
            if (n)
                out += ind + off + " = (uint32_t)((int32_t)" + morm + " >> " + dec(n) + ");\n";
            else
                out += ind + off + " = (" + morm + " & 0x80000000u) ? 0xFFFFFFFFu : 0u;\n";
            break;
        case kShiftRor:
            out += ind + off + " = (" + morm + " >> " + dec(n) + ") | (" + morm + " << " + dec(32 - n) + ");\n";
            break;
        default: out += ind + off + " = (" + morm + " >> 1) | (cpsr_c() << 31);\n"; break;
        }
    }
    const std::string sign = in.mem_up ? " + " : " - ";
    // Pre-indexing accesses the moved address, post-indexing the base itself. With base 0x02000000
    // and offset 4, the access goes to 0x02000004 in the first case and to 0x02000000 in the
    // second, where the moved address serves the write-back.
    out += ind + "uint32_t " + ea + " = " + (in.mem_pre ? base + sign + off : base) + ";\n";
    out += ind + "uint32_t " + post + " = " + base + sign + off + ";\n";
    // A run keeps its checks across work RAM, and a load from code outside
    // the cartridge (a table read from work-RAM code) across plain cartridge
    // bytes too: that side apart, so the work-RAM side is as it was
    // (overlay_memory.h). No load based on r15 is a run member.
    const bool cart = !prefetch_adjust_expr(in, mc, ea, ctx).empty();
    // Marks the loads that get two generated branches, one for plain cartridge bytes and one for
    // the rest. Stores, native regions and code with a prefetch correction keep a single path.
    const bool rom_side = ctx.run_member && load && !ctx.native_region && !cart;
    if (rom_side) {
        // Declared ahead of the if, because both branches assign it and the register write after
        // them reads it.
        out += ind + "uint32_t " + v + ";\n";
        // Opens an if whose else stays open across the text emitted next: leaving the run, the
        // wait and the ordinary load all land in it. The load part below closes the brace, so
        // nothing may return or branch off in between.
        out += ind + "if (_run && !runtime_run_keeps(" + ea + ") && runtime_run_keeps_rom(" + ea + ", " + dec(size) +
               "u)) {\n";
        out += ind + "    " + cyc + " = runtime_run_rom_cycles(" + cyc + ", " + dec(size) + "u, " + ea + ");\n";
        out += ind + "    " + v + " = runtime_run_rom_load(" + load_kind(in.op) + ", " + ea + ");\n";
        out += ind + "} else {\n";
    }
    // Emitted ahead of the wait and the access, so that both see the run flag as it stands after a
    // possible leave.
    if (ctx.run_member) out += ind + "if (_run && !runtime_run_keeps(" + ea + ")) RUNTIME_RUN_LEAVE(_run, _racc);\n";
    // Up to here the emitted code has changed locals alone. An address outside the region can
    // therefore commit the state and jump to the label NR_REF_ plus this address, where the
    // instruction can start afresh. The surrounding code has to provide that label.
    if (ctx.native_region)
        appendf(out, "%sif (!_region.memory_range(%s, %uu, %s)) { _region.commit(); goto NR_REF_%x; }\n", ind.c_str(),
                ea.c_str(), size, load ? "false" : "true", in.pc);
    // Cartridge code outside a run makes the access with its wait and the
    // prefetcher's correction one call; a run member charges the wait here
    // and passes its run flag with the access, which the line above keeps
    // only for work RAM (overlay_memory.h). A run member from other code
    // charges the wait alone, with the same flag.
    const bool call = !ctx.native_region && !ctx.run_member && cart;
    const bool run = ctx.run_member;
    // The common end of the runtime calls, including the closing parenthesis. The cycle variable
    // is passed by address, so the call can update it before the frame charges it.
    const std::string args = pc_expr(in.pc, ctx) + ", " + (in.thumb ? "1u" : "0u") + ", 1u, &" + cyc + ")";
    if (run && cart) {
        // The frame's cycles again, not its variable: nothing since its cycle
        // line (the leave above only charges the run) writes the wait table,
        // so the value is the same, and next to the access's own reads of
        // the table the compiler cancels the fetch wait of the one-slot case.
        out += ind + cyc + " = runtime_run_access_cycles(" + frame_cycle_cost(in, ctx) + ", " + dec(size) + "u, " +
               (load ? "1u" : "0u") +
               ", " + ea + ", " + pc_expr(in.pc, ctx) + ", " + (in.thumb ? "1u" : "0u") + ", _run);\n";
    } else if (run && !ctx.native_region) {
        out += ind + cyc + " = runtime_run_wait_cycles(" + cyc + ", " + dec(size) + "u, " + ea + ", _run);\n";
    } else if (!call) {
        // The separate form charges the wait and then the prefetch correction. A load passes one
        // cycle more than its wait to the correction, a store the wait alone.
        out += ind + "uint32_t " + mc + " = runtime_mem_cycles(" + ea + ", " + dec(size) + "u, 0u);\n";
        out += ind + cyc + " += " + mc + ";\n";
        out += prefetch_adjust_stmt(in, load ? mc + " + 1u" : mc, ea, ind, ctx);
    }
    const std::string wb_target = in.mem_pre ? ea : post;
    // Post-indexing writes the base back whether or not the write-back bit is set.
    const bool writes_back = in.mem_writeback || !in.mem_pre;
    if (load) {
        // A register other than r15 is written in the call. A write-back of
        // another base can come after it: neither reads the other.
        if (call && in.rd != 15) {
            out += ind + "runtime_load_reg(" + load_kind(in.op) + ", " + dec(in.rd) + "u, " + ea + ", " + args + ";\n";
            // When base and destination are the same register, the loaded value wins. The
            // comparison is between two constants in the generated text, for example 1u != 1u.
            if (writes_back)
                out += ind + "if (" + dec(in.mem_rn) + "u != " + dec(in.rd) + "u) g_cpu.R[" + dec(in.mem_rn) + "] = " +
                       wb_target + ";\n";
            return true;
        }
        if (call) {
            out += ind + "uint32_t " + v + " = runtime_load(" + load_kind(in.op) + ", " + ea + ", " + args + ";\n";
        } else if (rom_side) {
            // Here the variable already exists, so this is an assignment, and the brace that
            // follows ends the else branch opened further up.
            out += ind + v + " = runtime_run_load(" + load_kind(in.op) + ", " + ea + ", _run);\n";
            out += ind + "}\n";
        } else if (run) {
            out += ind + "uint32_t " + v + " = runtime_run_load(" + load_kind(in.op) + ", " + ea + ", _run);\n";
        } else {
            out += ind + "uint32_t " + v + ";\n";
            out += load_steps(in, ea, v, ind);
        }
        // The loaded value is still in its local, so the write-back may come before the
        // destination is written.
        if (writes_back)
            out += ind + "if (" + dec(in.mem_rn) + "u != " + dec(in.rd) + "u) g_cpu.R[" + dec(in.mem_rn) + "] = " +
                   wb_target + ";\n";
        if (in.rd != 15) {
            out += ind + "g_cpu.R[" + dec(in.rd) + "] = " + v + ";\n";
        } else {
            // Bit 0 is dropped in Thumb and bits 0 and 1 in ARM, and the state does not change: a
            // loaded 0x08000101 continues at 0x08000100 in either.
            const std::string t = v + pc_load_mask(in);
            out += ind + "g_cpu.R[15] = " + t + ";\n";
            out += refill(in, t, ind);
            // A call through a table, as the BX of that form makes it.
            const std::string in2 = ctx.link_call ? ind + "    " : ind;
            // link_call_open starts a block in the generated text. The tick and the dispatch go
            // into it, one level deeper, and the brace after them closes it.
            if (ctx.link_call) out += link_call_open(in, t, cyc, ctx, ind);
            out += in2 + "runtime_tick(" + cyc + ");\n";
            out += in2 + "OXBOW_TAIL_DISPATCH(" + t + ");\n";
            if (ctx.link_call) out += ind + "}\n";
        }
        return true;
    }
    // Storing r15 writes the instruction's address plus 12: at 0x08000000 the stored word is
    // 0x0800000C. As this is not a register's content, the calls that take a register number
    // cannot be used for it.
    const std::string d = in.rd == 15 ? pc_expr(in.pc + 12, ctx) : "g_cpu.R[" + dec(in.rd) + "]";
    // The whole address reaches the bus: 16- and 32-bit memories ignore its
    // low bits, the 8-bit save bus picks its byte lane with them.
    if (call && in.rd != 15)
        out += ind + "runtime_store_reg(" + dec(size) + "u, " + dec(in.rd) + "u, " + ea + ", " + args + ";\n";
    else if (call)
        out += ind + "runtime_store(" + dec(size) + "u, " + ea + ", " + d + ", " + args + ";\n";
    else if (run && in.rd != 15)
        out += ind + "runtime_run_store_reg(" + dec(size) + "u, " + dec(in.rd) + "u, " + ea + ", " + pc_expr(in.pc, ctx) +
               ", _run);\n";
    else if (run)
        out += ind + "runtime_run_store(" + dec(size) + "u, " + ea + ", " + d + ", " + pc_expr(in.pc, ctx) + ", _run);\n";
    else
        out += store_steps(in, ctx, ea, d, ind);
    // The base changes after the store, so STR r1, [r1, #4]! stores the old r1. No check against
    // rd is needed, unlike for a load.
    if (writes_back) out += ind + "g_cpu.R[" + dec(in.mem_rn) + "] = " + wb_target + ";\n";
    return true;
}

// Reads the old value into a local, writes rm to the same address and sets rd last. That order
// lets rd and rm be the same register, which exchanges it with memory.
bool emit_swap(std::string& out, const Instr& in, const CodegenCtx& ctx, const std::string& ind) {
    if (in.op != IrOp::Swp && in.op != IrOp::Swpb) return false;
    const bool word = in.op == IrOp::Swp;
    const std::string sfx = uniq_suffix(in), cyc = cyc_var_for(in);
    const std::string a = "_a" + sfx, o = "_o" + sfx, sa = "_sa" + sfx;
    const std::string rm = "g_cpu.R[" + dec(in.rm) + "]";
    out += ind + "uint32_t " + a + " = g_cpu.R[" + dec(in.rn) + "];\n";
    // The read and the write use one address and one size, so the wait is looked up once and
    // charged twice.
    out += ind + "uint32_t " + sa + " = runtime_mem_cycles(" + a + (word ? " & ~3u" : "") + ", " + (word ? "4u" : "1u") + ", 0u);\n";
    out += ind + cyc + " += 2u * " + sa + ";\n";
    // The prefetch model can take more off than the two accesses cost; the
    // correction stops there (as the interpreter's does).
    const std::string first = prefetch_adjust_expr(in, sa + " + 1u", a, ctx);
    // An empty expression means that no prefetch correction applies to this code, and nothing is
    // emitted.
    if (!first.empty()) {
        const std::string pf = "_pf" + sfx;
        // The two corrections, for the read and then the write, are added as signed numbers. With
        // a wait of 3 the accesses cost 6, so a sum of -8 is raised to -6 and the swap keeps at
        // least its frame cost.
        out += ind + "int32_t " + pf + " = (int32_t)" + first + ";\n";
        out += ind + pf + " += (int32_t)" + prefetch_adjust_expr(in, sa, a, ctx) + ";\n";
        out += ind + "if (" + pf + " < -(int32_t)(2u * " + sa + ")) " + pf + " = -(int32_t)(2u * " + sa + ");\n";
        out += ind + cyc + " += (uint32_t)" + pf + ";\n";
    }
    if (word) {
        out += ind + "uint32_t " + o + " = bus_read_u32(" + a + " & ~3u);\n";
        // An unaligned SWP rotates the word it read just as LDR does, while the write below stores
        // rm unrotated at the aligned address.
        out += ind + "{ uint32_t _rot = (" + a + " & 3u) * 8u; if (_rot) " + o + " = (" + o + " >> _rot) | (" + o + " << (32u - _rot)); }\n";
        out += trace_line(in, ctx, ind, a + " & ~3u", rm, "4u");
        out += ind + "bus_write_u32(" + a + " & ~3u, " + rm + ");\n";
    } else {
        out += ind + "uint8_t " + o + " = bus_read_u8(" + a + ");\n";
        out += trace_line(in, ctx, ind, a, "(uint32_t)(" + rm + " & 0xFFu)", "1u");
        out += ind + "bus_write_u8(" + a + ", (uint8_t)(" + rm + " & 0xFFu));\n";
    }
    // Written after the store, which reads rm directly from the register file.
    out += ind + "g_cpu.R[" + dec(in.rd) + "] = " + o + ";\n";
    return true;
}

// The plain shape that may take part in a run: unconditional, a list that is not empty and has no
// r15, no user bank, and a base that is neither r15 nor listed. run_member_candidate and
// emit_block_transfer both use it, so the choice and the lowering agree.
bool run_block_transfer(const Instr& in) {
    const std::uint32_t list = in.reg_list;
    return (in.op == IrOp::Ldm || in.op == IrOp::Stm) && in.cond == Cond::Al && list != 0 && !(list >> 15) &&
           !in.block_user && in.block_rn != 15 && !((list >> in.block_rn) & 1u);
}

// Works out the lowest address and the final base, then picks one of four forms: the empty list, a
// call for run members, one runtime call for plain transfers from cartridge code, or a loop
// unrolled word by word. The last three end in finish, which deals with write-back and a loaded
// r15.
bool emit_block_transfer(std::string& out, const Instr& in, const CodegenCtx& ctx, const std::string& ind) {
    if (in.op != IrOp::Ldm && in.op != IrOp::Stm) return false;
    const bool load = in.op == IrOp::Ldm;
    const unsigned rn = in.block_rn;
    const std::string sfx = uniq_suffix(in), cyc = cyc_var_for(in);
    const std::string b = "_b" + sfx, a = "_a" + sfx, fb = "_fb" + sfx, lo = "_lo" + sfx, ba = "_ba" + sfx,
                      pcv = "_pc" + sfx, mc = "_mc" + sfx;
    const std::string rn_reg = "g_cpu.R[" + dec(rn) + "]";
    // As for a flag-setting data-processing write of r15, the exception
    // return takes the loaded word as it is.
    const std::string exc = ind + "if (" + kPriv + ") { " + cyc + " += runtime_exception_return_refill(" + pcv +
                            "); runtime_tick(" + cyc + "); runtime_exception_return(" + pcv + "); return; }\n";
    // Refill and tick for a loaded r15, emitted ahead of the dispatch because the charge at the
    // end of the frame is not reached after it.
    const std::string tail = refill(in, "g_cpu.R[15]", ind) + ind + "runtime_tick(" + cyc + ");\n";
    const std::uint32_t list = in.reg_list;
    // An empty list transfers r15 alone, yet the base moves by 0x40, as if sixteen registers had
    // been listed.
    if (list == 0) {
        out += ind + "uint32_t " + b + " = " + rn_reg + ";\n";
        if (in.block_up) {
            out += ind + "uint32_t " + a + " = " + b + (in.block_pre ? " + 4u" : "") + ";\n";
            out += ind + "uint32_t " + fb + " = " + b + " + 0x40u;\n";
        } else {
            // The address is the lowest of a sixteen-word block. From 0x03001000, decrement-before
            // gives 0x03000FC0 and decrement-after 0x03000FC4.
            out += ind + "uint32_t " + a + " = " + b + (in.block_pre ? " - 0x40u" : " - 0x3Cu") + ";\n";
            out += ind + "uint32_t " + fb + " = " + b + " - 0x40u;\n";
        }
        out += ind + "uint32_t " + mc + " = runtime_mem_cycles(" + a + " & ~3u, 4u, 0u);\n";
        out += ind + cyc + " += " + mc + ";\n";
        out += prefetch_adjust_stmt(in, load ? mc + " + 1u" : mc, a, ind, ctx);
        if (load) {
            out += ind + "uint32_t " + pcv + " = bus_read_u32(" + a + " & ~3u);\n";
            // Written back now because the exception return and the dispatch below both leave the
            // function.
            if (in.block_writeback) out += ind + rn_reg + " = " + fb + ";\n";
            if (in.block_user) out += exc;
            out += ind + "g_cpu.R[15] = " + pcv + " & ~1u;\n";
            out += tail;
            out += ind + "OXBOW_TAIL_DISPATCH(g_cpu.R[15]);\n";
        } else {
            // The stored r15 comes from stm_pc_store_value, and one string serves both the trace
            // and the bus write, so they agree.
            const std::string sv = stm_pc_store_value(in, ctx);
            out += trace_line(in, ctx, ind, a + " & ~3u", sv, "4u");
            out += ind + "bus_write_u32(" + a + " & ~3u, " + sv + ");\n";
            if (in.block_writeback) out += ind + rn_reg + " = " + fb + ";\n";
        }
        return true;
    }
    const unsigned n = static_cast<unsigned>(std::popcount(list));
    out += ind + "uint32_t " + b + " = " + rn_reg + ";\n";
    // Words move upwards from the lowest address whichever way the base goes. For three registers
    // and a base of 0x03001000, decrement-before starts at 0x03000FF4 and decrement-after at
    // 0x03000FF8, and the final base is 0x03000FF4 for both.
    if (in.block_up)
        out += ind + "uint32_t " + a + " = " + b + (in.block_pre ? " + 4u" : "") + ";\n";
    else
        out += ind + "uint32_t " + a + " = " + b + " - " + dec(in.block_pre ? 4 * n : 4 * n - 4) + "u;\n";
    out += ind + "uint32_t " + fb + " = " + b + (in.block_up ? " + " : " - ") + dec(4 * n) + "u;\n";
    const bool base_in_list = (list >> rn) & 1u;
    // The base's write-back, then a load of r15 leaves for it.
    auto finish = [&](bool wb_done) {
        // A load that includes its base keeps the loaded value, so the write-back is dropped. The
        // argument says that the base was already written, which prevents a second write.
        if (in.block_writeback && !(load && base_in_list) && !wb_done) out += ind + rn_reg + " = " + fb + ";\n";
        if (load && ((list >> 15) & 1u)) {
            out += tail;
            // A load of r15 from the stack pointer is the usual end of a function, so the runtime
            // is asked first whether to return to the caller instead of dispatching.
            if (rn == 13) out += ind + "if (runtime_call_should_return(g_cpu.R[15])) return;\n";
            out += ind + "OXBOW_TAIL_DISPATCH(g_cpu.R[15]);\n";
        }
        return true;
    };
    // A listed base is stored with its new value unless it is the lowest register in the list.
    // With list 0x0006 and base r2, r1 comes first and the new base is stored; with base r1 no
    // lower bit is set and the old one is.
    const bool stores_fb = !load && in.block_writeback && base_in_list && (list & ((1u << rn) - 1u)) != 0;
    // A plain transfer from cartridge code is one call (overlay_memory.h).
    const bool cart = !prefetch_adjust_expr(in, a, a, ctx).empty();
    if (ctx.run_member && cart && !ctx.native_region && run_block_transfer(in)) {
        // In a run its words go in place where they lie whole in work RAM;
        // the run leaves for anything else.
        out += ind + "if (_run && !runtime_run_keeps_words(" + a + ", " + dec(n) + "u)) RUNTIME_RUN_LEAVE(_run, _racc);\n";
        // The address was copied to a local earlier, so the write-back from finish can follow the
        // call. The shape test has ruled out a listed base and r15, which leaves the write-back as
        // the one thing finish can emit.
        out += ind + (load ? "runtime_run_block_load_regs(" : "runtime_run_block_store(") + a + ", " + hex8(list) + ", " +
               pc_expr(in.pc, ctx) + ", " + (in.thumb ? "1u" : "0u") + ", &" + cyc + ", _run);\n";
        return finish(false);
    }
    // A store that includes r15 is not taken here, since its value comes from stm_pc_store_value
    // and not from the register. Transfers with the user bit also go to the loop below.
    if (cart && !ctx.native_region && !in.block_user && (load || !((list >> 15) & 1u))) {
        const std::string args = a + ", " + hex8(list) + ", " + pc_expr(in.pc, ctx) + ", " + (in.thumb ? "1u" : "0u") +
                                 ", 1u, &" + cyc + ");\n";
        if (stores_fb) {
            // The base after a lower register is stored as written back:
            // written back first, the call stores it from the register.
            out += ind + rn_reg + " = " + fb + ";\n";
            out += ind + "runtime_block_store(" + args;
            return finish(true);
        }
        if (!load) {
            out += ind + "runtime_block_store(" + args;
        } else if ((list >> 15) & 1u) {
            // When r15 is in the list, the call's result is the word for it. It is put into r15
            // here, and finish then emits the refill, the tick and the dispatch.
            out += ind + "uint32_t " + pcv + " = runtime_block_load(" + args;
            out += ind + "g_cpu.R[15] = " + pcv + " & ~1u;\n";
        } else {
            out += ind + "runtime_block_load_regs(" + args;
        }
        return finish(false);
    }
    // The running address moves on by 4 per word, while the prefetch correction needs the address
    // where the transfer started.
    out += ind + "uint32_t " + lo + " = " + a + ";\n";
    out += ind + "uint32_t " + ba + " = 0u;\n";
    bool wb_done = false;
    // Position of the last register transferred: list 0x8003 has 16 leading zeros in 32 bits, so
    // this is 15.
    const unsigned highest = 31u - static_cast<unsigned>(std::countl_zero(list));
    bool first = true;
    for (unsigned i = 0; i < 16; ++i) {
        if (!((list >> i) & 1u)) continue;
        // The first word is charged as a nonsequential access and the rest as sequential ones. The
        // sum is kept apart from the cycle variable until the last register.
        out += ind + ba + " += runtime_mem_cycles(" + a + " & ~3u, 4u, " + (first ? "0u" : "1u") + ");\n";
        first = false;
        // The total is charged once, just before the last word moves. It cannot wait until after
        // the loop, because a loaded r15 may leave by exception return, and r15 is always the last
        // register.
        if (i == highest) {
            out += ind + cyc + " += " + ba + ";\n";
            out += prefetch_adjust_stmt(in, load ? ba + " + 1u" : ba, lo, ind, ctx);
        }
        if (load) {
            if (i == 15) {
                out += ind + "uint32_t " + pcv + " = bus_read_u32(" + a + " & ~3u);\n";
                // With r15 in the list, the user bit asks for an exception return. That path
                // returns from the function, so the base is written back first, and wb_done keeps
                // finish from repeating it when the mode has no SPSR and the code carries on.
                if (in.block_user) {
                    if (in.block_writeback && !base_in_list) {
                        out += ind + rn_reg + " = " + fb + ";\n";
                        wb_done = true;
                    }
                    out += exc;
                }
                out += ind + "g_cpu.R[15] = " + pcv + " & ~1u;\n";
            } else if (in.block_user && !((list >> 15) & 1u)) {
                // Without r15 in the list, the user bit sends the words to the User-mode registers
                // instead of those of the current mode.
                out += ind + "runtime_write_user_reg(" + dec(i) + "u, bus_read_u32(" + a + " & ~3u));\n";
            } else {
                out += ind + "g_cpu.R[" + dec(i) + "] = bus_read_u32(" + a + " & ~3u);\n";
            }
        } else {
            // The order of the tests decides between overlapping cases: r15 has its own value, a
            // base that follows a lower register is stored as written back, and then the user bit
            // selects the bank.
            std::string d;
            if (i == 15)
                d = stm_pc_store_value(in, ctx);
            else if (in.block_writeback && i == rn && (list & ((1u << rn) - 1u)) != 0)
                d = fb;
            else if (in.block_user)
                d = "runtime_read_user_reg(" + dec(i) + "u)";
            else
                d = "g_cpu.R[" + dec(i) + "]";
            out += trace_line(in, ctx, ind, a + " & ~3u", d, "4u");
            out += ind + "bus_write_u32(" + a + " & ~3u, " + d + ");\n";
        }
        out += ind + a + " += 4u;\n";
    }
    return finish(wb_done);
}

}  // namespace armv4t
