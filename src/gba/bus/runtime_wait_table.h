/* Memory access costs indexed by address >> 24. Translated code and the
 * runtime bridge read the active console's table (g_runtime_waits) directly,
 * so the layout is fixed and the header stays includable from C. Each entry
 * is the wait beyond the one base cycle of every access. */
#ifndef TOVA_GBA_BUS_RUNTIME_WAIT_TABLE_H
#define TOVA_GBA_BUS_RUNTIME_WAIT_TABLE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RuntimeWaitTable {
    uint8_t n16[16];  /* non-sequential 8/16-bit access */
    uint8_t s16[16];  /* sequential 8/16-bit access */
    uint8_t n32[16];  /* non-sequential 32-bit access */
    uint8_t s32[16];  /* sequential 32-bit access */
    uint32_t prefetch_enabled; /* WAITCNT bit 14 */
    uint32_t prefetch_head;    /* last halfword the cartridge prefetcher holds */
    /* Kept from the waits above by waits_reset, waits_apply_* and
     * waits_set_prefetch (C++): a run member's count from cartridge code,
     * for generated code: odd for the prefetcher's one-slot case, 0 for
     * more than one slot, even with the prefetcher off (gba_waitstates.cpp). */
    uint8_t run_one_slot[98];
    /* Kept with run_one_slot: the most a run's work RAM access adds past
     * its fetch count, for a straight line of cartridge code's one budget
     * test (the waits alone with the prefetcher off, 32 with it on). */
    uint8_t run_line_wait;
    /* n16/n32 of each region plus run_line_wait: a line whose accesses are
     * all nonsequential bounds them with one read. */
    uint8_t run_line_n16[16];
    uint8_t run_line_n32[16];
} RuntimeWaitTable;

/* A branch target in no memory (above the bus, or past the BIOS below
 * external work RAM): no fetch there has a wait of its own. */
static inline int runtime_target_in_no_memory(uint32_t target) {
    return target > 0x0FFFFFFFu || target - 0x4000u < 0x1FFC000u;
}

#ifdef __cplusplus
}
#endif

#endif
