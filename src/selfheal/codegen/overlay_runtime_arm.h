/* The header every generated guest-code unit includes: the runtime's C
   entries plus the few inline helpers and exit macros the emitted text uses.
   Includable from C and C++. */
#ifndef TOVA_SELFHEAL_CODEGEN_OVERLAY_RUNTIME_ARM_H
#define TOVA_SELFHEAL_CODEGEN_OVERLAY_RUNTIME_ARM_H

#include <stdint.h>

#include "gba/bus/runtime_wait_table.h"
#include "runtime/arm/call_return_stack.h"
#include "runtime/arm/cpu_helpers.h"
#include "runtime/arm/dispatch.h"
#include "runtime/arm/exceptions.h"
#include "runtime/arm/runtime_trace.h"
#include "runtime/bridge/bus_bridge.h"
#include "runtime/bridge/device_tick.h"
#include "runtime/bridge/idle_loop.h"
#include "runtime/bridge/yield.h"

/* Whether a call through a register or table may nest another host frame. */
#define runtime_call_room() (g_call_return_depth < RUNTIME_LINK_CALL_DEPTH)

/* The generated form declares every per-instruction value it may need;
   an instruction whose path does not read one leaves it unused. */
#if defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wunused-variable"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#pragma GCC diagnostic ignored "-Wunused-label"
#endif

#ifdef __cplusplus
extern "C" {
#endif

void runtime_unimplemented_op(const char* op_name, uint32_t pc);
void runtime_undefined_instruction(uint32_t pc, uint32_t thumb);
/* A branch at from (bit 0: Thumb) to an address in no memory. */
void runtime_branch_leaves_memory(uint32_t from);

/* Entry hook for diagnostic tools; null unless one is installed. */
typedef void (*RuntimeFnEntryHook)(uint32_t entry);
extern RuntimeFnEntryHook g_runtime_fn_entry_hook;

#ifdef __cplusplus
}
#endif

/* Compiled as C++, the per-instruction yield check and tick take their
   inline fronts (same results, the full call only when there is work). */
#ifdef __cplusplus
#include "runtime/arm/call_return_inline.h"
#include "runtime/bridge/inline_fast_paths.h"
#include "armv4t/mul_wait.h"
#include "selfheal/codegen/overlay_prefetch.h"
#define runtime_mul_cycles(o, s, k) ((uint32_t)armv4t::mul_wait_cycles((o), (s) != 0, (k)))
#define runtime_should_yield() oxbow::runtime_should_yield_front()
#define runtime_tick(n) oxbow::gen_tick(n)
#define runtime_mem_cycles(a, w, s) oxbow::runtime_mem_cycles_inline(a, w, s)
/* A work-RAM block declares its view of its bytes on entry, and its checks
   read through it; the width and word count are constants in the emitted
   text. */
#define TOVA_RAM_BLOCK_VIEW(n) const oxbow::RuntimeRamBlockView _ram_view = oxbow::runtime_ram_block_view(_ram_base, n)
#define runtime_native_ram_instruction_matches(a, e, l) oxbow::runtime_ram_block_view_matches<l>(_ram_view, a, e)
#define runtime_native_ram_refill_matches(a, l, n, f, s, t) \
    oxbow::runtime_ram_block_view_refill_matches<l, n>(_ram_view, a, f, s, t)
/* A run's checked span of the block and the stores it keeps them across. */
#define runtime_ram_span_matches(a, e, n) oxbow::runtime_ram_block_view_span_matches(_ram_view, a, e, n)
/* The same compare made with the run off: the view tests it still stands. */
#define runtime_ram_joined_span_matches(a, e, n) runtime_ram_span_matches(a, e, n)
#define runtime_ram_run_keeps_store(a, n) oxbow::runtime_ram_run_keeps_store(a, _ram_base, n)
#define runtime_prefetch_stall_delta(c, p, t) oxbow::gen_prefetch_stall_delta(c, p, t)
/* A run's start also sets what its budget has left (see overlay_steps.h). */
#define runtime_run_fits() oxbow::gen_run_fits(_racc)
#define runtime_run_keeps(a) oxbow::runtime_run_keeps(a)
#define runtime_run_should_yield() oxbow::runtime_should_yield_front()
/* A return to the call on top of the call-return stack is answered inline. */
#define runtime_call_should_return(t) oxbow::call_should_return_inline(t)
#else
/* C builds check and tick every instruction of a run. */
#define runtime_run_fits() 0
#define runtime_run_keeps(a) ((void)(a), 0)
#define runtime_ram_span_matches(a, e, n) ((void)(a), (void)(e), 0)
#define runtime_ram_joined_span_matches(a, e, n) ((void)(a), (void)(e), 0)
#define runtime_ram_run_keeps_store(a, n) ((void)(a), 0)
#define runtime_run_commit(n) runtime_tick(n)
#define runtime_run_should_yield() runtime_should_yield()
#define runtime_run_tick_slow(n) runtime_tick(n)
#endif

#ifndef __cplusplus
#define RUNTIME_RUN_LEAVE(run, acc) do { if (run) { runtime_run_commit(acc); (run) = 0u; (acc) = 0; } } while (0)
#define RUNTIME_RUN_TICK(run, acc, n) do { \
    if ((run) && g_event_budget > (int64_t)((uint64_t)(acc) + (n))) (acc) += (n); \
    else { RUNTIME_RUN_LEAVE(run, acc); runtime_run_tick_slow(n); } } while (0)
#endif
#include "selfheal/codegen/overlay_steps.h"

/* The condition, shift and flag helpers inline, as C or C++ (C++: but
   called from the run steps' cold paths). */
#define TOVA_CPU_FLAGS_CALL_INLINE
#ifdef __cplusplus
#define TOVA_CPU_FLAGS_COLD_CALLS
#endif
#include "runtime/arm/cpu_flags_inline.h"

#define RUNTIME_TRACE_MEM_WRITE 4u
#define RUNTIME_TRACE_BRANCH 5u
#ifdef __cplusplus
/* Traced sites pass only what varies (overlay_steps.h). */
#define runtime_trace_event(k, p, a, v, x) oxbow::gen_trace_event<k, x>(p, a, v)
#endif

static inline int runtime_trace_enabled(void) { return g_runtime_trace_enabled; }
static inline uint32_t cpsr_c(void) { return (g_cpu.cpsr >> 29) & 1u; }

/* Both fetches at a branch target in the state that will run it. */
static inline uint32_t runtime_refill_cycles(uint32_t target, uint32_t thumb) {
    if (target > 0x0FFFFFFFu) return 0u;
    const uint32_t r = target >> 24;
    if (thumb) return (uint32_t)g_runtime_waits.n16[r] + g_runtime_waits.s16[r];
    return (uint32_t)g_runtime_waits.n32[r] + g_runtime_waits.s32[r];
}

/* Both fetches at a target below region 16. Inline wherever it is used:
   in a large function the compiler's own choice keeps it out of line. */
#if defined(__GNUC__)
__attribute__((always_inline))
#endif
static inline uint32_t runtime_refill_cycles_near(uint32_t target, uint32_t thumb) {
    const uint32_t r = target >> 24;
    if (thumb) return (uint32_t)g_runtime_waits.n16[r] + g_runtime_waits.s16[r];
    return (uint32_t)g_runtime_waits.n32[r] + g_runtime_waits.s32[r];
}

/* Both fetches for a BX at from (bit 0: its set). A target in no memory runs
   what from's pipeline prefetched: the bus is told where it came from.
   Inline at every return: the compiler's own choice keeps it out of line. */
#if defined(__GNUC__)
__attribute__((always_inline))
#endif
static inline uint32_t runtime_bx_refill_cycles(uint32_t target, uint32_t thumb, uint32_t from) {
    if (__builtin_expect(runtime_target_in_no_memory(target), 0)) {
        runtime_branch_leaves_memory(from);
        return 0u;
    }
    return runtime_refill_cycles_near(target, thumb);
}

/* Cartridge prefetch correction of a data access made from cartridge code;
   data accesses to the cartridge itself stop the prefetcher instead. */
static inline uint32_t runtime_prefetch_adjust(uint32_t cycles, uint32_t address, uint32_t pc, uint32_t thumb) {
    if (address > 0x07FFFFFFu || !g_runtime_waits.prefetch_enabled) return 0u;
    return (uint32_t)runtime_prefetch_stall_delta((int32_t)cycles, pc, (int)thumb);
}

/* A single access's wait plus the prefetcher's correction of it, from
   cartridge code; extra is a load's internal cycle. */
#ifdef __cplusplus
#define runtime_data_cycles(a, w, e, pc, t) oxbow::gen_data_cycles<w, e, t>(a, pc)
#else
static inline uint32_t runtime_data_cycles(uint32_t address, uint32_t width, uint32_t extra, uint32_t pc, uint32_t thumb) {
    const uint32_t mc = runtime_mem_cycles(address, width, 0u);
    return mc + runtime_prefetch_adjust(mc + extra, address, pc, thumb);
}
#endif

/* Single loads and stores with their cycles: the runtime's calls, or in C
   the separate steps. */
#ifdef __cplusplus
#define TOVA_GEN_MEMORY_IN_RUNTIME 1
#endif
#include "selfheal/codegen/overlay_memory.h"

static inline uint32_t runtime_thumb_alu_immediate(uint32_t pc, uint32_t imm) {
    (void)pc;
    return imm;
}

static inline int gba_mod_function_entry(uint32_t pc, uint32_t thumb, ArmCpuState* cpu) {
    (void)pc;
    (void)thumb;
    (void)cpu;
    return 0;
}

/* Exits. A transfer that is not a call hands its target to the dispatch loop
   that entered this function and returns, so the host stack stays flat
   whether or not the compiler turns calls into jumps. */
#define OXBOW_TAIL_DISPATCH(x) do { runtime_jump(x); return; } while (0)
#define OXBOW_TAIL_DISPATCH_WITH_EXCHANGE(x) do { runtime_jump_with_exchange(x); return; } while (0)
#define OXBOW_TAIL_CALL(name) do { runtime_jump(g_cpu.R[15]); return; } while (0)
/* A direct jump to a row of the cartridge's own table whose function is in
   the same host function, at label: the row's kind of check (_chain_entry,
   _chain_resume) decides whether it is taken in place, as the dispatch loop
   would reach that row, with the run state a function starts with. The
   check hides which jump came: it runs seldom, and knowing it the compiler
   makes a copy of the check for each. */
#ifdef __cplusplus
#include "runtime/arm/dispatch_chain.h"
#define OXBOW_TAIL_CHAIN(x, check, label) do { _chain_pc = (x); _chain_to = &&label; goto check; } while (0)
#define OXBOW_CHAIN_ENTER(thumb, resume, table) do { __asm__("" : "+r"(_chain_pc), "+r"(_chain_to)); \
    if (oxbow::gen_chain_enter<thumb, resume>(_chain_pc, table)) { _run = 0u; _racc = 0; goto *_chain_to; } \
    OXBOW_TAIL_DISPATCH(_chain_pc); } while (0)
/* The same for an entry row whose function starts with a run, from a jump
   whose run is not left yet: the loop's clock counts the run's cycles, which
   are charged only where the run is left. Taken in place with its run on,
   the jump goes on with the run into the target, which starts one only when
   none is on: nothing the run's start checked can change on the way, so it
   would start again with what the budget has left. The entry hook sees the
   run charged, and the target starts its own.
   Hiding the run state where such a jump leaves and where it joins the
   target's other ways in keeps the compiler from copying code once for each
   state it knows of on the way. */
#define OXBOW_RUN_JOIN() __asm__("" : "+g"(_run), "+g"(_racc))
/* A run that went on across such a jump holds 2 once the enclosing row's
   clock is behind (dispatch_chain_enter_run): what the check reads before
   its spin check (the switch word, the table, the mapper's flag, CPSR.T)
   and the entry hook only host code or an instruction that leaves the run
   can change, and neither spin compare can hold again, so while the run is
   on a jump only enters the row, and does so where it is made, with its
   target known. Nothing ticks while the run is on, so the clock there is
   what g_chain_run_base (the clock with the whole budget spent) less what
   the run has left. The label is past the target's hook call, which the
   check makes itself (with the run charged) when a hook is on. */
#define OXBOW_TAIL_CHAIN_RUN(x, thumb, check, label) do { OXBOW_RUN_JOIN(); \
    if (_run == 2u) { \
        oxbow::dispatch_chain_carry(x, thumb, oxbow::g_chain_run_base - static_cast<uint64_t>(_racc)); \
        goto label; } \
    OXBOW_TAIL_CHAIN(x, check, label); } while (0)
/* OXBOW_TAIL_CHAIN_RUN for a forward jump to the next member's row, a join
   inside the jumping function: the row stays for ways in from outside, but
   from here, while none of the loop's switches nor the entry hook is on and
   the loop answers from this table, the jump is a branch like any inside a
   function. The row it skips is never the one entered last nor the
   enclosing one at this clock: the jump's own member ran a cycle at least.
   The row entered last stays the one before, so the run holds 2 on the same
   terms as past the check (dispatch_chain_enter_run), and with 2 a later
   join asks nothing. */
#define OXBOW_JOIN_RUN(x, thumb, table, check, label) do { OXBOW_RUN_JOIN(); \
    if (_run == 2u) goto label; \
    if (__builtin_expect(oxbow::runtime_switches_on(oxbow::kPlainDispatchSwitches) == 0 && \
                         !g_runtime_fn_entry_hook && oxbow::g_chain_table == (table) && \
                         !*oxbow::g_cart_needs_full_resolve, 1)) { \
        if (_run && oxbow::g_active_outer.clock < oxbow::g_active_entry.clock) { \
            _run = 2u; \
            oxbow::g_chain_run_base = oxbow::dispatch_progress_clock() + static_cast<uint64_t>(g_event_budget); } \
        goto label; } \
    OXBOW_TAIL_CHAIN_RUN(x, thumb, check, label); } while (0)
/* The check for the other jumps of a run that goes on (never 2 here).
   The check is one call; what it answers is used inline, where the compiler
   knows the run state past the jump. */
#define OXBOW_CHAIN_ENTER_RUN(thumb, table) do { \
    if (const uint32_t _taken = oxbow::gen_chain_enter_run<thumb>(_chain_pc, table, _racc)) { \
        if (g_runtime_fn_entry_hook) { RUNTIME_RUN_LEAVE(_run, _racc); g_runtime_fn_entry_hook(_chain_pc); } \
        else if (_run) { \
            _run = _taken; \
            oxbow::g_chain_run_base = oxbow::dispatch_progress_clock() + static_cast<uint64_t>(g_event_budget); } \
        goto *_chain_to; } \
    RUNTIME_RUN_LEAVE(_run, _racc); OXBOW_TAIL_DISPATCH(_chain_pc); } while (0)
#else
#define OXBOW_TAIL_CHAIN(x, check, label) OXBOW_TAIL_DISPATCH(x)
#define OXBOW_TAIL_CHAIN_RUN(x, thumb, check, label) do { RUNTIME_RUN_LEAVE(_run, _racc); OXBOW_TAIL_DISPATCH(x); } while (0)
#define OXBOW_JOIN_RUN(x, thumb, table, check, label) OXBOW_TAIL_CHAIN_RUN(x, thumb, check, label)
#define OXBOW_CHAIN_ENTER(thumb, resume, table) OXBOW_TAIL_DISPATCH(_chain_pc)
#define OXBOW_CHAIN_ENTER_RUN(thumb, table) OXBOW_TAIL_DISPATCH(_chain_pc)
#define OXBOW_RUN_JOIN() ((void)0)
#endif
/* A resume's opening: R15, the yield check and the trace (1: yield). */
#ifdef __cplusplus
#define OXBOW_RESUME_OPEN(pc) oxbow::gen_resume_open(pc)
#else
#define OXBOW_RESUME_OPEN(pc) \
    (g_cpu.R[15] = (pc), runtime_should_yield() ? 1 : (g_runtime_insn_trace ? (runtime_insn_fp(), 0) : 0))
/* gen_resume_index and gen_resume_at of overlay_steps.h. */
static inline uint32_t oxbow_resume_index(uint32_t resume, uint32_t first, uint32_t thumb, uint32_t n) {
    const uint32_t d = resume - first, i = thumb ? (d >> 1 | d << 31) : (d >> 2 | d << 30);
    if (i >= n) return n + 1u;
    return OXBOW_RESUME_OPEN(resume) ? n : i;
}
static inline uint32_t oxbow_resume_at(uint32_t first, uint32_t thumb, uint32_t n) {
    const uint32_t resume = g_runtime_resume_pc;
    g_runtime_resume_pc = 0u;
    return oxbow_resume_index(resume, first, thumb, n);
}
/* gen_resume_in of overlay_steps.h. */
static inline uint32_t oxbow_resume_in(const uint32_t* points, uint32_t fn, uint32_t n) {
    const uint32_t from = points[fn], to = points[fn + 1u];
    if (from == to) return n + 1u;
    const uint32_t resume = g_runtime_resume_pc;
    g_runtime_resume_pc = 0u;
    for (uint32_t i = from; i < to; ++i) {
        if ((points[i] & ~1u) != resume) continue;
        if (points[i] & 1u) return i - points[0];
        return OXBOW_RESUME_OPEN(resume) ? n : i - points[0];
    }
    return n + 1u;
}
#define OXBOW_RESUME_INDEX(resume, first, thumb, n) oxbow_resume_index(resume, first, thumb, n)
#define OXBOW_RESUME_AT(first, thumb, n) oxbow_resume_at(first, thumb, n)
#define OXBOW_RESUME_IN(points, fn, n) oxbow_resume_in(points, fn, n)
#endif
/* The exception runs inside runtime_swi; the guest then goes on wherever it
   left R15 (the return address, or a firmware wait the service entered),
   unless the machine must stop first (a halt, a frame end): then the
   function returns to its caller as after a yield. */
#define OXBOW_TAIL_SWI(n) do { runtime_swi(n); if (!runtime_should_yield()) runtime_jump(g_cpu.R[15]); return; } while (0)

#endif
