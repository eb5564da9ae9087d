// A work-RAM block's straight line of run members that only compute, stepped
// at once where its run is on and its words were checked: no check, no yield
// and one budget step for the line instead of one for each member.
#ifndef TOVA_SELFHEAL_CODEGEN_RAM_FAST_LINE_H
#define TOVA_SELFHEAL_CODEGEN_RAM_FAST_LINE_H

#include <cstdint>
#include <string>
#include <vector>

namespace oxbow {

// A member's work with its opening and tick taken off, and its cycles: k
// plus the fetch wait (sequential or not) of the block's region.
struct RamLineMember {
    std::string work;
    std::uint32_t k = 0;
    bool sequential = false;
    std::string region;  // the index expression of the region's waits
};

// A member's cycle count as its cycle line writes it,
// "Ku + (uint32_t)g_runtime_waits.F[I]": k, the wait's field F (s16, n16,
// s32 or n32) and its index I (the region's expression).
struct CycleCount {
    std::uint32_t k = 0;
    std::string field, index;
};
bool parse_cycle_count(const std::string& rhs, CycleCount* out);

// text, a later run member's frame text, as a member that only computes: its
// opening (run off only) and its closing RUNTIME_RAM_TICK taken off, nothing
// in what is left that can leave the frame, touch memory, store R15 or
// change the run, and one cycle count on every path. False otherwise.
bool ram_line_member(const std::string& text, RamLineMember* out);

// The line's fast copy, put before its first member: where marked (the
// test for a run that is on with its words checked) and the budget outlasts
// the line's cycles, the members' work, the cycles taken, then a jump to
// label past the last member. Empty for fewer than two members or members
// of different regions.
std::string ram_fast_line(const std::vector<RamLineMember>& line, const std::string& marked, const std::string& label);

}  // namespace oxbow

#endif
