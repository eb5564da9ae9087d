/*
 * Turns settings, window sizes and status words into values the menu can draw or pass on, without
 * touching a window. The filter functions share the kImageFilters table, so a saved id leads to a
 * combo item and to game arguments through the same rows. The layout functions round down to whole
 * pixels, and the notice functions turn a word left on disk into a sentence. The hero's cells are
 * letters that puff_cell_color maps to colours.
 */
#include "frontend/menu_window/menu_layout.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "menu/tova_gorsk/tova_gorsk.h"

namespace tova {

// Chosen once as the menu starts; the windowless parts read it too.
bool g_spanish = false;

namespace fs = std::filesystem;

std::string normalise_filter(const std::string& filter, bool hqx_available) {
    if (filter == "nearest" || filter == "smooth") return filter;
    if (filter == "hq2x" || filter == "hq3x" || filter == "hq4x") return hqx_available ? filter : "smooth";
    return "nearest";
}

const ImageFilter& filter_row(const std::string& id) {
    for (const ImageFilter& row : kImageFilters)
        if (id == row.id) return row;
    return kImageFilters[0];
}

// The numbers are the rows' positions in kImageFilters, so reordering that table means changing
// them too.
int filter_item(const std::string& filter, bool hqx_available) {
    if (filter == "smooth") return 1;
    if (hqx_available) {
        if (filter == "hq2x") return 2;
        if (filter == "hq3x") return 3;
        if (filter == "hq4x") return 4;
    }
    return 0;
}

std::vector<std::string> game_arguments(const Settings& s, const fs::path& rom) {
    std::vector<std::string> out = {"--rom", utf8(rom), "--scale", std::to_string(s.scale), "--volume",
                                    std::to_string(s.volume)};
    if (s.fullscreen) out.push_back("--fullscreen=1");
    if (s.stretch) out.insert(out.end(), {"--stretch", "1"});
    // The row supplies both options: "hq3x" adds "--linear-filter 1" and "--hqx 3", while
    // "nearest" adds neither.
    const ImageFilter& row = filter_row(s.filter);
    if (row.linear) out.insert(out.end(), {"--linear-filter", "1"});
    if (row.hqx_scale != 0) out.insert(out.end(), {"--hqx", std::to_string(row.hqx_scale)});
    return out;
}

Box page_rect(float dw, float dh) {
    // A 1920 by 1080 display gives a 1100 by 860 page at 410, 110; a smaller display is filled
    // whole.
    const float w = std::floor(std::min(1100.0f, dw));
    const float h = std::floor(std::min(860.0f, dh));
    return {std::floor((dw - w) / 2), std::floor((dh - h) / 2), w, h};
}

TitleArt title_art(float x, float y, float w, float h) {
    TitleArt t{};
    // The height sets the width unless the area is too narrow, and the height is then derived
    // again from the rounded width. An area of 1280 by 720 gives art of 639 by 719 at x 320.
    const float aw = std::floor(std::min(h * 1182.0f / 1330.0f, w));
    const float ah = std::floor(aw * 1330.0f / 1182.0f);
    t.art = {std::floor(x + (w - aw) / 2), std::floor((h - ah) / 2 + y), aw, ah};
    // More than one pixel must be free at the left, so the remainder of rounding does not count as
    // room.
    t.wings = t.art.x > x + 1;
    t.scene_top = std::floor(t.art.y + 0.46015f * ah);
    const float pw = std::floor(0.4958f * aw);
    // Uses the unrounded plate width, so the height is rounded once. With art 639 wide the plate
    // is 316 by 70.
    const float ph = std::floor(131.0f * (0.4958f * aw) / 586.0f);
    // At least one pixel, so the plates never touch on small art.
    t.gap = std::max(std::floor(0.0024f * aw), 1.0f);
    float top = std::floor(t.art.y + 0.4699f * ah);
    for (Box& b : t.plates) {
        b = {std::floor(t.art.x + 0.2538f * aw), top, pw, ph};
        top += ph + t.gap;
    }
    t.label_size = std::max(0.05f * aw, 16.0f);
    return t;
}

std::string home_text(const fs::path& path) {
    const std::string text = utf8(path);
    const char* home = std::getenv("HOME");
    if (!home || !*home) return text;
    std::string h = home;
    while (h.size() > 1 && h.back() == '/') h.pop_back();
    // The slash test keeps "/home/user2" from being shortened when HOME is "/home/user". The home
    // folder itself, with nothing after it, is returned in full.
    if (text.size() > h.size() && text.compare(0, h.size(), h) == 0 && text[h.size()] == '/')
        return "~" + text.substr(h.size());
    return text;
}

// Any other word, the empty one included, gives no notice. The log path appears in the "failed"
// text alone.
std::optional<Notice> online_save_notice(const std::string& word, bool es, const std::string& log) {
    if (word == "copied")
        return Notice{es ? "Tu progreso online se copió a tu partida de un jugador (la anterior, si había, quedó como "
                           ".before-online.bak)."
                         : "Your online progress was copied to your single-player save (any previous one is kept as "
                           ".before-online.bak).",
                      false};
    if (word == "kept")
        return Notice{es ? "Tu progreso online no se copió: tu partida de un jugador no es la que continuó esa partida "
                           "online. Sigue en la partida online guardada."
                         : "Your online progress was not copied: your single-player save is not the one that online "
                           "match continued. It stays in the saved online match.",
                      true};
    if (word == "failed")
        return Notice{(es ? "Tu progreso online no se pudo copiar a tu partida de un jugador (detalles en "
                          : "Your online progress could not be copied to your single-player save (details in ") +
                          log + ").",
                      true};
    return std::nullopt;
}

std::optional<Notice> take_online_save_notice(const fs::path& dir, bool spanish) {
    const fs::path file = dir / "netplay" / "online-save.txt";
    std::string word;
    {
        // The inner block closes the stream before the file is removed. A missing file leaves word
        // empty and so gives no notice.
        std::ifstream in(file, std::ios::binary);
        if (in) in >> word;
    }
    // With an error code, a failed removal does not throw and the notice is still returned.
    std::error_code ec;
    fs::remove(file, ec);
    return online_save_notice(word, spanish, home_text(dir / "netplay" / "online.log"));
}

// There is no item for a delay of 1, so from 2 on the item is one less than the delay: 2 is item 1
// and 8 is item 7. delay_from_item goes the other way.
int delay_item(int input_delay) { return input_delay == 0 ? 0 : input_delay - 1; }
int delay_from_item(int item) { return item <= 0 ? 0 : item + 1; }

// A 16 by 16 hero, the second frame one row higher.
#define TOVA_PUFF_ROWS                                                                                           \
    "......kkkk......", "....kkppppkk....", "...kpplllpppk...", "..kpplllppppk...", "..kppwbppwbppk..", \
        "..kppbbppbbppk..", ".kpcppppppppcpk.", ".kppppkkkkppppk.", ".kpppppppppppppk", "..kpppppppppppk.", \
        "..kpppppppppk...", "...kkppppppkk...", "...krrk..krrk...", "..kRrrk..kRrrk..", "..kkkk....kkkk..", \
        "................"
// Each row must hold kPuffSize letters, because draw_bar_hero indexes the columns without checking
// a length.
const char* const kPuff[2][kPuffSize] = {
    {TOVA_PUFF_ROWS},
    {"....kkppppkk....", "...kpplllpppk...", "..kpplllppppk...", "..kppwbppwbppk..", "..kppbbppbbppk..",
     ".kpcppppppppcpk.", ".kppppkkkkppppk.", ".kpppppppppppppk", "..kpppppppppppk.", "..kpppppppppk...",
     "...kkppppppkk...", "...krrk..krrk...", "..kRrrk..kRrrk..", "..kkkk....kkkk..", "................",
     "................"},
};
#undef TOVA_PUFF_ROWS

namespace {

// base is the untinted colour. With a tint, factor scales each tint channel and lift is then
// added, as a fraction of full brightness.
struct Role {
    char c;
    Rgb base;
    float factor;  // 0: fixed
    float lift;
};
constexpr Role kRoles[] = {
    {'k', {84, 32, 70}, 0, 0},      {'p', {255, 160, 196}, 1.0f, 0},  {'l', {255, 222, 236}, 1.35f, 0.12f},
    {'w', {255, 255, 255}, 0, 0},   {'b', {40, 28, 96}, 0, 0},       {'c', {244, 96, 150}, 0.8f, 0},
    {'r', {226, 40, 72}, 0.62f, 0}, {'R', {168, 22, 52}, 0.45f, 0},
};

std::uint8_t tint_channel(std::uint32_t channel, float factor, float lift) {
    // The cap keeps the result within a byte. For role 'l', a channel of 160 becomes 0.627 * 1.35
    // + 0.12 = 0.967, stored as 246; a channel of 255 would pass 1 and is held at 255.
    const float v = std::min(channel / 255.0f * factor + lift, 1.0f);
    return static_cast<std::uint8_t>(v * 255.0f);
}

}  // namespace

bool puff_cell_color(char role, std::uint32_t tint, Rgb& out) {
    for (const Role& r : kRoles) {
        if (r.c != role) continue;
        // Roles with factor 0 ('k', 'w' and 'b') keep their base colour under every tint.
        if (tint == kGorskUnset || r.factor == 0) {
            out = r.base;
        } else {
            out = {tint_channel((tint >> 16) & 0xFF, r.factor, r.lift), tint_channel((tint >> 8) & 0xFF, r.factor, r.lift),
                   tint_channel(tint & 0xFF, r.factor, r.lift)};
        }
        return true;
    }
    // A letter without a role, such as '.', leaves out untouched.
    return false;
}

}  // namespace tova
