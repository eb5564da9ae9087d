// The "CPU0" section: the guest register file, the call-return stack and the
// SWI continuations of the runtime.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/arm/exceptions.h"
#include "runtime/cpu/arm_cpu_state.h"
#include "state/snapshot/snapshot.h"

namespace oxbow::debug {

inline constexpr std::uint32_t kMaxCallReturnEntries = 1024;
inline constexpr std::uint32_t kMaxSwiContinuations = 64;

struct CpuSection {
    ArmCpuState regs{};
    std::vector<std::uint32_t> call_return;
    std::vector<RuntimeSwiContinuation> swi;
    // Then, in states that have it (older ones read as none): interrupt
    // handlers given up on and not yet returned. (An unwind under way is the
    // saving host's: a loaded machine has no host frames to leave.)
    std::uint32_t irq_abandoned = 0;
};

void write_cpu_section(SnapshotWriter& w);
// Decodes into `out` only; false for anything but one exact, in-range payload.
bool read_cpu_section(SnapshotReader& r, CpuSection& out);
// Installs a decoded section into the runtime.
void apply_cpu_section(const CpuSection& cpu);

}  // namespace oxbow::debug
