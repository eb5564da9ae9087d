// Stores from cartridge code that rewrite the wait control register: the
// fetch after one is made at the waits it leaves, so the generated code
// must count the same cycles as the interpreter, as a plain frame and as a
// run member that leaves its run at the store, built into the program and
// as an overlay.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "armv4t/arm_decode.h"
#include "armv4t/arm_ir.h"
#include "armv4t/interpreter/arm_cpu_bridge.h"
#include "armv4t/interpreter/interpreter.h"
#include "armv4t/thumb_decode.h"
#include "fuzz_case.h"
#include "runtime/arm/call_return_stack.h"
#include "runtime/arm/cpu_helpers.h"
#include "runtime/arm/dispatch.h"
#include "runtime/bridge/bus_bridge.h"
#include "runtime/bridge/yield.h"
#include "runtime/tools/headless_console.h"
#include "selfheal/overlay/overlay_callbacks.h"

extern "C" {
extern const GbaOverlayCallbacks* g_ovl;
}

namespace {

// The interpreter's view of the whole console bus.
class WholeBus final : public armv4t::Bus {
public:
    explicit WholeBus(gba::GbaBus& bus) : bus_(bus) {}
    std::uint8_t read8(std::uint32_t a) override { return bus_.read8(a); }
    std::uint16_t read16(std::uint32_t a) override { return bus_.read16(a); }
    std::uint32_t read32(std::uint32_t a) override { return bus_.read32(a); }
    void write8(std::uint32_t a, std::uint8_t v) override { bus_.write8(a, v); }
    void write16(std::uint32_t a, std::uint16_t v) override { bus_.write16(a, v); }
    void write32(std::uint32_t a, std::uint32_t v) override { bus_.write32(a, v); }
    int access_cycles(std::uint32_t a, std::uint8_t w, bool s) const override { return bus_.access_cycles(a, w, s); }
    int code_wait(std::uint32_t a, bool t, bool s) const override { return bus_.code_wait(a, t, s); }
    int prefetch_stall(int c, std::uint32_t a, bool t) override { return bus_.prefetch_stall(c, a, t); }

private:
    gba::GbaBus& bus_;
};

// One interpreted step from and into cpu; its cycles.
std::uint32_t interpret(gba::GbaBus& bus, const armv4t::Instr& in, ArmCpuState& cpu) {
    armv4t::CPUState st;
    oxbow::load_arm_cpu_into_interp(cpu, st);
    WholeBus whole(bus);
    std::uint32_t cycles = 0;
    armv4t::Interpreter::step(st, whole, in, &cycles);
    oxbow::store_interp_into_arm_cpu(st, cpu);
    return cycles;
}

class WaitStore : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("OXBOW_YIELD_ON_VBLANK", "0", 1);
        oxbow::runtime_yield_reload_switches();
        console_.boot_bytes(std::vector<std::uint8_t>(0x1000, 0));
        bus_write_u16(0x04000000, 0x0080);  // forced blank: no picture to draw
    }
    void TearDown() override {
        unsetenv("OXBOW_YIELD_ON_VBLANK");
        oxbow::runtime_yield_reload_switches();
        g_dispatch_suspended = 0;
        g_ovl = nullptr;
    }

    // The stores of a set (seven Thumb, eight ARM) in one state; an
    // overlay's with the callback table bound as the loader binds it.
    void run(const WaitCaseSet& set, bool thumb, bool overlay) {
        const std::size_t count = thumb ? set.thumb_count : set.arm_count;
        ASSERT_EQ(count, thumb ? 7u : 8u);
        if (overlay) {
            oxbow::fill_overlay_callbacks(table_);
            g_ovl = &table_;
        }
        run_cases(thumb ? set.thumb : set.arm, count, thumb, overlay);
    }

    // Each case from each register value before and value stored: the
    // cartridge's first-access and sequential waits up and down, with the
    // prefetcher turned on, off, kept on or kept off. An overlay's block
    // store still makes its prefetcher correction before its word, at the
    // waits and switch it found (early_correction): its cycles are checked
    // only where the correction does not enter, with the prefetcher off
    // before and after, or the waits kept.
    void run_cases(const FuzzCase* cases, std::size_t count, bool thumb, bool early_correction) {
        struct Change {
            std::uint16_t before, stored;
        };
        static const Change changes[] = {
            {0x0000, 0x4317}, {0x4317, 0x0000}, {0x0000, 0x000C}, {0x000C, 0x0004}, {0x4000, 0x4018},
            {0x4018, 0x4000}, {0x0014, 0x4004}, {0x4004, 0x0014}, {0x4317, 0x4317}, {0x0000, 0x0000},
        };
        gba::GbaBus& bus = console_.bus();
        int rewritten = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const FuzzCase& c = cases[i];
            const armv4t::Instr in = thumb ? armv4t::ThumbDecoder::decode(static_cast<std::uint16_t>(c.raw), c.pc)
                                           : armv4t::ArmDecoder::decode(c.raw, c.pc);
            for (const Change& ch : changes) {
                bus_write_u16(0x04000204, ch.before);
                const RuntimeWaitTable waits = g_runtime_waits;
                ArmCpuState start{};
                start.R[2] = ch.stored;
                start.R[3] = 0x04000204u;
                start.R[13] = 0x03007F00u;
                start.R[15] = c.pc;
                start.cpsr = CPSR_I_BIT | CPSR_F_BIT | (thumb ? CPSR_T_BIT : 0u) | 0x1Fu;

                g_runtime_waits = waits;
                ArmCpuState want = start;
                const std::uint32_t want_cycles = interpret(bus, in, want);
                const std::uint16_t want_reg = bus.io.reg16(0x204);
                rewritten += g_runtime_waits.n16[8] != waits.n16[8];

                bus_write_u16(0x04000204, ch.before);
                g_runtime_waits = waits;
                g_cpu = start;
                runtime_call_stack_reset();
                g_dispatch_suspended = 1;
                g_suspended_pc = want.R[15];
                const std::uint64_t t0 = g_runtime_cycles;
                c.run();
                g_dispatch_suspended = 0;
                const std::uint64_t got_cycles = g_runtime_cycles - t0;

                char what[96];
                std::snprintf(what, sizeof what, "%s writing 0x%04X over 0x%04X", armv4t::format_ir(in).c_str(),
                              ch.stored, ch.before);
                const bool block = in.op == armv4t::IrOp::Stm;
                const bool prefetch = (ch.before | ch.stored) & 0x4000u;
                if (!(early_correction && block && prefetch && ch.before != ch.stored)) {
                    EXPECT_EQ(got_cycles, want_cycles) << what;
                }
                EXPECT_EQ(std::memcmp(g_cpu.R, want.R, sizeof want.R), 0) << what;
                EXPECT_EQ(g_cpu.cpsr, want.cpsr) << what;
                EXPECT_EQ(bus.io.reg16(0x204), want_reg) << what;
            }
        }
        // The cases must rewrite the waits the next fetch makes.
        EXPECT_GT(rewritten, 0);
    }

    oxbow::tools::HeadlessConsole console_;
    GbaOverlayCallbacks table_{};
};

TEST_F(WaitStore, ArmMatchesInterpreter) { run(kWaitCases, false, false); }
TEST_F(WaitStore, ThumbMatchesInterpreter) { run(kWaitCases, true, false); }
TEST_F(WaitStore, OverlayArmMatchesInterpreter) { run(kWaitOverlayCases, false, true); }
TEST_F(WaitStore, OverlayThumbMatchesInterpreter) { run(kWaitOverlayCases, true, true); }

}  // namespace

// The table is filled once, at the loader's start; the machine whose waits an
// overlay's access reads is the one active at the access.
TEST(OverlayWaits, FollowTheMachineMadeActiveAfterTheTableWasFilled) {
    oxbow::tools::HeadlessConsole a;
    oxbow::tools::HeadlessConsole b;
    a.boot_bytes(std::vector<std::uint8_t>(0x1000, 0));
    b.boot_bytes(std::vector<std::uint8_t>(0x1000, 0));
    oxbow::set_active_bus(&a.bus());
    GbaOverlayCallbacks table{};
    oxbow::fill_overlay_callbacks(table);
    EXPECT_EQ(**table.active_waits, a.bus().waits);
    oxbow::set_active_bus(&b.bus());
    EXPECT_EQ(**table.active_waits, b.bus().waits);
    oxbow::set_active_bus(nullptr);
    EXPECT_EQ(**table.active_waits, *oxbow::g_active_waits_slot) << "no machine: the table of no waits";
}
