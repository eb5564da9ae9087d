#include "runtime/menu_bridge/runtime_ui_bridge.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>

#include "host/window/host_window.h"
#include "menu/window_settings/image_filter.h"

namespace oxbow {
namespace {

bool is(const RovezoRuntimeUiItem* item, const char* key)
{
    return item->id != nullptr && std::strcmp(item->id, key) == 0;
}

bool starts(const char* key, const char* prefix)
{
    return key != nullptr && std::strncmp(key, prefix, std::strlen(prefix)) == 0;
}

std::int64_t steady_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void close_menu(RuntimeUiBridge& b)
{
    rovezo_runtime_ui_close(b.menu);
}

// Keys the session answers itself; false hands the key to the product.
bool get_own(const RuntimeUiBridge& b, const RovezoRuntimeUiItem* item, int* v)
{
    const HostWindow& w = *b.window;
    if (is(item, "display.fullscreen")) *v = w.fullscreen();
    else if (is(item, "display.window_scale")) *v = w.window_scale();
    else if (is(item, "display.view_mode")) *v = b.view_mode;
    else if (is(item, "graphics.resolution_scale") && b.resolution_scale) *v = *b.resolution_scale;
    else if (is(item, "graphics.linear_filter")) *v = w.linear_filter();
    else if (is(item, "display.stretch")) *v = w.stretch_requested;
    else if (is(item, "display.image_filter")) *v = image_filter_value(w);
    else if (is(item, "graphics.integer_scale")) *v = w.integer_scale();
    else if (is(item, "graphics.scanlines")) *v = w.scanlines();
    else if (is(item, "graphics.scanline_strength")) *v = w.scanline_strength();
    else if (is(item, "audio.enabled")) *v = w.audio_enabled();
    else if (is(item, "audio.volume")) *v = w.volume();
    else if (is(item, "system.state_slot")) *v = b.state_slot;
    else if (is(item, "display.fps_readout")) *v = w.fps_readout();
    else if (is(item, "input.touch_controls")) *v = w.touch_pad_visible();
    else if (is(item, "assist.enabled")) *v = b.assist_enabled;
    else if (is(item, "assist.fast_forward")) *v = b.fast_forward;
    else if (is(item, "assist.fast_forward_speed")) *v = b.fast_forward_speed;
    else if (is(item, "input.gyro_sensitivity") && b.gyro_sensitivity)
        *v = static_cast<int>(std::lround(*b.gyro_sensitivity * 100.0f));
    else return false;
    return true;
}

enum class SetResult { NotMine, Applied, Refused };

SetResult set_own(RuntimeUiBridge& b, const RovezoRuntimeUiItem* item, int v)
{
    HostWindow& w = *b.window;
    if (is(item, "display.fullscreen")) w.set_fullscreen(v);
    else if (is(item, "display.window_scale")) w.adjust_scale(v - w.window_scale());
    else if (is(item, "display.view_mode")) {
        b.view_mode = v;
        b.view_mode_changed = 1;
    } else if (is(item, "graphics.resolution_scale") && b.resolution_scale) *b.resolution_scale = std::clamp(v, 1, 128);
    else if (is(item, "graphics.linear_filter")) w.set_linear_filter(v != 0);
    else if (is(item, "display.stretch")) w.set_stretch(v != 0);
    else if (is(item, "display.image_filter")) apply_image_filter(w, v);
    else if (is(item, "graphics.integer_scale")) w.set_integer_scale(v != 0);
    else if (is(item, "graphics.scanlines")) w.set_scanlines(v != 0, w.scanline_strength());
    else if (is(item, "graphics.scanline_strength")) w.set_scanlines(w.scanlines(), v);
    else if (is(item, "audio.enabled")) w.set_audio_enabled(v != 0);
    else if (is(item, "audio.volume")) w.set_volume(v);
    else if (is(item, "system.state_slot")) b.state_slot = std::min(std::max(v, 1), b.max_state_slot);
    else if (is(item, "display.fps_readout")) w.set_fps_readout(v != 0);
    else if (is(item, "input.touch_controls")) {
        if (!w.touch_controls_available()) return SetResult::Refused;
        w.set_touch_pad_visible(v != 0);
    }
    else if (is(item, "assist.enabled")) {
        b.assist_enabled = v != 0;
        if (!b.assist_enabled) b.fast_forward = 0;
    } else if (is(item, "assist.fast_forward")) b.fast_forward = v != 0;
    else if (is(item, "assist.fast_forward_speed")) b.fast_forward_speed = std::clamp(v, 2, 10);
    else if (is(item, "input.gyro_sensitivity") && b.gyro_sensitivity)
        *b.gyro_sensitivity = std::clamp(static_cast<float>(v) / 100.0f, 0.25f, 4.0f);
    else return SetResult::NotMine;
    return SetResult::Applied;
}

void reload_bindings(RuntimeUiBridge& b)
{
    if (b.reload_input_bindings) b.reload_input_bindings(b.window);
    else if (b.window) b.window->reload_input_bindings();
}

}  // namespace

int runtime_ui_get(void* user, const RovezoRuntimeUiItem* item, int* value)
{
    auto* b = static_cast<RuntimeUiBridge*>(user);
    if (b == nullptr || item == nullptr || value == nullptr || b->window == nullptr) return 0;
    if (is(item, "input.touch_controls") && !b->window->touch_controls_available()) return 0;
    if (get_own(*b, item, value)) return 1;
    return b->options && b->options->menu_get && b->options->menu_get(item->id, value) ? 1 : 0;
}

int runtime_ui_set(void* user, const RovezoRuntimeUiItem* item, int value)
{
    auto* b = static_cast<RuntimeUiBridge*>(user);
    if (b == nullptr || item == nullptr || b->window == nullptr) return 0;
    SetResult r = set_own(*b, item, value);
    if (r == SetResult::Refused) return 0;
    if (r == SetResult::NotMine &&
        !(b->options && b->options->menu_set && b->options->menu_set(item->id, value)))
        return 0;
    if (b->options && b->options->menu_changed) {
        int now = value;
        runtime_ui_get(b, item, &now);
        b->options->menu_changed(item->id, now);
    }
    if (starts(item->id, "input.")) reload_bindings(*b);
    return 1;
}

int runtime_ui_action(void* user, const RovezoRuntimeUiItem* item)
{
    auto* b = static_cast<RuntimeUiBridge*>(user);
    if (b == nullptr || item == nullptr) return 0;
    if (is(item, "system.resume")) {
        close_menu(*b);
    } else if (is(item, "system.save_state")) {
        b->save_request = b->state_slot;
        close_menu(*b);
    } else if (is(item, "system.load_state")) {
        b->load_request = b->state_slot;
        close_menu(*b);
    } else if (is(item, "assist.rewind")) {
        b->rewind_request = 1;
        close_menu(*b);
    } else if (is(item, "system.quit")) {
        const std::int64_t now = b->now_ns ? b->now_ns() : steady_ns();
        if (b->quit_deadline != 0 && b->quit_deadline >= now) {
            b->quit_deadline = 0;
            b->quit_request = 1;
            close_menu(*b);
            return 1;
        }
        // Armed, not done: the press-again prompt stands instead of "Done".
        b->quit_deadline = now + kQuitConfirmNs;
        rovezo_runtime_ui_set_status(b->menu, "Press again to quit");
        return 0;
    } else {
        const bool done = b->options && b->options->menu_action && b->options->menu_action(item->id);
        if (done && starts(item->id, "input.")) reload_bindings(*b);
        return done ? 1 : 0;
    }
    return 1;
}

int runtime_ui_enabled(void* user, const RovezoRuntimeUiItem* item)
{
    auto* b = static_cast<RuntimeUiBridge*>(user);
    if (b == nullptr || item == nullptr) return 1;
    if (is(item, "display.window_scale")) return b->window == nullptr || b->window->fullscreen() == 0;
    if (b->assist_gated &&
        ((starts(item->id, "assist.") && !is(item, "assist.enabled")) || is(item, "system.state_slot") ||
         is(item, "system.save_state") || is(item, "system.load_state")))
        return b->assist_enabled ? 1 : 0;
    if (b->options && b->options->menu_enabled) return b->options->menu_enabled(item->id) ? 1 : 0;
    return 1;
}

int runtime_ui_get_text(void* user, const RovezoRuntimeUiItem* item, char* buffer, std::size_t size)
{
    auto* b = static_cast<RuntimeUiBridge*>(user);
    if (b == nullptr || item == nullptr || buffer == nullptr || size == 0) return 0;
    return b->options && b->options->menu_get_text && b->options->menu_get_text(item->id, buffer, size) ? 1 : 0;
}

int runtime_ui_set_text(void* user, const RovezoRuntimeUiItem* item, const char* text)
{
    auto* b = static_cast<RuntimeUiBridge*>(user);
    if (b == nullptr || item == nullptr || text == nullptr) return 0;
    return b->options && b->options->menu_set_text && b->options->menu_set_text(item->id, text) ? 1 : 0;
}

}  // namespace oxbow
