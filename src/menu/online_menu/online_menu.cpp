#include "menu/online_menu/online_menu.h"

#include <cstring>
#include <string>

#include "host/window/host_window.h"
#include "menu/window_settings/image_filter.h"
#include "runtime/options/run_options.h"

namespace oxbow {
namespace {

const char* const kFilters[] = {"Sharp pixels", "Smooth", "HQ2x", "HQ3x", "HQ4x"};

constexpr std::uint64_t kFeatures = (1ull << 0) | (1ull << 1) | (1ull << 10) | (1ull << 11) | (1ull << 12);

std::vector<RovezoRuntimeUiItem> runner_rows()
{
    RovezoRuntimeUiItem fps{"display.fps_readout", "Display", "Show FPS",
                            "Frames shown per second, in a corner of the screen.", ROVEZO_RUNTIME_UI_TOGGLE, 0, 1, 1,
                            nullptr, 0, nullptr};
    RovezoRuntimeUiItem stretch{"display.stretch", "Display", "Stretch to fill the screen (16:9)",
                                "Covers the bars at the sides of a 16:9 screen; the picture looks wider.",
                                ROVEZO_RUNTIME_UI_TOGGLE, 0, 1, 1, nullptr, 0, nullptr};
    RovezoRuntimeUiItem filter{"display.image_filter", "Display", "Image filter",
                               "HQ2x-HQ4x round off the edges of the pixel art and use more CPU.",
                               ROVEZO_RUNTIME_UI_CHOICE, 0, 4, 1, kFilters, 5, nullptr};
    RovezoRuntimeUiItem leave{"netplay.save_and_leave", "System", "Save and leave",
                              "Saves the online match and returns to the menu. Press twice.", ROVEZO_RUNTIME_UI_ACTION,
                              0, 0, 0, nullptr, 0, nullptr};
    return {fps, stretch, filter, leave};
}

bool is(const RovezoRuntimeUiItem* item, const char* id)
{
    return item->id != nullptr && std::strcmp(item->id, id) == 0;
}

bool is_input(const char* id)
{
    return id != nullptr && std::strncmp(id, "input.", 6) == 0;
}

// Reads a built-in row; false for a host row.
bool read_builtin(const OnlineMenu& m, const RovezoRuntimeUiItem* item, int* value)
{
    const HostWindow& w = *m.window;
    if (is(item, "display.fullscreen")) *value = w.fullscreen();
    else if (is(item, "display.window_scale")) *value = w.window_scale();
    else if (is(item, "audio.enabled")) *value = w.audio_enabled() ? 1 : 0;
    else if (is(item, "audio.volume")) *value = w.volume();
    else if (is(item, "display.fps_readout")) *value = w.fps_readout() ? 1 : 0;
    else if (is(item, "display.stretch")) *value = w.stretch_requested ? 1 : 0;
    else if (is(item, "display.image_filter")) *value = image_filter_value(w);
    else return false;
    return true;
}

bool apply_builtin(OnlineMenu& m, const RovezoRuntimeUiItem* item, int v)
{
    HostWindow& w = *m.window;
    if (is(item, "display.fullscreen")) w.set_fullscreen(v);
    else if (is(item, "display.window_scale")) w.adjust_scale(v - w.window_scale());
    else if (is(item, "audio.enabled")) w.set_audio_enabled(v != 0);
    else if (is(item, "audio.volume")) w.set_volume(v);
    else if (is(item, "display.fps_readout")) w.set_fps_readout(v != 0);
    else if (is(item, "display.stretch")) w.set_stretch(v != 0);
    else if (is(item, "display.image_filter")) apply_image_filter(w, v);
    else return false;
    return true;
}

void reload_bindings(OnlineMenu& m)
{
    if (m.reload_input_bindings != nullptr) m.reload_input_bindings(m.window);
}

}  // namespace

void open_online_menu(OnlineMenu& menu, HostWindow& window, const OnlineMenuBoot& boot)
{
    menu.window = &window;
    menu.boot = &boot;
    menu.items = runner_rows();
    if (boot.menu_items != nullptr && boot.menu_item_count != 0)
        menu.items.insert(menu.items.end(), boot.menu_items, boot.menu_items + boot.menu_item_count);
    menu.config = RovezoRuntimeUiStandardConfig{};
    menu.config.base.title = boot.title;
    menu.config.base.subtitle = "Online match";
    menu.config.base.user = &menu;
    menu.config.base.get = online_menu_get;
    menu.config.base.set = online_menu_set;
    menu.config.base.action = online_menu_action;
    menu.config.base.system_id = "gba";
    menu.config.features = kFeatures;
    menu.config.window_scale_max = oxbow::kMaxWindowScale;
    menu.config.extra_items = menu.items.data();
    menu.config.extra_item_count = menu.items.size();
    menu.ui = rovezo_runtime_ui_create_standard(&menu.config);
}

OnlineMenu::~OnlineMenu()
{
    // The model refers to the rows, so it goes first.
    rovezo_runtime_ui_destroy(ui);
    ui = nullptr;
}

int online_menu_get(void* user, const RovezoRuntimeUiItem* item, int* value)
{
    auto* m = static_cast<OnlineMenu*>(user);
    if (m == nullptr || item == nullptr || value == nullptr || m->window == nullptr) return 0;
    if (read_builtin(*m, item, value)) return 1;
    return m->boot != nullptr && m->boot->menu_get != nullptr && m->boot->menu_get(item->id, value) ? 1 : 0;
}

int online_menu_set(void* user, const RovezoRuntimeUiItem* item, int value)
{
    auto* m = static_cast<OnlineMenu*>(user);
    if (m == nullptr || item == nullptr || m->window == nullptr) return 0;
    if (apply_builtin(*m, item, value)) {
        int now = value;
        read_builtin(*m, item, &now);
        if (m->boot != nullptr && m->boot->menu_changed != nullptr) m->boot->menu_changed(item->id, now);
        return 1;
    }
    if (m->boot == nullptr || m->boot->menu_set == nullptr || !m->boot->menu_set(item->id, value)) return 0;
    if (is_input(item->id)) reload_bindings(*m);
    return 1;
}

int online_menu_action(void* user, const RovezoRuntimeUiItem* item)
{
    auto* m = static_cast<OnlineMenu*>(user);
    if (m == nullptr || item == nullptr) return 0;
    if (is(item, "system.resume")) {
        rovezo_runtime_ui_close(m->ui);
        return 1;
    }
    if (is(item, "netplay.save_and_leave")) {
        // The prompting press reports nothing done; the second press acts.
        if (!rovezo_runtime_ui_confirm(m->ui, item, "Press again to save and leave")) return 0;
        m->save_and_leave = 1;
        rovezo_runtime_ui_close(m->ui);
        return 1;
    }
    if (m->boot != nullptr && m->boot->menu_action != nullptr && m->boot->menu_action(item->id) && is_input(item->id))
        reload_bindings(*m);
    return 1;
}

}  // namespace oxbow
