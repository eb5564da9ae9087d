#include "multiplayer/netplay/netplay_launch.h"

#include <stdexcept>

namespace oxbow {
namespace {

constexpr const char* kInvalidLaunch = "invalid GBA multiplayer launch";
constexpr const char* kNoIdentity =
    "the game's [netplay] identity (game_id, identity_digest, lobby_digest) is missing: name the game's file "
    "with --config FILE, the same file on every computer";

bool is_lower_hex_digest(const std::string& text) {
    if (text.size() != 64) return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

const char* linked_consoles_text(std::uint32_t capability) {
    if (capability == 2) return "two";
    if (capability == 3) return "two or three";
    return "two to four";
}

bool endpoints_fit_transport(const GbaNetplayLaunch& l) {
    const bool bind = !l.bind_endpoint.empty();
    const bool peer = !l.peer_endpoint.empty();
    switch (gba_netplay_transport(l)) {
    case GbaNetplayTransport::ice_host_hub:
        return l.ice_handover->links.size() == l.players - 1;
    case GbaNetplayTransport::ice_hub_guest:
        return l.ice_handover->guest_agent != nullptr;
    case GbaNetplayTransport::server_relay:
    case GbaNetplayTransport::hub_guest:
        return bind && peer;
    case GbaNetplayTransport::host_hub:
        return bind && !peer;
    case GbaNetplayTransport::direct_pair:
        // A host without a peer answers whoever sends first.
        return bind && (peer || l.seat == 0);
    }
    return false;
}

}  // namespace

GbaNetplayIceHandover::~GbaNetplayIceHandover() {
    if (taken || !destroy_agent) return;
    for (const GbaNetplayIceLink& link : links)
        if (link.agent) destroy_agent(link.agent);
    if (guest_agent) destroy_agent(guest_agent);
}

std::shared_ptr<GbaNetplayLaunch> make_gba_netplay_launch(std::string game_id, std::string first_digest,
                                                          std::string second_digest,
                                                          void (*configure_hook)(GbaInstance&)) {
    auto launch = std::make_shared<GbaNetplayLaunch>();
    launch->game_id = std::move(game_id);
    launch->identity_digests = {std::move(first_digest), std::move(second_digest)};
    launch->configure_hook = configure_hook;
    launch->run = &oxbow::run;
    return launch;
}

GbaNetplayTransport gba_netplay_transport(const GbaNetplayLaunch& l) {
    if (l.ice_handover)
        return l.seat == 0 ? GbaNetplayTransport::ice_host_hub : GbaNetplayTransport::ice_hub_guest;
    if (l.relay) return GbaNetplayTransport::server_relay;
    if (l.players <= 2) return GbaNetplayTransport::direct_pair;
    return l.seat == 0 ? GbaNetplayTransport::host_hub : GbaNetplayTransport::hub_guest;
}

void validate_gba_netplay_launch(const GbaNetplayLaunch& l) {
    validate_gba_netplay_view(l.view, l.view_policy);
    if (l.device > 1 || (l.supported_devices & (1u << l.device)) == 0)
        throw std::invalid_argument("game does not support the selected serial device");
    if (l.capability < 2 || l.capability > 4)
        throw std::invalid_argument("game multiplayer capability must be two to four consoles");
    if (l.players < 2 || l.players > l.capability)
        throw std::invalid_argument(std::string("this game links ") + linked_consoles_text(l.capability) +
                                    " consoles");
    if (l.device == 1 && l.players != 2)
        throw std::invalid_argument("wireless adapter sessions are qualified for two consoles only");
    for (std::uint32_t s = 0; s < l.players; ++s) {
        bool ok = l.seat_ports[s] < l.players;
        for (std::uint32_t e = 0; ok && e < s; ++e) ok = l.seat_ports[e] != l.seat_ports[s];
        if (!ok) throw std::invalid_argument("netplay seats must map to distinct cable ports");
    }
    const bool ok = l.enabled && l.seat < l.players && l.session_id != 0 && l.input_delay >= 2 &&
                    l.input_delay <= 20 && l.prediction >= 6 && l.prediction <= 16 &&
                    endpoints_fit_transport(l) && l.bind_endpoint.size() <= kNetplayEndpointMax &&
                    l.peer_endpoint.size() <= kNetplayEndpointMax && !l.game_id.empty() &&
                    l.game_id.size() <= 128 && is_lower_hex_digest(l.identity_digests[0]) &&
                    is_lower_hex_digest(l.identity_digests[1]);
    if (!ok && (l.game_id.empty() || l.identity_digests[0].empty() || l.identity_digests[1].empty()))
        throw std::invalid_argument(std::string(kInvalidLaunch) + "\n" + kNoIdentity);
    if (!ok) throw std::invalid_argument(kInvalidLaunch);
}

std::string gba_netplay_seat_identity(const GbaNetplayLaunch& l) {
    std::string text;
    for (std::uint32_t s = 0; s < l.players && s < l.seat_ports.size(); ++s) {
        if (s) text += ':';
        text += std::to_string(l.seat_ports[s]);
    }
    return text;
}

bool gba_netplay_default_rollback(std::uint32_t players) { return players < 3; }

}  // namespace oxbow
