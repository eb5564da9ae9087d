/*
 * Decodes a guest function and gathers facts about it; no text is written here. Callers merge the
 * function's spans first, then analyse scans each span once in address order, carrying the
 * previous instruction, the registers still holding the return address and the place of the last
 * call. For a call target it starts a separate recursive walk that must prove the link register is
 * overwritten before it is read. Loop checks are thinned only after the scan, because that step
 * needs the complete set of long calls. register_runs is an independent scan of one block.
 */
#include "selfheal/codegen/function_analysis.h"

#include <algorithm>

#include "selfheal/codegen/arm_codegen.h"
#include "selfheal/codegen/function_emitter.h"
#include "selfheal/codegen/loop_progress.h"

namespace oxbow {
namespace emit {
namespace {

bool in_cart_or_bios(std::uint32_t a) { return a <= 0x3FFFu || (a >= 0x08000000u && a <= 0x0DFFFFFFu); }

// Proves that LR is dead from an address on. False means only "not proved", so anything the walk
// cannot follow ends in false.
struct LinkWalk {
    CodeReader reader;
    // Shared by all paths. An address seen before counts as proved, which lets loops and joins
    // end; this holds because a single failing path fails the whole walk.
    std::set<std::uint32_t> visited;
    // Instructions left for all paths together, so it bounds the recursion depth too.
    int budget = 256;

    bool reads_lr(const Instr& in) const {
        const IrOp op = in.op;
        if (is_dp(op)) {
            // MOV and MVN have no first operand, so their rn field is ignored.
            if (!(op == IrOp::Mov || op == IrOp::Mvn) && in.rn == 14) return true;
            if (in.op2.is_register && (in.op2.rm == 14 || (in.op2.shift_by_register && in.op2.shift_amount == 14)))
                return true;
            return false;
        }
        if (is_load(op) || is_store(op)) {
            if (in.mem_rn == 14 || (in.mem_reg_offset && in.mem_rm == 14)) return true;
            // A store's rd is the value it writes out, hence a read.
            return is_store(op) && in.rd == 14;
        }
        if (op == IrOp::Stm) return (in.reg_list & (1u << 14)) || in.block_rn == 14 || in.block_user;
        if (op == IrOp::Ldm) return in.block_rn == 14 || in.block_user;
        if (op == IrOp::Swp || op == IrOp::Swpb) return in.rn == 14 || in.rm == 14;
        // Result registers count as well, so a multiply into LR ends the walk unproved instead of
        // proving LR dead.
        if (is_mul(op)) return in.rd == 14 || in.rn == 14 || in.rs == 14 || in.rm == 14;
        return false;
    }

    bool step(std::uint32_t a) {
        for (;;) {
            if (visited.count(a)) return true;
            if (budget <= 0) return false;
            if (!in_cart_or_bios(a)) return false;
            --budget;
            visited.insert(a);
            if (!reader.readable(a)) return false;
            const Instr in = reader.decode(a);
            if (in.is_undefined || in.op == IrOp::Und) return false;
            const bool al = in.cond == armv4t::Cond::Al;
            switch (in.op) {
            // A conditional BL may be skipped and leave LR live, so only an unconditional one
            // proves the overwrite.
            case IrOp::Bl: return al;
            case IrOp::BlHi: return true;
            case IrOp::BlLo: case IrOp::Swi: case IrOp::Msr: return false;
            case IrOp::B:
                if (al) {
                    a = in.target;
                    continue;
                }
                // The taken side is walked by recursion, the fall-through by this loop; both must
                // succeed.
                if (!step(in.target)) return false;
                a += reader.thumb ? 2 : 4;
                continue;
            default: break;
            }
            // After a write to R15 the next address is unknown, so the walk gives up.
            const bool writes_pc = ((is_dp(in.op) && !is_compare(in.op)) || is_load(in.op)) && in.rd == 15;
            if (writes_pc || in.op == IrOp::Bx || in.op == IrOp::Blx ||
                (in.op == IrOp::Ldm && (in.reg_list & 0x8000u)))
                return false;
            // Must come before the overwrite test: ADD LR, LR, #4 does both, and its read makes LR
            // live.
            if (reads_lr(in)) return false;
            // A conditional overwrite may not happen, so the walk goes on past it.
            if (al) {
                if (((is_dp(in.op) && !is_compare(in.op)) || is_load(in.op) || in.op == IrOp::Swp ||
                     in.op == IrOp::Swpb || in.op == IrOp::Mrs) && in.rd == 14)
                    return true;
                if (in.op == IrOp::Ldm && (in.reg_list & (1u << 14))) return true;
            }
            a += reader.thumb ? 2 : 4;
        }
    }
};

}  // namespace

std::vector<Block> merged_blocks(const Function& fn) {
    std::vector<Block> all;
    for (const FunctionBlock& b : fn.blocks) all.push_back({b.start, b.end});
    all.push_back({fn.entry, fn.end});
    std::stable_sort(all.begin(), all.end(), [](const Block& x, const Block& y) { return x.start < y.start; });
    std::vector<Block> out;
    for (const Block& b : all) {
        // Touching spans join too: 0x100-0x120 and 0x120-0x140 become 0x100-0x140. The max keeps
        // the longer end when one span lies inside another.
        if (!out.empty() && b.start <= out.back().end)
            out.back().end = std::max(out.back().end, b.end);
        else
            out.push_back(b);
    }
    return out;
}

namespace {

// Takes the idle-loop check off each back edge whose loop always moves
// (loop_progress.h).
void drop_moving_loops(Analysis& an, const CodeReader& rd, const std::vector<Block>& blocks, std::uint32_t entry) {
    if (an.idle.empty()) return;
    const std::uint32_t s = rd.thumb ? 2 : 4;
    LoopCode code;
    code.roots.push_back(entry);
    // Borrowed pointer into an, which outlives this local.
    code.jumps_by_link = &an.long_calls;
    for (const Block& blk : blocks) {
        code.roots.push_back(blk.start);
        for (std::uint32_t pc = blk.start; pc < blk.end && rd.readable(pc); pc += s) code.code.push_back(rd.decode(pc));
    }
    for (auto it = an.idle.begin(); it != an.idle.end();) {
        if (loop_always_moves(code, rd.decode(*it).target, *it))
            it = an.idle.erase(it);
        else
            ++it;
    }
}

}  // namespace

Analysis analyse(const Function& fn, const CodeReader& rd, const std::vector<Block>& blocks, const std::uint8_t* image,
                 std::uint64_t size, std::uint32_t base, bool ram_block) {
    Analysis an;
    const std::uint32_t s = rd.thumb ? 2 : 4;
    struct Prev {
        bool valid = false;
        Instr in;
    } before_entry;
    // Serves only the LDM-then-BX test, where the entry itself is the BX; the link call tests
    // require pc past the block's start.
    if (!ram_block && fn.entry >= s && rd.readable(fn.entry - s)) before_entry = {true, rd.decode(fn.entry - s)};
    for (const Block& blk : blocks) {
        // Which registers hold the caller's return address. Each block starts afresh with LR
        // alone.
        bool flags[16] = {};
        flags[14] = true;
        Prev prev = blk.start == fn.entry ? before_entry : Prev{};
        // Signed and 64 bits wide, so a block at address 0 gets -1, still below every target.
        std::int64_t last_call = std::int64_t(blk.start) - 1;
        for (std::uint32_t pc = blk.start; pc < blk.end && rd.readable(pc); pc += s) {
            const Instr in = rd.decode(pc);
            switch (in.op) {
            case IrOp::B:
                if (in.target >= blk.start && in.target < blk.end && in.target < pc) {
                    an.labels.insert(in.target);
                    // Only a loop with no call between its head and its jump: for a loop
                    // 0x100-0x110, a last call at 0x0F8 qualifies, one at 0x108 does not.
                    if (last_call < std::int64_t(in.target)) an.idle.insert(pc);
                }
                break;
            case IrOp::Bl:
            case IrOp::BlLo: {
                std::uint32_t target = in.target;
                bool ok = in.op == IrOp::Bl;
                if (in.op == IrOp::BlLo && pc >= 2 && rd.readable(pc - 2)) {
                    const Instr hi = rd.decode(pc - 2);
                    if (hi.op == IrOp::BlHi) {
                        // Joins the pair: the first half's target plus the offset in the second
                        // half's swi_comment, bit 0 cleared.
                        target = (hi.target + in.swi_comment) & ~1u;
                        ok = true;
                    }
                }
                if (ok && target != pc + s && link_register_dead_at(image, size, base, target, rd.thumb)) {
                    an.long_calls[pc] = target;
                    if (target >= blk.start && target < blk.end && target < pc) an.labels.insert(target);
                }
                break;
            }
            case IrOp::Ldr:
                if (in.rd == 15 && prev.valid && pc > blk.start && pc + 4 < blk.end && is_link_call(prev.in, in))
                    an.link_calls.insert(pc);
                break;
            case IrOp::Bx:
                // MOV LR, PC then BX Rm: the way ARM code calls code of either set
                // (its return, the next word, lies in the block).
                if (prev.valid && pc > blk.start && pc + 4 < blk.end && is_link_call(prev.in, in))
                    an.link_calls.insert(pc);
                if (flags[in.rm & 15]) an.returns.insert(pc);
                // The LDM has just cleared the flag of the register it loaded, so a pop from the
                // stack followed by BX is recognised from the previous instruction.
                if (prev.valid && prev.in.op == IrOp::Ldm && prev.in.block_rn == 13 && prev.in.block_writeback &&
                    prev.in.block_load && (prev.in.reg_list & (1u << (in.rm & 15))))
                    an.returns.insert(pc);
                break;
            default: break;
            }
            // Return-address tracking.
            if (in.op == IrOp::Mov && in.op2.is_register && !in.op2.shift_by_register && in.op2.shift == 0 &&
                in.op2.shift_amount == 0) {
                // MOV R3, LR passes the mark on to R3; a conditional move clears it, as the value
                // is then uncertain.
                flags[in.rd & 15] = in.cond == armv4t::Cond::Al && flags[in.op2.rm & 15];
            } else if ((is_dp(in.op) && !is_compare(in.op)) || is_load(in.op) || in.op == IrOp::Mrs ||
                       in.op == IrOp::Mul || in.op == IrOp::Mla) {
                flags[in.rd & 15] = false;
            } else if (is_long_mul(in.op)) {
                flags[in.rd & 15] = false;
                flags[in.rn & 15] = false;
            } else if (in.op == IrOp::Ldm) {
                for (int r = 0; r < 16; ++r)
                    if (in.reg_list & (1u << r)) flags[r] = false;
            }
            // From here LR no longer holds the caller's return address.
            if (in.op == IrOp::Bl || in.op == IrOp::BlHi || in.op == IrOp::BlLo) flags[14] = false;
            // Last call or r15 write.
            if (in.op == IrOp::Bl || in.op == IrOp::BlHi || in.op == IrOp::BlLo || in.op == IrOp::Ldm ||
                an.link_calls.count(pc) || ((is_dp(in.op) || is_load(in.op) || is_mul(in.op)) && in.rd == 15))
                last_call = pc;
            prev = {true, in};
        }
    }
    drop_moving_loops(an, rd, blocks, fn.entry);
    return an;
}

std::map<std::uint32_t, std::uint32_t> register_runs(const CodeReader& rd, const Block& blk,
                                                     const armv4t::CodegenCtx& ctx) {
    std::map<std::uint32_t, std::uint32_t> runs;
    const std::uint32_t s = rd.thumb ? 2 : 4;
    std::uint32_t first = 0, count = 0;
    // A lone member is dropped. With count 0, last is unused, so a block opening with a non-member
    // is harmless.
    const auto close = [&](std::uint32_t last) {
        if (count >= 2) runs[first] = last;
        count = 0;
    };
    std::uint32_t pc = blk.start;
    for (; pc < blk.end && rd.readable(pc); pc += s) {
        const Instr in = rd.decode(pc);
        if (!armv4t::run_member_candidate(in, ctx)) {
            close(pc - s);
            continue;
        }
        if (count++ == 0) first = pc;
    }
    // Closes a run that reaches the block's end; pc is already one step past the last instruction
    // read.
    close(pc - s);
    return runs;
}

}  // namespace emit

using emit::CodeReader;
using emit::in_cart_or_bios;
using emit::LinkWalk;

bool link_register_dead_at(const std::uint8_t* image, std::uint64_t size, std::uint32_t base, std::uint32_t address,
                           bool thumb) {
    if (!image) return false;
    if (!in_cart_or_bios(address)) return false;
    // The shift is -base, so this walk reads each address directly from the image, without a
    // function's source mapping.
    LinkWalk w{CodeReader{image, size, base, -std::int64_t(base), thumb}, {}, 256};
    return w.step(address & ~1u);
}

}  // namespace oxbow
