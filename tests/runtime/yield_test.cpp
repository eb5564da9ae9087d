#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <type_traits>

#include "console_fixture.h"
#include "runtime/arm/call_return_stack.h"
#include "runtime/arm/exceptions.h"
#include "runtime/bridge/device_tick.h"
#include "runtime/bridge/inline_fast_paths.h"
#include "runtime/bridge/slice_safe.h"
#include "runtime/bridge/yield.h"
#include "runtime/contexts/runtime_arm_context.h"
#include "runtime/diagnostics/pc_sampler.h"
#include "runtime/diagnostics/runtime_switches.h"
#include "runtime/diagnostics/runtime_trace.h"

namespace {

class PresentInPlace : public ConsoleTest {
protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        for (const char* v : {"OXBOW_YIELD_ON_VBLANK", "OXBOW_PRESENT_IN_PLACE_CALL_DEPTH",
                              "OXBOW_PRESENT_IN_PLACE_STACK_KB"})
            unsetenv(v);
        oxbow::runtime_yield_reload_switches();
        g_cpu.cpsr = 0x1F;
        g_cpu.R[15] = 0x08000100;
    }
    void TearDown() override {
        runtime_set_frame_present_hook(nullptr);
        runtime_call_stack_reset();
        for (const char* v : {"OXBOW_YIELD_ON_VBLANK", "OXBOW_PRESENT_IN_PLACE_CALL_DEPTH"}) unsetenv(v);
        oxbow::runtime_yield_reload_switches();
        ConsoleTest::TearDown();
    }
    static void new_vblank() { ++g_runtime_vblank_starts; }
    static void calls(std::uint32_t depth) {
        runtime_call_stack_reset();
        for (std::uint32_t i = 0; i < depth; ++i) runtime_call_push_return(0x08000000 + 4 * i);
    }
    int presented = 0;
    void install_counting_hook() {
        runtime_set_frame_present_hook([this] {
            ++presented;
            return false;
        });
    }
};

TEST_F(PresentInPlace, PresentsInPlaceBelowTheDepthLimitAndUnwindsAtIt) {
    install_counting_hook();
    calls(10);
    new_vblank();
    EXPECT_FALSE(runtime_should_yield());
    EXPECT_EQ(presented, 1);
    EXPECT_FALSE(runtime_should_yield()) << "one present per VBlank";
    EXPECT_EQ(presented, 1);
    calls(512);
    new_vblank();
    testing::internal::CaptureStderr();
    const std::uint64_t forced = oxbow::runtime_present_forced_unwinds();
    EXPECT_TRUE(runtime_should_yield());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(presented, 2);
    EXPECT_EQ(oxbow::runtime_present_forced_unwinds(), forced + 1);
    if (forced == 0) {
        EXPECT_NE(err.find("runtime: present-in-place call-depth unwind depth=512 limit=512 count=1"),
                  std::string::npos)
            << err;
    }
}

TEST_F(PresentInPlace, DepthLimitSetting) {
    const struct {
        const char* value;
        std::uint32_t depth;
        bool unwinds;
    } cases[] = {{"0", 511, false}, {"5000", 511, false}, {"1", 1, true}, {"0x10", 16, true}};
    for (const auto& k : cases) {
        setenv("OXBOW_PRESENT_IN_PLACE_CALL_DEPTH", k.value, 1);
        oxbow::runtime_yield_reload_switches();
        install_counting_hook();
        calls(k.depth);
        new_vblank();
        testing::internal::CaptureStderr();
        EXPECT_EQ(runtime_should_yield() != 0, k.unwinds) << k.value;
        testing::internal::GetCapturedStderr();
    }
}

TEST_F(PresentInPlace, WithoutAHookEveryVBlankUnwinds) {
    new_vblank();
    EXPECT_TRUE(runtime_should_yield());
    EXPECT_FALSE(runtime_should_yield());
    setenv("OXBOW_YIELD_ON_VBLANK", "0", 1);
    oxbow::runtime_yield_reload_switches();
    new_vblank();
    EXPECT_FALSE(runtime_should_yield());
    setenv("OXBOW_YIELD_ON_VBLANK", "00", 1);
    oxbow::runtime_yield_reload_switches();
    new_vblank();
    EXPECT_TRUE(runtime_should_yield());
}

TEST_F(PresentInPlace, VBlankInsideAnIrqIsPresentedAfterItOnce) {
    install_counting_hook();
    new_vblank();
    g_irq_nest_depth = 1;
    g_cpu.cpsr = 0x92;
    EXPECT_FALSE(runtime_should_yield());
    EXPECT_EQ(presented, 0);
    g_irq_nest_depth = 0;
    g_cpu.cpsr = 0x1F;
    EXPECT_FALSE(runtime_should_yield());
    EXPECT_FALSE(runtime_should_yield());
    EXPECT_EQ(presented, 1);
}

TEST_F(PresentInPlace, UnwindRequestsAndQuit) {
    runtime_request_present_unwind();  // outside the hook: no effect
    runtime_set_frame_present_hook([] {
        runtime_request_present_unwind();
        return false;
    });
    EXPECT_FALSE(runtime_should_yield());
    new_vblank();
    EXPECT_TRUE(runtime_should_yield());
    EXPECT_FALSE(runtime_should_yield()) << "the request is used once";

    runtime_set_frame_present_hook([] { return true; });
    new_vblank();
    EXPECT_TRUE(runtime_should_yield());
    EXPECT_TRUE(runtime_should_yield()) << "quit stays until a new hook";
    install_counting_hook();
    EXPECT_FALSE(runtime_should_yield());
}

// Burns about 8 KiB of host stack a level, then makes the yield check.
__attribute__((noinline)) int yield_deep_in_the_stack(int levels) {
    volatile char frame[8192];
    for (std::size_t i = 0; i < sizeof frame; i += 64) frame[i] = static_cast<char>(levels);
    if (levels > 0) {
        const int r = yield_deep_in_the_stack(levels - 1);
        return r + (frame[64] == static_cast<char>(levels) ? 0 : 1);
    }
    return runtime_should_yield();
}

TEST_F(PresentInPlace, HostStackLimitUnwindsAPresentedFrame) {
    setenv("OXBOW_PRESENT_IN_PLACE_STACK_KB", "64", 1);
    oxbow::runtime_yield_reload_switches();
    install_counting_hook();
    runtime_mark_present_stack_base();
    new_vblank();
    EXPECT_FALSE(yield_deep_in_the_stack(2)) << "16 KiB used: presents and continues";
    new_vblank();
    testing::internal::CaptureStderr();
    EXPECT_TRUE(yield_deep_in_the_stack(10)) << "80 KiB used: unwinds after presenting";
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(presented, 2);
    EXPECT_GE(oxbow::runtime_present_stack_unwinds(), 1u);
    unsetenv("OXBOW_PRESENT_IN_PLACE_STACK_KB");
    oxbow::runtime_yield_reload_switches();
}

TEST_F(PresentInPlace, HaltedCpuAlwaysUnwinds) {
    bus().io.halted = 1;
    EXPECT_TRUE(runtime_should_yield());
    bus().io.halted = 0;
    EXPECT_FALSE(runtime_should_yield());
}

using SliceSafety = ConsoleTest;

TEST_F(SliceSafety, IoAccessesEndASliceAndRamAccessesDoNot) {
    const struct {
        std::uint32_t insn;
        bool thumb;
        std::uint32_t base;
        bool safe;
    } cases[] = {
        {0x6808, true, 0x04000130, false},      // ldr r0, [r1]: KEYINPUT
        {0x6808, true, 0x02000100, true},       // ldr r0, [r1]: EWRAM
        {0x6008, true, 0x08000200, false},      // str r0, [r1]: no stores to the cartridge
        {0x6808, true, 0x08000200, true},       // loads from cartridge ROM are fine
        {0x1840, true, 0, true},                // adds: below 0x4800
        {0xE8810003, false, 0x03007F00, true},  // stmia r1, {r0, r1}
        {0xE8810003, false, 0x0400000C, false},
        {0xEF000000, false, 0, false},          // swi
    };
    for (const auto& k : cases) {
        if (k.thumb)
            bus_write_u16(0x03000200, k.insn);
        else
            bus_write_u32(0x03000200, k.insn);
        g_cpu.R[15] = 0x03000200;
        g_cpu.R[1] = k.base;
        g_cpu.cpsr = k.thumb ? 0x3F : 0x1F;
        EXPECT_EQ(oxbow::multiplayer_slice_safe(bus(), g_cpu), k.safe) << std::hex << k.insn << " base " << k.base;
    }
    g_cpu.R[15] = 0x00100000;
    EXPECT_FALSE(oxbow::multiplayer_slice_safe(bus(), g_cpu)) << "unfetchable code is unsafe";
}

// A session may vouch for a few I/O words until a cycle: loads from them
// then stay inside the slice; stores, other words and later loads do not.
TEST_F(SliceSafety, LoadsFromWordsTheSessionHoldsFixedStayInTheSlice) {
    using namespace oxbow;
    const struct {
        const char* name;
        std::uint16_t insn;  // Thumb, base in r1
        std::uint32_t base;
        std::uint32_t words;
        std::uint64_t until;  // cycles past now
        bool safe;
    } cases[] = {
        {"ldrh VCOUNT", 0x8808, 0x04000006, kStableIoVideo, 10, true},
        {"ldrh DISPSTAT", 0x8808, 0x04000004, kStableIoVideo, 10, true},
        {"ldrb VCOUNT", 0x7808, 0x04000006, kStableIoVideo, 10, true},
        {"ldr DISPSTAT and VCOUNT", 0x6808, 0x04000004, kStableIoVideo, 10, true},
        {"ldrh KEYINPUT", 0x8808, 0x04000130, kStableIoKeys, 10, true},
        {"ldrh IF", 0x8808, 0x04000202, kStableIoInterrupts, 10, true},
        {"ldrh IME", 0x8808, 0x04000208, kStableIoMaster, 10, true},
        {"ldrh IF, word not vouched for", 0x8808, 0x04000202, kStableIoVideo | kStableIoKeys | kStableIoMaster, 10,
         false},
        {"ldrh IF, nothing vouched for", 0x8808, 0x04000202, 0, 10, false},
        {"ldrh IF at the bound", 0x8808, 0x04000202, kStableIoInterrupts, 0, false},
        {"strh IF", 0x8008, 0x04000202, kStableIoInterrupts, 10, false},
        {"strh DISPSTAT", 0x8008, 0x04000004, kStableIoVideo, 10, false},
        {"ldrh timer 0 counter", 0x8808, 0x04000100, ~0u, 10, false},
        {"ldrh SIOCNT", 0x8808, 0x04000128, ~0u, 10, false},
        {"ldrh RCNT", 0x8808, 0x04000134, ~0u, 10, false},
        {"ldrh VCOUNT mirror", 0x8808, 0x04010006, ~0u, 10, false},
    };
    g_runtime_cycles = 1000;
    for (const auto& k : cases) {
        bus_write_u16(0x03000200, k.insn);
        g_cpu.R[15] = 0x03000200;
        g_cpu.R[1] = k.base;
        g_cpu.cpsr = 0x3F;
        g_session_stable_io = k.words;
        g_session_stable_io_until = g_runtime_cycles + k.until;
        EXPECT_EQ(multiplayer_slice_safe(bus(), g_cpu), k.safe) << k.name;
    }
    // An ordinary slice vouches for nothing.
    runtime_session_begin_slice(g_runtime_cycles + 100);
    g_cpu.R[1] = 0x04000006;
    bus_write_u16(0x03000200, 0x8808);
    EXPECT_FALSE(multiplayer_slice_safe(bus(), g_cpu));
    runtime_session_begin_slice(g_runtime_cycles + 100, kStableIoVideo, g_runtime_cycles + 500);
    EXPECT_TRUE(multiplayer_slice_safe(bus(), g_cpu));
    EXPECT_EQ(g_session_stable_io_until, g_runtime_cycles + 100) << "never past the deadline";
    runtime_session_begin_instruction();
    EXPECT_FALSE(multiplayer_slice_safe(bus(), g_cpu));
    g_session_stable_io = 0;
}

// A run of translated code may skip its members' checks only while every
// check would answer in place; each switch below must keep it from doing so,
// and whenever it would skip, the full checks must agree that nothing is due.
class RunFits : public ConsoleTest {
protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        g_cpu.cpsr = 0x1F;
        g_cpu.R[15] = 0x08000100;
        runtime_should_yield();  // settles the watchdog switch
        g_event_budget = 1000;
    }
};

TEST_F(RunFits, EverySwitchThatNeedsTheFullChecksRefusesARun) {
    using Bus = gba::GbaBus;
    struct Case {
        const char* name;
        bool fits;
        void (*set)(Bus&);
        void (*undo)(Bus&);
    };
    const auto raise_irq = [](Bus& b) {
        bus_write_u16(0x04000200, 1);  // IE: VBlank
        bus_write_u16(0x04000208, 1);  // IME
        b.io.request_irq(1);
        g_event_budget = 1000;
    };
    const auto clear_irq = [](Bus&) {
        bus_write_u16(0x04000202, 1);  // acknowledge
        bus_write_u16(0x04000200, 0);
        g_event_budget = 1000;
    };
    const Case cases[] = {
        {"plain machine", true, [](Bus&) {}, [](Bus&) {}},
        {"instruction trace", false, [](Bus&) { g_runtime_insn_trace = 1; }, [](Bus&) { g_runtime_insn_trace = 0; }},
        {"trace events", false, [](Bus&) { g_runtime_trace_enabled = 1; }, [](Bus&) { g_runtime_trace_enabled = 0; }},
        {"bus read override", false,
         [](Bus&) { g_runtime_bus_read_override = [](uint32_t, uint32_t, uint32_t, uint32_t, uint32_t*) { return 0; }; },
         [](Bus&) { g_runtime_bus_read_override = nullptr; }},
        {"bus observer", false, [](Bus& b) { b.observer = reinterpret_cast<gba::BusWriteObserver*>(&b); },
         [](Bus& b) { b.observer = nullptr; }},
        {"stopped session", false, [](Bus&) { g_session_stopped = 1; }, [](Bus&) { g_session_stopped = 0; }},
        {"halted", false, [](Bus& b) { b.io.halted = true; }, [](Bus& b) { b.io.halted = false; }},
        {"frame boundary due", false, [](Bus&) { ++g_runtime_vblank_starts; },
         [](Bus&) { g_runtime_yielded_vblank_start = g_runtime_vblank_starts; }},
        {"event budget spent", false, [](Bus&) { g_event_budget = 0; }, [](Bus&) { g_event_budget = 1000; }},
        {"firmware address", false, [](Bus&) { g_cpu.R[15] = 0x100; }, [](Bus&) { g_cpu.R[15] = 0x08000100; }},
        {"interrupt to take", false, raise_irq, clear_irq},
        {"interrupt masked by CPSR", true,
         [](Bus& b) {
             g_cpu.cpsr |= CPSR_I_BIT;
             bus_write_u16(0x04000200, 1);
             bus_write_u16(0x04000208, 1);
             b.io.request_irq(1);
             g_event_budget = 1000;
         },
         [](Bus&) {
             bus_write_u16(0x04000202, 1);
             bus_write_u16(0x04000200, 0);
             g_cpu.cpsr &= ~CPSR_I_BIT;
             g_event_budget = 1000;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.set(bus());
        const bool fits = oxbow::runtime_run_fits_inline() != 0;
        EXPECT_EQ(fits, c.fits);
        if (fits) {
            EXPECT_EQ(runtime_should_yield(), 0) << "a run skips only checks that answer 0";
        }
        c.undo(bus());
        EXPECT_EQ(oxbow::runtime_run_fits_inline(), 1) << "the switch is off again";
    }
}

// Each inline front answers in place only while every switch it stands for
// is off; a front that answered with one on would skip the full call's work.
TEST_F(RunFits, EachFrontAnswersInPlaceOnlyWithItsSwitchesOff) {
    using Bus = gba::GbaBus;
    struct Case {
        const char* name;
        bool yield_in_place;
        bool tick_in_place;
        void (*set)(Bus&);
        void (*undo)(Bus&);
    };
    const Case cases[] = {
        {"plain machine", true, true, [](Bus&) {}, [](Bus&) {}},
        {"sampler publishing", false, true, [](Bus&) { oxbow::g_pc_publish = true; },
         [](Bus&) { oxbow::g_pc_publish = false; }},
        {"stopped session", false, true, [](Bus&) { g_session_stopped = 1; }, [](Bus&) { g_session_stopped = 0; }},
        {"session slice", false, false, [](Bus&) { g_session_execution = 1; }, [](Bus&) { g_session_execution = 0; }},
        {"forced interpretation hook", false, true,
         [](Bus&) { g_runtime_force_interp_hook = [](uint32_t, uint32_t) { return 0; }; },
         [](Bus&) { g_runtime_force_interp_hook = nullptr; }},
        {"quit requested", false, true, [](Bus&) { g_frame_present_quit = 1; }, [](Bus&) { g_frame_present_quit = 0; }},
        {"frame boundary due", false, true, [](Bus&) { g_runtime_yielded_vblank_start = g_runtime_vblank_starts + (1ull << 40); },
         [](Bus&) { g_runtime_yielded_vblank_start = g_runtime_vblank_starts; }},
        {"watchdog", false, true, [](Bus&) { g_runtime_yield_watchdog = 1; }, [](Bus&) { g_runtime_yield_watchdog = 0; }},
        {"break address", false, true, [](Bus&) { g_runtime_break_pc = 0x08000100; }, [](Bus&) { g_runtime_break_pc = 0; }},
        {"firmware address", false, true, [](Bus&) { g_cpu.R[15] = 0x3FFE; }, [](Bus&) { g_cpu.R[15] = 0x08000100; }},
        {"halted", false, false, [](Bus& b) { b.io.halted = true; }, [](Bus& b) { b.io.halted = false; }},
        {"shadow tick", true, false, [](Bus&) { g_runtime_shadow_tick = 1; }, [](Bus&) { g_runtime_shadow_tick = 0; }},
        {"host service hook", true, false, [](Bus&) { runtime_set_host_service_hook([] {}); },
         [](Bus&) { runtime_set_host_service_hook(nullptr); }},
        {"DMA debt", true, false, [](Bus& b) { b.io.dma_steal = 4; }, [](Bus& b) { b.io.dma_steal = 0; }},
        {"budget exactly spent by the tick", true, false, [](Bus&) { g_event_budget = 1; },
         [](Bus&) { g_event_budget = 1000; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.set(bus());
        const bool yield_in_place = oxbow::runtime_yield_answers_in_place();
        const bool tick_in_place = oxbow::runtime_tick_answers_in_place(1);
        const bool fits = oxbow::runtime_run_fits_inline() != 0;
        c.undo(bus());
        EXPECT_EQ(yield_in_place, c.yield_in_place);
        EXPECT_EQ(tick_in_place, c.tick_in_place);
        // A run needs only a budget above nothing: its ticks check the rest.
        const bool budget_case = std::string(c.name).find("budget") != std::string::npos;
        EXPECT_EQ(fits, c.yield_in_place && (c.tick_in_place || budget_case));
        EXPECT_TRUE(oxbow::runtime_yield_answers_in_place() && oxbow::runtime_tick_answers_in_place(1))
            << "the switch is off again";
    }
}

// The switches the fronts and the dispatch loop read through one word.
// A write that bypasses the word must not compile.
static_assert(!std::is_convertible_v<decltype(g_session_stopped)&, int&>);
static_assert(!std::is_convertible_v<decltype(g_runtime_insn_trace)&, uint32_t&>);
static_assert(!std::is_copy_constructible_v<decltype(g_runtime_trace_enabled)>);
static_assert(!std::is_copy_constructible_v<decltype(g_host_service_hook)> &&
              !std::is_convertible_v<decltype(g_host_service_hook)&, std::function<void()>&>);
static_assert(sizeof(g_runtime_break_pc) == sizeof(uint32_t) && sizeof(g_runtime_force_interp_hook) == sizeof(void*),
              "code built apart reads the values where plain globals were");

int any_hook(uint32_t, uint32_t) { return 0; }
int any_override(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t*) { return 0; }
oxbow::RuntimeArmContext* const any_context = reinterpret_cast<oxbow::RuntimeArmContext*>(alignof(void*));

// One switch: its bit, its value read as "on", and a write of a small
// number through one of the ways code writes it (an assignment, a compound
// assignment, an increment, a copy of itself).
struct Switch {
    const char* name;
    uint32_t bit;
    bool (*on)();
    void (*write)(int how, uint32_t v);
};

template <class S>
void write_number(S& s, int how, uint32_t v) {
    using T = typename S::value_type;
    switch (how) {
        case 0: s = static_cast<T>(v); break;
        case 1: s += static_cast<T>(v); break;
        case 2: s -= static_cast<T>(v); break;
        case 3: s &= static_cast<T>(v); break;
        case 4: s |= static_cast<T>(v); break;
        case 5: ++s; break;
        case 6: s--; break;
        default: {
            const S& same = s;
            s = same;  // a copy of a switch is a write too
            break;
        }
    }
}

template <class S, class P>
void write_pointer(S& s, uint32_t v, P p) {
    s = v & 1 ? p : nullptr;
}

const Switch kSwitches[] = {
    {"stopped session", oxbow::kSwitchSessionStopped, [] { return g_session_stopped != 0; },
     [](int how, uint32_t v) { write_number(g_session_stopped, how, v); }},
    {"session slice", oxbow::kSwitchSessionExecution, [] { return g_session_execution != 0; },
     [](int how, uint32_t v) { write_number(g_session_execution, how, v); }},
    {"quit requested", oxbow::kSwitchFramePresentQuit, [] { return g_frame_present_quit != 0; },
     [](int how, uint32_t v) { write_number(g_frame_present_quit, how, v); }},
    {"watchdog", oxbow::kSwitchYieldWatchdog, [] { return g_runtime_yield_watchdog != 0; },
     [](int how, uint32_t v) { write_number(g_runtime_yield_watchdog, how, v); }},
    {"break address", oxbow::kSwitchBreakPc, [] { return g_runtime_break_pc != 0; },
     [](int how, uint32_t v) { write_number(g_runtime_break_pc, how, v); }},
    {"sampler publishing", oxbow::kSwitchPcPublish, [] { return oxbow::g_pc_publish != false; },
     [](int, uint32_t v) { oxbow::g_pc_publish = (v & 1) != 0; }},
    {"forced interpretation hook", oxbow::kSwitchForceInterpHook, [] { return g_runtime_force_interp_hook != nullptr; },
     [](int, uint32_t v) { write_pointer(g_runtime_force_interp_hook, v, &any_hook); }},
    {"shadow tick", oxbow::kSwitchShadowTick, [] { return g_runtime_shadow_tick != 0; },
     [](int how, uint32_t v) { write_number(g_runtime_shadow_tick, how, v); }},
    {"instruction trace", oxbow::kSwitchInsnTrace, [] { return g_runtime_insn_trace != 0; },
     [](int how, uint32_t v) { write_number(g_runtime_insn_trace, how, v); }},
    {"trace events", oxbow::kSwitchTraceEnabled, [] { return g_runtime_trace_enabled != 0; },
     [](int how, uint32_t v) { write_number(g_runtime_trace_enabled, how, v); }},
    {"bus read override", oxbow::kSwitchBusReadOverride, [] { return g_runtime_bus_read_override != nullptr; },
     [](int, uint32_t v) { write_pointer(g_runtime_bus_read_override, v, &any_override); }},
    {"unwinding", oxbow::kSwitchUnwinding, [] { return g_runtime_unwinding != 0; },
     [](int how, uint32_t v) { write_number(g_runtime_unwinding, how, v); }},
    {"dispatch suspended", oxbow::kSwitchDispatchSuspended, [] { return g_dispatch_suspended != 0; },
     [](int how, uint32_t v) { write_number(g_dispatch_suspended, how, v); }},
    {"observed addresses", oxbow::kSwitchObservedPcs, [] { return g_runtime_observed_pc_count != 0; },
     [](int how, uint32_t v) { write_number(g_runtime_observed_pc_count, how, v & 3); }},
    {"session context", oxbow::kSwitchResumableContext, [] { return oxbow::g_resumable_context != nullptr; },
     [](int, uint32_t v) { write_pointer(oxbow::g_resumable_context, v, any_context); }},
    {"host service hook", oxbow::kSwitchHostService, [] { return static_cast<bool>(g_host_service_hook); },
     [](int, uint32_t v) { runtime_set_host_service_hook(v & 1 ? std::function<void()>([] {}) : nullptr); }},
    // Read once at start; no write moves it.
    {"cycle probe window", oxbow::kSwitchCycleProbe, [] { return oxbow::g_cycle_probe_hi != 0; },
     [](int, uint32_t) {}},
};

uint32_t recount() {
    uint32_t word = 0;
    for (const Switch& s : kSwitches)
        if (s.on()) word |= s.bit;
    return word;
}

// The word holds exactly the switches that are on, whatever wrote them and
// in whatever order: a bit another switch's write dropped or left behind
// would make a front skip a check or take the slow path for ever.
TEST_F(RunFits, SwitchWordFollowsEveryWriteOfEverySwitch) {
    uint32_t all = 0;
    for (const Switch& s : kSwitches) {
        EXPECT_EQ(all & s.bit, 0u) << s.name << ": one bit per switch";
        all |= s.bit;
    }
    EXPECT_EQ(g_runtime_switches_on, recount()) << "start values";

    std::mt19937 rng(19);
    for (int step = 0; step < 4000; ++step) {
        const Switch& s = kSwitches[rng() % std::size(kSwitches)];
        const int how = static_cast<int>(rng() % 8);
        const uint32_t v = rng() % 3 == 0 ? 0 : rng() % 5;
        s.write(how, v);
        ASSERT_EQ(g_runtime_switches_on, recount()) << "step " << step << ": " << s.name << " write " << how;
        ASSERT_EQ(g_runtime_switches_on & ~all, 0u);
    }
    for (const Switch& s : kSwitches) s.write(0, 0);
    oxbow::runtime_yield_reload_switches();
}

// The fronts test one pointer for a whole machine (I/O, picture processor
// and observer slot all set). Whichever part is missing, and whatever order
// the parts are set in, no front may answer in place while one is missing,
// and every front answers in place again once the last one is back.
TEST_F(RunFits, AMachineMissingAnyPartAnswersNothingInPlace) {
    gba::GbaIo* const io = oxbow::g_active_io;
    gba::GbaPpu* const ppu = oxbow::g_active_ppu_ptr;
    gba::BusWriteObserver* const* const slot = oxbow::g_active_observer_slot;
    ASSERT_TRUE(io && ppu && slot);
    using Set = void (*)(bool);
    static gba::GbaIo* s_io;
    static gba::GbaPpu* s_ppu;
    static gba::BusWriteObserver* const* s_slot;
    s_io = io, s_ppu = ppu, s_slot = slot;
    const Set parts[3] = {
        [](bool on) { oxbow::g_active_io = on ? s_io : nullptr; },
        [](bool on) { oxbow::g_active_ppu_ptr = on ? s_ppu : nullptr; },
        [](bool on) { oxbow::g_active_observer_slot = on ? s_slot : nullptr; },
    };
    const auto in_place = [] {
        return oxbow::runtime_tick_answers_in_place(1) || oxbow::runtime_run_fits_inline() != 0;
    };
    ASSERT_TRUE(in_place()) << "a whole machine";
    int order[3] = {0, 1, 2};
    do {
        SCOPED_TRACE(testing::Message() << "parts set in order " << order[0] << order[1] << order[2]);
        for (const Set& p : parts) p(false);
        for (int k = 0; k < 3; ++k) {
            EXPECT_FALSE(in_place()) << k << " of 3 parts set";
            parts[order[k]](true);
        }
        EXPECT_TRUE(in_place()) << "every part set";
        EXPECT_TRUE(oxbow::runtime_yield_answers_in_place());
        for (int k = 0; k < 3; ++k) {
            parts[order[k]](false);
            EXPECT_FALSE(in_place()) << "part " << order[k] << " dropped";
            parts[order[k]](true);
            EXPECT_TRUE(in_place()) << "part " << order[k] << " back";
        }
    } while (std::next_permutation(std::begin(order), std::end(order)));
    static_assert(!std::is_copy_constructible_v<decltype(oxbow::g_active_io)>);
    static_assert(!std::is_convertible_v<decltype(oxbow::g_active_ppu_ptr)&, gba::GbaPpu*&>);
}


// A tick the budget cannot hold, through the front and through runtime_tick
// from the same start, whichever switch is on: the front's own tests pick
// the way, and a wrong pick steps devices a session slice or a shadow tick
// does not own, or skips a wake or a debt.
TEST_F(RunFits, ADueTickThroughTheFrontEndsAsTheFullTick) {
    using Bus = gba::GbaBus;
    struct Case {
        const char* name;
        void (*set)(Bus&);
        void (*undo)(Bus&);
    };
    const Case cases[] = {
        {"plain machine", [](Bus&) {}, [](Bus&) {}},
        {"session slice", [](Bus&) { g_session_execution = 1; }, [](Bus&) { g_session_execution = 0; }},
        {"shadow tick", [](Bus&) { g_runtime_shadow_tick = 1; }, [](Bus&) { g_runtime_shadow_tick = 0; }},
        {"host service hook", [](Bus&) { runtime_set_host_service_hook([] {}); },
         [](Bus&) { runtime_set_host_service_hook(nullptr); }},
        {"halted with a wake pending",
         [](Bus& b) {
             bus_write_u16(0x04000200, 1);
             b.io.request_irq(1);
             b.io.halted = true;
         },
         [](Bus& b) { b.io.halted = false; }},
        {"DMA debt", [](Bus& b) { b.io.dma_steal = 6; }, [](Bus& b) { b.io.dma_steal = 0; }},
        {"interrupt masked by CPSR",
         [](Bus& b) {
             g_cpu.cpsr |= CPSR_I_BIT;
             bus_write_u16(0x04000200, 1);
             bus_write_u16(0x04000208, 1);
             b.io.request_irq(1);
         },
         [](Bus&) {}},
    };
    struct End {
        std::uint64_t cycles, pending, shadow;
        std::int64_t budget;
        std::uint32_t dot, line, remainder, pc, cpsr;
        bool halted;
        bool operator==(const End&) const = default;
    };
    using Tick = void (*)(std::uint32_t);
    const auto run = [this](const Case& c, Tick tick) {
        TearDown();
        SetUp();
        g_event_budget = 3;
        c.set(bus());
        const std::uint64_t shadow = g_runtime_shadow_cycles;
        tick(8);
        const gba::GbaPpu& ppu = *oxbow::g_active_ppu_ptr;
        const End e{g_runtime_cycles, g_pending_cycles, g_runtime_shadow_cycles - shadow, g_event_budget,
                    ppu.dot, ppu.line, ppu.cycle_remainder, g_cpu.R[15], g_cpu.cpsr, bus().io.halted != 0};
        c.undo(bus());
        return e;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const End front = run(c, [](std::uint32_t n) { oxbow::runtime_tick_front(n); });
        const End full = run(c, [](std::uint32_t n) { runtime_tick(n); });
        EXPECT_TRUE(front == full) << "cycles " << front.cycles << "/" << full.cycles << " pending " << front.pending
                                   << "/" << full.pending << " budget " << front.budget << "/" << full.budget
                                   << " pc " << front.pc << "/" << full.pc;
    }
}
}  // namespace
