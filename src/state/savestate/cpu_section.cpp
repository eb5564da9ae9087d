#include "state/savestate/cpu_section.h"

#include <cstring>

#include "runtime/arm/call_return_stack.h"
#include "runtime/arm/cpu_helpers.h"

namespace oxbow::debug {

void write_cpu_section(SnapshotWriter& w) {
    w.bytes(&g_cpu, sizeof g_cpu);
    const std::uint32_t depth = runtime_call_stack_depth();
    const std::uint32_t* entries = runtime_call_stack_data();
    w.u32(depth);
    for (std::uint32_t i = 0; i < depth; ++i) w.u32(entries[i]);
    std::vector<RuntimeSwiContinuation> swi;
    runtime_capture_swi_context(swi);
    w.u32(static_cast<std::uint32_t>(swi.size()));
    for (const RuntimeSwiContinuation& c : swi) {
        w.u32(c.return_pc);
        w.u32(c.swi_address);
    }
    w.u32(g_irq_abandoned);
}

bool read_cpu_section(SnapshotReader& r, CpuSection& out) {
    ArmCpuState regs;
    r.bytes(&regs, sizeof regs);
    const bool image_ok = r.ok();
    const std::uint32_t depth = r.u32();
    if (!image_ok || !r.ok() || depth > kMaxCallReturnEntries || depth > r.remaining() / 4) return false;
    std::vector<std::uint32_t> entries(depth);
    for (auto& e : entries) e = r.u32();
    const std::uint32_t count = r.u32();
    if (!r.ok() || count > kMaxSwiContinuations || count > r.remaining() / 8) return false;
    std::vector<RuntimeSwiContinuation> swi(count);
    for (auto& c : swi) {
        c.return_pc = r.u32();
        c.swi_address = r.u32();
    }
    std::uint32_t abandoned = 0;
    if (r.ok() && r.remaining() != 0) abandoned = r.u32();
    if (!r.finished_cleanly()) return false;
    out.regs = regs;
    out.call_return = std::move(entries);
    out.swi = std::move(swi);
    out.irq_abandoned = abandoned;
    return true;
}

void apply_cpu_section(const CpuSection& cpu) {
    // The ledger is the only part that can refuse (over 64), so it goes first.
    runtime_restore_swi_context(cpu.swi);
    std::memcpy(&g_cpu, &cpu.regs, sizeof g_cpu);
    runtime_call_stack_restore(cpu.call_return.data(), static_cast<std::uint32_t>(cpu.call_return.size()));
    g_irq_abandoned = cpu.irq_abandoned;
}

}  // namespace oxbow::debug
