// Screen 4 until the room screen comes: the room's name, who is in it (in
// the online log too) and Leave.
#include <string>

#include "frontend/menu_window/front.h"
#include "frontend/menu_window/online_actions.h"
#include "frontend/menu_window/online_log.h"
#include "frontend/menu_window/palette.h"
#include "frontend/menu_window/widgets.h"
#include "imgui.h"

namespace tova {

namespace {

std::string member_list(RovezoLauncherCNetplayCallbacks* t, int count) {
    std::string list;
    for (int i = 0; i < count; ++i) {
        RovezoLauncherCNetplayMember m;
        std::memset(&m, 0, sizeof m);
        if (!t->member_get || !t->member_get(t->context, i, &m)) continue;
        if (i > 0) list += ", ";
        list += field_text(m.name);
        if (m.is_host) list += " (host)";
    }
    return list;
}

void log_room(Front& f, RovezoLauncherCNetplayCallbacks* t) {
    const int count = t->member_count ? t->member_count(t->context) : 0;
    const int seats = t->lobby_max_slots ? t->lobby_max_slots(t->context) : f.seats;
    if (!f.room_logged) {
        const bool host = t->is_host && t->is_host(t->context);
        online_log("in room \"%s\" as %s, %d of %d seats", f.room_name.c_str(), host ? "host" : "guest", count, seats);
        f.room_logged = true;
    }
    if (count == f.logged_members) return;
    f.logged_members = count;
    online_log("players %d/%d: %s", count, seats, member_list(t, count).c_str());
}

}  // namespace

void screen_room(Front& f) {
    RovezoLauncherCNetplayCallbacks* t = f.netplay;
    const bool in_room = t && t->in_lobby && t->in_lobby(t->context);
    // A guest whose room ended (refused, timed out, closed) goes back,
    // where the online screen shows why.
    if (!in_room && !f.room_pending) {
        leave_room(f);
        f.screen = kOnline;
        return;
    }
    heading(f.room_name.c_str());
    if (in_room) log_room(f, t);
    if (!f.host_address.empty()) centered_text(f.host_address.c_str(), kSoftInk);
    ImGui::Dummy(ImVec2(0, 24));
    if (big_button(tr("Leave", "Salir"), 340, true) || back_pressed()) {
        leave_room(f);
        f.notice.clear();
        f.screen = kOnline;
    }
}

}  // namespace tova
