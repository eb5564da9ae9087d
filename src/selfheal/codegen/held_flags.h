// The condition flags of a run's data operations: which ones each sets and
// reads, and the flag lines the emitter holds back to a later stop.
#pragma once

#include <cstddef>
#include <string>

#include "selfheal/codegen/function_code.h"

namespace oxbow::emit {

// The condition flags an instruction sets and the ones it reads, as masks
// of N Z C V (8 4 2 1). Only data operations are described; anything else
// counts as reading all four.
constexpr unsigned kAllFlags = 0xFu;
struct FlagUse {
    unsigned sets = 0;  // every flag it may set
    unsigned always = 0;  // the ones it sets on every path
    unsigned reads = kAllFlags;
};

FlagUse flag_use(const Instr& in);

// Whether j, fused after i in a run, sets every flag i sets without reading
// any of them first.
bool covers(const Instr& j, unsigned sets);

// Whether the text of a run member (past its opening and closing) has no
// flag access and no way out of its own.
bool leaves_flags_alone(const std::string& text);

// Whether a run member between a data operation and the member that covers
// its flags leaves them alone: it neither sets nor reads a flag, and it has
// no exit of its own (a leave before an access is given the flags).
bool passes_flags(const Instr& in, const std::string& text);

// Where the one flag line of a frame's text starts (past its newline) and
// ends (its ';'), or false.
bool find_flags(const std::string& text, std::size_t* at, std::size_t* end);

// Takes the flag line of a data operation out of its text and gives its
// statement, or leaves the text and gives nothing.
std::string take_flags(std::string& text, const Instr& i, std::size_t* where);

// The test of condition cond on the flags a statement arm_set_...(args)
// sets, made from its operands (each a local or a constant), or nothing.
std::string condition_of_flags(const std::string& flags, unsigned cond);

// The test a conditional B makes of the flags.
inline const std::string kCondTest = "    if (arm_cond_passes(0x";

// Whether a conditional B's test can be made from the operands of the flag
// line in the text of the data operation before it.
bool held_branch(const Instr& b, const std::string& text, const std::string& flags_text);

}  // namespace oxbow::emit
