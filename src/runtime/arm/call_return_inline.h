/* Inline forms of the call-return stack's common cases, for the call and
   return sites of translated code. Kept apart from call_return_stack.h,
   which overlays include as plain C. */
#pragma once

#include "runtime/arm/call_return_stack.h"
#include "runtime/diagnostics/runtime_trace.h"

// The depth past the push of the call kept in a run whose callee runs now
// (gen_call_run; 0: none). Cleared wherever the entries move other than by
// a push or a pop (eviction, restore, reset), so while it is set the entry
// below it is that call's, and where a loop starts, so that a return it
// answers for comes back to the call itself.
extern "C" uint32_t g_call_return_kept;

namespace oxbow {
// The push's common case at this depth: room left and no trace to record
// (TraceAsked: the caller found the trace off already).
template <bool TraceAsked = false>
__attribute__((always_inline)) inline bool call_push_fits(uint32_t depth) {
    return __builtin_expect(depth < RUNTIME_CALL_RETURN_CAPACITY, 1) &&
           (TraceAsked || __builtin_expect(!g_runtime_trace_enabled, 1));
}

// That case's push, at the depth call_push_fits answered for.
__attribute__((always_inline)) inline void call_push_at(uint32_t depth, uint32_t return_pc) {
    g_call_return_stack[depth] = return_pc & ~1u;
    g_call_return_depth = depth + 1u;
}

// The common cases of push and should_return inline, for the call and return
// sites of generated code: room left, and a return to the top entry, with no
// trace to record. Everything else goes to the full functions.
__attribute__((always_inline)) inline void call_push_return_inline(uint32_t return_pc) {
    const uint32_t depth = g_call_return_depth;
    if (__builtin_expect(!call_push_fits(depth), 0)) return runtime_call_push_return(return_pc);
    call_push_at(depth, return_pc);
}

__attribute__((always_inline)) inline int call_should_return_inline(uint32_t target) {
    const uint32_t depth = g_call_return_depth;
    if (__builtin_expect(depth <= g_call_return_floor || g_call_return_stack[depth - 1u] != (target & ~1u) ||
                             g_runtime_trace_enabled,
                         0))
        return runtime_call_should_return(target);
    g_call_return_depth = depth - 1u;
    if (depth - 1u < g_call_return_hostless) g_call_return_hostless = depth - 1u;
    return 1;
}
}  // namespace oxbow
