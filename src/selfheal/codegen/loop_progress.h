// Loops that can never come round to the state they left: every pass
// stores to memory, or adds a nonzero constant to a register once and
// writes it no other way. The idle-loop check at such a loop's back edge
// would never skip anything, so the back edge goes without it (and keeps
// its run).
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "armv4t/instr.h"

namespace oxbow {

// A function's code as the emitter reads it: its instructions in address
// order, where control can come in from elsewhere (the entry, the start of
// each stretch of code, each with nothing known), and its long branches
// made with BL, by address.
struct LoopCode {
    std::vector<armv4t::Instr> code;
    std::vector<std::uint32_t> roots;
    const std::map<std::uint32_t, std::uint32_t>* jumps_by_link = nullptr;
};

// Whether every way to the backward branch at branch, from its target or
// from any root, passes a store or steps a register, counting from the
// target each time the loop comes round. Paths through calls keep the
// stores but forget the registers; a path that leaves the function through
// anything but a direct jump ends there.
bool loop_always_moves(const LoopCode& fn, std::uint32_t target, std::uint32_t branch);

}  // namespace oxbow
