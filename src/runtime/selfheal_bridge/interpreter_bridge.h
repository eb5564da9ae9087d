// Guest addresses with no native code: the dispatch-miss path, the
// interpreter bridge and the forced single-instruction step.
#pragma once

#include <cstdint>

#include "armv4t/bus.h"
#include "gba/bus/runtime_wait_table.h"

namespace gba {
class GbaBus;
}

extern "C" {
void runtime_dispatch_miss(std::uint32_t target);
// A branch at from (bit 0: Thumb) to an address in no memory: the bus holds
// what from's pipeline prefetched, which the CPU runs there.
void runtime_branch_leaves_memory(std::uint32_t from);
int runtime_bridge_interpret(std::uint32_t pc, std::uint32_t thumb, std::uint32_t stop_pc,
                             std::uint64_t budget);
int runtime_force_interp_step(void);
[[noreturn]] void runtime_unimplemented_op(const char* op_name, std::uint32_t pc);
// An instruction the ARM7TDMI does not have (BLX among them) with no
// firmware to take the trap: stops the session, translated or interpreted.
void runtime_undefined_instruction(std::uint32_t pc, std::uint32_t thumb);
// Runs the installed overlay of (pc, thumb) and answers 1, or answers 0.
int overlay_try_dispatch(std::uint32_t pc, int thumb);
extern std::uint64_t g_interp_insns;
}

namespace oxbow {

// The interpreter's memory interface over the active console: data accesses
// go through the bus bridge's C entries, so devices catch up first.
class ForceInterpBus final : public armv4t::Bus {
public:
    explicit ForceInterpBus(gba::GbaBus* bus) : bus_(bus) {}
    std::uint8_t read8(std::uint32_t address) override;
    std::uint16_t read16(std::uint32_t address) override;
    std::uint32_t read32(std::uint32_t address) override;
    void write8(std::uint32_t address, std::uint8_t value) override;
    void write16(std::uint32_t address, std::uint16_t value) override;
    void write32(std::uint32_t address, std::uint32_t value) override;
    int access_cycles(std::uint32_t address, std::uint8_t width, bool sequential) const override;
    int code_wait(std::uint32_t address, bool thumb, bool sequential) const override;
    int prefetch_stall(int cycles, std::uint32_t address, bool thumb) override;
    // code_wait read from the wait table at an armv4t::core::code_wait_index.
    int code_wait_at(std::uint8_t index) const;
    // The same for an index below kNoCodeWait.
    int region_code_wait_at(std::uint8_t index) const;

    // The console's wait table, which the calls above read.
    RuntimeWaitTable& wait_table() const;

    // Whether an access reached past work RAM, where devices and their
    // registers live.
    bool left_work_ram() const { return left_work_ram_; }
    // Forgets the accesses of the last step.
    void restart() { left_work_ram_ = false; }

private:
    void note(std::uint32_t address) { left_work_ram_ |= (address >> 24) - 2u >= 2u; }

    gba::GbaBus* bus_;
    bool left_work_ram_ = false;
};

// False for addresses where no code can ever run (unmapped space).
bool guest_code_can_run(std::uint32_t pc);

// Forced steps back to back, each exactly runtime_force_interp_step: after
// every step that answered 0, gate(context) says whether the next follows
// (counting the step in `slices` when it does). A step that moved nothing
// the gate reads (no device event, no access past work RAM, no status-word
// change) leaves its answer as it was: the loop then only asks whether the
// new pc is still claimed, counts the step and installs finished overlays.
// Returns after a step answering 1 or a gate answering false.
using ForcedStepGate = bool (*)(void* context);
void runtime_force_interp_steps(ForcedStepGate gate, void* context, std::uint64_t& slices);

}  // namespace oxbow
