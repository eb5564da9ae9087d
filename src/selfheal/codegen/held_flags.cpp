/*
 * Works out which of N, Z, C and V a data operation touches, and edits the emitted C text so that
 * a flag update can move or be folded into a branch test. flag_use is the base: covers and
 * passes_flags decide from its masks whether an update may be put off past the following
 * instructions. find_flags locates the update by its exact layout in the text, so take_flags and
 * held_branch depend on how the emitter indents and ends that line. No state is kept between
 * calls, and a doubtful case is answered with false or an empty string.
 */
#include "selfheal/codegen/held_flags.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "selfheal/codegen/arm_codegen.h"
#include "selfheal/codegen/codegen_text.h"

namespace oxbow::emit {

using armv4t::appendf;

FlagUse flag_use(const Instr& in) {
    FlagUse u;
    // The default result sets nothing and reads all four, so an instruction that leaves here can
    // neither cover a nonzero mask nor be passed over.
    if (!is_dp(in.op) || in.cond != armv4t::Cond::Al || in.rd == 15 || in.is_undefined) return u;
    const armv4t::Op2& o = in.op2;
    // An immediate ROR by 0 encodes RRX, which shifts the old C into bit 31 and so reads it even
    // when no flags are set.
    const bool rrx = o.is_register && !o.shift_by_register && o.shift == armv4t::kShiftRor && o.shift_amount == 0;
    const bool logical = !(in.op >= IrOp::Sub && in.op <= IrOp::Rsc) && in.op != IrOp::Cmp && in.op != IrOp::Cmn;
    u.reads = (in.op == IrOp::Adc || in.op == IrOp::Sbc || in.op == IrOp::Rsc || rrx) ? 2u : 0u;
    if (!in.set_flags) return u;
    if (!logical) {
        u.sets = u.always = kAllFlags;
    } else {
        // A logical operation's C is the shifter's carry; a register shift
        // by 0 keeps C, so it reads it there.
        const bool keeps = o.is_register ? (!o.shift_by_register && o.shift == armv4t::kShiftLsl && o.shift_amount == 0)
                                         : o.imm_carry == armv4t::kImmCarryKeep;
        u.sets = keeps ? 0xCu : 0xEu;
        // A register-held shift amount is known only at run time: C may change (sets 0xE), but
        // only N and Z are certain (always 0xC).
        u.always = keeps || o.shift_by_register ? 0xCu : 0xEu;
        if (o.shift_by_register) u.reads |= 2u;
    }
    return u;
}

// After a SUBS (sets 0xF) a CMP covers, while an ADCS does not, as it reads C, nor does an ANDS,
// which leaves V.
bool covers(const Instr& j, unsigned sets) {
    const FlagUse u = flag_use(j);
    return (u.always & sets) == sets && (u.reads & sets) == 0;
}

bool leaves_flags_alone(const std::string& text) {
    for (const char* w : {"g_cpu.cpsr", "arm_", "return", "goto", "OXBOW_", "runtime_tick", "RUNTIME_RUN_TICK"})
        if (text.find(w) != std::string::npos) return false;
    return true;
}

bool passes_flags(const Instr& in, const std::string& text) {
    if (in.cond != armv4t::Cond::Al || in.is_undefined) return false;
    if (is_dp(in.op)) {
        const FlagUse u = flag_use(in);
        if (u.sets || u.reads || in.rd == 15) return false;
    } else if (!((is_load(in.op) || is_store(in.op)) && in.rd != 15 && in.mem_rn != 15) &&
               !armv4t::run_block_transfer(in)) {
        return false;
    }
    // Loads, stores and block transfers face the stricter search: the bare word cpsr in their text
    // is enough to refuse them.
    return leaves_flags_alone(text) && (is_dp(in.op) || text.find("cpsr") == std::string::npos);
}

bool find_flags(const std::string& text, std::size_t* at, std::size_t* end) {
    const std::string head = "\n    arm_set_";
    *at = text.find(head);
    // With two flag lines, neither alone gives the final flags.
    if (*at == std::string::npos || text.find(head, *at + 1) != std::string::npos) return false;
    *end = text.find(";\n", *at);
    // The first line break after the start must directly follow the ';', so a statement spread
    // over lines is refused.
    return *end != std::string::npos && text.find('\n', *at + 1) == *end + 1;
}

std::string take_flags(std::string& text, const Instr& i, std::size_t* where) {
    if (i.cond != armv4t::Cond::Al || !i.set_flags || i.rd == 15 || !is_dp(i.op)) return {};
    std::size_t at = 0, end = 0;
    if (!find_flags(text, &at, &end)) return {};
    std::string flags = text.substr(at + 5, end - at - 5);
    // Removes the whole line with its own newline but keeps the one before it; where is then the
    // index at which the line can be put back.
    text.erase(at + 1, end + 2 - (at + 1));
    *where = at + 1;
    return flags;
}

std::string condition_of_flags(const std::string& flags, unsigned cond) {
    const std::size_t open = flags.find('(');
    if (open == std::string::npos || flags.back() != ')') return {};
    const std::string kind = flags.substr(0, open);
    std::vector<std::string> arg;
    for (std::size_t at = open + 1; at < flags.size();) {
        std::size_t end = flags.find(", ", at);
        // The last argument ends at the closing parenthesis; at then passes the end of the string
        // and the loop stops.
        if (end == std::string::npos) end = flags.size() - 1;
        const std::string a = flags.substr(at, end - at);
        const bool name = a.size() > 1 && a[0] == '_' && std::all_of(a.begin(), a.end(), [](char c) {
                              return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
                          });
        // Constants must have the full form of 0x, eight digits and u, 11 characters in all.
        const bool constant = a.size() == 11 && a.compare(0, 2, "0x") == 0 && a.back() == 'u';
        if (!name && !constant) return {};
        arg.push_back(a);
        at = end + 2;
    }
    // Add and subtract pass their result last; it is a + b or a - b.
    std::string test;
    if ((kind == "arm_set_nzcv_sub" || kind == "arm_set_nzcv_add") && arg.size() == 3) {
        test = (kind == "arm_set_nzcv_sub" ? "arm_cond_of_sub(" : "arm_cond_of_add(");
        // With cond 1, arm_set_nzcv_sub(_a, _b, _r) becomes arm_cond_of_sub(0x1u, _a, _b).
        arg.pop_back();
    } else if (kind == "arm_set_nz" && arg.size() == 1) {
        test = "arm_cond_of_nz(";
    } else if (kind == "arm_set_nzc_logic" && arg.size() == 2) {
        test = "arm_cond_of_logic(";
    } else {
        return {};
    }
    appendf(test, "0x%xu", cond);
    for (const std::string& a : arg) test += ", " + a;
    return test + ")";
}

bool held_branch(const Instr& b, const std::string& text, const std::string& flags_text) {
    if (b.op != IrOp::B || b.cond == armv4t::Cond::Al || b.cond == armv4t::Cond::Nv || b.is_undefined) return false;
    const std::size_t test = text.find(kCondTest);
    if (test == std::string::npos || text.find(kCondTest, test + 1) != std::string::npos) return false;
    std::size_t at = 0, end = 0;
    // Builds the test only to see that it can be made; flags_text keeps its line.
    return find_flags(flags_text, &at, &end) &&
           !condition_of_flags(flags_text.substr(at + 5, end - at - 5), static_cast<unsigned>(b.cond)).empty();
}

}  // namespace oxbow::emit
