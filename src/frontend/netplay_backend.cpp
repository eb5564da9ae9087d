#include "frontend/netplay_backend.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "multiplayer/netplay/netplay_view.h"
#include "net/online_glue/rovezo_netplay_online_glue.h"

namespace oxbow_seam {
namespace {

constexpr const char* kViews[] = {"Native (3:2)", "16:9", "21:9", "32:9", "Adaptive"};

void fill_config(NetplayBackendState& state, const oxbow::GbaNetplayLaunch& launch, RovezoNetplayHostConfig& config) {
    state.variants.clear();
    if (launch.supported_devices & 1u) state.variants.push_back({0, "Link Cable"});
    if (launch.supported_devices & 2u) state.variants.push_back({1, "Wireless Adapter"});
    config = RovezoNetplayHostConfig{};
    config.game_name = state.game_name.c_str();
    config.game_version = state.game_version.c_str();
    config.disc_fp = state.disc_fingerprint.c_str();
    config.default_room_name = "GBA Multiplayer";
    config.platform = "gba";
    config.fallback_max_slots = 2;
    config.slots_are_seats = 0;
    config.engine_mode = -1;
    config.resolve_path = resolve_netplay_path;
    config.fill_caps = clamp_match_caps;
    config.desync_info = state.desync_info;
    config.context = &state;
    config.variants = state.variants.empty() ? nullptr : state.variants.data();
    config.variant_count = static_cast<std::int32_t>(state.variants.size());
    config.default_variant = launch.device;
    config.max_slots = static_cast<std::int32_t>(launch.capability);
    config.rollback_below_players = launch.capability >= 3u ? 3 : 0;
    config.lan_room_seats = static_cast<std::int32_t>(launch.capability);
}

}  // namespace

NetplayBackendState::~NetplayBackendState() {
    // Only what is still open: the program's entry may have shut it down.
    if (launch && rovezo_netplay_host_inited()) rovezo_netplay_host_shutdown();
}

NetplayBackendState& netplay_backend() {
    static NetplayBackendState state;
    return state;
}

void configure_netplay(RovezoLauncherCGameInfo& info, const oxbow::RunOptions& options, const std::string& app_dir) {
    if (!options.netplay) return;
    NetplayBackendState& state = netplay_backend();
    const oxbow::GbaNetplayLaunch& launch = *options.netplay;
    if (state.launch != options.netplay) {
        if (state.launch && rovezo_netplay_host_inited()) rovezo_netplay_host_shutdown();
        state.launch = options.netplay;
        state.game_name = launch.game_id;
        state.game_version = launch.identity_digests[0].substr(0, 31);
        state.disc_fingerprint = launch.identity_digests[1];
        state.app_dir = app_dir;
        RovezoNetplayHostConfig config;
        fill_config(state, launch, config);
        // Online rooms go through the lobby client and the accounts.
        rovezo_netplay_online_install();
        if (rovezo_netplay_host_init(&config) != 0) {
            // Forget the record, so the next visit tries the set-up again.
            state.launch.reset();
            throw std::runtime_error("cannot initialize netplay lobby");
        }
    }
    info.netplay_available = 1;
    info.netplay = rovezo_netplay_host_callbacks();
    if (!launch.view_policy.wide_views) return;
    state.view_names.clear();
    for (oxbow::GbaNetplayView view : oxbow::gba_netplay_available_views(launch.view_policy)) {
        auto index = static_cast<std::size_t>(view);
        if (index < std::size(kViews)) state.view_names.push_back(kViews[index]);
    }
    info.netplay_views = state.view_names.data();
    info.netplay_view_count = static_cast<std::int32_t>(state.view_names.size());
}

void shutdown_netplay() {
    NetplayBackendState& state = netplay_backend();
    if (rovezo_netplay_host_inited()) rovezo_netplay_host_shutdown();
    state.launch.reset();
}

int resolve_netplay_path(void* context, const char* name, char* out, std::uint64_t size) {
    auto* state = static_cast<NetplayBackendState*>(context);
    if (!state || !name || !out) return 0;
    std::filesystem::path joined = std::filesystem::path(std::u8string(state->app_dir.begin(), state->app_dir.end())) /
                                   std::filesystem::path(std::u8string(name, name + std::strlen(name)));
    std::u8string text = joined.u8string();
    if (text.size() >= size) return 0;
    std::memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
    return 1;
}

void clamp_match_caps(void*, const RovezoLauncherCSettings*, KNetLobbyMatchCaps* caps) {
    if (!caps) return;
    caps->input_delay = std::clamp(caps->input_delay, 2, 20);
    caps->input_prediction = std::clamp(caps->input_prediction, 6, 16);
}

}  // namespace oxbow_seam
