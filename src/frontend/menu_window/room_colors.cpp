/*
 * Shares hero colours through the room's chat, since each announcement is an ordinary chat line
 * with a fixed prefix. announce_color sends the local colour, read_colors gathers the others' into
 * f.player_colors by display name, and launch_looks combines both with the launch's seat ports.
 * Front holds the progress between calls: the last announced state, the repeat timer and the last
 * chat sequence read.
 */
#include "frontend/menu_window/room_colors.h"

#include <cstring>
#include <vector>

#include "frontend/menu_window/online_actions.h"
#include "menu/tova_game_menu/front_end_files.h"
#include "multiplayer/netplay/netplay_launch.h"

namespace tova {

namespace {

constexpr std::uint32_t kFirstRepeatMs = 2000;
constexpr std::uint32_t kNextRepeatMs = 4000;
constexpr std::size_t kLookNameBytes = 16;

void send_announcement(RovezoLauncherCNetplayCallbacks* t, std::uint32_t color) {
    const std::string line = kColorPrefix + gorsk_color_text(color);
    (void)t->chat_send(t->context, line.c_str());
}

// The row is zeroed first, so a field the table does not fill reads as empty or false.
bool read_member(RovezoLauncherCNetplayCallbacks* t, int i, RovezoLauncherCNetplayMember& m) {
    std::memset(&m, 0, sizeof m);
    return t->member_get && t->member_get(t->context, i, &m);
}

int member_count(RovezoLauncherCNetplayCallbacks* t) { return t && t->member_count ? t->member_count(t->context) : 0; }

// Counts the local player and spectators too, so either can make a name ambiguous.
int members_named(const Front& f, const std::string& name) {
    RovezoLauncherCNetplayCallbacks* t = f.netplay;
    int n = 0;
    for (int i = 0, count = member_count(t); i < count; ++i) {
        RovezoLauncherCNetplayMember m;
        if (read_member(t, i, m) && field_text(m.name) == name) ++n;
    }
    return n;
}

}  // namespace

std::uint32_t local_color(const Front& f) {
    return parse_gorsk_color(f.color_override.empty() ? f.settings.gorsk_color : f.color_override);
}

void announce_color(Front& f, std::uint32_t now, bool lan) {
    RovezoLauncherCNetplayCallbacks* t = f.netplay;
    if (!t || !t->chat_send) return;
    const int count = member_count(t);
    const std::uint32_t color = local_color(f);
    // A changed member count also triggers a send, so that a newcomer learns a colour announced
    // before they came.
    if (count != f.announced_members || color != f.announced_color) {
        // For a change at 10000 in a LAN room of two, lines go out at 10000, 12000 and 16000, then
        // stop.
        f.announce_repeats = lan && count > 1 ? 2 : 0;
        // The sum may wrap past 32 bits; the signed difference in the due test still orders the
        // two times correctly.
        f.next_announce_at = now + kFirstRepeatMs;
        f.announced_members = count;
        f.announced_color = color;
        send_announcement(t, color);
    } else if (f.announce_repeats > 0 && static_cast<std::int32_t>(now - f.next_announce_at) >= 0) {
        --f.announce_repeats;
        f.next_announce_at = now + kNextRepeatMs;
        send_announcement(t, color);
    }
}

void read_colors(Front& f) {
    RovezoLauncherCNetplayCallbacks* t = f.netplay;
    if (!t || !t->chat_count || !t->chat_get) return;
    const std::size_t prefix = std::strlen(kColorPrefix);
    // Newest first down to the last line read; a table that started its
    // numbers again is read afresh.
    std::vector<RovezoLauncherCNetplayChat> fresh;
    bool newest = true;
    for (int i = t->chat_count(t->context) - 1; i >= 0; --i) {
        RovezoLauncherCNetplayChat row;
        std::memset(&row, 0, sizeof row);
        if (!t->chat_get(t->context, i, &row)) continue;
        // Only the newest readable row is tested. With 40 already read and a newest number of 3,
        // the mark drops to 0 and the whole list is read again.
        if (newest && row.sequence < f.colors_read_seq) f.colors_read_seq = 0;
        newest = false;
        // Stopping here relies on sequence numbers rising with the index. A mark of 0 means
        // nothing has been read, so the walk goes on to the oldest row.
        if (row.sequence <= f.colors_read_seq && f.colors_read_seq != 0) break;
        fresh.push_back(row);
    }
    // Oldest first, so when one sender announced twice the later colour is the one left in the
    // map.
    for (auto row = fresh.rbegin(); row != fresh.rend(); ++row) {
        // The mark moves before the filters, so ordinary chat and local lines count as read and
        // are not looked at again.
        if (row->sequence > f.colors_read_seq) f.colors_read_seq = row->sequence;
        // The local player's own lines never colour another member.
        if (row->is_local) continue;
        const std::string name = field_text(row->name);
        const std::string text = field_text(row->text);
        if (name.empty() || text.compare(0, prefix, kColorPrefix) != 0) continue;
        f.player_colors[name] = parse_gorsk_color(text.substr(prefix));
    }
}

std::optional<std::uint32_t> member_color(const Front& f, const std::string& name) {
    const auto it = f.player_colors.find(name);
    // Colours are keyed by name alone, so with two members called the same there is no telling
    // whose it is.
    if (it == f.player_colors.end() || members_named(f, name) > 1) return std::nullopt;
    return it->second;
}

GorskLooks launch_looks(const Front& f, const oxbow::GbaNetplayLaunch& launch, bool lan, std::string& summary) {
    GorskLooks looks;
    looks.show_names = f.settings.show_names_beta;
    summary.clear();
    RovezoLauncherCNetplayCallbacks* t = f.netplay;
    const int count = member_count(t);
    // The index s is used both for the member list and for seat_ports, so the two must be in the
    // same order.
    for (int s = 0; s < count && static_cast<std::uint32_t>(s) < launch.players && s < 4; ++s) {
        RovezoLauncherCNetplayMember m;
        if (!read_member(t, s, m) || m.spectator) continue;
        const std::uint32_t port = launch.seat_ports[static_cast<std::size_t>(s)];
        // The port indexes the four names and colours, so only 0 to 3 may pass.
        if (port > 3) continue;
        // In a LAN room the member at the launch's own seat counts as local even when the table
        // does not flag it.
        const bool local = m.is_local || (lan && static_cast<std::uint32_t>(s) == launch.seat);
        const std::string name = field_text(m.name);
        looks.names[port] = cut_utf8(name, kLookNameBytes);
        if (local) {
            looks.colors[port] = local_color(f);
        } else if (const auto c = member_color(f, name)) {
            looks.colors[port] = *c;
        }
        summary += " P" + std::to_string(port + 1) + "=" + name + "/" + gorsk_color_text(looks.colors[port]);
    }
    return looks;
}

}  // namespace tova
