#include "selfheal/codegen/region_emitter.h"

#include <cstdio>

namespace oxbow {
namespace {

const std::string kJump = "OXBOW_TAIL_DISPATCH(0x";
const std::string kRunState = "    uint32_t _run = 0u;\n    int64_t _racc = 0;\n";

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

// A member's body inside the shared one: its labels carry its entry, the
// run state is the region's, and a direct jump to a member's row goes in
// place when the loop would take it the same way.
std::string member_text(const RegionMember& m, const std::vector<RegionMember>& members,
                        const std::map<std::uint64_t, RegionRow>& rows, bool kinds[2]) {
    std::string in = m.body;
    if (in.compare(0, kRunState.size(), kRunState) == 0) in.erase(0, kRunState.size());
    const std::string tag = hex8(m.entry) + "_";
    std::string out;
    out.reserve(in.size() + in.size() / 8);
    for (std::size_t i = 0; i < in.size();) {
        std::uint32_t v = 0;
        const bool word_start = i == 0 || !ident_char(in[i - 1]);
        if (word_start && (in[i] == 'L' || in[i] == 'E') && i + 1 < in.size() && in[i + 1] == '_' &&
            hex8_at(in, i + 2, &v) && (i + 10 >= in.size() || !ident_char(in[i + 10]))) {
            out.append(in, i, 2);
            out += tag;
            i += 2;
            continue;
        }
        if (word_start && in.compare(i, kJump.size(), kJump) == 0 && hex8_at(in, i + kJump.size(), &v) &&
            in.compare(i + kJump.size() + 8, 3, "u);") == 0) {
            const auto row = rows.find(region_row_key(v, m.thumb));
            if (row != rows.end()) {
                char b[96];
                std::snprintf(b, sizeof b, "OXBOW_TAIL_CHAIN(0x%08Xu, %s, %s);", v,
                              row->second.resume ? "_chain_resume" : "_chain_entry",
                              top_label(members[row->second.member]).c_str());
                out += b;
                kinds[row->second.resume ? 1 : 0] = true;
                i += kJump.size() + 11;
                continue;
            }
        }
        out += in[i++];
    }
    return out;
}

}  // namespace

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
    std::string out = "static void " + body_name + "(unsigned _fn) {\n" + kRunState +
                      "    uint32_t _chain_pc = 0u;\n    void* _chain_to = nullptr;\n";
    if (members.size() > 1) {
        out += "    switch (_fn) {\n";
        for (std::size_t i = 1; i < members.size(); ++i)
            out += "    case " + std::to_string(i) + "u: goto " + top_label(members[i]) + ";\n";
        out += "    default: break;\n    }\n";
    }
    // Every member's body ends in a transfer, so none runs into the next.
    bool kinds[2] = {false, false};  // entry rows, resume rows
    for (const RegionMember& m : members) out += top_label(m) + ":\n" + member_text(m, members, rows, kinds);
    // The jumps taken in place share one check of the loop's path per kind
    // of row. A jump joins only functions of one instruction set.
    const std::string thumb = members.front().thumb ? "1u" : "0u";
    if (kinds[0]) out += "_chain_entry:\n    OXBOW_CHAIN_ENTER(" + thumb + ", 0u, " + table + ");\n";
    if (kinds[1]) out += "_chain_resume:\n    OXBOW_CHAIN_ENTER(" + thumb + ", 1u, " + table + ");\n";
    out += "}\n\n";
    for (std::size_t i = 0; i < members.size(); ++i)
        out += "void " + members[i].name + "(void) { " + body_name + "(" + std::to_string(i) + "u); }\n\n";
    return out;
}

}  // namespace oxbow
