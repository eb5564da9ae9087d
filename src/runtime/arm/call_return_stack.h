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
#endif

#endif
