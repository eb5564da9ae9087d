/* The callback table through which a compiled overlay reaches the runtime.
   Its layout is an interface with separately compiled libraries: a version
   word, then 71 pointer slots in this order. Every argument and result is
   32 bits wide (the runtime fills the slots with thumbs where its own
   functions take narrower types), since a C compiler need not widen
   narrower values at a call through a pointer. Includable from C and C++. */
#ifndef TOVA_OVERLAY_ABI_H
#define TOVA_OVERLAY_ABI_H

#include <stdint.h>

#include "gba/bus/runtime_wait_table.h"
#include "runtime/cpu/arm_cpu_state.h"

#define OVERLAY_ABI_VERSION 25u

#ifdef __cplusplus
extern "C" {
#endif

/* What a work-RAM access touches on a machine's bus, as the runtime's own
   inline access does: the two arrays, the reading context a load leaves
   (bool fields, one byte each) and the write observer, all of the bus at
   bus. Pointed at the active bus where a run starts or a work-RAM block is
   entered; an access outside a run takes them only while the active bus
   (*active_bus) is still that one, and a load only while no read override
   is on (its bit in *switches).
   The same view holds the counters a run's charge moves and the cycles an
   I/O store owes the next tick.
   Last, what a run needs to keep across a load of the bus's cartridge as
   the bus's own plain read takes it: the image, its mapped size, whether
   its first pages are paged, and the halfword and word read hooks. */
typedef struct GbaOverlayWorkRam {
    uint8_t* ewram;
    uint8_t* iwram;
    uint32_t* access_pc;
    uint8_t* bios_readable;
    uint8_t* access_thumb;
    void* const* observer;
    const void* bus;
    void* const* active_bus;
    const uint32_t* switches;
    uint32_t read_override_bit;
    uint64_t* cycles;
    uint64_t* pending_cycles;
    int64_t* budget;
    const uint32_t* fetch_owed;
    const uint8_t* const* rom;
    const uint64_t* rom_size;
    const uint8_t* rom_paged;
    void* const* rom_read16_override;
    void* const* rom_read32_override;
} GbaOverlayWorkRam;

typedef struct GbaOverlayCallbacks {
    uint32_t version;
    ArmCpuState* cpu;                                                    /* 1 */
    const uint32_t* insn_trace;                                          /* 2 */
    uint64_t* cycles;                                                    /* 3 */
    const uint32_t* break_pc;                                            /* 4 */
    uint32_t (*read32)(uint32_t address);                                /* 5 */
    uint32_t (*read16)(uint32_t address);                                /* 6 */
    uint32_t (*read8)(uint32_t address);                                 /* 7 */
    void (*write32)(uint32_t address, uint32_t value);                   /* 8 */
    void (*write16)(uint32_t address, uint32_t value);                   /* 9 */
    void (*write8)(uint32_t address, uint32_t value);                    /* 10 */
    uint32_t (*cond_passes)(uint32_t cond);                              /* 11 */
    uint32_t (*shift_lsl)(uint32_t value, uint32_t amount, uint32_t set_carry); /* 12 */
    uint32_t (*shift_lsr)(uint32_t value, uint32_t amount, uint32_t set_carry); /* 13 */
    uint32_t (*shift_asr)(uint32_t value, uint32_t amount, uint32_t set_carry); /* 14 */
    uint32_t (*shift_ror)(uint32_t value, uint32_t amount, uint32_t set_carry); /* 15 */
    void (*set_nz)(uint32_t result);                                     /* 16 */
    void (*set_nzc_logic)(uint32_t result, uint32_t carry);              /* 17 */
    void (*set_nzcv_add)(uint32_t a, uint32_t b, uint32_t result);       /* 18 */
    void (*set_nzcv_adc)(uint32_t a, uint32_t b, uint32_t carry, uint32_t result); /* 19 */
    void (*set_nzcv_sub)(uint32_t a, uint32_t b, uint32_t result);       /* 20 */
    void (*set_nzcv_sbc)(uint32_t a, uint32_t b, uint32_t carry, uint32_t result); /* 21 */
    /* A guest call: runs the target to its return (nested dispatch). */
    void (*dispatch)(uint32_t target);                                   /* 22 */
    /* Any other transfer: hands the target to the dispatch loop that entered
       the overlay; the overlay returns right after. */
    void (*jump)(uint32_t target);                                       /* 23 */
    void (*call_push_return)(uint32_t return_address);                   /* 24 */
    uint32_t (*call_should_return)(uint32_t target);                     /* 25 */
    void (*call_cancel_return)(uint32_t return_address);                 /* 26 */
    void (*tick)(uint32_t cycles);                                       /* 27 */
    uint32_t (*should_yield)(void);                                      /* 28 */
    uint32_t (*mem_cycles)(uint32_t address, uint32_t width, uint32_t sequential); /* 29 */
    uint32_t (*mul_cycles)(uint32_t operand, uint32_t is_signed, uint32_t kind); /* 30 */
    void (*swi)(uint32_t comment);                                       /* 31 */
    void (*irq)(uint32_t return_address);                                /* 32 */
    uint32_t (*mrs_cpsr)(void);                                          /* 33 */
    uint32_t (*mrs_spsr)(void);                                          /* 34 */
    void (*msr_cpsr)(uint32_t value, uint32_t fields);                   /* 35 */
    void (*msr_spsr)(uint32_t value, uint32_t fields);                   /* 36 */
    uint32_t (*read_user_reg)(uint32_t n);                               /* 37 */
    void (*write_user_reg)(uint32_t n, uint32_t value);                  /* 38 */
    void (*exception_return)(uint32_t target);                           /* 39 */
    void (*restore_cpsr_from_spsr)(void);                                /* 40 */
    uint32_t (*insn_fp)(void);                                           /* 41 */
    void (*trace_event)(uint32_t kind, uint32_t pc, uint32_t address, uint32_t value, uint32_t extra); /* 42 */
    void (*unimplemented_op)(const char* name, uint32_t pc);             /* 43 */
    void (**fn_entry_hook)(uint32_t entry);                              /* 44 */
    void (*idle_backedge)(uint32_t site);                                /* 45 */
    uint32_t (*mod_function_entry)(uint32_t pc, uint32_t thumb, ArmCpuState* cpu); /* 46 */
    const int* trace_enabled;                                            /* 47 */
    RuntimeWaitTable* waits;                                             /* 48 */
    uint32_t (*exception_return_refill)(uint32_t target);                /* 49 */
    int32_t (*prefetch_stall_delta)(int32_t cycles, uint32_t pc, uint32_t thumb); /* 50 */
    uint32_t* resume_pc;                                                 /* 51 */
    uint32_t* ram_base;                                                  /* 52 */
    /* Whether a run may start here: every check of its members answers in
       place while the budget outlasts the cycles it holds back. */
    uint32_t (*run_fits)(void);                                          /* 53 */
    const int64_t* event_budget;                                         /* 54 */
    /* Where the runtime keeps the active machine's wait table slot: the
       machine changes after the table is filled (sessions bind their own). */
    RuntimeWaitTable* const* const* active_waits;                        /* 55 */
    /* Set while a shadow tick runs: the prefetcher's head stays put. */
    const int* shadow_tick;                                              /* 56 */
    const GbaOverlayWorkRam* work_ram;                                   /* 57 */
    uint64_t* idle_disturb_epoch;                                        /* 58 */
    const uint32_t* call_depth;                                          /* 59 */
    /* Work-RAM code checks: the word (or words from address) the CPU would
       fetch against the overlay's, and the two words it held at pc. */
    uint32_t (*ram_matches)(uint32_t address, uint32_t expected, uint32_t length); /* 60 */
    uint32_t (*ram_refill_matches)(uint32_t address, uint32_t length, uint32_t words, uint32_t first,
                                   uint32_t second, uint32_t third);     /* 61 */
    void (*ram_fetched)(uint32_t pc, uint32_t first, uint32_t second, uint32_t words); /* 62 */
    /* A work-RAM block's bytes in place (null: ask ram_matches), valid while
       the takeover generation stands. */
    const uint8_t* (*ram_code_in_place)(uint32_t address, uint32_t length); /* 63 */
    const uint64_t* takeover_generation;                                 /* 64 */
    /* The step between two frames: R15 at next, the tick of cycles, R15
       again, then next's yield check and trace (1: yield). */
    uint32_t (*step)(uint32_t cycles, uint32_t next);                    /* 65 */
    /* A frame's opening: R15 at pc, the yield check, the trace (1: yield). */
    uint32_t (*open)(uint32_t pc);                                       /* 66 */
    /* A run's first member's opening, R15 stored: what the budget has left
       where a run fits there (as run_fits), else the frame's yield check
       and trace (-1: yield, 0: no run). */
    int64_t (*run_open)(void);                                           /* 67 */
    /* A guest call from inside a run of work-RAM code, the run's reading
       context made: what is left of the run (left, 0: none) charged, the
       return pushed, the caller's tick, the callee run to its return; where
       it came back to ret in ARM state, a run on again at ret where one fits
       (what it has left, 0: none), -1 where the caller returns. */
    int64_t (*call_run)(uint32_t ret, uint32_t cycles, uint32_t target, int64_t left); /* 68 */
    /* A cartridge function's entry past its mod hook: the entry hook's
       call, then its first frame's opening (1: yield). */
    uint32_t (*enter)(uint32_t pc);                                      /* 69 */
    /* The same where that frame opens a run: R15 stored after the hook,
       then the run's opening (as run_open). */
    int64_t (*enter_run)(uint32_t pc);                                   /* 70 */
    /* The count of enabled function-entry hooks, read at every cartridge
       function's entry (none: the entry call answers 0, so it is not made). */
    const int* mod_hooks_active;                                         /* 71 */
} GbaOverlayCallbacks;

/* A negative array size stops the build when the layout drifts. */
typedef char overlay_callbacks_size_check[(sizeof(GbaOverlayCallbacks) == 8 + 71 * sizeof(void*)) ? 1 : -1];

#ifdef __cplusplus
}
#endif

#endif
