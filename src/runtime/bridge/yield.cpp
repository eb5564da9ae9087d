#include "runtime/bridge/yield.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gba/bus/gba_bus.h"
#include "runtime/arm/call_return_stack.h"
#include "runtime/arm/cpu_helpers.h"
#include "runtime/arm/dispatch.h"
#include "runtime/arm/exceptions.h"
#include "runtime/arm/runtime_trace.h"
#include "runtime/bridge/bus_bridge.h"
#include "runtime/bridge/device_tick.h"
#include "runtime/bridge/idle_loop.h"
#include "runtime/bridge/slice_safe.h"
#include "runtime/contexts/session_slice.h"
#include "runtime/diagnostics/hang_dump.h"
#include "runtime/diagnostics/pc_sampler.h"

extern "C" {
int g_in_frame_present_hook = 0;
int g_frame_present_unwind = 0;
oxbow::RuntimeSwitch<int, oxbow::kSwitchFramePresentQuit> g_frame_present_quit;
int g_runtime_force_interp_step_active = 0;
// Starts set so that the first check reads the switches.
oxbow::RuntimeSwitch<int, oxbow::kSwitchYieldWatchdog> g_runtime_yield_watchdog{1};
}

std::function<bool()> g_frame_present_hook;

namespace {

struct YieldSwitches {
    bool vblank_yield = true;
    uint32_t depth_limit = 512;
    size_t stack_budget = 1024 * 1024;
    bool watchdog = false;
    uint64_t hang_seconds = 4;
};

unsigned long parse_in_range(const char* name, unsigned long lo, unsigned long hi,
                             unsigned long fallback) {
    const char* v = std::getenv(name);
    if (!v || !*v) return fallback;
    char* end = nullptr;
    const unsigned long x = std::strtoul(v, &end, 0);
    return (x >= lo && x <= hi) ? x : fallback;
}

YieldSwitches read_switches() {
    YieldSwitches s;
    const char* y = std::getenv("OXBOW_YIELD_ON_VBLANK");
    s.vblank_yield = !(y && std::strcmp(y, "0") == 0);
    s.depth_limit = static_cast<uint32_t>(parse_in_range("OXBOW_PRESENT_IN_PLACE_CALL_DEPTH", 1, 1023, 512));
    s.stack_budget = parse_in_range("OXBOW_PRESENT_IN_PLACE_STACK_KB", 64, 65536, 1024) * 1024;
    const char* w = std::getenv("OXBOW_HANG_WATCHDOG");
    s.watchdog = w && w[0] && w[0] != '0';
    const char* h = std::getenv("OXBOW_HANG_SECONDS");
    const long secs = h ? std::atol(h) : 4;
    s.hang_seconds = secs < 1 ? 4 : static_cast<uint64_t>(secs);
    return s;
}

YieldSwitches& switches() {
    static YieldSwitches s = read_switches();
    return s;
}

std::uintptr_t g_present_stack_base = 0;
uint64_t g_forced_unwinds = 0;
uint64_t g_stack_unwinds = 0;

struct Watchdog {
    std::chrono::steady_clock::time_point last_progress = std::chrono::steady_clock::now();
    uint64_t last_spin = 0;
    uint64_t last_vblanks = 0;
    uint64_t calls = 0;
    bool tripped = false;
} g_watchdog;

bool power_of_two(uint64_t n) { return n && (n & (n - 1)) == 0; }

bool halted_now() {
    const gba::GbaBus* bus = oxbow::active_bus();
    return bus && bus->io.halted;
}

void watch_for_hangs(bool halted) {
    Watchdog& w = g_watchdog;
    const auto now = std::chrono::steady_clock::now();
    if (halted) {
        w.last_progress = now;
        return;
    }
    if (g_vcount_spin_progress != w.last_spin && g_runtime_vblank_starts != w.last_vblanks) {
        w.last_spin = g_vcount_spin_progress;
        w.last_vblanks = g_runtime_vblank_starts;
        w.last_progress = now;
        return;
    }
    if (w.tripped || (++w.calls & 0xFFFFF) != 0) return;
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now - w.last_progress).count();
    if (static_cast<uint64_t>(secs) >= switches().hang_seconds) {
        w.tripped = true;
        oxbow::dump_hang_state(oxbow::active_bus());
    }
}

// True when the frame boundary asks the guest to unwind.
bool frame_boundary() {
    g_runtime_yielded_vblank_start = g_runtime_vblank_starts;
    if (!g_frame_present_hook) return true;
    g_in_frame_present_hook = 1;
    bool quit = false;
    try {
        quit = g_frame_present_hook();
    } catch (...) {
        g_in_frame_present_hook = 0;
        throw;
    }
    g_in_frame_present_hook = 0;
    if (quit) {
        g_frame_present_quit = 1;
        return true;
    }
    if (g_frame_present_unwind) {
        g_frame_present_unwind = 0;
        return true;
    }
    const uint32_t depth = runtime_call_stack_depth();
    if (depth >= switches().depth_limit) {
        if (power_of_two(++g_forced_unwinds))
            std::fprintf(stderr,
                         "runtime: present-in-place call-depth unwind depth=%u limit=%u count=%llu "
                         "pc=0x%08X\n",
                         depth, switches().depth_limit,
                         static_cast<unsigned long long>(g_forced_unwinds), g_cpu.R[15]);
        return true;
    }
    if (g_present_stack_base) {
        const std::uintptr_t sp = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
        const size_t used = sp < g_present_stack_base ? static_cast<size_t>(g_present_stack_base - sp) : 0;
        if (used >= switches().stack_budget) {
            if (power_of_two(++g_stack_unwinds))
                std::fprintf(stderr,
                             "runtime: present-in-place host-stack unwind used=%zu budget=%zu "
                             "guest_depth=%u count=%llu pc=0x%08X\n",
                             used, switches().stack_budget, depth,
                             static_cast<unsigned long long>(g_stack_unwinds), g_cpu.R[15]);
            return true;
        }
    }
    return false;
}

// Takes a pending enabled interrupt at this boundary; true when that ended
// the slice.
bool session_take_interrupt(gba::GbaBus* bus) {
    if (bus && bus->io.irq_pending() && !(g_cpu.cpsr & CPSR_I_BIT)) {
        runtime_irq(g_cpu.R[15]);
        if (g_dispatch_suspended) return true;
    }
    return false;
}

// Yield check of a machine running in a multi-console session slice.
bool session_should_yield() {
    using namespace oxbow;
    if (runtime_dispatch_suspended()) return true;
    gba::GbaBus* bus = active_bus();
    bool& started = g_session_instruction_started;
    if (g_session_slice && !bus) {
        if (started) return runtime_suspend_dispatch();
        started = true;
        g_session_slice_stopped = true;
    } else if (g_session_slice && multiplayer_slice_safe(*bus, g_cpu)) {
        if (started && (g_session_slice_stopped || g_runtime_cycles >= g_session_slice_deadline))
            return runtime_suspend_dispatch();
        if (session_take_interrupt(bus)) return true;
        started = true;
    } else {
        // An unsafe instruction, or single-instruction mode: it runs first
        // in its step and ends it.
        if (started) return runtime_suspend_dispatch();
        if (session_take_interrupt(bus)) return true;
        started = true;
        g_session_slice_stopped = true;
    }
    if (bus && g_cpu.R[15] <= 0x3FFF)
        bus->bios_latch = bus->prefetch_word(g_cpu.R[15], (g_cpu.cpsr & CPSR_T_BIT) != 0);
    return false;
}

}  // namespace

extern "C" {

int runtime_should_yield(void) {
    if (g_runtime_unwinding) {
        // Code of the interrupted frames stops here; the guest is elsewhere.
        g_cpu.R[15] = g_runtime_unwind_pc;
        return 1;
    }
    oxbow::runtime_publish_pc(g_cpu, g_runtime_cycles);
    if (runtime_session_stopped()) return 1;
    if (g_session_execution) return session_should_yield() ? 1 : 0;
    gba::GbaBus* bus = oxbow::active_bus();
    if (bus && g_cpu.R[15] <= 0x3FFF)
        bus->bios_latch = bus->prefetch_word(g_cpu.R[15], (g_cpu.cpsr & CPSR_T_BIT) != 0);
    if (!g_runtime_force_interp_step_active && g_runtime_force_interp_hook &&
        g_runtime_force_interp_hook(g_cpu.R[15] & ~1u, (g_cpu.cpsr & CPSR_T_BIT) ? 1 : 0))
        return 1;
    if (g_frame_present_quit) {
        if (g_irq_nest_depth != 0) runtime_begin_unwind();
        return 1;
    }
    const bool halted = halted_now();
    const uint32_t mode = g_cpu.cpsr & 0x1F;
    // Inside an interrupt handler too, once it runs in User or System mode:
    // one that never returns must still end its frames.
    if (switches().vblank_yield && g_runtime_vblank_starts != g_runtime_yielded_vblank_start &&
        (mode == 0x10 || mode == 0x1F)) {
        if (g_irq_nest_depth != 0) ++g_irq_frame_boundaries;
        if (frame_boundary()) {
            if (g_irq_nest_depth != 0) runtime_begin_unwind();
            return 1;
        }
    }
    g_runtime_yield_watchdog = switches().watchdog ? 1 : 0;
    if (switches().watchdog) watch_for_hangs(halted);
    if (g_runtime_break_pc != 0 && g_runtime_break_pc == g_cpu.R[15]) {
        const char* path = std::getenv("OXBOW_BREAK_FP");
        if (path && *path) {
            const uint32_t saved = runtime_fp_save_file(path);
            std::fprintf(stderr, "runtime_break: pc=0x%08X — instruction ring dumped to %s (%u records)\n",
                         g_cpu.R[15], path, saved);
        }
        return 1;
    }
    return halted ? 1 : 0;
}

void runtime_request_present_unwind(void) {
    if (g_in_frame_present_hook) g_frame_present_unwind = 1;
}

void runtime_mark_present_stack_base(void) {
    g_present_stack_base = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
}

}  // extern "C"

void runtime_set_frame_present_hook(std::function<bool()> hook) {
    g_frame_present_hook = std::move(hook);
    g_frame_present_quit = 0;
    g_frame_present_unwind = 0;
}

void runtime_set_frame_start_hook(std::function<void()> hook) { g_frame_start_hook = std::move(hook); }

void runtime_set_vblank_input_hook(std::function<void()> hook) { g_vblank_input_hook = std::move(hook); }

void runtime_set_host_service_hook(std::function<void()> hook) { g_host_service_hook = std::move(hook); }

namespace oxbow {

std::uint64_t runtime_present_forced_unwinds() { return g_forced_unwinds; }

std::uint64_t runtime_present_stack_unwinds() { return g_stack_unwinds; }

void runtime_yield_reload_switches() {
    switches() = read_switches();
    g_runtime_yield_watchdog = switches().watchdog ? 1 : 0;
}

}  // namespace oxbow
