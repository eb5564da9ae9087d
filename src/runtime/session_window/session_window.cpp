#include "runtime/session_window/session_window.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "gba/audio/gba_audio.h"
#include "gba/high_resolution/draw_frame.h"
#include "gba/ppu/gba_ppu.h"
#include "host/mod_audio/gba_mod_audio.h"
#include "host/color_lut/color_lut.h"
#include "host/settings/config_file.h"
#include "host/touch/touch_hub.h"
#include "host/touch/touch_pad.h"
#include "platform/display_presence.h"

namespace oxbow {

namespace {

// The game's touch policy and claims, the product's pad default and
// mouse-as-touch, then the choices config.ini keeps, with their writer.
void set_up_touch(HostWindow& w, const RunOptions& options, const std::string& folder, bool emulation) {
    w.configure_touch(options.touch_policy != nullptr, options.touch_claims, options.touch_option, emulation);
    if (folder.empty()) return;
    const std::string path = folder + "/config.ini";
    TouchAudioSettings saved;
    saved.touch_available = w.touch_controls_available();
    read_touch_config(path, saved);
    w.apply_touch_config(saved.pad_visible_saved, saved.pad_visible, saved.toggle_saved, saved.toggle_x,
                         saved.toggle_y);
    w.set_touch_config_saver([folder, path](const TouchConfigValues& v) {
        TouchAudioSettings s;
        s.touch_available = true;
        read_touch_config(path, s);  // keeps "[Audio]" and what is not changed
        if (v.write_pad_visible) {
            s.pad_visible_saved = true;
            s.pad_visible = v.pad_visible;
        }
        if (v.toggle_saved) {
            s.toggle_saved = true;
            s.toggle_x = v.toggle_x;
            s.toggle_y = v.toggle_y;
        }
        save_touch_config(folder, s);
    });
}

}  // namespace

std::unique_ptr<SessionWindow> SessionWindow::open(const Args& args, const RunOptions& options,
                                                   const gba::GbaPpu& ppu, bool resize_driven,
                                                   const std::string& user_folder, bool touch_emulation) {
    // A video driver named in the environment (dummy, offscreen) is taken
    // as asked; otherwise only a real display will do.
    const char* asked = SDL_getenv("SDL_VIDEODRIVER");
    const bool driver_asked = asked && asked[0] != '\0';
    if (!driver_asked && !platform_display_named()) {
        std::fprintf(stderr, "host_window: no display for --window (DISPLAY and WAYLAND_DISPLAY are not set); "
                             "run without --window to play headless\n");
        return nullptr;
    }
    if (!SDL_WasInit(SDL_INIT_VIDEO) && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "host_window: no display for --window (%s); run without --window to play headless\n",
                     SDL_GetError());
        return nullptr;
    }
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver_asked && driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0)) {
        std::fprintf(stderr,
                     "host_window: no display for --window (only the %s video driver is available); run without "
                     "--window to play headless\n",
                     driver);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return nullptr;
    }
    std::unique_ptr<SessionWindow> session(new SessionWindow());
    HostWindow& w = session->window_;
    w.set_stretch(args.stretch != 0);
    const char* title = options.title && options.title[0] ? options.title : "oxbow";
    if (!w.open(args.scale, static_cast<int>(ppu.view_width()), static_cast<int>(ppu.view_height()), title,
                args.screen.empty() ? nullptr : args.screen.c_str(), args.linear_filter != 0,
                args.sharp_filter != 0, resize_driven, false, args.audio_rate))
        return nullptr;
    w.set_hd_gpu(options.hd_gpu != 0);
    w.set_software_menu(options.software_menu != 0);
    w.set_view_margins(ppu.left_margin, ppu.right_margin, ppu.top_margin, ppu.bottom_margin);
    if (args.integer_scale) w.set_integer_scale(true);
    if (args.scanlines) w.set_scanlines(true, args.scanline_strength);
    if (args.fullscreen) w.set_fullscreen(args.fullscreen);
    w.set_volume(args.volume);
    if (!user_folder.empty())
        w.load_input_config(user_folder.c_str(), options.assist_tools != 0, w.fast_forward_multiplier(),
                            options.player_config, options.player_keybinds);
    set_up_touch(w, options, user_folder, touch_emulation);
    std::fprintf(stderr, "color_lut=%s\n", runtime::ColorLut::upload_implementation());
    return session;
}

SessionWindow::~SessionWindow() { window_.close(); }

bool SessionWindow::present(const gba::GbaPpu& ppu, std::uint16_t* keys) {
    gba::GbaHighResolutionFrame* hd = ppu.high_resolution_frame();
    // The frame records its lines as jobs only while the GPU can take them.
    if (hd) hd->set_deferred_rendering(window_.hd_jobs_available());
    if (ppu.latched() && hd && hd->pixels()) {
        // The GPU composes the latched frame's jobs; its software resolve is
        // shown when it cannot.
        const std::shared_ptr<const gba::GbaHighResolutionFrame::DrawFrame> jobs = hd->jobs();
        if (!jobs || !window_.present_hd(*jobs))
            window_.present(hd->pixels(), hd->scale * hd->width, hd->scale * hd->height);
        ++hd_presented_;
    } else if (ppu.latched() && ppu.latched_framebuffer()) {
        window_.present(ppu.latched_framebuffer(), ppu.view_width(), ppu.view_height());
    }
    // No touch policy in this build: the batch synthesizes no keys.
    (void)TouchHub::instance().drain(ppu.frame_counter, touch_clock_ms());
    if (!keys) return true;
    const HostPumpResult pumped = window_.pump();
    *keys = pumped.keyinput;
    return !pumped.quit;
}

}  // namespace oxbow

namespace oxbow {

void SessionWindow::push_audio(gba::GbaAudio& audio) {
    constexpr std::size_t kBlockFrames = 2048;
    audio_block_.resize(kBlockFrames * 2);
    for (;;) {
        std::uint32_t rate = 0;
        const std::size_t frames = audio.drain_stereo_sample_block(audio_block_.data(), kBlockFrames, &rate);
        if (frames == 0) break;
        gba_mod_audio_mix_stereo_at_rate(audio_block_.data(), frames, rate);
        window_.push_audio_stereo_block(audio_block_.data(), frames, rate);
    }
}

}  // namespace oxbow
