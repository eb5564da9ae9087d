// The host's search for a public endpoint and the guest's probe, against
// the fake routers on a driven clock: each method, the fall-through edges,
// the checks that refuse strangers, the announcement and leave's unmap.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fake_router.h"
#include "net/host_relay/knet_host_relay.h"
#include "platform/knet_os.h"

namespace {

using hr_test::FakeRouter;
using hr_test::RouterSetup;

// The relay reads its time through this: context points at the now field of a Host or Guest, so
// timeouts pass when a test adds to now, not with real time.
uint64_t driven(void* context) { return *static_cast<uint64_t*>(context); }

// Keeps the texts the relay hands to the lobby. With refuse set, send returns -1 before storing,
// so sent counts accepted messages and leaves out refused attempts.
struct Lobby {
    std::vector<std::string> sent;
    bool refuse = false;
    static int send(const char* text, void* context) {
        auto* l = static_cast<Lobby*>(context);
        if (l->refuse) return -1;
        l->sent.emplace_back(text);
        return 0;
    }
};

uint16_t free_port() {
    // The search for a port starts between 21000 and 40999 depending on the process id, so test
    // processes running side by side tend to start apart: pid 45000 gives 26000.
    static int next = 21000 + static_cast<int>(getpid() % 20000);
    const int p = knet_udp_find_free_port(next, 500);
    // Moves past the port just handed out, so a later call in this process does not get the same
    // one back while it is still unbound.
    next = p + 1;
    return static_cast<uint16_t>(p);
}

// One relay on the driven clock, pointed at the fake router.
struct Host {
    uint64_t now = 1000000;
    KNetHostRelay* relay = knet_host_relay_create();
    Lobby lobby;
    KNetHostRelayRequest request{};
    std::string stun;
    FakeRouter& router_;
    Host(FakeRouter& r, uint16_t game_port) : router_(r) {
        KNetHostRelayNetwork n;
        knet_host_relay_network_defaults(&n);
        n.now_ms = driven;
        // The relay gets a pointer into this Host, as it does through the request for the lobby
        // and the stun text, so a Host has to stay where it was built.
        n.clock_context = &now;
        snprintf(n.ssdp_address, sizeof n.ssdp_address, "127.0.0.1");
        n.ssdp_port = r.ssdp_port();
        n.natpmp_port = r.natpmp_port();
        snprintf(n.route_path, sizeof n.route_path, "%s", r.route_path().c_str());
        knet_host_relay_set_network(relay, &n);
        // Filled before c_str() is taken below and not changed afterwards; assigning to it later
        // could leave the request with a dangling pointer.
        stun = "127.0.0.1:" + std::to_string(r.stun_port());
        // By position: the second value is 1 for a host and 0 for a guest, then come the game
        // port, the endpoint to probe (null for a host), the STUN server, and the lobby callback
        // with its context.
        request = {1, 1, game_port, nullptr, stun.c_str(), Lobby::send, &lobby};
    }
    ~Host() { knet_host_relay_destroy(&relay); }
    KNetHostRelayStatus status() const {
        KNetHostRelayStatus s;
        knet_host_relay_status(relay, &s);
        return s;
    }
    // Updates every 10 driven ms (a real millisecond between, for the
    // router's thread) until the search is done; the driven time it took.
    uint64_t run_search(uint64_t limit_ms = 30000) {
        // The clock moves after the done check, so a search finished by its first update took 0 ms
        // and one finished by the 21st took 200. At the limit the loop just ends, and the caller
        // must look at port.done to tell the two apart.
        const uint64_t start = now;
        while (now - start < limit_ms) {
            knet_host_relay_update(relay, &request);
            if (status().port.done) break;
            router_.settle();
            now += 10;
        }
        return now - start;
    }
};

// Builds a device description with the services in the order given, as pairs of type with version
// and control URL. The order matters to the version test, which lists version 1 ahead of version
// 2.
std::string description(const std::vector<std::pair<std::string, std::string>>& services) {
    std::string d = "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\"><device><serviceList>";
    for (const auto& s : services)
        d += "<service><serviceType>urn:schemas-upnp-org:service:" + s.first + "</serviceType><controlURL>" +
             s.second + "</controlURL></service>";
    return d + "</serviceList></device></root>";
}

TEST(HostRelaySearch, MethodsAndEdgesAsATable) {
    struct Case {
        const char* name;
        RouterSetup setup;
        const char* method;
        std::string endpoint;  // "G" stands for the game port
        // Also set in two rows that end in NAT-PMP: there the router was asked for a UPnP mapping
        // first, and the search moved on after the refusal or the useless external address.
        std::string action_service;  // the service type of the SOAP actions, empty for none
        // The bounds show which waits were sat out. A silent SSDP costs about 2500 ms, a silent
        // NAT-PMP 800 more (3300) and a silent STUN another 1500 (4800). Rows where SSDP answers
        // but UPnP fails reach NAT-PMP within 300 ms.
        uint64_t min_ms, max_ms;     // driven time the search took
    };
    // Returns a default setup altered by the given lambda, so a row can state its difference
    // inside the initializer.
    auto with = [](auto change) {
        RouterSetup s;
        change(s);
        return s;
    };
    const Case cases[] = {
        {"UPnP", RouterSetup{}, "upnp", "198.51.100.20:G", "WANIPConnection:1", 0, 200},
        {"UPnP version 2 before 1",
         with([](RouterSetup& s) { s.description = description({{"WANIPConnection:1", "/v1"}, {"WANIPConnection:2", "/v2"}}); }),
         "upnp", "198.51.100.20:G", "WANIPConnection:2", 0, 200},
        {"only WANPPPConnection:1",
         with([](RouterSetup& s) { s.description = description({{"WANPPPConnection:1", "ctl/PPP"}}); }), "upnp",
         "198.51.100.20:G", "WANPPPConnection:1", 0, 200},
        {"external address 0.0.0.0: NAT-PMP", with([](RouterSetup& s) { s.external_ip = "0.0.0.0"; }), "nat-pmp",
         "198.51.100.30:G", "WANIPConnection:1", 0, 300},
        {"AddPortMapping refused: NAT-PMP", with([](RouterSetup& s) { s.add_status = 500; }), "nat-pmp",
         "198.51.100.30:G", "WANIPConnection:1", 0, 300},
        {"NAT-PMP grants another port", with([](RouterSetup& s) { s.ssdp = false; s.natpmp_mapped_port = 40123; }),
         "nat-pmp", "198.51.100.30:40123", "", 2500, 2700},
        {"no router: STUN from the game port", with([](RouterSetup& s) { s.ssdp = false; s.natpmp = false; }), "stun",
         "198.51.100.40:40000", "", 3300, 3500},
        {"nothing answers", with([](RouterSetup& s) { s.ssdp = false; s.natpmp = false; s.stun = false; }), "", "",
         "", 4800, 4900},
        {"LOCATION naming another host is refused",
         with([](RouterSetup& s) { s.location_host = "127.0.0.2"; }), "nat-pmp", "198.51.100.30:G", "", 2500, 2700},
        {"SSDP answer from a stranger naming the router",
         with([](RouterSetup& s) { s.ssdp_from_stranger = true; }), "upnp", "198.51.100.20:G", "WANIPConnection:1", 0,
         200},
        {"control URL naming another host is refused",
         with([](RouterSetup& s) {
             s.description = description({{"WANIPConnection:1", "http://127.0.0.3:{port}/ctl"}});
         }),
         "nat-pmp", "198.51.100.30:G", "", 0, 300},
        {"a description answer without a status", with([](RouterSetup& s) { s.raw_description = "HTTP/1.1 20\r\n\r\n"; }),
         "nat-pmp", "198.51.100.30:G", "", 0, 300},
        {"a header block that fills the buffer",
         with([](RouterSetup& s) {
             // Header lines are added up to at least 70000 bytes and no blank line follows, so the
             // end of the headers is not there to be found. The search has to give up on UPnP
             // instead of waiting for it.
             s.raw_description = "HTTP/1.1 200 OK\r\n";
             while (s.raw_description.size() < 70000) s.raw_description += "X-Pad: aaaaaaaaaaaaaaaaaaaaaaaa\r\n";
         }),
         "nat-pmp", "198.51.100.30:G", "", 0, 300},
        {"a STUN answer from a stranger is ignored",
         with([](RouterSetup& s) { s.ssdp = false; s.natpmp = false; s.stun_from_stranger = true; }), "", "", "",
         4800, 4900},
        {"NAT-PMP answer from a stranger is ignored",
         with([](RouterSetup& s) { s.ssdp = false; s.natpmp_from_stranger = true; }), "stun", "198.51.100.40:40000",
         "", 3300, 3500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRouter router(c.setup);
        // A fresh port for each row, because the messages, the mapping request and most endpoints
        // are checked against it.
        const uint16_t port = free_port();
        Host h(router, port);
        const uint64_t took = h.run_search();
        const KNetHostRelayStatus s = h.status();
        std::string endpoint = c.endpoint;
        if (const size_t g = endpoint.find('G'); g != std::string::npos)
            endpoint.replace(g, 1, std::to_string(port));
        EXPECT_EQ(s.role, 1);
        EXPECT_TRUE(s.port.done);
        EXPECT_STREQ(s.port.method, c.method);
        EXPECT_EQ(std::string(s.port.public_endpoint), endpoint);
        // "done" means the search has ended, not that it found something: the rows with an empty
        // method expect it too.
        EXPECT_STREQ(s.port.phase, "done");
        EXPECT_EQ(s.port.game_port, port);
        EXPECT_GE(took, c.min_ms);
        EXPECT_LE(took, c.max_ms);
        const hr_test::Seen seen = router.seen();
        if (!c.action_service.empty()) {
            ASSERT_FALSE(seen.actions.empty());
            // The first action has to be AddPortMapping, so the mapping is made before the
            // external address is known to be usable. That is why leave may have a UPnP mapping to
            // remove after a search that ended in NAT-PMP.
            EXPECT_EQ(seen.actions[0],
                      "\"urn:schemas-upnp-org:service:" + c.action_service + "#AddPortMapping\"");
        }
        // As a std::string, so that == below compares the text and not two pointers.
        const std::string method = c.method;
        if (method == "upnp") {
            EXPECT_EQ(std::string(s.port.message), "Your router forwards UDP port " + std::to_string(port) + " (UPnP).");
            // Request 0 is the GET of the description and request 1 the POST of the mapping. With
            // at(), a missing request throws and fails the test instead of reading past the end.
            const std::string& add = seen.http_requests.at(1);
            EXPECT_NE(add.find("<NewInternalClient>127.0.0.1</NewInternalClient>"), std::string::npos);
            EXPECT_NE(add.find("<NewExternalPort>" + std::to_string(port) + "</NewExternalPort>"), std::string::npos);
            EXPECT_NE(add.find("<NewPortMappingDescription>Tarvo netplay host</NewPortMappingDescription>"),
                      std::string::npos);
            // rfind with position 0 can match at the very start only, so this checks a prefix; the
            // port after the address varies from run to run.
            EXPECT_EQ(seen.http_requests.at(0).rfind("GET /rootDesc.xml HTTP/1.1\r\nHost: 127.0.0.1:", 0), 0u);
        } else if (method == "nat-pmp") {
            // The message must name the port the router granted, which can differ from the game
            // port: the row granting another port expects 40123 here.
            const std::string mapped = endpoint.substr(endpoint.find(':') + 1);
            EXPECT_EQ(std::string(s.port.message), "Your router forwards UDP port " + mapped + " (NAT-PMP).");
        } else if (method == "stun") {
            // Here the message names the local game port, while the public endpoint carries the
            // port STUN saw, 40000 in these rows.
            EXPECT_EQ(std::string(s.port.message),
                      "No UPnP or NAT-PMP router answered. Players reach you only if UDP port " +
                          std::to_string(port) +
                          " is forwarded to this machine; otherwise the lobby server relays the match.");
        } else {
            EXPECT_STREQ(s.port.message,
                         "Could not find a public address for this machine: the lobby server will relay the match.");
            // Silence is accepted after three requests, which fall within the last 1500 ms of the
            // 4800 ms search.
            EXPECT_EQ(seen.stun_requests, 3);
        }
        // announced once, with what was found
        if (!endpoint.empty()) {
            // Further updates after the end of the search give a repeated announcement the chance
            // to show up; the count must still be one.
            for (int i = 0; i < 3; ++i) knet_host_relay_update(h.relay, &h.request);
            ASSERT_EQ(h.lobby.sent.size(), 1u);
            EXPECT_EQ(h.lobby.sent[0], "{\"op\":\"set_host_endpoint\",\"host_endpoint\":\"" + endpoint + "\"}");
            EXPECT_STREQ(h.status().endpoint_sent, endpoint.c_str());
        } else {
            EXPECT_TRUE(h.lobby.sent.empty());
        }
    }
}

// Each block has its own router and host, torn down at the closing brace before the next block
// begins.
TEST(HostRelaySearch, RelativeControlUrlAndOverrides) {
    RouterSetup setup;
    setup.description = description({{"WANIPConnection:1", "ctl/IPConn"}});
    {
        FakeRouter router(setup);
        Host h(router, free_port());
        h.run_search();
        EXPECT_STREQ(h.status().port.method, "upnp");
        // "ctl/IPConn" has no leading slash, so it is resolved against /rootDesc.xml and must be
        // requested as /ctl/IPConn.
        EXPECT_EQ(router.seen().http_requests.at(1).rfind("POST /ctl/IPConn HTTP/1.1\r\n", 0), 0u);
    }
    {
        // The variable is set before the relay is created and stays until the search ends. It
        // belongs to the whole process, so it has to be unset again or the later tests would run
        // without a router.
        setenv("KNET_HOST_RELAY_NO_ROUTER", "1", 1);
        FakeRouter router(RouterSetup{});
        Host h(router, free_port());
        const uint64_t took = h.run_search();
        unsetenv("KNET_HOST_RELAY_NO_ROUTER");
        EXPECT_STREQ(h.status().port.method, "stun");
        // The SSDP and NAT-PMP waits are skipped altogether: reaching STUN past a silent router
        // takes 3300 ms in the table above.
        EXPECT_LE(took, 50u);
        // This router would have answered, so the zero counts show that it was not asked, not that
        // it kept quiet.
        EXPECT_EQ(router.seen().ssdp_searches, 0);
        EXPECT_EQ(router.seen().natpmp_address, 0);
    }
    {
        setenv("KNET_HOST_RELAY_ENDPOINT", "203.0.113.5:7000", 1);
        FakeRouter router(RouterSetup{});
        Host h(router, free_port());
        h.run_search();
        unsetenv("KNET_HOST_RELAY_ENDPOINT");
        const KNetHostRelayStatus s = h.status();
        EXPECT_STREQ(s.port.method, "env");
        EXPECT_STREQ(s.port.public_endpoint, "203.0.113.5:7000");
        EXPECT_STREQ(s.port.message, "Advertising KNET_HOST_RELAY_ENDPOINT (test override).");
        EXPECT_EQ(router.seen().ssdp_searches, 0);
    }
}

TEST(HostRelaySearch, AnnouncementRetriedUntilTaken) {
    FakeRouter router(RouterSetup{});
    Host h(router, free_port());
    // Refusing starts before the search, so an announcement tried in the update that finishes it
    // is refused as well.
    h.lobby.refuse = true;
    h.run_search();
    knet_host_relay_update(h.relay, &h.request);
    // endpoint_sent stays empty after a refused send. It records what the lobby took, not what was
    // tried.
    EXPECT_STREQ(h.status().endpoint_sent, "");
    h.lobby.refuse = false;
    knet_host_relay_update(h.relay, &h.request);
    // The update before this one delivers the announcement; this one shows that it is not sent a
    // second time.
    knet_host_relay_update(h.relay, &h.request);
    EXPECT_EQ(h.lobby.sent.size(), 1u);
    EXPECT_STRNE(h.status().endpoint_sent, "");
}

TEST(HostRelaySearch, PortInUseIsRetriedEveryFiveSeconds) {
    FakeRouter router(RouterSetup{});
    const uint16_t port = free_port();
    knet_socket_t holder = knet_os_socket_create_dgram();
    sockaddr_in a;
    knet_os_resolve_sockaddr(nullptr, port, &a);
    // The test's own socket takes the port before the relay's first update, so the relay finds it
    // in use.
    ASSERT_EQ(knet_os_bind(holder, &a), 0);
    Host h(router, port);
    knet_host_relay_update(h.relay, &h.request);
    EXPECT_EQ(std::string(h.status().port.message), "UDP port " + std::to_string(port) + " is in use; retrying.");
    // The port is freed before the clock moves. From here on the retry interval alone holds the
    // relay back, which the next check relies on.
    knet_os_socket_destroy(&holder);
    h.now += 4990;
    knet_host_relay_update(h.relay, &h.request);
    EXPECT_FALSE(h.status().port.done);
    EXPECT_EQ(std::string(h.status().port.message), "UDP port " + std::to_string(port) + " is in use; retrying.");
    // 4990 + 10 makes exactly 5000 ms since the failed attempt. run_search updates before it
    // advances the clock, so the retry falls on that very moment.
    h.now += 10;
    h.run_search();
    EXPECT_STREQ(h.status().port.method, "upnp");
}

// Leave removes the mapping within 600 ms; release keeps it for the match.
TEST(HostRelaySearch, LeaveUnmapsReleaseKeeps) {
    for (const bool leave : {true, false}) {
        SCOPED_TRACE(leave ? "leave" : "release");
        FakeRouter router(RouterSetup{});
        Host h(router, free_port());
        h.run_search();
        ASSERT_STREQ(h.status().port.method, "upnp");
        // Real time, because the driven clock stands still during the call. The check allows 50 ms
        // on top of the 600.
        const uint64_t t0 = knet_os_monotonic_ms();
        if (leave)
            knet_host_relay_leave(h.relay);
        else
            knet_host_relay_release_port(h.relay);
        EXPECT_LE(knet_os_monotonic_ms() - t0, 650u);
        // Gives the router's thread time to take in a request that was sent just before the call
        // returned.
        router.settle();
        const auto actions = router.seen().actions;
        // A removal would be the last action the router saw. The empty check comes first because
        // back() needs an element.
        const bool deleted = !actions.empty() && actions.back().find("#DeletePortMapping") != std::string::npos;
        EXPECT_EQ(deleted, leave);
        if (leave) {
            EXPECT_EQ(h.status().role, 0);
        }
    }
    // NAT-PMP only, and a UPnP mapping made before the search went on to
    // NAT-PMP (its external address was 0.0.0.0): both are removed
    RouterSetup natpmp_only, both;
    natpmp_only.ssdp = false;
    both.external_ip = "0.0.0.0";
    for (const RouterSetup& setup : {natpmp_only, both}) {
        FakeRouter router(setup);
        Host h(router, free_port());
        h.run_search();
        ASSERT_STREQ(h.status().port.method, "nat-pmp");
        knet_host_relay_leave(h.relay);
        router.settle();
        EXPECT_EQ(router.seen().natpmp_removals, 1);
        const auto actions = router.seen().actions;
        EXPECT_EQ(!actions.empty() && actions.back().find("#DeletePortMapping") != std::string::npos, setup.ssdp);
    }
}

// A guest on the driven clock; its probe target is a socket of the test.
struct Guest {
    uint64_t now = 5000000;
    KNetHostRelay* relay = knet_host_relay_create();
    Lobby lobby;
    std::string target;
    KNetHostRelayRequest request{};
    // The endpoint is copied into target because the request keeps a pointer to its text; a
    // temporary passed by a test is gone after this constructor.
    explicit Guest(const std::string& host_endpoint) : target(host_endpoint) {
        KNetHostRelayNetwork n;
        knet_host_relay_network_defaults(&n);
        n.now_ms = driven;
        n.clock_context = &now;
        knet_host_relay_set_network(relay, &n);
        request = {1, 0, 0, target.c_str(), nullptr, Lobby::send, &lobby};
    }
    ~Guest() { knet_host_relay_destroy(&relay); }
    KNetHostRelayStatus status() const {
        KNetHostRelayStatus s;
        knet_host_relay_status(relay, &s);
        return s;
    }
};

// A bare UDP socket on loopback that a test reads and writes by hand, as a silent host, a stranger
// or a guest.
struct UdpPeer {
    knet_socket_t s;
    uint16_t port;
    UdpPeer() {
        s = knet_os_socket_create_dgram();
        sockaddr_in a;
        // Port 0 lets the system choose a free port; the real number is read back below, after the
        // bind.
        knet_os_resolve_sockaddr("127.0.0.1", 0, &a);
        knet_os_bind(s, &a);
        // Without this the receive loops in the tests would block once the queue is empty instead
        // of ending.
        knet_os_set_nonblocking(s);
        knet_os_local_address(s, &a);
        port = ntohs(a.sin_port);
    }
    ~UdpPeer() { knet_os_socket_destroy(&s); }
};

TEST(HostRelayProbe, AHostThatNeverAnswersIsReportedFailAndProbedAgain) {
    UdpPeer silent;
    Guest g("127.0.0.1:" + std::to_string(silent.port));
    // Driven times at which probes arrived, counted from the start. Six are expected, 400 ms
    // apart: 10, 410, 810 and so on up to 2010.
    std::vector<uint64_t> sends;
    const uint64_t start = g.now;
    // Ends at the first report, or after 400 rounds of 10 ms, that is 4000 ms, well past the last
    // probe.
    for (int i = 0; i < 400 && g.lobby.sent.empty(); ++i) {
        knet_host_relay_update(g.relay, &g.request);
        char buf[256];
        sockaddr_in from;
        int wb;
        while (knet_os_recvfrom(silent.s, buf, sizeof buf, &from, &wb) > 0) sends.push_back(g.now - start);
        // Advanced after the socket is drained, so a probe is noted with the time of the update
        // that sent it.
        g.now += 10;
    }
    // the probe opens on one update and sends from the next
    EXPECT_EQ(sends, (std::vector<uint64_t>{10, 410, 810, 1210, 1610, 2010}));
    ASSERT_EQ(g.lobby.sent.size(), 1u);
    EXPECT_EQ(g.lobby.sent[0], "{\"op\":\"path_report\",\"path\":\"fail\"}");
    EXPECT_STREQ(g.status().path, "fail");
    EXPECT_EQ(g.status().path_reports, 1);
    EXPECT_FALSE(g.status().probing);
    // probed again 20,000 ms later
    g.now += 19900;
    // The loop had added 10 ms after the reporting update, so this is 19,910 ms after the report
    // and still too early. The 200 added next make 20,110, past the limit.
    knet_host_relay_update(g.relay, &g.request);
    EXPECT_FALSE(g.status().probing);
    g.now += 200;
    knet_host_relay_update(g.relay, &g.request);
    EXPECT_TRUE(g.status().probing);
}

// The probe answered by the host's game port, and one answered by a
// stranger who saw the nonce: only the first counts.
TEST(HostRelayProbe, OnlyTheProbedEndpointsAnswerCounts) {
    hr_test::RouterSetup quiet;
    // With every method silent the host has no endpoint to offer, yet its game port must still
    // answer probes.
    quiet.ssdp = quiet.natpmp = quiet.stun = false;
    FakeRouter router(quiet);
    const uint16_t port = free_port();
    Host host(router, port);
    // The first update opens the game port, so it is there before the guest sends its first probe.
    knet_host_relay_update(host.relay, &host.request);
    {
        Guest g("127.0.0.1:" + std::to_string(port));
        // Both relays run on this one thread, so they take turns, with short real sleeps for the
        // datagrams to cross loopback. The guest's clock alone moves; the host's stands still.
        for (int i = 0; i < 300 && g.lobby.sent.empty(); ++i) {
            knet_host_relay_update(g.relay, &g.request);
            usleep(200);
            knet_host_relay_update(host.relay, &host.request);
            usleep(200);
            g.now += 10;
        }
        ASSERT_EQ(g.lobby.sent.size(), 1u);
        EXPECT_EQ(g.lobby.sent[0], "{\"op\":\"path_report\",\"path\":\"direct\"}");
        // At least one, since the guest may have sent another probe before it handled the first
        // answer.
        EXPECT_GE(host.status().port.probes_answered, 1u);
        // cleared by the lobby: probed again at once
        knet_host_relay_path_cleared(g.relay);
        EXPECT_STREQ(g.status().path, "");
        knet_host_relay_update(g.relay, &g.request);
        // Clearing the path also drops the 20,000 ms wait: the very next update probes again.
        EXPECT_TRUE(g.status().probing);
    }
    {
        // a stranger echoes the right answer from another port
        UdpPeer target, stranger;
        Guest g("127.0.0.1:" + std::to_string(target.port));
        for (int i = 0; i < 400 && g.lobby.sent.empty(); ++i) {
            knet_host_relay_update(g.relay, &g.request);
            char buf[256];
            sockaddr_in from;
            int wb;
            int n;
            while ((n = knet_os_recvfrom(target.s, buf, sizeof buf, &from, &wb)) > 0) {
                // "TARVO_HOSTPROBE1 " is 17 bytes and the nonce follows it. Copying everything
                // from byte 17 makes an answer whose content is correct.
                std::string ack = "TARVO_HOSTPROBE1_ACK " + std::string(buf + 17, static_cast<size_t>(n) - 17);
                // Sent from the stranger's socket, so the source port is the one thing wrong with
                // it. The guest must go on waiting and report a failure.
                knet_os_sendto(stranger.s, ack.data(), ack.size(), &from);
            }
            usleep(200);
            g.now += 10;
        }
        ASSERT_EQ(g.lobby.sent.size(), 1u);
        EXPECT_EQ(g.lobby.sent[0], "{\"op\":\"path_report\",\"path\":\"fail\"}");
    }
}

TEST(HostRelayProbe, GamePortAnswersProbesUpTo251Bytes) {
    hr_test::RouterSetup quiet;
    quiet.ssdp = quiet.natpmp = quiet.stun = false;
    FakeRouter router(quiet);
    const uint16_t port = free_port();
    Host host(router, port);
    knet_host_relay_update(host.relay, &host.request);
    UdpPeer guest;
    sockaddr_in to;
    knet_os_resolve_sockaddr("127.0.0.1", port, &to);
    // The answer's prefix is 4 bytes longer than the probe's, so 30 bytes in give 34 out. 251 give
    // 255, the longest answered; 252 would need 256 and get none. 17 is the prefix without a nonce
    // and gets none either; 18 is the shortest that is answered.
    struct Case {
        size_t length;
        int answer;  // length of the answer, 0 none
    } const cases[] = {{30, 34}, {251, 255}, {252, 0}, {300, 0}, {17, 0}, {18, 22}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        std::string probe = "TARVO_HOSTPROBE1 ";
        // Pads the prefix with sevens up to the length under test; for 17 it adds nothing.
        probe.resize(c.length, '7');
        knet_os_sendto(guest.s, probe.data(), probe.size(), &to);
        // The host answers from inside its update, so the probe must have arrived before that
        // call, and the answer needs the second sleep to get back.
        usleep(2000);
        knet_host_relay_update(host.relay, &host.request);
        usleep(2000);
        char buf[512];
        int wb;
        const int n = knet_os_recvfrom(guest.s, buf, sizeof buf, nullptr, &wb);
        // A negative result means that nothing was waiting, which counts here as an answer of
        // length 0.
        EXPECT_EQ(n < 0 ? 0 : n, c.answer);
        if (n > 0) {
            EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "TARVO_HOSTPROBE1_ACK " + probe.substr(17));
        }
    }
}

}  // namespace
