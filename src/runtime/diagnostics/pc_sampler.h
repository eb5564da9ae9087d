// Sampling profiler of the guest PC on a thread of its own. The guest thread
// publishes R15 and CPSR into atomics at every yield check while the sampler
// runs, so the sampler never reads g_cpu itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <unordered_map>

#include "runtime/cpu/arm_cpu_state.h"
#include "runtime/diagnostics/runtime_switches.h"

namespace gba {
class GbaPpu;
}

namespace oxbow {

// Set on the guest thread while a sampler runs.
inline RuntimeSwitch<bool, kSwitchPcPublish> g_pc_publish;
inline std::atomic<std::uint32_t> g_published_pc{0};
inline std::atomic<std::uint32_t> g_published_cpsr{0};
inline std::atomic<std::uint64_t> g_published_cycles{0};

inline void runtime_publish_pc(const ArmCpuState& cpu, std::uint64_t cycles) {
    if (!g_pc_publish) return;
    g_published_pc.store(cpu.R[15], std::memory_order_relaxed);
    g_published_cpsr.store(cpu.cpsr, std::memory_order_relaxed);
    g_published_cycles.store(cycles, std::memory_order_relaxed);
}

using PpuGetter = gba::GbaPpu* (*)();

// Starts the sampler once per process when OXBOW_SAMPLE is set; the getter
// names the active picture processor for the exit report.
void runtime_pc_sampler_start_if_requested(PpuGetter active_ppu);
// Starts it regardless of the environment (no-op when running).
void runtime_pc_sampler_start(PpuGetter active_ppu);
// Clears the sampling flag, joins the thread and prints the histogram with
// the tag "exit" (runs at process exit as well).
void runtime_pc_sampler_stop();
bool runtime_pc_sampler_running();
// The histogram; valid after stop.
const std::unordered_map<std::uint32_t, std::uint64_t>& runtime_pc_histogram();

}  // namespace oxbow
