#include "runtime/bridge/bus_bridge.h"

#include <cstring>

#include "armv4t/arm_ir.h"
#include "gba/bus/gba_bus.h"
#include "gba/bus/gba_waitstates.h"
#include "runtime/arm/cpu_helpers.h"
#include "runtime/arm/dispatch.h"
#include "runtime/arm/runtime_trace.h"
#include "runtime/bridge/device_tick.h"
#include "runtime/bridge/inline_fast_paths.h"
#include "runtime/bridge/plain_tick.h"
#include "runtime/bridge/work_ram_access.h"
#include "runtime/diagnostics/pc_sampler.h"

extern "C" {

uint64_t g_runtime_cycles = 0;
RuntimeWaitTable g_runtime_waits{};
uint64_t g_idle_disturb_epoch = 0;
uint32_t g_last_mmio_read_pc = 0;
uint32_t g_last_mmio_read_addr = 0;
uint32_t g_last_mmio_read_width = 0;
oxbow::RuntimeSwitch<int, oxbow::kSwitchSessionExecution> g_session_execution;
oxbow::RuntimeSwitch<int, oxbow::kSwitchShadowTick> g_runtime_shadow_tick;
uint64_t g_runtime_shadow_cycles = 0;
oxbow::RuntimeSwitch<RuntimeBusReadOverride, oxbow::kSwitchBusReadOverride> g_runtime_bus_read_override;

}  // extern "C"

namespace oxbow {
gba::GbaBus* g_active_bus_ptr = nullptr;
}

namespace {

gba::GbaBus*& g_active_bus = oxbow::g_active_bus_ptr;

using oxbow::bus_set_reading_context;
using oxbow::bus_work_ram_slot;

template <unsigned N>
inline uint32_t bus_read_n(gba::GbaBus& bus, uint32_t address) {
    if constexpr (N == 1) return bus.read8(address);
    if constexpr (N == 2) return bus.read16(address);
    if constexpr (N == 4) return bus.read32(address);
}

template <unsigned N>
inline void bus_write_n(gba::GbaBus& bus, uint32_t address, uint32_t value) {
    if constexpr (N == 1) bus.write8(address, static_cast<uint8_t>(value));
    if constexpr (N == 2) bus.write16(address, static_cast<uint16_t>(value));
    if constexpr (N == 4) bus.write32(address, value);
}

inline bool devices_steppable() {
    return !g_session_execution && !g_runtime_shadow_tick && g_active_bus && oxbow::g_active_ppu_ptr;
}

template <unsigned N>
__attribute__((noinline)) uint32_t bridge_read_any(uint32_t address) {
    uint32_t value = 0;
    bool high = false;
    const uint32_t region = address >> 24;
    if (region == 4) {
        if (devices_steppable()) oxbow::runtime_flush_pending_cycles();
        ++g_idle_disturb_epoch;
        g_last_mmio_read_addr = address;
        g_last_mmio_read_width = N;
        g_last_mmio_read_pc = g_cpu.R[15];
        if (g_active_bus) {
            bus_set_reading_context(*g_active_bus);
            value = bus_read_n<N>(*g_active_bus, address);
        }
    } else if (region == 2 || region == 3) {
        if (!g_active_bus) return 0;
        bus_set_reading_context(*g_active_bus);
        if (const uint8_t* p = bus_work_ram_slot<N>(*g_active_bus, address)) {
            std::memcpy(&value, p, N);  // host is little-endian
        } else {
            value = bus_read_n<N>(*g_active_bus, address);
        }
    } else {
        if (address > 0x3FFF) {
            if (region >= 8 && region <= 13) {
                const uint32_t off = address & 0x1FFFFFF;
                if (off >= 0xC0 && off <= 0xCB) ++g_idle_disturb_epoch;
            } else {
                ++g_idle_disturb_epoch;
                high = address >= 0x0E000000u;
            }
        }
        if (g_active_bus) {
            bus_set_reading_context(*g_active_bus);
            value = bus_read_n<N>(*g_active_bus, address);
        }
    }
    if (g_runtime_bus_read_override) {
        uint32_t out = 0;
        if (g_runtime_bus_read_override(g_cpu.R[15], address, N, value, &out)) value = out;
    }
    if (high && g_runtime_trace_enabled)
        runtime_trace_event(kTraceMemRead, g_cpu.R[15], address, value, N);
    if constexpr (N == 1) return value & 0xFF;
    if constexpr (N == 2) return value & 0xFFFF;
    return value;
}

// Cartridge data the image answers alone (tables, literal pools), with no
// read override: what the full path reads there, without its frame.
template <unsigned N>
inline bool bridge_read_rom_plain(uint32_t address, uint32_t& value) {
    gba::GbaBus* bus = g_active_bus;
    if ((address >> 24) - 0x08u >= 5u || !bus || g_runtime_bus_read_override) return false;
    if (!bus->read_rom_plain<N>(address, value)) return false;
    bus_set_reading_context(*bus);
    return true;
}

// Work RAM with no read override: the common load, without the frame the
// other regions need; then plain cartridge data. Anything else takes the
// full path, which repeats the context stores with the same values.
template <unsigned N>
inline uint32_t bridge_read(uint32_t address) {
    uint32_t value;
    if (oxbow::bus_read_work_ram<N>(address, value)) return value;
    if (bridge_read_rom_plain<N>(address, value)) return value;
    return bridge_read_any<N>(address);
}

template <unsigned N>
__attribute__((noinline)) void bridge_write_any(uint32_t address, uint32_t value) {
    const uint32_t region = address >> 24;
    if (region == 4) {
        if (g_session_execution || g_runtime_shadow_tick) {
            if (g_active_bus) bus_write_n<N>(*g_active_bus, address, value);
            oxbow::runtime_forget_event_note();
            ++g_idle_disturb_epoch;
            return;
        }
        if (!g_active_bus) {
            ++g_idle_disturb_epoch;
            runtime_resync_horizon();
            return;
        }
        if (oxbow::g_active_ppu_ptr) oxbow::runtime_flush_pending_cycles();
        bus_write_n<N>(*g_active_bus, address, value);
        ++g_idle_disturb_epoch;
        runtime_resync_horizon();
        return;
    }
    if (g_active_bus) bus_write_n<N>(*g_active_bus, address, value);
    ++g_idle_disturb_epoch;
}

// Work RAM without a bus observer in place; everything else on the bus.
template <unsigned N>
inline void bridge_write(uint32_t address, uint32_t value) {
    if (!oxbow::bus_write_work_ram<N>(address, value)) bridge_write_any<N>(address, value);
}

// The wait of a nonsequential fetch at pc in the code's state (none past
// region 15).
inline uint32_t fetch_wait(uint32_t pc) {
    const uint32_t r = pc >> 24;
    if (r > 15) return 0;
    return (g_cpu.cpsr & CPSR_T_BIT) ? g_runtime_waits.n16[r] : g_runtime_waits.n32[r];
}

const uint8_t* active_code_view(uint32_t address, uint32_t length) {
    return g_active_bus ? g_active_bus->native_code_view(address, length) : nullptr;
}

}  // namespace

extern "C" {

uint32_t bus_read_u32(uint32_t address) { return bridge_read<4>(address); }
uint32_t bus_read_u16(uint32_t address) { return bridge_read<2>(address); }
uint32_t bus_read_u8(uint32_t address) { return bridge_read<1>(address); }
void bus_write_u32(uint32_t address, uint32_t value) { bridge_write<4>(address, value); }
void bus_write_u16(uint32_t address, uint32_t value) { bridge_write<2>(address, value); }
void bus_write_u8(uint32_t address, uint32_t value) { bridge_write<1>(address, value); }

}  // extern "C"

template <unsigned N>
uint32_t oxbow::bus_code_store_io(uint32_t address, uint32_t value, uint32_t pc) {
    // Only the wait control word and the work-RAM control word (mirrored
    // every 64 KiB) set the waits; the test ignores the higher bits.
    const uint32_t word = address & 0xFFFCu;
    if (word != 0x0204u && word != 0x0800u) {
        bridge_write_any<N>(address, value);
        return 0;
    }
    const uint32_t before = fetch_wait(pc);
    bridge_write_any<N>(address, value);
    return fetch_wait(pc) - before;
}
template uint32_t oxbow::bus_code_store_io<1>(uint32_t, uint32_t, uint32_t);
template uint32_t oxbow::bus_code_store_io<2>(uint32_t, uint32_t, uint32_t);
template uint32_t oxbow::bus_code_store_io<4>(uint32_t, uint32_t, uint32_t);

void oxbow::runtime_tick_owed(uint32_t n) {
    // Where runtime_tick would put them, modulo 2^64 where the waits went
    // down; nothing reads the counters before the instruction's own tick.
    const uint64_t d = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(n)));
    if (g_session_execution)
        g_runtime_cycles += d;
    else if (g_runtime_shadow_tick)
        g_runtime_shadow_cycles += d;
    else if (g_active_bus && oxbow::g_active_ppu_ptr)
        oxbow::runtime_tick_counters(d);
}

int oxbow::runtime_should_yield_front() { return runtime_should_yield_inline(); }
void oxbow::runtime_tick_front(uint32_t n) { runtime_tick_split(n); }

extern "C" {

uint32_t runtime_mem_cycles(uint32_t address, uint32_t width, int sequential) {
    return oxbow::runtime_mem_cycles_inline(address, width, sequential);
}

uint32_t runtime_mul_cycles(uint32_t rs, int is_signed, uint32_t base) {
    return static_cast<uint32_t>(armv4t::mul_wait_cycles(rs, is_signed != 0, base));
}

int32_t runtime_prefetch_stall_delta(int32_t data_cycles, uint32_t pc, int thumb) {
    return oxbow::runtime_prefetch_stall_delta_inline(data_cycles, pc, thumb);
}

}  // extern "C"

namespace oxbow {

ActiveMachinePart<gba::GbaIo*> g_active_io;
ActiveMachinePart<gba::GbaPpu*> g_active_ppu_ptr;
namespace {
// No waits anywhere: every access takes one cycle, as without a machine.
RuntimeWaitTable g_no_machine_waits{};
RuntimeWaitTable* const g_no_machine_waits_ptr = &g_no_machine_waits;
}  // namespace
RuntimeWaitTable* const* g_active_waits_slot = &g_no_machine_waits_ptr;
ActiveMachinePart<gba::BusWriteObserver* const*> g_active_observer_slot;
gba::GbaIo* g_active_whole_io = nullptr;

void runtime_active_machine_update() {
    gba::GbaIo* io = g_active_io;
    g_active_whole_io = io && g_active_ppu_ptr && g_active_observer_slot ? io : nullptr;
}

const uint8_t* g_active_ewram = nullptr;
const uint8_t* g_active_iwram = nullptr;
const uint8_t* (*const g_bridge_code_view)(uint32_t, uint32_t) = active_code_view;

void set_active_bus(gba::GbaBus* bus) {
    g_runtime_ram_code_view = active_code_view;
    g_runtime_cart_view_owner = active_code_view;
    g_runtime_cart_view_mapped = bus ? &bus->matrix.enabled : nullptr;
    g_active_bus = bus;
    g_active_io = bus ? &bus->io : nullptr;
    g_active_waits_slot = bus ? &bus->waits : &g_no_machine_waits_ptr;
    g_active_observer_slot = bus ? &bus->observer : nullptr;
    g_active_ewram = bus ? bus->ewram.data() : nullptr;
    g_active_iwram = bus ? bus->iwram.data() : nullptr;
    if (bus) {
        runtime_pc_sampler_start_if_requested(active_ppu);
        bus->bind_wait_table(&g_runtime_waits);
    } else {
        if (gba::GbaBus* owner = gba::GbaBus::wait_table_owner()) owner->bind_wait_table(nullptr);
        gba::waits_reset(g_runtime_waits);
    }
}

void set_active_ppu(gba::GbaPpu* ppu) { g_active_ppu_ptr = ppu; }

}  // namespace oxbow

extern "C" int runtime_firmware_is_native(void) { return !g_active_bus || g_active_bus->native_bios; }

extern "C" void runtime_note_fetch_pc(uint32_t pc) {
    if (g_active_bus) g_active_bus->bios_readable = pc <= 0x3FFF;
}
