#include "menu/tova_game_menu/tova_game_menu.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "menu/tova_game_menu/front_end_files.h"
#include "menu/tova_game_menu/menu_translation.h"
#include "menu/tova_game_menu/pad_source.h"
#include "host/window/host_window.h"
#include "menu/runtime_ui_imgui/launcher_theme.h"
#include "platform/user_dirs.h"

namespace tova {
namespace {

std::filesystem::path g_dir;
RovezoRuntimeUiItem g_items[kGameMenuRowCount];
std::string g_item_keys[12];

const char* const kKeyLabels[17] = {"Z", "X", "C", "V", "A", "S", "D", "Q", "W", "E", "Space",
                                    "Enter", "Right Shift", "Left Shift", "Backspace", "Right Ctrl", "Other"};
const char* const kKeyNames[16] = {"Z", "X", "C", "V", "A", "S", "D", "Q", "W", "E", "Space",
                                   "Return", "Right Shift", "Left Shift", "Backspace", "Right Ctrl"};
const char* const kPadLabels[11] = {"A / Cross", "B / Circle", "X / Square", "Y / Triangle", "LB / L1", "RB / R1",
                                    "LT / L2", "RT / R2", "Start", "Back / Select", "Other"};
const char* const kPadNames[10] = {"a", "b", "x", "y", "leftshoulder", "rightshoulder",
                                   "lefttrigger+", "righttrigger+", "start", "back"};

// Debian's fonts-lato; a missing file leaves Dear ImGui's own font.
const char kMenuFont[] = "/usr/share/fonts/truetype/lato/Lato-Bold.ttf";

const char kKeyPrefix[] = "input.tova.key.";
const char kPadPrefix[] = "input.tova.pad.";
const char kKeyHelp[] = "Keyboard key for this GBA button. Changes at once; the arrows move.";
const char kPadHelp[] = "Gamepad button for this GBA button. Changes at once; the d-pad and the left stick move.";

struct ShortcutRow {
    const char* id;
    const char* section;
    const char* label;
    const char* help;
};

const ShortcutRow kActionRows[9] = {
    {"input.tova.reset", "Gamepad", "Default controls", "Keyboard and gamepad back to their defaults (A = Z, B = X)."},
    {"tova.shortcut.menu", "Shortcuts", "F1 / Esc", "Game menu (alone and online)"},
    {"tova.shortcut.pad", "Shortcuts", "L3 / R3 / Guide", "Game menu on a gamepad (click a stick)"},
    {"tova.shortcut.full", "Shortcuts", "Alt + Enter", "Full screen"},
    {"tova.shortcut.save", "Shortcuts", "Shift + F1..F9", "Quick save to slot 1-9"},
    {"tova.shortcut.load", "Shortcuts", "F2..F9", "Load slot 2-9"},
    {"tova.shortcut.pause", "Shortcuts", "Shift + P", "Pause"},
    {"tova.shortcut.fast", "Shortcuts", "Tab", "Fast forward while held"},
    {"tova.shortcut.fps", "Shortcuts", "F", "Show FPS (and the connection, online)"},
};

enum class RowKind { None, Key, Pad };

// The button of a product binding row, or None.
RowKind parse_id(const char* id, std::size_t& control)
{
    if (id == nullptr) return RowKind::None;
    RowKind kind;
    if (std::strncmp(id, kKeyPrefix, sizeof kKeyPrefix - 1) == 0) kind = RowKind::Key;
    else if (std::strncmp(id, kPadPrefix, sizeof kPadPrefix - 1) == 0) kind = RowKind::Pad;
    else return RowKind::None;
    const char* rest = id + sizeof kKeyPrefix - 1;  // both prefixes have one length
    for (control = 0; control < 6; ++control)
        if (std::strcmp(rest, kControls[control].key) == 0) return kind;
    return RowKind::None;
}

KeyBinding* binding_of(KeyBindings& keys, std::size_t control)
{
    for (KeyBinding& kb : keys)
        if (std::strcmp(kb.key, kControls[control].key) == 0) return &kb;
    return nullptr;
}

void build_rows()
{
    for (std::size_t i = 0; i < 12; ++i) {
        const GameControl& b = kControls[i % 6];
        const bool key = i < 6;
        g_item_keys[i] = std::string(key ? kKeyPrefix : kPadPrefix) + b.key;
        RovezoRuntimeUiItem& it = g_items[i];
        it = RovezoRuntimeUiItem{};
        it.id = g_item_keys[i].c_str();
        it.section = key ? "Keyboard" : "Gamepad";
        it.label = b.label;
        it.help = key ? kKeyHelp : kPadHelp;
        it.kind = ROVEZO_RUNTIME_UI_CHOICE;
        it.min = 0;
        it.max = key ? 16 : 10;
        it.step = 1;
        it.choices = key ? kKeyLabels : kPadLabels;
        it.choice_count = key ? 17 : 11;
    }
    for (std::size_t i = 0; i < 9; ++i) {
        RovezoRuntimeUiItem& it = g_items[12 + i];
        it = RovezoRuntimeUiItem{};
        it.id = kActionRows[i].id;
        it.section = kActionRows[i].section;
        it.label = kActionRows[i].label;
        it.help = kActionRows[i].help;
        it.kind = ROVEZO_RUNTIME_UI_ACTION;
    }
}

}  // namespace

const RovezoRuntimeUiItem* game_menu_items()
{
    return g_items;
}

void setup_game_menu(oxbow::RunOptions& options, const std::filesystem::path& app_dir)
{
    g_dir = app_dir;
    set_spanish_menu(use_spanish());
    rovezo_runtime_ui_set_translator(translate);
    // The menu's colours may be changed by a theme file among the program's assets.
    char program_dir[4096];
    const std::filesystem::path assets =
        platform_executable_dir(program_dir, sizeof program_dir) ? std::filesystem::path(program_dir) / "assets" : "";
    (void)launcher_theme_load_game_overrides(
        assets.empty() ? nullptr : (assets / "tova" / "menu" / "game-menu-theme.ini").string().c_str());
    oxbow::set_runtime_ui_font(kMenuFont);
    build_rows();
    options.menu_items = g_items;
    options.menu_item_count = kGameMenuRowCount;
    options.menu_get = menu_get;
    options.menu_set = menu_set;
    options.menu_action = menu_action;
    options.menu_changed = menu_changed;
}

bool menu_get(const char* id, int* value)
{
    std::size_t c = 0;
    RowKind kind = parse_id(id, c);
    if (kind == RowKind::None || value == nullptr) return false;
    if (kind == RowKind::Key) {
        KeyBindings keys;
        load_keys(g_dir, keys);
        *value = 16;
        const std::string name = lower_text(binding_of(keys, c)->key_name);
        for (int i = 0; i < 16; ++i)
            if (name == lower_text(kKeyNames[i])) *value = i;
        return true;
    }
    const std::string pad = read_pad_source(g_dir, c);
    *value = 10;
    for (int i = 0; i < 10; ++i)
        if (pad == kPadNames[i]) *value = i;
    return true;
}

bool menu_set(const char* id, int value)
{
    std::size_t c = 0;
    RowKind kind = parse_id(id, c);
    if (kind == RowKind::None) return false;
    if (kind == RowKind::Key) {
        if (value < 0 || value > 15) return true;  // "Other" keeps the binding
        KeyBindings keys;
        load_keys(g_dir, keys);
        binding_of(keys, c)->key_name = kKeyNames[value];
        save_keys(g_dir, keys);
        return true;
    }
    if (value < 0 || value > 9) return true;
    set_pad_source(g_dir, c, kPadNames[value]);
    return true;
}

bool menu_action(const char* id)
{
    if (id == nullptr) return false;
    if (std::strcmp(id, "input.tova.reset") == 0) {
        reset_controls(g_dir);
        return true;
    }
    return std::strncmp(id, "tova.shortcut.", 14) == 0;
}

void menu_changed(const char* id, int value)
{
    static const char* const ids[5] = {"nearest", "smooth", "hq2x", "hq3x", "hq4x"};
    if (id == nullptr) return;
    Settings s = load_settings(g_dir);
    const std::string key = id;
    if (key == "display.fullscreen") s.fullscreen = value != 0;
    else if (key == "display.window_scale") s.scale = std::clamp(value, 1, oxbow::kMaxWindowScale);
    else if (key == "audio.volume") s.volume = std::clamp(value, 0, 100);
    else if (key == "display.stretch") s.stretch = value != 0;
    else if (key == "display.image_filter") s.filter = ids[std::clamp(value, 0, 4)];
    else return;
    save_settings(g_dir, s);
}

}  // namespace tova
