// An overlay's tick, step and frame opening are the runtime's fronts
// through its callback table, and it makes work-RAM loads, stores and block
// transfers in place through the view the table hands over. The fronts must
// answer as the runtime's own do (and pay what an I/O store owes the next
// fetch); the accesses must leave memory, registers, cycles and the reading
// context as the bridge does; a view of a machine no longer active must not
// be taken.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "console_fixture.h"
#include "runtime/bridge/device_tick.h"
#include "runtime/bridge/inline_fast_paths.h"
#include "runtime/bridge/yield.h"
#include "runtime/diagnostics/runtime_trace.h"
#include "selfheal/codegen/overlay_steps.h"
#include "selfheal/mod_hooks/gba_mod_hooks.h"
#include "selfheal/overlay/overlay_callbacks.h"
#define TOVA_GEN_MEMORY_IN_RUNTIME 1
#include "selfheal/codegen/overlay_memory.h"

extern "C" {
extern const GbaOverlayCallbacks* g_ovl;
extern void (*g_runtime_fn_entry_hook)(std::uint32_t);
std::uint32_t ovlf_read(std::uint32_t address, std::uint32_t n);
void ovlf_write(std::uint32_t address, std::uint32_t value, std::uint32_t n);
std::uint32_t ovlf_block(std::uint32_t load, std::uint32_t address, std::uint32_t list, std::uint32_t pc,
                         std::uint32_t* cyc);
std::uint32_t ovlf_block_words(std::uint32_t load, std::uint32_t address, std::uint32_t list, std::uint32_t pc,
                               std::uint32_t* cyc);
void ovlf_tick(std::uint32_t n);
int ovlf_step(std::uint32_t n, std::uint32_t next);
int ovlf_open(std::uint32_t pc);
void ovlf_entry_lines(std::uint32_t pc, std::uint32_t thumb, std::uint32_t run, std::int64_t* out);
void ovlf_entry_joined(std::uint32_t pc, std::uint32_t thumb, std::uint32_t run, std::int64_t* out);
void ovlf_run_store_load(std::uint32_t address, std::uint32_t value, std::uint32_t load, std::uint32_t* ran,
                         std::uint32_t* loaded);
}

namespace {

class OverlayFronts : public ConsoleTest {
protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        oxbow::fill_overlay_callbacks(table_);
        g_ovl = &table_;
        point_view();
        g_cpu.R[15] = 0x03000100u;
        g_cpu.cpsr = 0x1Fu;
    }
    // A machine powered on afresh, its table filled and view pointed, that
    // has made its first yield check (the watchdog's switch starts set to
    // have it read).
    void boot() {
        console.reset();
        SetUp();
        g_runtime_yielded_vblank_start = g_runtime_vblank_starts;
        EXPECT_EQ(runtime_should_yield(), 0);
    }
    void TearDown() override {
        g_ovl = nullptr;
        ConsoleTest::TearDown();
    }
    // A work-RAM block's entry points the view at the active machine.
    void point_view() { (void)table_.ram_code_in_place(0x03000000u, 4u); }
    gba::GbaIo& io() { return *oxbow::g_active_whole_io; }

    GbaOverlayCallbacks table_{};
};

struct FrontCase {
    const char* name;
    std::function<void(gba::GbaIo&)> set;
    std::function<void(gba::GbaIo&)> undo;
    bool step;  // the step answers in place: tick and yield both would, past the firmware, no trace
};

void set_irq(gba::GbaIo& io, bool ime) {
    io.regs[0x200] = 1u;  // IE: vblank
    io.regs[0x202] = 1u;  // IF: vblank requested
    io.regs[0x208] = ime ? 1u : 0u;
}
void clear_irq(gba::GbaIo& io) { io.regs[0x200] = io.regs[0x202] = io.regs[0x208] = 0u; }

// The cases a front meets: each set on a machine that runs, and undone.
std::vector<FrontCase> front_cases(std::uint32_t n) {
    return {
        {"plain", [](gba::GbaIo&) {}, [](gba::GbaIo&) {}, true},
        {"budget spent", [n](gba::GbaIo&) { g_event_budget = n; }, [](gba::GbaIo&) {}, false},
        {"interrupt to take", [](gba::GbaIo& io) { set_irq(io, true); }, clear_irq, false},
        {"interrupt masked by CPSR", [](gba::GbaIo& io) { set_irq(io, true); g_cpu.cpsr |= 0x80u; },
         [](gba::GbaIo& io) { clear_irq(io); g_cpu.cpsr &= ~0x80u; }, true},
        {"interrupt with IME off", [](gba::GbaIo& io) { set_irq(io, false); }, clear_irq, true},
        {"interrupt requested but not enabled", [](gba::GbaIo& io) { io.regs[0x202] = 1u; io.regs[0x208] = 1u; },
         clear_irq, true},
        {"halted", [](gba::GbaIo& io) { io.halted = 1u; }, [](gba::GbaIo& io) { io.halted = 0u; }, false},
        {"DMA debt", [](gba::GbaIo& io) { io.dma_steal = 3u; }, [](gba::GbaIo& io) { io.dma_steal = 0u; }, false},
        {"frame boundary pending", [](gba::GbaIo&) { ++g_runtime_vblank_starts; },
         [](gba::GbaIo&) { --g_runtime_vblank_starts; }, false},
        {"in the firmware", [](gba::GbaIo&) { g_cpu.R[15] = 0x00000100u; }, [](gba::GbaIo&) {}, false},
        {"shadow tick", [](gba::GbaIo&) { g_runtime_shadow_tick = 1; }, [](gba::GbaIo&) { g_runtime_shadow_tick = 0; },
         false},
        {"host service hook", [](gba::GbaIo&) { g_host_service_hook = [] {}; },
         [](gba::GbaIo&) { g_host_service_hook = nullptr; }, false},
        {"instruction trace", [](gba::GbaIo&) { g_runtime_insn_trace = 1u; },
         [](gba::GbaIo&) { g_runtime_insn_trace = 0u; }, false},
    };
}

// The counters a front moved, and its answer.
struct FrontMove {
    std::uint64_t cycles;
    std::int64_t budget;
    int answer;
    bool operator==(const FrontMove&) const = default;
};
template <class F>
FrontMove front_move(F front) {
    const std::uint64_t cycles = g_runtime_cycles;
    const std::int64_t budget = g_event_budget;
    const int answer = front();
    return FrontMove{g_runtime_cycles - cycles, budget - g_event_budget, answer};
}

TEST_F(OverlayFronts, EachAnswersAsTheRuntimesFront) {
    constexpr std::uint32_t n = 7u, next = 0x03000104u;
    const std::vector<FrontCase> cases = front_cases(n);
    // A machine that runs has made its first yield check (the watchdog's
    // switch starts set to have it read) and has no frame boundary pending.
    g_runtime_yielded_vblank_start = g_runtime_vblank_starts;
    ASSERT_EQ(runtime_should_yield(), 0);
    int in_place = 0;
    for (const FrontCase& c : cases) {
        SCOPED_TRACE(c.name);
        g_event_budget = 1000;
        g_cpu.R[15] = next;
        c.set(io());
        // Where the runtime's fronts answer in place, the overlay's step only
        // moves the counters and asks nothing more, at R15 = next.
        const bool plain = oxbow::runtime_tick_answers_in_place(n) &&
                           oxbow::runtime_yield_answers_in_place(oxbow::kSwitchInsnTrace);
        EXPECT_EQ(plain, c.step);
        if (c.step) {
            EXPECT_EQ(front_move([&] { return ovlf_step(n, next); }), (FrontMove{n, n, 0}));
            EXPECT_EQ(g_cpu.R[15], next);
            // The tick alone moves them the same; the opening moves nothing.
            EXPECT_EQ(front_move([&] { ovlf_tick(n); return 0; }), (FrontMove{n, n, 0}));
            EXPECT_EQ(front_move([&] { return ovlf_open(next); }), (FrontMove{0, 0, 0}));
            ++in_place;
        }
        c.undo(io());
        g_runtime_yielded_vblank_start = g_runtime_vblank_starts;
    }
    EXPECT_GE(in_place, 3) << "too few cases answer in place";
}

// What a front left: the counters it moved and its answer, and the CPU,
// interrupt and yield state a slow side may change.
struct FrontResult {
    FrontMove move;
    std::uint32_t r15, r14, cpsr;
    std::uint32_t halted, dma_steal, irq_flags;
    std::uint64_t yielded;
    std::uint32_t traced, traced_at_next;  // instruction trace records: all, and at R15 = next
    std::uint64_t traced_cycles;           // the first one's count at next
    bool operator==(const FrontResult&) const = default;
};

// Every case again, each of the overlay's fronts against the runtime's own
// from one state: a fresh machine with the case's change made.
TEST_F(OverlayFronts, EachAnswersAsTheRuntimesFrontInEveryCase) {
    constexpr std::uint32_t n = 7u, next = 0x03000104u;
    const std::vector<FrontCase> cases = front_cases(n);
    struct Front {
        const char* name;
        std::function<int()> overlay, runtime;
    };
    const std::vector<Front> fronts = {
        {"step", [] { return ovlf_step(n, next); }, [] { return oxbow::gen_step(n, next); }},
        {"tick", [] { ovlf_tick(n); return 0; }, [] { oxbow::gen_tick(n); return 0; }},
        {"open", [] { return ovlf_open(next); }, [] { return oxbow::gen_resume_open(next); }},
    };
    const auto from_state = [&](const FrontCase& c, const std::function<int()>& front) {
        boot();
        g_runtime_yielded_vblank_start = g_runtime_vblank_starts;
        g_event_budget = 1000;
        g_cpu.R[15] = next;
        c.set(io());
        runtime_fp_reset();
        FrontResult r{};
        r.move = front_move(front);
        std::uint64_t at[4] = {};
        r.traced = runtime_fp_count();
        r.traced_at_next = runtime_fp_query_pc(next, 4u, at);
        r.traced_cycles = at[0] - (g_runtime_cycles - r.move.cycles);
        r.r15 = g_cpu.R[15];
        r.r14 = g_cpu.R[14];
        r.cpsr = g_cpu.cpsr;
        r.halted = io().halted;
        r.dma_steal = io().dma_steal;
        r.irq_flags = io().regs[0x202];
        r.yielded = g_runtime_vblank_starts - g_runtime_yielded_vblank_start;
        c.undo(io());
        return r;
    };
    int yields = 0;
    for (const FrontCase& c : cases)
        for (const Front& f : fronts) {
            SCOPED_TRACE(std::string(c.name) + ", " + f.name);
            const FrontResult want = from_state(c, f.runtime);
            const FrontResult got = from_state(c, f.overlay);
            EXPECT_EQ(got.move, want.move);
            EXPECT_EQ(got.r15, want.r15);
            EXPECT_TRUE(got == want);
            yields += want.move.answer;
        }
    EXPECT_GE(yields, 4) << "too few cases yield";
}

// A step whose frame is due to yield answers 1 with its tick made, as
// gen_step does; a frame opening likewise, with nothing ticked.
TEST_F(OverlayFronts, AStepAndAnOpeningAtAFrameBoundaryYield) {
    g_runtime_yielded_vblank_start = g_runtime_vblank_starts;
    ASSERT_EQ(runtime_should_yield(), 0);
    g_event_budget = 1000;
    ++g_runtime_vblank_starts;
    EXPECT_EQ(front_move([] { return ovlf_step(3u, 0x03000108u); }), (FrontMove{3, 3, 1}));
    EXPECT_EQ(g_cpu.R[15], 0x03000108u);
    ++g_runtime_vblank_starts;
    EXPECT_EQ(front_move([] { return ovlf_open(0x0300010Cu); }), (FrontMove{0, 0, 1}));
    EXPECT_EQ(g_cpu.R[15], 0x0300010Cu);
}

// A store that rewrites the cartridge's waits owes the difference to the
// fetch after it, which the next tick or step pays.
TEST_F(OverlayFronts, ATickOrStepPaysTheCyclesOwedToTheFetch) {
    constexpr std::uint32_t n = 5u;
    g_runtime_yielded_vblank_start = g_runtime_vblank_starts;
    ASSERT_EQ(runtime_should_yield(), 0);
    const std::vector<std::pair<const char*, std::function<void()>>> fronts = {
        {"tick", [] { ovlf_tick(n); }},
        {"step", [] { (void)ovlf_step(n, 0x08000100u); }},
    };
    for (const auto& [name, front] : fronts) {
        SCOPED_TRACE(name);
        g_event_budget = 1000;
        g_cpu.R[15] = 0x08000100u;  // an ARM fetch from the cartridge's first mirror comes next
        // Wait state 0's first access: 4 cycles at power-on (bits 2-3 clear),
        // 8 with both set; the second access (bit 4) stays 2.
        ASSERT_EQ(bus_read_u16(0x04000204u), 0u);
        table_.write16(0x04000204u, 0x000Cu);
        ASSERT_TRUE(oxbow::runtime_tick_answers_in_place(n));
        EXPECT_EQ(front_move([&] { front(); return 0; }).cycles, std::uint64_t{n + 4});
        // Paid once: the next answers in place again.
        EXPECT_EQ(front_move([&] { front(); return 0; }).cycles, std::uint64_t{n});
        table_.write16(0x04000204u, 0u);
        table_.tick(0u);
    }
}

TEST_F(OverlayFronts, AViewOfAnotherMachineIsNotTaken) {
    g_event_budget = 1000;
    oxbow::tools::HeadlessConsole other;
    other.boot_bytes(std::vector<std::uint8_t>(0x400, 0));
    ASSERT_EQ(oxbow::active_bus(), &other.bus());
    g_event_budget = 1000;
    g_cpu.R[15] = 0x03000104u;
    // The fronts are the active machine's.
    ASSERT_TRUE(oxbow::runtime_tick_answers_in_place(1u));
    EXPECT_EQ(front_move([] { ovlf_tick(1u); return 0; }), (FrontMove{1, 1, 0}));
    // Its stores reach the active machine's work RAM, not the view's.
    ovlf_write(0x02000010u, 0xA1B2C3D4u, 4u);
    EXPECT_EQ(bus_read_u32(0x02000010u), 0xA1B2C3D4u);
    std::uint32_t old_machine;
    std::memcpy(&old_machine, bus().ewram.data() + 0x10, 4);
    EXPECT_EQ(old_machine, 0u);
    // Pointed again, the view is the active machine's: a store lands in it.
    point_view();
    ovlf_write(0x02000014u, 0x01020304u, 4u);
    EXPECT_EQ(bus_read_u32(0x02000014u), 0x01020304u);
}

// What the entry hooks saw: each call's address and R15 then.
std::vector<std::pair<std::uint32_t, std::uint32_t>> g_hooked;
void record_entry(std::uint32_t pc) { g_hooked.emplace_back(pc, g_cpu.R[15]); }
int mod_handles(std::uint32_t, std::uint32_t, ArmCpuState* cpu) {
    cpu->R[0] = 0x600Du;
    return 1;
}
int mod_declines(std::uint32_t pc, std::uint32_t, ArmCpuState*) {
    record_entry(pc);
    return 0;
}

// The unit joins a cartridge function's entry hook line and first opening
// into one call: with the mod hook's line before it, it must do what the
// lines do, in their order, in each case.
TEST_F(OverlayFronts, AJoinedEntryIsItsLines) {
    constexpr std::uint32_t pc = 0x08000120u;
    const struct {
        const char* name;
        std::function<void()> set;
    } cases[] = {
        {"plain", [] {}},
        {"frame boundary pending", [] { ++g_runtime_vblank_starts; }},
        {"budget spent", [] { g_event_budget = 0; }},
        {"interrupt to take", [this] { set_irq(io(), true); }},
        {"entry hook", [] { g_runtime_fn_entry_hook = record_entry; }},
        {"mod hook that handles", [] {
             ASSERT_EQ(gba_mod_register_function_entry_plugin("Handles", pc, 1u, mod_handles), 1);
             gba_mod_set_function_hook_enabled("Handles", 1);
         }},
        {"mod hook that declines, entry hook", [] {
             ASSERT_EQ(gba_mod_register_function_entry_plugin("Declines", pc, 1u, mod_declines), 1);
             gba_mod_set_function_hook_enabled("Declines", 1);
             g_runtime_fn_entry_hook = record_entry;
         }},
    };
    struct Entry {
        std::int64_t out;
        FrontMove move;
        std::uint32_t r0, r15;
        std::uint64_t vblank_yielded;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> hooked;
        bool operator==(const Entry&) const = default;
    };
    int returned = 0, ran = 0;
    for (const auto& c : cases)
        for (const std::uint32_t run : {0u, 1u}) {
            SCOPED_TRACE(std::string(c.name) + (run ? ", opening a run" : ""));
            const auto entry = [&](auto form) {
                boot();
                g_runtime_yielded_vblank_start = g_runtime_vblank_starts;
                g_event_budget = 1000;
                g_cpu.R[15] = 0x03000100u;
                g_cpu.R[0] = 0u;
                g_hooked.clear();
                c.set();
                Entry e{};
                e.move = front_move([&] { form(pc, 1u, run, &e.out); return 0; });
                e.r0 = g_cpu.R[0];
                e.r15 = g_cpu.R[15];
                e.vblank_yielded = g_runtime_vblank_starts - g_runtime_yielded_vblank_start;
                e.hooked = g_hooked;
                g_runtime_fn_entry_hook = nullptr;
                gba_mod_disable_all_function_hooks();
                clear_irq(io());
                g_runtime_vblank_starts = g_runtime_yielded_vblank_start;
                return e;
            };
            const Entry want = entry(ovlf_entry_lines);
            const Entry got = entry(ovlf_entry_joined);
            EXPECT_EQ(got.out, want.out);
            EXPECT_EQ(got.r15, want.r15);
            EXPECT_EQ(got.hooked, want.hooked);
            EXPECT_TRUE(got == want);
            returned += want.out == -2;
            ran += want.out > 0;
        }
    EXPECT_GE(returned, 3) << "too few cases return at once";
    EXPECT_GE(ran, 2) << "too few cases open a run";
}

// A run opened right after the active machine changes works on the new
// machine's memory: nothing of the view the last run left is kept.
TEST_F(OverlayFronts, ARunAfterTheMachineChangesIsTheNewMachines) {
    constexpr std::uint32_t store = 0x03000040u, load = 0x02000080u;
    const struct {
        const char* name;
        bool second;  // a second machine, else this one powered on again
    } changes[] = {{"a second machine", true}, {"the machine powered on again", false}};
    for (const auto& change : changes) {
        SCOPED_TRACE(change.name);
        boot();
        g_event_budget = 1000;
        g_cpu.R[15] = 0x03000100u;
        g_runtime_yielded_vblank_start = g_runtime_vblank_starts;
        // A run on this machine first, so the view is of it.
        std::uint32_t ran = 0, loaded = 0;
        ovlf_run_store_load(store, 0x11111111u, load, &ran, &loaded);
        ASSERT_EQ(ran, 1u);
        gba::GbaBus* const before = &bus();
        oxbow::tools::HeadlessConsole other;
        if (change.second) other.boot_bytes(std::vector<std::uint8_t>(0x400, 0));
        else console->boot_bytes(std::vector<std::uint8_t>(0x400, 0));
        gba::GbaBus* const now = oxbow::active_bus();
        ASSERT_EQ(now, change.second ? &other.bus() : &bus());
        bus_write_u32(load, 0xBEEF0000u);
        g_event_budget = 1000;
        g_cpu.R[15] = 0x03000108u;
        g_cpu.cpsr = 0x1Fu;
        g_runtime_yielded_vblank_start = g_runtime_vblank_starts;
        const std::uint64_t cycles = g_runtime_cycles;
        ovlf_run_store_load(store, 0x22222222u, load, &ran, &loaded);
        ASSERT_EQ(ran, 1u);
        EXPECT_EQ(loaded, 0xBEEF0000u);
        EXPECT_EQ(bus_read_u32(store), 0x22222222u);
        EXPECT_EQ(now->access_pc, 0x03000108u);
        EXPECT_EQ(g_runtime_cycles, cycles);
        if (change.second) {
            std::uint32_t old_word;
            std::memcpy(&old_word, before->iwram.data() + (store & 0x7FFFu), 4);
            EXPECT_EQ(old_word, 0x11111111u);
        }
    }
}

struct Access {
    std::uint32_t address, n;
};
const Access kAccesses[] = {
    {0x02000010u, 4u}, {0x02000013u, 1u}, {0x0203FFFEu, 2u}, {0x0203FFFFu, 2u},
    {0x03007FFCu, 4u}, {0x03FFFFF0u, 4u}, {0x02FC0020u, 2u}, {0x06000010u, 4u},
};

struct Context {
    std::uint32_t pc;
    bool bios, thumb;
    std::uint64_t epoch;
    bool operator==(const Context&) const = default;
};

TEST_F(OverlayFronts, WorkRamLoadsAndStoresAreTheBridges) {
    SwallowingObserver observer;
    int value = 0;
    // Each array's first bytes tell apart a read that wraps from one past
    // the end of the other.
    bus().ewram[0] = 0x66u;
    bus().iwram[0] = 0x77u;
    for (const bool observed : {false, true})
        for (const std::uint32_t cpsr : {0x1Fu, 0x3Fu})
            for (const Access& a : kAccesses) {
                SCOPED_TRACE(std::to_string(a.address) + " width " + std::to_string(a.n) +
                             (observed ? " observed" : "") + (cpsr & 0x20u ? " thumb" : ""));
                bus().observer = observed ? &observer : nullptr;
                g_cpu.cpsr = cpsr;
                g_cpu.R[15] = 0x03000200u + static_cast<std::uint32_t>(value);
                const std::uint32_t v = 0x11223344u * static_cast<std::uint32_t>(++value);
                const auto context = [&] {
                    return Context{bus().access_pc, bus().bios_readable, bus().access_thumb, g_idle_disturb_epoch};
                };
                const int seen = observer.seen;
                const std::uint64_t epoch = g_idle_disturb_epoch;
                const std::vector<std::uint8_t> ewram(bus().ewram.begin(), bus().ewram.end());
                const std::vector<std::uint8_t> iwram(bus().iwram.begin(), bus().iwram.end());
                if (a.n == 4u) bus_write_u32(a.address, v);
                if (a.n == 2u) bus_write_u16(a.address, v);
                if (a.n == 1u) bus_write_u8(a.address, v);
                const std::uint32_t want = a.n == 4u ? bus_read_u32(a.address)
                                           : a.n == 2u ? bus_read_u16(a.address)
                                                       : bus_read_u8(a.address);
                const Context want_context = context();
                const std::uint64_t want_epoch = g_idle_disturb_epoch - epoch;
                const int want_seen = observer.seen - seen;
                const std::vector<std::uint8_t> want_ewram(bus().ewram.begin(), bus().ewram.end());
                const std::vector<std::uint8_t> want_iwram(bus().iwram.begin(), bus().iwram.end());
                std::copy(ewram.begin(), ewram.end(), bus().ewram.begin());
                std::copy(iwram.begin(), iwram.end(), bus().iwram.begin());
                bus().access_pc = 0xFFFFFFFFu;
                bus().bios_readable = !want_context.bios;
                bus().access_thumb = !want_context.thumb;
                const std::uint64_t epoch_before = g_idle_disturb_epoch;
                const int seen_before = observer.seen;
                ovlf_write(a.address, v, a.n);
                EXPECT_EQ(ovlf_read(a.address, a.n), want);
                const Context got = context();
                EXPECT_EQ(got.pc, want_context.pc);
                EXPECT_EQ(got.bios, want_context.bios);
                EXPECT_EQ(got.thumb, want_context.thumb);
                EXPECT_EQ(got.epoch - epoch_before, want_epoch);
                EXPECT_EQ(observer.seen - seen_before, want_seen);
                EXPECT_TRUE(std::equal(want_ewram.begin(), want_ewram.end(), bus().ewram.begin()));
                EXPECT_TRUE(std::equal(want_iwram.begin(), want_iwram.end(), bus().iwram.begin()));
            }
    bus().observer = nullptr;
}

int override_read(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t* out) {
    *out = 0x5A5A5A5Au;
    return 1;
}

TEST_F(OverlayFronts, AReadOverrideSeesEveryWorkRamLoad) {
    bus_write_u32(0x03000040u, 0x01020304u);
    g_runtime_bus_read_override = override_read;
    const std::uint32_t got = ovlf_read(0x03000040u, 4u);
    std::uint32_t cyc = 0;
    g_cpu.R[4] = 0;
    (void)ovlf_block(1u, 0x03000040u, 0x0010u, 0x03000100u, &cyc);
    g_runtime_bus_read_override = nullptr;
    EXPECT_EQ(got, 0x5A5A5A5Au);
    EXPECT_EQ(g_cpu.R[4], 0x5A5A5A5Au);
}

// The bridge's own block transfer, as generated code calls it for a list it
// does not know (the overlay's calls are Thumb).
std::uint32_t bridge_block(std::uint32_t load, std::uint32_t address, std::uint32_t list, std::uint32_t pc,
                           std::uint32_t* cyc) {
    const bool cart = (pc >> 24) >= 8u;
    if (load)
        return oxbow::gen_low_word(cart ? oxbow::gen_block_load<3u>(address, list, pc)
                                        : oxbow::gen_block_load<1u>(address, list, pc),
                                   cyc);
    *cyc += cart ? oxbow::gen_block_store<3u>(address, list, pc) : oxbow::gen_block_store<1u>(address, list, pc);
    return 0u;
}

struct Block {
    const char* name;
    std::uint32_t load, address, list, pc;
};

TEST_F(OverlayFronts, BlockTransfersAreTheWordByWordForms) {
    const Block blocks[] = {
        {"push", 0u, 0x03007F00u, 0x40F0u, 0x03000100u},
        {"pop with pc", 1u, 0x03007F00u, 0x80F0u, 0x03000100u},
        {"ewram from the cartridge", 0u, 0x02000100u, 0x00FFu, 0x08000100u},
        {"load from the cartridge", 1u, 0x02000100u, 0x00FFu, 0x080001F0u},
        {"one register", 1u, 0x02000104u, 0x0001u, 0x03000100u},
        {"past the end of iwram", 0u, 0x03007FF8u, 0x000Fu, 0x03000100u},
        {"past the end of iwram, loaded", 1u, 0x03007FF8u, 0x000Fu, 0x03000100u},
        {"unaligned", 1u, 0x02000102u, 0x0006u, 0x03000100u},
        {"video memory", 0u, 0x06000000u, 0x000Fu, 0x03000100u},
    };
    SwallowingObserver observer;
    // A view not pointed yet (a table just filled) is of no machine.
    for (const bool pointed : {false, true})
    for (const bool observed : {false, true})
        for (const Block& b : blocks) {
            SCOPED_TRACE(std::string(b.name) + (observed ? " observed" : "") + (pointed ? "" : " unpointed"));
            oxbow::fill_overlay_callbacks(table_);
            if (pointed) point_view();
            for (std::uint32_t i = 0; i < 16; ++i) g_cpu.R[i] = 0x1000u * (i + 1) + b.address;
            for (std::uint32_t i = 0; i < 0x40; i += 4) bus_write_u32(b.address + i, 0xC0DE0000u + i);
            bus().observer = observed ? &observer : nullptr;
            const std::array<std::uint32_t, 16> regs = [] {
                std::array<std::uint32_t, 16> r{};
                std::memcpy(r.data(), g_cpu.R, sizeof r);
                return r;
            }();
            const std::vector<std::uint8_t> ewram(bus().ewram.begin(), bus().ewram.end());
            const std::vector<std::uint8_t> iwram(bus().iwram.begin(), bus().iwram.end());
            const std::vector<std::uint8_t> vram(bus().vram.begin(), bus().vram.end());
            const RuntimeWaitTable waits = g_runtime_waits;
            struct Result {
                std::uint32_t r15, cyc, head;
                std::array<std::uint32_t, 16> regs;
                std::uint64_t epoch;
                int seen;
                std::vector<std::uint8_t> ewram, iwram, vram;
                Context context;
            };
            const auto run = [&](auto form) {
                std::memcpy(g_cpu.R, regs.data(), sizeof g_cpu.R);
                // A reading context no load from here would leave.
                bus().access_pc = 0xFFFFFFFFu;
                bus().bios_readable = true;
                bus().access_thumb = true;
                std::copy(ewram.begin(), ewram.end(), bus().ewram.begin());
                std::copy(iwram.begin(), iwram.end(), bus().iwram.begin());
                std::copy(vram.begin(), vram.end(), bus().vram.begin());
                g_runtime_waits = waits;
                gba::waits_set_prefetch(g_runtime_waits, true);
                g_runtime_waits.prefetch_head = b.pc + 10u;
                const std::uint64_t epoch = g_idle_disturb_epoch;
                const int seen = observer.seen;
                std::uint32_t cyc = 1u;
                const std::uint32_t r15 = form(b.load, b.address, b.list, b.pc, &cyc);
                Result r{r15, cyc, g_runtime_waits.prefetch_head, {}, g_idle_disturb_epoch - epoch, observer.seen - seen,
                         {bus().ewram.begin(), bus().ewram.end()}, {bus().iwram.begin(), bus().iwram.end()},
                         {bus().vram.begin(), bus().vram.end()},
                         {bus().access_pc, bus().bios_readable, bus().access_thumb, 0u}};
                std::memcpy(r.regs.data(), g_cpu.R, sizeof r.regs);
                return r;
            };
            const Result want = run(bridge_block);
            const Result words = run(ovlf_block_words);
            const Result got = run(ovlf_block);
            EXPECT_EQ(words.r15, want.r15);
            EXPECT_EQ(words.cyc, want.cyc);
            EXPECT_EQ(words.regs, want.regs);
            EXPECT_TRUE(words.context == want.context);
            EXPECT_TRUE(words.iwram == want.iwram && words.ewram == want.ewram);
            EXPECT_EQ(got.r15, want.r15);
            EXPECT_EQ(got.cyc, want.cyc);
            EXPECT_EQ(got.head, want.head);
            EXPECT_EQ(got.regs, want.regs);
            EXPECT_EQ(got.epoch, want.epoch);
            EXPECT_EQ(got.seen, want.seen);
            EXPECT_TRUE(got.ewram == want.ewram);
            EXPECT_TRUE(got.iwram == want.iwram);
            EXPECT_TRUE(got.vram == want.vram);
            EXPECT_EQ(got.context.pc, want.context.pc);
            EXPECT_EQ(got.context.bios, want.context.bios);
            EXPECT_EQ(got.context.thumb, want.context.thumb);
            g_runtime_waits = waits;
        }
    bus().observer = nullptr;
}

}  // namespace
