// One missed function, from one machine state, run three ways: interpreted
// by the bridge, and as overlays built by tcc and by g++. Registers, every
// device section, memory and the cycle clock must come out equal.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "runtime/arm/call_return_stack.h"
#include "runtime/arm/cpu_helpers.h"
#include "runtime/arm/dispatch.h"
#include "runtime/bridge/bus_bridge.h"
#include "runtime/selfheal_bridge/interpreter_bridge.h"
#include "runtime/tools/headless_console.h"
#include "selfheal/overlay/overlay_loader.h"
#include "state/savestate/savestate.h"

namespace {

// bench_cpu: the Thumb veneer that enters the ARM mixing loop in IWRAM
// (mix(src, n, seed): multiplies, shifts, loads and a loop).
constexpr std::uint32_t kMixFromThumb = 0x08000394;
constexpr std::uint32_t kReturnTo = 0x08000000;

struct Outcome {
    ArmCpuState cpu{};
    std::uint64_t cycles = 0;
    std::vector<std::uint8_t> state;
    // What the last load left for the reads that look at the CPU, the
    // stores the idle-loop check saw, and those an observer saw.
    std::uint32_t access_pc = 0;
    bool access_thumb = false, bios_readable = false;
    std::uint64_t disturbed = 0;
    std::uint64_t observed = 0;
};

// Counts the writes it sees and lets each through.
struct CountingObserver : gba::BusWriteObserver {
    std::uint64_t writes = 0;
    bool on_bus_write(std::uint8_t, std::uint32_t, std::uint32_t, std::uint8_t, std::uint32_t, std::uint32_t) override {
        ++writes;
        return false;
    }
};

class Differential : public testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(console_.boot_file(std::string(TOVA_ROM_DIR) + "/bench_cpu_untranslated.gba", &error)) << error;
        console_.bus().rtc.set_emulated_clock(0, 0);
        ASSERT_TRUE(console_.run_frames(4));
        ctx_.bus = &console_.bus();
        ctx_.ppu = &console_.ppu();
        ctx_.rom_sha1 = "0123456789abcdef0123456789abcdef01234567";
        ctx_.steps = &steps_;
        ctx_.halted_cycles = &halted_;
        ctx_.seen_ppu_frame = &seen_;
        // The call: mix(EWRAM data, 300 words, seed) from Thumb code.
        g_cpu.R[0] = 0x02000000;
        g_cpu.R[1] = words();
        g_cpu.R[2] = 0x1234567;
        g_cpu.R[14] = kReturnTo;
        g_cpu.cpsr = (g_cpu.cpsr & ~0x1Fu) | 0x1F | CPSR_T_BIT;
        std::string why;
        ASSERT_TRUE(oxbow::debug::save_state_bytes(&start_, ctx_, &why)) << why;
        start_cpu_ = g_cpu;
        start_cycles_ = g_runtime_cycles;
    }
    void TearDown() override { console_.bus().observer = nullptr; }
    virtual std::uint32_t words() const { return 300; }
    void restore() {
        std::string why;
        ASSERT_TRUE(oxbow::debug::load_state_bytes(start_.data(), start_.size(), ctx_, &why)) << why;
        g_cpu = start_cpu_;
        g_runtime_cycles = start_cycles_;
        runtime_call_stack_reset();
        observer_.writes = 0;
        epoch_ = g_idle_disturb_epoch;
    }
    Outcome finish() {
        Outcome o;
        o.cpu = g_cpu;
        o.cycles = g_runtime_cycles;
        std::string why;
        EXPECT_TRUE(oxbow::debug::save_state_bytes(&o.state, ctx_, &why)) << why;
        const gba::GbaBus& bus = console_.bus();
        o.access_pc = bus.access_pc;
        o.access_thumb = bus.access_thumb;
        o.bios_readable = bus.bios_readable;
        o.disturbed = g_idle_disturb_epoch - epoch_;
        o.observed = observer_.writes;
        return o;
    }
    Outcome interpreted() {
        restore();
        EXPECT_EQ(runtime_bridge_interpret(kMixFromThumb, 1, kReturnTo, 0), 1);
        return finish();
    }
    Outcome native(const char* backend) {
        restore();
        // Each test its own cache: tests run in parallel.
        const std::string cache = testing::TempDir() + "differential_" +
                                  testing::UnitTest::GetInstance()->current_test_info()->name() + "_" + backend;
        std::filesystem::remove_all(cache);
        ::setenv("OXBOW_HEAL_CACHE", cache.c_str(), 1);
        ::setenv("OXBOW_HEAL_BACKEND", backend, 1);
        ::setenv("OXBOW_SYNC_OVERLAY_HEAL", "1", 1);
        ::setenv("OXBOW_RAM_OVERLAY_HEAL", "1", 1);
        oxbow::overlay_loader_init("", "differential", nullptr);
        // Built before the call, so the whole call runs native.
        EXPECT_TRUE(oxbow::overlay_request_compile(kMixFromThumb, true));
        EXPECT_TRUE(oxbow::overlay_request_compile(0x08000398, false));
        EXPECT_TRUE(oxbow::overlay_request_compile(0x03000044, false));
        runtime_call_push_return(kReturnTo);
        runtime_dispatch(kMixFromThumb | 1u);
        Outcome o = finish();
        std::uint64_t calls = 0;
        EXPECT_TRUE(oxbow::overlay_query(0x03000044, false, &calls));
        EXPECT_EQ(calls, 1u) << "mix ran as an overlay";
        oxbow::overlay_loader_shutdown();
        for (const char* v : {"OXBOW_HEAL_CACHE", "OXBOW_HEAL_BACKEND", "OXBOW_SYNC_OVERLAY_HEAL", "OXBOW_RAM_OVERLAY_HEAL"})
            ::unsetenv(v);
        return o;
    }

    // Both compilers' overlays end with the registers, clock, memory and
    // devices the interpreter left.
    void expect_overlays_equal(const Outcome& want) {
        for (const char* backend : {"tcc", "gcc"}) {
            const Outcome got = native(backend);
            for (int r = 0; r < 16; ++r) EXPECT_EQ(got.cpu.R[r], want.cpu.R[r]) << backend << " r" << r;
            EXPECT_EQ(got.cpu.cpsr, want.cpu.cpsr) << backend;
            EXPECT_EQ(got.cycles, want.cycles) << backend;
            EXPECT_TRUE(got.state == want.state) << backend << ": memory or device state differs";
        }
    }

    oxbow::tools::HeadlessConsole console_;
    oxbow::debug::SnapshotContext ctx_;
    std::uint64_t steps_ = 0, halted_ = 0, seen_ = 0;
    std::vector<std::uint8_t> start_;
    ArmCpuState start_cpu_{};
    std::uint64_t start_cycles_ = 0;
    std::uint64_t epoch_ = 0;
    CountingObserver observer_;
};

TEST_F(Differential, TccAndGccOverlaysEqualTheInterpreter) {
    const Outcome want = interpreted();
    ASSERT_EQ(want.cpu.R[15], kReturnTo);
    ASSERT_GT(want.cycles, start_cycles_ + 300u * 4) << "the loop ran";
    expect_overlays_equal(want);
}

// Overlays make work-RAM accesses in place: the bus must be left as the
// bridge leaves it, with and without a write observer on it.
TEST_F(Differential, OverlaysLeaveTheBusAsTheInterpreter) {
    for (const bool observed : {false, true}) {
        console_.bus().observer = observed ? &observer_ : nullptr;
        const Outcome want = interpreted();
        ASSERT_EQ(want.cpu.R[15], kReturnTo);
        for (const char* backend : {"tcc", "gcc"}) {
            const std::string at = std::string(backend) + (observed ? " observed" : "");
            const Outcome got = native(backend);
            const auto bus = [](const Outcome& o) {
                return std::tuple(o.cycles, o.access_pc, o.access_thumb, o.bios_readable, o.disturbed, o.observed);
            };
            EXPECT_EQ(bus(got), bus(want)) << at << ": cycles, reading context, stores disturbed, stores observed";
            EXPECT_TRUE(got.state == want.state) << at << ": memory or device state differs";
        }
    }
}

// A call long enough that the loop runs across the events of many lines
// (drawn as it runs), its runs stopped at each and started again inside it.
class LongDifferential : public Differential {
protected:
    std::uint32_t words() const override { return 6000; }
};

TEST_F(LongDifferential, ALoopAcrossLineEventsEqualsTheInterpreter) {
    const Outcome want = interpreted();
    ASSERT_EQ(want.cpu.R[15], kReturnTo);
    ASSERT_GT(want.cycles, start_cycles_ + 40u * 1232u) << "the loop ran across forty lines";
    expect_overlays_equal(want);
}

}  // namespace
