#include "selfheal/codegen/loop_progress.h"

#include <algorithm>

namespace oxbow {
namespace {

using armv4t::Instr;
using armv4t::IrOp;

constexpr std::uint32_t kUnknown = 0xFFFFFFFFu;
constexpr std::uint32_t kStored = 1u << 16;
constexpr std::uint32_t kRegisters = 0x7FFFu;

bool is_load(IrOp op) {
    return op == IrOp::Ldr || op == IrOp::Ldrb || op == IrOp::Ldrh || op == IrOp::Ldrsb || op == IrOp::Ldrsh;
}
bool is_store(IrOp op) { return op == IrOp::Str || op == IrOp::Strb || op == IrOp::Strh; }
bool moves_base(const Instr& in) { return in.mem_writeback || !in.mem_pre; }
bool always(const Instr& in) { return in.cond == armv4t::Cond::Al; }

// The registers an instruction may write, or kUnknown: r15 among them, a
// call, a mode change or anything else whose effect is not plain.
std::uint32_t written(const Instr& in) {
    std::uint32_t m = 0;
    if (in.op >= IrOp::And && in.op <= IrOp::Mvn) {
        if (!(in.op >= IrOp::Tst && in.op <= IrOp::Cmn)) m = 1u << in.rd;
    } else if (is_load(in.op)) {
        m = 1u << in.rd | (moves_base(in) ? 1u << in.mem_rn : 0u);
    } else if (is_store(in.op)) {
        m = moves_base(in) ? 1u << in.mem_rn : 0u;
    } else if (in.op == IrOp::Ldm || in.op == IrOp::Stm) {
        if (in.block_user) return kUnknown;
        m = (in.op == IrOp::Ldm ? in.reg_list : 0u) | (in.block_writeback ? 1u << in.block_rn : 0u);
    } else if (in.op == IrOp::Mul || in.op == IrOp::Mla || in.op == IrOp::Swp || in.op == IrOp::Swpb ||
               in.op == IrOp::Mrs || in.op == IrOp::BlHi) {
        m = 1u << (in.op == IrOp::BlHi ? 14u : in.rd);
    } else if (in.op >= IrOp::Umull && in.op <= IrOp::Smlal) {
        m = 1u << in.rd | 1u << in.rn;
    } else if (in.op != IrOp::B) {
        return kUnknown;
    }
    return (m & 0x8000u) || in.is_undefined ? kUnknown : m;
}

// The register an unconditional instruction adds a nonzero constant to,
// or -1.
int stepped(const Instr& in) {
    if (!always(in)) return -1;
    if ((in.op == IrOp::Add || in.op == IrOp::Sub) && in.rd == in.rn && in.rd != 15 && !in.op2.is_register &&
        in.op2.imm != 0)
        return in.rd;
    if ((is_load(in.op) || is_store(in.op)) && moves_base(in) && !in.mem_reg_offset && in.mem_imm != 0 &&
        in.mem_rn != 15 && !(is_load(in.op) && in.rd == in.mem_rn))
        return in.mem_rn;
    return -1;
}

bool stores(const Instr& in) {
    return always(in) && (is_store(in.op) || in.op == IrOp::Stm || in.op == IrOp::Swp || in.op == IrOp::Swpb);
}

}  // namespace

// What holds on every way to an instruction since the loop's target: a
// store, and the registers stepped exactly once and written by nothing
// else (must); and the registers some way wrote (touched).
struct Facts {
    std::uint32_t must = 0, touched = 0;
    bool reached = false;
};

bool loop_always_moves(const LoopCode& fn, std::uint32_t target, std::uint32_t branch) {
    const std::vector<Instr>& code = fn.code;
    const auto index_of = [&](std::uint32_t pc) {
        const auto it = std::lower_bound(code.begin(), code.end(), pc,
                                         [](const Instr& in, std::uint32_t a) { return in.pc < a; });
        return it != code.end() && it->pc == pc ? std::size_t(it - code.begin()) : code.size();
    };
    const std::size_t t = index_of(target), p = index_of(branch);
    if (t == code.size() || p == code.size() || code[p].op != IrOp::B || code[p].target != target) return false;
    // A way into the target starts again from nothing, as does each root.
    std::vector<Facts> at(code.size());
    std::vector<std::size_t> work;
    const auto reach = [&](std::size_t k, Facts f) {
        if (k == code.size() || k == t) return;
        Facts& now = at[k];
        const Facts next{now.reached ? now.must & f.must : f.must, now.touched | f.touched, true};
        if (now.reached && next.must == now.must && next.touched == now.touched) return;
        now = next;
        work.push_back(k);
    };
    at[t].reached = true;
    work.push_back(t);
    for (const std::uint32_t r : fn.roots)
        if (const std::size_t k = index_of(r); k != code.size() && k != t && !at[k].reached) {
            at[k].reached = true;
            at[k].touched = kRegisters;
            work.push_back(k);
        }
    while (!work.empty()) {
        const std::size_t i = work.back();
        work.pop_back();
        const Instr& in = code[i];
        const std::size_t next = i + 1 < code.size() && code[i + 1].pc == in.pc + (in.thumb ? 2u : 4u) ? i + 1
                                                                                                        : code.size();
        const std::uint32_t m = written(in);
        Facts out = at[i];
        if (m == kUnknown) {
            if (fn.jumps_by_link && fn.jumps_by_link->count(in.pc)) {
                reach(index_of(fn.jumps_by_link->at(in.pc)), out);
                continue;
            }
            // A call comes back with its stores made and any register
            // changed; anything else that falls through may have changed one.
            const bool call = in.op == IrOp::Bl || in.op == IrOp::BlLo || in.op == IrOp::Swi || in.op == IrOp::Msr;
            if (call || !always(in)) reach(next, Facts{out.must & kStored, kRegisters, true});
            continue;
        }
        const int r = stepped(in);
        out.must &= ~m;
        if (r >= 0 && !(out.touched >> r & 1u)) out.must |= 1u << r;
        out.touched |= m;
        if (stores(in)) out.must |= kStored;
        if (in.op == IrOp::B) {
            if (i != p) reach(index_of(in.target), out);
            if (always(in)) continue;
        }
        reach(next, out);
    }
    return at[p].reached && at[p].must != 0;
}

}  // namespace oxbow
