#include "runtime/host_service/host_service.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "runtime/bridge/device_tick.h"
#include "runtime/bridge/yield.h"
#include "gba/bus/gba_bus.h"
#include "gba/ppu/gba_ppu.h"
#include "runtime/arm/cpu_helpers.h"
#include "runtime/debug_inputs/assist_script.h"
#include "runtime/diagnostics/runtime_trace.h"
#include "platform/user_dirs.h"
#include "runtime/pacing/frame_pacer.h"

namespace oxbow {

namespace {
constexpr std::uint64_t kRewindFrames = 60;  // one step goes back a second
constexpr std::uint64_t kAlertPumps = 240;    // a failure stays in the window about four seconds
}

std::string slot_state_path(const std::string& state_dir, const std::string& rom_path, int slot) {
    const std::string n = std::to_string(slot);
    if (!state_dir.empty()) return (std::filesystem::path(state_dir) / ("state" + n)).string();
    return std::filesystem::path(rom_path).replace_extension(".state" + n).string();
}

int gyro_offset(const HostPumpResult& r, float sensitivity, float calibration) {
    const double raw = r.tilt_active ? r.tilt_dx * 25.0 : -128.0 * r.gyro_rate;
    const double scaled = std::trunc(raw * sensitivity * calibration);
    if (!std::isfinite(scaled)) return 0;
    return static_cast<int>(std::clamp(scaled, -1536.0, 1536.0));
}

int next_solar_step(int step, bool brighter, bool dimmer) {
    if (brighter == dimmer) return step;
    if (brighter) return step < 0 ? 0 : std::min(step + 1, 8);
    return step < 0 ? 8 : std::max(step - 1, 0);
}

HostService::HostService(HostServiceSetup setup) : s_(std::move(setup)) {
    if (s_.rewind_interval == 0) s_.rewind_interval = 1;
    next_rewind_frame_ = s_.ppu->frame_counter;
}

bool HostService::assist_allowed() const noexcept {
    return !s_.menu || !s_.menu->assist_gated || s_.menu->assist_enabled;
}

int HostService::fast_forward_multiplier() const {
    return s_.menu ? s_.menu->fast_forward_speed : s_.window->fast_forward_multiplier();
}

void HostService::capture_rewind() {
    const std::uint64_t f = s_.ppu->frame_counter;
    if (s_.rewind_depth == 0 || !assist_allowed() || f < next_rewind_frame_) return;
    RewindPoint point;
    point.frame = f;
    std::string error;
    if (debug::save_state_bytes(&point.image, *s_.snapshot, &error)) {
        history_.push_back(std::move(point));
        while (history_.size() > s_.rewind_depth) history_.pop_front();
    } else {
        std::fprintf(stderr, "[oxbow:runtime] rewind capture failed: %s\n", error.c_str());
    }
    next_rewind_frame_ = f + s_.rewind_interval;
}

bool HostService::step() {
    capture_rewind();
    if (alert_until_ != 0 && service_count_ >= alert_until_) {
        s_.window->set_alert("");
        alert_until_ = 0;
    }
    const HostPumpResult r = s_.window->pump();
    int save = r.save_slot, load = r.load_slot;
    bool rewind = r.rewind_step;
    ++service_count_;
    if (s_.script) {
        for (const AssistScriptEvent& e : s_.script->due(service_count_)) {
            switch (e.action) {
                case kAssistFastOn: script_fast_forward_ = true; break;
                case kAssistFastOff: script_fast_forward_ = false; break;
                case kAssistSave: save = e.value; break;
                case kAssistLoad: load = e.value; break;
                case kAssistRewind: rewind = true; break;
                default: break;
            }
            std::printf("assist_script_event pump=%llu action=%s\n", static_cast<unsigned long long>(e.pump),
                        e.name.c_str());
            std::fflush(stdout);
        }
    }
    if (s_.player_keys) s_.bus->io.set_keyinput(r.keyinput);
    apply_sensors(r);
    if (r.quit) stop_ = true;
    if (r.entered_background || r.terminating) background(r);
    fast_forward_ = r.fast_forward || script_fast_forward_ || (s_.menu && s_.menu->fast_forward);
    apply_hotkeys(r);
    if (RuntimeUiBridge* m = s_.menu) {
        // The menu's requests win over the pump's and the script's.
        if (m->save_request) save = m->save_request;
        if (m->load_request) load = m->load_request;
        if (m->rewind_request) rewind = true;
        if (m->quit_request) stop_ = true;
        m->save_request = m->load_request = 0;
        m->rewind_request = m->quit_request = 0;
    }
    if (!assist_allowed()) save = load = 0, rewind = false, fast_forward_ = false;
    if (!s_.loads_allowed) load = 0, rewind = false;
    if (save) quick_save(save);
    if (load) quick_load(load);
    if (rewind) rewind_step();
    return !stop_;
}

void HostService::apply_sensors(const HostPumpResult& r) {
    gba::GbaBus& bus = *s_.bus;
    if (s_.player_keys && bus.gyro.enabled)
        bus.gyro.set_sample_offset(
            gyro_offset(r, s_.gyro_sensitivity ? *s_.gyro_sensitivity : 1.0f, s_.gyro_calibration));
    if (s_.replay_playing || !bus.solar.enabled) return;
    if (r.solar_live) {
        solar_step_ = -1;
        bus.solar.diagnostic_level = -1;
        std::printf("solar_override=off (%s)\n",
                    bus.solar.brightness_source ? "game provider resumes" : "no provider, sensor dark");
        std::fflush(stdout);
        return;
    }
    if (r.solar_brighter == r.solar_dimmer) return;
    const int step = next_solar_step(solar_step_, r.solar_brighter, r.solar_dimmer);
    solar_step_ = step;
    // The level is the machine's own input, so a recording keeps it.
    bus.solar.diagnostic_level = kSolarSteps[step];
    std::printf("solar_level=%d/9 brightness=%u (override; SolarLive releases)\n", step + 1,
                static_cast<unsigned>(kSolarSteps[step]));
    std::fflush(stdout);
}

void HostService::apply_hotkeys(const HostPumpResult& r) {
    HostWindow& w = *s_.window;
    if (r.toggle_fullscreen) w.set_fullscreen(w.fullscreen() ? 0 : (s_.fullscreen_mode ? s_.fullscreen_mode : 1));
    if (r.window_bigger) w.adjust_scale(1);
    if (r.window_smaller) w.adjust_scale(-1);
    if (r.volume_up) w.set_volume(w.volume() + 10);
    if (r.volume_down) w.set_volume(w.volume() - 10);
    if (r.toggle_perf) w.set_fps_readout(!w.fps_readout());
    if (r.toggle_pause) set_paused(!paused_);
}

void HostService::set_paused(bool on) {
    const bool leaving = paused_ && !on;
    paused_ = on;
    if (leaving && s_.pacer) s_.pacer->reset();
}

std::string lifecycle_line(bool terminating, int flush_result, SuspendOutcome outcome, const std::string& state_path,
                           const std::string& error) {
    std::string line = std::string("[oxbow:runtime] ") + (terminating ? "terminating" : "entering background") +
                       ": save=" + (flush_result == 2 ? "FAILED" : "flushed") + " suspend_state=";
    switch (outcome) {
        case SuspendOutcome::Saved: line += state_path; break;
        case SuspendOutcome::Skipped: line += "skipped (" + error + ")"; break;
        case SuspendOutcome::Failed: line += "FAILED " + error; break;
    }
    return line + "\n";
}

namespace {

// A state folder named on the command line may not exist yet.
bool make_state_dir(const std::string& dir, std::string* error) {
    std::error_code ec;
    if (dir.empty() || std::filesystem::is_directory(dir, ec)) return true;
    const std::string absolute = std::filesystem::absolute(dir, ec).lexically_normal().string();
    char why[512];
    if (!ec && platform_make_private_dir(absolute.c_str(), why, sizeof why)) return true;
    *error = ec ? "cannot use " + dir + ": " + ec.message() : std::string(why);
    return false;
}

}  // namespace

void HostService::background(const HostPumpResult& r) {
    const bool terminating = r.terminating;
    const int flushed = s_.flush_battery ? s_.flush_battery() : 0;
    const std::uint64_t f = s_.ppu->frame_counter;
    const SuspendFiles files = SuspendFiles::locate(s_.state_dir, s_.rom_path);
    SuspendOutcome outcome = SuspendOutcome::Skipped;
    std::string error;
    if (!s_.suspend_enabled) {
        error = "suspend off";
    } else if (f == 0) {
        error = "no frame run, previous state kept";
    } else if (!make_state_dir(s_.state_dir, &error) || !debug::save_state(files.state.c_str(), *s_.snapshot, &error)) {
        outcome = SuspendOutcome::Failed;
    } else if (!write_suspend_marker(files.marker, s_.battery_path, f)) {
        // Without its marker the state would never be resumed.
        outcome = SuspendOutcome::Failed;
        error = "suspend marker \"" + files.marker + "\" not written";
    } else {
        outcome = SuspendOutcome::Saved;
    }
    if (terminating) suspend_kept_ = outcome != SuspendOutcome::Failed;
    std::fputs(lifecycle_line(terminating, flushed, outcome, files.state, error).c_str(), stderr);
    std::fflush(stderr);
    if (terminating) return;
    if (s_.window->wait_for_foreground()) {
        files.remove_marker();
        if (s_.pacer) s_.pacer->reset();
    } else {
        stop_ = true;
        suspend_kept_ = outcome != SuspendOutcome::Failed;
    }
}


void HostService::quick_save(int slot) {
    const std::string path = slot_state_path(s_.state_dir, s_.rom_path, slot);
    std::string error;
    if (make_state_dir(s_.state_dir, &error) && debug::save_state(path.c_str(), *s_.snapshot, &error)) {
        std::printf("savestate_saved slot=%d path=\"%s\"\n", slot, path.c_str());
        std::fflush(stdout);
        return;
    }
    std::fprintf(stderr, "[oxbow:runtime] savestate save (slot %d) failed: %s\n", slot, error.c_str());
    std::fflush(stderr);
    // The reason is on the error stream; the window's line stays short enough to read.
    show_alert("State " + std::to_string(slot) + " not saved");
}

void HostService::show_alert(const std::string& text) {
    s_.window->set_alert(text.c_str());
    alert_until_ = service_count_ + kAlertPumps;
}

void HostService::resynced() {
    runtime_request_present_unwind();
    if (s_.resync) s_.resync();
    if (s_.pacer) s_.pacer->reset();
}

void HostService::quick_load(int slot) {
    const std::string path = slot_state_path(s_.state_dir, s_.rom_path, slot);
    std::string error;
    if (!s_.load_state || !s_.load_state(path, &error)) {
        std::fprintf(stderr, "[oxbow:runtime] savestate load (slot %d) failed: %s\n", slot, error.c_str());
        return;
    }
    resynced();
    const std::uint64_t f = s_.ppu->frame_counter;
    std::printf("savestate_loaded slot=%d path=\"%s\" pc=0x%08x frame=%llu\n", slot, path.c_str(), g_cpu.R[15],
                static_cast<unsigned long long>(f));
    std::fflush(stdout);
    history_.clear();
    next_rewind_frame_ = f;
}

void HostService::rewind_step() {
    const std::uint64_t f = s_.ppu->frame_counter;
    const std::uint64_t target = f >= kRewindFrames ? f - kRewindFrames : 0;
    auto chosen = history_.end();
    for (auto it = history_.end(); it != history_.begin();) {
        --it;
        if (it->frame <= target) {
            chosen = it;
            break;
        }
    }
    if (chosen == history_.end()) {
        std::fprintf(stderr, "[oxbow:runtime] rewind history is not ready yet\n");
        return;
    }
    std::string error;
    if (!debug::load_state_bytes(chosen->image.data(), chosen->image.size(), *s_.snapshot, &error)) {
        std::fprintf(stderr, "[oxbow:runtime] rewind failed: %s\n", error.c_str());
        return;
    }
    gba::GbaBus& bus = *s_.bus;
    bus.io.set_keyinput(bus.io.keys_host);
    // The master clock keeps its restored value: it is part of the state,
    // and the rewound run must go on exactly as the first one did.
    runtime_fp_reset();
    ++g_runtime_state_epoch;
    bus.audio.discard_pending_output();
    history_.erase(chosen + 1, history_.end());
    const std::uint64_t restored = s_.ppu->frame_counter;
    next_rewind_frame_ = restored + s_.rewind_interval;
    resynced();
    std::printf("rewind_loaded frame=%llu\n", static_cast<unsigned long long>(restored));
    std::fflush(stdout);
}

}  // namespace oxbow
