#include "selfheal/codegen/ram_fast_line.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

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

// Every call in work is one of the flag, condition and shift helpers: they
// only read and set registers and flags.
bool calls_only_helpers(const std::string& work) {
    for (std::size_t at = work.find('('); at != std::string::npos; at = work.find('(', at + 1)) {
        std::size_t from = at;
        while (from > 0 && ident_char(work[from - 1])) --from;
        const std::string name = work.substr(from, at - from);
        if (name.empty() || name == "if" || name == "cpsr_c" || name.rfind("arm_", 0) == 0) continue;
        return false;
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
    std::string rhs;
    for (std::size_t u = work.find(name); u != std::string::npos; u = work.find(name, u + 1)) {
        if (ident_char(work[u + name.size()])) return false;
        const std::string assign = " = ";
        if (work.compare(u + name.size(), assign.size(), assign) != 0) return false;
        const std::size_t from = u + name.size() + assign.size();
        const std::size_t end = work.find(";\n", from);
        if (end == std::string::npos) return false;
        const std::string r = work.substr(from, end - from);
        if (!rhs.empty() && r != rhs) return false;
        rhs = r;
    }
    CycleCount c;
    if (!parse_cycle_count(rhs, &c) || c.field.compare(1, 2, "32") != 0) return false;
    out->work = work;
    out->k = c.k;
    out->sequential = c.field[0] == 's';
    out->region = c.index;
    return true;
}

std::string ram_fast_line(const std::vector<RamLineMember>& line, const std::string& marked, const std::string& label) {
    if (line.size() < 2) return {};
    std::uint32_t k = 0, seq = 0, nonseq = 0;
    for (const RamLineMember& m : line) {
        if (m.region != line.front().region) return {};
        k += m.k;
        (m.sequential ? seq : nonseq) += 1;
    }
    std::string cycles = std::to_string(k) + "u";
    const std::string& region = line.front().region;
    if (seq) appendf(cycles, " + %uu * (uint32_t)g_runtime_waits.s32[%s]", seq, region.c_str());
    if (nonseq) appendf(cycles, " + %uu * (uint32_t)g_runtime_waits.n32[%s]", nonseq, region.c_str());
    std::string out;
    appendf(out, "    if (%s) {\n    const int64_t _line_cycles = (int64_t)(%s);\n    if (_racc > _line_cycles) {\n",
            marked.c_str(), cycles.c_str());
    for (const RamLineMember& m : line) out += "    {\n" + m.work + "    }\n";
    appendf(out, "    _racc -= _line_cycles;\n    goto %s;\n    }\n    }\n", label.c_str());
    return out;
}

}  // namespace oxbow
