// The out-of-line parts of generated code's steps (overlay_steps.h): one
// copy in the program instead of one in every generated unit.
#include "selfheal/codegen/overlay_steps.h"

#include <bit>
#include <cassert>

#include "runtime/arm/call_return_inline.h"
#include "runtime/arm/cpu_flags_inline.h"
#include "runtime/arm/dispatch_call.h"
#include "runtime/arm/dispatch_chain.h"
#include "runtime/bridge/device_tick.h"
#include "runtime/bridge/plain_tick.h"
#include "runtime/bridge/run_call_charge.h"
#include "runtime/bridge/work_ram_access.h"
#include "selfheal/codegen/overlay_prefetch.h"

// Weak: only generated code calls gen_enter_open, and it names the hook
// itself, so a program without generated code links without it.
extern "C" void (*g_runtime_fn_entry_hook)(uint32_t) __attribute__((weak));

namespace oxbow {

namespace {

// The yield check and the trace of the frame R15 is at (1: yield), in full.
[[gnu::noinline]] int ask_and_trace_full() {
    if (runtime_should_yield_inline()) return 1;
    if (g_runtime_insn_trace) runtime_insn_fp();
    return 0;
}

// The same where the check answers in place and the trace is off, on one
// read of the switch word (the trace's is one of its bits); anything else
// out of line, so the common answer keeps no frame.
inline int ask_and_trace() {
    if (__builtin_expect(runtime_yield_answers_in_place(kSwitchInsnTrace), 1)) return 0;
    return ask_and_trace_full();
}

// gen_run_commit's body, inline where a step's fast path ends in it.
inline void commit(int64_t left) {
    if (g_run_read_pc) bus_set_reading_context(*g_active_bus_ptr, g_run_read_pc);
    runtime_tick_counters(static_cast<uint64_t>(g_event_budget - left));
}

// A step whose tick only moves the counters and whose check and trace
// answer 0, its tests on one read of the switch word: the full forms'
// answers then (R15 at next).
constexpr uint32_t kStepSwitches =
    kTickSwitches | kSwitchHostService | kSwitchCycleProbe | kYieldSwitches | kSwitchInsnTrace;

inline bool step_in_place(uint32_t cycles, uint32_t next) {
    const gba::GbaIo* io = g_active_whole_io;
    return io && runtime_switches_on(kStepSwitches) == 0 && runtime_tick_step_switches(*io) == 0 &&
           (g_runtime_vblank_starts ^ g_runtime_yielded_vblank_start) == 0 && next > 0x3FFFu &&
           runtime_tick_budget_in_place(*io, cycles);
}

// A run can go on across a guest call without asking again: one still on
// fitted where it started, and nothing it did since moved what that asked
// but the budget and R15. Each answer below holds only at the clock it was
// made at: anything that moves what a run's start asks runs some guest
// instruction or device step first, and each of those ticks.
// The callee's opening at pc (pc 1, which no row has: none). Made by a call
// from a run still on whose budget outlasts the call's cycles, into a row
// with no resume point and no entry hook to run first; taken by the
// opening at pc, and dropped when the callee comes back.
// A state load can set the clock back to one already noted, so each answer
// holds for the state epoch it was made in too.
struct OpenCarry {
    uint64_t clock;
    uint64_t epoch;
    uint32_t pc;
};
constexpr uint32_t kNoCarry = 1u;
OpenCarry g_open_carry{0, 0, kNoCarry};
// Where a run last closed still on, since the call that reads it began: a
// return there lands in a state where a run fits again (its budget, what
// that run had left past the close).
uint64_t g_close_clock = ~uint64_t{0};
uint64_t g_close_epoch = 0;

}  // namespace

uint32_t g_run_read_pc = 0;

// A close still on that returns to the call kept in a run (g_call_return_kept,
// set while its callee runs on the call's short way) hands the run back to
// the call, what it has left past the close, instead of charging it: the
// call's run goes on from there, as if the callee's members were its own.
// A call inside the callee takes the mark for its own and leaves none: the
// callee's return then goes the full way.
int64_t g_handed_left = 0;

void gen_set_nzcv_add(uint32_t a, uint32_t b) { arm_set_nzcv_add_of(a, b); }

void gen_set_nzcv_sub(uint32_t a, uint32_t b) { arm_set_nzcv_sub_of(a, b); }

int gen_step(uint32_t cycles, uint32_t next) {
    g_cpu.R[15] = next;
    if (step_in_place(cycles, next)) {
        runtime_tick_counters(cycles);
        return 0;
    }
    runtime_tick_split(cycles);
    g_cpu.R[15] = next;
    return ask_and_trace();
}

int gen_resume_open(uint32_t pc) {
    g_cpu.R[15] = pc;
    return ask_and_trace();
}

template <uint32_t Thumb>
uint32_t gen_resume_index(uint32_t resume, uint32_t first, uint32_t n) {
    const uint32_t i = std::rotr(resume - first, Thumb ? 1 : 2);
    if (i >= n) return n + 1u;
    return gen_resume_open(resume) ? n : i;
}

template <uint32_t Thumb>
uint32_t gen_resume_at(uint32_t first, uint32_t n) {
    const uint32_t resume = g_runtime_resume_pc;
    g_runtime_resume_pc = 0u;
    return gen_resume_index<Thumb>(resume, first, n);
}
template uint32_t gen_resume_index<0>(uint32_t, uint32_t, uint32_t);
template uint32_t gen_resume_index<1>(uint32_t, uint32_t, uint32_t);
template uint32_t gen_resume_at<0>(uint32_t, uint32_t);
template uint32_t gen_resume_at<1>(uint32_t, uint32_t);

uint32_t gen_resume_in(const uint32_t* points, uint32_t fn, uint32_t n) {
    const uint32_t from = points[fn], to = points[fn + 1u];
    if (from == to) return n + 1u;
    const uint32_t resume = g_runtime_resume_pc;
    g_runtime_resume_pc = 0u;
    for (uint32_t i = from; i < to; ++i) {
        if ((points[i] & ~1u) != resume) continue;
        if (points[i] & 1u) return i - points[0];
        return gen_resume_open(resume) ? n : i - points[0];
    }
    return n + 1u;
}

// Apart, so the way with no hook keeps no frame for the call.
[[gnu::noinline, gnu::cold]] static int enter_hooked(uint32_t pc) {
    g_runtime_fn_entry_hook(pc);
    return gen_resume_open(pc);
}

int gen_enter_open(uint32_t pc) {
    if (g_runtime_fn_entry_hook) return enter_hooked(pc);
    g_cpu.R[15] = pc;
    return ask_and_trace();
}

// A run's opening where none fits: the frame's check and trace.
[[gnu::noinline]] static int64_t run_open_unfit() { return ask_and_trace() ? -1 : 0; }

// gen_run_fits with the check inline: this is its caller at every run's start.
int64_t gen_run_open() {
    g_run_read_pc = 0;
    // A run that fits has the check answered and the trace off.
    if (__builtin_expect(runtime_run_fits_body<true>(), 1)) return g_event_budget;
    return run_open_unfit();
}

int64_t gen_run_open_at(uint32_t pc) {
    g_cpu.R[15] = pc;
    if (g_open_carry.pc == pc && g_open_carry.clock == g_runtime_cycles && g_open_carry.epoch == g_runtime_state_epoch) {
        g_open_carry.pc = kNoCarry;
        g_run_read_pc = 0;
        return g_event_budget;
    }
    return gen_run_open();
}

void gen_tick_at(uint32_t cycles, uint32_t pc) {
    g_cpu.R[15] = pc;
    runtime_tick_split(cycles);
}

int gen_run_start() {
    g_run_read_pc = 0;
    return runtime_run_fits_inline() && runtime_run_waits_lent();
}

void gen_run_commit(int64_t left) { commit(left); }

// A member's tick where its run stops skipping (or is off): the run's
// cycles so far, then its own, with R15 at the next member around them.
static inline void stop_and_tick(int64_t left, uint32_t cycles, uint32_t next) {
    g_cpu.R[15] = next;
    if (left > 0) gen_run_commit(left);
    runtime_tick_split(cycles);
    g_cpu.R[15] = next;
}

// A run that is on has something left (it starts with a budget above zero
// and a member skips only while what is left outlasts its cycles), and none
// has nothing left, so what is left says whether there is a run (here and
// where a run is left). R15 is stored here first: the step into a member that
// reads no R15 while skipping leaves it out.
int gen_run_step_slow(int64_t left, uint32_t cycles, uint32_t next) {
    stop_and_tick(left, cycles, next);
    return ask_and_trace();
}

template <uint32_t K, uint32_t Wait>
int gen_step_k(uint32_t next) {
    return gen_step(K + reinterpret_cast<const uint8_t*>(&g_runtime_waits)[Wait], next);
}

template <uint32_t K, uint32_t Wait>
int gen_run_step_slow_k(int64_t left, uint32_t next) {
    return gen_run_step_slow(left, K + reinterpret_cast<const uint8_t*>(&g_runtime_waits)[Wait], next);
}

template <uint32_t K, uint32_t Wait>
int gen_run_end_k(int64_t left, uint32_t next) {
    return gen_run_end(left, K + reinterpret_cast<const uint8_t*>(&g_runtime_waits)[Wait], next);
}

template <uint32_t K, uint32_t Seq, uint32_t NonSeq>
void gen_run_close_k(int64_t left) {
    const uint8_t* const waits = reinterpret_cast<const uint8_t*>(&g_runtime_waits);
    gen_run_close(left, K + waits[Seq] + waits[NonSeq] + waits[Seq]);
}

template <uint32_t K, uint32_t Seq, uint32_t NonSeq>
void gen_run_tick_slow_k(int64_t left) {
    const uint8_t* const waits = reinterpret_cast<const uint8_t*>(&g_runtime_waits);
    gen_run_tick_slow(left, K + waits[Seq] + waits[NonSeq] + waits[Seq]);
}

template <uint32_t K, uint32_t Seq, uint32_t NonSeq>
void gen_tick_front_k() {
    const uint8_t* const waits = reinterpret_cast<const uint8_t*>(&g_runtime_waits);
    runtime_tick_split(K + waits[Seq] + waits[NonSeq] + waits[Seq]);
}

// What close_runs writes: a taken branch's 3 + S + N + S of either width.
#define TOVA_BRANCH_K(w)                                                                                   \
    template void gen_run_close_k<3u, offsetof(RuntimeWaitTable, s##w[8]), offsetof(RuntimeWaitTable, n##w[8])>( \
        int64_t);                                                                                          \
    template void gen_run_tick_slow_k<3u, offsetof(RuntimeWaitTable, s##w[8]),                             \
                                      offsetof(RuntimeWaitTable, n##w[8])>(int64_t);                       \
    template void gen_tick_front_k<3u, offsetof(RuntimeWaitTable, s##w[8]), offsetof(RuntimeWaitTable, n##w[8])>();
TOVA_BRANCH_K(16)
TOVA_BRANCH_K(32)
#undef TOVA_BRANCH_K

// What the generator writes: K 1 to 4, the cartridge's waits.
#define TOVA_STEPS_K_AT(k, w)                                                                  \
    template int gen_step_k<k, offsetof(RuntimeWaitTable, w)>(uint32_t);                   \
    template int gen_run_step_slow_k<k, offsetof(RuntimeWaitTable, w)>(int64_t, uint32_t); \
    template int gen_run_end_k<k, offsetof(RuntimeWaitTable, w)>(int64_t, uint32_t);
#define TOVA_STEPS_K(w) TOVA_STEPS_K_AT(1u, w) TOVA_STEPS_K_AT(2u, w) TOVA_STEPS_K_AT(3u, w) TOVA_STEPS_K_AT(4u, w)
TOVA_STEPS_K(n16[8])
TOVA_STEPS_K(s16[8])
TOVA_STEPS_K(n32[8])
TOVA_STEPS_K(s32[8])
#undef TOVA_STEPS_K
#undef TOVA_STEPS_K_AT

// The same tick, check and trace as gen_run_step_slow: where a run starts
// they are what gen_run_open asks (a run that fits answers the check).
int64_t gen_run_step_reopen(int64_t left, uint32_t cycles, uint32_t next) {
    stop_and_tick(left, cycles, next);
    return gen_run_open();
}

// Out of line, so a run member's slow side is one call where it stops.
void gen_run_tick_slow(int64_t left, uint32_t cycles) {
    if (left > 0) commit(left);
    runtime_tick_split(cycles);
}

// A run that was already off starts again at the next member where one
// fits (one that stops here has no budget left for it): the tick's tests
// are a part of the run's, so this tick is the new run's first charge. Else
// the run's cycles so far and the tick.
int64_t gen_ram_tick_slow(int64_t left, uint32_t cycles) {
    if (left > 0) commit(left);
    if (g_event_budget > static_cast<int64_t>(cycles) && runtime_run_fits_body<true>()) {
        g_run_read_pc = 0;
        return g_event_budget - static_cast<int64_t>(cycles);
    }
    runtime_tick_split(cycles);
    return 0;
}

// RUNTIME_RUN_TICK's two ways, each with the run's charge after it: what is
// left past the tick, or where the run stops, all of it before the tick.
void gen_run_close(int64_t left, uint32_t cycles) {
    if (left > static_cast<int64_t>(cycles)) {
        commit(left - static_cast<int64_t>(cycles));
        g_close_clock = g_runtime_cycles;
        g_close_epoch = g_runtime_state_epoch;
        return;
    }
    if (left > 0) gen_run_commit(left);
    runtime_tick_split(cycles);
}

// The close as it is, the return's test left to the site (gen_run_close_return).
int gen_run_close_only(int64_t left, uint32_t cycles) {
    gen_run_close(left, cycles);
    return 0;
}

// The member's tick as RUNTIME_RUN_TICK (inside the run while what is left
// outlasts it, else as where a run stops skipping), the run's charge, then
// the next frame's opening. A run still on at its end fitted where it
// started, and nothing it did since moves what the check and the trace read
// but R15: past the first 16 KB the check answers as it did there.
int gen_run_end(int64_t left, uint32_t cycles, uint32_t next) {
    if (left <= static_cast<int64_t>(cycles)) return gen_run_step_slow(left, cycles, next);
    g_cpu.R[15] = next;
    commit(left - static_cast<int64_t>(cycles));
    return next > 0x3FFFu ? 0 : ask_and_trace();
}

template <uint32_t Thumb, uint32_t Resume>
bool gen_chain_enter(uint32_t pc, const DispatchEntry* table) {
    return dispatch_chain_enter(pc, Thumb, Resume, table);
}
template bool gen_chain_enter<0, 0>(uint32_t, const DispatchEntry*);
template bool gen_chain_enter<0, 1>(uint32_t, const DispatchEntry*);
template bool gen_chain_enter<1, 0>(uint32_t, const DispatchEntry*);
template bool gen_chain_enter<1, 1>(uint32_t, const DispatchEntry*);

template <uint32_t Thumb>
uint32_t gen_chain_enter_run(uint32_t pc, const DispatchEntry* table, int64_t left) {
    return dispatch_chain_enter_run(pc, Thumb, table, gen_run_pending(left));
}
template uint32_t gen_chain_enter_run<0>(uint32_t, const DispatchEntry*, int64_t);
template uint32_t gen_chain_enter_run<1>(uint32_t, const DispatchEntry*, int64_t);

thread_local uint64_t g_gen_call_slow_calls = 0;
uint64_t gen_call_slow_count() { return g_gen_call_slow_calls; }

// Apart, so the common way keeps no frame: it ends in a jump to the callee's
// dispatch.
[[gnu::noinline, gnu::cold]] static int call_pushed_slow(uint32_t ret, uint32_t cycles, uint32_t target) {
    ++g_gen_call_slow_calls;
    call_push_return_inline(ret);
    runtime_tick_split(cycles);
    return runtime_call_enter(ret, target);
}

// What a call's common way reads on one load of the switch word: the push's
// trace, the tick's machine part and the plain dispatch path's switches.
constexpr uint32_t kCallSwitches =
    kTickSwitches | kSwitchHostService | kSwitchCycleProbe | kSwitchTraceEnabled | kPlainDispatchSwitches;
static_assert((kCallSwitches & kSwitchTraceEnabled) != 0, "the push's trace is one of the word's bits");

// The push's room, the tick's in-place answer and the plain dispatch path's
// switches are asked together before any acts: none reads what another
// writes. Then the callee is entered in this frame where its row is cached;
// anything else is the loop's.
int gen_call(uint32_t ret, uint32_t cycles, uint32_t target) {
    const uint32_t depth = g_call_return_depth;
    const gba::GbaIo* io = g_active_whole_io;
    if (__builtin_expect(!call_push_fits<true>(depth) || !io || runtime_switches_on(kCallSwitches) != 0 ||
                             !runtime_tick_plain_in_place(*io, cycles),
                         0))
        return call_pushed_slow(ret, cycles, target);
    call_push_at(depth, ret);
    runtime_tick_counters(cycles);
    return dispatch_detail::call_enter<true>(ret, target);
}

// A run still on asked all of gen_call's tests where it started but the
// room, the budget and the dispatch path's own switches: the run's trace,
// tick and machine switches are among its own.
static_assert((kCallSwitches & ~(kRunFitsSwitches | kPlainDispatchSwitches)) == 0,
              "a run on answers the call's other tests");

// The caller's run again where the callee came back to its return (R15
// already there) in ARM state: its budget, 0 where none fits. fits: a run
// is known to fit there.
static inline int64_t run_past_call(bool fits) {
    if (g_cpu.cpsr & CPSR_T_BIT) return 0;
    if (!fits && !runtime_run_fits_body<true>()) return 0;
    g_run_read_pc = 0;
    return g_event_budget;
}

// The run's charge was its leave before the call, and the next member's
// opening starts the run again: one call for the three. With the run on,
// the call's own frame asks nothing (the run fitted where it started, and
// nothing since moves what the check reads but R15), and where the call
// leaves it on the callee's opening and the return's need not ask either.
int64_t gen_call_run(uint32_t ret, uint32_t cycles, uint32_t target, int64_t left) {
    const uint32_t depth = g_call_return_depth;
    if (__builtin_expect(left <= static_cast<int64_t>(cycles) || !call_push_fits<true>(depth) ||
                             runtime_switches_on(kPlainDispatchSwitches) != 0,
                         0)) {
        if (left > 0) commit(left);
        if (gen_call(ret, cycles, target)) return -1;
    } else {
        // The run's charge and the call's tick in one: what is left past them
        // is the budget. Its reading context is made already: the site's
        // RUNTIME_RUN_NOTE_READ made it before the BX.
        assert(g_run_read_pc == 0);
        run_call_charge<true>(ret, cycles, left);
        // Only a close inside this callee answers for its return.
        g_close_clock = ~uint64_t{0};
        // The site's BX set CPSR.T from the target's bit.
        const bool straight = dispatch_detail::call_dispatch<true>(
            target, target & 1u, [target] { runtime_run_dispatch_loop(target); },
            [depth, ret](uint32_t pc, bool resume) {
                if (!resume && !(&g_runtime_fn_entry_hook && g_runtime_fn_entry_hook))
                    g_open_carry = OpenCarry{g_runtime_cycles, g_runtime_state_epoch, pc};
                if (ret > 0x3FFFu) g_call_return_kept = depth + 1u;
            },
            // A run handed back is this call's to take: none inside the loop.
            [] { g_call_return_kept = 0; });
        g_open_carry.pc = kNoCarry;
        g_call_return_kept = 0;
        if (const int64_t handed = g_handed_left; handed > 0) {
            // The callee's return was to ret (its test asked it), with no jump.
            assert(straight && g_cpu.R[15] == ret);
            g_handed_left = 0;
            return handed;
        }
        if (dispatch_detail::call_came_back(ret)) return -1;
        return run_past_call(straight && g_close_clock == g_runtime_cycles && g_close_epoch == g_runtime_state_epoch &&
                            ret > 0x3FFFu);
    }
    return run_past_call(false);
}

// A call that came back has no cycles left to tick, and a tick of none does
// nothing: only R15 and the next frame's check are left.
int gen_call_step(uint32_t ret, uint32_t cycles, uint32_t target, uint32_t next) {
    if (gen_call(ret, cycles, target)) return 1;
    g_cpu.R[15] = next;
    return ask_and_trace();
}

int gen_call_tick(uint32_t ret, uint32_t cycles, uint32_t target, uint32_t pc) {
    if (gen_call(ret, cycles, target)) return 1;
    g_cpu.R[15] = pc;
    return 0;
}

// runtime_mem_cycles, then runtime_prefetch_adjust of overlay_runtime_arm.h.
template <uint32_t Width, uint32_t Extra, uint32_t Thumb>
uint32_t gen_data_cycles(uint32_t address, uint32_t pc) {
    const uint32_t mc = runtime_mem_cycles_inline(address, Width, 0);
    if (address > 0x07FFFFFFu || !g_runtime_waits.prefetch_enabled) return mc;
    return mc + static_cast<uint32_t>(gen_prefetch_stall_delta(static_cast<int32_t>(mc + Extra), pc, Thumb));
}

#define TOVA_GEN_DATA_CYCLES(w)                                  \
    template uint32_t gen_data_cycles<w, 0, 0>(uint32_t, uint32_t); \
    template uint32_t gen_data_cycles<w, 0, 1>(uint32_t, uint32_t); \
    template uint32_t gen_data_cycles<w, 1, 0>(uint32_t, uint32_t); \
    template uint32_t gen_data_cycles<w, 1, 1>(uint32_t, uint32_t);
TOVA_GEN_DATA_CYCLES(1)
TOVA_GEN_DATA_CYCLES(2)
TOVA_GEN_DATA_CYCLES(4)
#undef TOVA_GEN_DATA_CYCLES

template <uint32_t Kind, uint32_t Aux>
void gen_trace_event(uint32_t pc, uint32_t address, uint32_t value) {
    runtime_trace_event(Kind, pc, address, value, Aux);
}

// What generated code traces (overlay_runtime_arm.h's kinds): a store of
// each size (kind 4) and a branch taken inside its function (kind 5).
template void gen_trace_event<4, 1>(uint32_t, uint32_t, uint32_t);
template void gen_trace_event<4, 2>(uint32_t, uint32_t, uint32_t);
template void gen_trace_event<4, 4>(uint32_t, uint32_t, uint32_t);
template void gen_trace_event<5, 0>(uint32_t, uint32_t, uint32_t);

}  // namespace oxbow
