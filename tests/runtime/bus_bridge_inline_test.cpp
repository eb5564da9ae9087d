// Generated code's inline loads against the bridge's out-of-line entries:
// over mirrors, unaligned and straddling addresses, other regions and open
// bus, with a read override, a bus observer, either CPU state and no machine,
// both give the same value and leave the same memory, reading context,
// disturbance epoch and I/O read record.
#include <gtest/gtest.h>

#include "console_fixture.h"
#include "runtime/bridge/bus_bridge_inline.h"

namespace {

using BusBridgeInline = ConsoleTest;

struct Swallow final : gba::BusWriteObserver {
    bool on_bus_write(std::uint8_t, std::uint32_t, std::uint32_t, std::uint8_t, std::uint32_t,
                      std::uint32_t) override {
        return true;
    }
};

enum class Setting { ArmCartridge, ThumbFirmware, Override, Observer, NoMachine };

struct Outcome {
    std::uint32_t value = 0;
    std::uint32_t access_pc = 0;
    bool bios_readable = false, access_thumb = false;
    std::uint64_t epoch = 0;
    std::uint32_t mmio_addr = 0;
};

std::uint32_t read(bool in_place, std::uint32_t width, std::uint32_t a) {
    if (in_place)
        return width == 4 ? oxbow::bus_read_inline<4>(a) : width == 2 ? oxbow::bus_read_inline<2>(a)
                                                                       : oxbow::bus_read_inline<1>(a);
    return width == 4 ? bus_read_u32(a) : width == 2 ? bus_read_u16(a) : bus_read_u8(a);
}

TEST_F(BusBridgeInline, LoadsMatchTheOutOfLineEntries) {
    const std::uint32_t addresses[] = {
        0x02000010u, 0x02FC0012u, 0x02000013u, 0x0203FFFCu, 0x0203FFFDu, 0x0203FFFEu, 0x0203FFFFu,
        0x03000100u, 0x03FF8102u, 0x03007FFCu, 0x03007FFDu, 0x03007FFFu, 0x00000010u, 0x01000000u,
        0x04000008u, 0x05000002u, 0x08000010u, 0x10000000u};
    const Setting settings[] = {Setting::ArmCartridge, Setting::ThumbFirmware, Setting::Override,
                                Setting::Observer, Setting::NoMachine};
    for (std::size_t i = 0; i < bus().ewram.size(); ++i) bus().ewram[i] = static_cast<std::uint8_t>(i * 7 + 3);
    for (std::size_t i = 0; i < bus().iwram.size(); ++i) bus().iwram[i] = static_cast<std::uint8_t>(i * 13 + 1);
    Swallow watcher;

    // One load from a fresh context; what it answers and what the bus and the
    // bridge show after it.
    const auto run = [&](bool in_place, Setting setting, std::uint32_t width, std::uint32_t a) {
        bus().access_pc = 0xDEADBEEFu;
        bus().bios_readable = setting != Setting::ThumbFirmware;
        bus().access_thumb = setting != Setting::ThumbFirmware;
        g_last_mmio_read_addr = 0;
        const bool firmware = setting == Setting::ThumbFirmware;
        g_cpu.R[15] = firmware ? 0x00000134u : 0x08000124u;
        g_cpu.cpsr = firmware ? 0x3Fu : 0x1Fu;
        g_runtime_bus_read_override = nullptr;
        if (setting == Setting::Override)
            g_runtime_bus_read_override = [](uint32_t, uint32_t address, uint32_t w, uint32_t v, uint32_t* out) {
                *out = v ^ address ^ w;
                return (address & 2u) ? 1 : 0;
            };
        if (setting == Setting::Observer) bus().observer = &watcher;
        if (setting == Setting::NoMachine) {
            oxbow::set_active_bus(nullptr);
            oxbow::set_active_ppu(nullptr);
        }
        const std::uint64_t epoch = g_idle_disturb_epoch;
        Outcome o;
        o.value = read(in_place, width, a);
        o.epoch = g_idle_disturb_epoch - epoch;
        if (setting == Setting::NoMachine) {
            oxbow::set_active_bus(&bus());
            oxbow::set_active_ppu(&console->ppu());
        }
        bus().observer = nullptr;
        g_runtime_bus_read_override = nullptr;
        o.access_pc = bus().access_pc;
        o.bios_readable = bus().bios_readable;
        o.access_thumb = bus().access_thumb;
        o.mmio_addr = g_last_mmio_read_addr;
        return o;
    };

    for (const Setting setting : settings)
        for (const std::uint32_t width : {1u, 2u, 4u})
            for (const std::uint32_t a : addresses) {
                SCOPED_TRACE(testing::Message() << std::hex << a << " width " << width << " setting "
                                                << static_cast<int>(setting));
                const Outcome want = run(false, setting, width, a);
                const Outcome got = run(true, setting, width, a);
                EXPECT_EQ(got.value, want.value);
                EXPECT_EQ(got.access_pc, want.access_pc);
                EXPECT_EQ(got.bios_readable, want.bios_readable);
                EXPECT_EQ(got.access_thumb, want.access_thumb);
                EXPECT_EQ(got.epoch, want.epoch);
                EXPECT_EQ(got.mmio_addr, want.mmio_addr);
            }
}

}  // namespace
