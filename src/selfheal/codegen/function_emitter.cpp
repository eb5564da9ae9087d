#include "selfheal/codegen/function_emitter.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "selfheal/codegen/arm_codegen.h"
#include "selfheal/codegen/codegen_text.h"
#include "selfheal/codegen/frame_text.h"
#include "selfheal/codegen/function_analysis.h"
#include "selfheal/codegen/function_code.h"
#include "selfheal/codegen/held_flags.h"
#include "selfheal/codegen/ram_call_run.h"
#include "selfheal/codegen/ram_fast_line.h"

namespace oxbow {
namespace {

using armv4t::appendf;
using namespace emit;

// Per instruction of a straight line: whether it is a load or store whose
// address the line itself sets to a constant outside work RAM (a base moved
// in as an immediate or loaded from a literal word, shifted or plus
// immediates), where a run mostly leaves: it stays only for a work-RAM
// block's load of plain cartridge bytes, so starting it again just before
// is rarely worth its checks. A jumped-to instruction forgets what the line
// set. literal: the word at an address, false where unknown.
template <class Literal>
std::vector<bool> leaves_for_sure(const std::vector<Instr>& line, const std::set<std::uint32_t>& jumped_to,
                                  const Literal& literal) {
    std::vector<bool> out(line.size(), false);
    std::uint32_t value[16] = {};
    std::uint16_t known = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const Instr& in = line[i];
        if (jumped_to.count(in.pc)) known = 0;
        if (in.cond != armv4t::Cond::Al) {
            known = 0;
        } else if (is_dp(in.op)) {
            if (is_compare(in.op)) continue;
            const armv4t::Op2& o = in.op2;
            const bool shifted = o.is_register && !o.shift_by_register && o.shift == armv4t::kShiftLsl &&
                                 in.op == IrOp::Mov && (known >> o.rm & 1u);
            const bool from = !o.is_register && (in.op == IrOp::Add || in.op == IrOp::Orr) && (known >> in.rn & 1u);
            const std::uint32_t v = shifted            ? value[o.rm] << o.shift_amount
                                    : from && in.op == IrOp::Add ? value[in.rn] + o.imm
                                    : from                       ? value[in.rn] | o.imm
                                                                 : o.imm;
            known = static_cast<std::uint16_t>(known & ~(1u << in.rd));
            if (shifted || from || (in.op == IrOp::Mov && !o.is_register)) {
                value[in.rd] = v;
                known = static_cast<std::uint16_t>(known | 1u << in.rd);
            }
        } else if (in.op == IrOp::Ldr && in.mem_rn == 15 && !in.mem_reg_offset && in.mem_pre && !in.mem_writeback) {
            const std::uint32_t at = (in.thumb ? (in.pc + 4u) & ~3u : in.pc + 8u);
            known = static_cast<std::uint16_t>(known & ~(1u << in.rd));
            if (literal(in.mem_up ? at + in.mem_imm : at - in.mem_imm, &value[in.rd]))
                known = static_cast<std::uint16_t>(known | 1u << in.rd);
        } else if ((is_load(in.op) || is_store(in.op)) && in.mem_rn != 15) {
            const bool plain_rm = !in.mem_shift_by_register && in.mem_shift == armv4t::kShiftLsl &&
                                  in.mem_shift_amount == 0 && (known >> in.mem_rm & 1u);
            if ((known >> in.mem_rn & 1u) && (!in.mem_reg_offset || plain_rm)) {
                const std::uint32_t base = value[in.mem_rn], off = in.mem_reg_offset ? value[in.mem_rm] : in.mem_imm;
                const std::uint32_t ea = !in.mem_pre ? base : in.mem_up ? base + off : base - off;
                out[i] = (ea >> 24) - 2u >= 2u;
            }
            if (in.mem_writeback || !in.mem_pre) known = static_cast<std::uint16_t>(known & ~(1u << in.mem_rn));
            if (is_load(in.op)) known = static_cast<std::uint16_t>(known & ~(1u << in.rd));
        } else {
            known = 0;
        }
    }
    return out;
}

// One instruction's frame text, with what the joins with its neighbours
// look at.
struct Emitted {
    std::uint32_t pc;
    std::string comment, ram_check, text;
    std::string jump_check;  // a work-RAM frame's check where a jump lands on it
    bool leave_run_after = false;
    bool later_member = false;  // a run member past its run's first
    bool run_first = false;
    std::uint32_t check_at = 0;  // work RAM: the offset of the word its check reads
    bool refills_return = false;  // work RAM: a link call whose return checks the words the next frame fetches
    armv4t::Instr in;
};

// A work-RAM loop that only computes and loads, one run from its head
// to its backward jump, reached only through its head (or a resume),
// skips its bytes' checks on a pass its jump enters with the run still
// on. Only a store or something a tick runs can write memory, and
// nothing ticks while the run is on. The jump's landing marks such a
// pass with _run = 3 after its own check (the head and the word after
// it), made with the run on; any stop of the run clears it, and so does
// falling into the head. So on a marked pass every word the loop
// fetches was checked with the run on since: the head's two at the
// landing, the rest at their fetches on the pass before. A landing on a
// marked pass skips its check as well, for the same reason.
// Per block: the loops' heads and jumps, by list index.
std::vector<std::map<std::size_t, std::size_t>> warm_loops(const std::vector<std::vector<Emitted>>& per_block,
                                                           const std::set<std::uint32_t>& jumped_to, std::uint32_t s) {
    std::vector<std::map<std::size_t, std::size_t>> warm(per_block.size());
    for (std::size_t k = 0; k < per_block.size(); ++k) {
        const std::vector<Emitted>& list = per_block[k];
        for (std::size_t b = 1; b < list.size(); ++b) {
            const Instr& j = list[b].in;
            if (j.op != IrOp::B || j.target >= list[b].pc || j.target < list.front().pc) continue;
            const std::size_t t = b - (list[b].pc - j.target) / s;
            if (list[t].pc != j.target || !list[t].later_member) continue;
            bool plain = true;
            for (std::size_t m = t; m <= b && plain; ++m) {
                const IrOp op = list[m].in.op;
                plain = (m == b || is_dp(op) || is_mul(op) || is_load(op)) &&
                        (m == t || (list[m].later_member && !jumped_to.count(list[m].pc)));
            }
            char jump[24];
            std::snprintf(jump, sizeof jump, "goto L_%08X;", j.target);
            std::size_t jumps = 0;
            for (const std::vector<Emitted>& other : per_block)
                for (const Emitted& e : other)
                    for (std::size_t at = 0; (at = e.text.find(jump, at)) != std::string::npos; at += 7) ++jumps;
            if (plain && jumps == 1 && list[b].text.find(jump) != std::string::npos) warm[k][t] = b;
        }
    }
    return warm;
}

// A work-RAM block's head: its base, the view of its bytes and the mod
// hooks on its entries.
std::string ram_block_head(const Function& fn, bool thumb, bool fixed_ram_base, const std::set<std::uint64_t>* hook_keys) {
    std::string out;
    // An overlay is keyed by its address: its block never moves.
    if (fixed_ram_base)
        appendf(out, "    const uint32_t _ram_base = 0x%08Xu;\n", fn.entry);
    else
        out += "    const uint32_t _ram_base = g_runtime_native_ram_base;\n";
    // Where the generated code's header offers it, the block's bytes in
    // place, looked up once for all its checks.
    appendf(out, "#ifdef TOVA_RAM_BLOCK_VIEW\n    TOVA_RAM_BLOCK_VIEW(%uu);\n#endif\n", fn.end - fn.entry);
    if (hook_keys) {
        std::vector<std::uint32_t> hooked;
        const bool ram_entry = fn.entry >= 0x02000000u && fn.entry <= 0x03FFFFFFu;
        for (std::uint64_t key : *hook_keys) {
            if ((key & 1u) != (thumb ? 1u : 0u)) continue;
            const std::uint32_t a = static_cast<std::uint32_t>(key >> 1);
            const std::uint32_t r = a >> 24;
            if (ram_entry ? (r == 2 || r == 3) : (r >= 8 && r <= 13 && (a & 0x01FFE000u) == 0)) hooked.push_back(a);
        }
        if (!hooked.empty()) {
            std::sort(hooked.begin(), hooked.end());
            appendf(out, "    const uint32_t _native_entry = _ram_base + (g_runtime_resume_pc ? g_runtime_resume_pc - 0x%08Xu : 0u);\n    switch (_native_entry) {\n", fn.entry);
            for (std::uint32_t a : hooked) appendf(out, "    case 0x%08Xu:\n", a);
            appendf(out, "        if (gba_mod_function_entry(_native_entry, %du, &g_cpu)) {\n            g_runtime_resume_pc = 0u; return;\n        }\n        break;\n    default: break;\n    }\n", thumb ? 1 : 0);
        }
    }
    return out;
}

// Each line of members that only compute (and the accesses among them)
// gets its fast copy before its first frame, latest first so the earlier
// places hold. pcs: the frames' addresses; frame_from, frame_to: where each
// frame's text starts and ends in body. A cartridge line's copy needs only
// its run on (its words never change).
void insert_fast_lines(std::string& body, const std::vector<std::uint32_t>& pcs, std::uint32_t s,
                       const std::vector<std::optional<RamLineMember>>& line_member, const std::vector<bool>& frame_warm,
                       const std::vector<std::size_t>& frame_from, const std::vector<std::size_t>& frame_to,
                       bool ram_block) {
    for (std::size_t j = pcs.size(); j-- > 0;) {
        if (!line_member[j]) continue;
        std::size_t i = j;
        while (i > 0 && line_member[i - 1] && frame_warm[i - 1] == frame_warm[j]) --i;
        std::vector<RamLineMember> line;
        for (std::size_t m = i; m <= j; ++m) line.push_back(*line_member[m]);
        char label[16];
        std::snprintf(label, sizeof label, "RL_%08X", pcs[j] + s);
        const std::string fast =
            ram_fast_line(line, !ram_block ? "_run" : frame_warm[j] ? "_run == 3u" : "(_run & 4u)", label, !ram_block);
        if (!fast.empty()) {
            // An access the run cannot keep goes back to its own frame.
            body.insert(frame_to[j], std::string(label) + ":\n");
            for (std::size_t m = j; m > i; --m)
                if (line[m - i].access) body.insert(frame_from[m], line[m - i].back + ":\n");
            body.insert(frame_from[i], fast + (line.front().access ? line.front().back + ":\n" : ""));
        }
        j = i;
    }
}

// A jump that would leave its run just before it lands on a frame that
// starts one again (restart_frames) keeps the run on instead: only the
// budget has moved since the run began, so a start there would find the
// same budget left after the charge. A run is still left before an
// idle-loop check.
void drop_leaves_into_restarts(std::string& body, const std::set<std::uint32_t>& restart_frames) {
    const std::string leave = "RUNTIME_RUN_LEAVE(_run, _racc);\n";
    for (std::size_t at = 0; (at = body.find(leave, at)) != std::string::npos;) {
        const std::size_t from = body.rfind('\n', at) + 1;
        const std::size_t next = body.find_first_not_of(' ', at + leave.size());
        std::uint32_t target = 0;
        const bool jump = next != std::string::npos && body.compare(next, 7, "goto L_") == 0 &&
                          std::sscanf(body.c_str() + next + 7, "%8X", &target) == 1;
        if (jump && body.find_first_not_of(' ', from) == at && restart_frames.count(target))
            body.erase(from, at + leave.size() - from);
        else
            at += leave.size();
    }
}

// The jump to where a resume goes on: a frame of its own (L_) or one of
// those that share one opening (E_). A block that moves is resumed at its
// offset from 0x03000000.
std::string resume_switch(const Function& fn, bool moves, const std::map<std::uint32_t, int>& shared_entry) {
    std::string out;
    out += "    if (g_runtime_resume_pc) {\n";
    out += "        uint32_t _resume = g_runtime_resume_pc; g_runtime_resume_pc = 0u;\n";
    out += "        switch (_resume) {\n";
    std::string shared;
    for (std::uint32_t r : fn.resume_points) {
        const std::uint32_t key = moves ? 0x03000000u + (r - fn.entry) : r;
        if (shared_entry.count(r))
            appendf(shared, "            case 0x%08Xu: goto E_%08X;\n", key, r);
        else
            appendf(out, "        case 0x%08Xu: goto L_%08X;\n", key, r);
    }
    if (!shared.empty()) {
        // The keys are the addresses themselves here.
        for (std::uint32_t r : fn.resume_points)
            if (shared_entry.count(r)) appendf(out, "        case 0x%08Xu:\n", r);
        out += "            g_cpu.R[15] = _resume;\n";
        out += "            if (runtime_should_yield()) return;\n";
        out += "            if (g_runtime_insn_trace) runtime_insn_fp();\n";
        out += "            switch (_resume) {\n" + shared + "            default: break;\n            }\n";
        out += "            break;\n";
    }
    out += "        default: break;\n";
    out += "        }\n    }\n";
    return out;
}

// Every instruction's text first, block by block: the joins between them
// depend on both neighbours and on which labels are jumped to. any_run:
// whether a block has a run.
std::vector<std::vector<Emitted>> frame_texts(const Function& fn, const CodeReader& rd, const std::vector<Block>& blocks,
                                              const Analysis& an, armv4t::CodegenCtx& ctx, bool ram_block, bool ram_code,
                                              bool* any_run_out) {
    const std::uint32_t s = rd.thumb ? 2 : 4;
    std::vector<std::vector<Emitted>> per_block;
    bool any_run = false;
    for (const Block& blk : blocks) {
        ctx.block_start = blk.start;
        ctx.block_end = blk.end;
        if (ram_block) ctx.pc_base = "(_ram_base + " + std::to_string(blk.start - fn.entry) + "u)";
        const std::map<std::uint32_t, std::uint32_t> runs = register_runs(rd, blk, ctx);
        std::uint32_t run_last = 0;
        bool in_run = false;
        std::vector<Emitted>& list = per_block.emplace_back();
        for (std::uint32_t pc = blk.start; pc < blk.end && rd.readable(pc); pc += s) {
            const Instr in = rd.decode(pc);
            ctx.run_start = false;
            if (const auto r = runs.find(pc); r != runs.end()) {
                in_run = any_run = ctx.run_start = true;
                run_last = r->second;
            }
            ctx.run_member = in_run;
            Emitted e;
            e.pc = pc;
            e.later_member = in_run && !ctx.run_start;
            e.run_first = ctx.run_start;
            e.in = in;
            appendf(e.comment, "    /* %08X  %s */\n", pc, armv4t::format_ir(in).c_str());
            ctx.known_return = ram_block || an.returns.count(pc) != 0;
            ctx.link_call = an.link_calls.count(pc) != 0;
            ctx.code_changed.clear();
            if (ctx.link_call && ram_block) {
                // Past a call the frames check one word each as they fetch
                // it; the return's refill fetches three at once.
                const std::uint32_t r = pc + s, o = r - fn.entry;
                const std::uint32_t words = r + 3 * s <= fn.end ? 3 : r + 2 * s <= fn.end ? 2 : 1;
                appendf(ctx.code_changed, "!runtime_native_ram_refill_matches(_ram_base + %uu, %uu, %uu, 0x%08Xu, 0x%08Xu, 0x%08Xu)",
                        o, s, words, rd.raw(r), words > 1 ? rd.raw(r + s) : 0u, words > 2 ? rd.raw(r + 2 * s) : 0u);
            } else if (ctx.link_call && ram_code) {
                appendf(ctx.code_changed, "!ovl_ram_code_matches(_ram_code, 0x%08Xu, %uu)", fn.entry, fn.end - fn.entry);
            }
            ctx.live_immediate = false;
            bool unlowered = false;
            e.text = armv4t::ArmCodegen::emit_instr(in, ctx, &unlowered);
            call_opening(e.text);
            // A call that always calls checks the return's words as the
            // return fetches them: the next frame's own check, of one of
            // them, is then answered (nothing runs in between).
            e.refills_return = ram_block && ctx.link_call && in.cond == armv4t::Cond::Al &&
                               !ctx.code_changed.empty() && e.text.find(ctx.code_changed) != std::string::npos;
            if (ram_block) {
                // The CPU fetches two instructions ahead: at this frame it
                // fetches pc + 2s, and pc and pc + s are already fetched, so
                // a later change to them does not change what runs. Near the
                // block's end the check falls back to a word already fetched
                // (the leave is then the same). On a change the bridge goes on
                // at pc with the two words the CPU holds.
                const std::uint32_t o = pc - fn.entry;
                const std::uint32_t ahead = pc + 3 * s <= fn.end ? 2 * s : pc + 2 * s <= fn.end ? s : 0;
                e.check_at = o + ahead;
                // A run's store that may write the block's bytes leaves the
                // run, so the words its run checked at its start are checked
                // again at each fetch after it.
                if (in_run && is_store(in.op)) {
                    char keeps[40], store_keeps[72];
                    std::snprintf(keeps, sizeof keeps, "runtime_run_keeps(_ea_%08X)", pc);
                    std::snprintf(store_keeps, sizeof store_keeps, "runtime_ram_run_keeps_store(_ea_%08X, %uu)", pc,
                                  fn.end - fn.entry);
                    if (const std::size_t at = e.text.find(keeps); at != std::string::npos)
                        e.text.replace(at, std::strlen(keeps), store_keeps);
                }
                // The tick before may also have ended the frame: the leave
                // asks as the frame's opening would (a run that is on has
                // answered it), so the bridge does not step pc first.
                const char* const leave =
                    in_run ? "        const int _ask = !_run;\n        RUNTIME_RUN_LEAVE(_run, _racc);\n" : "";
                const char* const ask = in_run ? "_ask && runtime_run_should_yield()" : "runtime_run_should_yield()";
                const bool held = pc + 2 * s <= fn.end;
                appendf(e.ram_check, "    if (!runtime_native_ram_instruction_matches(_ram_base + %uu, 0x%08Xu, %uu)) {\n%s        runtime_native_ram_fetched(_ram_base + %uu, 0x%08Xu, 0x%08Xu, %uu);\n        if (%s) return;\n        OXBOW_TAIL_DISPATCH(_ram_base + %uu);\n    }\n",
                        o + ahead, rd.raw(pc + ahead), s, leave, o, rd.raw(pc), held ? rd.raw(pc + s) : 0u, held ? 2u : 1u, ask, o);
                // A jump refills the pipeline after its tick, so where one
                // lands the three words are fetched at once.
                const std::uint32_t words = ahead / s + 1;
                appendf(e.jump_check, "    if (!runtime_native_ram_refill_matches(_ram_base + %uu, %uu, %uu, 0x%08Xu, 0x%08Xu, 0x%08Xu)) {\n%s        g_cpu.R[15] = _ram_base + %uu;\n        if (%s) return;\n        OXBOW_TAIL_DISPATCH(_ram_base + %uu);\n    }\n",
                        o, s, words, rd.raw(pc), words > 1 ? rd.raw(pc + s) : 0u, words > 2 ? rd.raw(pc + 2 * s) : 0u, leave, o, ask, o);
            }
            if (in_run && pc == run_last) {
                e.leave_run_after = true;
                in_run = false;
            }
            list.push_back(std::move(e));
        }
        ctx.run_member = ctx.run_start = false;
    }
    *any_run_out = any_run;
    return per_block;
}

// Whether frame i of a list ends in a step into the next member of its run
// (shared_entry: the frames that share one opening, by address, and its kind).
bool steps_in_run(const std::vector<Emitted>& list, std::size_t i, const std::map<std::uint32_t, int>& shared_entry) {
    if (i + 1 >= list.size() || list[i].leave_run_after) return false;
    const auto k = shared_entry.find(list[i + 1].pc);
    return k != shared_entry.end() && k->second == 1 &&
           list[i].text.ends_with(frame_closing(list[i].pc, list[i + 1].pc, 1));
}

// The flags of a data operation in a run that a later member sets again
// before anything reads them wait for the first place the run stops
// skipping in between: the step right after it, a later step, or a
// leave before an access. The members between read none of its flags,
// no jump lands among them, and each sets no flag, or (for a setter of
// all four, past one such member) sets some that the member right after
// it sets again, holding its own back to its step: a stop sets the held
// ones in their order, so each sees what the members before it left.
// Every stop a setter waits past costs a call, which only the dearest
// inline setter outweighs. A later step or leave sets them only with the
// run still on: with it off, each one's own step set it, and a frame
// entered on a resume starts with the run off, so values from another
// path are never used. Their values wait in _df0.._df2 meanwhile (only
// one that waits past its next member at a time).
// A conditional B right after it may lie in between as well: it tests
// the held operands while the run is on (held_branch) and sets the
// flags where it is taken.
// held[m]: where member m's own flags stop waiting, 0: they do not wait.
std::size_t cover_of(const std::vector<Emitted>& list, std::size_t i, const std::vector<std::size_t>& held,
                     const std::map<std::uint32_t, int>& shared_entry, const std::set<std::uint32_t>& jumped_to) {
    if (!steps_in_run(list, i, shared_entry)) return 0;
    const unsigned sets = flag_use(list[i].in).sets;
    if (!sets) return 0;
    std::string own = list[i].text;
    std::size_t where = 0;
    if (take_flags(own, list[i].in, &where).empty()) return 0;
    int setters = 0;
    for (std::size_t m = i + 1; m < list.size(); ++m) {
        if (covers(list[m].in, sets)) return m;
        const std::string& t = list[m].text;
        const std::size_t head = frame_opening(list[m].pc, 1).size();
        if (!steps_in_run(list, m, shared_entry) || jumped_to.count(list[m].pc) || !t.starts_with(frame_opening(list[m].pc, 1)))
            return 0;
        if (m == i + 1 && held_branch(list[m].in, t, list[i].text)) continue;
        const std::size_t tail = frame_closing(list[m].pc, list[m + 1].pc, 1).size();
        if (t.size() < head + tail) return 0;
        std::string inner = t.substr(head, t.size() - head - tail);
        const FlagUse u = flag_use(list[m].in);
        if (u.sets && !(u.reads & sets) && sets == kAllFlags && held[m] == m + 1 && ++setters == 1 &&
            !take_flags(inner, list[m].in, &where).empty() && leaves_flags_alone(inner))
            continue;
        if (!passes_flags(list[m].in, t.substr(head, t.size() - head - tail))) return 0;
    }
    return 0;
}

}  // namespace

std::string emit_function_body_str(const Function& fn, const std::uint8_t* image, std::uint64_t size,
                                   std::uint32_t base, const std::map<std::uint64_t, std::string>& entry_names,
                                   const std::set<std::uint32_t>* immediate_overrides,
                                   const std::set<std::uint64_t>* hook_keys, bool ram_block, bool native_regions,
                                   bool fixed_ram_base, bool block_members) {
    (void)native_regions;  // bounded native regions are not built into this system
    const bool thumb = fn.mode == CpuMode::Thumb;
    const std::uint32_t s = thumb ? 2 : 4;
    const std::uint32_t src = fn.source ? fn.source : fn.entry;
    const CodeReader rd{image, size, base, std::int64_t(src) - std::int64_t(fn.entry) - std::int64_t(base), thumb};
    const std::vector<Block> blocks = merged_blocks(fn);
    const Analysis an = analyse(fn, rd, blocks, image, size, base, ram_block);
    std::set<std::uint32_t> label_set = an.labels;
    label_set.insert(fn.resume_points.begin(), fn.resume_points.end());

    armv4t::CodegenCtx ctx;
    ctx.entry_names = &entry_names;
    ctx.thumb = thumb;
    ctx.idle_backedges = ram_block ? nullptr : &an.idle;
    ctx.immediate_overrides = immediate_overrides;
    ctx.long_branch_calls = &an.long_calls;
    ctx.labels = &label_set;
    ctx.block_members = block_members && !ram_block;

    std::string out;
    // An overlay of work-RAM code is entered only while RAM holds the bytes
    // it was built from; past a link call it compares them again.
    const bool ram_code = !ram_block && !an.link_calls.empty() && fn.entry >= 0x02000000u && fn.entry <= 0x03FFFFFFu &&
                          fn.end > fn.entry && rd.readable(fn.end - s);
    if (ram_code) {
        out += "    static const uint8_t _ram_code[] = {";
        for (std::uint32_t a = fn.entry; a < fn.end; a += s) {
            const std::uint32_t w = rd.raw(a);
            for (std::uint32_t b = 0; b < s; ++b) appendf(out, "%u,", (w >> (8 * b)) & 0xFFu);
        }
        out += "};\n";
    }
    if (ram_block) out += ram_block_head(fn, thumb, fixed_ram_base, hook_keys);
    bool any_run = false;
    std::vector<std::vector<Emitted>> per_block = frame_texts(fn, rd, blocks, an, ctx, ram_block, ram_code, &any_run);
    // A link call right between two runs keeps the first on into it, and
    // the second starts in its return (an overlay's too: its table has the
    // call's kept form).
    std::set<std::uint32_t> call_in_run;  // the first run's last member
    for (std::vector<Emitted>& list : per_block)
        for (std::size_t i = 0; ram_block && i + 2 < list.size(); ++i)
            if (list[i].leave_run_after && list[i + 1].in.op == IrOp::Bx && an.link_calls.count(list[i + 1].pc) &&
                list[i + 2].run_first &&
                keep_run_across_call(list[i + 1].ram_check, list[i + 1].text, list[i + 2].text))
                call_in_run.insert(list[i].pc);

    // A frame opens by storing R15, asking for a yield (a run member asks
    // only when its run is not skipping; a plain frame's three are one call,
    // tova_gen_open) and tracing, and ends by storing
    // the next address and ticking. Between two frames of one kind in a row,
    // the end and the next opening are one step (tova_gen_step,
    // RUNTIME_RUN_STEP: the same stores, tick, check and trace in the same
    // order; a skipping run started with the trace off) and the second
    // frame is entered past its opening, at E_<address>. Its opening stays
    // only where a jump or its predecessor needs it; a resume enters through
    // one shared opening (a run member resumes with its run not started, so
    // it asks as a plain frame does). Work-RAM blocks check their bytes
    // between frames: kept apart.
    const std::string run_restart = "if (!_run) _run = runtime_run_fits();\n    ";
    std::set<std::uint32_t> jumped_to;
    std::map<std::uint32_t, int> shared_entry;  // address: its frame's kind
    for (const std::vector<Emitted>& list : per_block)
        for (const Emitted& e : list)
            for (std::size_t at = 0; (at = e.text.find("goto L_", at)) != std::string::npos; at += 7)
                jumped_to.insert(static_cast<std::uint32_t>(std::stoul(e.text.substr(at + 7, 8), nullptr, 16)));
    if (!ram_block)
        for (const std::vector<Emitted>& list : per_block)
            for (const Emitted& e : list)
                for (int member = 0; member < 2; ++member)
                    if (e.text.starts_with(frame_opening(e.pc, member))) shared_entry[e.pc] = member;

    // Per block: the warm loops' heads and jumps, by list index (warm_loops).
    const std::vector<std::map<std::size_t, std::size_t>> warm =
        ram_block ? warm_loops(per_block, jumped_to, s) : std::vector<std::map<std::size_t, std::size_t>>(per_block.size());
    const std::string leave_text = "RUNTIME_RUN_LEAVE(_run, _racc);";
    bool any_waiting = false;
    // A work-RAM block's bytes as the image holds them, from its entry on.
    std::uint32_t ram_image_len = 0;
    while (ram_block && fn.entry + ram_image_len + s <= fn.end && rd.readable(fn.entry + ram_image_len))
        ram_image_len += s;
    bool any_span = false, any_joined = false;
    std::string body;
    std::set<std::uint32_t> restart_frames;
    // Bits of _run above 4, one per loop landing (see landing_bit below).
    constexpr std::uint32_t kLandingBits = 8;
    std::uint32_t landing_bits = 0;
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        const std::vector<Emitted>& list = per_block[b];
        bool fused_in = false;
        std::vector<std::size_t> held(list.size(), 0);
        for (std::size_t i = list.size(); i-- > 0;) held[i] = cover_of(list, i, held, shared_entry, jumped_to);
        // The flags held back past their own frame, in order, in _df names.
        struct Waiting {
            std::string flags;
            std::size_t until;  // the member that sets them all again
        };
        std::vector<Waiting> waiting;
        std::size_t warm_end = 0;  // past the warm loop frame i is in, 0: none
        // A run that stops for its budget mid-line ticks and asks at every
        // member after. Starting it again costs code (the compiler joins the
        // stopped and the skipping ways at the member after, and then knows
        // less of both), so it starts again only every kAgainEvery members
        // of a line, before a member that only computes, with at least
        // kAgainLeft members left to skip.
        constexpr std::size_t kAgainEvery = 4, kAgainLeft = 5;
        std::vector<std::size_t> run_end(list.size(), 0);
        for (std::size_t j = list.size(), end = 0; j-- > 0;) {
            if (list[j].leave_run_after) end = j;
            run_end[j] = end;
        }
        std::vector<Instr> instrs;
        for (const Emitted& f : list) instrs.push_back(f.in);
        // Cartridge words do not change; work RAM's may.
        const auto literal = [&](std::uint32_t a, std::uint32_t* v) {
            if (ram_block || (a & 3u) || !rd.readable(a) || !rd.readable(a + 2u)) return false;
            *v = rd.thumb ? rd.raw(a) | rd.raw(a + 2u) << 16 : rd.raw(a);
            return true;
        };
        const std::vector<bool> sure = leaves_for_sure(instrs, jumped_to, literal);
        std::size_t since_start = 0;  // member steps since the run last started
        std::size_t close_bx = 0;     // the BX frame a run goes on into (end_bx), 0: none
        // Work RAM: where each frame's text starts and ends in body, and
        // each one that only computes as a member of a fast line.
        std::vector<std::size_t> frame_from(list.size(), 0), frame_to(list.size(), 0);
        std::vector<std::optional<RamLineMember>> line_member(list.size());
        std::vector<bool> frame_warm(list.size(), false);
        std::set<std::size_t> joined_returns;  // frames whose call before set _spanned
        std::vector<bool> in_warm(list.size(), false);
        for (const auto& [head, jump] : warm[b])
            for (std::size_t m = head; m <= jump; ++m) in_warm[m] = true;
        // The words a run started at frame i checks at once, [lo, hi) from
        // the entry ({0, 0}: none): those its members after i fetch (and the
        // call frame it is kept on into), within the bytes the image holds.
        const auto span_of = [&](std::size_t i) -> std::pair<std::uint32_t, std::uint32_t> {
            const Emitted& e = list[i];
            if (!ram_block || in_warm[i] || !(e.run_first || (e.later_member && jumped_to.count(e.pc)))) return {0, 0};
            std::uint32_t lo = ~0u, hi = 0;
            const std::size_t last = run_end[i] + (call_in_run.count(list[run_end[i]].pc) ? 1 : 0);
            for (std::size_t k = i + 1; k <= last && k < list.size(); ++k) {
                lo = std::min(lo, list[k].check_at);
                hi = std::max(hi, list[k].check_at + s);
            }
            return lo < hi && hi <= ram_image_len ? std::pair{lo, hi} : std::pair{0u, 0u};
        };
        // A refill of frame i's three words right before its run's span
        // (at a landing, or at the return of the call before it) compares
        // the two as one span, _spanned its answer; only where that fails
        // does the refill compare its own words. Between the two, only the
        // run's start runs, and the span's answer counts only with the run on.
        const auto joined_span = [&](std::size_t i) -> std::uint32_t {
            const auto [lo, hi] = span_of(i);
            return hi != 0 && lo == list[i].pc - fn.entry + 3 * s ? hi : 0;
        };
        const auto span_then = [&](std::uint32_t o, std::uint32_t hi) {
            char test[160];
            std::snprintf(test, sizeof test, "!(_spanned = runtime_ram_joined_span_matches(_ram_base + %uu, _ram_image + %u, %uu)) && ",
                          o, o, hi - o);
            return std::string(test);
        };
        // A landing's span, once its compare passed, holds while the run
        // stays on: nothing writes the block then (a store that may leaves
        // the run, and every stop clears _run). Its bit of _run marks that,
        // so a jump back to it with the bit on skips the compare. The
        // return of a call inside its loop sets the bit as well where its
        // own span, reaching down to the landing's, passed.
        struct LandingBit {
            std::uint32_t shift, lo, hi;
        };
        std::map<std::size_t, LandingBit> landing_bit, return_bit;  // by frame
        for (std::size_t i = 0; ram_block && i < list.size() && landing_bits < kLandingBits; ++i)
            if (jumped_to.count(list[i].pc) && warm[b].find(i) == warm[b].end())
                if (const std::uint32_t hi = joined_span(i)) landing_bit[i] = {3 + landing_bits++, list[i].pc - fn.entry, hi};
        // The landing a return's span [o, hi) reaches down to, at most four
        // pieces of its compare below o.
        const auto landing_below = [&](std::uint32_t o, std::uint32_t hi) -> const LandingBit* {
            const LandingBit* best = nullptr;
            for (const auto& [k, l] : landing_bit)
                if (l.lo < o && o - l.lo <= 64u && l.hi <= hi && (!best || l.lo > best->lo)) best = &l;
            return best;
        };
        for (std::size_t i = 0; i < list.size(); ++i) {
            const Emitted& e = list[i];
            const auto loop = warm[b].find(i);
            if (loop != warm[b].end()) {
                warm_end = loop->second + 1;
                if (i > 0) body += "    _run &= 1u;\n";
            }
            const bool warm_pass = i < warm_end;
            const auto kind = shared_entry.find(e.pc);
            const bool entered = kind != shared_entry.end();
            const bool keep_opening = !entered || !fused_in || jumped_to.count(e.pc) != 0;
            const Emitted* next = i + 1 < list.size() ? &list[i + 1] : nullptr;
            const auto next_kind = next ? shared_entry.find(next->pc) : shared_entry.end();
            const bool fuse_out = next_kind != shared_entry.end() && !e.leave_run_after &&
                                  e.text.ends_with(frame_closing(e.pc, next->pc, next_kind->second));
            // A run's last member and the plain frame after it: its tick,
            // the run's charge and the next opening are one step as well.
            const bool end_out = next_kind != shared_entry.end() && e.leave_run_after && next_kind->second == 0 &&
                                 e.text.ends_with(frame_closing(e.pc, next->pc, 1));
            const bool end_bx = end_out && ctx.block_members && end_bx_frame(next->in, next->text);
            if (end_bx) close_bx = i + 1;
            // A later member whose run is on fetches a word its run checked
            // where it started (or where a jump joined it) with nothing since
            // that can write memory: nothing ticks while a run is on, and a
            // store that may write the block leaves it. The value-4 bit of _run marks
            // such a run; every stop clears it with the run.
            // So does the call frame a run is kept on into: its run's start
            // checked its word as well.
            const bool kept_into = i > 0 && call_in_run.count(list[i - 1].pc) != 0;
            const std::string skip = warm_pass                                      ? "_run != 3u && "
                                     : ram_block && (e.later_member || kept_into) ? "!(_run & 4u) && "
                                                                                 : "";
            const std::string check = skip.empty() ? e.ram_check : "    if (" + skip + e.ram_check.substr(8);
            // A work-RAM block's jumps (and resumes) land past its fetch
            // check, on one of the three words a refill fetches; falling in
            // makes the fetch check and passes that one.
            const bool landing = ram_block && jumped_to.count(e.pc) != 0;
            // Fallen into from a call that checked the return's words, the
            // frame skips its check; a resume still makes it.
            const bool refilled = !landing && i > 0 && list[i - 1].refills_return;
            const bool labelled = label_set.count(e.pc) && keep_opening;
            const std::uint32_t landing_span = landing && loop == warm[b].end() ? joined_span(i) : 0;
            const bool return_span = joined_returns.count(i) != 0;
            // Fallen into with the run on and checked, a later member's
            // words were in the span its run checked where it started.
            const char* fall_in = !landing_span ? "" : e.later_member ? "    _spanned = _run & 4u;\n" : "    _spanned = 0u;\n";
            if (landing) appendf(body, "%s%s    goto P_%08X;\n", check.c_str(), fall_in, e.pc);
            if (refilled && labelled) appendf(body, "    goto P_%08X;\n", e.pc);
            if (labelled) appendf(body, "L_%08X:\n", e.pc);
            if (refilled && labelled) appendf(body, "%sP_%08X:\n", check.c_str(), e.pc);
            if (landing) {
                if (loop != warm[b].end()) {
                    // The loop's jump marks a pass it enters with the run on
                    // and on a marked pass skips the check as well (a failed
                    // check leaves the function, mark and all).
                    body += "    if (_run != 3u && ((_run = _run ? 3u : 0u), " + e.jump_check.substr(8);
                    body.insert(body.find(")) {\n", body.rfind("runtime_native_ram_refill_matches(")), ")");
                } else if (landing_span) {
                    if (const auto l = landing_bit.find(i); l != landing_bit.end())
                        appendf(body, "    if (_run & %uu) _spanned = 1u;\n    else", 1u << l->second.shift);
                    else
                        body += "   ";
                    body += " if (" + span_then(e.pc - fn.entry, landing_span) + e.jump_check.substr(8);
                    any_joined = true;
                } else {
                    body += e.jump_check;
                }
                appendf(body, "P_%08X:\n", e.pc);
            }
            frame_from[i] = body.size();
            frame_warm[i] = warm_pass;
            body += e.comment;
            if (!landing && !refilled) body += check;
            // Every frame is its own block, so no jump crosses a declaration.
            body += "    {\n";
            std::string text = e.text;
            if (close_bx != 0 && close_bx == i) close_in_run(text, e.in);
            if (e.refills_return && i + 1 < list.size() && !jumped_to.count(list[i + 1].pc))
                if (const std::uint32_t hi = joined_span(i + 1)) {
                    char refill[80];
                    std::snprintf(refill, sizeof refill, "if (!runtime_native_ram_refill_matches(_ram_base + %uu, ",
                                  list[i + 1].pc - fn.entry);
                    const std::size_t at = text.find(refill);
                    if (at != std::string::npos && text.find(refill, at + 1) == std::string::npos) {
                        std::uint32_t lo = list[i + 1].pc - fn.entry;
                        if (const LandingBit* l = landing_below(lo, hi)) {
                            lo = l->lo;
                            return_bit[i + 1] = *l;
                        }
                        text.insert(at + 4, span_then(lo, hi));
                        joined_returns.insert(i + 1);
                        any_joined = true;
                    }
                }
            // A jump into a run may arrive with no run on, so its target
            // starts one when none is, as the run's first member does: a
            // loop's body skips its checks on every pass.
            std::size_t restarted = 0;
            if (e.later_member && keep_opening && jumped_to.count(e.pc)) {
                const std::size_t at = text.find(kRunAsk);
                if (at != std::string::npos && at == text.find('\n') + 5) {
                    text.insert(at, run_restart);
                    restarted = run_restart.size();
                    restart_frames.insert(e.pc);
                }
            } else if (keep_opening && jumped_to.count(e.pc)) {
                // A run's first member a loop comes back to joins a run that
                // is on the same way, so the loop's jump need not leave it.
                const std::string open = "    RUNTIME_RUN_OPEN(_run, _racc);\n";
                const std::size_t at = text.find(open);
                if (at != std::string::npos && at == text.find('\n') + 1) {
                    const std::string restart = "    " + run_restart + kRunAsk + "\n    if (g_runtime_insn_trace) runtime_insn_fp();\n";
                    text.replace(at, open.size(), restart);
                    restarted = run_restart.size();
                    restart_frames.insert(e.pc);
                }
            }
            // A work-RAM member whose run is on skips its trace test as it
            // skips the yield check: the run began with the trace off, and
            // only a trace call turns it on.
            const std::string traced = "    if (g_runtime_insn_trace) runtime_insn_fp();\n";
            const std::string run_traced = "    if (!_run && g_runtime_insn_trace) runtime_insn_fp();\n";
            if (ram_block && e.later_member) {
                if (const std::size_t at = text.find(std::string(kRunAsk) + "\n" + traced); at != std::string::npos)
                    text.replace(at + std::strlen(kRunAsk) + 1, traced.size(), run_traced);
                // So does its jump's trace: the run began with it off as well.
                const std::string jump_trace = "if (runtime_trace_enabled()) runtime_trace_event(RUNTIME_TRACE_BRANCH";
                if (const std::size_t at = text.find(jump_trace); at != std::string::npos) text.insert(at + 4, "!_run && ");
            }
            if (ram_block) hold_ram_r15(text, e.in, e.later_member, warm_pass, i + 1 < list.size() ? &list[i + 1].text : nullptr);
            // Where a run may start: one check of the words its members
            // after this one fetch, within the bytes the image holds. A warm
            // loop's pass skips its checks on its own mark.
            if (ram_block && !warm_pass && (e.run_first || (e.later_member && jumped_to.count(e.pc)))) {
                const auto [lo, hi] = span_of(i);
                if (hi != 0) {
                    const bool joined = landing_span || return_span;
                    // A passed compare (_spanned 1) sets the landing's bit.
                    const auto l = landing_span ? landing_bit.find(i) : return_bit.find(i);
                    char bit[40] = "";
                    if (l != (landing_span ? landing_bit.end() : return_bit.end()))
                        std::snprintf(bit, sizeof bit, " | ((_spanned & 1u) << %u)", l->second.shift);
                    char line[240];
                    std::snprintf(line, sizeof line,
                                  "    _run = _run && %sruntime_ram_span_matches(_ram_base + %uu, _ram_image + %u, %uu)%s ? _run | 4u%s : _run & 3u;\n",
                                  joined ? "(_spanned || " : "", lo, lo, hi - lo, joined ? ")" : "", bit);
                    after_run_opening(text, line);
                    any_span = true;
                } else {
                    after_run_opening(text, "    _run &= 3u;\n");
                }
            }
            if (end_out) {
                text.resize(text.size() - frame_closing(e.pc, next->pc, 1).size());
                // A return's BX right after the run charges its tick in the
                // run: a step keeps the run to it (end_bx).
                const char* form = end_bx ? "STEP" : "END";
                appendf(text, "    RUNTIME_RUN_%s(_run, _racc, _cyc_%08X, 0x%08Xu);\n", form, e.pc, next->pc);
                pass_cycle_parts(text, e.in);
            }
            if (fuse_out) {
                text.resize(text.size() - frame_closing(e.pc, next->pc, next_kind->second).size());
                // Where the run starts again (see kAgainEvery). Not in
                // work-RAM blocks: their warm loops count on a pass whose run
                // stopped going on without one.
                if (!e.later_member || jumped_to.count(e.pc)) since_start = 0;
                const IrOp op = next->in.op;
                bool again = !ram_block && next_kind->second == 1 && ++since_start >= kAgainEvery &&
                             (is_dp(op) || is_mul(op)) && run_end[i] >= i + kAgainLeft;
                // Nor where the run soon leaves again for an access that always leaves.
                for (std::size_t j = i + 1; again && j <= i + kAgainEvery && j < list.size(); ++j) again = !sure[j];
                // Those this member sets again are no longer held.
                std::erase_if(waiting, [&](const Waiting& w) { return w.until <= i; });
                // A run started again inside a span of held flags would set
                // them where the span was entered on a resume, which never set
                // their values: only at a span's last frame, whose next member
                // sets them itself.
                again = again && std::all_of(waiting.begin(), waiting.end(),
                                             [&](const Waiting& w) { return w.until == i + 1; });
                std::string before;  // the held flags, in their order
                for (const Waiting& w : waiting) before += (before.empty() ? "" : "; ") + w.flags;
                if (!before.empty()) {
                    if (e.in.op == IrOp::B) {
                        // The held branch: every way out of it where taken
                        // comes after the flags are set. Only the operation
                        // right before it is held here (cover_of).
                        const std::size_t at = text.find(kCondTest) + 4;
                        const std::size_t end = text.find(") {\n", at);
                        const std::string test = text.substr(at + 4, end - (at + 4));
                        const std::string direct = condition_of_flags(before, static_cast<unsigned>(e.in.cond));
                        text.replace(at + 4, test.size(), "_racc > 0 ? " + direct + " : " + test);
                        text.insert(text.find(") {\n", at) + 4, "        if (_racc > 0) { " + before + "; }\n");
                    }
                    for (std::size_t at = 0; e.in.op != IrOp::B && (at = text.find(leave_text, at)) != std::string::npos;) {
                        const std::string with = "RUNTIME_RUN_LEAVE_FLAGS(_run, _racc, " + before + ");";
                        text.replace(at, leave_text.size(), with);
                        at += with.size();
                    }
                }
                std::string own;
                if (const std::size_t cover = held[i]) {
                    std::size_t where = 0;
                    own = take_flags(text, e.in, &where);
                    if (cover > i + 1) {
                        // Its values outlive its frame: the frame's own
                        // names (an argument starting with '_') are copied.
                        std::string copies;
                        Waiting w{own, cover};
                        int n = 0;
                        for (std::size_t at = w.flags.find('(') + 1; at < w.flags.size(); ++at) {
                            if (w.flags[at] != '_' || (w.flags[at - 1] != '(' && w.flags[at - 1] != ' ')) continue;
                            std::size_t end = at + 1;
                            while (end < w.flags.size() &&
                                   (std::isalnum(static_cast<unsigned char>(w.flags[end])) || w.flags[end] == '_'))
                                ++end;
                            const std::string name = w.flags.substr(at, end - at);
                            const std::string df = "_df" + std::to_string(n++);
                            appendf(copies, "    %s = %s;\n", df.c_str(), name.c_str());
                            w.flags.replace(at, name.size(), df);
                        }
                        text.insert(where, copies);
                        waiting.push_back(std::move(w));
                        any_waiting = true;
                    }
                }
                // The held ones only while the run is on (with it off, each
                // one's own step set it), then this member's own.
                std::string flags = before.empty() ? "" : "if (_racc > 0) { " + before + "; }";
                if (!own.empty()) flags += (flags.empty() ? "" : " ") + own;
                if (again) since_start = 0;
                text += flags.empty() ? frame_step(e.pc, next->in, next->pc, next_kind->second, again)
                                     : frame_flags_step(e.pc, next->in, next->pc, flags, again);
                pass_cycle_parts(text, e.in);
            }
            if (entered) {
                const std::size_t head = frame_opening(e.pc, kind->second).size() + restarted;
                appendf(body, "%sE_%08X: ;\n%s", keep_opening ? text.substr(0, head).c_str() : "", e.pc,
                        text.c_str() + head);
                // A cartridge member a step enters with its run on and no
                // jump lands on, stepping into the next member.
                RamLineMember m;
                if (!ram_block && e.later_member && !keep_opening && fuse_out && rom_line_member(text.substr(head), &m)) {
                    char back[16];
                    std::snprintf(back, sizeof back, "RF_%08X", e.pc);
                    if (m.access) m.back = back;
                    line_member[i] = std::move(m);
                }
            } else {
                body += text;
                RamLineMember m;
                const bool access = (is_load(e.in.op) || is_store(e.in.op)) && e.in.rd != 15;
                if (ram_block && e.later_member && !landing && !e.leave_run_after &&
                    ((is_dp(e.in.op) && ram_line_member(text, &m)) || (access && ram_line_access(text, &m)))) {
                    char back[16];
                    std::snprintf(back, sizeof back, "RF_%08X", e.pc);
                    if (m.access) m.back = back;
                    line_member[i] = std::move(m);
                }
            }
            if ((fuse_out || end_out) && jumped_to.count(next->pc)) appendf(body, "    goto E_%08X;\n", next->pc);
            body += "    }\n";
            if (e.leave_run_after && !end_out && !call_in_run.count(e.pc)) body += "    RUNTIME_RUN_LEAVE(_run, _racc);\n";
            frame_to[i] = body.size();
            fused_in = fuse_out || end_out;
        }
        {
            std::vector<std::uint32_t> pcs;
            for (const Emitted& f : list) pcs.push_back(f.pc);
            insert_fast_lines(body, pcs, s, line_member, frame_warm, frame_from, frame_to, ram_block);
        }
        const Block& blk = blocks[b];
        if (ram_block) {
            const std::uint32_t o = blk.end - fn.entry;
            appendf(body, "    g_cpu.R[15] = _ram_base + %uu;\n    OXBOW_TAIL_DISPATCH(_ram_base + %uu);\n", o, o);
        } else {
            appendf(body, "    /* fall-through to 0x%08X */\n    g_cpu.R[15] = 0x%08Xu;\n    OXBOW_TAIL_DISPATCH(0x%08Xu);\n",
                    blk.end, blk.end, blk.end);
        }
    }

    drop_leaves_into_restarts(body, restart_frames);

    if (!fn.resume_points.empty()) out += resume_switch(fn, ram_block && !fixed_ram_base, shared_entry);
    if (!ram_block && hook_keys && hook_keys->count((std::uint64_t(fn.entry) << 1) | (thumb ? 1u : 0u)))
        appendf(out, "    if (gba_mod_function_entry(0x%08Xu, %du, &g_cpu)) return;\n", fn.entry, thumb ? 1 : 0);
    if (ram_block)
        out += "    if (g_runtime_fn_entry_hook) g_runtime_fn_entry_hook(_ram_base);\n";
    else
        appendf(out, "    if (g_runtime_fn_entry_hook) g_runtime_fn_entry_hook(0x%08Xu);\n", fn.entry);
    out += body;
    // Declared ahead of every label, so no jump crosses an initialisation.
    if (any_waiting) out.insert(0, "    uint32_t _df0 = 0u, _df1 = 0u, _df2 = 0u;\n    (void)_df0; (void)_df1; (void)_df2;\n");
    if (any_run && ram_block) {
        std::string head;
        if (any_span) {
            head += "    static const uint8_t _ram_image[] = {";
            for (std::uint32_t o = 0; o < ram_image_len; o += s) {
                const std::uint32_t w = rd.raw(fn.entry + o);
                for (std::uint32_t b = 0; b < s; ++b) appendf(head, "%s%u", o + b ? "," : "", (w >> (8 * b)) & 0xFFu);
            }
            head += "};\n";
        }
        out.insert(0, head);
    }
    if (any_joined) out.insert(0, "    uint32_t _spanned = 0u;\n");
    if (any_run) out.insert(0, "    uint32_t _run = 0u;\n    int64_t _racc = 0;\n");
    return out;
}

void emit_function_body(std::FILE* out, const Function& fn, const std::uint8_t* image, std::uint64_t size,
                        std::uint32_t base, const std::map<std::uint64_t, std::string>& entry_names,
                        const std::set<std::uint32_t>* immediate_overrides, const std::set<std::uint64_t>* hook_keys,
                        bool native_regions) {
    const std::string text =
        emit_function_body_str(fn, image, size, base, entry_names, immediate_overrides, hook_keys, false, native_regions);
    std::fwrite(text.data(), 1, text.size(), out);
}

}  // namespace oxbow
