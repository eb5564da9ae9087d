// A call made from inside a run whose budget outlasts the call's own cycles:
// the tick's tests answer as where the run started, so the run's charge and
// the call's tick are one move. Shared by the translated call site's step
// (gen_call_run) and the overlays' (call_run).
#pragma once

#include <stdint.h>

#include "runtime/arm/call_return_inline.h"
#include "runtime/bridge/inline_fast_paths.h"

namespace oxbow {

// The return pushed (PushFits: the caller found call_push_fits true at
// this depth), then what the run has left (left) and the call's cycles
// charged.
template <bool PushFits = false>
__attribute__((always_inline)) inline void run_call_charge(uint32_t ret, uint32_t cycles, int64_t left) {
    if constexpr (PushFits)
        call_push_at(g_call_return_depth, ret);
    else
        call_push_return_inline(ret);
    runtime_tick_counters(static_cast<uint64_t>(g_event_budget - left) + cycles);
}

}  // namespace oxbow
