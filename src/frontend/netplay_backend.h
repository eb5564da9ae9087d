// The front end's side of the netplay host interface: configures it from the
// run's launch record, places its files in the user folder and bounds the
// match caps of every room it sets up.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "frontend/launcher_game_info.h"
#include "multiplayer/netplay/netplay_launch.h"
#include "net/netplay_iface/rovezo_netplay_host.h"
#include "runtime/options/run_options.h"

namespace oxbow_seam {

// The interface keeps the configuration's pointers, so the texts and arrays
// live here, unchanged while it is initialised.
struct NetplayBackendState {
    std::shared_ptr<oxbow::GbaNetplayLaunch> launch;
    std::string game_name;
    std::string game_version;
    std::string disc_fingerprint;
    std::string app_dir;
    std::vector<const char*> view_names;
    std::vector<RovezoNetplaySessionVariant> variants;
    // Where state forks are learnt; the front end has none, a test may put
    // one in before the set-up.
    int (*desync_info)(void* context, std::uint32_t* tick, char* partition, int partition_size,
                       std::uint32_t* local_digest, std::uint32_t* peer_digest) = nullptr;

    NetplayBackendState() = default;
    NetplayBackendState(const NetplayBackendState&) = delete;
    NetplayBackendState& operator=(const NetplayBackendState&) = delete;
    ~NetplayBackendState();
};

NetplayBackendState& netplay_backend();

// Throws std::runtime_error("cannot initialize netplay lobby") when the
// interface refuses the configuration; the next call tries again.
void configure_netplay(RovezoLauncherCGameInfo& info, const oxbow::RunOptions& options, const std::string& app_dir);

// The program's entry calls this once at the end, before the statics go.
void shutdown_netplay();

int resolve_netplay_path(void* context, const char* name, char* out, std::uint64_t size);
void clamp_match_caps(void* context, const RovezoLauncherCSettings* settings, KNetLobbyMatchCaps* caps);

}  // namespace oxbow_seam
