// Cartridge functions that jump into each other, written as one host
// function: each keeps its own entry point, which calls the shared body, and
// a direct jump to another's row takes it in place when the dispatch loop
// would have reached that row the same way (dispatch_chain.h).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace oxbow {

// One function of a region: its entry point's name, entry address, mode and
// the body emit_function_body_str wrote for it.
struct RegionMember {
    std::string name;
    std::uint32_t entry = 0;
    bool thumb = false;
    std::string body;
};

// A dispatch table row as the region sees it: the function that runs the
// address (an index into the members given) and whether it resumes there.
struct RegionRow {
    std::size_t member = 0;
    bool resume = false;
};

// Key of a row: (address << 1) | thumb.
inline std::uint64_t region_row_key(std::uint32_t address, bool thumb) {
    return (std::uint64_t(address) << 1) | (thumb ? 1u : 0u);
}

// The constant targets body hands to the dispatch loop with a direct jump.
std::vector<std::uint32_t> direct_jump_targets(const std::string& body);

// A run member's tick right before its run's leave (a taken jump's, or a
// run's last member's where no frame step follows) as one step,
// RUNTIME_RUN_CLOSE. For a body whose direct jumps are settled: a leave a
// region drops before a jump must still be apart.
void close_runs(std::string& body);

// A resume switch whose shared points fill one span of addresses as one
// table jump on the point's index, which one call (OXBOW_RESUME_AT, or
// OXBOW_RESUME_INDEX past the points of their own opening) finds after
// making the shared opening, in place of a second switch over the addresses.
void flatten_resume(std::string& body, bool thumb);

// A function's entry hook call right before its first frame's plain opening,
// with no label between, as one step with that opening (tova_gen_enter).
void join_entry_hooks(std::string& body);

// Each R15 store of a constant right before a plain tick or a run's opening
// at its indent, as that call's argument (tova_gen_tick, RUNTIME_RUN_OPEN_AT):
// 5 bytes of code less each. For a unit's finished text.
void pass_r15_calls(std::string& unit);

// A call through the dispatch loop and the step or tick right after it at
// its indent, of the cycles it left, as one call (RUNTIME_CALL_STEP,
// RUNTIME_CALL_TICK). For a unit's text past pass_r15_calls.
void join_calls(std::string& unit);

// The region's shared body, named body_name, and every member's entry point.
// rows: the rows of the cartridge's table whose function is a member; a
// direct jump to one of them may be taken in place. table: the name of that
// table in the generated unit. The members' resume checks are one call at
// the body's top (OXBOW_RESUME_IN), and so is a member's entry hook call
// where only the check comes before it.
std::string emit_region_str(const std::string& body_name, const std::vector<RegionMember>& members,
                            const std::map<std::uint64_t, RegionRow>& rows, const std::string& table);

}  // namespace oxbow
