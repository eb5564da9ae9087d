#include "selfheal/codegen/region_emitter.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

namespace oxbow {
namespace {

const std::string kJump = "OXBOW_TAIL_DISPATCH(0x";
const std::string kRunState = "    uint32_t _run = 0u;\n    int64_t _racc = 0;\n";
// Flags held back past run members (function_emitter), right after it.
const std::string kWaitState = "    uint32_t _df0 = 0u, _df1 = 0u, _df2 = 0u;\n    (void)_df0; (void)_df1; (void)_df2;\n";

bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }
bool ident_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

// The eight hex digits at text[at], or false.
bool hex8_at(const std::string& text, std::size_t at, std::uint32_t* value) {
    if (at + 8 > text.size()) return false;
    std::uint32_t v = 0;
    for (std::size_t i = at; i < at + 8; ++i) {
        if (!hex_digit(text[i])) return false;
        v = (v << 4) | std::uint32_t(text[i] <= '9' ? text[i] - '0' : text[i] - 'A' + 10);
    }
    *value = v;
    return true;
}

std::string hex8(std::uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%08X", v);
    return b;
}

std::string top_label(const RegionMember& m) { return "F_" + hex8(m.entry); }

// The opening of a frame that starts a run.
const std::string kRunOpening = "    RUNTIME_RUN_OPEN(_run, _racc);\n";

// A member's top: where its resume switch ends (an entry row, entered in
// place, needs none), and whether its first frame starts a run (a jump with
// a run on may go on with it there).
struct MemberTop {
    std::size_t past_resume = 0;
    bool starts_run = false;
};

MemberTop member_top(const RegionMember& m, const std::string& body) {
    MemberTop at;
    const std::string resume = "    if (g_runtime_resume_pc) {\n";
    if (body.compare(0, resume.size(), resume) == 0) {
        const std::size_t end = body.find("\n    }\n");
        if (end == std::string::npos) return at;
        at.past_resume = end + 7;
    }
    std::size_t i = at.past_resume;
    const auto take = [&](const std::string& text) {
        if (body.compare(i, text.size(), text) != 0) return false;
        i += text.size();
        return true;
    };
    if (!take("    if (g_runtime_fn_entry_hook) g_runtime_fn_entry_hook(0x" + hex8(m.entry) + "u);\n")) return at;
    std::uint32_t v = 0;
    if (body.compare(i, 2, "L_") == 0 && hex8_at(body, i + 2, &v) && body.compare(i + 10, 2, ":\n") == 0) i += 12;
    if (!take("    /* " + hex8(m.entry) + "  ")) return at;
    i = body.find('\n', i);
    at.starts_run = i != std::string::npos && (++i, take("    {\n    g_cpu.R[15] = 0x" + hex8(m.entry) + "u;\n")) &&
                    take(kRunOpening);
    return at;
}

// Drops the run's leave that comes before a jump at the end of out, with
// only R15 stores and comments between: the jump's check leaves it instead.
bool drop_leave_before_jump(std::string& out) {
    const std::string leave = "RUNTIME_RUN_LEAVE(_run, _racc);";
    std::size_t end = out.rfind('\n');
    while (end != std::string::npos && end > 0) {
        const std::size_t start = out.rfind('\n', end - 1);
        const std::size_t from = start == std::string::npos ? 0 : start + 1;
        std::size_t text = out.find_first_not_of(' ', from);
        if (text >= end) return false;
        const std::string line = out.substr(text, end - text);
        if (line == leave) {
            out.erase(from, end + 1 - from);
            return true;
        }
        const bool comment = line.compare(0, 2, "/*") == 0 && line.size() >= 4 && line.compare(line.size() - 2, 2, "*/") == 0;
        std::uint32_t v = 0;
        const std::string store = "g_cpu.R[15] = 0x";
        const bool r15 = line.size() == store.size() + 10 && line.compare(0, store.size(), store) == 0 &&
                         hex8_at(line, store.size(), &v) && line.compare(store.size() + 8, 2, "u;") == 0;
        if (!comment && !r15) return false;
        if (start == std::string::npos) return false;
        end = start;
    }
    return false;
}

// Whether target is the member right past m in the cartridge, in its
// instruction set: a forward jump there is a join inside m's function (the
// finder gave the join its own row).
bool joins_next(const RegionMember& m, const RegionMember& target, const std::vector<RegionMember>& members) {
    if (target.thumb != m.thumb || target.entry <= m.entry) return false;
    for (const RegionMember& o : members)
        if (o.entry > m.entry && o.entry < target.entry) return false;
    return true;
}

// A member's body inside the shared one: its labels carry its entry, the
// run state is the region's, and a direct jump to a member's row goes in
// place when the loop would take it the same way.
std::string member_text(const std::string& in, const RegionMember& m, const std::vector<RegionMember>& members,
                        const std::vector<MemberTop>& tops, const std::map<std::uint64_t, RegionRow>& rows,
                        const std::string& table, bool kinds[3], std::vector<bool>& carried_to) {
    const std::string tag = hex8(m.entry) + "_";
    std::string out;
    out.reserve(in.size() + in.size() / 8);
    for (std::size_t i = 0; i < in.size();) {
        std::uint32_t v = 0;
        const bool word_start = i == 0 || !ident_char(in[i - 1]);
        // A fast line's labels (RL_, RF_) too.
        const std::size_t p = word_start && in[i] == 'R' && i + 1 < in.size() && (in[i + 1] == 'L' || in[i + 1] == 'F');
        if (word_start && (in[i + p] == 'L' || in[i + p] == 'E' || p) && i + p + 1 < in.size() && in[i + p + 1] == '_' &&
            hex8_at(in, i + p + 2, &v) && (i + p + 10 >= in.size() || !ident_char(in[i + p + 10]))) {
            out.append(in, i, p + 2);
            out += tag;
            i += p + 2;
            continue;
        }
        if (word_start && in.compare(i, kJump.size(), kJump) == 0 && hex8_at(in, i + kJump.size(), &v) &&
            in.compare(i + kJump.size() + 8, 3, "u);") == 0) {
            const auto row = rows.find(region_row_key(v, m.thumb));
            if (row != rows.end()) {
                const std::size_t to = row->second.member;
                const RegionMember& target = members[to];
                // An entry row's resume point is none: past the switch. A
                // run that is on goes on into a target that starts one.
                const bool entry = !row->second.resume && v == target.entry;
                const bool carry = entry && tops[to].starts_run && drop_leave_before_jump(out);
                char b[160];
                if (carry && joins_next(m, target, members))
                    std::snprintf(b, sizeof b, "OXBOW_JOIN_RUN(0x%08Xu, %s, %s, _chain_carry, J_%s);", v,
                                  m.thumb ? "1u" : "0u", table.c_str(), hex8(v).c_str());
                else if (carry)
                    std::snprintf(b, sizeof b, "OXBOW_TAIL_CHAIN_RUN(0x%08Xu, %s, _chain_carry, J_%s);", v,
                                  m.thumb ? "1u" : "0u", hex8(v).c_str());
                else
                    std::snprintf(b, sizeof b, "OXBOW_TAIL_CHAIN(0x%08Xu, %s, %s_%s);", v,
                                  row->second.resume ? "_chain_resume" : "_chain_entry", entry ? "H" : "F",
                                  hex8(target.entry).c_str());
                out += b;
                kinds[carry ? 2 : row->second.resume ? 1 : 0] = true;
                if (carry) carried_to[to] = true;
                i += kJump.size() + 11;
                continue;
            }
        }
        out += in[i++];
    }
    return out;
}

}  // namespace

namespace {

// A taken branch's close or tick (form), its cycles made right above it as
// 3 plus the cartridge's sequential, nonsequential and sequential waits
// (nothing between can change them): it takes them as their parts
// (RUNTIME_RUN_CLOSE_K, RUNTIME_RUN_TICK_K), so no copy of it loads a wait
// where it calls out.
void with_cycle_parts(std::string& body, std::size_t line, const std::string& ind, const std::string& var,
                      const std::string& form) {
    const auto line_before = [&](std::size_t at) {
        return at < 2 ? std::string::npos : body.rfind('\n', at - 2) + 1;
    };
    std::size_t at = line_before(line);
    if (at == std::string::npos) return;
    const std::string trace = ind + "if (runtime_trace_enabled()) runtime_trace_event(";
    if (body.compare(at, trace.size(), trace) == 0) at = line_before(at);
    for (const char* width : {"32", "16"}) {
        const std::string s = std::string("(uint32_t)g_runtime_waits.s") + width + "[8]";
        const std::string add = ind + var + " += (uint32_t)g_runtime_waits.n" + width + "[8] + " + s + ";\n";
        if (at == std::string::npos || body.compare(at, add.size(), add) != 0) continue;
        std::size_t first = line_before(at);
        if (first != std::string::npos && body.compare(first, ind.size() + 15, ind + "g_cpu.R[15] = 0") == 0)
            first = line_before(first);
        const std::string set = var + " = 3u + " + s + ";\n";
        if (first == std::string::npos) return;
        if (body.compare(first, ind.size() + set.size(), ind + set) != 0 &&
            body.compare(first, ind.size() + 9 + set.size(), ind + "uint32_t " + set) != 0)
            return;
        const std::string plain = "RUNTIME_RUN_" + form + "(_run, _racc, " + var + ");";
        if (body.compare(line + ind.size(), plain.size(), plain) != 0) return;
        body.replace(line + ind.size(), plain.size(),
                     "RUNTIME_RUN_" + form + "_K(_run, _racc, " + var + ", 3u, s" + width + "[8], n" + width + "[8]);");
        return;
    }
}

}  // namespace

void close_runs(std::string& body) {
    const std::string tick = "RUNTIME_RUN_TICK(_run, _racc, _cyc_";
    const std::string leave = "RUNTIME_RUN_LEAVE(_run, _racc);\n";
    const std::string frame_end = "    }\n";
    for (std::size_t at = 0; (at = body.find(tick, at)) != std::string::npos; at += tick.size()) {
        std::uint32_t v = 0;
        const std::size_t line = body.rfind('\n', at) + 1;
        const std::size_t end = at + tick.size() + 8;
        if (!hex8_at(body, at + tick.size(), &v) || body.compare(end, 3, ");\n") != 0 ||
            body.find_first_not_of(' ', line) != at)
            continue;
        // The leave comes next in the same block, or right past the end of
        // the frame the tick ends (a frame's statements are at its braces'
        // indent, so nothing reaches that end but the tick).
        std::size_t next = end + 3;
        const std::string ind = body.substr(line, at - line);
        if (ind == "    " && body.compare(next, frame_end.size(), frame_end) == 0) next += frame_end.size();
        if (body.compare(next, ind.size(), ind) != 0 || body.compare(next + ind.size(), leave.size(), leave) != 0)
            continue;
        body.erase(next, ind.size() + leave.size());
        body.replace(at, tick.size() - 5, "RUNTIME_RUN_CLOSE(_run, _racc, ");
        with_cycle_parts(body, line, ind, body.substr(at + 31, 13), "CLOSE");
    }
    for (std::size_t at = 0; (at = body.find(tick, at)) != std::string::npos; at += tick.size()) {
        const std::size_t line = body.rfind('\n', at) + 1;
        if (body.find_first_not_of(' ', line) == at)
            with_cycle_parts(body, line, body.substr(line, at - line), body.substr(at + tick.size() - 5, 13), "TICK");
    }
    // A close right before a return's test: one step, so a return to a kept
    // call hands its run back (RUNTIME_RUN_CLOSE_RETURN). A MOV PC,LR tests
    // its own R15 store's value, its cycles' name's suffix.
    const std::string close = "RUNTIME_RUN_CLOSE(_run, _racc, _cyc_";
    const std::string ret = "if (runtime_call_should_return(g_cpu.R[15])) return;\n";
    for (std::size_t at = 0; (at = body.find(close, at)) != std::string::npos; at += close.size()) {
        const std::size_t line = body.rfind('\n', at) + 1;
        const std::size_t end = body.find(");\n", at);
        if (end == std::string::npos || body.find_first_not_of(' ', line) != at) continue;
        const std::string ind = body.substr(line, at - line);
        const std::size_t next = end + 3;
        if (body.compare(next, ind.size(), ind) != 0) continue;
        const std::string cyc = body.substr(at + close.size() - 5, end - (at + close.size() - 5));
        const std::string pc = "_pc" + cyc.substr(4);
        const std::string own = "if (runtime_call_should_return(" + pc + ")) return;\n";
        if (body.compare(next + ind.size(), ret.size(), ret) == 0) {
            body.erase(next, ind.size() + ret.size());
            body.replace(at, close.size() - 5, "RUNTIME_RUN_CLOSE_RETURN(_run, _racc, ");
        } else if (body.compare(next + ind.size(), own.size(), own) == 0) {
            body.erase(next, ind.size() + own.size());
            body.replace(at, end - at, "RUNTIME_RUN_CLOSE_RETURN_TO(_run, _racc, " + cyc + ", " + pc);
        }
    }
}

namespace {

// One "case 0x<hex>u: goto <label>;" line at text[at] with the given indent.
bool case_goto_at(const std::string& text, std::size_t at, const std::string& ind, std::uint32_t* key,
                  std::string* label, std::size_t* next) {
    const std::string head = ind + "case 0x";
    if (text.compare(at, head.size(), head) != 0 || !hex8_at(text, at + head.size(), key)) return false;
    std::size_t i = at + head.size() + 8;
    const std::string go = "u: goto ";
    if (text.compare(i, go.size(), go) != 0) return false;
    i += go.size();
    const std::size_t end = text.find(";\n", i);
    if (end == std::string::npos) return false;
    *label = text.substr(i, end - i);
    for (char c : *label)
        if (!ident_char(c)) return false;
    *next = end + 2;
    return true;
}

// The "case 0x<hex>u:" lines from text[at] of the points sharing the
// opening: their keys, and where the lines end.
std::size_t shared_case_lines(const std::string& text, std::size_t at, std::vector<std::uint32_t>* keys) {
    const std::string head = "        case 0x";
    for (std::uint32_t v = 0; text.compare(at, head.size(), head) == 0 && hex8_at(text, at + head.size(), &v) &&
                              text.compare(at + head.size() + 8, 3, "u:\n") == 0;
         at += head.size() + 11)
        keys->push_back(v);
    return at;
}

// A point of a member's resume check: the address it is keyed by, where it
// goes, and whether it makes its own opening.
struct ResumePoint {
    std::uint32_t key = 0;
    std::string label;
    bool own = false;
};

// The resume check a member's text starts with, in function_emitter's shape
// (its points of their own opening, then the shared ones with the shared
// opening), taken out of text into points. Any other text is left alone.
bool take_resume(std::string& text, std::vector<ResumePoint>& points) {
    const std::string head = "    if (g_runtime_resume_pc) {\n"
                             "        uint32_t _resume = g_runtime_resume_pc; g_runtime_resume_pc = 0u;\n"
                             "        switch (_resume) {\n";
    if (text.compare(0, head.size(), head) != 0) return false;
    std::size_t i = head.size();
    std::uint32_t key = 0;
    std::string label;
    std::vector<ResumePoint> found;
    for (std::size_t next = 0; case_goto_at(text, i, "        ", &key, &label, &next); i = next)
        found.push_back({key, label, true});
    std::vector<std::uint32_t> keys;
    i = shared_case_lines(text, i, &keys);
    const std::set<std::uint32_t> shared(keys.begin(), keys.end());
    if (!shared.empty()) {
        const std::string open = "            if (OXBOW_RESUME_OPEN(_resume)) return;\n            switch (_resume) {\n";
        if (text.compare(i, open.size(), open) != 0) return false;
        i += open.size();
        std::size_t inner = 0;
        for (std::size_t next = 0; case_goto_at(text, i, "            ", &key, &label, &next); i = next, ++inner) {
            if (!shared.count(key)) return false;
            found.push_back({key, label, false});
        }
        // A shared point with no label of its own opens and goes on at the
        // top, which the table cannot say.
        const std::string close = "            default: break;\n            }\n            break;\n";
        if (inner != shared.size() || text.compare(i, close.size(), close) != 0) return false;
        i += close.size();
    }
    const std::string tail = "        default: break;\n        }\n    }\n";
    if (found.empty() || text.compare(i, tail.size(), tail) != 0) return false;
    for (const ResumePoint& p : found)
        if (p.key & 1u) return false;
    text.erase(0, i + tail.size());
    points = std::move(found);
    return true;
}

// A static table of values in the region's top, eight a line.
std::string table_text(const std::string& name, const std::vector<std::string>& values) {
    std::string out = "        static const uint32_t " + name + "[] = {";
    for (std::size_t i = 0; i < values.size(); ++i)
        out += (i % 8 ? " " : "\n            ") + values[i] + (i + 1 < values.size() ? "," : "};\n");
    return out;
}

}  // namespace

void flatten_resume(std::string& body, bool thumb) {
    const std::string test = "    if (g_runtime_resume_pc) {\n";
    const std::string take = "        uint32_t _resume = g_runtime_resume_pc; g_runtime_resume_pc = 0u;\n";
    const std::string outer = "        switch (_resume) {\n";
    const std::string head = test + take + outer;
    const std::size_t start = body.compare(0, head.size(), head) == 0 ? 0 : body.find("\n" + head);
    if (start == std::string::npos) return;
    const std::size_t from = start == 0 ? 0 : start + 1;
    std::size_t i = from + head.size();
    std::uint32_t key = 0;
    std::string label;
    // The points entered at their own opening.
    std::string direct;
    std::set<std::uint32_t> direct_keys;
    for (std::size_t next = 0; case_goto_at(body, i, "        ", &key, &label, &next); i = next) {
        direct.append(body, i, next - i);
        direct_keys.insert(key);
    }
    // The points that share the opening, then the opening itself.
    std::vector<std::uint32_t> shared_keys;
    i = shared_case_lines(body, i, &shared_keys);
    const std::string inner = "            switch (_resume) {\n";
    const std::size_t open_end = body.find(inner, i);
    if (shared_keys.empty() || open_end == std::string::npos) return;
    const std::string open = body.substr(i, open_end - i);
    i = open_end + inner.size();
    std::map<std::uint32_t, std::string> shared;
    for (std::size_t next = 0; case_goto_at(body, i, "            ", &key, &label, &next); i = next)
        shared[key] = label;
    const std::string tail = "            default: break;\n            }\n            break;\n"
                             "        default: break;\n        }\n    }\n";
    if (body.compare(i, tail.size(), tail) != 0 || shared.size() != shared_keys.size()) return;
    for (std::uint32_t k : shared_keys)
        if (!shared.count(k)) return;
    // Every address from the first shared point to the last is a point, so
    // an index in that span answers what the outer switch did.
    const std::uint32_t step = thumb ? 2u : 4u, first = shared.begin()->first, last = shared.rbegin()->first;
    if ((last - first) % step) return;
    for (std::uint32_t a = first; a != last; a += step)
        if (!shared.count(a) && !direct_keys.count(a)) return;
    const unsigned n = (last - first) / step + 1;
    char b[192];
    const std::string open_call = "            if (OXBOW_RESUME_OPEN(_resume)) return;\n";
    const std::string open_inline = "            g_cpu.R[15] = _resume;\n            if (runtime_should_yield()) return;\n"
                                    "            if (g_runtime_insn_trace) runtime_insn_fp();\n";
    if (open != open_call && open != open_inline) return;
    // One call finds the index and makes the opening (it runs once per
    // yield); with no point of its own opening, it reads and clears the
    // point too. It answers n to yield and n + 1 for none of the points.
    std::string out = test;
    if (direct.empty()) {
        std::snprintf(b, sizeof b, "        switch (OXBOW_RESUME_AT(0x%08Xu, %uu, %uu)) {\n", first, thumb ? 1u : 0u, n);
    } else {
        out += take + outer + direct + "        default: break;\n        }\n";
        std::snprintf(b, sizeof b, "        switch (OXBOW_RESUME_INDEX(_resume, 0x%08Xu, %uu, %uu)) {\n", first,
                      thumb ? 1u : 0u, n);
    }
    out += b;
    for (const auto& [a, l] : shared) {
        std::snprintf(b, sizeof b, "        case %uu: goto ", (a - first) / step);
        out += b + l + ";\n";
    }
    std::snprintf(b, sizeof b, "        case %uu: return;\n", n);
    out += b;
    // Own points inside the span never reach here; they and none of the
    // points go on at the function's top.
    for (std::uint32_t a = first; a != last; a += step)
        if (!shared.count(a)) {
            std::snprintf(b, sizeof b, "        case %uu:\n", (a - first) / step);
            out += b;
        }
    std::snprintf(b, sizeof b, "        case %uu: break;\n", n + 1);
    out += b;
    out += "        default: __builtin_unreachable();\n        }\n    }\n";
    body.replace(from, i + tail.size() - from, out);
}

void join_entry_hooks(std::string& body) {
    const std::string hook = "    if (g_runtime_fn_entry_hook) g_runtime_fn_entry_hook(0x";
    for (std::size_t at = 0; (at = body.find(hook, at)) != std::string::npos; at += hook.size()) {
        std::uint32_t pc = 0;
        if ((at && body[at - 1] != '\n') || !hex8_at(body, at + hook.size(), &pc)) continue;
        const std::string a = hex8(pc);
        const std::size_t comment = at + hook.size() + 8;
        if (body.compare(comment, 4, "u);\n") != 0 || body.compare(comment + 4, 8 + a.size(), "    /* " + a + " ") != 0)
            continue;
        const std::size_t frame = body.find('\n', comment + 4) + 1;
        const std::string open = "    {\n    if (tova_gen_open(0x" + a + "u)) return;\n";
        if (frame == 0 || body.compare(frame, open.size(), open) != 0) continue;
        body.replace(frame, open.size(), "    {\n    if (tova_gen_enter(0x" + a + "u)) return;\n");
        body.erase(at, comment + 4 - at);
    }
}

void pass_r15_calls(std::string& unit) {
    const std::string store = "g_cpu.R[15] = ";
    std::string out;
    out.reserve(unit.size());
    std::size_t at = 0;
    while (at < unit.size()) {
        std::size_t end = unit.find('\n', at);
        end = end == std::string::npos ? unit.size() : end + 1;
        const std::size_t code = unit.find_first_not_of(' ', at);
        std::uint32_t v = 0;
        // A constant only: the argument is then the value the store wrote.
        const bool constant = code < end && end < unit.size() && unit.compare(code, store.size(), store) == 0 &&
                              code + store.size() + 13 == end && unit.compare(code + store.size(), 2, "0x") == 0 &&
                              hex8_at(unit, code + store.size() + 2, &v) && unit.compare(end - 3, 3, "u;\n") == 0;
        if (constant) {
            const std::string ind = unit.substr(at, code - at);
            const std::string value = unit.substr(code + store.size(), 11);
            std::size_t next_end = unit.find('\n', end);
            if (next_end == std::string::npos) next_end = unit.size();
            const std::string next = unit.substr(end, next_end - end);
            const std::string tick = ind + "runtime_tick(";
            std::string call;
            if (next == ind + "RUNTIME_RUN_OPEN(_run, _racc);")
                call = ind + "RUNTIME_RUN_OPEN_AT(_run, _racc, " + value + ");\n";
            else if (next.compare(0, tick.size(), tick) == 0 && next.size() > tick.size() + 2 &&
                     next.find_first_not_of("0123456789ABCDEF_cyu", tick.size()) == next.size() - 2 &&
                     next.compare(next.size() - 2, 2, ");") == 0)
                call = ind + "tova_gen_tick(" + next.substr(tick.size(), next.size() - 2 - tick.size()) + ", " + value +
                       ");\n";
            if (!call.empty()) {
                out += call;
                at = next_end + 1;
                continue;
            }
        }
        out.append(unit, at, end - at);
        at = end;
    }
    unit = std::move(out);
}

void join_calls(std::string& unit) {
    const std::string call = "RUNTIME_CALL(";
    for (std::size_t at = 0; (at = unit.find(call, at)) != std::string::npos; at += call.size()) {
        const std::size_t line = unit.rfind('\n', at) + 1;
        const std::size_t end = unit.find(");\n", at);
        if (end == std::string::npos || unit.find('\n', at) != end + 2 || unit.find_first_not_of(' ', line) != at)
            continue;
        const std::string ind = unit.substr(line, at - line);
        const std::string args = unit.substr(at + call.size(), end - at - call.size());
        const std::size_t c = args.find(", ") + 2, t = args.find(", ", c);
        if (c == 1 || t == std::string::npos) continue;
        const std::string cyc = args.substr(c, t - c);
        const std::size_t next = end + 3, next_end = unit.find('\n', next);
        if (next_end == std::string::npos) continue;
        const std::string step = ind + "if (tova_gen_step(" + cyc + ", ", tick = ind + "tova_gen_tick(" + cyc + ", ";
        std::string form, to;
        if (unit.compare(next, step.size(), step) == 0 && unit.compare(next_end - 10, 10, ")) return;") == 0) {
            form = "STEP";
            to = unit.substr(next + step.size(), next_end - 10 - next - step.size());
        } else if (unit.compare(next, tick.size(), tick) == 0 && unit.compare(next_end - 2, 2, ");") == 0) {
            form = "TICK";
            to = unit.substr(next + tick.size(), next_end - 2 - next - tick.size());
        } else {
            continue;
        }
        if (to.find_first_of(" ,()") != std::string::npos) continue;
        unit.replace(at, next_end - at, "RUNTIME_CALL_" + form + "(" + args + ", " + to + ");");
    }
}

std::vector<std::uint32_t> direct_jump_targets(const std::string& body) {
    std::vector<std::uint32_t> out;
    for (std::size_t at = 0; (at = body.find(kJump, at)) != std::string::npos; at += kJump.size()) {
        std::uint32_t v = 0;
        if ((at == 0 || !ident_char(body[at - 1])) && hex8_at(body, at + kJump.size(), &v) &&
            body.compare(at + kJump.size() + 8, 3, "u);") == 0)
            out.push_back(v);
    }
    return out;
}

std::string emit_region_str(const std::string& body_name, const std::vector<RegionMember>& members,
                            const std::map<std::uint64_t, RegionRow>& rows, const std::string& table) {
    std::string out = "static void " + body_name + "(unsigned _fn) {\n" + kRunState;
    bool waits = false;
    // Each member's text with the label an entry row is entered at in place.
    std::vector<MemberTop> tops;
    std::vector<std::string> bodies;
    for (const RegionMember& m : members) {
        std::string body = m.body;
        if (body.compare(0, kRunState.size(), kRunState) == 0) body.erase(0, kRunState.size());
        if (body.compare(0, kWaitState.size(), kWaitState) == 0) {
            body.erase(0, kWaitState.size());
            waits = true;
        }
        const MemberTop at = member_top(m, body);
        body.insert(at.past_resume, "H_" + hex8(m.entry) + ":\n");
        // A resume's shared opening is one call: it runs once per yield.
        const std::string open = "            g_cpu.R[15] = _resume;\n            if (runtime_should_yield()) return;\n"
                                 "            if (g_runtime_insn_trace) runtime_insn_fp();\n";
        if (const std::size_t o = body.find(open); o != std::string::npos && o < at.past_resume)
            body.replace(o, open.size(), "            if (OXBOW_RESUME_OPEN(_resume)) return;\n");
        tops.push_back(at);
        bodies.push_back(std::move(body));
    }
    if (waits) out += kWaitState;
    out += "    uint32_t _chain_pc = 0u;\n    void* _chain_to = nullptr;\n";
    bool kinds[3] = {false, false, false};  // entry rows, resume rows, entry rows with a run on
    std::vector<bool> carried_to(members.size(), false);
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < members.size(); ++i)
        texts.push_back(member_text(bodies[i], members[i], members, tops, rows, table, kinds, carried_to));
    std::vector<std::vector<ResumePoint>> resumes(members.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        close_runs(texts[i]);
        if (!take_resume(texts[i], resumes[i])) flatten_resume(texts[i], members[i].thumb);
    }
    // A function a run goes on into opens as a run's start only when none
    // is on: a run that goes on has answered the check and began with the
    // trace off. Such a jump enters past the entry hook's call, which its
    // check makes.
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (!carried_to[i]) continue;
        const std::string entry = hex8(members[i].entry);
        const std::string hook = "    if (g_runtime_fn_entry_hook) g_runtime_fn_entry_hook(0x" + entry + "u);\n";
        const std::size_t h = texts[i].find("H_" + entry + ":\n" + hook);
        texts[i].insert(h + entry.size() + 4 + hook.size(), "J_" + entry + ":\n");
        const std::size_t at = texts[i].find(kRunOpening, h);
        texts[i].replace(at, kRunOpening.size(), "    OXBOW_RUN_JOIN();\n    if (!_run) {\n" + kRunOpening + "    }\n");
    }
    for (std::string& text : texts) join_entry_hooks(text);
    // The members' resume checks taken out are one, at the top: one call
    // finds the member's point among them all and makes its opening (it runs
    // once per yield), and a jump table goes there. The call leaves the
    // point to a member that kept its own check.
    std::size_t total = 0;
    for (const auto& points : resumes) total += points.size();
    std::string resume_check, hook_check;
    if (total) {
        const std::string n = std::to_string(total) + "u";
        std::vector<std::string> values;
        std::string cases;
        std::size_t at = members.size() + 1;
        for (const auto& points : resumes) {
            values.push_back(std::to_string(at) + "u");
            at += points.size();
        }
        values.push_back(std::to_string(at) + "u");
        for (const auto& points : resumes)
            for (const ResumePoint& p : points) {
                cases += "        case " + std::to_string(values.size() - members.size() - 1) + "u: goto " + p.label + ";\n";
                values.push_back("0x" + hex8(p.key | (p.own ? 1u : 0u)) + "u");
            }
        resume_check = "    if (g_runtime_resume_pc) {\n" + table_text("_points", values) +
                       "        switch (OXBOW_RESUME_IN(_points, _fn, " + n + ")) {\n" + cases + "        case " + n +
                       ": return;\n        default: break;\n        }\n    }\n";
    }
    // A member entered through its function with nothing before its entry
    // hook's call but the check above makes the call here, and is entered
    // past it (where a jump with its run on enters too); a jump's entry
    // still makes it where it lands.
    std::vector<bool> hooked(members.size(), false);
    std::vector<std::string> entries;
    for (std::size_t i = 0; i < members.size(); ++i) {
        const std::string entry = hex8(members[i].entry);
        const std::string top = "H_" + entry + ":\n    if (g_runtime_fn_entry_hook) g_runtime_fn_entry_hook(0x" + entry + "u);\n";
        hooked[i] = texts[i].compare(0, top.size(), top) == 0;
        if (hooked[i] && texts[i].compare(top.size(), entry.size() + 4, "J_" + entry + ":\n") != 0)
            texts[i].insert(top.size(), "J_" + entry + ":\n");
        entries.push_back(hooked[i] ? "0x" + entry + "u" : "0u");
    }
    if (std::find(hooked.begin(), hooked.end(), true) != hooked.end())
        hook_check = "    if (g_runtime_fn_entry_hook) {\n" + table_text("_entries", entries) +
                     "        if (_entries[_fn]) g_runtime_fn_entry_hook(_entries[_fn]);\n    }\n";
    // Both are rare: an entry tests the two words as one.
    if (total) out += "_resume_check:\n";
    if (!resume_check.empty() && !hook_check.empty())
        out += "    if (((uintptr_t)g_runtime_fn_entry_hook | (uintptr_t)g_runtime_resume_pc) != 0u) {\n" +
               resume_check + hook_check + "    }\n";
    else
        out += resume_check + hook_check;
    // A member whose check was taken out is entered past it.
    const auto entered = [&](std::size_t i) {
        return (hooked[i] ? "J_" : resumes[i].empty() ? "F_" : "H_") + hex8(members[i].entry);
    };
    if (members.size() > 1) {
        out += "    switch (_fn) {\n";
        for (std::size_t i = 1; i < members.size(); ++i)
            out += "    case " + std::to_string(i) + "u: goto " + entered(i) + ";\n";
        out += "    default: break;\n    }\n";
    }
    if (hooked[0]) out += "    goto " + entered(0) + ";\n";
    // Every member's body ends in a transfer, so none runs into the next.
    for (std::size_t i = 0; i < members.size(); ++i)
        out += (resumes[i].empty() ? top_label(members[i]) + ":\n" : std::string()) + texts[i];
    // A jump to a member's resume row enters at its top, which is the check
    // at the region's top for that member.
    for (std::size_t i = 0; i < members.size(); ++i)
        if (!resumes[i].empty())
            out += top_label(members[i]) + ":\n    _fn = " + std::to_string(i) + "u;\n    goto _resume_check;\n";
    // The jumps taken in place share one check of the loop's path per kind
    // of row. A jump joins only functions of one instruction set.
    const std::string thumb = members.front().thumb ? "1u" : "0u";
    if (kinds[0]) out += "_chain_entry:\n    OXBOW_CHAIN_ENTER(" + thumb + ", 0u, " + table + ");\n";
    if (kinds[1]) out += "_chain_resume:\n    OXBOW_CHAIN_ENTER(" + thumb + ", 1u, " + table + ");\n";
    if (kinds[2]) out += "_chain_carry:\n    OXBOW_CHAIN_ENTER_RUN(" + thumb + ", " + table + ");\n";
    out += "}\n\n";
    for (std::size_t i = 0; i < members.size(); ++i)
        out += "void " + members[i].name + "(void) { " + body_name + "(" + std::to_string(i) + "u); }\n\n";
    return out;
}

}  // namespace oxbow
