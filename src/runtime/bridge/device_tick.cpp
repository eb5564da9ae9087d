#include "runtime/bridge/device_tick.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "gba/bus/gba_bus.h"
#include "gba/ppu/gba_ppu.h"
#include "gba/ppu/video_events.h"
#include "runtime/arm/cpu_helpers.h"
#include "runtime/arm/dispatch.h"
#include "runtime/arm/exceptions.h"
#include "runtime/bridge/bus_bridge.h"
#include "runtime/bridge/idle_loop.h"
#include "runtime/bridge/plain_tick.h"
#include "runtime/diagnostics/cycle_probe.h"
#include "runtime/diagnostics/phase_profiler.h"

extern "C" {

uint64_t g_pending_cycles = 0;
int64_t g_event_budget = 0;
int g_in_device_tick = 0;
uint64_t g_runtime_vblank_starts = 0;
uint64_t g_runtime_yielded_vblank_start = 0;
uint64_t g_runtime_state_epoch = 0;
const char* g_tick_ctx = "gen";

}  // extern "C"

std::function<void()> g_frame_start_hook;
std::function<void()> g_vblank_input_hook;
oxbow::HostServiceHook g_host_service_hook;

namespace {

struct InDeviceTick {
    int saved;
    InDeviceTick() : saved(g_in_device_tick) { g_in_device_tick = 1; }
    ~InDeviceTick() { g_in_device_tick = saved; }
    InDeviceTick(const InDeviceTick&) = delete;
    InDeviceTick& operator=(const InDeviceTick&) = delete;
};

uint32_t at_least_one(uint32_t v) { return v ? v : 1; }

// Cycles to the nearest device event; 0 when one is due now. The sound
// unit's sample events are none of them: one changes nothing outside the
// sound unit, which runs the events a step crosses inside its tick, first in
// the step, and every I/O access brings it up to date. So a step need not
// end on one, nor the budget run out at one.
inline __attribute__((always_inline)) uint32_t nearest_event(gba::GbaBus& bus, gba::GbaPpu& ppu) {
    const uint32_t m = std::min(bus.io.cycles_until_next_timer_event(), bus.io.cycles_until_next_sio_event());
    return std::min(m, ppu.cycles_until_next_event());
}

// The nearest event as a time on the machine's own clock, which only its
// device steps move. Until that clock reaches it, every distance has shrunk
// by exactly the time gone, unless something other than a step moved an
// input: an I/O write resyncs and notes afresh, and a state load, a counter
// reset, or a session's step or unsynced write forgets every machine's note,
// as the machine it touched need not be the active one. A serial device
// keeps its own event, so with one attached the note is not used.
uint64_t g_note_epoch = 1;  // a note taken before the last forget is stale

inline __attribute__((always_inline)) void note_timed_event(gba::GbaBus& bus, uint32_t next) {
    gba::GbaBus::StepClock& c = bus.step_clock;
    c.at = c.now + next;
    c.epoch = g_note_epoch;
}

void forget_timed_event() { ++g_note_epoch; }

// Cycles from device time now to the nearest event.
inline __attribute__((always_inline)) uint32_t timed_nearest_event(gba::GbaBus& bus, gba::GbaPpu& ppu, uint64_t now) {
    const gba::GbaBus::StepClock& c = bus.step_clock;
    if (c.epoch == g_note_epoch && now < c.at && bus.io.serial_device() == nullptr)
        return static_cast<uint32_t>(c.at - now);
    return nearest_event(bus, ppu);
}

uint32_t horizon(gba::GbaBus& bus, gba::GbaPpu& ppu) { return at_least_one(nearest_event(bus, ppu)); }

void recompute_budget(gba::GbaBus& bus, gba::GbaPpu& ppu) {
    const uint32_t next = nearest_event(bus, ppu);
    note_timed_event(bus, next);
    g_event_budget = static_cast<int64_t>(at_least_one(next));
}

// Video time trails the run by the cycles not yet ticked; in a session and
// inside device ticking it is current.
void catch_up_video(gba::GbaBus& bus) {
    gba::GbaPpu* ppu = oxbow::active_ppu();
    if (!ppu || oxbow::active_bus() != &bus || g_runtime_shadow_tick) return;
    // Past a line's drawn part there is nothing to draw ahead: catch_up's
    // own first test, asked before the call's arguments are gathered.
    if (ppu->line >= gba::kVisibleLines || ppu->dot >= gba::kHBlankDot) return;
    const uint64_t lag = g_session_execution || g_in_device_tick ? 0 : g_pending_cycles;
    ppu->catch_up(lag, bus.io.dispcnt(), bus.io.regs.data(), bus.vram.data(), bus.oam.data(), bus.palette.data());
}
[[maybe_unused]] const bool g_video_catch_up_installed = (gba::g_before_video_write = &catch_up_video, true);

// The line drawn at its HBlank and the DMA that waits for it. Out of the
// step loop: the call costs less than what inlining it costs every step.
__attribute__((noinline)) void draw_line_at_hblank(gba::GbaBus& bus, gba::GbaPpu& ppu) {
    gba::GbaIo& io = bus.io;
    const uint16_t dispcnt = io.dispcnt();
    oxbow::ScanlineTimer timer;
    ppu.render_scanline(ppu.line, dispcnt, io.regs.data(), bus.vram.data(), bus.oam.data(), bus.palette.data());
    io.run_timed_dma(gba::kTimedDmaHBlank);
}

// One device step, in the fixed order: sound, clock, timers, serial, then
// the picture processor and what its edges start. The edges it crossed.
// Without kSound the sound unit is left behind, for a caller that knows
// nothing in the step reaches it and gives it the time later.
template <bool kSound = true>
inline __attribute__((always_inline)) uint32_t step_devices(gba::GbaBus& bus, gba::GbaPpu& ppu, uint32_t step) {
    gba::GbaIo& io = bus.io;
    if constexpr (kSound) bus.audio.tick(step);
    bus.rtc.advance_emulated_clock(step);
    io.tick_timers(step);
    io.tick_sio(step);
    // Zero unless a line, blank or frame edge was crossed; nothing below applies then.
    const uint32_t events = ppu.tick(step, static_cast<uint16_t>(io.dispstat() >> 8));
    if (events) {
        gba::run_video_edge_work(
            ppu, io, events, io.dispstat(), [&]() __attribute__((always_inline)) { draw_line_at_hblank(bus, ppu); },
            [&](uint32_t edge) __attribute__((always_inline)) {
                if (edge & gba::kPpuEventVBlank) {
                    ppu.mark_framebuffer_latched();
                    ++g_runtime_vblank_starts;
                    io.run_timed_dma(gba::kTimedDmaVBlank);
                    if (g_session_execution) return;
                    if (g_vblank_input_hook) g_vblank_input_hook();
                    if ((edge & gba::kPpuEventNewFrame) && g_frame_start_hook) g_frame_start_hook();
                } else if (!g_session_execution && g_frame_start_hook) {
                    g_frame_start_hook();
                }
            });
    }
    return events;
}

// With kHorizon it also answers horizon() as it stands when the step is
// done: the distances the loop asks before each step, asked once more after
// the last one, so the caller does not work them out again. The first
// distances come from the timed note where it holds, and the answer is
// noted for the next step.
template <bool kHorizon>
inline __attribute__((always_inline)) uint32_t tick_devices_in_place(gba::GbaBus& bus, gba::GbaPpu& ppu, uint64_t n) {
    ++g_idle_disturb_epoch;
    InDeviceTick guard;
    gba::GbaIo& io = bus.io;
    if (n == 0) return kHorizon ? horizon(bus, ppu) : 0;
    // Nothing steps the devices while they step, so the clock can move now.
    const uint64_t start = bus.step_clock.now;
    bus.step_clock.now = start + n;
    uint32_t next = timed_nearest_event(bus, ppu, start);
    for (;;) {
        const uint32_t step = at_least_one(std::min(static_cast<uint32_t>(std::min<uint64_t>(n, 0xFFFFFFFFu)), next));

        step_devices(bus, ppu, step);
        n -= step;
        if (n == 0) {
            // A step short of the nearest event crossed none: every distance
            // shrank by the step alone. A serial device keeps its own.
            const uint32_t left = step < next && io.serial_device() == nullptr ? next - step : 0;
            if constexpr (!kHorizon) {
                if (left) note_timed_event(bus, left);
                return 0;
            }
            const uint32_t h = left ? left : at_least_one(nearest_event(bus, ppu));
            note_timed_event(bus, h);
            return h;
        }
        next = nearest_event(bus, ppu);
    }
}

template <bool kHorizon>
uint32_t tick_devices_for(gba::GbaBus& bus, gba::GbaPpu& ppu, uint64_t n) {
    return tick_devices_in_place<kHorizon>(bus, ppu, n);
}

void tick_devices(gba::GbaBus& bus, gba::GbaPpu& ppu, uint64_t n) { tick_devices_for<false>(bus, ppu, n); }

void flush(gba::GbaBus& bus, gba::GbaPpu& ppu) {
    if (g_pending_cycles) {
        const uint64_t n = g_pending_cycles;
        g_pending_cycles = 0;
        tick_devices(bus, ppu, n);
    }
}

// flush() then recompute_budget(), in place in each tick.
inline __attribute__((always_inline)) void flush_and_rebudget(gba::GbaBus& bus, gba::GbaPpu& ppu) {
    uint32_t h;
    if (g_pending_cycles) {
        const uint64_t n = g_pending_cycles;
        g_pending_cycles = 0;
        h = tick_devices_in_place<true>(bus, ppu, n);
    } else {
        h = horizon(bus, ppu);
    }
    g_event_budget = static_cast<int64_t>(h);
}

void pay_dma_debt(gba::GbaBus& bus, gba::GbaPpu& ppu, uint32_t debt) {
    g_runtime_cycles += debt;
    oxbow::cycle_probe("dma_steal", debt, g_runtime_cycles - debt, g_runtime_cycles);
    if (g_in_device_tick) {
        g_event_budget -= debt;
        g_pending_cycles += debt;
        return;
    }
    flush(bus, ppu);
    g_event_budget = static_cast<int64_t>(tick_devices_for<true>(bus, ppu, debt));
}

// Asked after every tick; there is seldom a debt.
inline __attribute__((always_inline)) void take_dma_debt(gba::GbaBus& bus, gba::GbaPpu& ppu) {
    if (const uint32_t debt = bus.io.take_dma_steal()) pay_dma_debt(bus, ppu, debt);
}

uint64_t g_host_service_count = 0;
uint64_t g_host_service_runs = 0;  // a halted run ends where the host service ran
bool g_host_service_clock_started = false;
std::chrono::steady_clock::time_point g_last_host_service;

void account_host_service_instructions(uint64_t k) {
    const uint64_t before = g_host_service_count;
    g_host_service_count += k;
    if ((before >> 14) == (g_host_service_count >> 14)) return;
    const auto now = std::chrono::steady_clock::now();
    if (!g_host_service_clock_started) {
        g_host_service_clock_started = true;
        g_last_host_service = now;
        return;
    }
    if (now - g_last_host_service >= std::chrono::nanoseconds(8'000'000)) {
        g_last_host_service = now;
        ++g_host_service_runs;
        g_host_service_hook();
    }
}

// After the devices stepped: the DMA debt, then an interrupt the step
// raised (the CPU woken from halt to take it), or a masked one that ends
// the halt.
inline __attribute__((always_inline)) void after_device_step(gba::GbaBus& bus, gba::GbaPpu& ppu) {
    take_dma_debt(bus, ppu);
    if (g_in_device_tick) return;

    gba::GbaIo& io = bus.io;
    if (io.irq_pending() && !(g_cpu.cpsr & CPSR_I_BIT)) {
        if (io.halted) {
            io.halted = 0;
            g_runtime_irq_from_halt = 1;
            flush(bus, ppu);
            g_runtime_cycles += 7;
            oxbow::cycle_probe("irq_wake", 7, g_runtime_cycles - 7, g_runtime_cycles);
            g_event_budget = static_cast<int64_t>(tick_devices_for<true>(bus, ppu, 7));
        } else {
            g_runtime_irq_from_halt = 0;
        }
        runtime_irq(g_cpu.R[15]);
        return;
    }
    if (io.halted && !(io.regs[0x301] & 0x80) && (io.ie() & io.if_reg()) != 0) io.halted = 0;
}

// The tick once the console is known to be there and n is not 0; the
// halted step runs it in place. kPlain: the caller found no host service
// hook and no cycle probe.
template <bool kPlain = false>
inline __attribute__((always_inline)) void tick_machine(gba::GbaBus& bus, gba::GbaPpu& ppu, uint32_t n) {
    if (!kPlain && g_host_service_hook) account_host_service_instructions(1);
    g_runtime_cycles += n;
    if (!kPlain) oxbow::cycle_probe("tick", n, g_runtime_cycles - n, g_runtime_cycles);
    g_pending_cycles += n;
    g_event_budget -= n;
    if (g_event_budget <= 0 && !g_in_device_tick) {
        flush_and_rebudget(bus, ppu);
    }
    after_device_step(bus, ppu);
}

}  // namespace

extern "C" {

void runtime_tick(uint32_t n) {
    if (g_session_execution) {
        g_runtime_cycles += n;
        return;
    }
    if (g_runtime_shadow_tick) {
        g_runtime_shadow_cycles += n;
        return;
    }
    gba::GbaBus* bus = oxbow::active_bus();
    gba::GbaPpu* ppu = oxbow::active_ppu();
    if (!bus || !ppu || n == 0) return;
    tick_machine(*bus, *ppu, n);
}

void runtime_tick_plain(uint32_t n) {
    if (n) tick_machine<true>(*oxbow::active_bus(), *oxbow::active_ppu(), n);
}

void runtime_resync_horizon(void) {
    if (g_session_execution || g_runtime_shadow_tick) return;
    gba::GbaBus* bus = oxbow::active_bus();
    gba::GbaPpu* ppu = oxbow::active_ppu();
    if (!bus || !ppu) return;
    const uint64_t before = g_runtime_cycles;
    take_dma_debt(*bus, *ppu);
    if (!g_in_device_tick) recompute_budget(*bus, *ppu);
    oxbow::cycle_probe("resync", static_cast<uint32_t>(g_runtime_cycles - before), before, g_runtime_cycles);
}

void runtime_mmio_catch_up(void) {
    if (g_session_execution || g_runtime_shadow_tick) return;
    gba::GbaBus* bus = oxbow::active_bus();
    gba::GbaPpu* ppu = oxbow::active_ppu();
    if (!bus || !ppu || g_in_device_tick) return;
    flush(*bus, *ppu);
}

}  // extern "C"

namespace oxbow {

void runtime_step_devices(gba::GbaBus& bus, gba::GbaPpu& ppu, uint64_t n) {
    // A session steps its machines here, around I/O writes it does not resync.
    forget_timed_event();
    tick_devices(bus, ppu, n);
}

void runtime_forget_event_note() { forget_timed_event(); }

void runtime_flush_pending_cycles() {
    gba::GbaBus* bus = active_bus();
    gba::GbaPpu* ppu = active_ppu();
    if (!bus || !ppu || g_in_device_tick) return;
    flush(*bus, *ppu);
}

std::uint32_t runtime_event_horizon() {
    gba::GbaBus* bus = active_bus();
    gba::GbaPpu* ppu = active_ppu();
    return bus && ppu ? horizon(*bus, *ppu) : 1;
}

namespace {
inline __attribute__((always_inline)) uint32_t halted_step(gba::GbaBus& bus, gba::GbaPpu& ppu, uint32_t max_cycles) {
    const int64_t budget = g_event_budget > 0 ? g_event_budget : 1;
    const uint32_t step = static_cast<uint32_t>(std::min<int64_t>(budget, max_cycles ? max_cycles : 1));
    // As runtime_tick(step), with the console already found.
    if (g_session_execution) {
        g_runtime_cycles += step;
    } else if (g_runtime_shadow_tick) {
        g_runtime_shadow_cycles += step;
    } else {
        tick_machine(bus, ppu, step);
    }
    return step;
}

// Whether a step of this many cycles ends on the edge that starts VBlank or
// a new frame.
inline bool reaches_frame_edge(const gba::GbaPpu& ppu, uint32_t step) {
    return ppu.dot >= gba::kHBlankDot && (ppu.line == gba::kVisibleLines - 1 || ppu.line == gba::kLinesPerFrame - 1) &&
           step >= ppu.cycles_until_next_event();
}

struct HaltedBatch {
    uint32_t cycles = 0;
    uint64_t singles = 0;  // the single steps it stands for
};

// No timer, DMA channel, serial device or transfer: then the picture
// processor's edges are the only events a halted step can end on.
inline bool only_video_edges(const gba::GbaIo& io) {
    return io.timers_and_dma_idle() && io.serial_device() == nullptr && !io.sio_active;
}

struct VideoEdges {
    uint32_t cycles = 0;
    uint32_t steps = 0;
    bool stop = false;  // the last step changed IF
};

// The halted steps while only video edges move anything and the sound unit
// waits: each ends on the next HBlank or line start and does what the full
// device step would do there (the line drawn, the HBlank and VCOUNT
// requests). The machine's time is brought up to date before a line is
// drawn and at the end, the real-time clock's count is left to the caller:
// nothing else here reads them. Stops short of a step past `left` cycles or
// one onto VBlank or a new frame, for the full step to take; and after a
// step that changed IF.
inline __attribute__((always_inline)) VideoEdges run_video_edges(gba::GbaBus& bus, gba::GbaPpu& ppu, uint32_t left,
                                                                 uint16_t requested) {
    gba::GbaIo& io = bus.io;
    const uint64_t cycles0 = g_runtime_cycles;
    const uint64_t now0 = bus.step_clock.now;
    VideoEdges e;
    const auto advance = [&](uint32_t step) {
        e.cycles += step;
        ++e.steps;
    };
    const auto sync = [&] {
        g_runtime_cycles = cycles0 + e.cycles;
        bus.step_clock.now = now0 + e.cycles;
    };
    // The one edge each step ends on, passed alone.
    const auto no_frame_edge = [](uint32_t) {};
    for (;;) {
        if (ppu.dot < gba::kHBlankDot) {
            const uint32_t step = (gba::kHBlankDot - ppu.dot) * gba::kCyclesPerDot - ppu.cycle_remainder;
            if (step > left - e.cycles) break;
            advance(step);
            const uint16_t dispstat = io.dispstat();
            ppu.tick(step, static_cast<uint16_t>(dispstat >> 8));
            gba::run_video_edge_work(
                ppu, io, gba::kPpuEventHBlank, dispstat,
                [&]() __attribute__((always_inline)) {
                    sync();
                    draw_line_at_hblank(bus, ppu);
                },
                no_frame_edge);
            if ((dispstat & 0x10) && io.if_reg() != requested) {
                e.stop = true;
                break;
            }
        }
        if (ppu.line == gba::kVisibleLines - 1 || ppu.line == gba::kLinesPerFrame - 1) break;
        const uint32_t step = (gba::kDotsPerLine - ppu.dot) * gba::kCyclesPerDot - ppu.cycle_remainder;
        if (step > left - e.cycles) break;
        advance(step);
        const uint16_t dispstat = io.dispstat();
        // Onto an ordinary line: a VCOUNT match is all it can cross.
        const uint32_t events = ppu.tick(step, static_cast<uint16_t>(dispstat >> 8)) & gba::kPpuEventVCountMatch;
        gba::run_video_edge_work(ppu, io, events, dispstat, [] {}, no_frame_edge);
        if (events && (dispstat & 0x20) && io.if_reg() != requested) {
            e.stop = true;
            break;
        }
    }
    sync();
    return e;
}

// While the CPU is halted only the devices' own events move anything. So
// the steps run back to back, each still ending on the next event, and stop
// after the first that the halted loop must see: an interrupt request, a
// DMA, VBlank or a new frame; or once max_cycles have gone. Every device sees the times it would see stepped event by
// event, and the state after the run is the same. No cycles are pending.
HaltedBatch halted_run_of_steps(gba::GbaBus& bus, gba::GbaPpu& ppu, uint32_t max_cycles) {
    const uint32_t limit = max_cycles ? max_cycles : 1;
    const uint64_t before = g_runtime_cycles;
    const gba::GbaIo& io = bus.io;
    // Read before the host service, so a request it makes ends the batch.
    const uint16_t requested = io.if_reg();
    if (g_host_service_hook) account_host_service_instructions(1);
    HaltedBatch batch;
    {
        ++g_idle_disturb_epoch;
        InDeviceTick guard;
        // With no timer and no DMA nothing but a frame hook reaches the sound
        // unit, and none runs short of VBlank or a new frame: it takes its
        // time in one piece before such a step and at the end.
        const bool sound_waits = io.timers_and_dma_idle();
        // A request the host service made, or a DMA debt, ends the batch
        // after one full step.
        const bool video_only =
            sound_waits && only_video_edges(io) && io.if_reg() == requested && io.dma_steal == 0;
        uint32_t sound_lag = 0;
        for (uint32_t done = 0;;) {
            if (video_only) {
                const VideoEdges e = run_video_edges(bus, ppu, limit - done, requested);
                batch.singles += e.steps;
                bus.rtc.advance_emulated_clock(e.cycles);
                done += e.cycles;
                sound_lag += e.cycles;
                if (e.stop || done >= limit) break;
            }
            const uint32_t step = at_least_one(std::min(limit - done, nearest_event(bus, ppu)));
            ++batch.singles;
            g_runtime_cycles += step;
            bus.step_clock.now += step;
            uint32_t events;
            if (sound_waits && !reaches_frame_edge(ppu, step)) {
                sound_lag += step;
                events = step_devices<false>(bus, ppu, step);
            } else {
                if (sound_lag) bus.audio.tick(std::exchange(sound_lag, 0u));
                events = step_devices(bus, ppu, step);
            }
            done += step;
            if (done >= limit || (events & (gba::kPpuEventVBlank | gba::kPpuEventNewFrame)) != 0 ||
                io.if_reg() != requested || io.dma_steal != 0)
                break;
        }
        if (sound_lag) bus.audio.tick(sound_lag);
    }
    batch.cycles = static_cast<uint32_t>(g_runtime_cycles - before);
    oxbow::cycle_probe("tick", batch.cycles, before, g_runtime_cycles);
    recompute_budget(bus, ppu);
    after_device_step(bus, ppu);
    // The host service counts every single step; the ones after the first
    // stand where the next step would start.
    if (g_host_service_hook && batch.singles > 1) account_host_service_instructions(batch.singles - 1);
    return batch;
}
}  // namespace

std::uint32_t runtime_run_halted(std::uint32_t max_cycles) {
    gba::GbaBus* bus = active_bus();
    gba::GbaPpu* ppu = active_ppu();
    if (!bus || !ppu || !bus->io.halted) return 0;
    return halted_step(*bus, *ppu, max_cycles);
}

HaltedRun runtime_run_halted_steps(std::uint32_t max_cycles, std::uint64_t max_steps) {
    HaltedRun run;
    gba::GbaBus* bus = active_bus();
    gba::GbaPpu* ppu = active_ppu();
    if (!bus || !ppu || !bus->io.halted || max_steps == 0) return run;
    // Outside a plain tick nothing moves the devices, so one step is all.
    if (g_session_execution || g_runtime_shadow_tick) max_steps = 1;
    const gba::GbaIo& io = bus->io;
    const uint64_t frame = ppu->frame_counter;
    const uint64_t vblanks = g_runtime_vblank_starts;
    const uint64_t yielded = g_runtime_yielded_vblank_start;
    const uint64_t serviced = g_host_service_runs;
    // One step alone keeps to a single event, as the callers that ask for
    // one expect.
    const bool runs = max_steps > 1 && !g_in_device_tick;
    for (;;) {
        if (runs && g_pending_cycles == 0) {
            const HaltedBatch batch = halted_run_of_steps(*bus, *ppu, max_cycles);
            run.last_cycles = batch.cycles;
            run.steps += batch.singles;
        } else {
            run.last_cycles = halted_step(*bus, *ppu, max_cycles);
            ++run.steps;
        }
        run.cycles += run.last_cycles;
        if (run.steps >= max_steps || !io.halted || g_session_stopped || ppu->frame_counter != frame ||
            g_runtime_vblank_starts != vblanks || g_runtime_yielded_vblank_start != yielded ||
            g_host_service_runs != serviced)
            return run;
    }
}

void runtime_capture_timing_context(RuntimeTimingContext& c) {
    c.runtime_cycles = g_runtime_cycles;
    c.vblank_starts = g_runtime_vblank_starts;
    c.yielded_vblank_start = g_runtime_yielded_vblank_start;
    c.pending_cycles = g_pending_cycles;
    c.event_budget = static_cast<uint64_t>(g_event_budget);
}

void runtime_restore_timing_values(const RuntimeTimingContext& c) {
    forget_timed_event();
    g_runtime_cycles = c.runtime_cycles;
    g_runtime_vblank_starts = c.vblank_starts;
    g_runtime_yielded_vblank_start = c.yielded_vblank_start;
    g_pending_cycles = c.pending_cycles;
    g_event_budget = static_cast<int64_t>(c.event_budget);
}

void runtime_restore_timing_context(const RuntimeTimingContext& c) {
    runtime_restore_timing_values(c);
    runtime_idle_forget_sites();
    ++g_idle_disturb_epoch;
    ++g_runtime_state_epoch;
    g_last_mmio_read_pc = 0;
    g_last_mmio_read_addr = 0;
    g_last_mmio_read_width = 0;
}

bool native_service_window_allowed() {
    if (g_runtime_shadow_tick) return false;
    if (g_session_execution) {
        const gba::GbaBus* bus = active_bus();
        return bus && bus->native_bios;
    }
    return true;
}

}  // namespace oxbow

#include "runtime/arm/call_return_stack.h"
#include "runtime/arm/dispatch.h"
#include "runtime/arm/exceptions.h"
#include "runtime/bridge/idle_loop.h"

extern "C" void runtime_reset_machine_counters(void) {
    runtime_clear_session_stop();
    g_runtime_cycles = 0;
    g_pending_cycles = 0;
    g_event_budget = 0;
    g_runtime_vblank_starts = 0;
    g_runtime_yielded_vblank_start = 0;
    g_runtime_irq_entries = 0;
    g_irq_nest_depth = 0;
    g_irq_iret_depth = 0;
    g_irq_abandoned = 0;
    g_runtime_unwinding = 0;
    g_call_return_floor = 0;
    runtime_idle_forget_sites();
    forget_timed_event();
}
