// The one SDL2 window a game session is shown in: window, renderer,
// streaming texture with its presenter, screen colour table and the
// presentation timing diagnostics. Every operation checks that the window
// is open and otherwise does nothing or answers a fixed default.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "gba/high_resolution/gba_high_resolution_frame.h"
#include "host/window/frame_effects.h"
#include "host/window/presentation_layout.h"

struct SDL_Renderer;
union SDL_Event;

namespace oxbow {

class HostOverlay;
struct Backend;
struct TouchConfigValues;

// The in-game menu as touch sees it; empty while no menu is attached.
struct TouchMenuHooks {
    std::function<bool()> is_open;
    std::function<void()> open;
    // Drops the menu's mouse input, so a press held while it opens is not a click.
    std::function<void()> release_mouse;
};

// What one pump of the window's events returns; every step starts from all
// fields zero and keyinput 0x3FF (active low: a clear bit is pressed).
struct HostPumpResult {
    bool quit = false;
    std::uint16_t keyinput = 0x3FF;
    std::int32_t save_slot = 0;  // Shift+F1..F9
    std::int32_t load_slot = 0;  // F1..F9
    bool solar_brighter = false;
    bool solar_dimmer = false;
    bool solar_live = false;
    bool fast_forward = false;
    bool rewind_step = false;
    bool toggle_fullscreen = false;
    bool toggle_pause = false;
    bool window_bigger = false;
    bool window_smaller = false;
    bool volume_up = false;
    bool volume_down = false;
    bool toggle_perf = false;
    std::int32_t tilt_dx = 0;
    bool tilt_active = false;
    float gyro_rate = 0.0f;
    bool entered_background = false;
    bool terminating = false;
};

// The menu routing hooks: the in-game menu's model and its operations.
// With `is_open` null no menu model is attached. Input kinds are the menu's
// RovezoRuntimeUiInput values (1 back, 2 up, 3 down, 4 left, 5 right, 6 accept).
struct HostMenuModel {
    void* model = nullptr;
    bool (*is_open)(void* model) = nullptr;                       // rovezo_runtime_ui_is_open
    void (*open)(void* model) = nullptr;                          // rovezo_runtime_ui_open
    void (*close)(void* model) = nullptr;                         // rovezo_runtime_ui_close
    void (*handle_input)(void* model, int kind, bool pressed, bool repeat) = nullptr;  // rovezo_runtime_ui_handle_input
    bool (*wants_text_input)(void* model) = nullptr;              // rovezo_runtime_ui_wants_text_input
};

class HostWindow {
public:
    // Read directly by the session driver.
    bool opened = false;
    bool stretch_requested = false;

    HostWindow() = default;
    ~HostWindow();
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;

    static bool is_available() { return true; }

    bool open(int scale, int width, int height, const char* title, const char* screen, bool linear, bool sharp,
              bool resize_driven, bool resizable, int audio_rate);
    void close();
    bool is_open() const noexcept { return opened && backend_; }

    // Frames are RGB888 rows; 0 means the surface size.
    void present(const unsigned char* frame, unsigned width, unsigned height);
    void present(const unsigned char* frame) { present(frame, 0, 0); }

    // Drains every pending event, then samples keyboard, controller and motion.
    HostPumpResult pump();
    // Blocks while the app is in the background; false when it was
    // terminated meanwhile or the window is not open.
    bool wait_for_foreground();
    void haptic_pulse(int duration_ms, float strength);
    void set_menu_model(const HostMenuModel& menu);
    // Controller bindings from the built-in defaults; the assist keys and pads.
    void load_controller_bindings();
    void set_assist_inputs(int fast_key, int rewind_key, int fast_pad, int rewind_pad);
    // The player's folder: keybinds.ini "player1", config.ini "KeyMap"
    // chords and "Launcher" assist settings; config.ini also keeps the
    // presentation choices from now on. Null or empty names: the defaults.
    void load_input_config(const char* folder, bool assist_tools, int fast_forward_multiplier,
                           const char* config_name = nullptr, const char* keybinds_name = nullptr);
    // After the game menu changed keys or pads: the default key map, then
    // keybinds.ini "player1", and the controller bindings again.
    void reload_input_bindings();
    void service_events();

    void set_title(const char* title);
    bool set_surface_size(int width, int height);
    bool drawable_size(int* width, int* height);
    void set_fullscreen(int mode);
    int fullscreen() const;
    void adjust_scale(int delta);
    int window_scale() const;
    void set_volume(int volume);
    int volume() const;
    void set_audio_enabled(bool on);
    bool audio_enabled() const;
    // Sound of the run loop: interleaved stereo (or mono) signed 16-bit at
    // 32,768, 65,536, 131,072 or 262,144 Hz; the window's volume applies.
    void push_audio_stereo_block(const std::int16_t* samples, std::size_t frames, std::uint32_t rate);
    void push_audio_block(const std::int16_t* samples, std::size_t count, std::uint32_t rate);
    void push_audio_samples(const std::int16_t* samples, std::size_t count);
    // Drops buffered host audio (after state jumps and pauses).
    void reset_audio();
    // 0 while closed; direct: a device exists in direct-queue mode.
    std::uint32_t audio_device_rate() const;
    bool audio_direct() const;
    void set_linear_filter(bool on);
    bool linear_filter() const;
    void set_integer_scale(bool on);
    bool integer_scale() const;
    void set_stretch(bool on);
    void set_scanlines(bool on, int strength);
    bool scanlines() const;
    int scanline_strength() const;
    void set_resize_driven_view(bool on);
    void set_view_margins(std::uint32_t left, std::uint32_t right, std::uint32_t top, std::uint32_t bottom);
    void set_presentation_anchor_top(bool on);
    void set_host_overlay(void (*drawer)(HostOverlay*));
    // Frame blending and the flash guard on the shown copy of each frame;
    // open takes the process-wide choice (frame_effects()).
    void set_frame_effects(FrameEffects effects);
    FrameEffects current_frame_effects() const;
    void set_fps_readout(bool on);
    bool fps_readout() const;
    void set_net_readout(const char* text, int value);
    void set_alert(const char* text);
    bool assist_tools_enabled() const;
    int fast_forward_multiplier() const;
    // Touch set-up of a session: the game's policy and claims, its default
    // pad visibility, and mouse-as-touch.
    void configure_touch(bool policy, std::uint32_t claims, int pad_default, bool mouse_emulation);
    void set_touch_pad_visible(bool visible);
    // The "[Touch]" settings as read from config.ini.
    void apply_touch_config(bool pad_visible_saved, bool pad_visible, bool toggle_saved, float toggle_x, float toggle_y);
    void set_touch_config_saver(std::function<void(const TouchConfigValues&)> saver);
    void set_touch_menu_hooks(TouchMenuHooks hooks);
    bool touch_controls_available() const;
    bool touch_pad_visible() const;
    float px_per_mm() const;
    // The GPU renderer of the deferred high-resolution frame, when chosen
    // (set_hd_gpu: the session's "--hd-gpu"): true while it is chosen and
    // has not failed to start.
    bool hd_jobs_available() const;
    void set_hd_gpu(bool on);
    // The session's "--software-menu": the menu attached to this window is
    // drawn by the software renderer.
    void set_software_menu(bool on) { software_menu_ = on; }
    bool software_menu() const { return software_menu_; }
    // The frame composed on the GPU and shown as a present does; false
    // (nothing drawn) when the GPU path is not chosen or cannot draw it, and
    // the caller presents the software picture instead.
    bool present_hd(const gba::GbaHighResolutionFrame::DrawFrame& frame);
    // The last GPU output as RGB24 rows; false without one.
    bool readback_hd(std::vector<std::uint8_t>& out, std::uint32_t& width, std::uint32_t& height);

    // The overlay pass (in-game menu or host chrome) draws here after the
    // picture and the scanlines, except while frames are captured; true when
    // it drew, so the host chrome stays out of its way.
    using OverlayPass = std::function<bool(SDL_Renderer*, const PresentationLayout&)>;
    void set_overlay_pass(OverlayPass pass);
    // Sees every event the pump takes, before it is routed (the menu's
    // Dear ImGui layer needs the mouse and the text field's keys).
    using EventSink = std::function<void(const SDL_Event&)>;
    void set_event_sink(EventSink sink);

    // The last layout present computed; all zero while closed.
    PresentationLayout layout() const;
    // Writes the session health line (the background wait does so too).
    void log_session_health(const char* name);

private:
    void apply_logical_size_rule();

    Backend* backend_ = nullptr;
    bool software_menu_ = false;
};

// The overlay compiler's time on the game thread, for the audio bridge's
// probe line (OXBOW_AUDIO_PROBE); without it the line shows 0.
void set_audio_probe_compile_clock(std::uint64_t (*game_thread_compile_ns)());

void set_runtime_ui_font(const char* path);
// The TrueType file of the menu's font; empty: Dear ImGui's own.
const std::string& runtime_ui_font();
// Whether that file is named and opens for reading.
bool runtime_ui_font_readable();
void host_haptic_pulse(int duration_ms, float strength);
// The next pump opens the in-game menu; any thread.
void host_request_settings_menu();

}  // namespace oxbow
