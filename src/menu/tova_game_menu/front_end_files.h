// The front end's small files in the folder each caller passes (the user's
// folder): "tova.ini" (settings) and "keybinds.ini" (the player's keys).
// Both are read leniently and published crash-safe, lines ending with LF.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tova {

struct Settings {
    std::string name;  // at most 24 bytes
    int scale = 3;     // 1..8
    bool fullscreen = false;
    bool stretch = false;
    int volume = 100;  // 0..100
    std::string filter = "nearest";
    std::string gpu = "auto";  // as gpu_choice gives it
    int input_delay = 0;       // 0..10, 0 meaning automatic
    std::string gorsk_color;   // six bytes or empty
    bool show_names_beta = false;
    bool online_to_single_save = true;
    bool lan = false;
    std::string lan_host;  // at most 63 bytes
};

// Every line holding "=" anywhere in the file is a "key = value" pair; keys
// match exactly, a later line wins, a bad value gives the default. Never fails.
Settings load_settings(const std::filesystem::path& dir);
void save_settings(const std::filesystem::path& dir, const Settings& settings);

// "integrated" and "software" stay; anything else is "auto".
std::string gpu_choice(std::string_view text);

struct KeyBinding {
    const char* key;
    const char* label;
    std::string key_name;  // SDL key name
};

using KeyBindings = std::array<KeyBinding, 10>;

// Defaults, then the "[player1]" section of "keybinds.ini".
void load_keys(const std::filesystem::path& dir, KeyBindings& bindings);
// Rewrites the binding lines of "[player1]" in place and adds the missing
// ones at the end of that section; every other line is kept byte for byte.
void save_keys(const std::filesystem::path& dir, const KeyBindings& bindings);

// Without the space, tab, CR and LF at both ends.
std::string trim_text(const std::string& text);
std::string lower_text(std::string text);
// At most max bytes of text, shortened further so that no UTF-8 character
// is split.
std::string cut_utf8(const std::string& text, std::size_t max);
// A path's own text, which is UTF-8 in this program.
std::string utf8(const std::filesystem::path& path);
// Lines split at line feeds; a missing file gives none.
std::vector<std::string> read_lines(const std::filesystem::path& path);
// Every line with a line break, published crash-safe. A failure is logged
// once per file and leaves the old file whole.
bool write_lines(const std::filesystem::path& path, const std::vector<std::string>& lines);

}  // namespace tova
