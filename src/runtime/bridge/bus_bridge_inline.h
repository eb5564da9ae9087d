// Inline front of the bus bridge's loads, for generated code. It answers in
// place only for a work-RAM load that fits one mirror while no read override
// is set, and leaves the reading context the bus would have, as
// bus_bridge.cpp does there; anything else is the out-of-line call. Stores
// keep the out-of-line call: inline, they cost more than they saved.
#pragma once

#include <stdint.h>

#include <cstring>

#include "gba/bus/gba_bus.h"
#include "runtime/arm/cpu_helpers.h"
#include "runtime/bridge/bus_bridge.h"

namespace oxbow {

// Host bytes of a work-RAM load of N bytes at address (region 2 or 3), or
// null when it runs past the end of its mirror.
template <unsigned N>
inline const uint8_t* bus_work_ram_at(const gba::GbaBus& bus, uint32_t address) {
    if ((address >> 24) == 2) {
        const uint32_t off = address & 0x3FFFFu;
        return off <= gba::GbaBus::kEwramSize - N ? bus.ewram.data() + off : nullptr;
    }
    const uint32_t off = address & 0x7FFFu;
    return off <= gba::GbaBus::kIwramSize - N ? bus.iwram.data() + off : nullptr;
}

template <unsigned N>
inline uint32_t bus_read_out_of_line(uint32_t address) {
    if constexpr (N == 1) return (bus_read_u8)(address);
    if constexpr (N == 2) return (bus_read_u16)(address);
    if constexpr (N == 4) return (bus_read_u32)(address);
}

template <unsigned N>
inline uint32_t bus_read_inline(uint32_t address) {
    gba::GbaBus* bus = g_active_bus_ptr;
    if ((address >> 24) - 2u < 2u && bus && !g_runtime_bus_read_override) {
        if (const uint8_t* p = bus_work_ram_at<N>(*bus, address)) {
            const uint32_t pc = g_cpu.R[15];
            bus->access_pc = pc;
            bus->bios_readable = pc <= 0x3FFFu;
            bus->access_thumb = (g_cpu.cpsr & CPSR_T_BIT) != 0;
            uint32_t value = 0;
            std::memcpy(&value, p, N);  // host is little-endian
            return value;
        }
    }
    return bus_read_out_of_line<N>(address);
}

}  // namespace oxbow
