// The options screen: six tabs over the settings, the keys, the shortcuts,
// the online choices, the hero's colour and the cartridge.
#include <SDL.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "frontend/gpu_preference.h"
#include "frontend/menu_window/front.h"
#include "frontend/menu_window/menu_layout.h"
#include "frontend/menu_window/palette.h"
#include "frontend/menu_window/widgets.h"
#include "menu/runtime_ui_imgui/imgui_compat.h"
#include "menu/tova_gorsk/tova_gorsk.h"
#include "runtime/options/run_options.h"

namespace tova {

namespace {

// The id is what goes into settings.gpu. The Spanish text comes before the English one, the
// reverse of tr's arguments, so calls to tr name the fields in swapped order.
struct Gpu {
    const char* id;
    const char* spanish;
    const char* english;
};
// The order matters: display_tab turns the saved id into an index by hand (integrated 1, software
// 2, anything else 0) and loops over exactly 3 entries, so a new entry means changing both places.
constexpr Gpu kGpus[3] = {
    {"auto", "Automática (la dedicada si hay dos)", "Automatic (the dedicated one if there are two)"},
    {"integrated", "Integrada (ahorro de energía)", "Integrated (power saving)"},
    {"software", "Ninguna: solo el procesador", "None: the processor only"},
};

struct Shortcut {
    const char* keys;
    const char* spanish;
    const char* english;
};
// Text for shortcuts_tab only; editing a line here changes what the user reads, not which key does
// what.
constexpr Shortcut kShortcuts[8] = {
    {"F1 / Esc", "Menú del juego (solo y online)", "Game menu (alone and online)"},
    {"L3 / R3 / Guide", "Menú del juego con mando (pulsa un stick)", "Game menu on a gamepad (click a stick)"},
    {"Alt + Enter", "Pantalla completa", "Full screen"},
    {"Shift + F1..F9", "Guardado rápido en la ranura 1-9 (solo)", "Quick save to slot 1-9 (alone)"},
    {"F2..F9", "Cargar la ranura 2-9 (solo)", "Load slot 2-9 (alone)"},
    {"Shift + P", "Pausa (solo)", "Pause (alone)"},
    {"Tab", "Acelerar mientras la mantienes (solo)", "Fast forward while held (alone)"},
    {"F", "Mostrar FPS (y la conexión, online)", "Show FPS (and the connection, online)"},
};

struct ColorChoice {
    const char* spanish;
    const char* english;
    std::uint32_t color;
};
// gorsk_tab lays these out four to a line and loops to 12, so the size appears there too. The
// English name is also the swatch's ImGui id and must stay unique within the table.
constexpr ColorChoice kColorChoices[12] = {
    {"Original", "Original", kGorskUnset}, {"Azul", "Blue", 0x3A7BFF},    {"Morado", "Purple", 0x9B59FF},
    {"Cian", "Cyan", 0x22D3EE},            {"Lima", "Lime", 0x9BE22D},    {"Naranja", "Orange", 0xFF8A1E},
    {"Dorado", "Gold", 0xFFC83A},          {"Vino", "Wine", 0xA3133A},    {"Negro", "Black", 0x2A2A35},
    {"Blanco", "White", 0xF2F2F2},         {"Gris", "Grey", 0x8C8C9A},    {"Chicle", "Bubblegum", 0xFF5FA8},
};

std::string g_adapter;
// A separate flag, because an empty adapter name is a possible answer and must not cause a new
// query on each frame.
bool g_adapter_known = false;

// TextDisabled does not wrap by itself, so a wrap position is pushed around it; 0 means the right
// edge of the content area. The fixed "%s" keeps a percent sign in the text from being read as a
// format.
void greyed_wrapped(const char* text) {
    ImGui::PushTextWrapPos(0);
    ImGui::TextDisabled("%s", text);
    ImGui::PopTextWrapPos();
}

void wrapped(const char* text) { ImGui::TextWrapped("%s", text); }

// Whoever calls this owes a PopStyleColor(3) after the widget, since the three colours last until
// popped.
void soft_colours() {
    ImGui::PushStyleColor(ImGuiCol_Button, kSoft);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, kSoftHover);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, kSoftActive);
}

// Edits the settings in place and returns whether something changed; screen_options does the
// saving. The adapter's name is looked up the first time this tab is drawn and kept for the rest
// of the run.
bool display_tab(Front& f) {
    if (!g_adapter_known) {
        g_adapter = graphics_adapter_name();
        g_adapter_known = true;
    }
    Settings& s = f.settings;
    bool changed = false;
    ImGui::SetNextItemWidth(320);
    // The |= always evaluates its right side, so the widget is drawn even when changed is already
    // true; a || here would make later widgets vanish for a frame after an edit. AlwaysClamp holds
    // typed values to the slider's range too.
    changed |= ImGui::SliderInt(tr("Window size", "Tamaño de la ventana"), &s.scale, 1, oxbow::kMaxWindowScale, "x%d",
                                ImGuiSliderFlags_AlwaysClamp);
    changed |= ImGui::Checkbox(tr("Full screen", "Pantalla completa"), &s.fullscreen);
    changed |= ImGui::Checkbox(tr("Stretch to fill the screen (16:9)", "Estirar para llenar la pantalla (16:9)"),
                               &s.stretch);
    greyed_wrapped(tr("The game is 3:2, so a 16:9 screen shows bars at the sides. Stretched, the picture covers them, "
                      "but it looks wider and shows no more of the level. In a window, drag its edges to any shape.",
                      "El juego es 3:2: en una pantalla 16:9 quedan franjas a los lados. Estirada, la imagen las "
                      "cubre, pero se ve más ancha y no muestra más del nivel. En ventana, arrastra sus bordes para "
                      "darle cualquier forma."));
    ImGui::SetNextItemWidth(320);
    changed |= ImGui::SliderInt(tr("Volume", "Volumen"), &s.volume, 0, 100, "%d%%", ImGuiSliderFlags_AlwaysClamp);
    // Without the scaler library only the first two entries of kImageFilters are offered, so the
    // ones that need it must come after those. filter_item is told about the library as well, to
    // pick the index shown as current.
    const int rows = f.hqx_available ? 5 : 2;
    const int shown = filter_item(s.filter, f.hqx_available);
    ImGui::SetNextItemWidth(320);
    if (ImGui::BeginCombo(tr("Image filter", "Filtro de imagen"),
                          tr(kImageFilters[shown].english, kImageFilters[shown].spanish))) {
        for (int i = 0; i < rows; ++i) {
            if (ImGui::Selectable(tr(kImageFilters[i].english, kImageFilters[i].spanish), i == shown)) {
                s.filter = kImageFilters[i].id;
                changed = true;
            }
            // Puts the keyboard or gamepad focus on the current entry when the list opens, rather
            // than on the first one.
            if (i == shown) ImGui::SetItemDefaultFocus();
        }
        ImGui::EndCombo();
    }
    if (f.hqx_available) {
        wrapped(tr("HQ2x-HQ4x round off the edges of the pixel art and use more CPU. Online, if the game runs slowly "
                   "for one player, the match slows down for everyone: with 3 or 4 players, Smooth or HQ2x is lighter.",
                   "HQ2x-HQ4x redondean los bordes del pixel art y usan más CPU. Online, si el juego le va lento a un "
                   "jugador, la partida va más lenta para todos: con 3 o 4 jugadores, Suave o HQ2x pesan menos."));
    } else {
        ImGui::TextDisabled(tr("HQ2x-HQ4x need %s next to tova.", "HQ2x-HQ4x necesitan %s junto a tova."), kHqxLibrary);
    }
    ImGui::Spacing();
    // An id that is not one of the two named here, an empty one included, shows as Automatic.
    const int gpu = s.gpu == "integrated" ? 1 : s.gpu == "software" ? 2 : 0;
    ImGui::SetNextItemWidth(320);
    if (ImGui::BeginCombo(tr("Graphics card", "Tarjeta gráfica"), tr(kGpus[gpu].english, kGpus[gpu].spanish))) {
        for (int i = 0; i < 3; ++i) {
            if (ImGui::Selectable(tr(kGpus[i].english, kGpus[i].spanish), i == gpu)) {
                s.gpu = kGpus[i].id;
                // The choice is applied as soon as it is picked, besides being saved through
                // changed. gpu_changed records the pick in the shared state, and nothing on this
                // screen clears it.
                apply_gpu_choice(s.gpu, true);
                f.gpu_changed = true;
                changed = true;
            }
            if (i == gpu) ImGui::SetItemDefaultFocus();
        }
        ImGui::EndCombo();
    }
    char note[512];
    if (!g_adapter.empty())
        std::snprintf(note, sizeof note,
                      tr("Now: %s. A change applies the next time TOVA starts.",
                         "Ahora: %s. Un cambio se aplica al abrir TOVA de nuevo."),
                      g_adapter.c_str());
    else
        std::snprintf(note, sizeof note, "%s",
                      tr("A change applies the next time TOVA starts.", "Un cambio se aplica al abrir TOVA de nuevo."));
    // The note may contain the adapter's name; snprintf has cut it to 511 bytes if needed, and
    // greyed_wrapped treats it as plain text, not as a format.
    greyed_wrapped(note);
    greyed_wrapped(tr("The processor draws the game; the card only scales it to the window. If the game stays under 60 "
                      "FPS (F key), try another choice here and the \"Sharp pixels\" filter.",
                      "El procesador dibuja el juego; la tarjeta solo lo amplía a la ventana. Si el juego no llega a "
                      "60 FPS (tecla F), prueba otra opción aquí y el filtro \"Píxeles nítidos\"."));
    return changed;
}

// Lists the keys and marks the one to be replaced; reading the new key is not done here. The
// function returns nothing, so a click in this tab does not make screen_options save.
void controls_tab(Front& f) {
    greyed_wrapped(tr("Keyboard. Gamepads work on their own (d-pad or left stick); their buttons change in the game "
                      "menu (F1 > Gamepad).",
                      "Teclado. Los mandos funcionan solos (cruceta o stick izquierdo); sus botones se cambian en el "
                      "menú del juego (F1 > Mando)."));
    if (!ImGui::BeginTable("keys", 2, ImGuiTableFlags_RowBg)) return;
    ImGui::TableSetupColumn("a", ImGuiTableColumnFlags_WidthFixed, 120);
    ImGui::TableSetupColumn("b", ImGuiTableColumnFlags_WidthStretch);
    for (int i = 0; i < static_cast<int>(f.keys.size()); ++i) {
        // The buttons share the id "###key", so the row index is pushed to tell them apart.
        ImGui::PushID(i);
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(f.keys[i].label);
        ImGui::TableSetColumnIndex(1);
        soft_colours();
        const std::string text =
            f.capture_key == i ? tr("Press a key...", "Pulsa una tecla...") : f.keys[i].key_name;
        // "###": the id stays while the text changes, so the keyboard focus
        // stays on the cell.
        if (ImGui::Button((text + "###key").c_str(), ImVec2(240, 0))) f.capture_key = i;
        ImGui::PopStyleColor(3);
        ImGui::PopID();
    }
    ImGui::EndTable();
}

void shortcuts_tab() {
    ImGui::TextDisabled("%s", tr("Keys while you play.", "Teclas mientras juegas."));
    if (ImGui::BeginTable("shortcuts", 2, ImGuiTableFlags_RowBg)) {
        ImGui::TableSetupColumn("a", ImGuiTableColumnFlags_WidthFixed, 200);
        ImGui::TableSetupColumn("b", ImGuiTableColumnFlags_WidthStretch);
        // Each entry fills one row, with the keys in the fixed 200-pixel column and the meaning in
        // the one that stretches.
        for (const Shortcut& s : kShortcuts) {
            ImGui::TableNextRow();
            ImGui::TableSetColumnIndex(0);
            ImGui::TextColored(kPinkActive, "%s", s.keys);
            ImGui::TableSetColumnIndex(1);
            ImGui::TextUnformatted(tr(s.english, s.spanish));
        }
        ImGui::EndTable();
    }
    ImGui::Spacing();
    wrapped(tr("Online: the menu does not pause, the match keeps running. \"Save and leave\" or closing the window "
               "saves the online match and returns to the menu; the next match goes on from there.",
               "Online: el menú no pausa, la partida sigue. \"Guardar y salir\" o cerrar la ventana guarda la partida "
               "online y vuelve al menú; la próxima partida sigue desde ahí."));
}

bool online_tab(Front& f) {
    bool changed = false;
    wrapped(tr("Input delay: how many frames button presses wait so everyone sees the same game. Automatic "
               "(recommended) starts from the ping and adjusts by itself while playing. A fixed number turns that off: "
               "lower responds sooner, higher stutters less. The host decides.",
               "Retraso de entrada: cuántos fotogramas esperan los botones para que todos vean lo mismo. Automático "
               "(recomendado) empieza según el ping y se ajusta solo durante la partida. Un número fijo desactiva ese "
               "ajuste: menos = responde antes, más = menos tirones. Lo decide el anfitrión."));
    ImGui::TextDisabled("%s", tr("While playing online, F shows the connection: ping, delay and rollback.",
                                 "Mientras juegas online, F muestra la conexión: ping, retraso y rollback."));
    static constexpr const char* kDelays[8] = {"Auto", "2", "3", "4", "5", "6", "7", "8"};
    // delay_item and delay_from_item translate between the stored delay and the place in kDelays,
    // where place 0 is Auto and place 3 reads "4". The stored value is therefore not to be used as
    // an index directly.
    const int shown = delay_item(f.settings.input_delay);
    ImGui::SetNextItemWidth(200);
    // A stored delay with no place in the list gives an empty preview and no marked row, instead
    // of a read outside the array. It stays as it is until the user picks an entry.
    if (ImGui::BeginCombo(tr("Delay", "Retraso"), shown >= 0 && shown < 8 ? kDelays[shown] : "")) {
        for (int i = 0; i < 8; ++i) {
            if (ImGui::Selectable(kDelays[i], i == shown)) {
                f.settings.input_delay = delay_from_item(i);
                changed = true;
            }
        }
        ImGui::EndCombo();
    }
    ImGui::Spacing();
    changed |= ImGui::Checkbox(tr("Copy my online progress to my single-player save",
                                  "Copiar mi progreso online a mi partida de un jugador"),
                               &f.settings.online_to_single_save);
    wrapped(tr("When an online match is saved, your console's save replaces your single-player save, so playing alone "
               "continues from what you did online. This happens only if your single-player save is still the one "
               "that match started from; otherwise it is not copied. The previous file is kept as .before-online.bak "
               "(only the latest one).",
               "Al guardar una partida online, lo guardado en tu consola reemplaza a tu partida de un jugador, así al "
               "jugar solo sigues desde lo que avanzaste online. Solo pasa si tu partida de un jugador sigue siendo "
               "con la que empezó esa partida; si no, no se copia. El archivo anterior queda como .before-online.bak "
               "(solo el último)."));
    return changed;
}

// Splits 0xRRGGBB into channels and makes it opaque: 0x3A7BFF becomes red 58, green 123, blue 255.
// ImGui packs its colours in another order, so the raw number cannot be passed on.
ImU32 to_u32(std::uint32_t rgb) { return IM_COL32((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF, 255); }

// Paints the small animated figure cell by cell with the draw list, in the tint given.
void draw_puff(std::uint32_t tint) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float x = at.x + 8, y = at.y + 4;
    // The two frames alternate every 400 ms: ticks 0 to 399 give frame 0, 400 to 799 frame 1, and
    // 800 is frame 0 again.
    const int frame = static_cast<int>((SDL_GetTicks() / 400) % 2);
    ImDrawList* d = ImGui::GetWindowDrawList();
    for (int r = 0; r < kPuffSize; ++r)
        for (int c = 0; c < kPuffSize; ++c) {
            Rgb rgb{};
            // A false result means the cell has no colour, so the background stays visible there.
            if (!puff_cell_color(kPuff[frame][r][c], tint, rgb)) continue;
            // Each cell is a 5-pixel square; its corner is floored to whole pixels so that the
            // edges stay sharp when the cursor sits at a fraction.
            const ImVec2 a(std::floor(x + 5.0f * c), std::floor(y + 5.0f * r));
            d->AddRectFilled(a, ImVec2(a.x + 5, a.y + 5), IM_COL32(rgb.r, rgb.g, rgb.b, 255));
        }
    // Draw list shapes do not move ImGui's cursor, so this reserves the figure's space; without it
    // the swatches would be laid out over the figure.
    ImGui::Dummy(ImVec2(100, 88));
}

bool gorsk_tab(Front& f) {
    bool changed = false;
    wrapped(tr("Your colour in online matches: every player sees your Gorsk like this. Everyone picks their own.",
               "Tu color en las partidas online: todos los jugadores ven a tu Gorsk así. Cada uno elige el suyo."));
    // An override, when present, wins over the saved colour for both the figure and the outlined
    // swatch.
    const std::uint32_t current =
        parse_gorsk_color(f.color_override.empty() ? f.settings.gorsk_color : f.color_override);
    draw_puff(current);
    ImGui::SameLine();
    ImGui::BeginGroup();
    for (int i = 0; i < 12; ++i) {
        const ColorChoice& c = kColorChoices[i];
        // Entries 0, 4 and 8 start a new line and the others continue it. The surrounding group
        // keeps those new lines to the right of the figure instead of back at the window's left
        // edge.
        if (i % 4 != 0) ImGui::SameLine();
        ImGui::PushID(c.english);
        // The invisible button supplies the click, the hover and the keyboard focus; what the user
        // sees is drawn over its rectangle below.
        const bool pressed = ImGui::InvisibleButton("##c", ImVec2(116, 34));
        // Focus counts only while the navigation cursor is visible, so a swatch clicked with the
        // mouse does not stay lit after the pointer leaves.
        const bool lit = ImGui::IsItemHovered() || (ImGui::IsItemFocused() && tova_imgui::nav_cursor_visible());
        const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
        ImDrawList* d = ImGui::GetWindowDrawList();
        d->AddRectFilled(a, b, ImGui::GetColorU32(lit ? kSoftHover : kSoft), 6);
        // A colour that matches no entry leaves all the swatches without an outline. After a click
        // the outline moves on the next frame, as current was read before the loop.
        if (c.color == current) d->AddRect(a, b, IM_COL32(255, 227, 109, 255), 6, 0, 2);
        // kGorskUnset marks the absence of a choice and is not a colour to paint, so Original gets
        // a fixed pink sample.
        d->AddRectFilled(ImVec2(a.x + 8, a.y + 9), ImVec2(a.x + 24, a.y + 25),
                         c.color == kGorskUnset ? IM_COL32(255, 140, 200, 255) : to_u32(c.color), 3);
        d->AddText(ImVec2(a.x + 32, a.y + 6), ImGui::GetColorU32(kInk), tr(c.english, c.spanish));
        if (pressed) {
            f.settings.gorsk_color = c.color == kGorskUnset ? std::string() : gorsk_color_text(c.color);
            // The override has to go, or it would keep hiding the colour just picked. Original is
            // stored as an empty string, the others as text from gorsk_color_text.
            f.color_override.clear();
            changed = true;
        }
        ImGui::PopID();
    }
    ImGui::EndGroup();
    ImGui::Spacing();
    changed |= ImGui::Checkbox(tr("Show names above the Gorsks (online)", "Mostrar los nombres sobre los Gorsk (online)"),
                               &f.settings.show_names_beta);
    ImGui::SameLine();
    ImGui::TextColored(ImVec4(1.0f, 0.55f, 0.6f, 1.0f), "%s", tr("Beta, do not use", "Beta, no usar"));
    return changed;
}

void game_tab(Front& f) {
    ImGui::TextUnformatted(tr("Your ROM:", "Tu ROM:"));
    ImGui::TextDisabled("%s", utf8(f.rom_path).c_str());
    // pick_rom works on the shared state directly, so this tab reports no change to
    // screen_options.
    if (button(tr("Change ROM", "Cambiar ROM"), 220, true)) pick_rom(f);
}

// Focus on the open tab itself when the screen was entered from the keys.
void tab_top(Front& f) {
    if (f.entered_by_nav) {
        // The tab item is the last item drawn.
        ImGui::SetKeyboardFocusHere(-1);
        // Cleared after one use; left set, it would pull the focus back to the tab on each frame
        // and the widgets below could not be reached with the keys.
        f.entered_by_nav = false;
    }
    ImGui::Spacing();
}

}  // namespace

// Draws the tabs in a child panel and gathers their results in changed, so that one save covers
// the whole frame.
void screen_options(Front& f) {
    heading(tr("Options", "Opciones"));
    bool changed = false;
    // The 70 pixels left free hold the Back row, which is placed from the window's bottom edge.
    // Long tabs scroll inside the child and do not run over it.
    ImGui::BeginChild("opts", ImVec2(0, ImGui::GetContentRegionAvail().y - 70), ImGuiChildFlags_AlwaysUseWindowPadding);
    if (ImGui::BeginTabBar("tabs")) {
        if (ImGui::BeginTabItem(tr("Display and sound", "Pantalla y sonido"))) {
            // tab_top has to come straight after BeginTabItem, since it focuses the last item
            // drawn; a widget in between would take the focus instead of the tab.
            tab_top(f);
            changed |= display_tab(f);
            ImGui::EndTabItem();
        }
        if (ImGui::BeginTabItem(tr("Controls", "Controles"))) {
            tab_top(f);
            controls_tab(f);
            ImGui::EndTabItem();
        }
        if (ImGui::BeginTabItem(tr("Shortcuts", "Atajos"))) {
            tab_top(f);
            shortcuts_tab();
            ImGui::EndTabItem();
        }
        if (ImGui::BeginTabItem("Online")) {
            tab_top(f);
            changed |= online_tab(f);
            ImGui::EndTabItem();
        }
        if (ImGui::BeginTabItem(tr("Your Gorsk", "Tu Gorsk"))) {
            tab_top(f);
            changed |= gorsk_tab(f);
            ImGui::EndTabItem();
        }
        if (ImGui::BeginTabItem(tr("Game", "Juego"))) {
            tab_top(f);
            game_tab(f);
            ImGui::EndTabItem();
        }
        ImGui::EndTabBar();
    }
    ImGui::EndChild();
    if (g_plate != 0) panel_border();
    // Comes before the Back handling, so an edit made on the last frame is still written. Dragging
    // a slider saves on each frame in which its value changes.
    if (changed) save_settings(f.app_dir, f.settings);
    draw_notice(f);
    ImGui::SetCursorPos(ImVec2(28, ImGui::GetWindowHeight() - 62));
    bool back = false;
    if (g_plate != 0) {
        back = back_button(tr("Back", "Volver"), 140);
    } else {
        // Without the plate picture a plain ImGui button in the soft colours takes the same place
        // and width.
        soft_colours();
        back = ImGui::Button(tr("Back", "Volver"), ImVec2(140, 0));
        ImGui::PopStyleColor(3);
    }
    // The edits are already in the settings, so Back discards nothing; it only drops the notice
    // and changes the screen.
    if (back || back_pressed()) {
        f.notice.clear();
        f.screen = kTitle;
    }
}

}  // namespace tova
