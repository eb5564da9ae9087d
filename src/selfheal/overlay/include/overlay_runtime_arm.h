/* The header every compiled overlay includes. An overlay links against
   nothing of the program: every runtime name the generated body uses is
   mapped here onto the callback table that overlay_init stored in g_ovl
   (or copied, TOVA_OVL_TABLE_COPY).
   The same text builds as C (tcc) and as C++ (g++ -x c++). */
#ifndef TOVA_OVERLAY_RUNTIME_ARM_H
#define TOVA_OVERLAY_RUNTIME_ARM_H

#include <stdint.h>

#include "overlay_abi.h"
#include "runtime/arm/call_return_stack.h"

#if defined(__GNUC__) && !defined(__TINYC__)
#pragma GCC diagnostic ignored "-Wunused-variable"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#pragma GCC diagnostic ignored "-Wunused-label"
#endif

/* A function's copy of a front once in the unit, so the large functions'
   inlining is left to their own bodies (forms always inline where the call
   would cost more than they do: TOVA_ALWAYS_INLINE, of cpu_flags_inline.h). */
#if defined(__GNUC__) && !defined(__TINYC__)
#define OVL_OUT_OF_LINE static __attribute__((noinline, unused))
#else
#define OVL_OUT_OF_LINE static
#endif

#ifdef TOVA_OVL_TABLE_COPY
/* A compiled unit's own copy of the table, which overlay_init fills: every
   slot is one load from the unit's data, not a load of the pointer first. */
static GbaOverlayCallbacks ovl_table_copy;
#define g_ovl (&ovl_table_copy)
#else
#ifdef __cplusplus
extern "C" {
#endif
extern const GbaOverlayCallbacks* g_ovl;
#ifdef __cplusplus
}
#endif
#endif

#define g_cpu (*g_ovl->cpu)
#define g_runtime_resume_pc (*g_ovl->resume_pc)
#define g_runtime_fn_entry_hook (*g_ovl->fn_entry_hook)
#define g_runtime_native_ram_base (*g_ovl->ram_base)
#define g_runtime_waits (*g_ovl->waits)
#define g_runtime_insn_trace (*g_ovl->insn_trace)

/* The condition, shift and flag helpers only read and write the CPU record:
   their bodies are the runtime's own, inline (the table's slots for them
   carry the same functions for callers that want a call). */
#define TOVA_CPU_FLAGS_CALL_INLINE
#include "runtime/arm/cpu_flags_inline.h"

/* Work RAM's n-aligned slot at address (a mirror folded) in the view's
   arrays: every work-RAM access in place takes its bytes here. */
TOVA_ALWAYS_INLINE uint8_t* ovl_work_ram_slot(uint32_t address, uint32_t n) {
    const GbaOverlayWorkRam* w = g_ovl->work_ram;
    return (address & 0x01000000u) ? w->iwram + (address & (0x7FFFu & ~(n - 1u)))
                                   : w->ewram + (address & (0x3FFFFu & ~(n - 1u)));
}
/* The host bytes of n at address in work RAM where they lie whole in their
   array and the view's bus is the active one, else null. */
static inline uint8_t* ovl_ram_in_place(uint32_t address, uint32_t n) {
    const GbaOverlayWorkRam* w = g_ovl->work_ram;
    if ((address >> 24) - 2u >= 2u || *w->active_bus != w->bus) return 0;
    if ((address >> 24) == 2u) return (address & 0x3FFFFu) <= 0x40000u - n ? ovl_work_ram_slot(address, 1u) : 0;
    return (address & 0x7FFFu) <= 0x8000u - n ? ovl_work_ram_slot(address, 1u) : 0;
}
/* The reading context a load from code at pc leaves on the view's bus. */
TOVA_ALWAYS_INLINE void ovl_set_reading_context(uint32_t pc) {
    const GbaOverlayWorkRam* w = g_ovl->work_ram;
    *w->access_pc = pc;
    *w->bios_readable = pc <= 0x3FFFu;
    *w->access_thumb = (g_cpu.cpsr & CPSR_T_BIT) != 0u;
}
/* The low width bytes of value at p, whose address is width-aligned. g++
   stores a halfword or word in one move: the bytes are an array of bytes,
   so the move is a copy (a typed store through a cast pointer would be
   undefined). */
TOVA_ALWAYS_INLINE void ovl_put(uint8_t* p, uint32_t width, uint32_t value) {
#if defined(__GNUC__) && !defined(__TINYC__)
    if (width == 4u) {
        __builtin_memcpy(p, &value, 4);
        return;
    }
    if (width == 2u) {
        const uint16_t h = (uint16_t)value;
        __builtin_memcpy(p, &h, 2);
        return;
    }
#endif
    p[0] = (uint8_t)value;
    if (width >= 2u) p[1] = (uint8_t)(value >> 8);
    if (width == 4u) {
        p[2] = (uint8_t)(value >> 16);
        p[3] = (uint8_t)(value >> 24);
    }
}
/* The bus bridge's own work-RAM case in place, as the program's loads and
   stores take it: a load with no read override leaves its reading context,
   a store with no observer marks the idle loops disturbed; anything else is
   the table's call. Once in the unit: most of a cartridge function's loads
   outside runs are not of work RAM. */
OVL_OUT_OF_LINE uint32_t ovl_read(uint32_t address, uint32_t n) {
    const GbaOverlayWorkRam* w = g_ovl->work_ram;
    const uint8_t* p = (*w->switches & w->read_override_bit) ? 0 : ovl_ram_in_place(address, n);
    uint32_t v;
    if (!p) return n == 4u ? g_ovl->read32(address) : n == 2u ? g_ovl->read16(address) : g_ovl->read8(address);
    ovl_set_reading_context(g_cpu.R[15]);
    v = p[0];
    if (n >= 2u) v |= (uint32_t)p[1] << 8;
    if (n == 4u) v |= (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
    return v;
}
OVL_OUT_OF_LINE void ovl_write(uint32_t address, uint32_t value, uint32_t n) {
    uint8_t* p = ovl_ram_in_place(address & ~(n - 1u), n);
    if (!p || *g_ovl->work_ram->observer) {
        if (n == 4u) g_ovl->write32(address, value);
        else if (n == 2u) g_ovl->write16(address, value);
        else g_ovl->write8(address, value);
        return;
    }
    ovl_put(p, n, value);
    ++*g_ovl->idle_disturb_epoch;
}
#define bus_read_u8(a) ovl_read((a), 1u)
#define bus_read_u16(a) ovl_read((a), 2u)
#define bus_read_u32(a) ovl_read((a), 4u)
#define bus_write_u8(a, v) ovl_write((a), (uint32_t)(v), 1u)
#define bus_write_u16(a, v) ovl_write((a), (uint32_t)(v), 2u)
#define bus_write_u32(a, v) ovl_write((a), (uint32_t)(v), 4u)

#define runtime_dispatch(t) g_ovl->dispatch(t)
#define runtime_call_push_return(r) g_ovl->call_push_return(r)
#define runtime_call_should_return(t) ((int)g_ovl->call_should_return(t))
#define runtime_call_cancel_return(r) g_ovl->call_cancel_return(r)
/* The tick, the step between two frames and a frame's opening are the
   runtime's own fronts, one call each: they read its state in place, where
   an overlay would reach each word through the table. A tick of no cycles
   changes nothing in any of the tick's forms unless an I/O store left
   cycles owed, so none is made otherwise (the tick after a call's return
   has none left). */
TOVA_ALWAYS_INLINE void ovl_tick_some(uint32_t n) {
    if (n || *g_ovl->work_ram->fetch_owed) g_ovl->tick(n);
}
#define runtime_tick(n) ovl_tick_some((uint32_t)(n))
#define runtime_call_room() (*g_ovl->call_depth < RUNTIME_LINK_CALL_DEPTH)
#define RUNTIME_CALL(ret, cyc, target) do { runtime_call_push_return(ret); runtime_tick(cyc); (cyc) = 0u; \
    runtime_dispatch(target); if (g_cpu.R[15] != (ret)) { runtime_call_cancel_return(ret); return; } } while (0)
#define runtime_should_yield() ((int)g_ovl->should_yield())
/* A cartridge function's entry hook and its first frame's opening, one call
   (the unit joins them where the body has them in a row; RUNTIME_RUN_ENTER
   where that frame opens a run). */
#define tova_ovl_enter(pc) ((int)g_ovl->enter(pc))
#define tova_gen_step(n, next) ((int)g_ovl->step((uint32_t)(n), (next)))
#define tova_gen_step_k(n, k, w, next) tova_gen_step(n, next)
#define tova_gen_tick(n, pc) do { g_cpu.R[15] = (pc); runtime_tick(n); } while (0)
#define RUNTIME_CALL_STEP(ret, cyc, target, next) do { \
    RUNTIME_CALL(ret, cyc, target); if (tova_gen_step(cyc, next)) return; } while (0)
#define RUNTIME_CALL_TICK(ret, cyc, target, pc) do { RUNTIME_CALL(ret, cyc, target); tova_gen_tick(cyc, pc); } while (0)
/* A frame's opening: R15, the yield check, then the trace (1: yield). */
#define tova_gen_open(pc) ((int)g_ovl->open(pc))
/* A run: where it starts with every check answering in place, its members
   skip the yield check and hold their cycles back while the budget outlasts
   them. acc counts down what the budget has left after the cycles held so
   far (0: no run), as in the program's build: a member skips while that
   outlasts its own cycles, and the run charges the budget less it in one
   tick where it ends or leaves (before any access past work RAM). Flags are
   set as with no run. */
static uint32_t ovl_run_read_pc;
static inline uint32_t ovl_run_fits(int64_t* left) {
    ovl_run_read_pc = 0u;
    if (!g_ovl->run_fits()) {
        *left = 0;
        return 0u;
    }
    *left = *g_ovl->event_budget;
    return 1u;
}
/* The reading context the run's last load leaves, where the run is left. */
static inline void ovl_run_set_context(void) { ovl_set_reading_context(ovl_run_read_pc); }
/* A run fitted where it started and nothing it did since can change what
   that found, so its tick only moves the counters, as the program's build
   charges it. */
TOVA_ALWAYS_INLINE void ovl_run_commit(int64_t left) {
    const GbaOverlayWorkRam* w = g_ovl->work_ram;
    const uint64_t held = (uint64_t)(*w->budget - left);
    if (ovl_run_read_pc) ovl_run_set_context();
    *w->cycles += held;
    *w->pending_cycles += held;
    *w->budget = left;
}
/* RUNTIME_RAM_TICK's slow side, R15 at the next member: the run left, then,
   where a run fits, a new run from the next member that holds this tick
   (what it has left), else the tick (0). */
static inline int64_t ovl_ram_tick_slow(int64_t left, uint32_t n) {
    int64_t fresh;
    if (left > 0) ovl_run_commit(left);
    if (*g_ovl->event_budget > (int64_t)n && ovl_run_fits(&fresh)) return fresh - (int64_t)n;
    runtime_tick(n);
    return 0;
}
#define runtime_run_fits() ovl_run_fits(&_racc)
#define runtime_run_keeps(a) ((((uint32_t)(a) >> 24) - 2u) < 2u)
#define runtime_run_should_yield() runtime_should_yield()
#define RUNTIME_RUN_LEAVE(run, acc) do { if ((acc) > 0) { ovl_run_commit(acc); (run) = 0u; (acc) = 0; } } while (0)
#define RUNTIME_RUN_TICK(run, acc, n) do { \
    if ((acc) > (int64_t)(n)) (acc) -= (n); \
    else { RUNTIME_RUN_LEAVE(run, acc); runtime_tick(n); } } while (0)
#define RUNTIME_RUN_TICK_K(run, acc, n, k, s, ns) RUNTIME_RUN_TICK(run, acc, n)
/* A run on found the trace off, and only host code turns it on: the checks
   wait for where the run stops. A skipping run stores R15 only there, as
   the program's build does (a member that reads it stores it itself). */
#define RUNTIME_RUN_STEP(run, acc, n, next) do { \
    if ((acc) > (int64_t)(n)) (acc) -= (n); \
    else { g_cpu.R[15] = (next); RUNTIME_RUN_LEAVE(run, acc); runtime_tick(n); \
           g_cpu.R[15] = (next); if (runtime_run_should_yield()) return; \
           if (g_runtime_insn_trace) runtime_insn_fp(); } } while (0)
/* The flags a step carries are set only where the run stops: while it
   skips, a later member sets them all again or reads them from the values
   it holds (_racc > 0), and a leave sets the ones held back. */
#define RUNTIME_RUN_STEP_FLAGS(run, acc, n, flags, next) do { \
    if ((acc) > (int64_t)(n)) (acc) -= (n); \
    else { flags; RUNTIME_RUN_STEP(run, acc, n, next); } } while (0)
/* The same where the run starts again at the next member whenever the
   step finds it stopped (the emitter places these where that is sound). */
#define RUNTIME_RUN_RESTEP_FLAGS(run, acc, n, flags, next) do { \
    if ((acc) > (int64_t)(n)) (acc) -= (n); \
    else { flags; g_cpu.R[15] = (next); RUNTIME_RUN_LEAVE(run, acc); runtime_tick(n); \
           g_cpu.R[15] = (next); RUNTIME_RUN_OPEN(run, acc); } } while (0)
#define RUNTIME_RUN_RESTEP(run, acc, n, next) RUNTIME_RUN_RESTEP_FLAGS(run, acc, n, (void)0, next)
#define RUNTIME_RUN_STEP_K(run, acc, n, k, w, next) RUNTIME_RUN_STEP(run, acc, n, next)
#define RUNTIME_RUN_STEP_FLAGS_K(run, acc, n, k, w, flags, next) RUNTIME_RUN_STEP_FLAGS(run, acc, n, flags, next)
#define RUNTIME_RUN_LEAVE_FLAGS(run, acc, flags) do { if ((acc) > 0) { flags; } RUNTIME_RUN_LEAVE(run, acc); } while (0)
/* A run's end: its last tick, the run charged, then the next frame's opening. */
#define RUNTIME_RUN_END(run, acc, n, next) do { \
    g_cpu.R[15] = (next); RUNTIME_RUN_TICK(run, acc, n); RUNTIME_RUN_LEAVE(run, acc); \
    if (tova_gen_open(next)) return; } while (0)
#define RUNTIME_RUN_END_K(run, acc, n, k, w, next) RUNTIME_RUN_END(run, acc, n, next)
#define RUNTIME_RUN_OPEN(run, acc) do { \
    ovl_run_read_pc = 0u; (acc) = g_ovl->run_open(); if ((acc) < 0) return; (run) = (acc) > 0 ? 1u : 0u; } while (0)
#define RUNTIME_RUN_ENTER(run, acc, pc) do { \
    ovl_run_read_pc = 0u; (acc) = g_ovl->enter_run(pc); if ((acc) < 0) return; (run) = (acc) > 0 ? 1u : 0u; } while (0)
#define RUNTIME_RUN_OPEN_AT(run, acc, pc) do { g_cpu.R[15] = (pc); RUNTIME_RUN_OPEN(run, acc); } while (0)
/* A link call kept inside the caller's run: the reading context its last
   load leaves, made before the call's frame writes R15 and the state bit,
   then the run charged with the call in one call that starts the run again
   at the return where one fits (nothing of the run's own load is left). */
#define RUNTIME_RUN_NOTE_READ(run, acc) do { \
    if ((run) && ovl_run_read_pc) { ovl_run_set_context(); ovl_run_read_pc = 0u; } } while (0)
#define RUNTIME_CALL_RUN(run, acc, ret, cyc, target) do { \
    (acc) = g_ovl->call_run((ret), (cyc), (target), (acc)); if ((acc) < 0) return; \
    ovl_run_read_pc = 0u; (run) = (acc) > 0 ? 1u : 0u; (cyc) = 0u; } while (0)
/* An access's cycles, read from the active machine's table in place: 1
   past the memory map, SRAM's 8-bit bus with no sequential mode. */
static inline uint32_t ovl_mem_cycles(uint32_t a, uint32_t w, uint32_t s) {
    const RuntimeWaitTable* t = **g_ovl->active_waits;
    const uint32_t r = a >> 24;
    if (a > 0x0FFFFFFFu) return 1u;
    if (r >= 14u) return t->n16[r] + 1u;
    if (w == 4u) return (uint32_t)(s ? t->s32[r] : t->n32[r]) + 1u;
    return (uint32_t)(s ? t->s16[r] : t->n16[r]) + 1u;
}
#define runtime_mem_cycles(a, w, s) ovl_mem_cycles((a), (uint32_t)(w), (uint32_t)(s))
#define runtime_mul_cycles(o, s, k) g_ovl->mul_cycles((o), (uint32_t)(s), (uint32_t)(k))
#define runtime_mrs_cpsr() g_ovl->mrs_cpsr()
#define runtime_mrs_spsr() g_ovl->mrs_spsr()
#define runtime_msr_cpsr(v, f) g_ovl->msr_cpsr((v), (f))
#define runtime_msr_spsr(v, f) g_ovl->msr_spsr((v), (f))
#define runtime_read_user_reg(n) g_ovl->read_user_reg(n)
#define runtime_write_user_reg(n, v) g_ovl->write_user_reg((n), (v))
#define runtime_exception_return(t) g_ovl->exception_return(t)
#define runtime_exception_return_refill(t) g_ovl->exception_return_refill(t)
#define runtime_restore_cpsr_from_spsr() g_ovl->restore_cpsr_from_spsr()
#define runtime_insn_fp() g_ovl->insn_fp()
#define runtime_trace_event(k, p, a, v, x) g_ovl->trace_event((k), (p), (a), (v), (x))
#define runtime_unimplemented_op(name, pc) g_ovl->unimplemented_op((name), (pc))
#define runtime_idle_backedge(site) g_ovl->idle_backedge(site)
/* The entry hook's call only while a hook is enabled, as the bridge asks. */
TOVA_ALWAYS_INLINE int ovl_mod_function_entry(uint32_t pc, uint32_t thumb, ArmCpuState* cpu) {
#if defined(__GNUC__) && !defined(__TINYC__)
    if (!__atomic_load_n(g_ovl->mod_hooks_active, __ATOMIC_ACQUIRE)) return 0;
#else
    if (!*(const volatile int*)g_ovl->mod_hooks_active) return 0;
#endif
    return (int)g_ovl->mod_function_entry(pc, thumb, cpu);
}
#define gba_mod_function_entry(pc, t, cpu) ovl_mod_function_entry((pc), (uint32_t)(t), (cpu))

#define RUNTIME_TRACE_MEM_WRITE 4u
#define RUNTIME_TRACE_BRANCH 5u
#define RUNTIME_TRACE_EXCHANGE 2u

static inline int runtime_trace_enabled(void) { return *g_ovl->trace_enabled; }
static inline uint32_t cpsr_c(void) { return (g_cpu.cpsr >> 29) & 1u; }
static inline uint32_t cpsr_n(void) { return (g_cpu.cpsr >> 31) & 1u; }
static inline uint32_t cpsr_z(void) { return (g_cpu.cpsr >> 30) & 1u; }
static inline uint32_t cpsr_v(void) { return (g_cpu.cpsr >> 28) & 1u; }

/* Both fetches at a branch target in the state that will run it. */
static inline uint32_t runtime_refill_cycles(uint32_t target, uint32_t thumb) {
    if (target > 0x0FFFFFFFu) return 0u;
    {
        const uint32_t r = target >> 24;
        if (thumb) return (uint32_t)g_runtime_waits.n16[r] + g_runtime_waits.s16[r];
        return (uint32_t)g_runtime_waits.n32[r] + g_runtime_waits.s32[r];
    }
}

/* Both fetches at a target below region 16 (a work-RAM overlay's own member). */
static inline uint32_t runtime_refill_cycles_near(uint32_t target, uint32_t thumb) {
    const uint32_t r = target >> 24;
    if (thumb) return (uint32_t)g_runtime_waits.n16[r] + g_runtime_waits.s16[r];
    return (uint32_t)g_runtime_waits.n32[r] + g_runtime_waits.s32[r];
}

/* The same for a BX at from (bit 0: its set). Toward no memory, r15 keeps
   from until the dispatch miss reads it: the CPU runs there what from's
   pipeline prefetched. */
static inline uint32_t runtime_bx_refill_cycles(uint32_t target, uint32_t thumb, uint32_t from) {
    if (__builtin_expect(runtime_target_in_no_memory(target), 0)) {
        g_cpu.R[15] = from;
        return 0u;
    }
    return runtime_refill_cycles(target, thumb);
}

/* The cartridge prefetcher's correction of a data access of data_cycles
   from code at pc, in place: the halfwords it holds ahead of the fetch
   shorten the stall, up to the slots left free; a shadow tick leaves its
   head where it was. */
static inline int32_t ovl_prefetch_stall_delta(int32_t data_cycles, uint32_t pc, uint32_t thumb) {
    RuntimeWaitTable* t = g_ovl->waits;
    const uint32_t region = pc >> 24;
    if (region < 8u || region > 13u || !t->prefetch_enabled) return 0;
    {
        const int32_t s = t->s16[region], n = t->n16[region];
        const int one_slot = data_cycles <= s + 1;
        const uint32_t fetch = pc + (thumb ? 4u : 8u);
        const uint32_t distance = t->prefetch_head - fetch;
        const uint32_t buffered = distance < 16u ? distance / 2u : 0u;
        uint32_t k = 1u;
        int32_t used = data_cycles;
        if (!one_slot) {
            const uint32_t free_slots = 8u - buffered;
            int32_t g = s + 1;
            while (k < free_slots && data_cycles > g) {
                ++k;
                g = (int32_t)k * s + 1;
            }
            if (data_cycles > g) used = g;
        }
        if (!*g_ovl->shadow_tick) {
            if (!one_slot)
                t->prefetch_head = fetch + 2u * (buffered + k - 1u);
            else if (distance > 15u)
                t->prefetch_head = fetch;
            else if (distance & 1u)
                t->prefetch_head -= 1u;
        }
        return (s - n) - used;
    }
}

/* Cartridge prefetch correction of a data access made from cartridge code. */
static inline uint32_t runtime_prefetch_adjust(uint32_t cycles, uint32_t address, uint32_t pc, uint32_t thumb) {
    if (address > 0x07FFFFFFu || !g_runtime_waits.prefetch_enabled) return 0u;
    return (uint32_t)ovl_prefetch_stall_delta((int32_t)cycles, pc, thumb);
}

/* A single access's wait plus the prefetcher's correction of it. */
static inline uint32_t runtime_data_cycles(uint32_t address, uint32_t width, uint32_t extra, uint32_t pc, uint32_t thumb) {
    const uint32_t mc = runtime_mem_cycles(address, width, 0u);
    return mc + runtime_prefetch_adjust(mc + extra, address, pc, thumb);
}

/* Single loads and stores with their cycles, as the separate steps above. */
#include "selfheal/codegen/overlay_memory.h"

static inline uint32_t runtime_thumb_alu_immediate(uint32_t pc, uint32_t imm) {
    (void)pc;
    return imm;
}

/* The rotated immediate of the ARM data-processing word live at pc. */
static inline uint32_t runtime_native_arm_immediate(uint32_t pc) {
    const uint32_t word = bus_read_u32(pc);
    const uint32_t rot = ((word >> 8) & 15u) * 2u;
    const uint32_t imm = word & 0xFFu;
    return rot ? ((imm >> rot) | (imm << (32u - rot))) : imm;
}

/* Work-RAM code may change under an overlay while it runs (a DMA inside a
   tick, its own stores): its frames check each word as the CPU fetches it,
   through the runtime's own checks, and on a change hand the bridge the two
   words the CPU holds. */
typedef struct OvlRamView {
    const uint8_t* code;
    uint32_t base;
    uint64_t generation;
} OvlRamView;
/* The block's bytes, looked up once on entry for all its checks. */
#define TOVA_RAM_BLOCK_VIEW(n) const OvlRamView _ram_view = ovl_ram_view(_ram_base, (n))
static inline OvlRamView ovl_ram_view(uint32_t base, uint32_t length) {
    OvlRamView v;
    v.code = g_ovl->ram_code_in_place(base, length);
    v.base = base;
    v.generation = *g_ovl->takeover_generation;
    return v;
}
static inline uint32_t ovl_ram_word(const uint8_t* at, uint32_t length) {
    const uint32_t half = (uint32_t)at[0] | (uint32_t)at[1] << 8;
    return length == 2u ? half : half | (uint32_t)at[2] << 16 | (uint32_t)at[3] << 24;
}
static inline int ovl_ram_matches(const OvlRamView* v, uint32_t address, uint32_t expected, uint32_t length) {
    if (v->code && v->generation == *g_ovl->takeover_generation)
        return ovl_ram_word(v->code + (address - v->base), length) == expected;
    return (int)g_ovl->ram_matches(address, expected, length);
}
/* Inline where it is asked: the words and length are constants there. */
TOVA_ALWAYS_INLINE int ovl_ram_refill_matches(const OvlRamView* v, uint32_t address, uint32_t length, uint32_t words,
                                            uint32_t first, uint32_t second, uint32_t third) {
    if (v->code && v->generation == *g_ovl->takeover_generation) {
        const uint8_t* at = v->code + (address - v->base);
        return ovl_ram_word(at, length) == first && (words < 2u || ovl_ram_word(at + length, length) == second) &&
               (words < 3u || ovl_ram_word(at + 2u * length, length) == third);
    }
    return (int)g_ovl->ram_refill_matches(address, length, words, first, second, third);
}
#define runtime_native_ram_instruction_matches(a, e, l) ovl_ram_matches(&_ram_view, (a), (e), (l))
#define runtime_native_ram_refill_matches(a, l, n, f, s, t) ovl_ram_refill_matches(&_ram_view, (a), (l), (n), (f), (s), (t))
#define runtime_native_ram_fetched(pc, f, s, n) g_ovl->ram_fetched((pc), (f), (s), (n))

/* n bytes at at against expect. Inline, so the compiler compares a short
   span of constant length itself. */
TOVA_ALWAYS_INLINE int ovl_span_same(const uint8_t* at, const uint8_t* expect, uint32_t n) {
#if defined(__GNUC__) && !defined(__TINYC__)
    /* As the program's build compares it: pieces of 16 bytes, the last one
       ending at n (bytes it compares twice compare the same), unrolled at
       each site; a span under 16 bytes in words of 8 and 2. */
    typedef uint64_t OvlPiece __attribute__((vector_size(16)));
    uint32_t i = 0;
    if (n >= 16u) {
        OvlPiece a, b, differ;
        __builtin_memcpy(&a, at + n - 16u, 16);
        __builtin_memcpy(&b, expect + n - 16u, 16);
        differ = a ^ b;
#pragma GCC unroll 16
        for (; i + 16u < n; i += 16u) {
            __builtin_memcpy(&a, at + i, 16);
            __builtin_memcpy(&b, expect + i, 16);
            differ |= a ^ b;
        }
        return (differ[0] | differ[1]) == 0;
    }
    {
        uint64_t differ = 0;
        for (; i + 8u <= n; i += 8u) {
            uint64_t a, b;
            __builtin_memcpy(&a, at + i, 8);
            __builtin_memcpy(&b, expect + i, 8);
            differ |= a ^ b;
        }
        for (; i + 2u <= n; i += 2u) {
            uint16_t a, b;
            __builtin_memcpy(&a, at + i, 2);
            __builtin_memcpy(&b, expect + i, 2);
            differ |= (uint16_t)(a ^ b);
        }
        return differ == 0;
    }
#else
    for (uint32_t i = 0; i < n; ++i)
        if (at[i] != expect[i]) return 0;
    return 1;
#endif
}
/* A run's checked span: asked only once the run is on, so the work-RAM
   pointers are the active machine's. */
TOVA_ALWAYS_INLINE int ovl_ram_span_matches(uint32_t address, const uint8_t* expect, uint32_t n) {
    return ovl_span_same(ovl_work_ram_slot(address, 1u), expect, n);
}
#define runtime_ram_span_matches(a, e, n) ovl_ram_span_matches((a), (e), (n))
/* A span compared with the run still off (joined with the refill before
   it): through the block's view, which stands only while the active machine
   is the one it was looked up on; where it doesn't, 0, and the refill's own
   check asks the host. */
TOVA_ALWAYS_INLINE int ovl_ram_view_span_matches(const OvlRamView* v, uint32_t address, const uint8_t* expect,
                                                uint32_t n) {
    if (!v->code || v->generation != *g_ovl->takeover_generation) return 0;
    return ovl_span_same(v->code + (address - v->base), expect, n);
}
#define runtime_ram_joined_span_matches(a, e, n) ovl_ram_view_span_matches(&_ram_view, (a), (e), (n))
/* A store a run keeps its checked words across: to work RAM, and unable to
   write a byte of the block [base, base + length) in any mirror (every
   width writes inside its aligned word). */
static inline int ovl_ram_run_keeps_store(uint32_t address, uint32_t base, uint32_t length) {
    if (!runtime_run_keeps(address)) return 0;
    if ((address >> 24) != (base >> 24)) return 1;
    {
        const uint32_t mask = (base >> 24) == 3u ? 0x7FFFu : 0x3FFFFu;
        return (((address & ~3u) - base + 3u) & mask) >= length + 3u;
    }
}
#define runtime_ram_run_keeps_store(a, n) ovl_ram_run_keeps_store((a), _ram_base, (n))
/* A work-RAM member's tick, R15 at the next one once the run stops: while
   it skips, the next frame stores its own before anything reads it. The next
   member is a run member, so where the run was already off a run that fits
   starts again at it, its words unchecked (ovl_ram_tick_slow). */
#define RUNTIME_RAM_TICK(run, acc, n, next) do { \
    if ((acc) > (int64_t)(n)) (acc) -= (n); \
    else { g_cpu.R[15] = (next); (acc) = ovl_ram_tick_slow((acc), (n)); (run) = (acc) > 0 ? 1u : 0u; } } while (0)
/* The same in a warm loop's pass, where no run starts again: a stop keeps
   the run off until the loop's jump. */
#define RUNTIME_RAM_TICK_HELD(run, acc, n, next) do { \
    if ((acc) > (int64_t)(n)) (acc) -= (n); \
    else { g_cpu.R[15] = (next); RUNTIME_RUN_TICK(run, acc, n); } } while (0)

/* Whether work RAM at address still holds the n bytes the overlay was built
   from: a callee may have copied other code over the caller's. */
static inline int ovl_ram_code_matches(const uint8_t* code, uint32_t address, uint32_t n) {
    const uint8_t* at = ovl_work_ram_slot(address, 1u);
#if defined(__GNUC__) && !defined(__TINYC__)
    return __builtin_memcmp(at, code, n) == 0;
#else
    for (uint32_t i = 0; i < n; ++i)
        if (at[i] != code[i]) return 0;
    return 1;
#endif
}

/* Exits: the loop that entered the overlay takes the target, so the host
   stack stays flat. */
#define OXBOW_TAIL_DISPATCH(x) do { g_ovl->jump(x); return; } while (0)
#define OXBOW_TAIL_DISPATCH_WITH_EXCHANGE(x)                                                     \
    do {                                                                                         \
        const uint32_t _xt = (x);                                                                \
        g_cpu.cpsr = (_xt & 1u) ? (g_cpu.cpsr | CPSR_T_BIT) : (g_cpu.cpsr & ~CPSR_T_BIT);        \
        if (runtime_trace_enabled()) runtime_trace_event(RUNTIME_TRACE_EXCHANGE, _xt & ~1u, _xt & ~1u, _xt, 0u); \
        g_ovl->jump(_xt);                                                                        \
        return;                                                                                  \
    } while (0)
#define OXBOW_TAIL_CALL(name) do { g_ovl->jump(g_cpu.R[15]); return; } while (0)
#define OXBOW_TAIL_SWI(n) do { g_ovl->swi(n); if (!g_ovl->should_yield()) g_ovl->jump(g_cpu.R[15]); return; } while (0)

#endif
