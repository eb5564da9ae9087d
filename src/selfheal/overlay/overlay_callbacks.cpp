#include "selfheal/overlay/overlay_callbacks.h"

#include "gba/bus/gba_bus.h"
#include "runtime/arm/call_return_inline.h"
#include "runtime/arm/call_return_stack.h"
#include "runtime/arm/cpu_helpers.h"
#include "runtime/arm/dispatch.h"
#include "runtime/arm/exceptions.h"
#include "runtime/arm/runtime_trace.h"
#include "runtime/bridge/bus_bridge.h"
#include "runtime/bridge/device_tick.h"
#include "runtime/bridge/idle_loop.h"
#include "runtime/bridge/inline_fast_paths.h"
#include "runtime/bridge/plain_tick.h"
#include "runtime/bridge/run_call_charge.h"
#include "runtime/bridge/yield.h"
#include "runtime/selfheal_bridge/interpreter_bridge.h"
#include "selfheal/codegen/function_emitter.h"
#include "selfheal/codegen/overlay_steps.h"
#include "selfheal/mod_hooks/gba_mod_hooks.h"
#include "selfheal/overlay/overlay_loader.h"

// Defined beside the translated programs; absent from builds without them.
extern "C" void (*g_runtime_fn_entry_hook)(std::uint32_t) __attribute__((weak));

// Thunks: every slot takes and returns 32-bit values.
namespace {
void (*no_entry_hook)(std::uint32_t) = nullptr;

std::uint32_t cond_passes(std::uint32_t c) { return static_cast<std::uint32_t>(arm_cond_passes(c)); }
std::uint32_t shift_lsl(std::uint32_t v, std::uint32_t a, std::uint32_t s) { return arm_shift_lsl(v, a, static_cast<int>(s)); }
std::uint32_t shift_lsr(std::uint32_t v, std::uint32_t a, std::uint32_t s) { return arm_shift_lsr(v, a, static_cast<int>(s)); }
std::uint32_t shift_asr(std::uint32_t v, std::uint32_t a, std::uint32_t s) { return arm_shift_asr(v, a, static_cast<int>(s)); }
std::uint32_t shift_ror(std::uint32_t v, std::uint32_t a, std::uint32_t s) { return arm_shift_ror(v, a, static_cast<int>(s)); }
void set_nzc_logic(std::uint32_t r, std::uint32_t c) { arm_set_nzc_logic(r, static_cast<int>(c)); }
std::uint32_t ram_matches(std::uint32_t a, std::uint32_t e, std::uint32_t l) {
    return static_cast<std::uint32_t>(runtime_native_ram_instruction_matches(a, e, l));
}
std::uint32_t ram_refill_matches(std::uint32_t a, std::uint32_t l, std::uint32_t n, std::uint32_t f, std::uint32_t s,
                                 std::uint32_t t) {
    return static_cast<std::uint32_t>(runtime_native_ram_refill_matches(a, l, n, f, s, t));
}
void point_work_ram(gba::GbaBus& bus);
const gba::GbaBus* g_work_ram_bus = nullptr;

// A work-RAM block's entry also points the work-RAM view at the active bus,
// for its loads and stores outside runs.
const std::uint8_t* ram_code_in_place(std::uint32_t a, std::uint32_t n) {
    if (gba::GbaBus* bus = oxbow::g_active_bus_ptr; bus && bus != g_work_ram_bus) point_work_ram(*bus);
    return oxbow::runtime_native_ram_code_in_place(a, n);
}
// The return stack's common cases in place, as at translated code's call
// and return sites; the full functions for the rest.
void call_push_return(std::uint32_t r) { oxbow::call_push_return_inline(r); }
std::uint32_t call_should_return(std::uint32_t t) { return static_cast<std::uint32_t>(oxbow::call_should_return_inline(t)); }
// What stores to I/O of the instruction being run add to the fetch after
// it, by rewriting the waits it counted that fetch at (bus_code_store_io).
// Its own tick takes them: a later word of a block store may reach I/O,
// which first brings the devices up to the cycles ticked so far.
std::uint32_t g_fetch_owed = 0;

// An overlay's stores are its code's, made by the instruction at R15.
template <unsigned N>
void code_write(std::uint32_t a, std::uint32_t v) {
    if ((a >> 24) != 4u) {
        if constexpr (N == 1) bus_write_u8(a, v);
        if constexpr (N == 2) bus_write_u16(a, v);
        if constexpr (N == 4) bus_write_u32(a, v);
        return;
    }
    g_fetch_owed += oxbow::bus_code_store_io<N>(a, v, g_cpu.R[15]);
}

// The tick, the step and the opening are the fronts translated code calls
// (the same answers; the full call only when there is work); the cycles an
// I/O store owes go with the next tick.
void tick(std::uint32_t n) {
    n += g_fetch_owed;
    g_fetch_owed = 0;
    oxbow::runtime_tick_split(n);
}
std::uint32_t open(std::uint32_t pc) { return static_cast<std::uint32_t>(oxbow::gen_resume_open(pc)); }
std::uint32_t step(std::uint32_t n, std::uint32_t next) {
    if (__builtin_expect(g_fetch_owed == 0, 1)) return static_cast<std::uint32_t>(oxbow::gen_step(n, next));
    g_cpu.R[15] = next;
    tick(n);
    return open(next);
}
std::uint32_t mem_cycles(std::uint32_t a, std::uint32_t w, std::uint32_t s) {
    return oxbow::runtime_mem_cycles_inline(a, w, static_cast<int>(s));
}
std::uint32_t mul_cycles(std::uint32_t o, std::uint32_t s, std::uint32_t k) { return runtime_mul_cycles(o, static_cast<int>(s), k); }
std::uint32_t mod_entry(std::uint32_t pc, std::uint32_t t, ArmCpuState* cpu) {
    return static_cast<std::uint32_t>(gba_mod_function_entry(pc, t, cpu));
}
// The active bus's work RAM as a run's members reach it in place; the bus
// it was taken from.
GbaOverlayWorkRam g_work_ram{};
static_assert(sizeof(bool) == 1, "the reading context's flags are bytes to C");

void point_work_ram(gba::GbaBus& bus) {
    g_work_ram.ewram = bus.ewram.data();
    g_work_ram.iwram = bus.iwram.data();
    g_work_ram.access_pc = &bus.access_pc;
    g_work_ram.bios_readable = reinterpret_cast<std::uint8_t*>(&bus.bios_readable);
    g_work_ram.access_thumb = reinterpret_cast<std::uint8_t*>(&bus.access_thumb);
    g_work_ram.observer = reinterpret_cast<void* const*>(&bus.observer);
    g_work_ram.bus = &bus;
    g_work_ram.rom = &bus.rom;
    g_work_ram.rom_size = &bus.matrix.rom_size;
    g_work_ram.rom_paged = reinterpret_cast<const std::uint8_t*>(&bus.matrix.enabled);
    g_work_ram_bus = &bus;
}

// A run holds its cycles back until it ends, so none may be owed when it
// starts; its members reach work RAM through g_work_ram, so it needs a bus,
// and read the waits from the table lent to the table's waits slot.
inline std::uint32_t run_fits_inline() {
    gba::GbaBus* bus = oxbow::g_active_bus_ptr;
    if (g_fetch_owed != 0 || !bus || !oxbow::runtime_run_fits_body<true>()) return 0u;
    if (__builtin_expect(bus != g_work_ram_bus, 0)) point_work_ram(*bus);
    return 1u;
}
std::uint32_t run_fits() { return run_fits_inline(); }
std::int64_t run_open() {
    if (__builtin_expect(run_fits_inline() != 0, 1)) return g_event_budget;
    return oxbow::gen_resume_open(g_cpu.R[15]) ? -1 : 0;
}
// A cartridge function's entry past its mod hook: the entry hook, as the
// overlay's own line calls it, then the first frame's opening, or R15 and
// the run's (enter_run).
void (**g_entry_hook_slot)(std::uint32_t) = &no_entry_hook;
inline void entry_hook(std::uint32_t pc) {
    if (void (*hook)(std::uint32_t) = *g_entry_hook_slot; __builtin_expect(hook != nullptr, 0)) hook(pc);
}
std::uint32_t enter(std::uint32_t pc) {
    entry_hook(pc);
    return open(pc);
}
std::int64_t enter_run(std::uint32_t pc) {
    entry_hook(pc);
    g_cpu.R[15] = pc;
    return run_open();
}
// RUNTIME_CALL_RUN: the run's charge (its context made in the overlay) and
// the call as RUNTIME_CALL makes it, through the overlay dispatcher, then the
// run at the return as the return's opening would start it.
// A run still on whose budget outlasts the call's cycles charges as the
// translated call site's does (run_call_charge).
std::int64_t call_run(std::uint32_t ret, std::uint32_t cycles, std::uint32_t target, std::int64_t left) {
    if (__builtin_expect(left > static_cast<std::int64_t>(cycles), 1)) {
        oxbow::run_call_charge(ret, cycles, left);
    } else {
        if (left > 0) oxbow::runtime_tick_counters(static_cast<std::uint64_t>(g_event_budget - left));
        oxbow::call_push_return_inline(ret);
        tick(cycles);
    }
    oxbow::runtime_overlay_call_dispatch(target);
    if (__builtin_expect(g_cpu.R[15] != ret, 0)) {
        runtime_call_cancel_return(ret);
        return -1;
    }
    if ((g_cpu.cpsr & CPSR_T_BIT) || !run_fits_inline()) return 0;
    return g_event_budget;
}
int32_t prefetch_delta(int32_t c, std::uint32_t pc, std::uint32_t t) {
    return oxbow::runtime_prefetch_stall_delta_inline(c, pc, static_cast<int>(t));
}
}  // namespace

extern "C" std::uint32_t ovl_should_yield(void) { return oxbow::runtime_should_yield_inline() ? 1u : 0u; }

namespace oxbow {

// The version an overlay's source states is the table's it was built against.
static_assert(kOverlayAbiVersion == OVERLAY_ABI_VERSION);

void fill_overlay_callbacks(GbaOverlayCallbacks& t) {
    t = GbaOverlayCallbacks{};
    t.version = OVERLAY_ABI_VERSION;
    t.cpu = &g_cpu;
    t.insn_trace = g_runtime_insn_trace.address();
    t.cycles = &g_runtime_cycles;
    t.break_pc = g_runtime_break_pc.address();
    t.read32 = bus_read_u32;
    t.read16 = bus_read_u16;
    t.read8 = bus_read_u8;
    t.write32 = code_write<4>;
    t.write16 = code_write<2>;
    t.write8 = code_write<1>;
    t.cond_passes = cond_passes;
    t.shift_lsl = shift_lsl;
    t.shift_lsr = shift_lsr;
    t.shift_asr = shift_asr;
    t.shift_ror = shift_ror;
    t.set_nz = arm_set_nz;
    t.set_nzc_logic = set_nzc_logic;
    t.set_nzcv_add = arm_set_nzcv_add;
    t.set_nzcv_adc = arm_set_nzcv_adc;
    t.set_nzcv_sub = arm_set_nzcv_sub;
    t.set_nzcv_sbc = arm_set_nzcv_sbc;
    t.dispatch = oxbow::runtime_overlay_call_dispatch;
    t.jump = runtime_jump;
    t.call_push_return = call_push_return;
    t.call_should_return = call_should_return;
    t.call_cancel_return = runtime_call_cancel_return;
    t.tick = tick;
    t.should_yield = ovl_should_yield;
    t.mem_cycles = mem_cycles;
    t.mul_cycles = mul_cycles;
    t.swi = runtime_swi;
    t.irq = runtime_irq;
    t.mrs_cpsr = runtime_mrs_cpsr;
    t.mrs_spsr = runtime_mrs_spsr;
    t.msr_cpsr = runtime_msr_cpsr;
    t.msr_spsr = runtime_msr_spsr;
    t.read_user_reg = runtime_read_user_reg;
    t.write_user_reg = runtime_write_user_reg;
    t.exception_return = runtime_exception_return;
    t.restore_cpsr_from_spsr = runtime_restore_cpsr_from_spsr;
    t.insn_fp = runtime_insn_fp;
    t.trace_event = runtime_trace_event;
    t.unimplemented_op = runtime_unimplemented_op;
    t.fn_entry_hook = &g_runtime_fn_entry_hook ? &g_runtime_fn_entry_hook : &no_entry_hook;
    g_entry_hook_slot = t.fn_entry_hook;
    t.idle_backedge = runtime_idle_backedge;
    t.mod_function_entry = mod_entry;
    t.trace_enabled = g_runtime_trace_enabled.address();
    t.waits = &g_runtime_waits;
    t.exception_return_refill = runtime_exception_return_refill;
    t.prefetch_stall_delta = prefetch_delta;
    t.resume_pc = &g_runtime_resume_pc;
    t.ram_base = &g_runtime_native_ram_base;
    t.run_fits = run_fits;
    t.event_budget = &g_event_budget;
    t.active_waits = &g_active_waits_slot;
    t.shadow_tick = g_runtime_shadow_tick.address();
    // No bus yet: one that is never active, so no access takes the view.
    g_work_ram = GbaOverlayWorkRam{};
    g_work_ram.bus = &g_work_ram;
    g_work_ram.active_bus = reinterpret_cast<void* const*>(&oxbow::g_active_bus_ptr);
    g_work_ram.switches = &g_runtime_switches_on;
    g_work_ram.read_override_bit = oxbow::kSwitchBusReadOverride;
    g_work_ram.cycles = &g_runtime_cycles;
    g_work_ram.pending_cycles = &g_pending_cycles;
    g_work_ram.budget = &g_event_budget;
    g_work_ram.fetch_owed = &g_fetch_owed;
    g_work_ram.rom_read16_override = reinterpret_cast<void* const*>(&gba::g_rom_read16_override);
    g_work_ram.rom_read32_override = reinterpret_cast<void* const*>(&gba::g_rom_read32_override);
    g_work_ram_bus = nullptr;
    t.work_ram = &g_work_ram;
    t.idle_disturb_epoch = &g_idle_disturb_epoch;
    t.call_depth = &g_call_return_depth;
    t.ram_matches = ram_matches;
    t.ram_refill_matches = ram_refill_matches;
    t.ram_fetched = runtime_native_ram_fetched;
    t.ram_code_in_place = ram_code_in_place;
    t.takeover_generation = &g_runtime_takeover_generation;
    t.step = step;
    t.open = open;
    t.run_open = run_open;
    t.call_run = call_run;
    t.enter = enter;
    t.enter_run = enter_run;
    t.mod_hooks_active = &g_gba_mod_active_hooks;
}

}  // namespace oxbow
