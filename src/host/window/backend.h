// The host window's private state record, shared by the window's own files.
#pragma once

#include <SDL.h>

#include <array>
#include <functional>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/color_lut/color_lut.h"
#include "host/hqx_filter/hq2x_filter.h"
#include "host/input/key_bindings.h"
#include "host/sdl2/rp_sdl2.h"
#include "host/hd_gpu_renderer/hd_gpu_renderer.h"
#include "host/window/frame_effects.h"
#include "host/window/host_audio.h"
#include "host/window/host_window.h"
#include "host/window/pump_state.h"
#include "host/window/present_cadence.h"
#include "host/window/presentation_layout.h"
#include "host/touch/touch_pad.h"
#include "host/window/session_health.h"
#include "host/window/virtual_pad_script.h"
#include "runtime/options/run_options.h"

struct ImGuiContext;

namespace oxbow {

inline constexpr float kDefaultPxPerMm = 3.7795277f;  // 96 dpi
inline constexpr int kDefaultScanlineStrength = 35;

struct Backend {
    Hq2xFilter hqx;
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    rp_sdl2_presenter* presenter = nullptr;
    std::unique_ptr<HdGpuRenderer> hd_renderer;  // made on the first GPU present when chosen
    bool hd_gpu = false;                         // the GPU renderer is chosen
    bool hd_gpu_failed = false;                  // it could not start: frames go the software way
    std::uint64_t hd_pending = 0;
    std::uint32_t upload_format = SDL_PIXELFORMAT_RGB24;
    std::vector<std::uint32_t> packed;
    std::vector<std::uint8_t> resampled;
    HostAudio audio;
    KeyScancodes key_scancodes = kDefaultKeyMap;
    PumpState input;
    std::string keybinds_path;
    bool touch_available = false;
    bool pad_visible = false;
    TouchPadState touch;  // touch controls, the pad's finger slots and the menu's touch guard
    TouchMenuHooks menu;
    std::function<void(const TouchConfigValues&)> save_touch_config;
    float px_per_mm = kDefaultPxPerMm;
    SafeInsets safe_insets;
    std::array<std::uint32_t, 4> view_margins{};  // left, right, top, bottom
    PresentationLayout layout;
    void (*host_overlay)(HostOverlay*) = nullptr;
    HostWindow::OverlayPass overlay_pass;
    ImGuiContext* imgui_context = nullptr;  // the window's own Dear ImGui layer
    bool imgui_ready = false;               // both of its back ends started
    HostWindow::EventSink event_sink;
    VirtualPadScript virtual_pad;  // program tests' stand-in controller
    std::uint64_t pumps = 0;
    bool anchor_top = false;
    SessionHealth health{SDL_GetPerformanceFrequency()};
    std::unique_ptr<runtime::ColorLut> color_lut;
    std::vector<std::uint8_t> colour_scratch;
    std::uint32_t surface_width = 240, surface_height = 160;
    bool extended_view = false;
    bool resize_driven_view = false;
    bool resizable = false;
    bool linear_filter = false;
    bool integer_scale = false;
    bool stretch = false;
    bool scanlines = false;
    std::int32_t scanline_strength = kDefaultScanlineStrength;
    std::string config_path;
    bool sharp = false;
    bool assist_tools = true;
    std::int32_t fast_forward_multiplier = 4;
    std::int32_t window_scale = 1;
    std::int32_t fullscreen_mode = 0;
    std::int32_t volume = 100;
    bool fps_readout = false;
    double fps = 0.0;
    std::string net_readout;
    std::int32_t net_value = 0;
    std::string alert;
    std::string title = "oxbow";
    std::uint32_t fps_window_start = 0;
    std::uint32_t fps_window_frames = 0;
    PresentCadence cadence;
    FrameEffectStage effects;
};

// Everything of a present after the picture's texture is ready: layout,
// picture, scanlines, overlays or capture, present, fps title. Width and
// height are the texture's picture size.
void show_picture(Backend& b, SDL_Texture* texture, int width, int height);
// After a render target or device reset, and before the renderer goes.
void drop_hd_renderer(Backend& b, bool context_lost);

}  // namespace oxbow
