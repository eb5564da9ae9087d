// The host's search and the guest's probe with Debian's miniupnpd in the
// host's router and coturn in "wan": UPnP, NAT-PMP and neither, the
// mapping seen in the router, the guest's report, and no mapping after
// leave.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "net/host_relay/knet_host_relay.h"
#include "netns_fabric.h"
#include "platform/knet_os.h"

namespace {

using netplay_net::ChildProcess;
using netplay_net::FabricOptions;
using netplay_net::monotonic_ms;
using netplay_net::NetnsFabric;

// One fabric for the binary: a host behind router 0 with miniupnpd, the
// guest side and coturn in "wan". The hub segment uses addresses that
// miniupnpd takes as public.
NetnsFabric& fabric() {
    // Built on the first call and shared by the tests after that, so each test sets the router's
    // UPnP mode itself and does not count on what the one before it left.
    static std::unique_ptr<NetnsFabric> f;
    if (!f) {
        FabricOptions o(1, 2, 0);
        o.routers = true;
        o.wan = true;
        o.coturn = true;
        o.upnp_router = 0;
        o.upnp_methods = 1;
        o.hub_subnet = "192.0.3";
        f = std::make_unique<NetnsFabric>(o);
    }
    return *f;
}

// setns moves the calling thread alone into the namespace. Callers therefore run it on a thread
// made for the purpose, and the test's own thread stays where it was.
bool enter(const std::string& ns) {
    const int fd = open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    const bool ok = fd >= 0 && setns(fd, CLONE_NEWNET) == 0;
    // The descriptor is needed for the switch only; the thread stays in the namespace after it is
    // closed.
    if (fd >= 0) close(fd);
    return ok;
}

struct Lobby {
    std::vector<std::string> sent;
    static int send(const char* text, void* context) {
        static_cast<Lobby*>(context)->sent.emplace_back(text);
        return 0;
    }
};

// The host's relay on a thread of its own inside the host's namespace,
// pumped until told to leave.
struct HostSide {
    std::atomic<bool> done{false}, leave{false}, left{false};
    // Written once by the thread, before it sets done. Read it after wait_done has returned true;
    // that order is what makes the plain struct readable without a lock.
    KNetHostRelayStatus status{};
    std::thread thread;
    explicit HostSide(NetnsFabric& f) {
        const std::string stun = f.wan_address() + ":" + std::to_string(netplay_net::kFabricTurnPort);
        // The names are captured by value because the constructor returns while the thread runs.
        // this is captured too, so the object must outlive the thread, which finish ensures by
        // joining.
        thread = std::thread([this, ns = f.name(0), stun] {
            // If the namespace cannot be entered, done stays false and the test fails in
            // wait_done.
            if (!enter(ns)) return;
            KNetHostRelay* relay = knet_host_relay_create();
            KNetHostRelayNetwork net;
            knet_host_relay_network_defaults(&net);
            // /proc/net/route follows the process's main thread, which is in another namespace.
            // thread-self gives the routes this thread sees, and with them the right gateway.
            snprintf(net.route_path, sizeof net.route_path, "/proc/thread-self/net/route");
            knet_host_relay_set_network(relay, &net);
            Lobby lobby;
            const KNetHostRelayRequest q{1, 1, 7777, nullptr, stun.c_str(), Lobby::send, &lobby};
            // An upper limit of one minute, in case leave is not set.
            const uint64_t end_by = monotonic_ms() + 60000;
            while (!leave && monotonic_ms() < end_by) {
                knet_host_relay_update(relay, &q);
                // The status is stored the first time the search is done and left alone
                // afterwards, while the updates go on so that the game port keeps answering the
                // guest's probes.
                if (!done) {
                    KNetHostRelayStatus s;
                    knet_host_relay_status(relay, &s);
                    if (s.port.done) {
                        status = s;
                        done = true;
                    }
                }
                usleep(5000);
            }
            // Called on this thread, so the unmapping requests leave from the host's namespace,
            // and before destroy, while the relay still exists.
            knet_host_relay_leave(relay);
            knet_host_relay_destroy(&relay);
            left = true;
        });
    }
    // A failed ASSERT returns from the test early. Without the join here, destroying a running
    // std::thread would end the whole program.
    ~HostSide() { finish(); }
    bool wait_done(int ms) {
        const uint64_t end_by = monotonic_ms() + static_cast<uint64_t>(ms);
        while (!done && monotonic_ms() < end_by) usleep(10000);
        return done;
    }
    // When this returns, leave has run, so the mapping checks may follow. A second call, such as
    // the one from the destructor, finds nothing to join.
    void finish() {
        leave = true;
        if (thread.joinable()) thread.join();
    }
};

// The guest's report on the host's endpoint, probed from "wan".
std::string guest_report(NetnsFabric& f, const std::string& endpoint) {
    // Written by the thread and read after the join, so it needs no lock. It stays empty if the
    // namespace cannot be entered or no report comes within 10 seconds, and then matches neither
    // expected text.
    std::string report;
    std::thread t([&] {
        if (!enter(f.wan_name())) return;
        KNetHostRelay* relay = knet_host_relay_create();
        Lobby lobby;
        const KNetHostRelayRequest q{1, 0, 0, endpoint.c_str(), nullptr, Lobby::send, &lobby};
        const uint64_t end_by = monotonic_ms() + 10000;
        while (lobby.sent.empty() && monotonic_ms() < end_by) {
            knet_host_relay_update(relay, &q);
            usleep(5000);
        }
        if (!lobby.sent.empty()) report = lobby.sent[0];
        knet_host_relay_destroy(&relay);
    });
    t.join();
    return report;
}

// Runs the words behind a prefix that places the command in a namespace and returns its standard
// output, or an empty string if it could not be started. It waits up to 15 seconds.
std::string run(const std::vector<std::string>& prefix, const std::vector<std::string>& words) {
    std::vector<std::string> argv = prefix;
    argv.insert(argv.end(), words.begin(), words.end());
    ChildProcess p;
    const std::string out = fabric().folder() + "/cmd.out", err = fabric().folder() + "/cmd.err";
    if (!p.start(argv, {}, out, err)) return "";
    p.wait_until(monotonic_ms() + 15000);
    return p.out();
}

// The router's port forwardings as nftables holds them.
std::string forwardings(NetnsFabric& f) {
    return run(f.router_exec_prefix(0), {"/usr/sbin/nft", "list", "chain", "inet", "filter", "prerouting_miniupnpd"});
}

std::string upnp_list(NetnsFabric& f) {
    // With -u upnpc goes straight to the given description and skips discovery; -l lists the
    // router's mappings.
    return run(f.exec_prefix(0), {"/usr/bin/upnpc", "-u", "http://" + f.router_lan_address(0) + ":5000/rootDesc.xml",
                                  "-l"});
}

// miniupnpd answers once its sockets are open.
void settle() { usleep(700 * 1000); }

// A macro because GTEST_SKIP and ASSERT_TRUE return from the function they stand in. The fabric is
// built last, after namespaces and programs have been found.
#define SKIP_WITHOUT_COUNTERPARTS()                                                                     \
    do {                                                                                                \
        const std::string why = NetnsFabric::unavailable_reason();                                      \
        if (!why.empty()) GTEST_SKIP() << "no network namespaces here: " << why;                        \
        if (access("/usr/bin/turnserver", X_OK) != 0 || access("/usr/sbin/miniupnpd", X_OK) != 0 ||     \
            access("/usr/bin/upnpc", X_OK) != 0)                                                        \
            GTEST_SKIP() << "coturn, miniupnpd or miniupnpc is missing (scripts/deps.sh installs them)"; \
        ASSERT_TRUE(fabric().ok()) << fabric().error();                                                 \
    } while (0)

TEST(HostRelayCounterparts, UpnpMapsAndTheGuestGoesDirect) {
    SKIP_WITHOUT_COUNTERPARTS();
    NetnsFabric& f = fabric();
    // Mode 1 leaves UPnP on, 2 is NAT-PMP alone and 0 is neither, as the three tests use it.
    ASSERT_TRUE(f.set_upnp(0, 1));
    settle();
    HostSide host(f);
    ASSERT_TRUE(host.wait_done(20000));
    EXPECT_STREQ(host.status.port.method, "upnp");
    EXPECT_EQ(std::string(host.status.port.public_endpoint), f.router_address(0) + ":7777");
    EXPECT_STREQ(host.status.port.message, "Your router forwards UDP port 7777 (UPnP).");
    // Taken while the host's thread still runs, since finish removes the mapping.
    const std::string listed = upnp_list(f);
    EXPECT_NE(listed.find("UDP  7777->" + f.address(0) + ":7777"), std::string::npos) << listed;
    EXPECT_NE(listed.find("Tarvo netplay host"), std::string::npos) << listed;
    // The guest probes from "wan" while the host's thread goes on pumping; "direct" needs both the
    // router's forwarding and the host's answer.
    EXPECT_EQ(guest_report(f, host.status.port.public_endpoint), "{\"op\":\"path_report\",\"path\":\"direct\"}");
    host.finish();
    EXPECT_EQ(upnp_list(f).find("7777->"), std::string::npos);
    // Looks in nftables as well, so that a rule left behind would show even if miniupnpd no longer
    // listed it.
    EXPECT_EQ(forwardings(f).find("7777"), std::string::npos);
}

TEST(HostRelayCounterparts, NatPmpOnlyMapsThroughNatPmp) {
    SKIP_WITHOUT_COUNTERPARTS();
    NetnsFabric& f = fabric();
    ASSERT_TRUE(f.set_upnp(0, 2));
    settle();
    HostSide host(f);
    ASSERT_TRUE(host.wait_done(20000));
    EXPECT_STREQ(host.status.port.method, "nat-pmp");
    EXPECT_EQ(std::string(host.status.port.public_endpoint), f.router_address(0) + ":7777");
    EXPECT_STREQ(host.status.port.message, "Your router forwards UDP port 7777 (NAT-PMP).");
    EXPECT_NE(forwardings(f).find("7777"), std::string::npos);
    EXPECT_EQ(guest_report(f, host.status.port.public_endpoint), "{\"op\":\"path_report\",\"path\":\"direct\"}");
    host.finish();
    // The NAT-PMP removal is a datagram, so the router may still be handling it when finish
    // returns.
    usleep(300 * 1000);
    EXPECT_EQ(forwardings(f).find("7777"), std::string::npos) << forwardings(f);
}

TEST(HostRelayCounterparts, NeitherGivesStunAndTheGuestFails) {
    SKIP_WITHOUT_COUNTERPARTS();
    NetnsFabric& f = fabric();
    // No settle after this: with neither method on, there are no miniupnpd sockets to wait for.
    ASSERT_TRUE(f.set_upnp(0, 0));
    HostSide host(f);
    ASSERT_TRUE(host.wait_done(20000));
    EXPECT_STREQ(host.status.port.method, "stun");
    // what coturn saw: the router's address; the masquerade kept the port
    EXPECT_EQ(std::string(host.status.port.public_endpoint), f.router_address(0) + ":7777");
    // The address is right but nothing is forwarded. The guest's probe comes from a port the host
    // has not sent to, so the router has no translation that would let it in.
    EXPECT_EQ(guest_report(f, host.status.port.public_endpoint), "{\"op\":\"path_report\",\"path\":\"fail\"}");
    host.finish();
}

}  // namespace
