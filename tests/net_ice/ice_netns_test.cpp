// Real agents in the namespace fabric, one peer program each: on the hub
// segment they pair over host candidates, behind NAT routers over the
// server-reflexive ones that coturn (STUN) gives, and in relay-only mode
// through coturn's TURN. Needs root; one fabric for the binary.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "knet_ice.h"
#include "ice_fabric_skip.h"
#include "netns_fabric.h"

namespace {

using netplay_net::ChildProcess;
using netplay_net::FabricOptions;
using netplay_net::monotonic_ms;
using netplay_net::NetnsFabric;

NetnsFabric& fabric() {
    static std::unique_ptr<NetnsFabric> f;
    if (!f) {
        FabricOptions o(2, 1, 0);
        o.routers = true;
        o.wan = true;
        o.coturn = true;
        o.routers_drop_unsolicited = true;
        f = std::make_unique<NetnsFabric>(o);
    }
    return *f;
}

int listen_unix(const std::string& path) {
    unlink(path.c_str());
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un u{};
    u.sun_family = AF_UNIX;
    std::snprintf(u.sun_path, sizeof u.sun_path, "%s", path.c_str());
    if (bind(s, reinterpret_cast<sockaddr*>(&u), sizeof u) != 0 || listen(s, 2) != 0) {
        close(s);
        return -1;
    }
    return s;
}

struct Peer {
    std::vector<std::string> prefix;
    std::vector<std::string> args;
};

// Runs both peers and carries their signals record by record; the two
// result lines.
std::vector<std::string> run_pair(const Peer& a, const Peer& b) {
    NetnsFabric& f = fabric();
    const std::string path = f.folder() + "/ice.sock";
    int ls = listen_unix(path);
    EXPECT_GE(ls, 0);
    ChildProcess pa, pb;
    const Peer* peers[2] = {&a, &b};
    ChildProcess* procs[2] = {&pa, &pb};
    int fds[2] = {-1, -1};
    for (int i = 0; i < 2; i++) {
        std::vector<std::string> argv = peers[i]->prefix;
        argv.push_back(TOVA_ICE_PEER);
        argv.insert(argv.end(), {"--socket", path, "--offerer", i == 0 ? "1" : "0"});
        argv.insert(argv.end(), peers[i]->args.begin(), peers[i]->args.end());
        const std::string base = f.folder() + "/peer" + std::to_string(i);
        EXPECT_TRUE(procs[i]->start(argv, {}, base + ".out", base + ".err"));
        pollfd p{ls, POLLIN, 0};
        if (poll(&p, 1, 10000) == 1) fds[i] = accept(ls, nullptr, nullptr);
        EXPECT_GE(fds[i], 0);
    }
    const unsigned long long end = monotonic_ms() + 45000;
    int open = 2;
    while (open > 0 && monotonic_ms() < end) {
        pollfd p[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
        if (poll(p, 2, 200) <= 0) continue;
        for (int i = 0; i < 2; i++) {
            if (fds[i] < 0 || !(p[i].revents & (POLLIN | POLLHUP))) continue;
            KNetIceSignal s;
            ssize_t got = recv(fds[i], &s, sizeof s, MSG_WAITALL);
            if (got != static_cast<ssize_t>(sizeof s)) {
                close(fds[i]);
                fds[i] = -1;
                open--;
                continue;
            }
            if (getenv("ICE_TEST_TRACE")) std::fprintf(stderr, "%d kind %u: %s\n", i, s.kind, s.text);
            if (fds[1 - i] >= 0 && send(fds[1 - i], &s, sizeof s, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof s)) {
                close(fds[1 - i]);
                fds[1 - i] = -1;
                open--;
            }
        }
    }
    for (int fd : fds)
        if (fd >= 0) close(fd);
    close(ls);
    netplay_net::wait_all({&pa, &pb}, monotonic_ms() + 10000);
    std::vector<std::string> out;
    for (auto* p : procs) {
        out.push_back(p->out());
        if (p->out().find("received=1000 ") == std::string::npos) ADD_FAILURE() << p->err();
    }
    return out;
}


void expect_path(const std::vector<std::string>& out, const std::string& kind) {
    for (auto& line : out) {
        EXPECT_NE(line.find("state=completed path=" + kind + " "), std::string::npos) << line;
        EXPECT_NE(line.find("sent=1000 received=1000 bad=0 drops=0"), std::string::npos) << line;
    }
}

TEST(IceFabric, PeersOnTheHubSegmentPairOverHost) {
    SKIP_WITHOUT_COUNTERPARTS();
    NetnsFabric& f = fabric();
    auto out = run_pair({f.router_exec_prefix(0), {"--bind", f.router_address(0)}},
                        {f.router_exec_prefix(1), {"--bind", f.router_address(1)}});
    expect_path(out, "host");
}

TEST(IceFabric, PeersBehindNatRoutersPairOverServerReflexive) {
    SKIP_WITHOUT_COUNTERPARTS();
    NetnsFabric& f = fabric();
    const std::vector<std::string> stun = {"--stun", f.wan_address()};
    auto out = run_pair({f.exec_prefix(0), stun}, {f.exec_prefix(1), stun});
    expect_path(out, "srflx");
}

TEST(IceFabric, RelayOnlyPeersPairThroughTurn) {
    SKIP_WITHOUT_COUNTERPARTS();
    NetnsFabric& f = fabric();
    const std::vector<std::string> relay = {"--stun", f.wan_address(), "--turn", f.wan_address(), "--user",
                                            netplay_net::kFabricTurnUser, "--pass", netplay_net::kFabricTurnPassword,
                                            "--force-relay", "1"};
    auto out = run_pair({f.exec_prefix(0), relay}, {f.exec_prefix(1), relay});
    expect_path(out, "relay");
    for (auto& line : out) EXPECT_NE(line.find("remote=" + f.wan_address() + ":"), std::string::npos) << line;
}

}  // namespace
