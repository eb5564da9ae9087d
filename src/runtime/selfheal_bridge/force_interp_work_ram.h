// The forced interpreter's bus for a single transfer that stays in work RAM
// with nothing watching: the bridge's work-RAM case without its tests.
#pragma once

#include <cstdint>
#include <cstring>

#include "armv4t/interpreter/interpreter_core.h"
#include "gba/bus/gba_waitstates.h"
#include "runtime/bridge/work_ram_access.h"
#include "runtime/selfheal_bridge/interpreter_bridge.h"

namespace oxbow {

inline RuntimeWaitTable& ForceInterpBus::wait_table() const { return *bus_->waits; }

class ForceInterpWorkRam {
public:
    // The wait table is read once: the step's RAM stores cannot move the
    // bus's pointer to it, but the compiler would load it again after each.
    explicit ForceInterpWorkRam(ForceInterpBus& bus) : waits_(bus.wait_table()) {}

    // Where bus_read_work_ram / bus_write_work_ram answer for an access the
    // transfer makes (its loads aligned, so always inside the array).
    static bool takes(std::uint32_t address, bool load) {
        const gba::GbaBus* bus = g_active_bus_ptr;
        if ((address >> 24) - 2u >= 2u || !bus) return false;
        return load ? !g_runtime_bus_read_override : !bus->observer;
    }

    std::uint8_t read8(std::uint32_t a) { return static_cast<std::uint8_t>(read<1>(a)); }
    std::uint16_t read16(std::uint32_t a) { return static_cast<std::uint16_t>(read<2>(a)); }
    std::uint32_t read32(std::uint32_t a) { return read<4>(a); }
    void write8(std::uint32_t a, std::uint8_t v) { write<1>(a, v); }
    void write16(std::uint32_t a, std::uint16_t v) { write<2>(a, v); }
    void write32(std::uint32_t a, std::uint32_t v) { write<4>(a, v); }

    int access_cycles(std::uint32_t a, std::uint8_t w, bool s) const {
        return static_cast<int>(gba::waits_access_cycles(waits_, a, w, s));
    }
    int code_wait(std::uint32_t a, bool t, bool s) const { return static_cast<int>(gba::waits_code(waits_, a, t, s)); }
    // As ForceInterpBus::code_wait_at reads the table.
    int code_wait_at(std::uint8_t index) const {
        return index == armv4t::core::kNoCodeWait ? 0 : region_code_wait_at(index);
    }
    int region_code_wait_at(std::uint8_t index) const { return reinterpret_cast<const unsigned char*>(&waits_)[index]; }
    int prefetch_stall(int c, std::uint32_t a, bool t) { return gba::waits_prefetch_stall(waits_, c, a, t); }
    bool prefetch_stall_in_cart(int c, std::uint32_t region, std::uint32_t fetch, int& stall) {
        return gba::waits_prefetch_stall_in_cart(waits_, c, region, fetch, stall);
    }

private:
    template <unsigned N>
    static std::uint32_t read(std::uint32_t a) {
        gba::GbaBus& bus = *g_active_bus_ptr;
        bus_set_reading_context(bus);
        std::uint32_t v = 0;
        std::memcpy(&v, bus_work_ram_slot<N>(bus, a), N);  // host is little-endian
        return v;
    }
    template <unsigned N>
    static void write(std::uint32_t a, std::uint32_t v) {
        std::memcpy(bus_work_ram_slot<N>(*g_active_bus_ptr, a & ~(N - 1)), &v, N);
        ++g_idle_disturb_epoch;
    }

    RuntimeWaitTable& waits_;
};

}  // namespace oxbow

template <>
struct armv4t::core::PlainTransferView<oxbow::ForceInterpBus> {
    using type = oxbow::ForceInterpWorkRam;
};
