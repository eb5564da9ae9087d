// What the function body emitter learns of a function before it writes
// it: its blocks merged, its loops' labels and idle checks, its returns and
// the calls whose link register is dead.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "selfheal/codegen/arm_codegen.h"
#include "selfheal/codegen/function_code.h"
#include "selfheal/finder/function_finder.h"

namespace oxbow::emit {

// labels: backward jump targets; idle: back edges that keep their idle-loop
// check; returns: BX frames known to return; link_calls: the BX or load of
// R15 of a call that set LR by hand; long_calls: calls whose link register
// is dead at their target, by call site.
struct Analysis {
    std::set<std::uint32_t> labels, idle, returns, link_calls;
    std::map<std::uint32_t, std::uint32_t> long_calls;
};

// A span of code addresses, end past its last instruction.
struct Block {
    std::uint32_t start, end;
};

// The function's blocks and its entry span, overlapping ones merged, in
// address order.
std::vector<Block> merged_blocks(const Function& fn);

// What the body's frames need to know of the function (Analysis); a
// work-RAM block looks at nothing before its entry.
Analysis analyse(const Function& fn, const CodeReader& rd, const std::vector<Block>& blocks, const std::uint8_t* image,
                 std::uint64_t size, std::uint32_t base, bool ram_block);

// Runs of two or more run members in one block: first address to last.
std::map<std::uint32_t, std::uint32_t> register_runs(const CodeReader& rd, const Block& blk,
                                                     const armv4t::CodegenCtx& ctx);

}  // namespace oxbow::emit
