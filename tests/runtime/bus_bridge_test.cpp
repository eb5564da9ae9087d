#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "console_fixture.h"
#include "gba/bus/gba_waitstates.h"
#include "gba/io/gba_serial_device.h"
#include "runtime/arm/exceptions.h"
#include "runtime/bridge/device_tick.h"
#include "runtime/bridge/idle_loop.h"

namespace {

using BusBridge = ConsoleTest;

TEST_F(BusBridge, WorkRamFastPathAndItsEdges) {
    for (std::uint32_t i = 0; i < 8; ++i) bus().ewram[i] = static_cast<std::uint8_t>(0x10 + i);
    EXPECT_EQ(bus_read_u32(0x02000001), 0x14131211u) << "unaligned, unrotated";
    bus().ewram[0x3FFFE] = 0xAA;
    bus().ewram[0x3FFFF] = 0xBB;
    EXPECT_EQ(bus_read_u32(0x0203FFFE), bus().read32(0x0203FFFE)) << "straddling goes to the bus";
    EXPECT_EQ(bus_read_u32(0x0203FFFE) & 0xFFFF, 0xBBAAu);
    bus().iwram[0x7FFF] = 0x5A;
    bus().iwram[0] = 0xC3;
    EXPECT_EQ(bus_read_u8(0x03007FFF), 0x5Au);
    EXPECT_EQ(bus_read_u16(0x03007FFF), bus().read16(0x03007FFF));
    // A store ignores the low address bits, as the bus does.
    bus_write_u32(0x03000012, 0xDDCCBBAA);
    EXPECT_EQ(bus().iwram[0x10], 0xAAu);
    EXPECT_EQ(bus().iwram[0x13], 0xDDu);
    bus_write_u16(0x03000021, 0xBBAA);
    EXPECT_EQ(bus().iwram[0x20], 0xAAu);
    bus_write_u32(0x02000102, 0x11223344);
    bus().write32(0x02000202, 0x11223344);
    EXPECT_EQ(bus_read_u32(0x02000100), bus().read32(0x02000200)) << "fast path and bus agree";
}

TEST_F(BusBridge, DisturbanceEpochCountsWhatCanChangeDevices) {
    auto bumps = [](auto&& f) {
        const std::uint64_t e = g_idle_disturb_epoch;
        f();
        return g_idle_disturb_epoch - e;
    };
    EXPECT_EQ(bumps([] { bus_read_u32(0x03000000); }), 0u);
    EXPECT_EQ(bumps([] { bus_read_u16(0x08000010); }), 0u);
    EXPECT_EQ(bumps([] { bus_read_u16(0x080000C4); }), 1u) << "GPIO window";
    EXPECT_EQ(bumps([] { bus_write_u8(0x02000000, 1); }), 1u);
    EXPECT_GE(bumps([] { bus_read_u16(0x04000006); }), 1u);
    EXPECT_EQ(g_last_mmio_read_addr, 0x04000006u);
    EXPECT_EQ(g_last_mmio_read_width, 2u);
}

TEST_F(BusBridge, NoActiveMachineReadsZero) {
    oxbow::set_active_bus(nullptr);
    oxbow::set_active_ppu(nullptr);
    EXPECT_EQ(bus_read_u32(0x02000000), 0u);
    EXPECT_EQ(bus_read_u16(0x04000006), 0u);
    // Every region, width and kind of access takes one cycle without a machine.
    for (const std::uint32_t a : {0x02000000u, 0x04000000u, 0x08000000u, 0x0D000000u, 0x0E000000u, 0x10000000u})
        for (const std::uint32_t w : {1u, 2u, 4u})
            for (const int seq : {0, 1}) EXPECT_EQ(runtime_mem_cycles(a, w, seq), 1u) << std::hex << a << " " << w;
    bus_write_u32(0x04000000, 0x1234);  // nothing to write to, nothing breaks
    oxbow::set_active_bus(&bus());
    oxbow::set_active_ppu(&console->ppu());
}

TEST_F(BusBridge, PrefetchCorrectionOfTheExample) {
    g_runtime_waits.s16[8] = 1;
    g_runtime_waits.n16[8] = 3;
    gba::waits_set_prefetch(g_runtime_waits, true);
    g_runtime_waits.prefetch_head = 0;
    EXPECT_EQ(runtime_prefetch_stall_delta(5, 0x08000100, 1), -7);
    EXPECT_EQ(g_runtime_waits.prefetch_head, 0x08000104u + 6);
    g_runtime_waits.prefetch_head = 0;
    EXPECT_EQ(runtime_prefetch_stall_delta(2, 0x08000100, 1), -4);
    EXPECT_EQ(runtime_prefetch_stall_delta(2, 0x03000100, 1), 0) << "only cartridge code";
    gba::waits_set_prefetch(g_runtime_waits, false);
    EXPECT_EQ(runtime_prefetch_stall_delta(5, 0x08000100, 1), 0);
}

TEST_F(BusBridge, DevicesStepLazilyAndCatchUpBeforeIo) {
    runtime_tick(1);  // the sound unit starts with an event due
    runtime_mmio_catch_up();
    runtime_resync_horizon();
    ASSERT_GE(g_event_budget, 600) << console->ppu().cycles_until_next_event() << " " << bus().io.cycles_until_next_timer_event() << " " << bus().audio.cycles_until_next_shared_event() << " " << bus().io.cycles_until_next_sio_event();
    const std::uint32_t dot = console->ppu().dot;
    for (int i = 0; i < 10; ++i) runtime_tick(50);
    EXPECT_EQ(console->ppu().dot, dot) << "no device step before the horizon";
    EXPECT_EQ(g_pending_cycles, 500u);
    bus_read_u16(0x04000006);
    EXPECT_EQ(g_pending_cycles, 0u);
    EXPECT_EQ(console->ppu().dot, dot + 125) << "500 cycles, 4 a dot";
}

// The horizon worked out afresh from every device's distance. The sound
// unit's sample events are not among them: it runs them inside its ticks.
std::uint32_t fresh_horizon(gba::GbaBus& bus, gba::GbaPpu& ppu) {
    const std::uint32_t m = std::min({ppu.cycles_until_next_event(), bus.io.cycles_until_next_timer_event(),
                                      bus.io.cycles_until_next_sio_event()});
    return m ? m : 1u;
}

// Timers stopped, no transfer, the sound clock just past its event, the
// line at its start.
void far_from_every_event(gba::GbaBus& bus, gba::GbaPpu& ppu) {
    bus.io.timer_ctl = {};
    bus.io.timer_cnt = {};
    bus.io.timer_acc = {};
    bus.io.sio_active = 0;
    bus.audio.tick(gba::GbaAudio::kEventCycles - bus.audio.cycle_accumulator());
    ppu.dot = 0;
    ppu.cycle_remainder = 0;
}

// A halted step leaves its last horizon noted for the next one. Each case
// moves a single input of the distances so that the nearest event comes
// closer than the noted one, then tells the note, as every way that moves an
// input outside a step does. The next step must start from the moved
// distance, and the note it leaves must bring the step after it exactly onto
// the moved event.
TEST_F(BusBridge, NotedHorizonFollowsEveryInputOfTheDistances) {
    gba::GbaIo& io = bus().io;
    gba::GbaPpu& ppu = console->ppu();
    auto fresh = [&] { return fresh_horizon(bus(), ppu); };
    struct Case {
        const char* input;
        void (*before)(gba::GbaBus&, gba::GbaPpu&);
        void (*after)(gba::GbaBus&, gba::GbaPpu&);
    };
    const Case cases[] = {
        {"timer control", [](gba::GbaBus& b, gba::GbaPpu&) { b.io.timer_cnt[0] = 0xFFF0; },
         [](gba::GbaBus& b, gba::GbaPpu&) { b.io.timer_ctl[0] = 0x0080; }},
        {"timer control through its register", [](gba::GbaBus& b, gba::GbaPpu&) { b.io.write16(0x100, 0xFFF0); },
         [](gba::GbaBus& b, gba::GbaPpu&) { b.io.write16(0x102, 0x0080); }},
        {"timer count", [](gba::GbaBus& b, gba::GbaPpu&) { b.io.timer_ctl[0] = 0x0080; },
         [](gba::GbaBus& b, gba::GbaPpu&) { b.io.timer_cnt[0] = 0xFFF0; }},
        {"prescaler of timer 1",
         [](gba::GbaBus& b, gba::GbaPpu&) {
             b.io.timer_ctl[1] = 0x0083;
             b.io.timer_cnt[1] = 0xFFFF;
         },
         [](gba::GbaBus& b, gba::GbaPpu&) { b.io.timer_acc[1] = 1000; }},
        {"prescaler of timer 3",
         [](gba::GbaBus& b, gba::GbaPpu&) {
             b.io.timer_ctl[3] = 0x0083;
             b.io.timer_cnt[3] = 0xFFFF;
         },
         [](gba::GbaBus& b, gba::GbaPpu&) { b.io.timer_acc[3] = 1000; }},
        {"video dot", [](gba::GbaBus&, gba::GbaPpu&) {}, [](gba::GbaBus&, gba::GbaPpu& p) { p.dot = 250; }},
        {"video remainder", [](gba::GbaBus&, gba::GbaPpu& p) { p.dot = 251; },
         [](gba::GbaBus&, gba::GbaPpu& p) { p.cycle_remainder = 3; }},
        {"serial transfer", [](gba::GbaBus&, gba::GbaPpu&) {},
         [](gba::GbaBus& b, gba::GbaPpu&) {
             b.io.sio_active = 1;
             b.io.sio_remaining = 20;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        oxbow::runtime_flush_pending_cycles();
        // Far from every event.
        far_from_every_event(bus(), ppu);
        ASSERT_LT(bus().audio.cycle_accumulator(), 64u);
        c.before(bus(), ppu);
        oxbow::runtime_forget_event_note();  // the set-up moved inputs outside a step
        io.halted = 1;
        g_event_budget = 1;
        ASSERT_EQ(oxbow::runtime_run_halted(1), 1u);  // notes the horizon it ends on
        ASSERT_EQ(oxbow::runtime_event_horizon(), fresh());
        EXPECT_EQ(g_event_budget, static_cast<std::int64_t>(fresh())) << "the note a step leaves";
        const std::uint32_t noted = fresh();
        c.after(bus(), ppu);
        ASSERT_LT(fresh(), noted) << "the case moves the nearest event";
        EXPECT_EQ(oxbow::runtime_event_horizon(), fresh());
        oxbow::runtime_forget_event_note();
        g_event_budget = 1;
        ASSERT_EQ(oxbow::runtime_run_halted(1), 1u);
        EXPECT_EQ(g_event_budget, static_cast<std::int64_t>(fresh())) << "one cycle on from the moved distance";
        // All the way to the moved event in one step, from the note alone.
        const std::uint32_t due = fresh();
        ASSERT_EQ(oxbow::runtime_run_halted(due), due);
        EXPECT_EQ(g_pending_cycles, 0u);
        EXPECT_EQ(g_event_budget, static_cast<std::int64_t>(fresh())) << "the step landed on the moved event";
    }
    // The sound clock is moved outside a step too: the halted batch ticks
    // the sound unit its lag, and the engine hook brings it up to date. Its
    // sample events are no device event, so neither tells the note, and the
    // note and the next step's budget stay as they were.
    const struct {
        const char* move;
        std::uint32_t (*cycles)(std::uint32_t accumulator);
    } sound_moves[] = {
        {"a sample event brought 10 cycles away",
         [](std::uint32_t acc) { return gba::GbaAudio::kEventCycles - 10 - acc; }},
        {"a sample event crossed", [](std::uint32_t acc) { return gba::GbaAudio::kEventCycles + 5 - acc; }},
    };
    for (const auto& m : sound_moves) {
        SCOPED_TRACE(m.move);
        oxbow::runtime_flush_pending_cycles();
        far_from_every_event(bus(), ppu);
        oxbow::runtime_forget_event_note();
        io.halted = 1;
        g_event_budget = 1;
        ASSERT_EQ(oxbow::runtime_run_halted(1), 1u);
        const std::uint32_t noted = fresh();
        ASSERT_GT(noted, 20u);
        ASSERT_EQ(g_event_budget, static_cast<std::int64_t>(noted));
        bus().audio.tick(m.cycles(bus().audio.cycle_accumulator()));
        EXPECT_EQ(oxbow::runtime_event_horizon(), noted);
        EXPECT_EQ(g_event_budget, static_cast<std::int64_t>(noted));
        g_event_budget = 1;
        ASSERT_EQ(oxbow::runtime_run_halted(1), 1u);
        EXPECT_EQ(g_event_budget, static_cast<std::int64_t>(noted - 1)) << "one cycle on from the note";
        const std::uint32_t due = noted - 1;
        ASSERT_EQ(oxbow::runtime_run_halted(due), due);
        EXPECT_EQ(g_event_budget, static_cast<std::int64_t>(fresh())) << "the step landed on the noted event";
    }
}

// A serial device with an event it keeps to itself, always 30 cycles away.
struct FixedEventDevice final : gba::GbaSerialDevice {
    std::uint16_t read16(std::uint32_t) const override { return 0; }
    void write16(std::uint32_t, std::uint16_t, std::uint16_t) override {}
    void tick(std::uint32_t) override {}
    std::uint32_t cycles_until_event() const override { return 30; }
};

// The budget a tick leaves is the horizon as it stands after the tick,
// however far the tick ran past the event it was due at: landing on it, a
// few cycles or a dot past, or past the next event as well.
TEST_F(BusBridge, BudgetAfterATickIsTheHorizonItLeaves) {
    gba::GbaIo& io = bus().io;
    gba::GbaPpu& ppu = console->ppu();
    FixedEventDevice device;
    auto fresh = [&] { return fresh_horizon(bus(), ppu); };
    struct Case {
        const char* nearest;
        void (*set)(gba::GbaBus&, gba::GbaPpu&);
    };
    const Case cases[] = {
        {"video, drawn part", [](gba::GbaBus&, gba::GbaPpu& p) { p.dot = 240; }},
        {"video, blank part", [](gba::GbaBus&, gba::GbaPpu& p) {
             p.dot = 300;
             p.cycle_remainder = 2;
         }},
        {"timer 0, prescaler 1", [](gba::GbaBus& b, gba::GbaPpu&) {
             b.io.timer_cnt[0] = 0xFFF0;
             b.io.timer_ctl[0] = 0x0080;
         }},
        {"timer 2, prescaler 64", [](gba::GbaBus& b, gba::GbaPpu&) {
             b.io.timer_cnt[2] = 0xFFFE;
             b.io.timer_acc[2] = 30;
             b.io.timer_ctl[2] = 0x0081;
         }},
        {"timer 0 carrying into timer 1", [](gba::GbaBus& b, gba::GbaPpu&) {
             b.io.timer_cnt[0] = 0xFFFA;
             b.io.timer_ctl[0] = 0x0080;
             b.io.timer_cnt[1] = 0xFFFF;
             b.io.timer_ctl[1] = 0x0084;
         }},
        {"serial transfer", [](gba::GbaBus& b, gba::GbaPpu&) {
             b.io.sio_active = 1;
             b.io.sio_remaining = 25;
         }},
        // The sound unit runs its sample events inside its ticks, so one 20
        // cycles away leaves the budget at the next video edge.
        {"video, past a sample event that does not end the budget", [](gba::GbaBus& b, gba::GbaPpu&) {
             b.audio.tick(gba::GbaAudio::kEventCycles - 20 - b.audio.cycle_accumulator());
         }},
        {"serial device", nullptr},
    };
    for (const Case& c : cases) {
        for (const std::uint32_t past : {0u, 1u, 3u, 4u, 7u, 40u, 300u}) {
            SCOPED_TRACE(std::string(c.nearest) + ", " + std::to_string(past) + " cycles past");
            oxbow::runtime_flush_pending_cycles();
            far_from_every_event(bus(), ppu);
            if (c.set) c.set(bus(), ppu);
            else io.set_serial_device(&device);
            runtime_resync_horizon();
            ASSERT_EQ(g_event_budget, static_cast<std::int64_t>(fresh()));
            runtime_tick(static_cast<std::uint32_t>(g_event_budget) + past);
            EXPECT_EQ(g_pending_cycles, 0u);
            EXPECT_EQ(g_event_budget, static_cast<std::int64_t>(fresh()));
            io.set_serial_device(nullptr);
        }
    }
}

// The budget does not run out at a sample event: the sound unit runs the
// events a step crosses inside its tick, and an I/O access brings it up to
// date first. So the sound made is the same however the run's cycles come
// in ticks, with a tone retuned on the bus and FIFO A fed by DMA on timer 0
// between them.
TEST_F(BusBridge, SoundIsTheSameWhateverTheTickSizes) {
    constexpr std::uint32_t kIo = 0x04000000u;
    struct Heard {
        std::vector<std::int16_t> sound;
        std::uint64_t frames = 0;
        std::uint32_t accumulator = 0;
    };
    const auto play = [&](std::uint32_t tick) {
        console = std::make_unique<oxbow::tools::HeadlessConsole>();
        console->boot_bytes(std::vector<std::uint8_t>(0x400, 0));
        bus_write_u16(kIo + 0x84, 0x0080);
        bus_write_u16(kIo + 0x80, 0x1177);
        bus_write_u16(kIo + 0x82, 0x0B0E);  // FIFO A both sides on timer 0, tones full
        bus_write_u16(kIo + 0x62, 0xF080);
        bus_write_u16(kIo + 0x64, 0x8700);
        for (std::uint32_t i = 0; i < 64; ++i) bus_write_u32(0x02000000u + 4 * i, 0x1F3F5F7Fu * (i + 1));
        bus_write_u32(kIo + 0xBC, 0x02000000u);
        bus_write_u32(kIo + 0xC0, kIo + 0xA0);
        bus_write_u32(kIo + 0xC4, 0xB6400000u);  // repeat, 32-bit, sound timing
        bus_write_u16(kIo + 0x100, 0xFC00);
        bus_write_u16(kIo + 0x102, 0x0080);
        runtime_resync_horizon();
        Heard h;
        std::uint64_t played = 0;
        for (std::uint32_t retune = 0; retune < 40; ++retune) {
            // 7,001 cycles a part: the writes land between sample events.
            for (const std::uint64_t end = played + 7'001; played < end;) {
                const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(tick, end - played));
                runtime_tick(n);
                played += n;
            }
            bus_write_u16(kIo + 0x64, static_cast<std::uint16_t>(0x0600 + 37 * retune));
        }
        runtime_mmio_catch_up();
        h.frames = bus().audio.frames_produced();
        h.accumulator = bus().audio.cycle_accumulator();
        h.sound.resize(2 * gba::GbaAudio::kOutputRingFrames);
        h.sound.resize(2 * bus().audio.drain_stereo_samples(h.sound.data(), gba::GbaAudio::kOutputRingFrames));
        return h;
    };
    const Heard one = play(1);
    ASSERT_GT(one.frames, 500u);
    ASSERT_TRUE(std::any_of(one.sound.begin(), one.sound.end(), [](std::int16_t v) { return v != 0; }));
    for (const std::uint32_t tick : {3u, 50u, 1023u, 1025u, 4000u}) {
        SCOPED_TRACE(std::to_string(tick) + " cycles a tick");
        const Heard h = play(tick);
        EXPECT_EQ(h.frames, one.frames);
        EXPECT_EQ(h.accumulator, one.accumulator);
        EXPECT_EQ(h.sound, one.sound);
    }
}

// A tick's first distances may come from the last horizon a step or a
// resync worked out. Each case brings an event closer by a way other than a
// device step, then a tick that is due runs past it: the tick must step to
// the moved event and leave the horizon as it stands after it.
TEST_F(BusBridge, TickAfterAnEventMovedOutsideAStepStepsToIt) {
    gba::GbaPpu& ppu = console->ppu();
    struct Case {
        const char* way;
        void (*move)(gba::GbaBus&, gba::GbaPpu&);
    };
    const Case cases[] = {
        {"timer started through its registers",
         [](gba::GbaBus&, gba::GbaPpu&) {
             bus_write_u16(0x04000100, 0xFFF0);
             bus_write_u16(0x04000102, 0x0080);
         }},
        {"timer started while a session keeps time",
         [](gba::GbaBus&, gba::GbaPpu&) {
             g_session_execution = 1;
             bus_write_u16(0x04000100, 0xFFF0);
             bus_write_u16(0x04000102, 0x0080);
             g_session_execution = 0;
         }},
        {"video moved by a state load",
         [](gba::GbaBus&, gba::GbaPpu& p) {
             oxbow::RuntimeTimingContext timing{};
             oxbow::runtime_capture_timing_context(timing);
             p.dot = 250;
             oxbow::runtime_restore_timing_context(timing);
         }},
        {"timer started on the bus after a counter reset",
         [](gba::GbaBus& b, gba::GbaPpu&) {
             runtime_reset_machine_counters();
             b.io.write16(0x100, 0xFFF0);
             b.io.write16(0x102, 0x0080);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.way);
        oxbow::runtime_flush_pending_cycles();
        far_from_every_event(bus(), ppu);
        runtime_resync_horizon();
        ASSERT_GT(g_event_budget, 600);
        c.move(bus(), ppu);
        ASSERT_LT(fresh_horizon(bus(), ppu), 20u);
        g_event_budget = 1;  // due at the next tick, whatever made it so
        runtime_tick(20);
        EXPECT_EQ(g_pending_cycles, 0u);
        EXPECT_EQ(g_event_budget, static_cast<std::int64_t>(fresh_horizon(bus(), ppu)));
        bus().io.write16(0x102, 0);
    }
}

// What one machine's device steps leave: video time, timers, requests,
// sound clock and its timing context.
std::vector<std::uint64_t> device_view(gba::GbaBus& bus, gba::GbaPpu& ppu) {
    const gba::GbaIo& io = bus.io;
    std::vector<std::uint64_t> v = {ppu.line,        ppu.dot,          ppu.cycle_remainder, ppu.vcount,
                                    ppu.frame_counter, io.if_reg(),    bus.audio.cycle_accumulator(),
                                    g_pending_cycles, static_cast<std::uint64_t>(g_event_budget),
                                    g_runtime_cycles, g_runtime_vblank_starts};
    for (int x = 0; x < 4; ++x) {
        v.push_back(io.timer_cnt[x]);
        v.push_back(io.timer_acc[x]);
    }
    return v;
}

// Two machines in one process take turns, switched the way a session
// switches them: timing context, then active machine. Each must step to its
// own events exactly as it does running alone. Their events differ (timers,
// VCount targets), and so do the ticks each turn brings.
TEST(DeviceTick, TwoMachinesSteppingInTurnEachStepAsAlone) {
    constexpr int kTurns = 24;
    static constexpr std::uint32_t kTicks[2][5][3] = {
        {{5, 300, 1232}, {17, 4000, 1}, {999, 2, 64}, {251, 252, 253}, {8000, 3, 77}},
        {{64, 1, 999}, {2500, 3, 70}, {1232, 1232, 7}, {1, 1, 1}, {300, 9000, 13}},
    };
    const auto boot = [](oxbow::tools::HeadlessConsole& c, int kind) {
        c.boot_bytes(std::vector<std::uint8_t>(0x400, 0));
        if (kind == 0) {
            bus_write_u16(0x04000004, 0x0320);  // VCount 3, its request on
            bus_write_u16(0x04000100, 0xFF00);  // timer 0: every 256 cycles
            bus_write_u16(0x04000102, 0x00C0);
        } else {
            runtime_tick(3);                    // off the other machine's phase
            bus_write_u16(0x04000004, 0x5A18);  // VCount 90, blank requests on
            bus_write_u16(0x04000108, 0xFFF0);  // timer 2, prescaler 64, into timer 3
            bus_write_u16(0x0400010A, 0x00C1);
            bus_write_u16(0x0400010C, 0xFFFE);
            bus_write_u16(0x0400010E, 0x00C4);
        }
    };
    const auto turn = [](oxbow::tools::HeadlessConsole& c, int kind, int t) {
        for (const std::uint32_t n : kTicks[kind][t % 5]) runtime_tick(n);
        return device_view(c.bus(), c.ppu());
    };
    std::vector<std::uint64_t> alone[2][kTurns];
    for (int kind = 0; kind < 2; ++kind) {
        oxbow::tools::HeadlessConsole c;
        boot(c, kind);
        for (int t = 0; t < kTurns; ++t) alone[kind][t] = turn(c, kind, t);
    }
    oxbow::tools::HeadlessConsole machines[2];
    oxbow::RuntimeTimingContext timing[2] = {};
    for (int kind = 0; kind < 2; ++kind) {
        boot(machines[kind], kind);
        oxbow::runtime_capture_timing_context(timing[kind]);
    }
    for (int t = 0; t < kTurns; ++t) {
        for (int kind = 0; kind < 2; ++kind) {
            SCOPED_TRACE("machine " + std::to_string(kind) + ", turn " + std::to_string(t));
            oxbow::runtime_restore_timing_context(timing[kind]);
            oxbow::set_active_bus(&machines[kind].bus());
            oxbow::set_active_ppu(&machines[kind].ppu());
            EXPECT_EQ(turn(machines[kind], kind, t), alone[kind][t]);
            oxbow::runtime_capture_timing_context(timing[kind]);
        }
    }
}

TEST_F(BusBridge, VBlankCountsHooksAndInterruptRequests) {
    int inputs = 0;
    g_vblank_input_hook = [&] { ++inputs; };
    bus_write_u16(0x04000004, 0x0018);  // VBlank and HBlank IRQ requests
    bus_write_u16(0x04000208, 0);       // IME off: requests only
    bus_write_u16(0x04000202, 0xFFFF);
    const std::uint64_t frames = g_runtime_vblank_starts;
    while (console->ppu().line < 160) runtime_tick(100);
    runtime_mmio_catch_up();
    EXPECT_EQ(g_runtime_vblank_starts, frames + 1);
    EXPECT_EQ(inputs, 1);
    EXPECT_EQ(bus().io.if_reg() & 1, 1);
    bus_write_u16(0x04000202, 0xFFFF);
    while (console->ppu().line == 160 && console->ppu().dot < 260) runtime_tick(16);
    runtime_mmio_catch_up();
    EXPECT_EQ(bus().io.if_reg() & 2, 2) << "HBlank of line 160 still requests its IRQ";
    g_vblank_input_hook = nullptr;
}

TEST_F(BusBridge, IoWriteResyncsTheHorizonOutsideASession) {
    runtime_tick(1);
    runtime_mmio_catch_up();
    runtime_resync_horizon();
    const std::int64_t budget = g_event_budget;
    // Timer 0 at 0xFFF0 with prescaler 1 overflows in 16 cycles.
    bus_write_u16(0x04000100, 0xFFF0);
    bus_write_u16(0x04000102, 0x0080);
    EXPECT_LT(g_event_budget, budget);
    EXPECT_LE(g_event_budget, 16);
    bus_write_u16(0x04000102, 0);
    g_session_execution = 1;
    g_event_budget = 12345;
    bus_write_u16(0x04000102, 0x0080);
    EXPECT_EQ(g_event_budget, 12345) << "inside a session the session keeps time";
    g_session_execution = 0;
    bus_write_u16(0x04000102, 0);
}

TEST_F(BusBridge, DmaDebtDuringADeviceStepIsOnlyQueued) {
    std::uint64_t pending_in_hook = 0;
    g_vblank_input_hook = [&] {
        bus().io.dma_steal = 100;
        const std::uint64_t before = g_pending_cycles;
        runtime_resync_horizon();
        pending_in_hook = g_pending_cycles - before;
    };
    const std::uint64_t frames = g_runtime_vblank_starts;
    while (g_runtime_vblank_starts == frames) runtime_tick(64);
    g_vblank_input_hook = nullptr;
    EXPECT_EQ(pending_in_hook, 100u) << "queued, not stepped, inside the step";
    EXPECT_EQ(bus().io.dma_steal, 0u);
}

TEST_F(BusBridge, HaltEndsOnAMaskedRequestWithoutTheHandler) {
    bus_write_u16(0x04000200, 0x0001);
    bus_write_u16(0x04000208, 1);
    g_cpu.cpsr = 0x9F;  // I set
    bus().io.halted = 1;
    bus().io.request_irq(1);
    const std::uint64_t entries = g_runtime_irq_entries;
    runtime_tick(1);
    EXPECT_FALSE(bus().io.halted);
    EXPECT_EQ(g_runtime_irq_entries, entries);
}

TEST_F(BusBridge, HaltWakesIntoTheHandlerSevenCyclesLater) {
    bus_write_u32(0x03001000, 0xE12FFF1E);  // handler: bx lr
    bus_write_u32(0x03007FFC, 0x03001000);
    bus_write_u16(0x04000200, 0x0001);
    bus_write_u16(0x04000208, 1);
    g_cpu.cpsr = 0x1F;
    g_cpu.R[15] = 0x08000040;
    bus().io.halted = 1;
    bus().io.request_irq(1);
    const std::uint64_t entries = g_runtime_irq_entries;
    const std::uint64_t c = cycles_of([] { runtime_tick(1); });
    EXPECT_FALSE(bus().io.halted);
    EXPECT_EQ(g_runtime_irq_entries, entries + 1);
    EXPECT_EQ(g_runtime_irq_from_halt, 1u);
    EXPECT_GT(c, 1u + 7u);
    EXPECT_EQ(g_cpu.R[15], 0x08000040u) << "the handler returned through the firmware";
    EXPECT_EQ(g_cpu.cpsr, 0x1Fu);
    EXPECT_EQ(g_irq_nest_depth, 0u);
}

TEST_F(BusBridge, TimingContextRestoreForgetsIdleSites) {
    runtime_idle_backedge(0x08000100);
    EXPECT_GE(runtime_idle_site_count(), 1u);
    oxbow::RuntimeTimingContext ctx{};
    oxbow::runtime_capture_timing_context(ctx);
    ctx.runtime_cycles += 10;
    oxbow::runtime_restore_timing_context(ctx);
    EXPECT_EQ(runtime_idle_site_count(), 0u);
    EXPECT_EQ(g_runtime_cycles, ctx.runtime_cycles);
}

class IdleLoop : public ConsoleTest {
protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        unsetenv("OXBOW_IDLE_ELISION");
        runtime_idle_reload_switches();
        runtime_idle_forget_sites();
    }
    // One loop iteration of `delta` cycles ending at the back edge.
    void iterate(std::uint32_t site, std::uint64_t delta, std::int64_t budget) {
        g_runtime_cycles += delta;
        g_event_budget = budget;
        runtime_idle_backedge(site);
    }
};

TEST_F(IdleLoop, SkipsWholeIterationsUpToTheHorizon) {
    iterate(0x08000200, 7, 1000);
    iterate(0x08000200, 7, 1000);
    const std::uint64_t before = g_runtime_cycles;
    iterate(0x08000200, 7, 100);
    EXPECT_EQ(g_runtime_cycles - before, 7u + 98u) << "14 iterations of 7 cycles";
    EXPECT_EQ(g_event_budget, 2);
    const std::uint64_t before2 = g_runtime_cycles;
    iterate(0x08000200, 7, 7);
    EXPECT_EQ(g_runtime_cycles - before2, 7u) << "a budget of one delta skips nothing";
}

TEST_F(IdleLoop, AnyWriteOrRegisterChangeStopsTheSkip) {
    iterate(0x08000300, 5, 1000);
    iterate(0x08000300, 5, 1000);
    bus_write_u8(0x02000000, 1);
    std::uint64_t before = g_runtime_cycles;
    iterate(0x08000300, 5, 1000);
    EXPECT_EQ(g_runtime_cycles - before, 5u);
    g_cpu.R[3] += 1;
    iterate(0x08000300, 5, 1000);
    iterate(0x08000300, 5, 1000);
    before = g_runtime_cycles;
    iterate(0x08000300, 5, 1000);
    EXPECT_GT(g_runtime_cycles - before, 5u) << "two matching visits after the change, then a skip";
}

TEST_F(IdleLoop, VcountPollQualifiesOnlyWhenItCoversVcount) {
    struct Case {
        std::uint32_t addr, width;
        bool skips;
    } cases[] = {{0x04000006, 2, true}, {0x04000004, 2, false}, {0x04000004, 4, true}};
    std::uint32_t site = 0x08000400;
    for (const Case& k : cases) {
        std::uint64_t before = 0;
        for (int i = 0; i < 3; ++i) {
            ++g_idle_disturb_epoch;  // the poll's own read
            g_last_mmio_read_pc = site;
            g_last_mmio_read_addr = k.addr;
            g_last_mmio_read_width = k.width;
            before = g_runtime_cycles;
            iterate(site, 9, 1000);
        }
        EXPECT_EQ(g_runtime_cycles - before > 9, k.skips) << std::hex << k.addr << " width " << k.width;
        site += 0x10;
    }
}

// Back edges remember recent sites by address bits; two sites whose bits
// agree must still keep their own histories, and forgetting the sites must
// forget what was remembered of them.
TEST_F(IdleLoop, RememberedSitesKeepTheirOwnHistoryAndAreForgotten) {
    const std::uint32_t a = 0x08000600, b = a + 0x20;  // same remembered slot
    // Each site sees 14-cycle iterations, so a's third visit is the first to
    // skip; the skip makes b's next iteration look longer.
    const bool skips[] = {false, false, false, false, true, false};
    for (int i = 0; i < 6; ++i) {
        const std::uint64_t before = g_runtime_cycles;
        iterate(i % 2 ? b : a, 7, 1000);
        EXPECT_EQ(g_runtime_cycles - before > 7, skips[i]) << "visit " << i;
    }
    EXPECT_EQ(runtime_idle_site_count(), 2u);
    runtime_idle_forget_sites();
    for (int i = 0; i < 2; ++i) {
        const std::uint64_t before = g_runtime_cycles;
        iterate(b, 7, 1000);  // the site remembered last
        EXPECT_EQ(g_runtime_cycles - before, 7u) << "a forgotten site starts over, visit " << i;
        EXPECT_EQ(runtime_idle_site_count(), 1u);
    }
}

TEST_F(IdleLoop, SwitchOffOnlyWithExactlyZero) {
    setenv("OXBOW_IDLE_ELISION", "0", 1);
    runtime_idle_reload_switches();
    for (int i = 0; i < 3; ++i) iterate(0x08000500, 7, 1000);
    EXPECT_EQ(runtime_idle_site_count(), 0u);
    setenv("OXBOW_IDLE_ELISION", "00", 1);
    runtime_idle_reload_switches();
    iterate(0x08000500, 7, 1000);
    iterate(0x08000500, 7, 1000);
    const std::uint64_t before = g_runtime_cycles;
    iterate(0x08000500, 7, 1000);
    EXPECT_GT(g_runtime_cycles - before, 7u);
    unsetenv("OXBOW_IDLE_ELISION");
    runtime_idle_reload_switches();
}

// While the switch is off a back edge leaves a remembered site as it was,
// even after a store: switched on again, the site compares with the state
// it saw before, not with one seen while off.
TEST_F(IdleLoop, VisitsWhileSwitchedOffLeaveRememberedSitesAlone) {
    const std::uint32_t site = 0x08000700;
    iterate(site, 7, 1000);
    iterate(site, 7, 1000);
    setenv("OXBOW_IDLE_ELISION", "0", 1);
    runtime_idle_reload_switches();
    bus_write_u8(0x02000000, 1);
    iterate(site, 7, 1000);
    unsetenv("OXBOW_IDLE_ELISION");
    runtime_idle_reload_switches();
    // The first visit finds the store since the old state, the second
    // learns the delta, the third skips.
    const bool skips[] = {false, false, true};
    for (int i = 0; i < 3; ++i) {
        const std::uint64_t before = g_runtime_cycles;
        iterate(site, 7, 1000);
        EXPECT_EQ(g_runtime_cycles - before > 7, skips[i]) << "visit " << i;
    }
}

// Work RAM accesses take a short path only while nothing watches them: a read
// override still sees (and may replace) every width of load, a bus observer
// still sees (and may swallow) every store, and each load leaves the reading
// context the bus would have.
TEST_F(BusBridge, WorkRamShortPathLeavesOverridesObserversAndContextAsTheBusWould) {
    struct Access {
        std::uint32_t address;
        std::uint32_t width;
    };
    const Access accesses[] = {{0x02000010, 4}, {0x02000012, 2}, {0x02000013, 1},
                               {0x03000100, 4}, {0x03007FFE, 2}, {0x03FFFFFF, 1}};
    const auto read = [](const Access& a) {
        return a.width == 4 ? bus_read_u32(a.address) : a.width == 2 ? bus_read_u16(a.address) : bus_read_u8(a.address);
    };
    const auto write = [](const Access& a, std::uint32_t v) {
        if (a.width == 4) bus_write_u32(a.address, v);
        else if (a.width == 2) bus_write_u16(a.address, v);
        else bus_write_u8(a.address, v);
    };
    g_cpu.cpsr = 0x3F;  // Thumb
    for (const Access& a : accesses) {
        SCOPED_TRACE(a.address);
        const std::uint32_t mask = a.width == 4 ? 0xFFFFFFFFu : a.width == 2 ? 0xFFFFu : 0xFFu;
        write(a, 0x12345678);
        g_cpu.R[15] = 0x08000124;
        bus().access_pc = 0;
        bus().access_thumb = false;
        bus().bios_readable = true;
        EXPECT_EQ(read(a), 0x12345678u & mask);
        EXPECT_EQ(bus().access_pc, 0x08000124u);
        EXPECT_TRUE(bus().access_thumb);
        EXPECT_FALSE(bus().bios_readable);

        g_runtime_bus_read_override = [](uint32_t, uint32_t, uint32_t width, uint32_t, uint32_t* out) {
            *out = 0xCAFEF00Du;
            return width != 1 ? 1 : 0;
        };
        EXPECT_EQ(read(a), a.width == 1 ? 0x78u : 0xCAFEF00Du & mask) << "the override answers";
        g_runtime_bus_read_override = nullptr;

        SwallowingObserver watcher;
        bus().observer = &watcher;
        write(a, 0x0BADBEEF);
        bus().observer = nullptr;
        EXPECT_EQ(watcher.seen, 1);
        EXPECT_EQ(read(a), 0x12345678u & mask) << "the observer swallowed the store";
    }
}

// Loads from the cartridge take the same short path where the image is plain
// memory: each gives what the bus gives (past the image and in the GPIO
// window too), still passes through a read override and leaves the reading
// context the bus would have.
TEST_F(BusBridge, CartridgeLoadsGiveWhatTheBusGivesWithOverridesAndContext) {
    std::vector<std::uint8_t> image(0x400);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7 + 3);
    const std::uint8_t* const blank = bus().rom;
    const std::uint64_t blank_size = bus().rom_size;
    bus().rom = image.data();
    bus().rom_size = image.size();
    bus().matrix.configure(image.data(), image.size());
    struct Access {
        std::uint32_t address;
        std::uint32_t width;
    };
    const Access accesses[] = {{0x08000100, 4}, {0x08000102, 2}, {0x08000103, 1}, {0x080001F1, 4},
                               {0x0A0003FC, 4}, {0x0C000200, 2}, {0x080003FE, 4}, {0x08000400, 2},
                               {0x080000C4, 2}, {0x080000CC, 4}, {0x0D000100, 2}};
    const auto read = [](const Access& a) {
        return a.width == 4 ? bus_read_u32(a.address) : a.width == 2 ? bus_read_u16(a.address) : bus_read_u8(a.address);
    };
    const auto bus_read = [this](const Access& a) -> std::uint32_t {
        return a.width == 4 ? bus().read32(a.address) : a.width == 2 ? bus().read16(a.address) : bus().read8(a.address);
    };
    g_cpu.cpsr = 0x3F;  // Thumb
    for (const Access& a : accesses) {
        SCOPED_TRACE(a.address);
        const std::uint32_t mask = a.width == 4 ? 0xFFFFFFFFu : a.width == 2 ? 0xFFFFu : 0xFFu;
        g_cpu.R[15] = 0x03000124;
        bus().access_pc = 0;
        bus().access_thumb = false;
        bus().bios_readable = true;
        EXPECT_EQ(read(a), bus_read(a));
        EXPECT_EQ(bus().access_pc, 0x03000124u);
        EXPECT_TRUE(bus().access_thumb);
        EXPECT_FALSE(bus().bios_readable);

        g_runtime_bus_read_override = [](uint32_t, uint32_t, uint32_t width, uint32_t, uint32_t* out) {
            *out = 0xCAFEF00Du;
            return width != 1 ? 1 : 0;
        };
        EXPECT_EQ(read(a), a.width == 1 ? bus_read(a) : 0xCAFEF00Du & mask) << "the override answers";
        g_runtime_bus_read_override = nullptr;
    }
    bus().rom = blank;
    bus().rom_size = blank_size;
    bus().matrix.configure(blank, blank_size);
}

// Cartridge loads take a short path where the image alone answers; every
// other case (past the image, the GPIO window, a mapper's pages, the EEPROM
// region, a read hook) must still read what the bus reads, and each load
// leaves the reading context the bus would have.
TEST_F(BusBridge, CartridgeDataShortPathReadsWhatTheBusReads) {
    std::vector<std::uint8_t> image(0x4000);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
    console->boot_bytes(image);
    struct Case {
        const char* name;
        void (*setup)(gba::GbaBus&);
    };
    const Case cases[] = {
        {"plain", [](gba::GbaBus&) {}},
        {"mapper pages", [](gba::GbaBus& b) {
             b.matrix.enabled = true;
             for (std::uint32_t i = 0; i < 16; ++i) b.matrix.pages[i] = 0x2000 + i * 0x100;
         }},
        {"eeprom", [](gba::GbaBus& b) { b.save.eeprom_enabled = true; }},
        {"rom hooks", [](gba::GbaBus&) {
             gba::g_rom_read16_override = [](std::uint32_t, std::uint32_t v, std::uint32_t* out) {
                 *out = v ^ 0x5A5Au;
                 return 1;
             };
             gba::g_rom_read32_override = [](std::uint32_t, std::uint32_t v, std::uint32_t* out) {
                 *out = ~v;
                 return 1;
             };
         }},
        {"read override", [](gba::GbaBus&) {
             g_runtime_bus_read_override = [](uint32_t, uint32_t address, uint32_t, uint32_t, uint32_t* out) {
                 *out = address;
                 return 1;
             };
         }},
    };
    const std::uint32_t addresses[] = {0x08000010, 0x08000013, 0x080000C4, 0x080000C8, 0x080001FE, 0x08001FFF,
                                       0x08002000, 0x08003FFC, 0x08003FFE, 0x08004000, 0x0A000102, 0x0C000FF1,
                                       0x0D000010};
    g_cpu.cpsr = 0x1F;
    g_cpu.R[15] = 0x03000124;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.setup(bus());
        for (const std::uint32_t a : addresses) {
            SCOPED_TRACE(a);
            bus().access_pc = 0;
            bus().bios_readable = true;
            // The read override is the bridge's, which the bus never sees:
            // this one answers with the address.
            const bool hooked = g_runtime_bus_read_override != nullptr;
            EXPECT_EQ(bus_read_u32(a), hooked ? a : bus().read32(a));
            EXPECT_EQ(bus_read_u16(a), hooked ? a & 0xFFFF : bus().read16(a));
            EXPECT_EQ(bus_read_u8(a), hooked ? a & 0xFF : bus().read8(a));
            EXPECT_EQ(bus().access_pc, 0x03000124u);
            EXPECT_FALSE(bus().bios_readable);
        }
        bus().matrix.enabled = false;
        bus().save.eeprom_enabled = false;
        gba::g_rom_read16_override = nullptr;
        gba::g_rom_read32_override = nullptr;
        g_runtime_bus_read_override = nullptr;
    }
}

}  // namespace
