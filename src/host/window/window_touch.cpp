#include "host/window/window_touch.h"

#include <cstdio>

#include "host/overlay/host_chrome.h"
#include "host/overlay/glyph_overlay.h"
#include "host/overlay/sdl_overlay.h"
#include "host/touch/touch_hub.h"
#include "host/window/backend.h"
#include "host/window/window_imgui.h"

namespace oxbow {
namespace {

PadGeometry pad_geometry(const Backend& b) {
    PadGeometry g;
    g.px_per_mm = b.px_per_mm;
    g.inset_left = b.safe_insets.left;
    g.inset_top = b.safe_insets.top;
    g.inset_right = b.safe_insets.right;
    g.inset_bottom = b.safe_insets.bottom;
    g.drawable_w = b.layout.drawable_width;
    g.drawable_h = b.layout.drawable_height;
    g.game_x = b.layout.rect.x;
    g.game_y = b.layout.rect.y;
    g.game_w = b.layout.rect.width;
    g.game_h = b.layout.rect.height;
    g.toggle_saved = b.touch.toggle_saved;
    g.toggle_x = b.touch.toggle_x;
    g.toggle_y = b.touch.toggle_y;
    return g;
}

bool menu_open(const Backend& b) { return b.menu.is_open && b.menu.is_open(); }
bool menu_attached(const Backend& b) { return static_cast<bool>(b.menu.open); }

// View position of a drawable point through the last layout; (0, 0) and not
// in view while the layout or the view is empty.
bool to_view(const Backend& b, float x, float y, float* vx, float* vy) {
    const GameRect& g = b.layout.rect;
    const auto vw = static_cast<float>(b.surface_width), vh = static_cast<float>(b.surface_height);
    *vx = *vy = 0;
    if (g.width < 1 || g.height < 1 || vw < 1 || vh < 1) return false;
    *vx = (x - static_cast<float>(g.x)) * vw / static_cast<float>(g.width);
    *vy = (y - static_cast<float>(g.y)) * vh / static_cast<float>(g.height);
    return *vx >= 0 && *vx < vw && *vy >= 0 && *vy < vh;
}

void send_touch(Backend& b, TouchPhase phase, const SDL_TouchFingerEvent& f, float x, float y) {
    TouchEvent e;
    e.t_ms = touch_clock_ms();
    e.phase = phase;
    e.pointer = static_cast<std::int32_t>(static_cast<std::uint64_t>(f.fingerId) & 0x7FFFFFFFu);
    e.source = f.touchId == SDL_MOUSE_TOUCHID ? TouchSource::mouse : TouchSource::finger;
    e.dx = x;
    e.dy = y;
    e.in_view = to_view(b, x, y, &e.vx, &e.vy);
    TouchHub::instance().submit(e);
}

void send_gesture(Backend& b, GestureKind kind, std::uint8_t fingers, TouchSource source, float x, float y) {
    Gesture g;
    g.kind = kind;
    g.fingers = fingers;
    g.source = source;
    g.t_ms = touch_clock_ms();
    g.drawable_x = g.start_drawable_x = x;
    g.drawable_y = g.start_drawable_y = y;
    g.start_in_view = kind != GestureKind::back && to_view(b, x, y, &g.x, &g.y);
    g.start_x = g.x;
    g.start_y = g.y;
    TouchHub::instance().submit_gesture(g);
}

void open_runtime_menu_from_touch(Backend& b) {
    if (!menu_attached(b) || menu_open(b)) return;
    int active = 0;
    for (const auto& t : b.touch.slots) active += t.active ? 1 : 0;
    b.menu.open();
    menu_touch_guard_start(b.touch, active, SDL_GetTicks());
    if (b.menu.release_mouse) b.menu.release_mouse();
    TouchHub::instance().cancel_all(touch_clock_ms());
    pad_clear_slots(b.touch);
}

bool finger_event(Backend& b, const SDL_TouchFingerEvent& f, TouchPhase phase) {
    if (!b.touch.any_touch()) return false;
    const float x = f.x * static_cast<float>(b.layout.drawable_width);
    const float y = f.y * static_cast<float>(b.layout.drawable_height);
    PadFingerInput in;
    in.phase = phase;
    in.finger_id = f.fingerId;
    in.x = x;
    in.y = y;
    in.px_per_mm = b.px_per_mm;
    in.menu_attached = menu_attached(b);
    in.menu_open = menu_open(b);
    const PadFingerResult r = pad_finger_event(b.touch, pad_geometry(b), in);
    if (r.open_menu) open_runtime_menu_from_touch(b);
    if (r.toggle_visibility) set_touch_pad_visible(b, !b.touch.pad_visible);
    if (r.save_config && b.save_touch_config) b.save_touch_config(touch_config_to_save(b.touch));
    if (r.to_hub) send_touch(b, r.hub_phase, f, x, y);
    return true;
}

void mouse_position(const Backend& b, int mx, int my, float* x, float* y) {
    int ww = 0, wh = 0;
    SDL_GetWindowSize(b.window, &ww, &wh);
    *x = ww < 1 ? 0 : static_cast<float>(mx) * static_cast<float>(b.layout.drawable_width) / static_cast<float>(ww);
    *y = wh < 1 ? 0 : static_cast<float>(my) * static_cast<float>(b.layout.drawable_height) / static_cast<float>(wh);
}

}  // namespace

void set_touch_pad_visible(Backend& b, bool visible) {
    visible = visible && b.touch.touch_available;
    if (visible == b.touch.pad_visible && b.touch.pad_visible_saved) return;
    b.touch.pad_visible = visible;
    b.touch.pad_visible_saved = true;
    for (auto& t : b.touch.slots)
        if (t.active && t.pad_owned) t.held_keys = 0;
    if (b.save_touch_config) b.save_touch_config(touch_config_to_save(b.touch));
    std::fprintf(stderr, "host_window: touch pad %s\n", visible ? "shown" : "hidden");
    std::fflush(stderr);
}

bool window_touch_event(Backend& b, const SDL_Event& e) {
    const bool finger = e.type == SDL_FINGERDOWN || e.type == SDL_FINGERUP || e.type == SDL_FINGERMOTION;
    const bool mouse = e.type == SDL_MOUSEMOTION || e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP;
    if (finger || mouse) {
        const GuardEvent g = e.type == SDL_FINGERDOWN ? GuardEvent::finger_down
                             : e.type == SDL_FINGERUP ? GuardEvent::finger_up
                             : finger                 ? GuardEvent::finger_motion
                                                      : GuardEvent::mouse;
        if (menu_touch_guard_swallows(b.touch, g, SDL_GetTicks())) return true;
    }
    switch (e.type) {
        case SDL_FINGERDOWN: return finger_event(b, e.tfinger, TouchPhase::down);
        case SDL_FINGERMOTION: return finger_event(b, e.tfinger, TouchPhase::move);
        case SDL_FINGERUP: return finger_event(b, e.tfinger, TouchPhase::up);
        case SDL_KEYDOWN:
            if (e.key.repeat) return false;
            if (e.key.keysym.sym == SDLK_AC_BACK || (e.key.keysym.sym == SDLK_BACKSPACE && b.touch.mouse_touch_emulation)) {
                send_gesture(b, GestureKind::back, 1, TouchSource::finger, 0, 0);
                return true;
            }
            return false;
        case SDL_MOUSEBUTTONDOWN: {
            if (!b.touch.mouse_touch_emulation || e.button.which == SDL_TOUCH_MOUSEID) return false;
            const bool right = e.button.button == SDL_BUTTON_RIGHT, middle = e.button.button == SDL_BUTTON_MIDDLE;
            if (!right && !middle) return false;
            float x, y;
            mouse_position(b, e.button.x, e.button.y, &x, &y);
            send_gesture(b, right ? GestureKind::two_finger_tap : GestureKind::three_finger_tap, right ? 2 : 3,
                         TouchSource::mouse, x, y);
            return true;
        }
        default: return false;
    }
}

std::uint16_t window_touch_keys(const Backend& b, std::uint16_t keys) {
    if (menu_open(b)) return 0x3FF;
    return static_cast<std::uint16_t>(keys & ~pad_held_keys(b.touch) & 0x3FF);
}

void window_touch_service(Backend& b) {
    if (!b.touch.any_touch()) return;
    TouchHub& hub = TouchHub::instance();
    hub.advance(touch_clock_ms());
    if (!hub.take_host_actions().empty()) open_runtime_menu_from_touch(b);
}

void window_overlay_pass(Backend& b) {
    TouchPresentation p;
    p.drawable_w = b.layout.drawable_width;
    p.drawable_h = b.layout.drawable_height;
    p.layout_x = b.layout.rect.x;
    p.layout_y = b.layout.rect.y;
    p.layout_w = b.layout.rect.width;
    p.layout_h = b.layout.rect.height;
    p.integer_scale = b.layout.rect.integer_scale;
    p.view_w = static_cast<std::int32_t>(b.surface_width);
    p.view_h = static_cast<std::int32_t>(b.surface_height);
    p.margin_left = b.view_margins[0];
    p.margin_right = b.view_margins[1];
    p.margin_top = b.view_margins[2];
    p.margin_bottom = b.view_margins[3];
    p.px_per_mm = b.px_per_mm;
    p.inset_left = b.safe_insets.left;
    p.inset_top = b.safe_insets.top;
    p.inset_right = b.safe_insets.right;
    p.inset_bottom = b.safe_insets.bottom;
    TouchHub& hub = TouchHub::instance();
    hub.set_presentation(p);

    // The menu's own pass (Dear ImGui) plugs in here and draws instead.
    if ((b.overlay_pass && b.overlay_pass(b.renderer, b.layout)) || menu_open(b)) {
        window_imgui_skip(b);
        return;
    }
    ChromeInput in;
    in.fps_readout = b.fps_readout;
    in.fps = b.fps;
    in.net_readout = b.net_readout;
    in.net_value = b.net_value;
    in.alert = b.alert;
    in.host_overlay = b.host_overlay;
    in.pad = &b.touch;
    in.geometry = pad_geometry(b);
    in.menu_attached = menu_attached(b);
    if (!host_chrome_wanted(in)) {
        window_imgui_skip(b);
        return;
    }
    in.now_ms = touch_clock_ms();
    in.long_press_ms = hub.gesture_config().long_press_ms;
    in.points = hub.points();

    int lw = 0, lh = 0;
    float sx = 1, sy = 1;
    SDL_Rect vp;
    SDL_RenderGetLogicalSize(b.renderer, &lw, &lh);
    SDL_RenderGetScale(b.renderer, &sx, &sy);
    SDL_RenderGetViewport(b.renderer, &vp);
    SDL_RenderSetLogicalSize(b.renderer, 0, 0);
    SDL_RenderSetScale(b.renderer, 1, 1);
    SDL_RenderSetViewport(b.renderer, nullptr);
    OverlayState st;
    st.drawable_width = b.layout.drawable_width;
    st.drawable_height = b.layout.drawable_height;
    st.game = b.layout.rect;
    st.view_width = p.view_w;
    st.view_height = p.view_h;
    st.px_per_mm = b.px_per_mm;
    st.insets = b.safe_insets;
    // The window's Dear ImGui layer draws everything when it is ready;
    // otherwise SDL's geometry draws, with the glyph font for text (the pad
    // keeps the plain overlay).
    if (!window_imgui_chrome(b, in, st)) {
        SdlOverlay overlay(st, in.now_ms, b.renderer);
        GlyphOverlay text_overlay(st, in.now_ms, b.renderer);
        in.text_overlay = &text_overlay;
        draw_host_chrome(in, overlay);
    }
    if (lw > 0 && lh > 0) SDL_RenderSetLogicalSize(b.renderer, lw, lh);
    SDL_RenderSetViewport(b.renderer, &vp);
    SDL_RenderSetScale(b.renderer, sx, sy);
    SDL_SetRenderDrawBlendMode(b.renderer, SDL_BLENDMODE_NONE);
}

}  // namespace oxbow
