// The menu window's computations that need no window: the game's options,
// the filter setting, the page and the title art's boxes, the online-save
// notice, the delay combo and the hero's tint.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "frontend/menu_window/front.h"

namespace tova {

// A known filter id; an HQx row without the scaler library is "smooth";
// anything else is "nearest".
std::string normalise_filter(const std::string& filter, bool hqx_available);
// The row of a filter id, "nearest"'s when none matches.
const ImageFilter& filter_row(const std::string& id);
// The combo item the filter setting shows.
int filter_item(const std::string& filter, bool hqx_available);

// Appended to the game's arguments when the menu starts it alone.
std::vector<std::string> game_arguments(const Settings& settings, const std::filesystem::path& rom);

struct Box {
    float x = 0, y = 0, w = 0, h = 0;
};
// The page of every screen but the title: at most 1100 by 860, centred.
Box page_rect(float display_w, float display_h);

struct TitleArt {
    Box art;     // the scene's proportions, 1182 by 1330
    bool wings;  // room beside the art
    float scene_top;
    std::array<Box, 4> plates;  // Play alone, Play online, Options, Quit
    float gap;
    float label_size;
};
TitleArt title_art(float x, float y, float w, float h);

struct Notice {
    std::string text;
    bool is_error;
};
// The first word of dir/"netplay"/"online-save.txt" as a notice; the file
// is removed whatever it held.
std::optional<Notice> take_online_save_notice(const std::filesystem::path& dir, bool spanish);
// log: the online log's path as the user reads it.
std::optional<Notice> online_save_notice(const std::string& word, bool spanish, const std::string& log);
// The path with the home folder written "~".
std::string home_text(const std::filesystem::path& path);

// The delay combo: "Auto", "2" .. "8"; -1 shows no item.
int delay_item(int input_delay);
int delay_from_item(int item);

// kPuff's roles, untinted or tinted with 0xRRGGBB (kGorskUnset: untinted).
inline constexpr int kPuffSize = 16;
extern const char* const kPuff[2][kPuffSize];
struct Rgb {
    std::uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
};
// False for an empty cell.
bool puff_cell_color(char role, std::uint32_t tint, Rgb& out);

}  // namespace tova
