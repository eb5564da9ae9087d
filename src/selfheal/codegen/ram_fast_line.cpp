#include "selfheal/codegen/ram_fast_line.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "selfheal/codegen/codegen_text.h"

namespace oxbow {
namespace {

using armv4t::appendf;

bool ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Whether a word of text starts with prefix.
bool starts_word(const std::string& text, const std::string& prefix) {
    for (std::size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1))
        if (at == 0 || !ident_char(text[at - 1])) return true;
    return false;
}

// Every call in work is one of the flag, condition and shift helpers (they
// only read and set registers and flags) or named in also.
bool calls_only_helpers(const std::string& work, std::initializer_list<const char*> also = {}) {
    for (std::size_t at = work.find('('); at != std::string::npos; at = work.find('(', at + 1)) {
        std::size_t from = at;
        while (from > 0 && ident_char(work[from - 1])) --from;
        const std::string name = work.substr(from, at - from);
        if (name.empty() || name == "if" || name == "cpsr_c" || name.rfind("arm_", 0) == 0) continue;
        if (std::find(also.begin(), also.end(), name) == also.end()) return false;
    }
    return true;
}

}  // namespace

bool parse_cycle_count(const std::string& rhs, CycleCount* out) {
    char* end = nullptr;
    const unsigned long k = std::strtoul(rhs.c_str(), &end, 10);
    const std::string rest = end;
    const std::string head = "u + (uint32_t)g_runtime_waits.";
    if (end == rhs.c_str() || !std::isdigit(static_cast<unsigned char>(rhs[0])) || rest.compare(0, head.size(), head) != 0)
        return false;
    const std::string field = rest.substr(head.size(), 3);
    if ((field[0] != 's' && field[0] != 'n') || (field.compare(1, 2, "16") != 0 && field.compare(1, 2, "32") != 0))
        return false;
    const std::size_t open = head.size() + 3;
    if (rest.size() < open + 3 || rest[open] != '[' || rest.back() != ']') return false;
    out->k = static_cast<std::uint32_t>(k);
    out->field = field;
    out->index = rest.substr(open + 1, rest.size() - open - 2);
    return true;
}

namespace {

// Every word-fetch count assigned to the cycle variable name in text, in
// order; the access's own wait added to it (the variable as the first
// argument of the wait forms) aside. False where name stands other than as
// an assignment or such an argument, or for any other count.
bool cycle_assignments(const std::string& text, const std::string& name, std::vector<CycleCount>* out) {
    const auto wait_form = [&](std::size_t at, const std::string& head) {
        return at >= head.size() && text.compare(at - head.size(), head.size(), head) == 0;
    };
    for (std::size_t u = text.find(name); u != std::string::npos; u = text.find(name, u + 1)) {
        if (ident_char(text[u + name.size()])) return false;
        if (wait_form(u, "runtime_run_wait_cycles(") || wait_form(u, "runtime_run_rom_cycles(")) continue;
        const std::string assign = " = ";
        if (text.compare(u + name.size(), assign.size(), assign) != 0) return false;
        const std::size_t from = u + name.size() + assign.size();
        const std::size_t end = text.find(";\n", from);
        if (end == std::string::npos) return false;
        const std::string rhs = text.substr(from, end - from);
        if (rhs.starts_with("runtime_run_wait_cycles(" + name + ", ") ||
            rhs.starts_with("runtime_run_rom_cycles(" + name + ", "))
            continue;
        CycleCount c;
        if (!parse_cycle_count(rhs, &c) || c.field.compare(1, 2, "32") != 0) return false;
        out->push_back(c);
    }
    return true;
}

}  // namespace

bool ram_line_member(const std::string& text, RamLineMember* out) {
    std::string work = text;
    // The opening runs only with the run off.
    const std::string open = "    if (!_run) {\n";
    if (work.compare(0, open.size(), open) == 0) {
        const std::size_t close = work.find("\n    }\n");
        if (close == std::string::npos) return false;
        work.erase(0, close + 7);
    }
    // A warm pass's members hold their run at a stop; their fast side is
    // the same subtraction.
    std::size_t at = std::string::npos;
    for (const char* tick : {"    RUNTIME_RAM_TICK(_run, _racc, _cyc_", "    RUNTIME_RAM_TICK_HELD(_run, _racc, _cyc_"})
        if (const std::size_t t = work.rfind(tick); t != std::string::npos && (at == std::string::npos || t > at)) at = t;
    if (at == std::string::npos || work.find(";\n", at) + 2 != work.size()) return false;
    work.resize(at);
    for (const char* banned : {"return", "goto", "OXBOW", "RUNTIME_", "runtime_", "bus_", "R[15]", "_run", "_racc",
                               "_df", "_ea_", "E_", "L_", "P_"})
        if (starts_word(work, banned)) return false;
    for (std::size_t g = work.find("g_runtime"); g != std::string::npos; g = work.find("g_runtime", g + 1))
        if (work.compare(g, 16, "g_runtime_waits.") != 0) return false;
    if (!calls_only_helpers(work)) return false;
    // One cycle count on every path: each assignment of the member's count
    // is the same, and nothing else uses it.
    const std::string decl = "    uint32_t _cyc_";
    const std::size_t d = work.find(decl);
    if (d == std::string::npos) return false;
    const std::size_t name_end = work.find(' ', d + 13);
    const std::string name = work.substr(d + 13, name_end - (d + 13));
    std::vector<CycleCount> counts;
    if (!cycle_assignments(work, name, &counts) || counts.empty()) return false;
    const CycleCount& c = counts.front();
    for (const CycleCount& other : counts)
        if (other.k != c.k || other.field != c.field || other.index != c.index) return false;
    out->work = work;
    out->k = c.k;
    out->sequential = c.field[0] == 's';
    out->region = c.index;
    return true;
}

namespace {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string::npos) return {};
        out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

std::string trimmed(const std::string& line) {
    const std::size_t from = line.find_first_not_of(' ');
    return from == std::string::npos ? std::string() : line.substr(from);
}

std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// How often name stands as a whole word in text.
std::size_t word_count(const std::string& text, const std::string& name) {
    std::size_t n = 0;
    for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1))
        n += (at == 0 || !ident_char(text[at - 1])) && !ident_char(text[at + name.size()]);
    return n;
}

}  // namespace

// The most an access a run keeps adds past its fetch: its wait and its
// internal cycle. A word from EWRAM at its slowest setting waits 31 (15 a
// halfword), one from the cartridge at most 17.
constexpr std::uint32_t kMostAccessWait = 32;

bool ram_line_access(const std::string& text, RamLineMember* out) {
    const std::vector<std::string> lines = lines_of(text);
    if (lines.size() < 5) return false;
    const std::string store = "    g_cpu.R[15] = ";
    if (!lines[0].starts_with(store) || lines[0].back() != ';' ||
        lines[1] != "    if (!_run && runtime_run_should_yield()) return;" ||
        lines[2] != "    if (!_run && g_runtime_insn_trace) runtime_insn_fp();")
        return false;
    const std::string& tick = lines.back();
    std::string name;
    for (const char* head : {"    RUNTIME_RAM_TICK(_run, _racc, ", "    RUNTIME_RAM_TICK_HELD(_run, _racc, "})
        if (tick.starts_with(head)) name = tick.substr(std::strlen(head), tick.find(',', std::strlen(head)) - std::strlen(head));
    if (name.compare(0, 5, "_cyc_") != 0) return false;
    // Past the copy's test the run is on, so an access it cannot keep (its
    // leave) goes back to the member's frame; the run's cartridge side stays.
    std::string work = lines[0] + "\n";
    for (std::size_t i = 3; i + 1 < lines.size(); ++i) {
        const std::string& l = lines[i];
        const std::string t = trimmed(l);
        const std::string indent = l.substr(0, l.size() - t.size());
        const std::string leave = ")) RUNTIME_RUN_LEAVE(_run, _racc);";
        if ((t.starts_with("if (_run && !runtime_run_keeps(") || t.starts_with("if (_run && !runtime_ram_run_keeps_store(")) &&
            t.size() > leave.size() && t.compare(t.size() - leave.size(), leave.size(), leave) == 0) {
            work += indent + "if (" + t.substr(12, t.size() - leave.size() - 12) + ")) " + kBackToFrame + "\n";
            continue;
        }
        work += l + "\n";
    }
    const std::string rest = work.substr(lines[0].size() + 1);
    for (const char* banned : {"return", "goto", "OXBOW", "bus_", "R[15]", "_racc", "_df", "E_", "L_", "P_"})
        if (starts_word(rest, banned)) return false;
    for (std::size_t g = rest.find("g_runtime"); g != std::string::npos; g = rest.find("g_runtime", g + 1))
        if (rest.compare(g, 16, "g_runtime_waits.") != 0) return false;
    // No macro but a load's kind.
    for (std::size_t m = rest.find("RUNTIME_"); m != std::string::npos; m = rest.find("RUNTIME_", m + 1))
        if (rest.compare(m, 11, "RUNTIME_LDR") != 0) return false;
    // Besides the helpers, its access in place and the tests of what the
    // run keeps.
    if (!calls_only_helpers(rest, {"runtime_run_keeps", "runtime_ram_run_keeps_store", "runtime_run_wait_cycles",
                                   "runtime_run_load", "runtime_run_store_reg", "runtime_run_store",
                                   "runtime_run_keeps_rom", "runtime_run_rom_cycles", "runtime_run_rom_load"}) ||
        count_of(rest, kBackToFrame) != 1)
        return false;
    const std::size_t loads = count_of(rest, "runtime_run_load("),
                      stores = count_of(rest, "runtime_run_store_reg(") + count_of(rest, "runtime_run_store("),
                      rom = count_of(rest, "runtime_run_rom_load(");
    if (loads + stores != 1 || rom > loads || count_of(rest, "runtime_run_wait_cycles(") != 1 ||
        count_of(rest, "runtime_run_rom_cycles(") != rom)
        return false;
    // The run flag only as the access's own last argument or in the test of
    // its cartridge side.
    const std::string rom_test = "if (_run && !runtime_run_keeps(";
    if (word_count(rest, "_run") != count_of(rest, ", _run)") + count_of(rest, rom_test) || count_of(rest, rom_test) != rom)
        return false;
    // Every count the member's cycles take: its fetch forms (their sum
    // bounds the one it takes), then the access's wait.
    std::vector<CycleCount> counts;
    if (!cycle_assignments(rest, name, &counts) || counts.empty()) return false;
    const std::string region = counts.front().index;
    std::uint32_t k = 0, seq = 0, nonseq = 0;
    for (const CycleCount& c : counts) {
        if (c.index != region) return false;
        k += c.k;
        (c.field[0] == 's' ? seq : nonseq) += 1;
    }
    out->work = work + "    _lx += (int64_t)" + name + ";\n";
    out->region = region;
    out->access = true;
    out->cycles = name;
    out->k = k;
    out->seq = seq;
    out->nonseq = nonseq;
    return true;
}

bool rom_line_member(const std::string& text, RamLineMember* out) {
    std::vector<std::string> lines = lines_of(text);
    if (lines.size() < 2) return false;
    // Its step, of its own cycles.
    const std::string& step = lines.back();
    std::string name;
    for (const char* head : {"    RUNTIME_RUN_STEP(", "    RUNTIME_RUN_STEP_K(", "    RUNTIME_RUN_STEP_FLAGS(",
                             "    RUNTIME_RUN_STEP_FLAGS_K(", "    RUNTIME_RUN_RESTEP(", "    RUNTIME_RUN_RESTEP_FLAGS("}) {
        const std::string args = std::string(head) + "_run, _racc, _cyc_";
        if (step.starts_with(args) && step.ends_with(");"))
            name = step.substr(std::strlen(head) + 13, 13);
    }
    if (name.size() != 13 || step.compare(step.find("_cyc_") + 13, 2, ", ") != 0) return false;
    lines.pop_back();
    // Its leave, where the run cannot keep its access, goes back to its frame.
    std::string work;
    bool changed = false, back = false;
    for (const std::string& l : lines) {
        const std::string t = trimmed(l);
        const std::string test = "if (_run && !runtime_run_keeps(_ea_";
        if (t.starts_with(test)) {
            const std::size_t close = t.find(')', test.size());
            const std::string rest = close == std::string::npos ? std::string() : t.substr(close + 1);
            if (back || changed || (rest != ") RUNTIME_RUN_LEAVE(_run, _racc);" &&
                                    !rest.starts_with(") RUNTIME_RUN_LEAVE_FLAGS(_run, _racc, ")))
                return false;
            work += l.substr(0, l.size() - t.size()) + "if (" + t.substr(12, close + 1 - 12) + ") " + kBackToFrame + "\n";
            back = true;
            continue;
        }
        // Nothing it changes comes before its leave: the frame makes it all again.
        changed = changed || t.starts_with("g_cpu.") || t.starts_with("runtime_run_");
        work += l + "\n";
    }
    for (const char* banned : {"return", "goto", "OXBOW", "bus_", "_racc", "E_", "L_", "P_", "RF_", "RL_"})
        if (starts_word(work, banned)) return false;
    for (std::size_t g = work.find("g_runtime"); g != std::string::npos; g = work.find("g_runtime", g + 1))
        if (work.compare(g, 16, "g_runtime_waits.") != 0) return false;
    for (std::size_t m = work.find("RUNTIME_"); m != std::string::npos; m = work.find("RUNTIME_", m + 1))
        if (work.compare(m, 11, "RUNTIME_LDR") != 0) return false;
    // R15 only as a constant store of a frame's next address.
    for (std::size_t r = work.find("R[15]"); r != std::string::npos; r = work.find("R[15]", r + 1)) {
        const std::size_t line = work.rfind('\n', r) + 1, end = work.find('\n', r);
        std::uint32_t v = 0;
        if (std::sscanf(work.c_str() + line, "    g_cpu.R[15] = 0x%8Xu;", &v) != 1 || end - line != 30) return false;
    }
    const std::size_t loads = count_of(work, "runtime_run_load("),
                      stores = count_of(work, "runtime_run_store_reg(") + count_of(work, "runtime_run_store(");
    const bool access = loads + stores != 0;
    if (!calls_only_helpers(work, {"runtime_run_keeps", "runtime_run_access_cycles", "runtime_run_load",
                                   "runtime_run_store_reg", "runtime_run_store"}) ||
        (access ? loads + stores != 1 || !back || count_of(work, "runtime_run_access_cycles(") != 1
                : back || count_of(work, "runtime_run_")))
        return false;
    // The run flag only as the access's own last argument.
    if (word_count(work, "_run") != count_of(work, ", _run)")) return false;
    // Its cycles: one count everywhere it is set (an access's wait is added
    // to that count of its fetch), used nowhere else.
    std::vector<CycleCount> counts;
    for (std::size_t u = work.find(name); u != std::string::npos; u = work.find(name, u + 1)) {
        if (ident_char(work[u + name.size()])) return false;
        const std::string set = name + " = ", wait = set + "runtime_run_access_cycles(";
        std::size_t from = u + set.size(), end = work.find(";\n", from);
        if (work.compare(u, set.size(), set) != 0 || end == std::string::npos) return false;
        if (work.compare(u, wait.size(), wait) == 0) {
            from = u + wait.size();
            end = work.find(", ", from);
        }
        CycleCount c;
        if (end == std::string::npos || !parse_cycle_count(work.substr(from, end - from), &c)) return false;
        counts.push_back(c);
    }
    if (counts.empty()) return false;
    const CycleCount& c = counts.front();
    for (const CycleCount& other : counts)
        if (other.k != c.k || other.field != c.field || other.index != c.index) return false;
    out->work = access ? work + "    _lx += (int64_t)" + name + ";\n" : work;
    out->region = c.index;
    out->half = c.field.compare(1, 2, "16") == 0;
    out->access = access;
    out->k = c.k;
    out->sequential = c.field[0] == 's';
    out->seq = access && out->sequential;
    out->nonseq = access && !out->sequential;
    out->cycles = access ? name : std::string();
    return true;
}

namespace {

// The register index of text's "g_cpu.R[n]" at at (n below 15), or -1.
int register_at(const std::string& text, std::size_t at) {
    unsigned n = 0;
    std::size_t d = at + 8;
    if (d >= text.size() || !std::isdigit(static_cast<unsigned char>(text[d]))) return -1;
    while (d < text.size() && std::isdigit(static_cast<unsigned char>(text[d]))) n = n * 10 + (text[d++] - '0');
    return d < text.size() && text[d] == ']' && n < 15 ? static_cast<int>(n) : -1;
}

// Whether text at at (past a name) assigns the name: "=", "+=", "<<=" and
// the like, not "==".
bool assigned_at(const std::string& text, std::size_t at) {
    const std::size_t op = text.find_first_not_of(' ', at);
    if (op == std::string::npos) return false;
    const std::string rest = text.substr(op, 3);
    if (rest.starts_with("<<=") || rest.starts_with(">>=")) return true;
    if (rest.starts_with("==")) return false;
    if (rest[0] == '=') return true;
    return rest.size() > 1 && rest[1] == '=' && std::strchr("+-*/%&|^", rest[0]) != nullptr;
}

// runtime_run_store_reg(w, rd, a, pc, run) as runtime_run_store(w, a,
// g_cpu.R[rd], pc, run): the register's value named, for its local.
bool store_from_local(std::string& text) {
    const std::string head = "runtime_run_store_reg(";
    for (std::size_t at = text.find(head); at != std::string::npos; at = text.find(head, at + 1)) {
        const std::size_t close = text.find(')', at);
        if (close == std::string::npos) return false;
        std::vector<std::string> args;
        for (std::size_t from = at + head.size(); from <= close;) {
            const std::size_t comma = std::min(text.find(", ", from), close);
            args.push_back(text.substr(from, comma - from));
            from = comma + (comma == close ? 1 : 2);
        }
        char* end = nullptr;
        const unsigned long rd = args.size() == 5 ? std::strtoul(args[1].c_str(), &end, 10) : 15;
        if (rd >= 15 || std::string(end) != "u") return false;
        text.replace(at, close + 1 - at, "runtime_run_store(" + args[0] + ", " + args[2] + ", g_cpu.R[" + std::to_string(rd) +
                                             "], " + args[3] + ", " + args[4] + ")");
    }
    return true;
}

// The line's copy with the registers it names more than once in locals (read at its
// start, written back before each jump out), the waits its members read in
// locals read at its start (where the budget's test reads them too, before
// any store, so they load once), likewise the prefetcher's setting its
// accesses' counts take, and R15 stored only before a load (which notes
// it) and a jump out, each
// time the value the last member's store left. text unchanged where it names
// a register other than by a constant index or R15 other than in a member's
// own store.
std::string with_locals(const std::string& text, std::size_t body_at) {
    std::string head = text.substr(0, body_at), body = text.substr(body_at);
    if (body.find("&g_cpu.R") != std::string::npos) return text;
    for (std::size_t at = body.find("g_cpu.R["); at != std::string::npos; at = body.find("g_cpu.R[", at + 1))
        if (register_at(body, at) < 0 && body.compare(at, 11, "g_cpu.R[15]") != 0) return text;
    for (std::size_t at = body.find("R[15]"); at != std::string::npos; at = body.find("R[15]", at + 1)) {
        const std::size_t line = body.rfind('\n', at) + 1;
        if (body.compare(line, 18, "    g_cpu.R[15] = ") != 0 || line + 10 != at) return text;
    }
    if (!store_from_local(body)) return text;
    // The waits: each entry the copy reads, once.
    std::vector<std::string> waits;
    bool plain_waits = true;
    const auto localize_waits = [&](std::string& t) {
        const std::string w = "g_runtime_waits.", access = "runtime_run_access_cycles(";
        for (std::size_t at = t.find(w); at != std::string::npos; at = t.find(w, at + 1)) {
            // An access's count reads its fetch wait where the helper takes
            // it off again: read there, the two cancel.
            const std::size_t line = t.rfind('\n', at) + 1;
            if (const std::size_t a = t.find(access, line); a != std::string::npos && a < at) continue;
            const std::size_t close = t.find(']', at);
            const std::string field = t.substr(at + w.size(), 4);
            if (close == std::string::npos || (field != "s16[" && field != "n16[" && field != "s32[" && field != "n32[") ||
                t.find_first_of(";\n", at) < close) {
                plain_waits = false;
                return;
            }
            const std::string entry = t.substr(at, close + 1 - at);
            const std::size_t i = std::find(waits.begin(), waits.end(), entry) - waits.begin();
            if (i == waits.size()) waits.push_back(entry);
            t.replace(at, entry.size(), "_lw" + std::to_string(i));
        }
    };
    localize_waits(body);
    if (!plain_waits) return text;
    // An access's count with the prefetcher's setting read once: nothing in
    // the line can change it, so the copy is made twice, once for each
    // setting, and with it off the count is the plain wait.
    bool prefetch = false;
    const std::string access = "runtime_run_access_cycles(";
    for (std::size_t at = body.find(access); at != std::string::npos; at = body.find(access, at + 1)) {
        const std::size_t end = body.find(");\n", at);
        const std::string run = ", _run";
        if (end == std::string::npos || body.compare(end - run.size(), run.size(), run) != 0 || body.find('\n', at) < end)
            return text;
        body.replace(end - run.size(), run.size(), ", _lpf");
        body.replace(at, access.size(), "runtime_line_access_cycles(");
        prefetch = true;
    }
    // The registers the line names more than once, in locals (one named
    // once costs the same either way, and a local only lives longer), and
    // which of them the line writes so far.
    int uses[15] = {};
    for (std::size_t r = body.find("g_cpu.R["); r != std::string::npos; r = body.find("g_cpu.R[", r + 1))
        if (const int n = register_at(body, r); n >= 0) ++uses[n];
    bool named[15] = {}, written[15] = {};
    std::string out, pending_pc, stored_pc;
    const auto write_back = [&](const std::string& indent) {
        std::string w;
        for (int n = 0; n < 15; ++n)
            if (written[n]) appendf(w, "%sg_cpu.R[%d] = _lr%d;\n", indent.c_str(), n, n);
        if (pending_pc != stored_pc) w += indent + "g_cpu.R[15] = " + pending_pc + ";\n";
        return w;
    };
    for (std::size_t at = 0; at < body.size();) {
        const std::size_t end = body.find('\n', at);
        std::string l = body.substr(at, end - at);
        at = end + 1;
        if (l.starts_with("    g_cpu.R[15] = ")) {
            pending_pc = l.substr(18, l.size() - 19);
            continue;
        }
        for (std::size_t r = l.find("g_cpu.R["); r != std::string::npos; r = l.find("g_cpu.R[", r)) {
            const int n = register_at(l, r);
            const std::size_t past = l.find(']', r) + 1;
            if (uses[n] < 2) {
                r = past;
                continue;
            }
            named[n] = true;
            written[n] = written[n] || assigned_at(l, past);
            const std::string local = "_lr" + std::to_string(n);
            l.replace(r, past - r, local);
            r += local.size();
        }
        const std::string indent = l.substr(0, l.find_first_not_of(' '));
        if (l.find("runtime_run_load(") != std::string::npos || l.find("runtime_run_rom_load(") != std::string::npos) {
            if (pending_pc != stored_pc) out += indent + "g_cpu.R[15] = " + pending_pc + ";\n";
            // Stored on every path only at a member's own level.
            if (indent.size() == 4) stored_pc = pending_pc;
        }
        if (const std::size_t g = l.find("goto "); g != std::string::npos) {
            // A way back is one line, "{ charge; goto RF_x; }": its
            // stores go before its jump.
            if (l.rfind("{ ", g) == std::string::npos) {
                out += write_back(indent);
            } else {
                std::string w = write_back("");
                for (std::size_t nl = w.find('\n'); nl != std::string::npos; nl = w.find('\n', nl + 1)) w[nl] = ' ';
                l.insert(g, w);
            }
        }
        out += l + "\n";
    }
    std::string locals;
    for (std::size_t i = 0; i < waits.size(); ++i) appendf(locals, "    const uint32_t _lw%zu = %s;\n", i, waits[i].c_str());
    if (prefetch) locals += "    const uint32_t _lpf = g_runtime_waits.prefetch_enabled;\n";
    std::string regs;
    for (int n = 0; n < 15; ++n)
        if (named[n]) appendf(regs, "    uint32_t _lr%d = g_cpu.R[%d];\n", n, n);
    // The waits before the budget's test, the registers past it.
    const std::size_t open = head.find("{\n") + 2, test = head.find("{\n", open) + 2;
    head.insert(test, regs);
    head.insert(open, locals);
    const std::string closing = "    }\n    }\n";
    if (!prefetch) return head + out;
    if (!out.ends_with(closing)) return text;
    const std::string core = out.substr(0, out.size() - closing.size());
    const auto with_setting = [&](const char* on) {
        std::string copy = core;
        for (std::size_t at = copy.find(", _lpf);"); at != std::string::npos; at = copy.find(", _lpf);", at + 1))
            copy.replace(at + 2, 4, on);
        return copy;
    };
    return head + "    if (!_lpf) {\n" + with_setting("0u") + "    }\n" + with_setting("1u") + closing;
}

}  // namespace

std::string ram_fast_line(const std::vector<RamLineMember>& line, const std::string& marked, const std::string& label,
                          bool cartridge) {
    if (line.size() < 2) return {};
    const std::string& region = line.front().region;
    const char* const width = line.front().half ? "16" : "32";
    // The members' fetch counts folded, k and how many of each wait.
    const auto folded = [&](std::uint32_t k, std::uint32_t seq, std::uint32_t nonseq) {
        std::string cycles = std::to_string(k) + "u";
        if (seq) appendf(cycles, " + %uu * (uint32_t)g_runtime_waits.s%s[%s]", seq, width, region.c_str());
        if (nonseq) appendf(cycles, " + %uu * (uint32_t)g_runtime_waits.n%s[%s]", nonseq, width, region.c_str());
        return cycles;
    };
    std::uint32_t k = 0, seq = 0, nonseq = 0, top_k = 0, top_seq = 0, top_nonseq = 0, accesses = 0;
    for (const RamLineMember& m : line) {
        if (m.region != region || m.half != line.front().half) return {};
        if (m.access) {
            top_k += m.k;
            top_seq += m.seq;
            top_nonseq += m.nonseq;
            ++accesses;
            continue;
        }
        k += m.k;
        (m.sequential ? seq : nonseq) += 1;
    }
    // A cartridge line's accesses are in work RAM: their most, the table's
    // (which follows the waits and the prefetcher).
    std::string most;
    if (accesses && cartridge && top_nonseq == accesses)
        appendf(most, " + (int64_t)(%s + %uu * (uint32_t)g_runtime_waits.run_line_n%s[%s])",
                folded(top_k, top_seq, 0).c_str(), accesses, width, region.c_str());
    else if (accesses && cartridge)
        appendf(most, " + (int64_t)(%s + %uu * (uint32_t)g_runtime_waits.run_line_wait)",
                folded(top_k, top_seq, top_nonseq).c_str(), accesses);
    else if (accesses)
        appendf(most, " + (int64_t)(%s + %uu)", folded(top_k, top_seq, top_nonseq).c_str(), accesses * kMostAccessWait);
    std::string out;
    appendf(out, "    if (%s) {\n    const int64_t _line_cycles = (int64_t)(%s);\n", marked.c_str(),
            folded(k, seq, nonseq).c_str());
    if (most.empty()) {
        out += "    if (_racc > _line_cycles) {\n";
    } else {
        out += "    if (_racc > _line_cycles" + most + ") {\n    int64_t _lx = 0;\n";
    }
    k = seq = nonseq = 0;
    const std::size_t body_at = out.size();
    for (const RamLineMember& m : line) {
        std::string work = m.work;
        if (m.access) {
            const std::size_t at = work.find(kBackToFrame);
            if (at == std::string::npos || m.back.empty()) return {};
            work.replace(at, std::strlen(kBackToFrame),
                         "{ _racc -= (int64_t)(" + folded(k, seq, nonseq) + ") + _lx; goto " + m.back + "; }");
        } else {
            k += m.k;
            (m.sequential ? seq : nonseq) += 1;
        }
        out += "    {\n" + work + "    }\n";
    }
    appendf(out, "    _racc -= _line_cycles%s;\n    goto %s;\n    }\n    }\n", most.empty() ? "" : " + _lx", label.c_str());
    // Work-RAM lines sit in one large function per block, where more live
    // locals cost more spills than the reloads they save.
    return cartridge ? with_locals(out, body_at) : out;
}

}  // namespace oxbow
