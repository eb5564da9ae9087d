// Screen 3: the new room's name, seats and password, then Create.
#include <algorithm>
#include <string>

#include "frontend/menu_window/front.h"
#include "frontend/menu_window/online_actions.h"
#include "frontend/menu_window/palette.h"
#include "frontend/menu_window/widgets.h"
#include "imgui.h"

namespace tova {

namespace {

// Draws one radio button per seat count from 2 up to seat_limit, all writing to f.seats: a limit
// of 4 gives 2, 3 and 4 on one line, and a limit below 2 gives none.
void seat_buttons(Front& f) {
    const int limit = seat_limit(f);
    for (int n = 2; n <= limit; ++n) {
        if (n > 2) ImGui::SameLine();
        const std::string label = std::to_string(n);
        ImGui::RadioButton(label.c_str(), &f.seats, n);
    }
}

void form(Front& f) {
    const float avail = ImGui::GetContentRegionAvail().x;
    // Centres the 560-pixel panel: 800 pixels of room shift it by 120, and with less than 560 the
    // max keeps the shift at 0 instead of moving it off to the left.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (avail - 560) / 2));
    ImGui::BeginChild("form", ImVec2(560, 0), ImGuiChildFlags_AutoResizeY | ImGuiChildFlags_AlwaysUseWindowPadding,
                      ImGuiWindowFlags_NavFlattened);
    ImGui::TextUnformatted(tr("Room name", "Nombre de la sala"));
    ImGui::SetNextItemWidth(-1);
    ImGui::InputText("##room", f.room_name_buf, sizeof f.room_name_buf);
    ImGui::Spacing();
    ImGui::TextUnformatted(tr("Players", "Jugadores"));
    seat_buttons(f);
    ImGui::Spacing();
    ImGui::Checkbox(tr("Private room (with a password)", "Sala privada (con contraseña)"), &f.private_room);
    // Unticking the box hides the field but leaves its buffer alone, so ticking it again brings
    // the typed text back.
    if (f.private_room) {
        ImGui::SetNextItemWidth(-1);
        ImGui::InputTextWithHint("##pw", tr("Password", "Contraseña"), f.room_password_buf, sizeof f.room_password_buf);
    } else {
        ImGui::TextDisabled("%s", tr("Anyone can see it in the list and join.",
                                     "Cualquiera podrá verla en la lista y entrar."));
    }
    ImGui::EndChild();
    if (g_plate != 0) panel_border();
    ImGui::Spacing();
}

}  // namespace

void screen_create(Front& f) {
    heading(f.lan_mode ? tr("Create a LAN room", "Crear una sala LAN") : tr("Create a room", "Crear una sala"));
    form(f);
    // A name is required in both cases, a password only when the room is private.
    const bool enabled = f.room_name_buf[0] && (!f.private_room || f.room_password_buf[0]);
    // create_room runs only on a press of the enabled button. When it returns true the frame ends
    // here, so the Back handling below cannot change the screen after it.
    if (big_button(tr("Create", "Crear"), 340, enabled) && create_room(f)) return;
    draw_notice(f);
    ImGui::SetCursorPos(ImVec2(28, ImGui::GetWindowHeight() - 62));
    if (back_button(tr("Back", "Volver"), 140) || back_pressed()) {
        f.notice.clear();
        f.screen = kOnline;
    }
}

}  // namespace tova
