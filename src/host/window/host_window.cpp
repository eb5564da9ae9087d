#include "host/window/host_window.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/capture/frame_capture.h"
#include "host/touch/touch_hub.h"
#include "host/input/ini_scan.h"
#include "host/settings/config_file.h"
#include "host/window/backend.h"
#include "host/window/window_imgui.h"
#include "host/window/window_touch.h"
#include "platform/compositor_timing.h"

namespace oxbow {

HostWindow* g_haptic_window = nullptr;
void pump_open(Backend& b);
void pump_close(Backend& b);

namespace {

std::string g_runtime_ui_font;

bool env_on(const char* name) {
    const char* v = std::getenv(name);
    return v && v[0] != '\0' && v[0] != '0';
}

int cadence_query(std::uint64_t* refresh, double* hz) { return platform_compositor_timing(refresh, hz); }

void print_display_mode(SDL_Window* window, const char* what) {
    const int index = SDL_GetWindowDisplayIndex(window);
    SDL_DisplayMode mode{};
    if (index >= 0 && SDL_GetCurrentDisplayMode(index, &mode) == 0) {
        std::fprintf(stderr, "host_window: %s display=%d mode=%dx%d@%dHz\n", what, index, mode.w, mode.h,
                     mode.refresh_rate);
        std::fflush(stderr);
    }
}

const char* scaler_name(const Backend& b) { return b.sharp ? "sharp" : b.linear_filter ? "linear" : "nearest"; }

int presenter_filter(const Backend& b) { return (b.linear_filter && !b.integer_scale) ? 1 : 0; }

SDL_Renderer* make_renderer(SDL_Window* window) {
    const bool want_vsync = env_on("OXBOW_VSYNC") && !env_on("OXBOW_NO_VSYNC");
    if (want_vsync) {
        if (SDL_Renderer* r = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC))
            return r;
        std::fprintf(stderr,
                     "host_window: synchronized renderer unavailable; falling back to unsynchronized presentation: "
                     "%s\n",
                     SDL_GetError());
    }
    if (SDL_Renderer* r = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED)) return r;
    std::fprintf(stderr, "host_window: accelerated renderer failed: %s\n", SDL_GetError());
    if (SDL_Renderer* r = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE)) return r;
    std::fprintf(stderr, "host_window: SDL_CreateRenderer failed: %s\n", SDL_GetError());
    return nullptr;
}

std::uint32_t choose_upload_format(SDL_Renderer* renderer) {
    SDL_RendererInfo info{};
    if (SDL_GetRendererInfo(renderer, &info) != 0 || info.num_texture_formats == 0) return SDL_PIXELFORMAT_RGB24;
    const std::uint32_t n = std::min<std::uint32_t>(info.num_texture_formats, 16);
    bool argb = false, abgr = false;
    for (std::uint32_t i = 0; i < n; ++i) {
        argb = argb || info.texture_formats[i] == SDL_PIXELFORMAT_ARGB8888;
        abgr = abgr || info.texture_formats[i] == SDL_PIXELFORMAT_ABGR8888;
    }
    return argb ? SDL_PIXELFORMAT_ARGB8888 : abgr ? SDL_PIXELFORMAT_ABGR8888 : SDL_PIXELFORMAT_RGB24;
}

runtime::UploadPixelOrder order_for(std::uint32_t format) {
    if (format == SDL_PIXELFORMAT_ARGB8888) return runtime::UploadPixelOrder::argb;
    if (format == SDL_PIXELFORMAT_ABGR8888) return runtime::UploadPixelOrder::abgr;
    return runtime::UploadPixelOrder::none;
}

void destroy(Backend* b) {
    if (!b) return;
    window_imgui_close(*b);  // while its renderer and window exist
    rp_sdl2_reset_sharp(b->presenter);
    rp_sdl2_destroy(b->presenter);
    if (b->renderer) SDL_DestroyRenderer(b->renderer);
    if (b->window) SDL_DestroyWindow(b->window);
    delete b;
}

}  // namespace

void set_runtime_ui_font(const char* path) { g_runtime_ui_font = path ? path : ""; }
const std::string& runtime_ui_font() { return g_runtime_ui_font; }
bool runtime_ui_font_readable() {
    if (g_runtime_ui_font.empty()) return false;
    std::FILE* f = std::fopen(g_runtime_ui_font.c_str(), "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
}

HostWindow::~HostWindow() { close(); }

bool HostWindow::open(int scale, int width, int height, const char* title, const char* screen, bool linear,
                      bool sharp, bool resize_driven, bool resizable, int audio_rate) {
    if (is_open()) return true;
    if (width < 1) width = 240;
    if (height < 1) height = 160;
    if (!SDL_WasInit(SDL_INIT_VIDEO) && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "host_window: SDL_InitSubSystem(VIDEO) failed: %s\n", SDL_GetError());
        return false;
    }
    if (scale < 1) scale = 1;
    scale = std::min(scale, kMaxWindowScale);
    if (SDL_WasInit(SDL_INIT_GAMECONTROLLER | SDL_INIT_SENSOR) != (SDL_INIT_GAMECONTROLLER | SDL_INIT_SENSOR)) {
        SDL_SetHintWithPriority("SDL_JOYSTICK_HIDAPI_PS5", "1", SDL_HINT_DEFAULT);
        SDL_SetHintWithPriority("SDL_JOYSTICK_HIDAPI_PS5_RUMBLE", "1", SDL_HINT_DEFAULT);
        if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER | SDL_INIT_SENSOR) != 0)
            std::fprintf(stderr, "host_window: SDL controller/sensor init failed: %s\n", SDL_GetError());
    }

    auto* b = new Backend();
    b->effects.configure(frame_effects());
    (void)b->virtual_pad.start_from_environment();
    b->surface_width = static_cast<std::uint32_t>(width);
    b->surface_height = static_cast<std::uint32_t>(height);
    b->extended_view = width != 240 || height != 160;
    b->resize_driven_view = resize_driven;
    b->resizable = resizable;
    b->linear_filter = linear && !sharp;
    b->sharp = sharp;
    b->window_scale = scale;
    b->title = title ? title : "oxbow";

    // Taken as a saved choice, so the session's pad default does not hide it.
    if (std::getenv("OXBOW_TOUCH_CONTROLS"))
        b->touch.touch_available = b->touch.pad_visible = b->touch.pad_visible_saved = env_on("OXBOW_TOUCH_CONTROLS");
    if (const char* insets = std::getenv("OXBOW_SAFE_INSETS")) {
        int l, t, r, bo;
        if (std::sscanf(insets, "%d,%d,%d,%d", &l, &t, &r, &bo) == 4)
            b->safe_insets = {std::max(l, 0), std::max(t, 0), std::max(r, 0), std::max(bo, 0)};
    }
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, linear ? "linear" : "nearest");

    int ww = scale * width, wh = scale * height;
    bool hidden;
    if (capture::requested()) {
        int cw = 0, ch = 0;
        capture::window_size(&cw, &ch);
        if (cw > 0 && ch > 0) {
            ww = cw;
            wh = ch;
        }
        hidden = true;
    } else {
        hidden = env_on("OXBOW_WINDOW_HIDDEN");
    }
    if (const char* qa = std::getenv("OXBOW_QA_HIDDEN"); qa && qa[0] == '1') hidden = true;
    std::uint32_t flags = hidden ? SDL_WINDOW_HIDDEN : SDL_WINDOW_SHOWN;
    if (b->extended_view || resize_driven || resizable) flags |= SDL_WINDOW_RESIZABLE;
    b->window = SDL_CreateWindow(b->title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, ww, wh, flags);
    if (!b->window) {
        std::fprintf(stderr, "host_window: SDL_CreateWindow failed: %s\n", SDL_GetError());
        destroy(b);
        return false;
    }

    float dpi = 96.0f;
    const int display = SDL_GetWindowDisplayIndex(b->window);
    float ddpi = 0;
    if (display >= 0 && SDL_GetDisplayDPI(display, &ddpi, nullptr, nullptr) == 0 && ddpi >= 40.0f) dpi = ddpi;
    if (const char* forced = std::getenv("OXBOW_TOUCH_DPI")) {
        char* end = nullptr;
        const double v = std::strtod(forced, &end);
        if (end != forced && v >= 40.0) dpi = static_cast<float>(v);
    }
    b->px_per_mm = dpi / 25.4f;

    // OpenGL is the Linux default; a driver named in the environment wins.
    SDL_SetHintWithPriority(SDL_HINT_RENDER_DRIVER, "opengl", SDL_HINT_DEFAULT);
    b->renderer = make_renderer(b->window);
    if (!b->renderer) {
        destroy(b);
        return false;
    }
    SDL_RendererInfo info{};
    if (SDL_GetRendererInfo(b->renderer, &info) == 0) {
        std::fprintf(stderr, "host_window: renderer=%s flags=0x%08x vsync=%s%s scaler=%s\n",
                     info.name ? info.name : "unknown", info.flags,
                     (info.flags & SDL_RENDERER_PRESENTVSYNC) ? "yes" : "no", resize_driven ? " (adaptive)" : "",
                     scaler_name(*b));
        std::fflush(stderr);
    }
    print_display_mode(b->window, "open");

    if (env_on("OXBOW_PRESENT_CADENCE")) {
        const char* dump = std::getenv("OXBOW_PRESENT_CADENCE_DUMP");
        b->cadence.enable(SDL_GetPerformanceFrequency(), dump && dump[0] ? dump : "",
                          platform_compositor_timing_available() ? cadence_query : nullptr);
    }

    if (b->extended_view || resize_driven) SDL_SetRenderDrawColor(b->renderer, 0, 0, 0, 255);
    else SDL_RenderSetLogicalSize(b->renderer, width, height);

    b->upload_format = choose_upload_format(b->renderer);
    b->presenter = rp_sdl2_create(b->renderer, b->upload_format, width, height, presenter_filter(*b));
    if (!b->presenter && b->upload_format != SDL_PIXELFORMAT_RGB24) {
        b->upload_format = SDL_PIXELFORMAT_RGB24;
        b->presenter = rp_sdl2_create(b->renderer, b->upload_format, width, height, presenter_filter(*b));
    }
    if (!b->presenter) {
        std::fprintf(stderr, "host_window: presentation texture: %s\n", SDL_GetError());
        destroy(b);
        return false;
    }
    b->texture = rp_sdl2_texture(b->presenter);
    const std::uint32_t wflags = SDL_GetWindowFlags(b->window);
    std::fprintf(stderr, "host_window: upload_format=%s packing=%u hidden=%u focused=%u\n",
                 SDL_GetPixelFormatName(b->upload_format), b->upload_format != SDL_PIXELFORMAT_RGB24 ? 1u : 0u,
                 (wflags & SDL_WINDOW_HIDDEN) ? 1u : 0u, (wflags & SDL_WINDOW_INPUT_FOCUS) ? 1u : 0u);
    rp_sdl2_set_linear(b->presenter, presenter_filter(*b));
    if (!window_imgui_open(*b)) {
        destroy(b);
        return false;
    }

    if (b->audio.open(audio_rate) && !b->audio.direct) {
        AudioCounterSource source;
        source.mutex = &b->audio.mutex;
        source.underrun_frames = &b->audio.bridge.stats.underrun_frames;
        source.overflow_drops = &b->audio.bridge.stats.overflow_drops;
        source.output_rate = b->audio.device_rate;
        b->health.set_audio(source);
    }

    runtime::ScreenKind kind = runtime::ScreenKind::raw;
    if (screen) (void)runtime::screen_kind_from_name(screen, kind);
    if (const char* env = std::getenv("OXBOW_SCREEN")) (void)runtime::screen_kind_from_name(env, kind);
    b->color_lut = std::make_unique<runtime::ColorLut>(runtime::ColorSettings{kind, -1.0, 0},
                                                       order_for(b->upload_format));
    if (!b->color_lut->identity()) b->colour_scratch.resize(std::size_t{b->surface_width} * b->surface_height * 3);

    pump_open(*b);
    backend_ = b;
    opened = true;
    g_haptic_window = this;
    if (stretch_requested) {
        b->stretch = true;
        apply_logical_size_rule();
    }
    return true;
}

void HostWindow::close() {
    if (Backend* b = backend_) {
        drop_hd_renderer(*b, false);  // while its GL context still exists
        if (b->cadence.enabled() && b->cadence.count() > 0) (void)b->cadence.write_csv();
        b->audio.close();
        pump_close(*b);
        b->virtual_pad.stop();
        b->health.log_line("exit");
        if (g_haptic_window == this) g_haptic_window = nullptr;
        destroy(b);
        backend_ = nullptr;
    }
    opened = false;
}

void HostWindow::apply_logical_size_rule() {
    Backend* b = backend_;
    if (!b) return;
    if (!b->extended_view && !b->resize_driven_view && !b->integer_scale && !b->stretch) {
        SDL_RenderSetLogicalSize(b->renderer, static_cast<int>(b->surface_width), static_cast<int>(b->surface_height));
    } else {
        SDL_RenderSetLogicalSize(b->renderer, 0, 0);
        SDL_RenderSetViewport(b->renderer, nullptr);
    }
}

void HostWindow::load_input_config(const char* folder, bool assist_tools, int fast_forward_multiplier,
                                   const char* config_name, const char* keybinds_name) {
    if (!is_open() || !folder) return;
    Backend& b = *backend_;
    PumpState& in = b.input;
    b.assist_tools = assist_tools;
    b.fast_forward_multiplier = std::clamp(fast_forward_multiplier, 2, 10);
    const std::filesystem::path dir(folder);
    b.config_path = (dir / (config_name && config_name[0] ? config_name : "config.ini")).string();
    in.input_dir = folder;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);  // input.ini is created on first use
    load_controller_bindings();
    b.keybinds_path = (dir / (keybinds_name && keybinds_name[0] ? keybinds_name : "keybinds.ini")).string();
    apply_keybinds(b.keybinds_path, b.key_scancodes);
    (void)ini_scan_section(b.config_path, "KeyMap", [&in](const std::string& key, const std::string& value) {
        for (int i = 0; i < kHotkeyCount; ++i)
            if (strcasecmp(key.c_str(), kHotkeyNames[i]) == 0) in.hotkeys[static_cast<std::size_t>(i)] = hotkey_from_chord(value);
    });
    (void)ini_scan_section(b.config_path, "Launcher", [&b, &in](const std::string& key, const std::string& value) {
        const int v = std::atoi(value.c_str());
        if (strcasecmp(key.c_str(), "assist_tools") == 0) b.assist_tools = v != 0;
        else if (strcasecmp(key.c_str(), "assist_fast_forward_multiplier") == 0) b.fast_forward_multiplier = std::clamp(v, 2, 10);
        else if (strcasecmp(key.c_str(), "assist_rewind_key") == 0) in.assist_rewind_key = v;
        else if (strcasecmp(key.c_str(), "assist_fast_key") == 0) in.assist_fast_key = v;
        else if (strcasecmp(key.c_str(), "assist_rewind_pad") == 0) in.assist_rewind_pad = v;
        else if (strcasecmp(key.c_str(), "assist_fast_pad") == 0) in.assist_fast_pad = v;
        else if (strcasecmp(key.c_str(), "player_guid") == 0) in.player_guid = value;
    });
}

void HostWindow::reload_input_bindings() {
    if (!is_open()) return;
    Backend& b = *backend_;
    b.key_scancodes = kDefaultKeyMap;
    if (!b.keybinds_path.empty()) apply_keybinds(b.keybinds_path, b.key_scancodes);
    if (!b.input.input_dir.empty()) load_controller_bindings();
}

void HostWindow::service_events() {
    if (is_open()) SDL_PumpEvents();
}

void HostWindow::set_title(const char* title) {
    if (!is_open() || !title) return;
    backend_->title = title;
    SDL_SetWindowTitle(backend_->window, title);
}

bool HostWindow::set_surface_size(int width, int height) {
    Backend* b = backend_;
    if (!is_open() || width < 1 || height < 1) return false;
    if (static_cast<std::uint32_t>(width) == b->surface_width && static_cast<std::uint32_t>(height) == b->surface_height)
        return true;
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, b->linear_filter ? "linear" : "nearest");
    if (!rp_sdl2_resize(b->presenter, width, height)) {
        std::fprintf(stderr, "host_window: dynamic presentation texture: %s\n", SDL_GetError());
        return false;
    }
    rp_sdl2_reset_sharp(b->presenter);
    b->texture = rp_sdl2_texture(b->presenter);
    b->surface_width = static_cast<std::uint32_t>(width);
    b->surface_height = static_cast<std::uint32_t>(height);
    b->extended_view = width != 240 || height != 160;
    if (b->extended_view || b->resize_driven_view || b->integer_scale || b->stretch) {
        SDL_RenderSetLogicalSize(b->renderer, 0, 0);
        SDL_RenderSetViewport(b->renderer, nullptr);
        SDL_SetWindowResizable(b->window, SDL_TRUE);
    } else {
        SDL_RenderSetLogicalSize(b->renderer, 240, 160);
        SDL_SetWindowResizable(b->window, b->resizable ? SDL_TRUE : SDL_FALSE);
    }
    if (!b->color_lut->identity()) b->colour_scratch.resize(std::size_t{b->surface_width} * b->surface_height * 3);
    return true;
}

bool HostWindow::drawable_size(int* width, int* height) {
    static const struct Forced {
        int w = 0, h = 0;
        Forced() {
            const char* v = std::getenv("OXBOW_FORCE_DRAWABLE");
            int a = 0, c = 0;
            if (v && std::sscanf(v, "%dx%d", &a, &c) == 2 && a > 0 && c > 0) {
                w = a;
                h = c;
            }
        }
    } forced;
    if (!is_open() || !width || !height) return false;
    if (forced.w > 0) {
        *width = forced.w;
        *height = forced.h;
        return true;
    }
    SDL_GetWindowSize(backend_->window, width, height);
    if (*width >= 1 && *height >= 1) return true;
    return SDL_GetRendererOutputSize(backend_->renderer, width, height) == 0 && *width > 0 && *height > 0;
}

void HostWindow::set_fullscreen(int mode) {
    if (!is_open()) return;
    mode = std::clamp(mode, 0, 2);
    if (mode == backend_->fullscreen_mode) return;
    static const std::uint32_t kFlags[] = {0, SDL_WINDOW_FULLSCREEN_DESKTOP, SDL_WINDOW_FULLSCREEN};
    static const char* const kNames[] = {"windowed", "fullscreen-borderless", "fullscreen-exclusive"};
    if (SDL_SetWindowFullscreen(backend_->window, kFlags[mode]) != 0) return;
    backend_->fullscreen_mode = mode;
    print_display_mode(backend_->window, kNames[mode]);
}

int HostWindow::fullscreen() const { return is_open() ? backend_->fullscreen_mode : 0; }

void HostWindow::adjust_scale(int delta) {
    if (!is_open() || backend_->fullscreen_mode != 0) return;
    const int scale = std::clamp(backend_->window_scale + delta, 1, kMaxWindowScale);
    if (scale == backend_->window_scale) return;
    backend_->window_scale = scale;
    SDL_SetWindowSize(backend_->window, scale * static_cast<int>(backend_->surface_width),
                      scale * static_cast<int>(backend_->surface_height));
    SDL_SetWindowPosition(backend_->window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
}

int HostWindow::window_scale() const { return is_open() ? backend_->window_scale : 1; }

void HostWindow::set_volume(int volume) {
    if (is_open()) backend_->volume = std::clamp(volume, 0, 100);
}

int HostWindow::volume() const { return is_open() ? backend_->volume : 100; }

void HostWindow::set_audio_enabled(bool on) {
    if (is_open()) backend_->audio.set_switch(on);
}

void HostWindow::reset_audio() {
    if (backend_) backend_->audio.reset();
}

void HostWindow::push_audio_stereo_block(const std::int16_t* samples, std::size_t frames, std::uint32_t rate) {
    if (is_open()) backend_->audio.push_stereo(samples, frames, rate, backend_->volume);
}

void HostWindow::push_audio_block(const std::int16_t* samples, std::size_t count, std::uint32_t rate) {
    if (!is_open() || !samples || count < 1 || count > 0x1FFFFFFF) return;
    std::vector<std::int16_t>& stereo = backend_->audio.mono_scratch;
    stereo.resize(count * 2);
    for (std::size_t i = 0; i < count; ++i) stereo[2 * i] = stereo[2 * i + 1] = samples[i];
    backend_->audio.push_stereo(stereo.data(), count, rate, backend_->volume);
}

void HostWindow::push_audio_samples(const std::int16_t* samples, std::size_t count) {
    push_audio_block(samples, count, 65536);
}

std::uint32_t HostWindow::audio_device_rate() const { return is_open() ? backend_->audio.device_rate : 0; }

bool HostWindow::audio_direct() const { return is_open() && backend_->audio.device && backend_->audio.direct; }

bool HostWindow::audio_enabled() const {
    return is_open() && backend_->audio.playing_now();
}

void HostWindow::set_linear_filter(bool on) {
    if (!is_open()) return;
    Backend* b = backend_;
    if (on) {
        if (b->sharp) {
            b->sharp = false;
            rp_sdl2_reset_sharp(b->presenter);
        }
        b->linear_filter = true;
        rp_sdl2_set_linear(b->presenter, b->integer_scale ? 0 : 1);
    } else {
        b->linear_filter = false;
        rp_sdl2_set_linear(b->presenter, 0);
    }
}

bool HostWindow::linear_filter() const { return is_open() && backend_->linear_filter; }

void HostWindow::set_integer_scale(bool on) {
    if (!is_open()) return;
    backend_->integer_scale = on;
    rp_sdl2_set_linear(backend_->presenter, presenter_filter(*backend_));
    save_presentation_settings(backend_->config_path, on, backend_->scanlines, backend_->scanline_strength);
    apply_logical_size_rule();
}

bool HostWindow::integer_scale() const { return is_open() && backend_->integer_scale; }

void HostWindow::set_stretch(bool on) {
    stretch_requested = on;
    if (!is_open()) return;
    backend_->stretch = on;
    apply_logical_size_rule();
}

void HostWindow::set_scanlines(bool on, int strength) {
    if (!is_open()) return;
    backend_->scanlines = on;
    backend_->scanline_strength = std::clamp(strength, 0, 100);
    save_presentation_settings(backend_->config_path, backend_->integer_scale, on, backend_->scanline_strength);
}

bool HostWindow::scanlines() const { return is_open() && backend_->scanlines; }
int HostWindow::scanline_strength() const { return is_open() ? backend_->scanline_strength : kDefaultScanlineStrength; }

void HostWindow::set_resize_driven_view(bool on) {
    if (!is_open()) return;
    backend_->resize_driven_view = on;
    apply_logical_size_rule();
    SDL_SetWindowResizable(backend_->window,
                           (on || backend_->extended_view || backend_->resizable) ? SDL_TRUE : SDL_FALSE);
}

void HostWindow::set_view_margins(std::uint32_t left, std::uint32_t right, std::uint32_t top, std::uint32_t bottom) {
    if (is_open()) backend_->view_margins = {left, right, top, bottom};
}

void HostWindow::set_presentation_anchor_top(bool on) {
    if (is_open()) backend_->anchor_top = on;
}

void HostWindow::set_frame_effects(FrameEffects effects) {
    if (backend_) backend_->effects.configure(effects);
}

FrameEffects HostWindow::current_frame_effects() const { return backend_ ? backend_->effects.effects() : FrameEffects{}; }

void HostWindow::set_host_overlay(void (*drawer)(HostOverlay*)) {
    if (is_open()) backend_->host_overlay = drawer;
}

void HostWindow::set_overlay_pass(OverlayPass pass) {
    if (is_open()) backend_->overlay_pass = std::move(pass);
}

void HostWindow::set_event_sink(EventSink sink) {
    if (is_open()) backend_->event_sink = std::move(sink);
}

void HostWindow::set_fps_readout(bool on) {
    if (!is_open() || backend_->fps_readout == on) return;
    backend_->fps_readout = on;
    backend_->fps = 0.0;
    backend_->fps_window_start = 0;
    if (!on) SDL_SetWindowTitle(backend_->window, backend_->title.c_str());
}

bool HostWindow::fps_readout() const { return is_open() && backend_->fps_readout; }

void HostWindow::set_net_readout(const char* text, int value) {
    if (!is_open()) return;
    backend_->net_readout = text ? text : "";
    backend_->net_value = value;
}

void HostWindow::set_alert(const char* text) {
    if (is_open()) backend_->alert = text ? text : "";
}

bool HostWindow::assist_tools_enabled() const { return is_open() ? backend_->assist_tools : true; }
int HostWindow::fast_forward_multiplier() const { return is_open() ? backend_->fast_forward_multiplier : 4; }
bool HostWindow::touch_controls_available() const { return is_open() && backend_->touch.touch_available; }
bool HostWindow::touch_pad_visible() const { return is_open() && backend_->touch.pad_visible; }

void HostWindow::configure_touch(bool policy, std::uint32_t claims, int pad_default, bool mouse_emulation) {
    if (!is_open()) return;
    TouchPadState& t = backend_->touch;
    t.touch_policy = policy;
    t.touch_claims = claims;
    t.mouse_touch_emulation = mouse_emulation;
    if (mouse_emulation) {
        SDL_SetHint("SDL_MOUSE_TOUCH_EVENTS", "1");
        t.touch_available = true;
    }
    if (!t.pad_visible_saved) t.pad_visible = pad_default > 0 && t.touch_available;
    TouchHub& hub = TouchHub::instance();
    hub.set_claims(policy ? claims : 0);
    hub.set_timing(350, policy && (claims & 2u) ? 450 : 650);
    const SafeInsets& in = backend_->safe_insets;
    std::fprintf(stderr,
                 "host_window: touch policy=%s claims=0x%x pad=%s(%s) emulation=%s px_per_mm=%.2f insets=%d,%d,%d,%d\n",
                 policy ? "game" : "none", claims, t.pad_visible ? "visible" : "hidden",
                 t.pad_visible_saved ? "saved" : "default", mouse_emulation ? "on" : "off",
                 static_cast<double>(backend_->px_per_mm), in.left, in.top, in.right, in.bottom);
    std::fflush(stderr);
}

void HostWindow::set_touch_pad_visible(bool visible) {
    if (is_open()) oxbow::set_touch_pad_visible(*backend_, visible);
}

void HostWindow::apply_touch_config(bool pad_visible_saved, bool pad_visible, bool toggle_saved, float toggle_x,
                                    float toggle_y) {
    if (!is_open()) return;
    TouchPadState& t = backend_->touch;
    if (pad_visible_saved) {
        t.pad_visible_saved = true;
        t.pad_visible = pad_visible && t.touch_available;
    }
    if (toggle_saved) {
        t.toggle_saved = true;
        t.toggle_x = std::isfinite(toggle_x) ? std::clamp(toggle_x, 0.0f, 1.0f) : 0.0f;
        t.toggle_y = std::isfinite(toggle_y) ? std::clamp(toggle_y, 0.0f, 1.0f) : 0.0f;
    }
}

void HostWindow::set_touch_config_saver(std::function<void(const TouchConfigValues&)> saver) {
    if (is_open()) backend_->save_touch_config = std::move(saver);
}

void HostWindow::set_touch_menu_hooks(TouchMenuHooks hooks) {
    if (is_open()) backend_->menu = std::move(hooks);
}
float HostWindow::px_per_mm() const { return is_open() ? backend_->px_per_mm : kDefaultPxPerMm; }

PresentationLayout HostWindow::layout() const { return is_open() ? backend_->layout : PresentationLayout{}; }

void HostWindow::log_session_health(const char* name) {
    if (is_open()) backend_->health.log_line(name);
}

}  // namespace oxbow
