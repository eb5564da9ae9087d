// The connection line of an online room and the host's link test, read
// from the lobby client's ICE hub, port and member reports. The rules work
// on a copied snapshot so every case can be judged without a lobby.
#pragma once

#include <string>
#include <vector>

#include "frontend/menu_window/front.h"
#include "net/lobby/knet_lobby.h"

namespace tova {

// One member as the host's port test sees it.
struct MemberPath {
    bool spectator = false;
    bool host = false;
    bool direct = false;  // reported "direct", and the report is current
};

struct LobbyLinks {
    bool ice = false;  // an ICE hub status exists
    KNetHostIceStatus ice_status{};
    bool relay = false;  // a host port status exists
    KNetHostRelayStatus relay_status{};
    int member_count = 0;
    std::vector<MemberPath> members;  // the rows the lobby filled
    std::string relay_sentence;       // the table's own sentence, or empty
};

// The lobby client's reports now, and the table's relay sentence when it has
// that entry.
LobbyLinks read_lobby_links(RovezoLauncherCNetplayCallbacks* t);

struct ConnectionLine {
    std::string text;  // empty: no line
    bool bad = false;
};
// The line of an online room (ICE hub, ICE guest, port host, port guest,
// the table's sentence, in that order).
ConnectionLine online_connection_line(const LobbyLinks& links);

// Every guest reaches the host: all ICE links completed, or an open port
// that every player (not spectators, not the host) reports fresh "direct".
bool host_relay_ready(const LobbyLinks& links);
bool host_relay_ready();
// This computer hosts an ICE hub.
bool hosts_ice_hub(const LobbyLinks& links);

// Keeps the line's text and logs "connection: ..." when it changed.
void note_connection_line(Front& f, const std::string& text);

}  // namespace tova
