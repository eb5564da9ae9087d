/* The prefetcher's correction of a data access, for generated code: the
   common case inline, where the access ends before the prefetcher's next
   halfword would (it takes one slot), and the full count out of line
   otherwise. Same answer and same prefetcher head as
   runtime_prefetch_stall_delta. Included by overlay_runtime_arm.h. */
#ifndef TOVA_SELFHEAL_CODEGEN_OVERLAY_PREFETCH_H
#define TOVA_SELFHEAL_CODEGEN_OVERLAY_PREFETCH_H

#ifdef __cplusplus
#include "runtime/bridge/bus_bridge.h"
#include "runtime/bridge/device_tick.h"

namespace oxbow {

inline int32_t gen_prefetch_stall_delta(int32_t data_cycles, uint32_t pc, int thumb) {
    const RuntimeWaitTable* t = &g_runtime_waits;
    const uint32_t region = pc >> 24;
    if (region < 8 || region > 13 || !t->prefetch_enabled) return 0;
    const int32_t s = t->s16[region];
    if (data_cycles > s + 1) return (runtime_prefetch_stall_delta)(data_cycles, pc, thumb);
    const uint32_t fetch = pc + (thumb ? 4u : 8u);
    const uint32_t distance = t->prefetch_head - fetch;
    const uint32_t buffered = distance < 16 ? distance / 2 : 0;
    if (!g_runtime_shadow_tick) g_runtime_waits.prefetch_head = fetch + 2 * buffered;
    return (s - t->n16[region]) - data_cycles;
}

}  // namespace oxbow
#endif

#endif
