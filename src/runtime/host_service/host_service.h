// The per-frame host service of a windowed session: rewind capture, one
// pump of the window, the assist script, the keypad, quit and background
// notices, hotkeys and pause, quick save, quick load and the rewind step.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "host/window/host_window.h"
#include "runtime/menu_bridge/runtime_ui_bridge.h"
#include "runtime/suspend/suspend.h"
#include "state/savestate/savestate.h"

namespace gba {
class GbaBus;
class GbaPpu;
}  // namespace gba

namespace oxbow {

class AssistScriptCursor;
class FramePacer;

struct RewindPoint {
    std::uint64_t frame = 0;
    std::vector<std::uint8_t> image;
};

struct HostServiceSetup {
    HostWindow* window = nullptr;
    gba::GbaBus* bus = nullptr;
    gba::GbaPpu* ppu = nullptr;
    const debug::SnapshotContext* snapshot = nullptr;
    AssistScriptCursor* script = nullptr;  // null: no assist script
    FramePacer* pacer = nullptr;
    std::string state_dir;                 // --state-dir
    std::string rom_path;                  // the cartridge path as resolved
    bool player_keys = true;               // false while recorded keys drive the game
    bool loads_allowed = true;             // false while a diagnostic replay plays back
    bool replay_playing = false;           // a diagnostic replay drives the sensors too
    // The tilt sensor's scale: the menu's sensitivity (0.25..4, may change
    // while running; null: 1) times the game's calibration.
    const float* gyro_sensitivity = nullptr;
    float gyro_calibration = 1.0f;
    int fullscreen_mode = 0;               // --fullscreen
    std::uint64_t rewind_depth = 0;        // points kept; 0: no capture
    std::uint64_t rewind_interval = 1;     // frames between captures
    // Loads a state file into the machine and resynchronises the runtime.
    std::function<bool(const std::string& path, std::string* error)> load_state;
    // After the machine's state was replaced: the loop's frame bookkeeping.
    std::function<void()> resync;
    // Background and terminate notices: flush the battery save; 0 nothing
    // to write, 1 written, 2 failed.
    std::function<int()> flush_battery;
    std::string battery_path;              // the marker ties the suspend state to it
    bool suspend_enabled = false;          // the run options' suspend switch
    // The in-game menu's requests and switches; null: no menu.
    RuntimeUiBridge* menu = nullptr;
};

// The line a background or terminate notice prints: "save" is the battery
// flush (2 failed); the suspend state was saved, not attempted (nothing
// run yet) or failed with `error`.
enum class SuspendOutcome { Saved, Skipped, Failed };
std::string lifecycle_line(bool terminating, int flush_result, SuspendOutcome outcome, const std::string& state_path,
                           const std::string& error);

// The file of quick-save slot n: "<state dir>/state<n>", else the
// cartridge path with its extension replaced by ".state<n>".
std::string slot_state_path(const std::string& state_dir, const std::string& rom_path, int slot);

// Brightness of the nine manual light-sensor levels.
inline constexpr std::uint8_t kSolarSteps[9] = {0, 8, 16, 24, 31, 63, 95, 127, 159};
// The tilt sensor offset of one pump: mouse motion while tilting, else the
// controller's turn rate; scaled, truncated, clamped to -1536..1536.
int gyro_offset(const HostPumpResult& r, float sensitivity, float calibration);
// The manual light level after the keys of one pump (-1: none); the first
// press goes to the far end, both keys together change nothing.
int next_solar_step(int step, bool brighter, bool dimmer);

class HostService {
public:
    explicit HostService(HostServiceSetup setup);

    // One step; false once the session must stop.
    bool step();

    bool paused() const noexcept { return paused_; }
    // The pause flag as a debug client sets it; leaving a pause restarts the pacer.
    void set_paused(bool on);
    bool fast_forward_active() const noexcept { return fast_forward_; }
    // The fast-forward multiplier: the menu's when there is one, else the window's.
    int fast_forward_multiplier() const;
    // Quick save, quick load, rewind and fast-forward: allowed unless the
    // menu gates the assist tools and they are switched off there.
    bool assist_allowed() const noexcept;
    // Keep the suspend marker when the session ends (set by a terminate notice).
    bool suspend_kept() const noexcept { return suspend_kept_; }
    std::uint64_t service_count() const noexcept { return service_count_; }
    const std::deque<RewindPoint>& rewind_history() const noexcept { return history_; }

private:
    void capture_rewind();
    void apply_hotkeys(const HostPumpResult& r);
    void apply_sensors(const HostPumpResult& r);
    void background(const HostPumpResult& r);
    void quick_save(int slot);
    // A line in the window for a while (cleared by a later step).
    void show_alert(const std::string& text);
    void quick_load(int slot);
    void rewind_step();
    void resynced();

    HostServiceSetup s_;
    bool stop_ = false;
    bool paused_ = false;
    bool fast_forward_ = false;
    bool script_fast_forward_ = false;
    bool suspend_kept_ = false;
    std::uint64_t service_count_ = 0;
    std::deque<RewindPoint> history_;
    std::uint64_t next_rewind_frame_ = 0;
    std::uint64_t alert_until_ = 0;
    int solar_step_ = -1;  // manual light level, -1: the game's own source
};

}  // namespace oxbow
