// What a Direct IP room hands the match: the room record as START left it,
// turned into the --netplay- options of the local side's tova process.
#pragma once

#include <string>
#include <vector>

#include "net/lan_direct/knet_lan_lobby.h"
#include "net/netplay_iface/rovezo_netplay_records.h"

namespace netplay_net {

// `host_side` is the room's host; each side binds its own room endpoint and
// names the other's as its peer. The room's prediction has no option: the
// process keeps its own default window.
std::vector<std::string> direct_ip_match_options(const KNetLanLobby& room, bool host_side,
                                                 const std::string& own_endpoint, const std::string& other_endpoint);

// A room's launch description as the table filled it, turned into the
// --netplay- options of that side's tova process (no prediction option).
std::vector<std::string> launch_description_options(const RovezoLauncherCNetplayLaunch& launch);

}  // namespace netplay_net
