#include "arm_test_doubles.h"

#include <cstring>

#include "gba/bus/runtime_wait_table.h"
#include "runtime/arm/call_return_stack.h"
#include "runtime/arm/cpu_helpers.h"
#include "runtime/arm/dispatch.h"
#include "runtime/arm/exceptions.h"
#include "runtime/bridge/bus_bridge.h"

extern "C" {

RuntimeWaitTable g_runtime_waits{};
uint64_t g_runtime_cycles = 0;
uint64_t g_runtime_shadow_cycles = 0;

uint32_t bus_read_u16(uint32_t address) {
    if (address == 0x04000200) return rt_test::doubles().ie;
    if (address == 0x04000202) return rt_test::doubles().irq_flags;
    return 0;
}
uint32_t bus_read_u32(uint32_t) { return 0; }

void runtime_tick(uint32_t cycles) {
    rt_test::doubles().ticked += cycles;
    rt_test::doubles().ticks.push_back(cycles);
    g_runtime_cycles += cycles;
}

void runtime_dispatch_miss(uint32_t target) {
    rt_test::doubles().misses.push_back(target);
    if (rt_test::doubles().on_miss) rt_test::doubles().on_miss(target);
}
int runtime_bridge_interpret(uint32_t, uint32_t, uint32_t, uint64_t) { return 1; }
int overlay_try_dispatch(uint32_t pc, int thumb) {
    return rt_test::doubles().overlay ? rt_test::doubles().overlay(pc, thumb) : 0;
}
int runtime_native_ram_fetched_at(uint32_t, uint32_t) { return 0; }
int runtime_force_interp_step(void) { return 0; }
void runtime_unimplemented_op(const char*, uint32_t) { std::abort(); }
}

namespace rt_test {

Doubles& doubles() {
    static Doubles d;
    return d;
}

void reset_runtime() {
    // A test may have selected a program of its own that is gone by now:
    // nothing may read it, so the selection goes before any rule update.
    runtime_select_native_program(nullptr);
    doubles() = Doubles{};
    std::memset(&g_cpu, 0, sizeof g_cpu);
    g_runtime_cycles = 0;
    runtime_init(nullptr);
    g_call_return_floor = 0;
    g_irq_nest_depth = 0;
    g_irq_iret_depth = 0;
    g_bios_hle_hook = nullptr;
    g_bios_hle_dispatch_hook = nullptr;
    g_runtime_ram_code_view = nullptr;
    g_dispatch_suspended = 0;
    runtime_clear_session_stop();
    runtime_select_native_program(nullptr);
    runtime_register_native_ram_templates(nullptr, 0, nullptr, 0);
    std::memset(&g_runtime_waits, 0, sizeof g_runtime_waits);
}

}  // namespace rt_test

// No console behind these tests: firmware addresses count as native.
extern "C" int runtime_firmware_is_native(void) { return 1; }
extern "C" void runtime_note_fetch_pc(uint32_t) {}
