#include "runtime/arm/call_return_stack.h"

#include <cstdio>
#include <cstring>

#include "runtime/arm/call_return_inline.h"
#include "runtime/arm/cpu_helpers.h"
#include "runtime/arm/dispatch.h"
#include "runtime/arm/runtime_trace.h"

extern "C" {

uint32_t g_call_return_stack[RUNTIME_CALL_RETURN_CAPACITY] = {};
uint32_t g_call_return_depth = 0;
uint32_t g_call_return_floor = 0;
uint32_t g_call_return_hostless = 0;
uint64_t g_runtime_call_return_evictions = 0;
uint32_t g_call_return_kept = 0;

static void trace_call(uint32_t address, uint32_t value, uint32_t aux, uint32_t pc) {
    if (g_runtime_trace_enabled) runtime_trace_event(kTraceCall, pc, address, value, aux);
}

// Every entry has its host frame: guest calls nest deeper than the host may
// follow. The session stops (the call is not recorded) and the frames unwind.
static void overflow(uint32_t return_pc) {
    runtime_trace_dump_recent(96);
    runtime_stop_session("runtime_arm: guest calls nest deeper than %u host frames (call-return stack full at "
                         "return_pc=0x%08X)",
                         RUNTIME_CALL_RETURN_CAPACITY, return_pc);
}

void runtime_call_push_return(uint32_t return_pc) {
    return_pc &= ~1u;
    if (g_call_return_depth >= RUNTIME_CALL_RETURN_CAPACITY) {
        if (g_call_return_floor >= g_call_return_hostless) return overflow(return_pc);
        const uint32_t n = (g_call_return_hostless - g_call_return_floor + 1) / 2;
        std::memmove(&g_call_return_stack[g_call_return_floor],
                     &g_call_return_stack[g_call_return_floor + n],
                     (g_call_return_depth - g_call_return_floor - n) * sizeof(uint32_t));
        g_call_return_depth -= n;
        g_call_return_kept = 0;
        g_call_return_hostless -= n;
        const uint64_t count = ++g_runtime_call_return_evictions;
        if ((count & (count - 1)) == 0)
            std::fprintf(stderr,
                         "runtime_arm: evicted %u host-less call-return entries at "
                         "return_pc=0x%08X (eviction #%llu)\n",
                         n, return_pc, static_cast<unsigned long long>(count));
        trace_call(n, g_call_return_depth, 6, return_pc);
        if (g_call_return_depth >= RUNTIME_CALL_RETURN_CAPACITY) return overflow(return_pc);
    }
    g_call_return_stack[g_call_return_depth++] = return_pc;
    trace_call(return_pc, g_call_return_depth, 1, return_pc);
}

int runtime_call_should_return(uint32_t target) {
    target &= ~1u;
    for (uint32_t i = g_call_return_depth; i > g_call_return_floor; --i) {
        if (g_call_return_stack[i - 1] == target) {
            const uint32_t hit = i - 1;
            trace_call(target, g_call_return_depth, hit == g_call_return_depth - 1 ? 2 : 5, target);
            g_call_return_depth = hit;
            if (hit < g_call_return_hostless) g_call_return_hostless = hit;
            return 1;
        }
    }
    trace_call(g_call_return_depth ? g_call_return_stack[g_call_return_depth - 1] : 0xFFFFFFFFu,
               g_call_return_depth, 3, target);
    return 0;
}

void runtime_call_cancel_return(uint32_t return_pc) {
    if (g_dispatch_suspended) {
        g_cpu.R[15] = g_suspended_pc;
        return;
    }
    return_pc &= ~1u;
    if (g_call_return_depth > g_call_return_floor &&
        g_call_return_stack[g_call_return_depth - 1] == return_pc) {
        trace_call(return_pc, g_call_return_depth, 4, return_pc);
        --g_call_return_depth;
        if (g_call_return_depth < g_call_return_hostless) g_call_return_hostless = g_call_return_depth;
    }
}

uint32_t runtime_call_stack_depth(void) { return g_call_return_depth; }

uint32_t runtime_call_stack_floor(void) { return g_call_return_floor; }

uint32_t* runtime_call_stack_data(void) { return g_call_return_stack; }

void runtime_call_stack_restore(const uint32_t* values, uint32_t count) {
    const uint32_t n = count < RUNTIME_CALL_RETURN_CAPACITY ? count : RUNTIME_CALL_RETURN_CAPACITY;
    if (n) std::memmove(g_call_return_stack, values, n * sizeof(uint32_t));
    g_call_return_depth = n;
    g_call_return_hostless = n;
    g_call_return_kept = 0;
}

void runtime_call_stack_reset(void) {
    g_call_return_depth = 0;
    g_call_return_kept = 0;
    g_call_return_hostless = 0;
}

}  // extern "C"
