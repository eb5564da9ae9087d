// The dispatch loop's state a guest call's short way in reads, so the call
// site's out-of-line step (gen_call) can enter the callee in the same host
// frame as its push and tick. Only dispatch.cpp and that step include it.
#pragma once

#include <stdint.h>

#include "runtime/arm/call_return_stack.h"
#include "runtime/arm/cpu_helpers.h"
#include "runtime/arm/dispatch.h"
#include "runtime/arm/dispatch_chain.h"

namespace oxbow::dispatch_detail {

// A slot remembers one search's answer, a miss too. The tables are constant
// and the address alone says which one is searched (the firmware's below
// 0x4000, the selected program's above), so an answer holds until another
// program is selected, which empties the cache.
struct TableCacheSlot {
    const DispatchEntry* entry;  // null: no row
    uint64_t tag;                // slot_tag of the address asked; 0: empty
    // The slot the dispatch loop went to next after this one, last time: a
    // guess the loop checks by its tag before it takes the answer. Never
    // null: g_unlinked_slot when there is no guess.
    TableCacheSlot* next;
    // tag where the answer is a row of cartridge code, 0 otherwise: a guest
    // call's short way asks both on one compare.
    uint64_t call_tag;
};
// Matches no address (its tag is 0).
extern TableCacheSlot g_unlinked_slot;
extern TableCacheSlot g_table_cache[4096];

// The pending non-call transfer handed back to the dispatch loop.
extern bool g_jump_pending;
extern uint32_t g_jump_target;
// How many dispatch loops are running on this machine's host stack.
extern int g_dispatch_loop_depth;

inline uint64_t slot_tag(uint32_t pc, uint32_t thumb) { return (uint64_t{pc | thumb} << 1) | 1u; }

// Cartridge regions 8 to 13 in one compare.
inline bool cartridge_pc(uint32_t pc) { return pc - 0x08000000u <= 0x05FFFFFFu; }

// A slot holding one search's answer for pc.
inline TableCacheSlot filled_slot(const DispatchEntry* row, uint32_t pc, uint32_t thumb, TableCacheSlot* next) {
    const uint64_t tag = slot_tag(pc, thumb);
    return TableCacheSlot{row, tag, next, row && cartridge_pc(pc) ? tag : 0u};
}

inline TableCacheSlot& table_slot(uint32_t pc, uint32_t thumb) {
    return g_table_cache[((pc >> 1) ^ (pc >> 12) ^ thumb) & 0xFFF];
}

// A row whose function hands the same address straight back (directly or
// through a nested dispatch) without running a cycle would spin for ever.
// A loop's row is active only while its function runs; outside that the
// enclosing loop's is. Only nested loops and direct jumps in generated code
// read it, and only the function or the full resolve can start a loop, so
// the loop puts the enclosing row back before the full resolve, before the
// miss path and when it ends, not after every function.
struct ActiveEntryScope {
    const ActiveEntry outer;
    const ActiveEntry enclosing_outer;
    ActiveEntryScope() : outer(g_active_entry), enclosing_outer(g_active_outer) { g_active_outer = outer; }
    ~ActiveEntryScope() {
        g_active_entry = outer;
        g_active_outer = enclosing_outer;
    }
    ActiveEntryScope(const ActiveEntryScope&) = delete;
    ActiveEntryScope& operator=(const ActiveEntryScope&) = delete;
};

// Cartridge code of a plain machine: none of the switches and hooks that
// come before the static table is on (unless the caller has asked that
// already: SwitchesAsked), no template can serve a cartridge address, and
// the code view shows no cartridge code. Only reads, so when this finds no
// row the full resolve starts over with nothing changed.
template <bool SwitchesAsked = false>
inline bool plain_cartridge(uint32_t pc) {
    return (SwitchesAsked || runtime_switches_on(kPlainDispatchSwitches) == 0) && cartridge_pc(pc) &&
           !*g_cart_needs_full_resolve;
}

// The loop from target on. previous: the row it ran last; last: that row's
// slot on the plain path (g_unlinked_slot for none).
void run_loop(uint32_t target, const ActiveEntryScope& scope, ActiveEntry previous, TableCacheSlot* last);

// A callee that handed back a jump: the loop from there, from the slot of
// the row entered (key: its pc | thumb) as the loop's last.
[[gnu::noinline, gnu::cold]] void call_jumped(const ActiveEntryScope& scope, uint64_t key);

// A guest call from generated code: the loop's first turn in short where
// the plain path has the callee's row cached (the row entered as the loop
// enters it: the enclosing row is the only one a fresh loop's spin check
// can meet), then the loop itself for any jump the callee hands back.
// Anything else: miss(), before anything has changed. SwitchesAsked: the
// caller found the plain path's switches clear. thumb: CPSR.T, which a
// caller that has just set it from a BX target's bit passes as that bit.
// before(pc, resume) runs right before the callee does, jumped() right
// before the loop takes a jump it handed back. True where the short way ran
// the callee and it handed back no jump.
template <bool SwitchesAsked, class Miss, class Before, class Jumped>
__attribute__((always_inline)) inline bool call_dispatch(uint32_t target, uint32_t thumb, Miss miss, Before before,
                                                         Jumped on_jump) {
    const uint32_t pc = target & ~1u;
    TableCacheSlot& slot = table_slot(pc, thumb);
    // Only inside a loop: the outermost one is where an unwind ends. The
    // call tag answers plain_cartridge's range and the row's presence.
    if (__builtin_expect(g_dispatch_loop_depth == 0 ||
                             (!SwitchesAsked && runtime_switches_on(kPlainDispatchSwitches) != 0) ||
                             slot.call_tag != slot_tag(pc, thumb) || *g_cart_needs_full_resolve,
                         0)) {
        miss();
        return false;
    }
    const ActiveEntry now{uint64_t{pc | thumb}, dispatch_progress_clock()};
    if (__builtin_expect(now.row == g_active_entry.row && now.clock == g_active_entry.clock, 0)) {
        miss();
        return false;
    }
    // No depth count: any loop the callee starts is nested in the caller's
    // anyway, and the count only tells the outermost one apart.
    // The row's fields read before the stores below, which a byte field
    // could alias.
    const DispatchEntry* row = slot.entry;
    const bool resume = row->resume != 0;
    const RuntimeHostFunction function = row->function;
    ++g_dispatch_short_calls;
    g_jump_pending = false;
    const ActiveEntryScope scope;
    g_runtime_resume_pc = resume ? pc : 0;
    g_active_entry = now;
    before(pc, resume);
    function();
    // The slot found again from the row's key: one value less kept across
    // the callee. The exit counts after the loop a jump goes on in: a record
    // made for the jump's target holds until then.
    const bool jumped = __builtin_expect(g_jump_pending, 0);
    if (jumped) {
        on_jump();
        call_jumped(scope, now.row);
    }
    ++g_dispatch_loop_exits;
    return !jumped;
}

template <bool SwitchesAsked, class Miss, class Before>
__attribute__((always_inline)) inline bool call_dispatch(uint32_t target, uint32_t thumb, Miss miss, Before before) {
    return call_dispatch<SwitchesAsked>(target, thumb, miss, before, [] {});
}

template <bool SwitchesAsked, class Miss>
__attribute__((always_inline)) inline void call_dispatch(uint32_t target, Miss miss) {
    call_dispatch<SwitchesAsked>(target, (g_cpu.cpsr & CPSR_T_BIT) ? 1u : 0u, miss, [](uint32_t, bool) {});
}

// Where the callee came back: the caller goes on at ret (0), or its return
// is cancelled (1).
__attribute__((always_inline)) inline int call_came_back(uint32_t ret) {
    if (__builtin_expect(g_cpu.R[15] == ret, 1)) return 0;
    runtime_call_cancel_return(ret);
    return 1;
}

// A call whose return is pushed and whose caller's tick is done: the callee
// (the loop where the short way misses), then call_came_back.
template <bool SwitchesAsked>
__attribute__((always_inline)) inline int call_enter(uint32_t ret, uint32_t target) {
    call_dispatch<SwitchesAsked>(target, [target] { runtime_run_dispatch_loop(target); });
    return call_came_back(ret);
}

}  // namespace oxbow::dispatch_detail
