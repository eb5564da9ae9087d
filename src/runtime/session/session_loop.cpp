#include "runtime/session/session_loop.h"

#include "runtime/arm/cpu_helpers.h"
#include "runtime/arm/dispatch.h"
#include "runtime/arm/exceptions.h"
#include "runtime/bridge/bus_bridge.h"
#include "runtime/bridge/device_tick.h"
#include "runtime/bridge/yield.h"
#include "runtime/pacing/frame_pacer.h"
#include "runtime/reports/wram_trace.h"
#include "runtime/selfheal_bridge/interpreter_bridge.h"
#include "selfheal/overlay/overlay_loader.h"

namespace oxbow {

namespace {
constexpr std::uint32_t kFrameCycles = 280896;  // 228 lines of 1,232 cycles
}

inline __attribute__((always_inline)) void SessionLoop::run_slice(bool back_to_back) {
    counters_.last_halted_cycles = 0;
    overlay_drain_ready();  // finished overlay builds go in between slices
    gba::GbaBus& bus = machine_.bus();
    slice_halted_ = bus.io.halted;
    if (bus.io.halted) {
        if (back_to_back) {
            run_halted_slices();
            return;
        }
        halted_slice();
    } else {
        const std::uint32_t pc = g_cpu.R[15];
        const std::uint32_t thumb = (g_cpu.cpsr & CPSR_T_BIT) ? 1u : 0u;
        if (!runtime_force_interp_claims(pc & ~1u, thumb)) runtime_dispatch(pc);
        else if (back_to_back) run_forced_steps();
        else runtime_force_interp_step();
    }
    ++counters_.slices;
    counters_.last_frame_seen = machine_.ppu().frame_counter;
}

void SessionLoop::run_slice() { run_slice(false); }

inline __attribute__((always_inline)) void SessionLoop::halted_slice() {
    ++counters_.halted_slices;
    const std::uint32_t advanced = runtime_run_halted(kFrameCycles);
    counters_.last_halted_cycles = advanced;
    counters_.halted_cycles += advanced;
}

// Halted slices back to back, each counted as its own. While the CPU stays
// halted in the same frame with the same yield and nothing asked to stop,
// the loop between two of them only asks the save watch and installs
// finished overlays: no new frame, no frame limit newly reached, no replay
// step, no frame boundary. So the device steps run as one batch, which ends
// where one of those may have moved, and the watch and the overlays are
// asked once after it, as the frame is still the same.
__attribute__((noinline)) void SessionLoop::run_halted_slices() {
    const gba::GbaIo& io = machine_.bus().io;
    const gba::GbaPpu& ppu = machine_.ppu();
    const std::uint64_t frame = ppu.frame_counter;
    const std::uint64_t yielded = g_runtime_yielded_vblank_start;
    const bool boundary = static_cast<bool>(boundary_.begin);
    const bool limit_reached = !boundary && settings_.frame_limit >= 0 &&
                               frame - start_frame_ >= static_cast<std::uint64_t>(settings_.frame_limit);
    // A reached limit or a replay waiting for its step ends the run after one slice.
    const bool one_step = limit_reached || (!boundary && replay_ && replay_->pending());
    for (;;) {
        const HaltedRun run = runtime_run_halted_steps(kFrameCycles, one_step ? 1 : UINT64_MAX);
        const std::uint64_t steps = run.steps ? run.steps : 1;  // a slice that found nothing to run counts too
        counters_.halted_slices += steps;
        counters_.slices += steps;
        counters_.halted_cycles += run.cycles;
        counters_.last_halted_cycles = run.last_cycles;
        counters_.last_frame_seen = ppu.frame_counter;
        if (g_session_stopped || stop_requested_ || !io.halted || g_runtime_yielded_vblank_start != yielded ||
            one_step || ppu.frame_counter != frame)
            return;
        if (!boundary) scheduler_.step(frame);
        counters_.last_halted_cycles = 0;
        overlay_drain_ready();
    }
}

// Forced interpretation runs one instruction per slice. While the frame,
// the frame boundary, the halt state and the claim stay as they were, the
// loop between two slices does nothing but install finished overlays (no
// new frame, no limit reached, no replay step, the save watch sees the same
// frame), so those slices run back to back here, each still counted.
bool SessionLoop::slices_run_back_to_back() const {
    return !settings_.step_limit && !g_session_execution;
}

void SessionLoop::run_forced_steps() {
    struct Gate {
        SessionLoop& loop;
        const gba::GbaBus& bus;
        const gba::GbaPpu& ppu;
        std::uint64_t frame;
        std::uint64_t yielded;
    } gate{*this, machine_.bus(), machine_.ppu(), machine_.ppu().frame_counter, g_runtime_yielded_vblank_start};
    runtime_force_interp_steps(
        [](void* context) {
            Gate& g = *static_cast<Gate*>(context);
            // In place, frames end where the present hook ends them (as the
            // firmware's VBlank starts), as translated code's do.
            if (g_session_stopped || g.bus.io.halted || (!g.loop.headless_hook_ && g.ppu.frame_counter != g.frame) ||
                g_runtime_yielded_vblank_start != g.yielded || (g.loop.replay_ && g.loop.replay_->pending()) ||
                !runtime_force_interp_claims_inline(g_cpu.R[15] & ~1u, (g_cpu.cpsr & CPSR_T_BIT) ? 1u : 0u))
                return false;
            ++g.loop.counters_.slices;  // the step that ran; the caller counts the last one
            overlay_drain_ready();
            return true;
        },
        &gate, counters_.slices);
}

bool SessionLoop::install_headless_present_hook() {
    if (settings_.frame_limit < 0 || replay_ || autopilot_ || recorder_ || wram_trace_ || dumper_.enabled() ||
        settings_.pacer || settings_.present)
        return false;
    gba::GbaPpu& ppu = machine_.ppu();
    const std::uint64_t start = ppu.frame_counter;
    const std::uint64_t limit = static_cast<std::uint64_t>(settings_.frame_limit);
    runtime_set_frame_present_hook([&ppu, start, limit] { return ppu.frame_counter - start >= limit; });
    headless_hook_ = true;
    return true;
}

void SessionLoop::replay_input_step() {
    if (const auto keys = replay_->step(machine_.ppu().frame_counter)) machine_.bus().io.set_keyinput(*keys);
}

void SessionLoop::new_frame(std::uint64_t frame) {
    last_handled_frame_ = frame;
    gba::GbaIo& io = machine_.bus().io;
    if (autopilot_ && !replay_) {
        if (const auto keys = autopilot_->step(frame)) io.set_keyinput(*keys);
    }
    // No host service runs without a window, so the headless loop records
    // the key word the game sees itself, once per frame.
    if (recorder_) recorder_->record(frame, static_cast<std::uint16_t>(io.keys_host & io.keys_synth & 0x3FF));
    if (wram_trace_) wram_trace_->step();
    if (dumper_.enabled()) {
        gba::GbaPpu& ppu = machine_.ppu();
        if (ppu.latched() &&
            dumper_.dump(frame, ppu.latched_framebuffer(), static_cast<int>(ppu.view_width()),
                         static_cast<int>(ppu.view_height())))
            stop_requested_ = true;
    }
    ++counters_.frames_handled;
    if (settings_.present) {
        ++counters_.frames_presented;
        if (!settings_.present()) stop_requested_ = true;
    }
    if (settings_.pacer) settings_.pacer->wait_for_next_frame(1);
}

void SessionLoop::set_frame_boundary(FrameBoundary boundary, bool present_in_place) {
    boundary_ = std::move(boundary);
    boundary_in_place_ = present_in_place;
}

void SessionLoop::resync_frame() {
    boundary_frame_ = last_handled_frame_ = machine_.ppu().frame_counter;
    boundary_seen_ = true;
}

bool SessionLoop::frame_boundary(char marker) {
    gba::GbaPpu& ppu = machine_.ppu();
    const std::uint64_t frame = ppu.frame_counter;
    if (boundary_seen_ && frame == boundary_frame_) return stop_requested_;
    boundary_seen_ = true;
    boundary_frame_ = frame;
    boundary_.end();
    if (replay_ && replay_->pending()) replay_input_step();
    if (frame != last_handled_frame_) new_frame(frame);
    scheduler_.step(frame);
    if (boundary_.begin(marker)) stop_requested_ = true;
    if (settings_.frame_limit >= 0 && ppu.frame_counter - start_frame_ >= static_cast<std::uint64_t>(settings_.frame_limit))
        stop_requested_ = true;
    return stop_requested_;
}

void SessionLoop::run() {
    gba::GbaPpu& ppu = machine_.ppu();
    start_frame_ = last_handled_frame_ = ppu.frame_counter;
    runtime_mark_present_stack_base();
    if (replay_ && replay_->pending()) replay_input_step();
    std::uint64_t steps = 0;
    if (settings_.step_limit && *settings_.step_limit < 1) return;
    if (settings_.frame_limit == 0) return;  // no frame asked for: not one slice either
    if (settings_.pacer) settings_.pacer->reset();  // the first frame is due one period from now
    if (boundary_.begin) {
        if (boundary_in_place_) runtime_set_frame_present_hook([this] { return frame_boundary('h'); });
        frame_boundary('l');
    }
    const bool back_to_back = slices_run_back_to_back();
    while (!stop_requested_) {
        const std::uint64_t yielded_before = g_runtime_yielded_vblank_start;
        run_slice(back_to_back);
        if (g_session_stopped) {  // runtime_session_stopped() in place, asked after every slice
            guest_stopped_ = true;
            break;
        }
        if (boundary_.begin) {
            // Only where the runtime itself reached the frame boundary, so a
            // translated and an interpreted run meet it at the same place.
            if (g_runtime_yielded_vblank_start != yielded_before) frame_boundary('l');
            if (settings_.step_limit && ++steps >= static_cast<std::uint64_t>(*settings_.step_limit)) break;
            continue;
        }
        if (replay_ && replay_->pending()) replay_input_step();
        const std::uint64_t frame = ppu.frame_counter;
        if (frame != last_handled_frame_) new_frame(frame);
        scheduler_.step(frame);
        if (settings_.frame_limit >= 0 &&
            frame - start_frame_ >= static_cast<std::uint64_t>(settings_.frame_limit))
            break;
        ++steps;
        if (settings_.step_limit && steps >= static_cast<std::uint64_t>(*settings_.step_limit)) break;
    }
    ended_mid_slice_ = g_frame_present_quit && !slice_halted_ && !guest_stopped_;
    runtime_set_frame_present_hook({});
}

}  // namespace oxbow
