// A work-RAM block's straight line of run members that only compute, stepped
// at once where its run is on and its words were checked: no check, no yield
// and one budget step for the line instead of one for each member. A
// cartridge function's lines take the same copy wherever their run is on.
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
    bool half = false;   // the waits of halfword fetches (Thumb code)
    // A load or store: its cycles are known only once it runs (in the
    // variable cycles). They are at most its fetch counts' sum (k and how
    // many of each wait, sequential in seq) plus one access's wait in work
    // RAM. Where the run cannot keep its access, the fast copy charges the
    // members before it and goes on at back, the label of the member's own
    // frame, which takes it with the run still on.
    bool access = false;
    std::uint32_t seq = 0, nonseq = 0;
    std::string cycles, back;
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

// text, a later run member's frame text, as a load or store of work RAM
// that only computes besides: its opening's trace and yield (run off only)
// and its closing tick taken off, its R15 store kept (a run's load notes
// it), and its way out of the run a jump back to its own frame (the mark
// kBackToFrame in work). False for any other text.
bool ram_line_access(const std::string& text, RamLineMember* out);
inline constexpr const char* kBackToFrame = "@BACK@";

// text, a later cartridge run member's frame text past its opening, ending
// in its step into the next member: a member that only computes, or a load
// or store the run keeps (its leave made the mark kBackToFrame, before
// anything it changes). Its step is taken off: the line's copy runs only
// where every step takes its skipping side, which only subtracts. Held
// flags stay held (a later member sets them, as the skipping side leaves
// them). False for any other text.
bool rom_line_member(const std::string& text, RamLineMember* out);

// The line's fast copy, put before its first member: where marked (the
// test for a run that is on with its words checked) and the budget outlasts
// the line's cycles, the members' work, the cycles taken, then a jump to
// label past the last member. With accesses in the line the budget must
// outlast the most they can take, and the cycles taken are their own.
// Empty for fewer than two members or members of different regions. A
// cartridge line's copy keeps the registers it names and the waits its
// members read in locals, written back (with R15) before each way out.
std::string ram_fast_line(const std::vector<RamLineMember>& line, const std::string& marked, const std::string& label,
                          bool cartridge = false);

}  // namespace oxbow

#endif
