/* The prefetcher's correction of a data access, for generated code: the
   common case inline, where the access ends before the prefetcher's next
   halfword would (it takes one slot), and the full count out of line
   otherwise. Same answer and same prefetcher head as
   runtime_prefetch_stall_delta. Included by overlay_runtime_arm.h. */
#ifndef TOVA_SELFHEAL_CODEGEN_OVERLAY_PREFETCH_H
#define TOVA_SELFHEAL_CODEGEN_OVERLAY_PREFETCH_H

#ifdef __cplusplus
#include "runtime/bridge/inline_fast_paths.h"

namespace oxbow {

inline int32_t gen_prefetch_stall_delta(int32_t data_cycles, uint32_t pc, int thumb) {
    return runtime_prefetch_stall_delta_inline<true>(data_cycles, pc, thumb);
}

}  // namespace oxbow
#endif

#endif
