/* Guest dispatch: from a guest address and CPSR.T to the host function that
   runs it, through RAM-code templates, the firmware model, the static table,
   overlays and finally the miss path.

   Bounded host stack: translated code never makes a host call for a guest
   jump. A guest call is a host call of runtime_dispatch; any other transfer is
   runtime_jump(target) followed by a plain return, which hands the target to
   the dispatch loop that entered the function. The loop runs until a function
   returns without a pending jump, so the host stack follows the guest call
   depth whatever the compiler does with tail calls. */
#ifndef TOVA_RUNTIME_ARM_DISPATCH_H
#define TOVA_RUNTIME_ARM_DISPATCH_H

#include <stdint.h>

#include "runtime/diagnostics/runtime_switches.h"

#ifdef __cplusplus
namespace oxbow {
// Works out again where the dispatch loop's plain path reads whether the code
// view may show cartridge code.
void runtime_cart_view_rule_update();

// A value that rule is made from: every assignment works the rule out again.
template <class T>
using CartViewInput = RuleInput<T, runtime_cart_view_rule_update>;
}  // namespace oxbow

extern "C" {
#endif

typedef void (*RuntimeHostFunction)(void);

typedef struct DispatchEntry {
    uint32_t pc;
    uint8_t thumb;
    uint8_t resume;
    RuntimeHostFunction function;
} DispatchEntry;

typedef struct NativeRamTemplate {
    const uint8_t* bytes;
    uint32_t length;
    uint32_t thumb;
    RuntimeHostFunction ram_function;
    RuntimeHostFunction cart_function;
    const uint8_t* mask;
} NativeRamTemplate;

typedef struct NativeRamEntry {
    uint64_t key;
    uint32_t template_index;
    uint32_t offset;
} NativeRamEntry;

typedef struct NativeProgram {
    const DispatchEntry* dispatch_table; /* null: kDispatchTable */
    uint32_t dispatch_count;
    const NativeRamTemplate* templates;
    uint32_t template_count;
    const NativeRamEntry* entries;
    uint32_t entry_count;
} NativeProgram;

/* Generated tables (an empty stand-in lives in tova_runtime_dispatch_stub). */
extern const DispatchEntry kDispatchTable[];
extern const uint64_t kDispatchTableLen;
extern const DispatchEntry kBiosDispatchTable[];
extern const uint64_t kBiosDispatchTableLen;

typedef int (*RuntimePcHook)(uint32_t pc, uint32_t thumb);
typedef void (*RuntimeDispatchObserver)(uint32_t pc, uint32_t thumb);
typedef const uint8_t* (*RuntimeCodeView)(uint32_t address, uint32_t length);

extern uint32_t g_runtime_resume_pc;
extern __thread uint32_t g_runtime_native_ram_base;
extern uint32_t g_runtime_observed_pcs[4];
extern oxbow::RuntimeSwitch<uint32_t, oxbow::kSwitchObservedPcs> g_runtime_observed_pc_count;
extern RuntimeDispatchObserver g_runtime_dispatch_observer;
extern oxbow::RuntimeSwitch<RuntimePcHook, oxbow::kSwitchForceInterpHook> g_runtime_force_interp_hook;
extern RuntimePcHook g_runtime_ram_dispatch_hook;
extern oxbow::CartViewInput<RuntimeCodeView> g_runtime_ram_code_view;
/* While g_runtime_ram_code_view is g_runtime_cart_view_owner, it shows a
   cartridge address only when *g_runtime_cart_view_mapped is set (the
   cartridge mapper is on); null pointers: ask the view. */
extern oxbow::CartViewInput<RuntimeCodeView> g_runtime_cart_view_owner;
extern oxbow::CartViewInput<const bool*> g_runtime_cart_view_mapped;
extern RuntimePcHook g_bios_hle_dispatch_hook;
extern oxbow::RuntimeSwitch<int, oxbow::kSwitchDispatchSuspended> g_dispatch_suspended;
extern uint32_t g_suspended_pc;
/* Nonzero after runtime_stop_session (read it through runtime_session_stopped). */
extern oxbow::RuntimeSwitch<int, oxbow::kSwitchSessionStopped> g_session_stopped;

void runtime_dispatch(uint32_t target);
void runtime_dispatch_with_exchange(uint32_t target);
/* Non-call transfer: records the target for the enclosing dispatch loop. The
   caller must return right after. */
void runtime_jump(uint32_t target);
void runtime_jump_with_exchange(uint32_t target);

int runtime_has_static_entry(uint32_t pc, int thumb);
/* Bumped by every change that can change whether native code can take over
   at an address: a program selected, RAM templates registered, the code view
   set, an overlay installed or removed. An answer remembered with it holds
   while it is unchanged. */
extern uint64_t g_runtime_takeover_generation;
/* Whether runtime_has_static_entry's answer at pc follows from the tables
   alone (not from live RAM bytes), so it holds until the generation moves. */
int runtime_static_entry_settled(uint32_t pc);
/* No table row, template or RAM entry above the firmware's addresses. */
int runtime_nothing_native_above_firmware(void);
void runtime_register_native_ram_templates(const NativeRamTemplate* templates,
                                           uint32_t template_count,
                                           const NativeRamEntry* entries, uint32_t entry_count);
void runtime_select_native_program(const NativeProgram* program);
int runtime_native_ram_instruction_matches(uint32_t address, uint32_t expected, uint32_t length);
int runtime_native_ram_instruction_matches_masked(uint32_t address, uint32_t expected,
                                                  uint32_t length, uint32_t mask);
/* The words (1 to 3, length bytes each) from address on, as one check. */
int runtime_native_ram_refill_matches(uint32_t address, uint32_t length, uint32_t words, uint32_t first,
                                      uint32_t second, uint32_t third);
/* A work-RAM block leaving at pc because a word it fetched had changed
   (R15 becomes pc): the bridge's next start at pc, with nothing run in
   between, goes on with the words the CPU already holds (first at pc, then
   second; words 1: only pc's, the next one is fetched then). */
void runtime_native_ram_fetched(uint32_t pc, uint32_t first, uint32_t second, uint32_t words);
/* Whether such a leave at pc waits for the bridge's next start: native code
   built from the bytes now at pc would run words the CPU has not fetched. */
int runtime_native_ram_fetched_at(uint32_t pc, uint32_t thumb);
uint32_t runtime_native_arm_immediate(uint32_t pc);

void runtime_init(void* bus_handle);
void runtime_shutdown(void);

/* Session stop: a guest state that can never continue (a jump to an address
   nothing can run, a firmware service that does not exist, a handler that
   never returns). Every later yield check returns true and dispatch does
   nothing until runtime_clear_session_stop. */
void runtime_stop_session(const char* format, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 1, 2)))
#endif
    ;
int runtime_session_stopped(void);
const char* runtime_session_stop_message(void);
void runtime_clear_session_stop(void);
/* Sets the stop flag and message of the machine being switched in. */
void runtime_restore_session_stop(int stopped, const char* message);

/* Provided by the run-time rovezoiler bridge. */
void runtime_dispatch_miss(uint32_t target);
int runtime_bridge_interpret(uint32_t pc, uint32_t thumb, uint32_t stop_pc, uint64_t budget);
int overlay_try_dispatch(uint32_t pc, int thumb);

#ifdef __cplusplus
}

namespace oxbow {
struct RuntimeArmContext;
/* Set while a machine of a multi-console session runs. */
extern RuntimeSwitch<RuntimeArmContext*, kSwitchResumableContext> g_resumable_context;
/* The row to enter for target, or null when nothing native runs it (the
   miss path, a hook or an overlay has handled it then). */
const DispatchEntry* dispatch_resolve(uint32_t target);
/* Runs target and every jump it hands back until one returns plainly. */
void runtime_run_dispatch_loop(uint32_t target);
/* The same for a guest call that generated code makes, with a short way in
   where the callee's row is known on the plain path. */
void runtime_call_dispatch(uint32_t target);
/* The same for a call an overlay makes, short where the callee is cartridge
   code with no row on the plain path. */
void runtime_overlay_call_dispatch(uint32_t target);
/* runtime_call_dispatch once the call's return is pushed and the caller's
   cycles ticked, then whether the callee came back to ret: 0 it did, 1 it
   came back elsewhere (its return cancelled). */
int runtime_call_enter(uint32_t ret, uint32_t target);
/* How many dispatch loops this thread has left: a record kept for the next
   jump's target holds only while the loop that will take the jump runs. */
extern __thread uint64_t g_dispatch_loop_exits;
/* How many guest calls took the short way in, from generated code or an
   overlay (tests tell the ways apart). */
extern __thread uint64_t g_dispatch_short_calls;
/* This thread's two counts through a call, read in the unit that defines
   them (tests use these rather than the variables). */
uint64_t dispatch_loop_exit_count();
uint64_t dispatch_short_call_count();
}  // namespace oxbow
#endif

#endif
