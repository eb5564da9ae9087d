// Peers in network namespaces of their own, one tap each on a switch of its
// own, every switch wired to one hub switch through a wire filter (delay and
// jitter). nftables in each namespace drops a share of the datagrams or cuts
// the peer off. Everything made here is removed by a guardian process when
// the fabric goes away, also when the test process is killed.
//
// On request each peer sits behind a NAT router namespace of its own (the
// peer on 192.168.(k+1).2/24, nftables masquerade out of the router's hub
// side), a "wan" namespace joins the hub segment, Debian's coturn runs in
// "wan" and miniupnpd in a chosen router.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace netplay_net {

struct FabricOptions {
    FabricOptions(int peer_count = 2, int delay_ms = 0, int jitter_ms = 0)
        : peers(peer_count), wire_delay_ms(delay_ms), wire_jitter_ms(jitter_ms) {}
    int peers = 2;
    int wire_delay_ms = 0;   // each way on each peer's wire: peer to peer is twice this
    int wire_jitter_ms = 0;  // uniform, +- around the delay
    bool routers = false;    // each peer behind a NAT router of its own
    bool wan = false;        // a "wan" namespace on the hub segment (.200)
    // First three octets of the hub segment; empty: 10.232.0, or 203.0.113
    // with routers. miniupnpd (2.3.1) refuses to map behind a reserved
    // external address and answers GetExternalIPAddress with nothing.
    std::string hub_subnet;
    bool coturn = false;     // coturn in "wan": STUN and TURN on port 3478
    int upnp_router = -1;    // the router that runs miniupnpd, -1 none
    int upnp_methods = 3;    // 1 UPnP, 2 NAT-PMP, 3 both
    // Routers drop new UDP from the hub side addressed to themselves, as home
    // routers do: no half-open entry then takes the port that a later
    // outgoing flow needs, so both sides' mappings keep their ports and
    // punched holes meet (ICE over server-reflexive candidates).
    bool routers_drop_unsolicited = false;
    // Routers take UDP from the hub side only from "wan": two peers meet
    // through coturn's relay and never directly.
    bool routers_relay_only = false;
    // A route for the limited broadcast (255.255.255.255) on each peer's
    // segment, as a LAN's default route gives it: the LAN beacon needs it.
    bool broadcast_route = false;
};

// Every peer behind a home-like NAT router, coturn in "wan": the world the
// ICE tests connect across.
inline FabricOptions ice_fabric_options(int peers, int delay_ms) {
    FabricOptions o(peers, delay_ms, 0);
    o.routers = true;
    o.wan = true;
    o.coturn = true;
    o.routers_drop_unsolicited = true;
    return o;
}

// The static TURN user of the fabric's coturn.
inline constexpr const char* kFabricTurnUser = "tova";
inline constexpr const char* kFabricTurnPassword = "tova-turn-secret";
inline constexpr const char* kFabricTurnRealm = "tova.test";
inline constexpr int kFabricTurnPort = 3478;

class NetnsFabric {
public:
    // Empty when fabrics can be made here, else why not.
    static std::string unavailable_reason();

    explicit NetnsFabric(const FabricOptions& options);
    ~NetnsFabric();
    NetnsFabric(const NetnsFabric&) = delete;
    NetnsFabric& operator=(const NetnsFabric&) = delete;

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    int peers() const { return options_.peers; }
    const std::string& folder() const { return dir_; }  // sockets and pid files of the switches and wires
    const std::string& name(int peer) const { return names_[static_cast<size_t>(peer)]; }
    std::string address(int peer) const;  // IPv4 text
    // argv words that run a program inside the peer's namespace
    std::vector<std::string> exec_prefix(int peer) const;
    // With routers: the router's namespace, its hub-side (public) address
    // and its address towards the peer.
    const std::string& router_name(int peer) const { return routers_[static_cast<size_t>(peer)]; }
    std::string router_address(int peer) const;
    std::string router_lan_address(int peer) const;
    std::vector<std::string> router_exec_prefix(int peer) const;
    // With wan: its namespace and address.
    const std::string& wan_name() const { return wan_; }
    std::string wan_address() const;
    std::vector<std::string> wan_exec_prefix() const;
    // Restarts the router's miniupnpd with other methods (0: stopped).
    bool set_upnp(int peer, int methods);
    // The pid files of every daemon this fabric started.
    const std::vector<std::string>& daemon_pid_files() const { return pid_files_; }

    // Drops percent of the UDP datagrams every peer receives.
    bool set_loss(int percent);
    // Cuts the peer off (nothing in or out) and joins it again.
    bool cut(int peer);
    bool heal(int peer);

    // A UDP socket bound in the peer's namespace to its address and port
    // (0: any); -1 on failure. The caller closes it.
    int open_udp(int peer, int port) const;
    // The same in "wan" on its address.
    int open_wan_udp(int port) const;

private:
    std::string build();
    std::string build_router(int k, const std::string& wire);
    std::string start_coturn();
    std::string start_miniupnpd(int k, int methods);
    bool daemon(const std::string& command, const std::string& pid_file);
    std::string hub() const;
    bool run_in(int peer, const std::string& command) const;
    bool nft_file(int peer, const std::string& text) const;

    FabricOptions options_;
    std::string dir_;
    std::vector<std::string> names_, routers_;
    std::string wan_;
    std::vector<std::string> pid_files_;
    std::string error_;
    int guard_fd_ = -1;
    pid_t guardian_ = -1;
};

}  // namespace netplay_net
