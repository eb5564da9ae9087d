// The room screen's rules apart from drawing: the starting input delay,
// the LAN status line, when the host may start and what it is told, and
// when the screen closes a room.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frontend/menu_window/front.h"

namespace tova {

struct StartDelay {
    int delay = 5;  // frames
    int ms = -1;    // one way, the delay's source; -1 without a ping
};
// Pings outside 0..4999 are left out; two or more add a frame for the
// guest-to-guest path through the host.
StartDelay start_delay(std::vector<int> pings);

// How the others reach this room (host) or whom it reached (guest).
std::string lan_connection_status(const Front& f, bool hosting);

// What the host's start depends on.
struct StartState {
    int members = 0;
    bool all_ready = false;
    bool lan = false;
    bool local_peer = false;  // TOVA_LOCAL_PEER begins with '1'
    bool ice_hub = false;     // the host runs an ICE hub
    bool relay_ready = false; // host_relay_ready()
    int input_delay = 0;      // the setting; 0 or less is automatic
    int auto_delay = 5;       // start_delay of the pings
};
bool start_enabled(const StartState& s);
struct InfoLine {
    std::string text;
    bool bad = false;
};
// The lines under the host's row, in order.
std::vector<InfoLine> host_lines(const StartState& s);

// The largest delay the match may adjust to.
int rb_delay_max(std::uint32_t players, std::uint32_t input_delay);
// The transport's name for the log.
const char* route_name(int transport);

// TOVA_LOCAL_PEER begins with '1'.
bool local_peer_switch();

// The error codes that end a LAN or Direct IP room.
bool closes_lan_room(const std::string& code);
// A LAN or Direct IP room (every room while there is no lobby).
bool in_lan_room(const Front& f);
enum class RoomGate { in_room, waiting, closed };
// Steps 1 to 4 of a frame: the error codes, the wait for the room (8,000
// ms, then "You left the room."), and the ready switch published. On
// `closed` the room was left and the online screen is next.
RoomGate room_gate(Front& f, std::uint32_t now);

}  // namespace tova
