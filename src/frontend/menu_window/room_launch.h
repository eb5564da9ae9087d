// A room's launch taken into the match: the checks of accept_netplay, the
// product's hooks, the looks, the environment for the match, and the
// refusal that leaves nothing started.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "frontend/menu_window/front.h"

namespace oxbow {
struct GbaNetplayLaunch;
}

namespace tova {

// Set for the match when the menu has returned (latest value wins).
void hold_env(Front& f, const std::string& name, const std::string& value);

// The developer switch for a guest on the same computer as the host: the
// peer keeps its port behind 127.0.0.1, the bind takes a free port from
// 7790 plus the seat. Throws std::invalid_argument on a peer without a port.
void local_peer_rewrite(oxbow::GbaNetplayLaunch& launch, const std::function<int(int start, int count)>& free_port);

// The runner's exit reason into the online log.
void online_log_hook(const std::string& text);
// The hook that copies the agreed save over the single-player save and
// leaves its outcome in app_dir/netplay/online-save.txt.
std::function<void(const std::filesystem::path&, const std::vector<std::uint8_t>&, const std::vector<std::uint8_t>&)>
online_save_hook(const std::filesystem::path& app_dir, bool resumed);

enum class LaunchResult { none, accepted, refused };
// Step 6 of a frame: takes a pending launch. On accepted, f.launch is set;
// on refused the pending launch is cleared, the notice says why and a LAN
// room is left (online screen next).
LaunchResult accept_launch(Front& f);

// The host's Start: the delay for the table and the environment, then the
// request; a refusal is the notice.
void press_start(Front& f, const std::vector<int>& pings, int slowest, int members);

}  // namespace tova
