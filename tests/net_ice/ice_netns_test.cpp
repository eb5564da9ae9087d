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
#include "unix_listener.h"

namespace {

using netplay_net::ChildProcess;
using netplay_net::FabricOptions;
using netplay_net::monotonic_ms;
using netplay_net::NetnsFabric;

// Built by the first call and shared by all tests of the binary, so a filter or a loss rate that
// one test sets stays for the next unless it is taken back. SKIP_WITHOUT_COUNTERPARTS asks for
// namespaces and coturn before it calls this, so a machine without them skips and builds nothing.
NetnsFabric& fabric() {
    static std::unique_ptr<NetnsFabric> f;
    if (!f) {
        f = std::make_unique<NetnsFabric>(netplay_net::ice_fabric_options(2, 1));
    }
    return *f;
}

using netplay_net::listen_unix;

// The command line is prefix, then the program and run_pair's own options, then args. The prefix
// is what puts the program into a namespace.
struct Peer {
    std::vector<std::string> prefix;
    std::vector<std::string> args;
    ChildProcess::Env env = {};
};

// Both lists are indexed by seat: 0 is the offerer.
struct PairResult {
    std::vector<std::string> out, err;
};

// Runs both peers (seat 0 offers) and carries their signals record by
// record; their outputs.
PairResult run_pair(const Peer& a, const Peer& b, const std::string& program = TOVA_ICE_PEER) {
    NetnsFabric& f = fabric();
    const std::string path = f.folder() + "/ice.sock";
    // Listening starts before either program does, so their connect finds the socket.
    int ls = listen_unix(path);
    EXPECT_GE(ls, 0);
    ChildProcess pa, pb;
    const Peer* peers[2] = {&a, &b};
    ChildProcess* procs[2] = {&pa, &pb};
    int fds[2] = {-1, -1};
    // One peer is started and accepted before the next starts. That order alone ties fds[i] to
    // seat i, since this side never reads a seat number from the connection.
    for (int i = 0; i < 2; i++) {
        std::vector<std::string> argv = peers[i]->prefix;
        argv.push_back(program);
        argv.insert(argv.end(), {"--socket", path, "--offerer", i == 0 ? "1" : "0", "--seat", i == 0 ? "0" : "1"});
        argv.insert(argv.end(), peers[i]->args.begin(), peers[i]->args.end());
        const std::string base = f.folder() + "/peer" + std::to_string(i);
        EXPECT_TRUE(procs[i]->start(argv, peers[i]->env, base + ".out", base + ".err"));
        pollfd p{ls, POLLIN, 0};
        // A program that dies before it connects costs ten seconds here and leaves fds[i] at -1,
        // which the loops below pass over.
        if (poll(&p, 1, 10000) == 1) fds[i] = accept(ls, nullptr, nullptr);
        EXPECT_GE(fds[i], 0);
    }
    const unsigned long long end = monotonic_ms() + 130000;  // past the longest --limit-ms a case gives
    int open = 2;
    while (open > 0 && monotonic_ms() < end) {
        // poll ignores a negative descriptor and reports no events for it, so a closed side can
        // keep its place in the array.
        pollfd p[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
        if (poll(p, 2, 200) <= 0) continue;
        for (int i = 0; i < 2; i++) {
            if (fds[i] < 0 || !(p[i].revents & (POLLIN | POLLHUP))) continue;
            KNetIceSignal s;
            // A stream socket keeps no record borders; MSG_WAITALL waits for a whole
            // KNetIceSignal. A shorter count means a hang-up or an error, and that side is
            // finished.
            ssize_t got = recv(fds[i], &s, sizeof s, MSG_WAITALL);
            if (got != static_cast<ssize_t>(sizeof s)) {
                close(fds[i]);
                fds[i] = -1;
                open--;
                continue;
            }
            if (getenv("ICE_TEST_TRACE")) std::fprintf(stderr, "%d kind %u: %s\n", i, s.kind, s.text);
            // The record goes on unchanged, because the receiving peer itself turns local kinds
            // into remote ones. MSG_NOSIGNAL makes a send to a peer that has exited return an
            // error, where SIGPIPE would end the whole test binary. Setting the descriptor to -1
            // keeps open from being lowered twice for one side.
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
    // The outputs are read only after this wait, since a peer prints its result line at its end.
    netplay_net::wait_all({&pa, &pb}, monotonic_ms() + 10000);
    PairResult r;
    for (auto* p : procs) {
        r.out.push_back(p->out());
        r.err.push_back(p->err());
    }
    return r;
}


// Holds both peers to one candidate kind and to a full exchange; 1000 is the peer program's
// default --count. The space after the kind makes it match as a whole word.
void expect_path(const PairResult& r, const std::string& kind) {
    for (size_t i = 0; i < r.out.size(); i++) {
        const std::string& line = r.out[i];
        // Adds the peer's stderr to the report when datagrams are short; the checks below show
        // only the result line.
        if (line.find("received=1000 ") == std::string::npos) ADD_FAILURE() << r.err[i];
        EXPECT_NE(line.find("state=completed path=" + kind + " "), std::string::npos) << line;
        EXPECT_NE(line.find("sent=1000 received=1000 bad=0 drops=0"), std::string::npos) << line;
    }
}

TEST(IceFabric, PeersOnTheHubSegmentPairOverHost) {
    SKIP_WITHOUT_COUNTERPARTS();
    // These peers run in the routers' own namespaces and get no STUN or TURN server, which leaves
    // host candidates only.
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
    // A relayed remote address belongs to the TURN server, so it carries the wan address. The
    // colon stops a longer address with the same beginning from matching.
    for (auto& line : out.out) EXPECT_NE(line.find("remote=" + f.wan_address() + ":"), std::string::npos) << line;
}

}  // namespace

namespace {

// nftables in both routers: UDP to the other router is dropped, so only the
// path through coturn in "wan" is left.
bool block_direct(bool on) {
    NetnsFabric& f = fabric();
    bool ok = true;
    // Each router drops what it forwards to the other one: router 0 filters on router 1's address,
    // and router 1 on router 0's.
    for (int k = 0; k < 2; k++) {
        const std::string file = f.folder() + "/direct" + std::to_string(k) + ".nft";
        FILE* out = std::fopen(file.c_str(), "w");
        if (!out) return false;
        if (on)
            std::fprintf(out,
                         "table inet tova_direct {\n  chain outbound {\n    type filter hook forward priority -5; policy "
                         "accept;\n    ip daddr %s meta l4proto udp drop\n  }\n}\n",
                         f.router_address(1 - k).c_str());
        else
            std::fprintf(out, "delete table inet tova_direct\n");
        // Closing flushes the rules to disk before nft reads them.
        std::fclose(out);
        std::vector<std::string> argv = f.router_exec_prefix(k);
        argv.insert(argv.end(), {"/usr/sbin/nft", "-f", file});
        ChildProcess p;
        // start stands before ok in the condition, so the second router is still handled after the
        // first one failed.
        ok = p.start(argv, {}, file + ".out", file + ".err") && ok;
        p.wait_until(monotonic_ms() + 10000);
        if (p.exit_code() != 0) ADD_FAILURE() << p.err();
        ok = ok && p.exit_code() == 0;
    }
    return ok;
}

// The log lines expected below quote these values: 2000 appears as the stall time and 1000 as the
// early time. Change them together.
const ChildProcess::Env kFastest = {{"KNET_ICE_RELAY_FALLBACK_MS", "2000"},
                                    {"KNET_ICE_RELAY_PRIVATE_MS", "1000"},
                                    {"KNET_ICE_RELAY_DEAD_MS", "2000"}};

std::vector<std::string> servers(bool stun) {
    NetnsFabric& f = fabric();
    std::vector<std::string> a = {"--turn", f.wan_address(), "--user", netplay_net::kFabricTurnUser, "--pass",
                                  netplay_net::kFabricTurnPassword};
    if (stun) a.insert(a.end(), {"--stun", f.wan_address()});
    return a;
}

// The peers are taken by value, so the shared options are appended to copies.
PairResult sessions(Peer a, Peer b, const std::vector<std::string>& more = {}) {
    a.args.insert(a.args.end(), more.begin(), more.end());
    b.args.insert(b.args.end(), more.begin(), more.end());
    return run_pair(a, b, TOVA_ICE_SESSION_PEER);
}

bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

// Compared as exact text; the 2000ms comes from KNET_ICE_RELAY_FALLBACK_MS in kFastest.
const char* kStallLine = "knet_ice: TURN fallback after host/STUN stall (2000ms) — restarting force_relay";

}  // namespace

TEST(IceFallback, AStalledGuestRestartsInRelayOnlyModeAndPlays) {
    SKIP_WITHOUT_COUNTERPARTS();
    NetnsFabric& f = fabric();
    ASSERT_TRUE(block_direct(true));
    // the guest at the smallest settings, the host at the defaults
    auto r = sessions({f.exec_prefix(0), servers(true)}, {f.exec_prefix(1), servers(true), kFastest});
    // Unblocked before the results are checked, so the next test finds the direct path open
    // whatever the checks say.
    block_direct(false);
    // Only seat 1 has the short stall time, so the restart is looked for in its log.
    EXPECT_TRUE(has(r.err[1], kStallLine)) << r.err[1];
    for (auto& o : r.out) EXPECT_TRUE(has(o, "ticks=120 ") && has(o, "path=relay ice=4")) << o;
    EXPECT_EQ(r.out[0].substr(0, 24), r.out[1].substr(0, 24));  // the same ticks and chain
}

TEST(IceFallback, OnlyPrivateRemotesFallBackEarlyAndBadSettingsTakeTheDefaults) {
    SKIP_WITHOUT_COUNTERPARTS();
    NetnsFabric& f = fabric();
    // no STUN: each side sees only the other's 192.168 host candidates
    const ChildProcess::Env out_of_range = {{"KNET_ICE_RELAY_FALLBACK_MS", "100"},
                                            {"KNET_ICE_RELAY_PRIVATE_MS", "999999"},
                                            {"KNET_ICE_RELAY_DEAD_MS", "x"}};
    auto r = sessions({f.exec_prefix(0), servers(false), out_of_range}, {f.exec_prefix(1), servers(false), kFastest});
    EXPECT_TRUE(has(r.err[1], "knet_ice: TURN fallback with RFC1918-only remotes so far — restarting force_relay so "
                              "both sides can gather typ relay (early=1000ms stall=2000ms)"))
        << r.err[1];
    // The host's refused values show up as defaults: 999999 gives early=2500ms and 100 gives
    // stall=5000ms, while the guest's line above keeps its own 1000 and 2000.
    EXPECT_TRUE(has(r.err[0], "RFC1918-only remotes so far — restarting force_relay so both sides can gather typ "
                              "relay (early=2500ms stall=5000ms)"))
        << r.err[0];
    for (auto& o : r.out) EXPECT_TRUE(has(o, "ticks=120 ") && has(o, "path=relay")) << o;
}

TEST(IceFallback, ConnectedWithNothingAcceptedFallsBackAfterTheDeadTime) {
    SKIP_WITHOUT_COUNTERPARTS();
    NetnsFabric& f = fabric();
    // different session words: the pair connects, no datagram is ever accepted
    Peer a{f.exec_prefix(0), servers(true), kFastest}, b{f.exec_prefix(1), servers(true), kFastest};
    // Nine seconds leave room for the two-second dead time and for a second connection over the
    // relay.
    a.args.insert(a.args.end(), {"--session-word", "1", "--limit-ms", "9000"});
    b.args.insert(b.args.end(), {"--session-word", "2", "--limit-ms", "9000"});
    auto r = sessions(a, b);
    // Both sides have the same dead time and either may restart first, so the two logs are
    // searched as one.
    EXPECT_TRUE(has(r.err[0] + r.err[1], kStallLine)) << r.err[0] << r.err[1];
    EXPECT_TRUE(has(r.err[0] + r.err[1], "typ srflx")) << "the first pair was not server-reflexive";
    // The words still differ after the restart, so the path becomes relay while the ticks stay at
    // 0.
    for (auto& o : r.out) EXPECT_TRUE(has(o, "ticks=0 ") && has(o, "path=relay")) << o;
}

TEST(IceFallback, TheEnvironmentCanTurnItOff) {
    SKIP_WITHOUT_COUNTERPARTS();
    NetnsFabric& f = fabric();
    ASSERT_TRUE(block_direct(true));
    ChildProcess::Env off = kFastest;
    off.emplace_back("KNET_ICE_NO_RELAY_FALLBACK", "1");
    // The limit of 5000 ms is well past the 2000 ms stall time, so a fallback that was still on
    // would have shown itself.
    auto r = sessions({f.exec_prefix(0), servers(true), off}, {f.exec_prefix(1), servers(true), off},
                      {"--limit-ms", "5000"});
    block_direct(false);
    for (auto& e : r.err) EXPECT_FALSE(has(e, "TURN fallback")) << e;
    for (auto& o : r.out) EXPECT_TRUE(has(o, "ticks=0 ") && !has(o, "path=relay")) << o;
}

TEST(IceFallback, AMebibyteCrossesTheRelayAtTenPercentLoss) {
    SKIP_WITHOUT_COUNTERPARTS();
    NetnsFabric& f = fabric();
    ASSERT_TRUE(f.set_loss(10));
    // 1048576 bytes are 1024 times 1024. The limit of 120000 ms stays under the 130000 ms for
    // which run_pair carries signals.
    auto r = sessions({f.exec_prefix(0), servers(false)}, {f.exec_prefix(1), servers(false)},
                      {"--force-relay", "1", "--ticks", "10", "--xfer-bytes", "1048576", "--limit-ms", "120000"});
    // The loss belongs to the shared fabric, so it is cleared before the checks.
    f.set_loss(0);
    for (auto& o : r.out) EXPECT_TRUE(has(o, "path=relay") && has(o, "xfer=whole")) << o;
    EXPECT_TRUE(has(r.err[0], "acked (") && has(r.err[0], " (ice)\n")) << r.err[0].substr(0, 2000);
}
