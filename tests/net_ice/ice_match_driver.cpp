// tova with a lobby's ICE links: before the match starts, the seat's agents
// (the host's one per guest, a guest's one) connect through signals carried
// over a Unix socket, and the connected agents go to the match in the
// launch record's ICE hand-over. Its own options come first and are taken
// out: --ice-socket PATH, --ice-stun HOST, --ice-turn HOST (the fabric's
// TURN user), --ice-force-relay, --ice-wait-ms N.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "frontend/entry.h"
#include "multiplayer/netplay/netplay_launch.h"
#include "runtime/options/run_options.h"
#include "knet_ice.h"
#include "netns_fabric.h"
#include "platform/knet_os.h"

namespace {

int g_sock = -1;

void send_signal(const KNetIceSignal* s, void* seat) {
    KNetIceSignal copy = *s;
    copy.marker = static_cast<uint8_t>(reinterpret_cast<uintptr_t>(seat));
    if (write(g_sock, &copy, sizeof copy) != static_cast<ssize_t>(sizeof copy)) std::perror("ice_driver: write");
}

void destroy_agent(KNetIceAgent* a) {
    std::fprintf(stderr, "ice_driver: agent released by the hand-over\n");
    knet_ice_agent_destroy(a);
}

struct Options {
    std::string socket, stun, turn;
    bool relay = false;
    int wait_ms = 30000;
};

// Connects one agent per guest (host) or one agent (guest); the agents at
// the end of the wait, completed or not.
std::vector<std::pair<uint32_t, KNetIceAgent*>> connect_agents(const Options& o, uint32_t players, uint32_t seat) {
    std::vector<std::pair<uint32_t, KNetIceAgent*>> agents;
    g_sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un u{};
    u.sun_family = AF_UNIX;
    std::snprintf(u.sun_path, sizeof u.sun_path, "%s", o.socket.c_str());
    if (connect(g_sock, reinterpret_cast<sockaddr*>(&u), sizeof u) != 0 ||
        write(g_sock, &seat, sizeof seat) != static_cast<ssize_t>(sizeof seat)) {
        std::perror("ice_driver: signal socket");
        return agents;
    }
    KNetIceConfig c{};
    c.stun_host = o.stun.c_str();
    c.turn_host = o.turn.c_str();
    c.turn_user = netplay_net::kFabricTurnUser;
    c.turn_password = netplay_net::kFabricTurnPassword;
    c.force_relay = o.relay;
    c.offerer = seat == 0;
    for (uint32_t s = seat == 0 ? 1 : seat; s < (seat == 0 ? players : seat + 1); s++) {
        KNetIceAgent* a = knet_ice_agent_create(&c, send_signal, reinterpret_cast<void*>(static_cast<uintptr_t>(s)));
        if (!a) continue;
        knet_ice_agent_start_gathering(a);
        agents.emplace_back(s, a);
    }
    const uint64_t end = knet_os_monotonic_ms() + static_cast<uint64_t>(o.wait_ms);
    while (knet_os_monotonic_ms() < end) {
        bool all = true;
        for (auto& [s, a] : agents) {
            knet_ice_agent_poll(a);
            all = all && knet_ice_agent_state(a) == KNET_ICE_COMPLETED;
        }
        if (all && !agents.empty()) break;
        pollfd p{g_sock, POLLIN, 0};
        while (poll(&p, 1, 5) == 1) {
            KNetIceSignal s;
            if (recv(g_sock, &s, sizeof s, MSG_WAITALL) != static_cast<ssize_t>(sizeof s)) break;
            if (s.kind == KNET_ICE_SIGNAL_LOCAL_DESCRIPTION) s.kind = KNET_ICE_SIGNAL_REMOTE_DESCRIPTION;
            else if (s.kind == KNET_ICE_SIGNAL_LOCAL_CANDIDATE) s.kind = KNET_ICE_SIGNAL_REMOTE_CANDIDATE;
            for (auto& [seat_of, a] : agents)
                if (seat_of == s.marker) knet_ice_agent_push_signal(a, &s);
        }
    }
    for (auto& [s, a] : agents) {
        char kind[16];
        knet_ice_agent_selected_info(a, kind, sizeof kind, nullptr, 0, nullptr, 0);
        std::printf("ice_driver: seat %u agent state=%s path=%s\n", s, knet_ice_state_name(knet_ice_agent_state(a)),
                    kind);
    }
    std::fflush(stdout);
    close(g_sock);
    return agents;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "--ice-force-relay") o.relay = true;
        else if (i + 1 < argc && a == "--ice-socket") o.socket = argv[++i];
        else if (i + 1 < argc && a == "--ice-stun") o.stun = argv[++i];
        else if (i + 1 < argc && a == "--ice-turn") o.turn = argv[++i];
        else if (i + 1 < argc && a == "--ice-wait-ms") o.wait_ms = std::stoi(argv[++i]);
        else rest.push_back(argv[i]);
    }
    rest.push_back(nullptr);
    // The program's own entry, with the links handed to the launch just
    // before the game runs, as a lobby room's hand-over does.
    tova::EntryServices services = tova::program_services();
    const auto run_game = services.run_game;
    services.run_game = [&o, run_game](int count, char** args, const oxbow::RunOptions& options) {
        if (options.netplay) {
            oxbow::GbaNetplayLaunch& launch = *options.netplay;
            auto h = std::make_shared<oxbow::GbaNetplayIceHandover>();
            h->destroy_agent = destroy_agent;
            for (auto& [s, a] : connect_agents(o, launch.players, launch.seat)) {
                if (launch.seat == 0)
                    h->links.push_back({s, a});
                else
                    h->guest_agent = a;
            }
            launch.ice_handover = h;
        }
        return run_game(count, args, options);
    };
    return tova::run_entry(static_cast<int>(rest.size()) - 1, rest.data(), services);
}
