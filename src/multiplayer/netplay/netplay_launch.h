// The one description of an online match: what the command line or the
// front end asks for, checked for consistency before anything is opened.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "multiplayer/netplay/netplay_view.h"

struct KNetIceAgent;

namespace oxbow {

class GbaInstance;
class HostOverlay;
struct GbaNetplayBoot;
struct GbaNetplayLaunch;

struct GbaNetplayIceLink {
    std::uint32_t seat = 0;
    KNetIceAgent* agent = nullptr;
};

// Connected ICE agents a lobby hands to a match. Agents nobody adopted are
// destroyed with the record.
struct GbaNetplayIceHandover {
    std::vector<GbaNetplayIceLink> links;
    KNetIceAgent* guest_agent = nullptr;
    std::uint8_t taken = 0;
    void (*destroy_agent)(KNetIceAgent* agent) = nullptr;

    GbaNetplayIceHandover() = default;
    GbaNetplayIceHandover(const GbaNetplayIceHandover&) = delete;
    GbaNetplayIceHandover& operator=(const GbaNetplayIceHandover&) = delete;
    ~GbaNetplayIceHandover();
};

enum class GbaNetplayTransport : std::uint32_t {
    direct_pair = 0,
    server_relay = 1,
    host_hub = 2,
    hub_guest = 3,
    ice_host_hub = 4,
    ice_hub_guest = 5,
};

using GbaNetplayRunFn = int (*)(const GbaNetplayLaunch& launch, const GbaNetplayBoot& boot);

inline constexpr std::size_t kNetplayEndpointMax = 63;

struct GbaNetplayLaunch {
    std::uint32_t supported_devices = 1;
    std::uint8_t device = 0;
    GbaNetplayViewPolicy view_policy{};
    GbaNetplayView view = GbaNetplayView::native;
    std::uint8_t view_requested = 0;
    std::uint8_t enabled = 0;
    std::uint8_t rollback = 1;
    std::uint8_t force_turn = 0;
    std::uint32_t capability = 2;
    std::uint32_t players = 2;
    std::uint32_t seat = 0;
    std::uint32_t input_delay = 6;
    std::uint32_t prediction = 6;
    std::uint32_t session_id = 0;
    std::array<std::uint32_t, 4> seat_ports{0, 1, 2, 3};
    std::uint8_t relay = 0;
    std::shared_ptr<GbaNetplayIceHandover> ice_handover;
    std::string bind_endpoint;
    std::string peer_endpoint;
    std::filesystem::path checkpoint_path;
    std::filesystem::path resume_path;
    std::function<void(const std::filesystem::path& save_path, const std::vector<std::uint8_t>& start_save,
                       const std::vector<std::uint8_t>& agreed_save)>
        agreed_save_hook;
    std::string game_id;
    std::array<std::string, 2> identity_digests;
    void (*configure_hook)(GbaInstance& console) = nullptr;
    std::function<void()> service_hook;
    std::function<void(const std::string& text)> exit_reason_hook;
    std::function<void(GbaInstance& console)> before_present_hook;
    void (*overlay_hook)(HostOverlay* overlay) = nullptr;
    GbaNetplayRunFn run = nullptr;
};

std::shared_ptr<GbaNetplayLaunch> make_gba_netplay_launch(std::string game_id, std::string first_digest,
                                                          std::string second_digest,
                                                          void (*configure_hook)(GbaInstance&));
void validate_gba_netplay_launch(const GbaNetplayLaunch& launch);
GbaNetplayTransport gba_netplay_transport(const GbaNetplayLaunch& launch);
std::string gba_netplay_seat_identity(const GbaNetplayLaunch& launch);
bool gba_netplay_default_rollback(std::uint32_t players);
void parse_gba_netplay_arguments(std::vector<std::string>& arguments, GbaNetplayLaunch& launch);
// One line of the program's usage per option the parser knows.
struct GbaNetplayOptionUsage {
    std::string option;  // with its value, e.g. "--netplay-seat N"
    std::string text;
};
std::vector<GbaNetplayOptionUsage> gba_netplay_option_usage();
// The list as the session will see it, for readers that run before the
// options are parsed (the game's configuration file names the identity).
std::vector<std::string> gba_without_netplay_arguments(const std::vector<std::string>& arguments);

// The entry the factory installs: the online match runner, once the
// program has installed it.
int run(const GbaNetplayLaunch& launch, const GbaNetplayBoot& boot);
void install_gba_netplay_runner(GbaNetplayRunFn runner);

}  // namespace oxbow
