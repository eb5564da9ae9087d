// A console booted without firmware on a blank cartridge, made the runtime's
// active machine, for tests that need real memory and devices.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "gba/bus/memory_bus.h"
#include "runtime/arm/cpu_helpers.h"
#include "runtime/bridge/bus_bridge.h"
#include "runtime/tools/headless_console.h"

class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override {
        console = std::make_unique<oxbow::tools::HeadlessConsole>();
        console->boot_bytes(std::vector<std::uint8_t>(0x400, 0));
    }
    void TearDown() override { console.reset(); }

    gba::GbaBus& bus() { return console->bus(); }
    // Cycles charged by f.
    template <typename F>
    std::uint64_t cycles_of(F&& f) {
        const std::uint64_t before = g_runtime_cycles;
        f();
        return g_runtime_cycles - before;
    }
    void set_regs(std::uint32_t r0, std::uint32_t r1, std::uint32_t r2 = 0, std::uint32_t r3 = 0) {
        g_cpu.R[0] = r0;
        g_cpu.R[1] = r1;
        g_cpu.R[2] = r2;
        g_cpu.R[3] = r3;
    }

    std::unique_ptr<oxbow::tools::HeadlessConsole> console;
};

// A bus observer that swallows every write it is shown, counting them.
struct SwallowingObserver final : gba::BusWriteObserver {
    int seen = 0;
    bool on_bus_write(std::uint8_t, std::uint32_t, std::uint32_t, std::uint8_t, std::uint32_t,
                      std::uint32_t) override {
        ++seen;
        return true;
    }
};
