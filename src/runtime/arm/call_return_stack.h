/* The call-return stack: return addresses of guest calls that translated code
   made as host calls, so a guest return can become a host return. */
#ifndef TOVA_RUNTIME_ARM_CALL_RETURN_STACK_H
#define TOVA_RUNTIME_ARM_CALL_RETURN_STACK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RUNTIME_CALL_RETURN_CAPACITY 1024u
/* Depth past which a call through a register or table jumps flat instead:
   a callee that never returns through LR would otherwise nest one host
   frame per call. */
#define RUNTIME_LINK_CALL_DEPTH 64u

extern uint32_t g_call_return_stack[RUNTIME_CALL_RETURN_CAPACITY];
extern uint32_t g_call_return_depth;
extern uint32_t g_call_return_floor;
extern uint32_t g_call_return_hostless;
extern uint64_t g_runtime_call_return_evictions;

void runtime_call_push_return(uint32_t return_pc);
int runtime_call_should_return(uint32_t target);
void runtime_call_cancel_return(uint32_t return_pc);
uint32_t runtime_call_stack_depth(void);
uint32_t runtime_call_stack_floor(void);
uint32_t* runtime_call_stack_data(void);
void runtime_call_stack_restore(const uint32_t* values, uint32_t count);
/* Depth and host-less mark to 0; the floor stays. */
void runtime_call_stack_reset(void);

#ifdef __cplusplus
}

#include "runtime/diagnostics/runtime_trace.h"

namespace oxbow {
// The common cases of push and should_return inline, for the call and return
// sites of generated code: room left, and a return to the top entry, with no
// trace to record. Everything else goes to the full functions.
__attribute__((always_inline)) inline void call_push_return_inline(uint32_t return_pc) {
    const uint32_t depth = g_call_return_depth;
    if (__builtin_expect(depth >= RUNTIME_CALL_RETURN_CAPACITY || g_runtime_trace_enabled, 0))
        return runtime_call_push_return(return_pc);
    g_call_return_stack[depth] = return_pc & ~1u;
    g_call_return_depth = depth + 1u;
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
#endif

#endif
