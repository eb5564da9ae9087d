// One machine's CPU and dispatch state, swapped in and out of the runtime's
// globals by a multi-console session, and the functions that drive a
// machine's time slices.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/arm/dispatch.h"
#include "runtime/arm/exceptions.h"
#include "runtime/bridge/bus_bridge.h"
#include "runtime/bridge/device_tick.h"
#include "runtime/contexts/session_slice.h"
#include "runtime/cpu/arm_cpu_state.h"

extern "C" {
typedef void (*RuntimeFnEntryHook)(uint32_t entry);
typedef uint32_t (*RuntimeThumbAluImmOverride)(uint32_t pc, uint32_t imm);
extern RuntimeThumbAluImmOverride g_runtime_thumb_alu_imm_override;
}

// One IRQ taken inside a session slice and not yet returned.
struct RuntimeIrqContinuation {
    std::uint32_t r0_r3[4];
    std::uint32_t r12;
    std::uint32_t floor;
    std::uint32_t depth;
    std::uint32_t iret_depth;
};

namespace gba {
class GbaBus;
class GbaPpu;
}  // namespace gba

namespace oxbow {

struct RuntimeArmContext {
    ArmCpuState cpu{};
    std::vector<std::uint32_t> call_return_stack;
    std::vector<RuntimeIrqContinuation> irq_continuations;
    std::vector<RuntimeSwiContinuation> swi_continuations;
    std::uint32_t call_return_floor = 0;
    std::uint32_t irq_nest_depth = 0;
    std::uint32_t irq_iret_depth = 0;
    std::uint32_t resume_pc = 0;
    std::uint32_t irq_from_halt = 0;
    std::uint64_t irq_entries = 0;
    // Interrupt handlers given up on, and an unwind under way (to unwind_pc).
    std::uint32_t irq_abandoned = 0;
    bool unwinding = false;
    std::uint32_t unwind_pc = 0;
    RuntimeThumbAluImmOverride thumb_alu_imm_override = nullptr;
    RuntimeBusReadOverride bus_read_override = nullptr;
    RuntimePcHook ram_dispatch_hook = nullptr;
    int (*ram_dispatch_check)(std::uint32_t pc, std::uint32_t thumb) = nullptr;
    void (*ram_dispatch_notify)(std::uint32_t pc) = nullptr;
    RuntimePcHook force_interp_hook = nullptr;
    RuntimeFnEntryHook fn_entry_hook = nullptr;
    RuntimeSwiHook bios_hle_hook = nullptr;
    RuntimePcHook bios_hle_dispatch_hook = nullptr;
    int (*pre_dispatch)(std::uint32_t pc, std::uint32_t thumb) = nullptr;
    // Each machine's own session stop: one console stopping leaves the others running.
    bool session_stopped = false;
    std::string session_stop_message;

    // A new machine: Supervisor mode with IRQ and FIQ masked.
    static RuntimeArmContext fresh();
    // Back to a new machine's state but for the hooks and the IRQ entry
    // count, before a load fills it: nothing the archive does not carry
    // (a stop, say) outlives the load. The lists keep their storage.
    void clear_machine_state();
};

void runtime_capture_arm_context(RuntimeArmContext& context);
// Validates first: throws std::invalid_argument and changes nothing when the
// context cannot be a machine's state.
void runtime_restore_arm_context(const RuntimeArmContext& context);

void runtime_set_resumable_context(RuntimeArmContext* context);
bool runtime_has_resumable_context();
void runtime_set_return_yield(bool flag);

void runtime_session_execution(bool flag);
void runtime_session_begin_slice(std::uint64_t deadline);
// A slice whose reads of the SessionStableIo words in stable_io do not end it
// before stable_until (nor after the deadline).
void runtime_session_begin_slice(std::uint64_t deadline, std::uint32_t stable_io, std::uint64_t stable_until);
void runtime_session_begin_instruction();
void runtime_session_ram_dispatch_boundary(std::uint32_t pc);
void runtime_session_private_memory_owner(void* owner, std::uint64_t value,
                                          bool (*check)(void* owner, std::uint64_t value));
// The registered owner (nothing in the runtime reads it).
void* runtime_session_private_memory_owner_pointer();

// Steps the active machine's devices by n cycles.
void runtime_session_tick_devices(std::uint64_t n);
// Steps another machine's devices without running its CPU; false, changing
// nothing, when that cannot be done safely. The caller switches the active
// machine back.
bool runtime_session_tick_owned_devices(gba::GbaBus& bus, gba::GbaPpu& ppu,
                                        RuntimeTimingContext& timing, std::uint32_t pc,
                                        std::uint64_t n);

}  // namespace oxbow
