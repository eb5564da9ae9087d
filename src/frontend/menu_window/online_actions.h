// What the online screens do, apart from drawing: the netplay set-up, the
// rows of the room list, the joins, the room creation and the lobby's error
// notices. Everything goes through the netplay table of Front.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "frontend/menu_window/front.h"
#include "net/netplay_iface/rovezo_netplay_table.h"

namespace tova {

// A fixed text field read within its array, NUL or not.
template <std::size_t N>
std::string field_text(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

// The interface's last error as a notice, logged and cleared so it shows
// once; returns the code (empty when none).
std::string lobby_error(Front& f);
// The code's sentence in the current language.
std::string lobby_error_sentence(const std::string& code);
// A public host masked for the log: 203.0.113.45:7777 gives x.x.x.45:7777.
std::string short_endpoint(const std::string& endpoint);
bool is_private_ipv4(const std::string& address);
// TOVA_LAN_TEST begins with '1'; read once.
bool lan_test();
// Before a LAN join or creation: a clean error slot and the player's name.
void prepare_lan_room(Front& f);

// The menu window's start: the name, mode and host fields from the settings.
void seed_online_fields(Front& f);
// Sets netplay up while the table is null; false (with the notice, back on
// the title) when online play is not available.
bool online_setup(Front& f);
// The lobby was opened in this process and not yet closed.
bool lobby_opened();
// After the game: leaves the lobby once.
void close_online(int exit_code);

// The player name: "LAN-n" under the LAN test, else the account's name.
void follow_player_name(Front& f, unsigned ticks);
// The tick count reached the poll time (0 is now); wrap-safe.
bool poll_due(std::uint32_t ticks, std::uint32_t next_poll_at);
// Connects and asks for the list online; false while the list is not ready.
// Sets the room screen when the interface reports a room.
bool lobby_upkeep(Front& f, unsigned ticks);

struct RoomRow {
    std::string id, name, game, version;
    int players = 0, seats = 0, latency_ms = -1;
    bool has_password = false;
    bool lan = false;
};
RoomRow read_row(const RovezoLauncherCNetplayLobby& row);
enum class RowShow { hidden, joinable, other_version };
// Rows of another game or of the other mode are not shown.
RowShow row_show(const Front& f, const RoomRow& row);
bool row_join_enabled(const Front& f, const RoomRow& row);
// Walks the table's rows in order; calls show for each visible one.
template <typename Show>
int for_each_row(Front& f, Show show);

// The guest's bind endpoint: a free port from 7778.
std::string guest_bind();
// A join of the list: the notice on failure; true when joined.
bool join_listed(Front& f, const RoomRow& row, const std::string& password);
// The join-by-address row's Join.
bool join_by_address(Front& f);

// The highest seat count offered, with f.seats brought within it.
int seat_limit(Front& f);
// The endpoint a new room listens on.
std::string choose_bind(const std::vector<std::string>& addresses, bool lan, int port);
// The create screen's Create: true when the room exists (screen 4).
bool create_room(Front& f);

// A row joined: the room screen's name and host.
void joined_row(Front& f, const RoomRow& row);
void leave_room(Front& f);

template <typename Show>
int for_each_row(Front& f, Show show) {
    int shown = 0;
    for (int k = 0; f.netplay && f.netplay->list_count && f.netplay->list_get &&
                    k < f.netplay->list_count(f.netplay->context);
         ++k) {
        RovezoLauncherCNetplayLobby raw;
        std::memset(&raw, 0, sizeof raw);
        if (!f.netplay->list_get(f.netplay->context, k, &raw)) continue;
        const RoomRow row = read_row(raw);
        const RowShow how = row_show(f, row);
        if (how == RowShow::hidden) continue;
        ++shown;
        show(k, row, how == RowShow::joinable);
    }
    return shown;
}

}  // namespace tova
