/* The step between two straight-line guest instructions of generated code:
   the first one's tick and the second one's yield check and trace, with R15
   stored before each as the separate frames store it. One out-of-line copy serves
   every instruction of the program, so the fronts are not repeated inline at
   each one. Included by overlay_runtime_arm.h, after the run macros. */
#ifndef TOVA_SELFHEAL_CODEGEN_OVERLAY_STEPS_H
#define TOVA_SELFHEAL_CODEGEN_OVERLAY_STEPS_H

#ifdef __cplusplus
#include <cstddef>

#include "runtime/arm/call_return_inline.h"
#include "runtime/bridge/inline_fast_paths.h"
#include "runtime/bridge/work_ram_access.h"

namespace oxbow {

/* The steps' out-of-line parts live once in the runtime
   (generated_steps.cpp), not once in every generated unit. */
int gen_step(uint32_t cycles, uint32_t next);
/* gen_step for cycles K plus the fetch wait at byte Wait of g_runtime_waits,
   read here (tova_gen_step_k): K 1 to 4, the cartridge's four waits. */
template <uint32_t K, uint32_t Wait>
int gen_step_k(uint32_t next);

/* Entering a frame (or a resume point): R15, the yield check, then the trace. */
int gen_resume_open(uint32_t pc);

/* A resume at point resume into a span of n points from first (a step of 2
   bytes in Thumb, 4 in ARM) that share one opening: its index after
   gen_resume_open, n to yield, or n + 1 where it is none of them. */
template <uint32_t Thumb>
uint32_t gen_resume_index(uint32_t resume, uint32_t first, uint32_t n);

/* The same with the point read and cleared first. */
template <uint32_t Thumb>
uint32_t gen_resume_at(uint32_t first, uint32_t n);

/* A region's resume (OXBOW_RESUME_IN): points holds, from index m + 1 for a
   region of m members, each member's points (the address, with bit 0 set
   where the point has its own opening), and before them where each member's
   list starts and where the last one ends. For member fn, the index among
   all the points of the one g_runtime_resume_pc is at, after its opening
   where it shares one; n to yield; n + 1 where it is none of them. A member
   without points leaves the pending point alone, as it has no check. */
uint32_t gen_resume_in(const uint32_t* points, uint32_t fn, uint32_t n);

/* A function's entry: the entry hook's call, then gen_resume_open. */
int gen_enter_open(uint32_t pc);

/* A run (see runtime_run_fits_inline) charges its cycles once, at its end or
   where it leaves; a member of a run that is not skipping ticks as usual.
   Nothing a skipping run does moves the event budget, so the run keeps what
   the budget has left after its cycles so far (0 with no run): a member
   skips while that outlasts its own cycles, and the cycles to charge are the
   budget less it.
   Nor does anything inside a skipping run read the bus's reading context:
   only the run's last load decides it, and of the CPU state it is made of
   only R15 moves inside a run. So a member's load notes its R15 here (0: no
   load yet) and the context is set where the run ends or leaves. */
extern uint32_t g_run_read_pc;

/* runtime_run_fits_inline with the waits lent (runtime_run_waits_lent), with
   no load noted yet. */
int gen_run_start();

inline int gen_run_fits(int64_t& left) {
    const int fits = gen_run_start();
    left = fits ? g_event_budget : 0;
    return fits;
}

/* A run's first member's opening after its R15 store: the run's start (no
   load noted yet), the yield check where none starts, the trace. What the run
   has left (0: no run), or -1 to yield. */
int64_t gen_run_open();
/* R15 = pc, then gen_run_open, or the run a kept call hands over
   (gen_call_run): the store as the call's argument. */
int64_t gen_run_open_at(uint32_t pc);

/* R15 = pc, then runtime_tick_front (tova_gen_tick). */
void gen_tick_at(uint32_t cycles, uint32_t pc);
#define RUNTIME_RUN_OPEN(run, acc) do { \
    (acc) = oxbow::gen_run_open(); if ((acc) < 0) return; (run) = (acc) > 0 ? 1u : 0u; } while (0)
/* R15 = pc, then RUNTIME_RUN_OPEN. */
#define RUNTIME_RUN_OPEN_AT(run, acc, pc) do { \
    (acc) = oxbow::gen_run_open_at(pc); if ((acc) < 0) return; (run) = (acc) > 0 ? 1u : 0u; } while (0)

/* A run's cycles and its last load's reading context, where it ends or leaves. */
void gen_run_commit(int64_t left);

/* RUNTIME_RUN_CLOSE's step. */
void gen_run_close(int64_t left, uint32_t cycles);

/* What a kept call's callee hands back on its return: its run's budget left
   past its close (gen_call_run takes it; 0: none). */
extern int64_t g_handed_left;
/* gen_run_close, 0: gen_run_close_return's other way. */
int gen_run_close_only(int64_t left, uint32_t cycles);
/* RUNTIME_RUN_CLOSE_RETURN's step, to the return's address, R15 already
   (1: the return is taken here, 0: the close only, the return's test the
   site's). Where the run is still on past the close and the return is the
   kept call's own (its entry on top, in ARM state: the call's run can go
   on), the return's pop and the hand-back. A run still on began with the
   trace off, and only a trace call turns it on: the pop has none to record.
   Inline: a kept call's callee returns so on every call. */
inline int gen_run_close_return(int64_t left, uint32_t cycles, uint32_t to) {
    const uint32_t depth = g_call_return_depth;
    if (__builtin_expect(depth != g_call_return_kept || left <= static_cast<int64_t>(cycles) ||
                             depth <= g_call_return_floor || g_call_return_stack[depth - 1u] != to ||
                             (g_cpu.cpsr & CPSR_T_BIT) != 0,
                         0))
        return gen_run_close_only(left, cycles);
    g_call_return_depth = depth - 1u;
    if (depth - 1u < g_call_return_hostless) g_call_return_hostless = depth - 1u;
    // Its last load's reading context as the charge would make it: the
    // caller's loads may set theirs in place.
    if (g_run_read_pc) {
        bus_set_reading_context(*g_active_bus_ptr, g_run_read_pc);
        g_run_read_pc = 0;
    }
    g_handed_left = left - static_cast<int64_t>(cycles);
    return 1;
}

/* RUNTIME_RUN_END's step (1: yield). */
int gen_run_end(int64_t left, uint32_t cycles, uint32_t next);

/* The cycles a run has not charged yet (none with no run). */
inline uint64_t gen_run_pending(int64_t left) { return left > 0 ? static_cast<uint64_t>(g_event_budget - left) : 0u; }

/* RUNTIME_RUN_TICK's slow side: RUNTIME_RUN_LEAVE, then the tick. */
void gen_run_tick_slow(int64_t left, uint32_t cycles);

/* RUNTIME_RAM_TICK's slow side, R15 at the next member: RUNTIME_RUN_LEAVE,
   then, where a run fits, a new run from the next member that holds this
   tick (what it has left), else the tick (0). */
int64_t gen_ram_tick_slow(int64_t left, uint32_t cycles);

/* A run member whose run stops skipping here: the run's cycles so far, this
   instruction's own tick, then the next member's check, run left. */
int gen_run_step_slow(int64_t left, uint32_t cycles, uint32_t next);

/* gen_run_step_slow and gen_run_end for a member whose cycles are K plus
   the fetch wait at byte Wait of g_runtime_waits, read here. Instantiated
   for K 1 to 4 and the cartridge's four waits (RUNTIME_RUN_STEP_K). */
template <uint32_t K, uint32_t Wait>
int gen_run_step_slow_k(int64_t left, uint32_t next);
template <uint32_t K, uint32_t Wait>
int gen_run_end_k(int64_t left, uint32_t next);
/* gen_run_close for a taken branch's cycles: K, the sequential wait at byte
   Seq twice and the nonsequential one at byte NonSeq (RUNTIME_RUN_CLOSE_K). */
template <uint32_t K, uint32_t Seq, uint32_t NonSeq>
void gen_run_close_k(int64_t left);
/* gen_run_tick_slow and runtime_tick_front for such cycles (RUNTIME_RUN_TICK_K). */
template <uint32_t K, uint32_t Seq, uint32_t NonSeq>
void gen_run_tick_slow_k(int64_t left);
template <uint32_t K, uint32_t Seq, uint32_t NonSeq>
void gen_tick_front_k();

/* RUNTIME_CALL's steps (1: the callee came back elsewhere, its return
   cancelled). */
int gen_call(uint32_t ret, uint32_t cycles, uint32_t target);
/* gen_call from inside a run of work-RAM code: what is left of the run
   (left, 0: none) charged first, then the call; a run still on has made its
   last load's reading context already (RUNTIME_RUN_NOTE_READ, which leaves
   g_run_read_pc 0), and its BX set CPSR.T from target's bit. Where the callee came back
   to ret in ARM state and a run fits there, the run is on again at ret and
   its budget is the answer; 0 where none is, -1 where the caller returns. */
int64_t gen_call_run(uint32_t ret, uint32_t cycles, uint32_t target, int64_t left);
/* How many of gen_call's calls left its common way (tests tell the ways
   apart; counted on the other way only, so the common one costs nothing). */
extern thread_local uint64_t g_gen_call_slow_calls;
uint64_t gen_call_slow_count();
/* gen_call, then the caller's next frame's step with no cycles left
   (RUNTIME_CALL_STEP; 1: cancelled or yield), or its R15 store and tick
   (RUNTIME_CALL_TICK). */
int gen_call_step(uint32_t ret, uint32_t cycles, uint32_t target, uint32_t next);
int gen_call_tick(uint32_t ret, uint32_t cycles, uint32_t target, uint32_t pc);

/* gen_run_step_slow (a run that is on stops here), then the next member's
   start as a run's first member makes it (gen_run_open): what the new run has
   left (0: none), or -1 to yield. */
int64_t gen_run_step_reopen(int64_t left, uint32_t cycles, uint32_t next);

/* The host-flag add and subtract setters out of line, for the cold paths. */
void gen_set_nzcv_add(uint32_t a, uint32_t b);
void gen_set_nzcv_sub(uint32_t a, uint32_t b);

/* A single data access's wait plus the prefetcher's correction of it, made
   from cartridge code (Extra: a load's internal cycle). */
template <uint32_t Width, uint32_t Extra, uint32_t Thumb>
uint32_t gen_data_cycles(uint32_t address, uint32_t pc);

/* runtime_trace_event with its constant kind and size bound, so a traced
   site passes three values. */
template <uint32_t Kind, uint32_t Aux>
void gen_trace_event(uint32_t pc, uint32_t address, uint32_t value);

}  // namespace oxbow

#define tova_gen_step(n, next) oxbow::gen_step(n, next)
/* tova_gen_step whose cycles n are k plus the wait w, read at the frame's
   start with nothing since that can change it: the step reads it itself. */
#define tova_gen_step_k(n, k, w, next) ((void)(n), oxbow::gen_step_k<(k), offsetof(RuntimeWaitTable, w)>(next))
/* R15 = pc, then runtime_tick(n). */
#define tova_gen_tick(n, pc) oxbow::gen_tick_at(n, pc)
/* A call through the dispatch loop: the return pushed, the caller's tick,
   the callee run, and the caller left where the callee came back elsewhere.
   One call: a call runs the loop anyway. */
#define RUNTIME_CALL(ret, cyc, target) do { if (oxbow::gen_call(ret, cyc, target)) return; (cyc) = 0u; } while (0)
/* RUNTIME_CALL with the caller's run kept across it (gen_call_run). */
/* Where a kept run's call frame is about to write R15 and the state bit:
   the reading context its last load leaves, made as the run's leave would
   make it before the branch (gen_call_run then only charges the cycles). */
#define RUNTIME_RUN_NOTE_READ(run, acc) do { if ((run) && oxbow::g_run_read_pc) oxbow::gen_run_note_read(); } while (0)
#define RUNTIME_CALL_RUN(run, acc, ret, cyc, target) do { \
    (acc) = oxbow::gen_call_run(ret, cyc, target, acc); if ((acc) < 0) return; (run) = (acc) > 0 ? 1u : 0u; (cyc) = 0u; } while (0)
/* RUNTIME_CALL, then tova_gen_step or tova_gen_tick of the cycles it left. */
#define RUNTIME_CALL_STEP(ret, cyc, target, next) \
    do { if (oxbow::gen_call_step(ret, cyc, target, next)) return; (cyc) = 0u; } while (0)
#define RUNTIME_CALL_TICK(ret, cyc, target, pc) \
    do { if (oxbow::gen_call_tick(ret, cyc, target, pc)) return; (cyc) = 0u; } while (0)
/* A plain frame's opening: R15, the yield check, then the trace (1: yield). */
#define tova_gen_open(pc) oxbow::gen_resume_open(pc)
#define OXBOW_RESUME_AT(first, thumb, n) oxbow::gen_resume_at<thumb>(first, n)
#define OXBOW_RESUME_INDEX(resume, first, thumb, n) oxbow::gen_resume_index<thumb>(resume, first, n)
#define OXBOW_RESUME_IN(points, fn, n) oxbow::gen_resume_in(points, fn, n)
/* The entry hook's call, then tova_gen_open (1: yield). */
#define tova_gen_enter(pc) oxbow::gen_enter_open(pc)
/* R15 at the next member, RUNTIME_RUN_TICK, then the next member's check and
   trace: a run that skips them began with the trace off, which only a trace
   call can turn on. A skipping run stores R15 only where it stops skipping. */
#define RUNTIME_RUN_STEP(run, acc, n, next) RUNTIME_RUN_STEP_FLAGS(run, acc, n, (void)0, next)
/* The same, with the flags of the instruction before set only where the run
   stops skipping: while it skips, the next member sets them all again. There
   the setters are calls (cpu_flags_inline.h): the step calls out anyway. */
#define RUNTIME_RUN_STEP_FLAGS(run, acc, n, flags, next) do { \
    if ((acc) > (int64_t)(n)) (acc) -= (n); \
    else { { constexpr TovaFlagsCall tova_flags_site{}; (void)tova_flags_site; flags; } \
           const int _yield = oxbow::gen_run_step_slow(acc, n, next); (run) = 0u; (acc) = 0; \
           if (_yield) return; } } while (0)
/* RUNTIME_RUN_STEP_FLAGS where the run starts again at the next member
   whenever this step finds it stopped: for its budget here, or earlier in the
   line for its budget or an access it left for. */
#define RUNTIME_RUN_RESTEP_FLAGS(run, acc, n, flags, next) do { \
    if ((acc) > (int64_t)(n)) (acc) -= (n); \
    else { { constexpr TovaFlagsCall tova_flags_site{}; (void)tova_flags_site; flags; } \
           (acc) = oxbow::gen_run_step_reopen(acc, n, next); \
           if ((acc) > 0) (run) = 1u; \
           else { if ((acc) < 0) return; (run) = 0u; (acc) = 0; } } } while (0)
#define RUNTIME_RUN_RESTEP(run, acc, n, next) RUNTIME_RUN_RESTEP_FLAGS(run, acc, n, (void)0, next)
/* The _K forms are for a member that only computes (or a branch past its
   taken side), whose cycles n are k plus the wait w read at its start: nothing
   before its step can change that wait, so the slow side reads it again, and
   the copy of the line past a stop loads no wait for the member. */
#define RUNTIME_RUN_STEP_K(run, acc, n, k, w, next) RUNTIME_RUN_STEP_FLAGS_K(run, acc, n, k, w, (void)0, next)
#define RUNTIME_RUN_STEP_FLAGS_K(run, acc, n, k, w, flags, next) do { \
    if ((acc) > (int64_t)(n)) (acc) -= (n); \
    else { { constexpr TovaFlagsCall tova_flags_site{}; (void)tova_flags_site; flags; } \
           const int _yield = oxbow::gen_run_step_slow_k<(k), offsetof(RuntimeWaitTable, w)>(acc, next); (run) = 0u; (acc) = 0; \
           if (_yield) return; } } while (0)
#define RUNTIME_RUN_END_K(run, acc, n, k, w, next) do { (void)(n); \
    const int _yield = oxbow::gen_run_end_k<(k), offsetof(RuntimeWaitTable, w)>(acc, next); (run) = 0u; (acc) = 0; if (_yield) return; } while (0)
#define RUNTIME_RUN_LEAVE(run, acc) do { if ((acc) > 0) { oxbow::gen_run_commit(acc); (run) = 0u; (acc) = 0; } } while (0)
/* RUNTIME_RUN_LEAVE with the flags an earlier member held back set first,
   only while the run is on; as on the step's slow side, the setters are calls. */
#define RUNTIME_RUN_LEAVE_FLAGS(run, acc, flags) do { if ((acc) > 0) { \
    { constexpr TovaFlagsCall tova_flags_site{}; (void)tova_flags_site; flags; } \
    oxbow::gen_run_commit(acc); (run) = 0u; (acc) = 0; } } while (0)
/* A run's last member's tick, the run left, then the next (plain) frame's
   opening, as RUNTIME_RUN_TICK, RUNTIME_RUN_LEAVE and tova_gen_open. */
#define RUNTIME_RUN_END(run, acc, n, next) do { \
    const int _yield = oxbow::gen_run_end(acc, n, next); (run) = 0u; (acc) = 0; if (_yield) return; } while (0)
/* The slow side is one call; where the compiler already knows the run is off
   (the copy of the code past a stop), just the tick. */
#define RUNTIME_RUN_TICK(run, acc, n) do { \
    if ((acc) > (int64_t)(n)) (acc) -= (n); \
    else if (__builtin_constant_p((acc) > 0) && !((acc) > 0)) oxbow::runtime_tick_front(n); \
    else { oxbow::gen_run_tick_slow(acc, n); if ((acc) > 0) { (run) = 0u; (acc) = 0; } } } while (0)
/* RUNTIME_RUN_TICK whose cycles n are k + s + n' + s, read right before: its
   calls read them themselves. */
#define RUNTIME_RUN_TICK_K(run, acc, n, k, s, ns) do { \
    if ((acc) > (int64_t)(n)) (acc) -= (n); \
    else if (__builtin_constant_p((acc) > 0) && !((acc) > 0)) \
        oxbow::gen_tick_front_k<(k), offsetof(RuntimeWaitTable, s), offsetof(RuntimeWaitTable, ns)>(); \
    else { oxbow::gen_run_tick_slow_k<(k), offsetof(RuntimeWaitTable, s), offsetof(RuntimeWaitTable, ns)>(acc); \
           if ((acc) > 0) { (run) = 0u; (acc) = 0; } } } while (0)
/* RUNTIME_RUN_TICK then RUNTIME_RUN_LEAVE. */
#define RUNTIME_RUN_CLOSE(run, acc, n) do { oxbow::gen_run_close(acc, n); (run) = 0u; (acc) = 0; } while (0)
/* RUNTIME_RUN_CLOSE, then the return's test for to (R15 already, read again
   after the close): where the return is a kept call's (gen_call_run), a run
   still on goes on in the caller. */
#define RUNTIME_RUN_CLOSE_RETURN_TO(run, acc, n, to) do { \
    if (oxbow::gen_run_close_return(acc, n, to)) return; \
    (run) = 0u; (acc) = 0; \
    if (runtime_call_should_return(to)) return; } while (0)
#define RUNTIME_RUN_CLOSE_RETURN(run, acc, n) RUNTIME_RUN_CLOSE_RETURN_TO(run, acc, n, g_cpu.R[15])
/* RUNTIME_RUN_CLOSE whose cycles n are k + s + n' + s, read right before:
   the close reads them itself. */
#define RUNTIME_RUN_CLOSE_K(run, acc, n, k, s, ns) do { (void)(n); \
    oxbow::gen_run_close_k<(k), offsetof(RuntimeWaitTable, s), offsetof(RuntimeWaitTable, ns)>(acc); \
    (run) = 0u; (acc) = 0; } while (0)
/* A work-RAM member's R15 at the next one, then RUNTIME_RUN_TICK: while the
   run skips, the next frame stores its own R15 before anything reads it.
   The next member is a run member, so where the run was already off (it
   stopped earlier, for its budget or an access it left for) a run that fits
   starts again at it, its words unchecked. A run that stops at this tick
   has no budget left to start again. */
#define RUNTIME_RAM_TICK(run, acc, n, next) do { \
    if ((acc) > (int64_t)(n)) (acc) -= (n); \
    else { g_cpu.R[15] = (next); (acc) = oxbow::gen_ram_tick_slow(acc, n); (run) = (acc) > 0 ? 1u : 0u; } } while (0)
/* RUNTIME_RAM_TICK in a warm loop's pass, where no run starts again: a
   pass skips its checks only when the whole pass before it ran with the run
   on, so a stop must keep the run off until the loop's jump (a DMA in the
   stop's device step may have rewritten a word the pass had checked). */
#define RUNTIME_RAM_TICK_HELD(run, acc, n, next) do { \
    if ((acc) > (int64_t)(n)) (acc) -= (n); \
    else { g_cpu.R[15] = (next); RUNTIME_RUN_TICK(run, acc, n); } } while (0)
#else
#define RUNTIME_CALL(ret, cyc, target) do { runtime_call_push_return(ret); runtime_tick(cyc); (cyc) = 0u; \
    runtime_dispatch(target); if (g_cpu.R[15] != (ret)) { runtime_call_cancel_return(ret); return; } } while (0)
#define RUNTIME_CALL_STEP(ret, cyc, target, next) do { \
    RUNTIME_CALL(ret, cyc, target); if (tova_gen_step(cyc, next)) return; } while (0)
#define RUNTIME_RUN_NOTE_READ(run, acc) RUNTIME_RUN_LEAVE(run, acc)
#define RUNTIME_CALL_RUN(run, acc, ret, cyc, target) do { \
    RUNTIME_RUN_LEAVE(run, acc); RUNTIME_CALL(ret, cyc, target); } while (0)
#define RUNTIME_CALL_TICK(ret, cyc, target, pc) do { RUNTIME_CALL(ret, cyc, target); tova_gen_tick(cyc, pc); } while (0)
#define tova_gen_step(n, next) \
    (g_cpu.R[15] = (next), runtime_tick(n), g_cpu.R[15] = (next), \
     runtime_should_yield() ? 1 : (g_runtime_insn_trace ? (runtime_insn_fp(), 0) : 0))
#define tova_gen_step_k(n, k, w, next) tova_gen_step(n, next)
#define tova_gen_tick(n, pc) do { g_cpu.R[15] = (pc); runtime_tick(n); } while (0)
#define tova_gen_open(pc) \
    (g_cpu.R[15] = (pc), runtime_should_yield() ? 1 : (g_runtime_insn_trace ? (runtime_insn_fp(), 0) : 0))
#define tova_gen_enter(pc) ((g_runtime_fn_entry_hook ? g_runtime_fn_entry_hook(pc) : (void)0), tova_gen_open(pc))
#define RUNTIME_RUN_STEP(run, acc, n, next) do { \
    g_cpu.R[15] = (next); RUNTIME_RUN_TICK(run, acc, n); g_cpu.R[15] = (next); if (!(run) && runtime_run_should_yield()) return; \
    if (g_runtime_insn_trace) runtime_insn_fp(); } while (0)
#define RUNTIME_RUN_STEP_FLAGS(run, acc, n, flags, next) do { flags; RUNTIME_RUN_STEP(run, acc, n, next); } while (0)
#define RUNTIME_RUN_RESTEP(run, acc, n, next) RUNTIME_RUN_STEP(run, acc, n, next)
#define RUNTIME_RUN_RESTEP_FLAGS(run, acc, n, flags, next) RUNTIME_RUN_STEP_FLAGS(run, acc, n, flags, next)
#define RUNTIME_RUN_STEP_K(run, acc, n, k, w, next) RUNTIME_RUN_STEP(run, acc, n, next)
#define RUNTIME_RUN_STEP_FLAGS_K(run, acc, n, k, w, flags, next) RUNTIME_RUN_STEP_FLAGS(run, acc, n, flags, next)
#define RUNTIME_RUN_END_K(run, acc, n, k, w, next) RUNTIME_RUN_END(run, acc, n, next)
#define RUNTIME_RUN_LEAVE_FLAGS(run, acc, flags) do { if ((acc) > 0) { flags; } RUNTIME_RUN_LEAVE(run, acc); } while (0)
#define RUNTIME_RUN_END(run, acc, n, next) do { \
    g_cpu.R[15] = (next); RUNTIME_RUN_TICK(run, acc, n); RUNTIME_RUN_LEAVE(run, acc); \
    if (tova_gen_open(next)) return; } while (0)
#define RUNTIME_RUN_CLOSE(run, acc, n) do { RUNTIME_RUN_TICK(run, acc, n); RUNTIME_RUN_LEAVE(run, acc); } while (0)
#define RUNTIME_RUN_CLOSE_K(run, acc, n, k, s, ns) RUNTIME_RUN_CLOSE(run, acc, n)
#define RUNTIME_RUN_CLOSE_RETURN_TO(run, acc, n, to) do { \
    RUNTIME_RUN_CLOSE(run, acc, n); if (runtime_call_should_return(to)) return; } while (0)
#define RUNTIME_RUN_CLOSE_RETURN(run, acc, n) RUNTIME_RUN_CLOSE_RETURN_TO(run, acc, n, g_cpu.R[15])
#define RUNTIME_RUN_TICK_K(run, acc, n, k, s, ns) RUNTIME_RUN_TICK(run, acc, n)
#define RUNTIME_RAM_TICK(run, acc, n, next) do { g_cpu.R[15] = (next); RUNTIME_RUN_TICK(run, acc, n); } while (0)
#define RUNTIME_RAM_TICK_HELD(run, acc, n, next) RUNTIME_RAM_TICK(run, acc, n, next)
#define RUNTIME_RUN_OPEN(run, acc) do { \
    (run) = runtime_run_fits(); if (!(run) && runtime_run_should_yield()) return; \
    if (g_runtime_insn_trace) runtime_insn_fp(); } while (0)
#define RUNTIME_RUN_OPEN_AT(run, acc, pc) do { g_cpu.R[15] = (pc); RUNTIME_RUN_OPEN(run, acc); } while (0)
#endif

#endif
