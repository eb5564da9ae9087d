#include "frontend/netplay_accept.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "net/lobby/knet_lobby.h"
#include "net/netplay_iface/rovezo_netplay_host.h"

namespace oxbow_seam {
namespace {

constexpr int kLobbySeatMap = 9;  // eight slots and the spare

std::uint32_t full_mask(int n) { return n >= 2 && n <= 31 ? (1u << n) - 1u : 0u; }

// The lobby seat of each match seat: the slot map, then the spare.
int lobby_seat(const RovezoLauncherCNetplayLaunch& l, int i) {
    return i < ROVEZO_NETPLAY_MAX_SLOTS ? l.slot_seats[i] : l.spare_slot_seat;
}

[[noreturn]] void no_lobby_player() { throw std::invalid_argument("netplay seat has no lobby player"); }

std::uint32_t port_of(const RovezoLauncherCNetplayLaunch& l, int n, int i) {
    const int lim = std::min(n, kLobbySeatMap);
    if (i >= lim) no_lobby_player();
    if (l.has_slot_map) {
        const int v = lobby_seat(l, i);
        if (v < 0) no_lobby_player();
        std::uint32_t port = 0;
        for (int j = 0; j < lim; ++j) {
            const int w = lobby_seat(l, j);
            port += w >= 0 && w < v;
        }
        return port;
    }
    if (l.slot_mask != 0) {
        if (!(l.slot_mask >> i & 1u)) no_lobby_player();
        return static_cast<std::uint32_t>(__builtin_popcount(l.slot_mask & ((1u << i) - 1u)));
    }
    return static_cast<std::uint32_t>(i);
}

int hub_match_seat(const RovezoLauncherCNetplayLaunch& l, int lobby, int seats) {
    if (!l.has_slot_map) return lobby >= 1 && lobby < seats ? lobby : -1;
    for (int j = std::min(seats, kLobbySeatMap) - 1; j >= 1; --j)
        if (lobby_seat(l, j) == lobby) return j;
    return -1;
}

// The lobby client's connected agents, seat by seat.
int lobby_take_hub(IceHubLink* out, int capacity) {
    KNetIceHubSeat seats[kLobbySeatMap];
    const int n = knet_lobby_ice_take_hub(seats, std::min(capacity, kLobbySeatMap));
    for (int i = 0; i < n; ++i) out[i] = {seats[i].seat, seats[i].agent};
    return n;
}

}  // namespace

IceHandoffSource& ice_handoff_source() {
    static IceHandoffSource source{lobby_take_hub, knet_lobby_ice_take_guest_agent, knet_host_ice_destroy_agent};
    return source;
}

std::shared_ptr<oxbow::GbaNetplayIceHandover> take_ice_handover(const RovezoLauncherCNetplayLaunch& lobby, int seats) {
    const IceHandoffSource& source = ice_handoff_source();
    auto record = std::make_shared<oxbow::GbaNetplayIceHandover>();
    record->destroy_agent = source.destroy_agent;
    if (lobby.seat != 0) {
        record->guest_agent = source.take_guest_agent ? source.take_guest_agent() : nullptr;
        if (!record->guest_agent) throw std::runtime_error("no connection to the host (ICE)");
        return record;
    }
    IceHubLink links[kLobbySeatMap];
    int k = source.take_hub ? source.take_hub(links, kLobbySeatMap) : 0;
    if (k < 1) throw std::runtime_error("not every player is connected to the host (ICE)");
    k = std::min(k, kLobbySeatMap);
    // Every agent joins the record first, so a refusal below destroys them all once.
    bool unseated = false;
    for (int i = 0; i < k; ++i) {
        const int s = hub_match_seat(lobby, links[i].seat, seats);
        unseated |= s < 0;
        record->links.push_back({static_cast<std::uint32_t>(s < 0 ? 0 : s), links[i].agent});
    }
    if (unseated) throw std::runtime_error("a player's ICE link has no seat in this match");
    if (k + 1 != seats) throw std::runtime_error("not every player is connected to the host (ICE)");
    return record;
}

void match_pump_hook() {
    RovezoLauncherCNetplayCallbacks* table = rovezo_netplay_host_callbacks();
    if (table && table->pump) table->pump(table->context);
}

void accept_netplay(const RovezoLauncherCNetplayLaunch& l, const oxbow::RunOptions& options) {
    if (!options.netplay) return;
    oxbow::GbaNetplayLaunch& live = *options.netplay;
    if (!l.valid) {
        live.enabled = 0;
        return;
    }
    try {
        oxbow::GbaNetplayLaunch next = live;
        next.enabled = 1;
        const int seats = l.seats;
        const int n = l.players != 0 ? l.players : seats;
        const int capability = static_cast<int>(next.capability);
        if (l.spectator || l.host_spectates || l.reserved || seats > capability || seats < 2 || n < 2 || seats < n ||
            l.seat < 0 || l.seat >= n || (l.slot_mask != 0 && l.slot_mask != full_mask(n)) ||
            n > static_cast<int>(next.seat_ports.size()))
            throw std::invalid_argument("this GBA build links " + std::to_string(capability) +
                                        " or fewer consoles, one player per console");
        if (l.session_variant != 0 && l.session_variant != 1)
            throw std::invalid_argument("unknown GBA connection type");
        next.players = static_cast<std::uint32_t>(n);
        next.device = static_cast<std::uint8_t>(l.session_variant);
        next.seat = static_cast<std::uint32_t>(l.seat);
        next.session_id = l.session_id;
        next.bind_endpoint.assign(l.bind_endpoint, strnlen(l.bind_endpoint, sizeof l.bind_endpoint));
        next.peer_endpoint.assign(l.peer_endpoint, strnlen(l.peer_endpoint, sizeof l.peer_endpoint));
        next.input_delay = static_cast<std::uint32_t>(l.input_delay);
        next.prediction = static_cast<std::uint32_t>(std::clamp(l.prediction, 6, 16));
        next.rollback = l.rollback != 0;
        next.force_turn = l.force_turn != 0;
        next.relay = l.relay != 0;
        next.ice_handover.reset();
        if (l.ice) next.ice_handover = take_ice_handover(l, n);
        for (int i = 0; i < n; ++i) next.seat_ports[static_cast<std::size_t>(i)] = port_of(l, n, i);
        next.service_hook = match_pump_hook;
        oxbow::validate_gba_netplay_launch(next);
        live = std::move(next);
    } catch (...) {
        live.enabled = 0;
        throw;
    }
}

}  // namespace oxbow_seam
