/* SWI and IRQ entry and exception return. A guest exception is a host call
   that runs the guest handler to completion and returns into the interrupted
   host function. */
#ifndef TOVA_RUNTIME_ARM_EXCEPTIONS_H
#define TOVA_RUNTIME_ARM_EXCEPTIONS_H

#include <stdint.h>

#include "runtime/diagnostics/runtime_switches.h"

#include "runtime/arm/runtime_trace.h"

#ifdef __cplusplus
#include <vector>
extern "C" {
#endif

#define RUNTIME_SWI_LEDGER_CAPACITY 64u
#define RUNTIME_IRQ_DISPATCH_LIMIT 4000000u

extern uint32_t g_irq_nest_depth;
extern uint32_t g_irq_iret_depth;
extern uint64_t g_runtime_irq_max_depth;
extern uint64_t g_runtime_irq_entries;
extern uint32_t g_runtime_irq_from_halt;
extern int g_force_interp;
/* A frame boundary reached inside an interrupt handler that has not
   returned (it may never: leaving IRQ mode for good is legal): every host
   frame down to the outermost dispatch loop unwinds, and the guest goes on
   from g_runtime_unwind_pc with its state in g_cpu. */
extern oxbow::RuntimeSwitch<int, oxbow::kSwitchUnwinding> g_runtime_unwinding;
extern uint32_t g_runtime_unwind_pc;
/* Handlers whose host frames were given up that way and have not yet made
   their exception return. */
extern uint32_t g_irq_abandoned;
/* Forced steps run inside interrupt handlers, each one instruction as a
   forced slice is: a session counts them with its slices. */
extern uint64_t g_irq_forced_steps;
/* Frame boundaries passed inside interrupt handlers: a handler that keeps
   ending frames is running, not hung. */
extern uint64_t g_irq_frame_boundaries;
void runtime_begin_unwind(void);

typedef int (*RuntimeSwiHook)(uint32_t swi);
extern RuntimeSwiHook g_bios_hle_hook;

void runtime_swi(uint32_t comment);
void runtime_irq(uint32_t ret);
void runtime_exception_return(uint32_t pc);
uint32_t runtime_exception_return_refill(uint32_t target);
void runtime_note_interpreted_exception_return(uint32_t old_mode);
void runtime_swi_ledger_reset(void);
uint32_t runtime_swi_ledger_depth(void);

/* Provided by the interpreter bridge. */
int runtime_force_interp_step(void);
// Whether forced interpretation runs the instruction at pc (not native firmware).
int runtime_force_interp_claims(uint32_t pc, uint32_t thumb);

#ifdef __cplusplus
}

namespace oxbow {

// runtime_force_interp_claims, answered in place for the common case.
inline bool runtime_force_interp_claims_inline(uint32_t pc, uint32_t thumb) {
    return (g_force_interp && pc > 0x3FFFu) || runtime_force_interp_claims(pc, thumb);
}

struct RuntimeSwiContinuation {
    uint32_t return_pc;
    uint32_t swi_address;
};

void runtime_capture_swi_context(std::vector<RuntimeSwiContinuation>& out);
// Throws std::invalid_argument for more than 64 entries.
void runtime_restore_swi_context(const std::vector<RuntimeSwiContinuation>& in);

}  // namespace oxbow
#endif

#endif
