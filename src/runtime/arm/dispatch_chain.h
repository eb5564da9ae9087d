// What the dispatch loop's plain path reads at a transfer, so that generated
// code can take a direct jump to another translated entry of its own
// cartridge in place, exactly when the loop would have reached the same row
// with the same effects.
#pragma once

#include <stdint.h>

#include "runtime/arm/cpu_helpers.h"
#include "runtime/arm/dispatch.h"
#include "runtime/bridge/bus_bridge.h"

namespace oxbow {

// A row being run and the clock when it was entered: pc | thumb (pc is
// even); none: a value no row has.
struct ActiveEntry {
    uint64_t row = uint64_t{1} << 32;
    uint64_t clock = 0;
};
// The row the innermost dispatch loop runs, and the row that was running when
// that loop started (its enclosing row). A row that hands the same address
// back without running a cycle would spin: the loop refuses to enter either.
extern ActiveEntry g_active_entry;
extern ActiveEntry g_active_outer;
// The table the plain path answers cartridge addresses from (the selected
// program's or the built-in one), while *g_cart_needs_full_resolve is clear;
// null while a template may serve them or the code view may show them
// whatever the mapper says.
extern const DispatchEntry* g_chain_table;
// The mapper's flag while the code view shows the cartridge only through it;
// otherwise a constant.
extern const bool* g_cart_needs_full_resolve;

inline uint64_t dispatch_progress_clock() { return g_runtime_cycles + g_runtime_shadow_cycles; }

// The loop's plain path for a direct transfer to pc whose row in table is
// known (resume: a resume row), taken in place: none of the switches before
// the static table is on, table is the one that path answers from, CPSR.T is
// what the row is for, and the row is neither the one entered last nor the
// enclosing one at this clock. Then the row becomes the active one with the
// resume point the loop would set.
// Inline: it stands once per host function, which may be too large for the
// compiler's own choice.
// pending: cycles run but not yet charged, which the loop's clock would count.
// The part after the checks of the loop's path: the spin check, then the row
// entered.
__attribute__((always_inline)) inline bool dispatch_chain_take(uint32_t pc, uint32_t thumb, uint32_t resume,
                                                               uint64_t pending) {
    const ActiveEntry now{uint64_t{pc | thumb}, dispatch_progress_clock() + pending};
    if ((now.row == g_active_entry.row && now.clock == g_active_entry.clock) ||
        (now.row == g_active_outer.row && now.clock == g_active_outer.clock))
        return false;
    g_active_entry = now;
    g_runtime_resume_pc = resume ? pc : 0u;
    return true;
}

__attribute__((always_inline)) inline bool dispatch_chain_enter(uint32_t pc, uint32_t thumb, uint32_t resume,
                                                                const DispatchEntry* table, uint64_t pending) {
    if (runtime_switches_on(kPlainDispatchSwitches) != 0 || g_chain_table != table || *g_cart_needs_full_resolve ||
        ((g_cpu.cpsr & CPSR_T_BIT) != 0) != (thumb != 0))
        return false;
    return dispatch_chain_take(pc, thumb, resume, pending);
}

__attribute__((always_inline)) inline bool dispatch_chain_enter(uint32_t pc, uint32_t thumb, uint32_t resume,
                                                                const DispatchEntry* table) {
    return dispatch_chain_enter(pc, thumb, resume, table, 0u);
}

// dispatch_chain_enter for an entry row from a run that goes on: 0 refused,
// 1 taken, 2 taken with the enclosing row entered before this clock. The
// clock only grows while the run goes on (each member ticks at least one
// cycle and nothing else moves it), so after a 2 neither spin compare can
// hold again in that run: the row entered last is this one, at a smaller
// clock, and the enclosing row stays where it was.
__attribute__((always_inline)) inline uint32_t dispatch_chain_enter_run(uint32_t pc, uint32_t thumb,
                                                                        const DispatchEntry* table, uint64_t pending) {
    if (!dispatch_chain_enter(pc, thumb, 0u, table, pending)) return 0u;
    return g_active_outer.clock < g_active_entry.clock ? 2u : 1u;
}

// dispatch_chain_enter out of line, as generated code's chain check calls it:
// each host function would otherwise hold its own copy. The kind of row is
// constant at each check, so no copy passes it.
template <uint32_t Thumb, uint32_t Resume>
bool gen_chain_enter(uint32_t pc, const DispatchEntry* table);

// dispatch_chain_enter_run out of line, with what the run has left (0: none).
template <uint32_t Thumb>
uint32_t gen_chain_enter_run(uint32_t pc, const DispatchEntry* table, int64_t left);

// The clock of a run that went on across such a jump, with its whole budget
// spent: set where its later jumps stop checking, and read only by them.
extern uint64_t g_chain_run_base;

// A later jump of such a run: only the row entered at clock. Its resume
// point, none, is still the one the run's first such jump set: only the
// loop and a jump to a resume row set another, and the run is left before
// either.
__attribute__((always_inline)) inline void dispatch_chain_carry(uint32_t pc, uint32_t thumb, uint64_t clock) {
    g_active_entry = ActiveEntry{uint64_t{pc | thumb}, clock};
}

}  // namespace oxbow
