// Discovery of one function: a linear walk that follows conditional
// branches and calls, stops at unconditional transfers and leaves every
// outside address it meets as a reference for the run loop.
#include "selfheal/finder/finder_walk.h"

#include <cstdio>

#include "armv4t/arm_decode.h"
#include "armv4t/thumb_decode.h"

namespace oxbow {

using armv4t::Cond;
using armv4t::Instr;
using armv4t::IrOp;

namespace {
constexpr std::uint64_t kBlockInstructionCap = 4096;
}

FinderWalk::FinderWalk(FunctionFinder& finder, std::uint32_t entry, CpuMode mode, const std::string& name,
                       std::uint32_t source)
    : f(finder), insn_size(insn_unit(mode)) {
    fn.entry = entry;
    fn.source = source;
    fn.mode = mode;
    if (name.empty()) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%s_%08X", mode == CpuMode::Thumb ? "tfunc" : "afunc", entry);
        fn.name = buf;
    } else {
        fn.name = name;
    }
    fn.end = entry;
    pc = block_start = entry;
    auto sb = f.seed_bounds.find(entry);
    if (sb != f.seed_bounds.end() && sb->second.reg < 16) {
        RegFact& r = regs[sb->second.reg];
        r.bound_known = true;
        r.bound = sb->second.bound;
        r.bound_stamp = generation;
    }
}

bool FinderWalk::readable(std::uint32_t a, std::uint32_t n) const {
    const std::uint32_t mapped = a + (fn.source - fn.entry);
    if (mapped < f.image_base) return false;
    const std::uint64_t off = mapped - f.image_base;
    return off < f.image_size && off + n <= f.image_size;
}

Instr FinderWalk::decode(std::uint32_t a) const {
    const std::uint32_t mapped = a + (fn.source - fn.entry);
    if (thumb()) return armv4t::ThumbDecoder::decode(f.read_u16(mapped), a);
    return armv4t::ArmDecoder::decode(f.read_u32(mapped), a);
}

void FinderWalk::collide(std::uint32_t address) { f.record_collision(address, fn.entry, fn.name, "branch"); }

void FinderWalk::walk() {
    for (;;) {
        bool block_ends = false;
        if (insn_count++ >= kBlockInstructionCap || !readable(pc, insn_size)) {
            block_ends = true;
        } else if (f.addr_in_data_range(pc)) {
            // Code running into data ends the whole function.
            collide(pc);
            break;
        } else {
            const Instr in = decode(pc);
            block_ends = in.is_undefined || step(in);
        }
        if (block_ends && !next_block()) break;
    }
    if (block_open && block_start < pc && (fn.blocks.empty() || fn.blocks.back().start != block_start)) {
        fn.blocks.push_back(FunctionBlock{block_start, pc});
    }
}

bool FinderWalk::step(const Instr& in) {
    if (thumb()) offset_table_step(in);

    // Direct branches (B in either set, ARM BL).
    if (in.ends_block && !in.is_indirect && in.target != 0 && in.op != IrOp::BlHi && in.op != IrOp::BlLo) {
        if (f.addr_in_data_range(in.target))
            collide(in.target);
        else
            fn.targets.push_back(in.target);
    }

    // Thumb calls: a complete BL pair names the callee and its return point.
    if (in.op == IrOp::BlHi && readable(pc + 2, 2)) {
        const Instr lo = decode(pc + 2);
        if (lo.op == IrOp::BlLo) {
            const std::uint32_t sum = in.target + lo.swi_comment;
            const std::uint32_t callee = sum & ~1u;
            thumb_call_hooks(callee);
            if (sum > 1 && f.can_read_at(callee, insn_size)) {
                if (f.addr_in_data_range(callee))
                    collide(callee);
                else
                    fn.targets.push_back(callee);
            }
            if (f.can_read_at(pc + 4, 2)) add_reference(pc + 4, fn.mode);
        }
    }

    if (in.is_indirect) {
        fn.has_indirect = true;
        resolve_indirect(in);
        if (!thumb() && jump_table_detection_enabled()) pc_load_table(in);
    }
    pending_table_step(in);

    update_facts(in);

    pc += insn_size;
    if (in.is_call || in.link || in.op == IrOp::Swi) {
        ++generation;
        ot = {};
    }
    if (!block_open) fn.end = pc;

    // A call through a register goes on after it, as a BL does: the
    // callee may change any register.
    const bool link_call = prev_valid && is_link_call(prev, in);
    prev = in;
    prev_valid = true;
    if (link_call) {
        ++generation;
        clear_block_model();
        return false;
    }
    if (in.is_return || in.is_indirect) {
        if (in.cond != Cond::Al) add_reference(pc, fn.mode);
        return true;
    }
    return in.ends_block && in.cond == Cond::Al && !in.is_call;
}

void FinderWalk::thumb_call_hooks(std::uint32_t callee) {
    std::uint8_t mask = 0;
    std::array<std::uint32_t, 4> values{};
    for (unsigned r = 0; r < 4; ++r) {
        if (regs[r].known) {
            mask |= std::uint8_t(1u << r);
            values[r] = regs[r].value;
        }
    }
    f.harvest_contextual_callbacks(callee, mask, values, 0, false, FunctionFinder::CallbackFlow::Direct);
}

void FinderWalk::add_reference(std::uint32_t addr, CpuMode m) {
    const std::uint32_t a = addr & ~1u;
    if (a == 0) return;
    std::uint32_t mapped = 0;
    if (!f.map_addr_to_source(a, mapped)) return;
    if (std::uint64_t(mapped - f.image_base) + insn_unit(m) > f.image_size) return;
    if (f.addr_in_data_range(a)) {
        collide(a);
        return;
    }
    if (m == fn.mode)
        fn.targets.push_back(a);
    else
        f.pending_seeds.push_back(FunctionSeed{a, m, {}, 0, f.quiet_collisions, false});
}

void FinderWalk::clear_block_model() {
    prev_valid = false;
    regs = {};
    slots = {};
    cmp = {};
    jt = {};
    ot = {};
}

bool FinderWalk::next_block() {
    if (block_open && block_start < pc) fn.blocks.push_back(FunctionBlock{block_start, pc});
    while (worklist_pos < worklist.size()) {
        const std::uint32_t c = worklist[worklist_pos++];
        bool covered = fn.entry <= c && c < fn.end;
        for (const FunctionBlock& b : fn.blocks) {
            if (covered) break;
            covered = b.start <= c && c < b.end;
        }
        if (covered) continue;
        pc = block_start = c;
        block_open = true;
        insn_count = 0;
        clear_block_model();
        ++generation;
        return true;
    }
    worklist_pos = worklist.size();
    return false;
}

void FunctionFinder::discover_one(std::uint32_t entry, CpuMode mode, const std::string& name,
                                  std::uint32_t source, bool quiet) {
    std::uint32_t src = source;
    if (source != 0) {
        if (source < image_base || std::uint64_t(source - image_base) >= image_size) return;
    } else if (!map_addr_to_source(entry, src)) {
        return;
    }
    const std::uint64_t key = function_key(entry, mode);
    if (function_index.count(key)) return;

    collision_seen = false;
    quiet_collisions = quiet;
    function_index[key] = functions.size();
    FinderWalk w(*this, entry, mode, name, src);
    w.walk();

    if (collision_seen) {
        function_index.erase(key);
        pending_seeds.clear();
        literal_seeds.clear();
        harvested_seeds.clear();
        collision_seen = false;
    } else {
        w.fn.walked_end = w.fn.end;
        branch_contexts.insert(w.contexts.begin(), w.contexts.end());
        functions.push_back(std::move(w.fn));
    }
    quiet_collisions = false;
}

}  // namespace oxbow
