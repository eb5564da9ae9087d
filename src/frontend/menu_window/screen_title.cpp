// The welcome screen, the title menu in both looks and the cartridge picker.
#include <algorithm>
#include <cmath>

#include "build_identity/build_identity.h"
#include "frontend/menu_window/front.h"
#include "frontend/menu_window/menu_layout.h"
#include "frontend/menu_window/palette.h"
#include "frontend/menu_window/widgets.h"
#include "menu/runtime_ui_imgui/imgui_compat.h"
#include "menu/tova_game_menu/rom_file.h"
#include "platform/file_dialog.h"

namespace tova {

namespace {

void space(float pixels) { ImGui::Dummy(ImVec2(0, pixels)); }

// The cartridge is checked again: it may have gone or changed since.
bool rom_still_good(Front& f) {
    // check_rom answers with an error text, so empty means good. On failure the player is sent to
    // the welcome screen, where a ROM can be chosen again.
    if (check_rom(f.rom_path).empty()) return true;
    f.screen = kWelcome;
    return false;
}

// none stands for a frame in which no button was pressed, so the menus can pass their result to
// act without testing it.
enum class Choice { none, alone, online, options, quit };

// What every look does with its buttons; false when this frame's drawing stops.
bool act(Front& f, Choice c) {
    switch (c) {
    case Choice::alone:
        // Both ways of playing check the file at the moment of the press. On failure f.launch
        // stays unset and the welcome screen chosen by the check is kept.
        if (!rom_still_good(f)) return false;
        f.launch = true;
        return true;
    case Choice::online:
        if (!rom_still_good(f)) return false;
        f.notice.clear();
        f.screen = kOnline;
        return true;
    case Choice::options:
        f.notice.clear();
        f.screen = kOptions;
        return true;
    case Choice::quit: f.quit = true; return true;
    case Choice::none: return true;
    }
    return true;
}

const char* label(Choice c) {
    switch (c) {
    case Choice::alone: return tr("Play alone", "Jugar solo");
    case Choice::online: return tr("Play online", "Jugar online");
    case Choice::options: return tr("Options", "Opciones");
    default: return tr("Quit", "Salir");
    }
}

// Drawing order for both menus. illustrated_menu also relies on the positions: its IDs and plates
// use the same index, and the first two entries are the ones that need play_allowed.
constexpr Choice kOrder[4] = {Choice::alone, Choice::online, Choice::options, Choice::quit};

// Which button takes the keyboard focus after coming back.
Choice focus_target(const Front& f) {
    if (f.previous_screen == kOptions) return Choice::options;
    // A range test, so the online screens must keep their values together from kOnline to kRoom.
    if (f.previous_screen >= kOnline && f.previous_screen <= kRoom) return Choice::online;
    return Choice::alone;
}

// The look made of ordinary widgets. The loop only remembers which button was pressed; act runs
// after everything is drawn, so a change of screen does not cut the frame short.
void plain_menu(Front& f) {
    space(24);
    draw_logo(f, 400);
    space(28);
    Choice pressed = Choice::none;
    const bool play = play_allowed(f);
    for (Choice c : kOrder) {
        if (f.entered_by_nav && c == focus_target(f)) {
            // Applies to the next item, so it must stand before the button. The flag is cleared at
            // once, otherwise focus would be pulled back on each frame and the player could not
            // move away.
            ImGui::SetKeyboardFocusHere();
            f.entered_by_nav = false;
        }
        // Only the two ways of playing depend on play_allowed; Options and Quit always work.
        const bool enabled = c == Choice::alone || c == Choice::online ? play : true;
        if (big_button(label(c), 340, enabled)) pressed = c;
    }
    draw_notice(f);
    ImGui::SetCursorPos(ImVec2(28, ImGui::GetWindowHeight() - 40));
    ImGui::TextDisabled("TOVA %s", TOVA_VERSION);
    draw_update_bar(f);
    act(f, pressed);
}

// Draws only the filled box behind a text; the caller draws the text afterwards with the same
// font, size, wrap and position, or the two will not match. The margin is added on all sides: a
// 100 by 20 text with margin (12, 6) gets a box of 124 by 32.
void art_text_box(ImDrawList* d, ImFont* font, float size, ImVec2 at, const char* text, float wrap, ImVec2 margin,
                  ImU32 fill, float rounding) {
    const ImVec2 ts = font->CalcTextSizeA(size, FLT_MAX, wrap, text);
    d->AddRectFilled(ImVec2(at.x - margin.x, at.y - margin.y), ImVec2(at.x + ts.x + margin.x, at.y + ts.y + margin.y),
                     fill, rounding);
}

// Paints everything through the draw list at positions from title_art, with later calls covering
// earlier ones: sky, wings, scene, hero, plates, then the notice and the version. As in
// plain_menu, the press is acted on last.
void illustrated_menu(Front& f) {
    ImDrawList* d = ImGui::GetWindowDrawList();
    const ImVec2 p = ImGui::GetWindowPos(), s = ImGui::GetWindowSize();
    sky_gradient(d, p, ImVec2(p.x + s.x, p.y + s.y));
    const TitleArt t = title_art(p.x, p.y, s.x, s.y);
    const Box& a = t.art;
    // The wings fill the strips left and right of the central art, from the window's edge to the
    // art's edge.
    if (t.wings) {
        if (f.wing_left.loaded()) d->AddImage(texture_id(f.wing_left.id), p, ImVec2(a.x, p.y + s.y));
        if (f.wing_right.loaded())
            d->AddImage(texture_id(f.wing_right.id), ImVec2(a.x + a.w, p.y), ImVec2(p.x + s.x, p.y + s.y));
    }
    d->AddImage(texture_id(f.scene.id), ImVec2(a.x, t.scene_top), ImVec2(a.x + a.w, a.y + a.h));
    // Scales the height by the same factor as the width: an image of 1000 by 400 in art 500 wide
    // becomes 200 high. The max keeps a width of 0 from dividing by zero.
    const float hero_h = std::floor(f.hero.height * a.w / std::max(f.hero.width, 1));
    d->AddImage(texture_id(f.hero.id), ImVec2(a.x, a.y), ImVec2(a.x + a.w, a.y + hero_h));

    // The IDs are fixed and kept apart from the visible labels, so a change of language does not
    // change which widget ImGui thinks it is.
    static constexpr const char* kIds[4] = {"##solo", "##online", "##options", "##quit"};
    Choice pressed = Choice::none;
    const bool play = play_allowed(f);
    for (int i = 0; i < 4; ++i) {
        const Box& b = t.plates[i];
        if (f.entered_by_nav && kOrder[i] == focus_target(f)) {
            // Moves the cursor to the plate before focus is requested, as the plates are placed by
            // hand and not by the layout.
            ImGui::SetCursorScreenPos(ImVec2(b.x, b.y));
            ImGui::SetKeyboardFocusHere();
            f.entered_by_nav = false;
        }
        const bool enabled = i < 2 ? play : true;
        if (plate_button(kIds[i], label(kOrder[i]), ImVec2(b.x, b.y), ImVec2(b.w, b.h), t.label_size, enabled))
            pressed = kOrder[i];
    }
    ImFont* font = ImGui::GetFont();
    if (!f.notice.empty()) {
        // The text grows with the art but not below 14: art 400 wide would give 12 and uses 14,
        // art 600 wide gives 18.
        float size = 0.03f * a.w;
        if (size <= 14) size = 14;
        const float wrap = 0.8f * a.w;
        const ImVec2 ts = font->CalcTextSizeA(size, FLT_MAX, wrap, f.notice.c_str());
        const Box& quit = t.plates[3];
        // Centred on the art and placed five gaps below the Quit plate, on whole pixels.
        const ImVec2 at(std::floor(a.x + (a.w - ts.x) / 2), std::floor(quit.y + quit.h + 5 * t.gap));
        art_text_box(d, font, size, at, f.notice.c_str(), wrap, ImVec2(12, 6), IM_COL32(36, 25, 66, 235), 0);
        // Repeats the 12 and 6 margins of the box above so that the outline lies on its edge;
        // change them together.
        d->AddRect(ImVec2(at.x - 12, at.y - 6), ImVec2(at.x + ts.x + 12, at.y + ts.y + 6),
                   IM_COL32(255, 227, 109, 255), 0, 0, 2);
        d->AddText(font, size, at,
                   f.notice_is_error ? IM_COL32(255, 138, 154, 255) : IM_COL32(255, 249, 223, 255),
                   f.notice.c_str(), nullptr, wrap);
    }
    ImFont* vf = g_big_font ? g_big_font : font;
    // Follows the window height between 15 and 24: 720 gives 21.6, while 1080 would give 32.4 and
    // is held at 24.
    const float vs = std::min(std::max(0.03f * s.y, 15.0f), 24.0f);
    const std::string version = std::string("TOVA ") + TOVA_VERSION;
    const ImVec2 vts = vf->CalcTextSizeA(vs, FLT_MAX, 0, version.c_str());
    const ImVec2 vat(std::floor(p.x + 0.02f * s.x + 8), std::floor(p.y + s.y - 0.021f * s.y - vts.y - 4));
    art_text_box(d, vf, vs, vat, version.c_str(), 0, ImVec2(8, 4), IM_COL32(53, 32, 80, 235), 5);
    // A dark copy two pixels down and right, drawn first so that the light text covers it.
    d->AddText(vf, vs, ImVec2(vat.x + 2, vat.y + 2), IM_COL32(21, 12, 38, 255), version.c_str());
    d->AddText(vf, vs, vat, IM_COL32(255, 249, 223, 255), version.c_str());
    draw_update_bar(f);
    act(f, pressed);
}

}  // namespace

void screen_menu(Front& f) {
    // The illustrated look needs all four textures, and it draws hero and scene without testing
    // them again. The wings are optional and are tested where they are drawn.
    if (f.hero.loaded() && f.scene.loaded() && f.plate.loaded() && g_plate != 0) illustrated_menu(f);
    else plain_menu(f);
}

void draw_welcome(Front& f) {
    space(20);
    draw_logo(f, 360);
    space(16);
    heading(tr("Welcome!", "¡Bienvenido!"));
    centered_text(tr("To play you need your own copy of Gorsk & The Hollow Lantern (USA). Choose it once and TOVA will "
                     "remember it.",
                     "Para jugar necesitas tu propia copia de Gorsk & The Hollow Lantern (USA). Elígela una sola vez y "
                     "TOVA la recordará."),
                  kInk);
    space(16);
    if (big_button(tr("Choose my ROM", "Elegir mi ROM"), 340, true)) pick_rom(f);
    draw_notice(f);
    space(16);
    centered_text(tr("TOVA does not include the game. Only the USA .gba file is accepted.",
                     "TOVA no incluye el juego. Solo se acepta el archivo .gba de la versión USA."),
                  kSoftInk);
    draw_update_bar(f);
}

// Takes the player from the file dialog to a checked ROM. The path is stored in f and saved only
// after check_rom accepts it, so a cancelled dialog or a bad file leaves the earlier choice as it
// was.
void pick_rom(Front& f) {
    char chosen[4096];
    const int got = platform_open_file_dialog(
        tr("Choose your Gorsk & The Hollow Lantern ROM", "Elige tu ROM de Gorsk & The Hollow Lantern"),
        "GBA ROM (*.gba)", "*.gba *.GBA", chosen, sizeof chosen);
    // The dialog took the clicks and keys that closed it.
    tova_imgui::clear_input_mouse();
    if (got == PLATFORM_DIALOG_MISSING) {
        f.notice = tr("No file dialog: install zenity (sudo apt install zenity), or start TOVA with --use-rom <file>.",
                      "No hay diálogo de archivos: instala zenity (sudo apt install zenity) o abre TOVA con "
                      "--use-rom <archivo>.");
        f.notice_is_error = true;
        return;
    }
    // Any other result without a file ends quietly and keeps the notice that was already showing.
    if (got != PLATFORM_DIALOG_CHOSEN) return;
    const std::filesystem::path path(chosen);
    const std::string error = check_rom(path);
    if (!error.empty()) {
        // "wrong-rom" is the one error with its own message; every other error text is reported as
        // an unreadable file.
        f.notice = error == "wrong-rom" ? tr("That file is not Gorsk & The Hollow Lantern (USA). TOVA only works with "
                                             "that version.",
                                             "Ese archivo no es Gorsk & The Hollow Lantern (USA). TOVA solo funciona "
                                             "con esa versión.")
                                        : tr("That file could not be read.", "No se pudo leer ese archivo.");
        f.notice_is_error = true;
        return;
    }
    f.rom_path = path;
    (void)save_rom_path(f.app_dir, path);
    f.notice = tr("ROM verified. All set!", "ROM verificada. ¡Todo listo!");
    f.notice_is_error = false;
    // Only the welcome screen moves on to the title. From any other screen the player stays put
    // and sees the notice there.
    if (f.screen == kWelcome) f.screen = kTitle;
}


}  // namespace tova
