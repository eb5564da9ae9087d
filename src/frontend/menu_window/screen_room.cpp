// Screen 4: a room's members and chat, the connection line, ready and
// start, and the launch into the match. Remote text is drawn unformatted.
#include <SDL.h>

#include <cstring>
#include <string>
#include <vector>

#include "frontend/menu_window/front.h"
#include "frontend/menu_window/online_actions.h"
#include "frontend/menu_window/online_log.h"
#include "frontend/menu_window/palette.h"
#include "frontend/menu_window/room_colors.h"
#include "frontend/menu_window/room_connection.h"
#include "frontend/menu_window/room_launch.h"
#include "frontend/menu_window/room_rules.h"
#include "frontend/menu_window/widgets.h"
#include "imgui.h"

namespace tova {

namespace {

// What the members table gathers for the row under it.
struct Seen {
    // One entry per remote member that could be read, in table order, with the raw latency even
    // when it is out of range. start_row passes the list on for the delay choice and for the start
    // itself.
    std::vector<int> pings;
    // Highest remote latency from 0 to 4999 ms; it stays -1 when there is none, for instance when
    // the player is alone.
    int slowest = -1;
    // Empty until a host row is drawn. chat_lines compares it with each sender's name to decide
    // who gets a crown.
    std::string host_name;
};

// The record is zeroed first, so a field the callback leaves alone reads as 0 instead of stack
// garbage. False means either that the host program supplied no member_get or that it returned 0
// for this index; the callers then pass over the member.
bool read_member(RovezoLauncherCNetplayCallbacks* t, int i, RovezoLauncherCNetplayMember& m) {
    std::memset(&m, 0, sizeof m);
    return t->member_get && t->member_get(t->context, i, &m);
}

std::string member_list(RovezoLauncherCNetplayCallbacks* t, int count) {
    std::string list;
    for (int i = 0; i < count; ++i) {
        RovezoLauncherCNetplayMember m;
        if (!read_member(t, i, m)) continue;
        if (i > 0) list += ", ";
        list += field_text(m.name);
        if (m.is_host) list += " (host)";
    }
    return list;
}

// Runs on every frame the room is drawn, so both lines depend on state kept in f. The entry line
// is written once, and the player line only when the count differs from the last one logged:
// counts of 2, 2, 3 over three frames log 2 and then 3. The name list is built only in that case.
void log_room(Front& f, RovezoLauncherCNetplayCallbacks* t, bool host, int count, int seats) {
    if (!f.room_logged) {
        online_log("in room \"%s\" as %s, %d of %d seats", f.room_name.c_str(), host ? "host" : "guest", count, seats);
        f.room_logged = true;
    }
    if (count == f.logged_members) return;
    f.logged_members = count;
    online_log("players %d/%d: %s", count, seats, member_list(t, count).c_str());
}

// A room joined by address takes its name from the room list.
void name_from_list(Front& f, RovezoLauncherCNetplayCallbacks* t) {
    // list_count is asked again before each row, so the bound follows a list that changes during
    // the walk.
    for (int k = 0; t->list_count && t->list_get && k < t->list_count(t->context); ++k) {
        RovezoLauncherCNetplayLobby row;
        std::memset(&row, 0, sizeof row);
        if (!t->list_get(t->context, k, &row)) continue;
        const std::string id = field_text(row.id);
        // Both prefixes are four characters long, which is why substr(4) leaves just the address:
        // "lan:abc" is compared as "abc". A new prefix of another length would need its own cut.
        if ((id.rfind("lr4:", 0) == 0 || id.rfind("lan:", 0) == 0) && id.substr(4) == f.host_address) {
            // Once the name differs from the address, screen_room stops calling this. Without a
            // match the address stays as the heading and the next frame tries again.
            f.room_name = field_text(row.name);
            return;
        }
    }
}

// Pins the button 62 pixels above the bottom of the display, whatever was drawn before it. The
// back input does the same as a click. The notice is cleared so that a message about this room
// does not follow the player to the online screen.
void leave_button(Front& f, const char* label, float width) {
    ImGui::SetCursorPos(ImVec2(28, ImGui::GetIO().DisplaySize.y - 62));
    if (back_button(label, width) || back_pressed()) {
        leave_room(f);
        f.notice.clear();
        f.screen = kOnline;
    }
}

// The room name over a wait, the message line (the server's error among
// others) and Cancel.
void waiting(Front& f, const std::string& text) {
    heading(f.room_name.c_str());
    centered_text(text.c_str(), kSoftInk);
    if (!f.notice.empty()) {
        ImGui::Spacing();
        centered_text(f.notice.c_str(), f.notice_is_error ? kBad : kGood);
    }
    leave_button(f, tr("Cancel", "Cancelar"), 140);
}

void swatch(std::uint32_t color) {
    // Returns before anything is drawn or reserved, so the name of a member without a colour
    // starts right at the cell's edge.
    if (color == kGorskUnset) return;
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float h = ImGui::GetFrameHeight();
    // The casts drop the fraction so that the 14 pixel square lands on whole pixels. It is centred
    // in the frame height: with h = 30 it starts 8 pixels below the cursor.
    const ImVec2 a(static_cast<float>(static_cast<int>(at.x)), static_cast<float>(static_cast<int>(at.y + (h - 14) / 2)));
    const ImVec2 b(a.x + 14, a.y + 14);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // The colour is packed as 0xRRGGBB: 0xFF8000 gives red 255, green 128, blue 0.
    draw->AddRectFilled(a, b, rgba32(color >> 16 & 0xFF, color >> 8 & 0xFF, color & 0xFF), 3);
    draw->AddRect(a, b, rgba32(255, 249, 223, 160), 3, 0, 1);
    ImGui::Dummy(ImVec2(14, h));
    ImGui::SameLine(0, 6);
}

// Draws one row and adds to seen on the way, so it must run for the whole table before the chat
// and the start row read seen. The number i counts from 1 and is only for display.
void member_row(const Front& f, int i, const RovezoLauncherCNetplayMember& m, Seen& seen) {
    const std::string name = field_text(m.name);
    if (!m.is_local) {
        seen.pings.push_back(m.latency_ms);
        // Only 0 to 4999 counts as a measured latency, the same range that is printed in the last
        // column. A value outside it still went into pings above, so pings can hold entries that
        // slowest ignores.
        if (m.latency_ms >= 0 && m.latency_ms < 5000 && m.latency_ms > seen.slowest) seen.slowest = m.latency_ms;
    }
    ImGui::TableNextRow(0, 40);
    ImGui::TableNextColumn();
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(kPinkActive, "%s %d", tr("Player", "Jugador"), i);
    ImGui::TableNextColumn();
    if (m.is_host) {
        seen.host_name = name;
        crown(ImGui::GetFrameHeight());
        ImGui::SameLine(0, 6);
    }
    if (m.is_local) {
        // The player's own colour comes from local_color; the others are looked up by name, and a
        // name with no known colour gets no swatch.
        swatch(local_color(f));
    } else if (const auto c = member_color(f, name)) {
        swatch(*c);
    }
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(name.c_str());
    if (m.is_local) {
        ImGui::SameLine(0, 0);
        ImGui::TextUnformatted(tr("  - you", "  - tú"));
    }
    ImGui::TableNextColumn();
    ImGui::AlignTextToFramePadding();
    if (m.ready)
        ImGui::TextColored(kGood, "%s", tr("Ready", "Listo"));
    else
        ImGui::TextDisabled("%s", tr("Waiting", "Esperando"));
    ImGui::TableNextColumn();
    // The fourth cell has already been entered, so the player's own row simply leaves it blank.
    if (m.is_local) return;
    ImGui::AlignTextToFramePadding();
    if (m.latency_ms >= 0 && m.latency_ms < 5000)
        ImGui::Text("%d ms", m.latency_ms);
    else
        ImGui::TextDisabled("...");
}

void members_region(Front& f, RovezoLauncherCNetplayCallbacks* t, int count, bool chat, float height, Seen& seen) {
    // With chat the table takes 56% of the width, cut to whole pixels: 1000 becomes 560. A width
    // of 0 tells ImGui to use all that remains.
    const float width = chat ? static_cast<float>(static_cast<int>(ImGui::GetContentRegionAvail().x * 0.56f)) : 0;
    ImGui::BeginChild("members", ImVec2(width, height), ImGuiChildFlags_AlwaysUseWindowPadding);
    if (ImGui::BeginTable("m", 4, ImGuiTableFlags_RowBg)) {
        ImGui::TableSetupColumn("a", ImGuiTableColumnFlags_WidthFixed, chat ? 96 : 110);
        ImGui::TableSetupColumn("b", ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableSetupColumn("c", ImGuiTableColumnFlags_WidthFixed, chat ? 96 : 120);
        ImGui::TableSetupColumn("d", ImGuiTableColumnFlags_WidthFixed, chat ? 64 : 90);
        for (int i = 1; i <= count; ++i) {
            RovezoLauncherCNetplayMember m;
            // The callback counts from 0 and the label from 1. A member that cannot be read leaves
            // out its row, and the rows after it keep their own numbers.
            if (read_member(t, i - 1, m)) member_row(f, i, m, seen);
        }
        ImGui::EndTable();
    }
    ImGui::EndChild();
    // The border is drawn round the last item, so this has to come straight after EndChild.
    if (g_plate) panel_border();
}

void chat_lines(Front& f, RovezoLauncherCNetplayCallbacks* t, const Seen& seen) {
    const ImGuiStyle& style = ImGui::GetStyle();
    // Leaves room for the input row below: one frame height and one item spacing. It is worked out
    // before the tighter spacing is pushed, because the input row is laid out with the normal
    // spacing.
    const float h = ImGui::GetContentRegionAvail().y - ImGui::GetFrameHeight() - style.ItemSpacing.y;
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6, 4));
    ImGui::BeginChild("lines", ImVec2(0, h));
    // Starts from the last sequence already scrolled to, so a frame with no new visible line
    // leaves the scroll position alone.
    int newest = f.last_chat_seq;
    bool drawn = false;
    for (int i = 0, n = t->chat_count(t->context); i < n; ++i) {
        RovezoLauncherCNetplayChat row;
        std::memset(&row, 0, sizeof row);
        if (!t->chat_get(t->context, i, &row)) continue;
        const std::string text = field_text(row.text);
        // Hidden colour lines never move the view.
        if (text.rfind(kColorPrefix, 0) == 0) continue;
        // Set only after the colour lines are skipped; taking the sequence earlier would make the
        // view jump for a line nobody sees.
        newest = static_cast<int>(row.sequence);
        const std::string name = field_text(row.name);
        drawn = true;
        ImGui::PushTextWrapPos(0);
        // System lines and lines without a sender are dimmed and have no name in front.
        if (row.is_system || name.empty()) {
            ImGui::PushStyleColor(ImGuiCol_Text, style.Colors[ImGuiCol_TextDisabled]);
            ImGui::TextUnformatted(text.c_str());
            ImGui::PopStyleColor();
        } else {
            if (!seen.host_name.empty() && seen.host_name == name) {
                crown(ImGui::GetTextLineHeight());
                ImGui::SameLine(0, 4);
            }
            // The name is passed as an argument and never as the format, so a percent sign in it
            // is shown as typed.
            ImGui::TextColored(row.is_local ? kPinkActive : kInk, "%s:", name.c_str());
            ImGui::SameLine(0, 6);
            ImGui::TextUnformatted(text.c_str());
        }
        ImGui::PopTextWrapPos();
    }
    if (!drawn) ImGui::TextDisabled("%s", tr("Say hi to your team!", "¡Saluda a tu equipo!"));
    // Scrolls to the bottom only when the newest visible sequence changed. Doing it every frame
    // would stop the player from scrolling back.
    if (newest != f.last_chat_seq) {
        ImGui::SetScrollHereY(1.0f);
        f.last_chat_seq = newest;
    }
    ImGui::EndChild();
    ImGui::PopStyleVar();
}

void chat_region(Front& f, RovezoLauncherCNetplayCallbacks* t, float height, const Seen& seen) {
    ImGui::SameLine();
    ImGui::BeginChild("chat", ImVec2(0, height), ImGuiChildFlags_AlwaysUseWindowPadding);
    ImGui::TextColored(kPinkActive, "%s", tr("Room chat", "Chat de la sala"));
    chat_lines(f, t, seen);
    // The field takes what the 90 pixel Send button and the gap leave free.
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - 90 - ImGui::GetStyle().ItemSpacing.x);
    const bool enter = ImGui::InputTextWithHint("##chat", tr("Type a message...", "Escribe un mensaje..."),
                                                f.chat_input, sizeof f.chat_input, ImGuiInputTextFlags_EnterReturnsTrue);
    // Enter ends editing in ImGui; the offset -1 gives focus back to the field just drawn so that
    // the next message can be typed at once.
    if (enter) ImGui::SetKeyboardFocusHere(-1);
    ImGui::SameLine();
    const bool send = button(tr("Send", "Enviar"), 90, f.chat_input[0] != '\0');
    if ((enter || send) && f.chat_input[0]) {
        // Zero means sent. The input is emptied only then, so after a failure the text is still
        // there to try again.
        if (t->chat_send(t->context, f.chat_input) == 0)
            f.chat_input[0] = '\0';
        else {
            f.notice = tr("The message could not be sent.", "No se pudo enviar el mensaje.");
            f.notice_is_error = true;
        }
    }
    ImGui::EndChild();
    if (g_plate) panel_border();
}

void connection_line(Front& f, const LobbyLinks& links, bool lan, bool host) {
    ConnectionLine line;
    if (lan) {
        line.text = lan_connection_status(f, host);
    } else {
        line = online_connection_line(links);
        // Called before the empty check, so it also receives an empty text, for which nothing is
        // drawn.
        note_connection_line(f, line.text);
    }
    if (line.text.empty()) return;
    ImGui::PushTextWrapPos(0);
    ImGui::PushStyleColor(ImGuiCol_Text, line.bad ? kBad : kSoftInk);
    ImGui::TextUnformatted((tr("Connection: ", "Conexión: ") + line.text).c_str());
    ImGui::PopStyleColor();
    ImGui::PopTextWrapPos();
}

// The ready button is for everybody; the start button and its explanations are for the host. It
// needs seen filled by members_region, because the pings decide the automatic delay.
void start_row(Front& f, RovezoLauncherCNetplayCallbacks* t, const LobbyLinks& links, bool lan, bool host, int count,
               const Seen& seen) {
    // A LAN room keeps the ready flag in f, while an online room asks the callbacks each frame and
    // counts a missing local_ready as not ready.
    const bool ready = lan ? f.lan_ready : t->local_ready && t->local_ready(t->context);
    const float avail = ImGui::GetContentRegionAvail().x;
    // 532 is two items of 260 and 12 for the gap. With 732 available the row moves right by 100;
    // in a narrower space it stays at the left edge.
    if (avail > 532) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (avail - 532) / 2);
    if (button(ready ? tr("Not ready", "Ya no estoy listo") : tr("I'm ready", "Estoy listo"), 260, true)) {
        if (lan)
            f.lan_ready = !f.lan_ready;
        else if (t->set_ready)
            t->set_ready(t->context, ready ? 0 : 1);
    }
    ImGui::SameLine();
    if (!host) {
        ImGui::AlignTextToFramePadding();
        ImGui::TextDisabled("%s", tr("The host starts the match.", "El anfitrión empieza la partida."));
        return;
    }
    StartState s;
    s.members = count;
    s.all_ready = t->all_ready && t->all_ready(t->context);
    s.lan = lan;
    s.local_peer = local_peer_switch();
    s.ice_hub = !lan && hosts_ice_hub(links);
    s.relay_ready = !lan && host_relay_ready(links);
    s.input_delay = f.settings.input_delay;
    s.auto_delay = start_delay(seen.pings).delay;
    // A disabled button never reports a press, so press_start is reached only when start_enabled
    // accepts this same state. host_lines below gets that state too.
    if (button(tr("Start match", "Empezar partida"), 260, start_enabled(s))) press_start(f, seen.pings, seen.slowest, count);
    for (const InfoLine& line : host_lines(s)) centered_text(line.text.c_str(), line.bad ? kBad : kSoftInk);
}

void room_body(Front& f, RovezoLauncherCNetplayCallbacks* t, bool lan, bool host, int count, int seats) {
    heading(f.room_name.c_str());
    char line[96];
    std::snprintf(line, sizeof line, tr("%d of %d players", "%d de %d jugadores"), count, seats);
    centered_text(line, kSoftInk);
    ImGui::Spacing();
    const bool chat = t->chat_send && t->chat_count && t->chat_get;
    // Keeps 260 pixels for the lines and buttons under the panels, within limits: 600 available
    // gives 340, 400 gives the minimum of 250, and 900 stops at 520.
    const float height = std::clamp(ImGui::GetContentRegionAvail().y - 260, 250.0f, 520.0f);
    Seen seen;
    // Must come before the chat and the start row, which both read what it puts in seen.
    members_region(f, t, count, chat, height, seen);
    if (chat) chat_region(f, t, height, seen);
    // A LAN room gets default links and does not query the callbacks for them.
    const LobbyLinks links = lan ? LobbyLinks{} : read_lobby_links(t);
    connection_line(f, links, lan, host);
    ImGui::TextDisabled("%s", f.settings.online_to_single_save
                                  ? tr("Your progress is also saved to your single-player game (Options > Online).",
                                       "Lo que avances se guarda también en tu partida de un jugador (Opciones > "
                                       "Online).")
                                  : tr("Your progress here does not go to your single-player game (Options > Online).",
                                       "Lo que avances aquí no pasa a tu partida de un jugador (Opciones > Online)."));
    ImGui::Spacing();
    start_row(f, t, links, lan, host, count, seen);
    if (!f.notice.empty()) {
        ImGui::Spacing();
        centered_text(f.notice.c_str(), f.notice_is_error ? kBad : kGood);
    }
    leave_button(f, tr("Leave room", "Salir de la sala"), 200);
}

}  // namespace

// Run once per frame. The gate is settled first, then colours and a possible launch, and only then
// is the room drawn, so a frame that leaves the room or launches draws none of it.
void screen_room(Front& f) {
    RovezoLauncherCNetplayCallbacks* t = f.netplay;
    const RoomGate gate = room_gate(f, SDL_GetTicks());
    if (gate == RoomGate::closed) return;
    if (gate == RoomGate::waiting) {
        waiting(f, tr("Joining...", "Entrando..."));
        return;
    }
    const bool lan = in_lan_room(f);
    announce_color(f, SDL_GetTicks(), lan);
    // Done ahead of room_body, whose member rows take their swatch colours from f.
    read_colors(f);
    // A launch result ends the frame only if it set f.launch or moved to another screen; otherwise
    // the room is drawn as usual, along with any notice.
    if (accept_launch(f) != LaunchResult::none && (f.launch || f.screen != kRoom)) return;
    const bool host = t->is_host && t->is_host(t->context);
    const int count = t->member_count ? t->member_count(t->context) : 0;
    // A LAN guest with no members listed yet gets the waiting view with its Cancel button instead
    // of an empty table.
    if (lan && !host && count == 0) {
        waiting(f, tr("Reaching the host at ", "Contactando con el anfitrión en ") + f.host_address + "...");
        return;
    }
    // An equal name and address means that no real name has been found yet.
    if (lan && !host && f.room_name == f.host_address) name_from_list(f, t);
    // Without lobby_max_slots the room is shown as having 4 seats.
    const int seats = t->lobby_max_slots ? t->lobby_max_slots(t->context) : 4;
    log_room(f, t, host, count, seats);
    room_body(f, t, lan, host, count, seats);
}

}  // namespace tova
