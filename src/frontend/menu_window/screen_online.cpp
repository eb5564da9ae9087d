// Screen 2: the rooms of this game on the network (or the lobby's), joined
// from the list, through the password prompt or by address.
#include <SDL.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>

#include "frontend/menu_window/front.h"
#include "frontend/menu_window/online_actions.h"
#include "frontend/menu_window/palette.h"
#include "frontend/menu_window/widgets.h"
#include "imgui.h"

namespace tova {

namespace {

void space(float pixels) { ImGui::Dummy(ImVec2(0, pixels)); }

// The three pushed colours stay in force until they are popped, so a caller must follow its button
// with PopStyleColor(3); without it they would also tint the widgets drawn later.
void soft_colours() {
    ImGui::PushStyleColor(ImGuiCol_Button, kSoft);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, kSoftHover);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, kSoftActive);
}

// The notice is shared by the menu's screens, so it is cleared on the way out; a message about a
// room could otherwise follow the user to another screen.
void leave_for_menu(Front& f) {
    f.notice.clear();
    f.screen = kTitle;
}

// Placed from the window's bottom edge, not after the last widget, which is why room_list leaves
// 70 pixels free below itself.
void bottom_row(Front& f) {
    ImGui::SetCursorPos(ImVec2(28, ImGui::GetWindowHeight() - 62));
    if (back_button(tr("Back", "Volver"), 140) || back_pressed()) leave_for_menu(f);
}

// The row's prompt; its Join closes it whatever the join gave.
void password_prompt(Front& f, const RoomRow& row) {
    // The popup's id includes the row id pushed by list_row, so this has to run in the same id
    // scope as the OpenPopup there. While this row's prompt is closed the call returns false, and
    // EndPopup must then not be reached.
    if (!ImGui::BeginPopupModal("password", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    ImGui::TextUnformatted(tr("This room is private. Type its password:", "Esta sala es privada. Escribe la contraseña:"));
    ImGui::SetNextItemWidth(320);
    // The field takes the keys at once, and Enter joins as the button does.
    if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
    const bool entered = ImGui::InputText("##pw", f.join_password_buf, sizeof f.join_password_buf,
                                          ImGuiInputTextFlags_Password | ImGuiInputTextFlags_EnterReturnsTrue);
    // The button stands to the left of the ||, so it is still drawn on the frame in which Enter is
    // pressed.
    if (button(tr("Join", "Entrar"), 150, true) || entered) {
        (void)join_listed(f, row, field_text(f.join_password_buf));
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    soft_colours();
    if (ImGui::Button(tr("Cancel", "Cancelar"), ImVec2(150, 0))) ImGui::CloseCurrentPopup();
    ImGui::PopStyleColor(3);
    ImGui::EndPopup();
}

// Fills the four cells in the column order that room_list sets up: name, seats, ping, action. Each
// TableNextColumn moves one cell on, so a cell left out would shift the ones after it.
void list_row(Front& f, const RoomRow& row, bool joinable) {
    // Keyed by the room, not its place: an open prompt stays with its room
    // when a row above it comes or goes.
    ImGui::PushID(row.id.c_str());
    ImGui::TableNextRow(ImGuiTableRowFlags_None, 44);
    ImGui::TableNextColumn();
    ImGui::AlignTextToFramePadding();
    const std::string title = row.has_password ? row.name + tr("  (private)", "  (privada)") : row.name;
    ImGui::TextUnformatted(title.c_str());
    ImGui::TableNextColumn();
    ImGui::AlignTextToFramePadding();
    ImGui::Text("%d / %d", row.players, row.seats);
    ImGui::TableNextColumn();
    ImGui::AlignTextToFramePadding();
    // A negative latency stands for no measurement: -1 draws a dash, while 0 draws "0 ms".
    if (row.latency_ms >= 0) ImGui::Text("%d ms", row.latency_ms);
    else ImGui::TextDisabled("-");
    ImGui::TableNextColumn();
    if (joinable) {
        if (button(tr("Join", "Unirme"), 130, row_join_enabled(f, row))) {
            f.selected_room_id = row.id;
            // One password buffer serves all the rows, so it is emptied before a prompt opens;
            // text typed for one room would otherwise show up in the prompt of another.
            f.join_password_buf[0] = '\0';
            if (row.has_password) ImGui::OpenPopup("password");
            else (void)join_listed(f, row, "");
        }
    } else {
        ImGui::AlignTextToFramePadding();
        ImGui::TextDisabled("%s", tr("other version", "otra versión"));
    }
    // Runs for the row on each frame, joinable or not, because a modal opened on an earlier frame
    // has to be submitted again to stay open.
    password_prompt(f, row);
    ImGui::PopID();
}

void room_list(Front& f, bool ready) {
    const ImGuiStyle& style = ImGui::GetStyle();
    // In LAN mode the address row, and a notice if there is one, come below the list, so their
    // height is held back. The notice is measured as wrapped at 620 pixels, since a long one takes
    // several lines.
    float reserve = 0;
    if (f.lan_mode) {
        reserve = ImGui::GetFrameHeight() + style.ItemSpacing.y;
        if (!f.notice.empty()) reserve += ImGui::CalcTextSize(f.notice.c_str(), nullptr, false, 620).y + style.ItemSpacing.y;
    }
    // With 500 pixels left and a reserve of 38 the list gets 392; with 100 left the sum is -8 and
    // the floor gives 60. ImGui reads a zero or negative child height as a fill or an offset from
    // the bottom, so the floor also keeps those meanings out.
    const float height = std::max(60.0f, ImGui::GetContentRegionAvail().y - 70 - reserve);
    // Flattened: the keys and the pad reach the rows like the rest of the page.
    ImGui::BeginChild("rooms", ImVec2(0, height), ImGuiChildFlags_None, ImGuiWindowFlags_NavFlattened);
    int shown = 0;
    if (ready) {
        if (ImGui::BeginTable("list", 4, ImGuiTableFlags_RowBg | ImGuiTableFlags_PadOuterX)) {
            ImGui::TableSetupColumn(tr("Room", "Sala"), ImGuiTableColumnFlags_WidthStretch);
            ImGui::TableSetupColumn(tr("Players", "Jugadores"), ImGuiTableColumnFlags_WidthFixed, 110);
            ImGui::TableSetupColumn("Ping", ImGuiTableColumnFlags_WidthFixed, 90);
            // The three fixed columns take 350 pixels and the room name stretches over the rest.
            // This one has no heading because it holds the Join button.
            ImGui::TableSetupColumn("", ImGuiTableColumnFlags_WidthFixed, 150);
            ImGui::TableHeadersRow();
            shown = for_each_row(f, [&](int, const RoomRow& row, bool joinable) { list_row(f, row, joinable); });
            ImGui::EndTable();
        }
        if (shown == 0) {
            space(40);
            centered_text(f.lan_mode ? tr("No rooms on your network right now. Create one, or join a friend's room by "
                                          "its address below. (If you know one is open, check the firewall.)",
                                          "No hay salas en tu red ahora mismo. Crea una, o entra en la de un amigo con "
                                          "su dirección aquí abajo. (Si sabes que hay una, revisa el firewall.)")
                                     : tr("No rooms are open right now. Create one and invite your friends!",
                                          "No hay salas abiertas ahora mismo. ¡Crea una e invita a tus amigos!"),
                          kSoftInk);
        }
    } else {
        space(60);
        centered_text(tr("Connecting to the server...", "Conectando con el servidor..."), kSoftInk);
    }
    // EndChild is owed whatever BeginChild returned, unlike EndTable and EndPopup, which may only
    // follow a true result.
    ImGui::EndChild();
    if (g_plate != 0) panel_border();
}

void address_row(Front& f) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(tr("Join by address:", "Entrar por dirección:"));
    ImGui::SameLine();
    ImGui::SetNextItemWidth(210);
    ImGui::InputTextWithHint("##address", "192.168.1.20:7777", f.lan_host_buf, sizeof f.lan_host_buf);
    ImGui::SameLine();
    ImGui::SetNextItemWidth(170);
    ImGui::InputTextWithHint("##lanpw", tr("Password, if any", "Contraseña, si tiene"), f.lan_password_buf,
                             sizeof f.lan_password_buf, ImGuiInputTextFlags_Password);
    ImGui::SameLine();
    // A player name and an address are both needed before the button works; the password may stay
    // empty.
    if (button(tr("Join", "Unirme"), 130, f.name_buf[0] && f.lan_host_buf[0])) (void)join_by_address(f);
}

// Returns false when the frame ends early.
bool name_row(Front& f, bool signed_in) {
    RovezoLauncherCNetplayCallbacks* t = f.netplay;
    // LAN play without an account lets the user type a name, which goes to the settings and to
    // disk at each edit. Online, signed in, or when lan_test() holds, the name is plain text.
    if (f.lan_mode && !signed_in && !lan_test()) {
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(tr("Playing as", "Jugando como"));
        ImGui::SameLine();
        ImGui::SetNextItemWidth(260);
        if (ImGui::InputTextWithHint("##name", tr("Your name", "Tu nombre"), f.name_buf, sizeof f.name_buf)) {
            f.settings.name = field_text(f.name_buf);
            save_settings(f.app_dir, f.settings);
        }
        return true;
    }
    ImGui::AlignTextToFramePadding();
    ImGui::Text("%s %s", tr("Playing as", "Jugando como"), f.name_buf);
    if ((!f.lan_mode || signed_in) && t->account_sign_out) {
        ImGui::SameLine();
        soft_colours();
        const bool out = ImGui::Button(tr("Sign out", "Cerrar sesión"));
        ImGui::PopStyleColor(3);
        if (out) {
            // The caller's signed_in is out of date after this call, so the false result makes
            // main_view stop before it draws the Create button and the list.
            t->account_sign_out(t->context);
            return false;
        }
    }
    return true;
}

// SameLine puts the button on the line that name_row has just drawn, so the two calls must stay
// next to each other. Both looks end 28 pixels from the right edge: 268 - 240 and 228 - 200.
void create_button(Front& f, bool list_ready) {
    const bool enabled = f.name_buf[0] && list_ready;
    bool pressed = false;
    const float width = ImGui::GetWindowWidth();
    if (g_plate != 0) {
        ImGui::SameLine(width - 268);
        ImVec2 at = ImGui::GetCursorScreenPos();
        // Lifts only the position handed to plate_button; ImGui's own cursor stays where it was.
        at.y -= 8;
        pressed = plate_button("##create", tr("Create a room", "Crear una sala"), at, ImVec2(240, 53), 22.26f, enabled);
    } else {
        ImGui::SameLine(width - 228);
        pressed = button(tr("Create a room", "Crear una sala"), 200, enabled);
    }
    if (!pressed) return;
    // Suggests a room name from the player's: Player1 gives "Room of Player1", cut if the buffer
    // is too short. Each press overwrites the name typed on an earlier visit.
    std::snprintf(f.room_name_buf, sizeof f.room_name_buf, "%s %s", tr("Room of", "Sala de"), f.name_buf);
    f.notice.clear();
    f.screen = kCreate;
}

void main_view(Front& f) {
    RovezoLauncherCNetplayCallbacks* t = f.netplay;
    // Asked afresh because screen_online sends LAN play here as state 2 even when nobody is signed
    // in.
    const bool signed_in = t->account_state && t->account_state(t->context) == 2;
    const Uint32 now = SDL_GetTicks();
    follow_player_name(f, now);
    const bool ready = lobby_upkeep(f, now);
    // Upkeep may already have switched to the room, and the rest of this page would then be drawn
    // for a screen that has been left.
    if (f.screen == kRoom) return;
    (void)lobby_error(f);
    if (!name_row(f, signed_in)) return;
    create_button(f, ready);
    space(6);
    room_list(f, ready);
    if (f.lan_mode) address_row(f);
    draw_notice(f);
}

// Online and not signed in: the browser sign-in, or LAN play without it.
// The account's error sentence is remote text, drawn as it is.
void sign_in_view(Front& f, int state) {
    RovezoLauncherCNetplayCallbacks* t = f.netplay;
    space(30);
    centered_text(tr("To play online, sign in. You only need to do this once.",
                     "Para jugar online, inicia sesión. Solo hace falta la primera vez."),
                  kInk);
    space(16);
    // State 1 is a sign-in under way, so it shows no button to start another. The other states
    // that reach this view show the button, and state 3 adds the account's error below it.
    if (state == 1) {
        centered_text(tr("Finish signing in in your browser...", "Termina el inicio de sesión en tu navegador..."),
                      kSoftInk);
    } else {
        if (big_button(tr("Sign in", "Iniciar sesión"), 400, true) && t->account_login_begin) {
            if (t->account_login_begin(t->context) != 0) {
                const char* why = t->account_error ? t->account_error(t->context) : nullptr;
                // At most 512 bytes of the remote sentence are kept, and a null one leaves just
                // the fixed part.
                f.notice = std::string(tr("Could not sign in. ", "No se pudo iniciar sesión. ")) +
                           (why ? std::string(why, strnlen(why, 512)) : std::string());
                f.notice_is_error = true;
            } else {
                f.notice.clear();
            }
        }
        const char* why = state == 3 && t->account_error ? t->account_error(t->context) : nullptr;
        if (why && *why) {
            ImGui::Spacing();
            centered_text(std::string(why, strnlen(why, 512)).c_str(), kBad);
        }
    }
    space(28);
    centered_text(tr("LAN / Direct IP rooms (same network, VPN...) need no sign-in.",
                     "Las salas LAN / IP directa (misma red, VPN...) no necesitan iniciar sesión."),
                  kSoftInk);
    space(8);
    if (big_button(tr("Play on LAN / Direct IP", "Jugar en LAN / IP directa"), 400, true)) {
        // From the next frame screen_online sees lan_mode, takes state 2 and draws main_view in
        // place of this view.
        f.lan_mode = true;
        f.settings.lan = true;
        save_settings(f.app_dir, f.settings);
        f.notice.clear();
        f.next_poll_at = 0;
    } else {
        draw_notice(f);
    }
}

void mode_switch(Front& f) {
    // The label names the mode a press leads to, not the one in use.
    const char* label = f.lan_mode ? tr("Internet rooms", "Salas por internet") : tr("LAN / Direct IP", "LAN / IP directa");
    float width = 0;
    if (g_plate != 0) {
        ImFont* font = g_big_font ? g_big_font : ImGui::GetFont();
        // The width is worked out before drawing because the button is placed by its right edge. A
        // label 100 pixels wide gives 170, raised to the minimum and floored to 183; one of 130
        // gives 200.
        width = std::floor(std::max(font->CalcTextSizeA(18, FLT_MAX, 0.0f, label).x + 70, 183.40459f));
    } else {
        width = ImGui::CalcTextSize(label).x + 2 * ImGui::GetStyle().FramePadding.x;
    }
    ImGui::SetCursorPos(ImVec2(ImGui::GetWindowWidth() - 28 - width, ImGui::GetWindowHeight() - 62));
    if (!back_button(label, width)) return;
    f.lan_mode = !f.lan_mode;
    f.settings.lan = f.lan_mode;
    save_settings(f.app_dir, f.settings);
    f.notice.clear();
    f.next_poll_at = 0;
}

// With no lobby address there is nothing online to switch to.
bool lobby_address_known(const Front& f) {
    // A null table, a missing callback, a null address and an empty one all count as unknown.
    const RovezoLauncherCNetplayCallbacks* t = f.netplay;
    const char* url = t && t->default_url ? t->default_url(t->context) : nullptr;
    return url && *url;
}

}  // namespace

void screen_online(Front& f) {
    // While f.netplay is null, setup is tried on each frame that shows this screen; a failed try
    // draws nothing more.
    if (!f.netplay && !online_setup(f)) return;
    // Forced before the heading and the state are chosen, as both depend on it. Only the running
    // flag changes: settings.lan keeps the user's choice.
    if (!lobby_address_known(f)) f.lan_mode = true;
    heading(f.lan_mode ? tr("Play on LAN", "Jugar en LAN") : tr("Play online", "Jugar online"));
    RovezoLauncherCNetplayCallbacks* t = f.netplay;
    // Sign-in comes with online mode; without a lobby it is never reached.
    const int state = !f.lan_mode && t->account_state ? t->account_state(t->context) : 2;
    if (state == 2)
        main_view(f);
    else
        sign_in_view(f, state);
    // A join inside main_view can change the screen, so it is tested again here; a Back press
    // handled after that would replace the room with the title.
    if (f.screen == kRoom) return;
    bottom_row(f);
    if (lobby_address_known(f)) mode_switch(f);
}

}  // namespace tova
