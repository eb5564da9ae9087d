// The bus bridge's work-RAM case, inline for the callers that take it on
// every load and store: the bridge's C entries and the interpreter's bus.
// Each answers false where the full bridge path must run instead.
#pragma once

#include <stdint.h>

#include <cstring>

#include "gba/bus/gba_bus.h"
#include "runtime/arm/cpu_helpers.h"
#include "runtime/bridge/bus_bridge.h"

namespace oxbow {

// What a read made at pc leaves on the bus for the reads that look at the CPU.
inline void bus_set_reading_context(gba::GbaBus& bus, uint32_t pc) {
    bus.access_pc = pc;
    bus.bios_readable = pc <= 0x3FFF;
    bus.access_thumb = (g_cpu.cpsr & CPSR_T_BIT) != 0;
}

inline void bus_set_reading_context(gba::GbaBus& bus) { bus_set_reading_context(bus, g_cpu.R[15]); }

// Host array and offset of a work-RAM access that fits inside it, or null.
template <unsigned N>
inline uint8_t* bus_work_ram_slot(gba::GbaBus& bus, uint32_t address) {
    if ((address >> 24) == 2) {
        const uint32_t off = address & 0x3FFFF;
        return off <= gba::GbaBus::kEwramSize - N ? bus.ewram.data() + off : nullptr;
    }
    const uint32_t off = address & 0x7FFF;
    return off <= gba::GbaBus::kIwramSize - N ? bus.iwram.data() + off : nullptr;
}

// The same for an address known to be in work RAM (region 2 or 3): the slot
// of its N-aligned part, which always lies whole in its array.
template <unsigned N>
[[gnu::always_inline]] inline uint8_t* bus_work_ram_slot_aligned(gba::GbaBus& bus, uint32_t address) {
    static_assert(gba::GbaBus::kEwramSize == 0x40000 && gba::GbaBus::kIwramSize == 0x8000);
    return (address & 0x01000000u) ? bus.iwram.data() + (address & (0x7FFFu & ~(N - 1)))
                                   : bus.ewram.data() + (address & (0x3FFFFu & ~(N - 1)));
}

// A work-RAM load with no read override.
template <unsigned N>
inline __attribute__((always_inline)) bool bus_read_work_ram(uint32_t address, uint32_t& value) {
    gba::GbaBus* bus = g_active_bus_ptr;
    if ((address >> 24) - 2u >= 2u || !bus || g_runtime_bus_read_override) return false;
    bus_set_reading_context(*bus);
    const uint8_t* p = bus_work_ram_slot<N>(*bus, address);
    if (!p) return false;
    value = 0;
    std::memcpy(&value, p, N);  // host is little-endian
    return true;
}

// A cartridge load where the image is plain memory, with no read override:
// the bridge's full path gives the same value and leaves only the reading
// context behind (its idle-loop note covers bytes this never reads). Games
// read tables from the cartridge inside their hottest loops.
template <unsigned N>
inline __attribute__((always_inline)) bool bus_read_cartridge(uint32_t address, uint32_t& value) {
    gba::GbaBus* bus = g_active_bus_ptr;
    if (!bus || g_runtime_bus_read_override || !bus->read_rom_in_place<N>(address, value)) return false;
    bus_set_reading_context(*bus);
    return true;
}

// A work-RAM store with no bus observer in place.
template <unsigned N>
inline __attribute__((always_inline)) bool bus_write_work_ram(uint32_t address, uint32_t value) {
    gba::GbaBus* bus = g_active_bus_ptr;
    if ((address >> 24) - 2u >= 2u || !bus || bus->observer) return false;
    // Stores carry the CPU's whole address; work RAM, like the bus's other
    // 16- and 32-bit memories, ignores its low bits.
    uint8_t* p = bus_work_ram_slot<N>(*bus, address & ~(N - 1));
    if (!p) return false;
    std::memcpy(p, &value, N);
    ++g_idle_disturb_epoch;
    return true;
}

}  // namespace oxbow
