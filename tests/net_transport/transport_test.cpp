// The session transport on loopback: learned and fixed peers, the checked
// UDP hub, and the receive-side link simulator.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "loopback.h"
#include "net/proto/knet_proto.h"
#include "net/transport/knet_transport.h"

using knet_test::endpoint;
using knet_test::Udp;

namespace {

constexpr uint32_t S = 0x5E55100Du;
constexpr uint32_t M = 0x3A7C4u;

using Bytes = std::vector<uint8_t>;

Bytes hello(uint8_t seat, uint32_t session = S) {
    Bytes b(32);
    b.resize((size_t)knet_proto_encode_hello(b.data(), b.size(), session, M, seat, 4, 3));
    return b;
}
// A HELLO with room for the address cookie (zero: none yet).
Bytes cookie_hello(uint8_t seat, const uint8_t* cookie = nullptr) {
    static const uint8_t none[KNET_HELLO_COOKIE_BYTES] = {};
    Bytes b(32);
    b.resize((size_t)knet_proto_encode_hello_cookie(b.data(), b.size(), S, M, seat, 4, 3, cookie ? cookie : none));
    return b;
}
Bytes ready(uint8_t seat) {
    Bytes b(32);
    b.resize((size_t)knet_proto_encode_ready(b.data(), b.size(), S, M, seat));
    return b;
}
Bytes bye(uint8_t seat) {
    Bytes b(32);
    b.resize((size_t)knet_proto_encode_bye(b.data(), b.size(), S, M, seat));
    return b;
}
Bytes start() {
    Bytes b(32);
    b.resize((size_t)knet_proto_encode_start(b.data(), b.size(), S, M, 0));
    return b;
}
Bytes delay_sync() {
    Bytes b(32);
    b.resize((size_t)knet_proto_encode_delay_sync(b.data(), b.size(), S, M, 9, 50));
    return b;
}

struct Transport {
    KNetTransport t;
    Transport() { knet_transport_init(&t); }
    ~Transport() { knet_transport_shutdown(&t); }
    int port() const { return knet_transport_local_port(&t); }
    // Polls for up to ms; the datagram or empty.
    Bytes recv(int ms = 300) {
        uint8_t buf[KNET_MAX_DATAGRAM];
        uint64_t end = knet_os_monotonic_ms() + (uint64_t)ms;
        do {
            int n = knet_transport_recv(&t, buf, sizeof buf);
            if (n > 0) return Bytes(buf, buf + n);
            if (n < 0) return {};
            knet_os_poll_recv(t.socket, 5);
        } while (knet_os_monotonic_ms() < end);
        return {};
    }
};

// The return-routability step: u's first HELLO is answered, not taken; the
// answer is a HELLO no longer than it with u's cookie. The HELLO echoing it.
Bytes prove(Transport& x, const Udp& u, uint8_t seat) {
    const Bytes first = cookie_hello(seat);
    u.send_to(x.port(), first);
    EXPECT_TRUE(x.recv(100).empty()) << "an unproved HELLO was taken";
    const Bytes challenge = u.recv(300);
    KNetMsg m;
    if (challenge.empty() || knet_proto_decode(challenge.data(), challenge.size(), S, &m) != 0) {
        ADD_FAILURE() << "no challenge for seat " << int(seat);
        return first;
    }
    EXPECT_EQ(m.type, KNET_MSG_HELLO);
    EXPECT_LE(challenge.size(), first.size());
    EXPECT_TRUE(m.hello_has_cookie);
    return cookie_hello(seat, m.hello_cookie);
}

void clear_sim_env() {
    for (const char* v : {"KNET_SIM_LATENCY_MS", "KNET_SIM_LOSS_PCT", "KNET_SIM_JITTER_MS", "KNET_SIM_SEED"})
        unsetenv(v);
}

TEST(Transport, StartRefusals) {
    clear_sim_env();
    Transport x;
    EXPECT_EQ(knet_transport_start_lan(&x.t, "nocolon", nullptr), -1);
    EXPECT_EQ(x.t.kind, 0);
    EXPECT_EQ(knet_transport_start_lan(&x.t, "127.0.0.1:0", "127.0.0.1:0"), -1);  // peer needs a port
    EXPECT_EQ(x.t.kind, 0);
    EXPECT_FALSE(knet_os_socket_valid(x.t.socket));
    EXPECT_EQ(knet_transport_start_lan(&x.t, "127.0.0.1:0", "no-such-host.invalid:5"), -1);
    EXPECT_EQ(knet_transport_start_lan(nullptr, "127.0.0.1:0", nullptr), -1);
    EXPECT_EQ(knet_transport_send(&x.t, "x", 1), -1);  // unbound
    uint8_t b[4];
    EXPECT_EQ(knet_transport_recv(&x.t, b, sizeof b), -1);
    ASSERT_EQ(knet_transport_start_lan(&x.t, "127.0.0.1:0", nullptr), 0);
    EXPECT_EQ(knet_transport_send(&x.t, "x", 1), -1);  // no peer learned yet
    EXPECT_EQ(knet_transport_send(&x.t, "x", 0), -1);
}

// A second transport must not share a port: the kernel would hand each
// datagram to one of the two, and the other would starve without an error.
TEST(Transport, APortInUseIsRefusedAndPortZeroNeverRepeats) {
    clear_sim_env();
    Transport first;
    ASSERT_EQ(knet_transport_start_lan(&first.t, "127.0.0.1:0", nullptr), 0);
    std::string held = endpoint(first.port());
    Transport second;
    EXPECT_EQ(knet_transport_start_lan(&second.t, held.c_str(), nullptr), -1);
    EXPECT_EQ(knet_transport_start_lan_hub(&second.t, held.c_str()), -1);
    EXPECT_FALSE(knet_os_socket_valid(second.t.socket));
    // Enough binds that the kernel's random pick would repeat a port if
    // sharing were allowed.
    std::vector<std::unique_ptr<Transport>> many;
    std::vector<int> ports;
    for (int i = 0; i < 600; ++i) {
        many.push_back(std::make_unique<Transport>());
        ASSERT_EQ(knet_transport_start_lan(&many.back()->t, "127.0.0.1:0", nullptr), 0) << i;
        ports.push_back(many.back()->port());
    }
    ports.push_back(first.port());
    std::sort(ports.begin(), ports.end());
    EXPECT_EQ(std::adjacent_find(ports.begin(), ports.end()), ports.end());
}

TEST(Transport, LearnModeFixesItsPeerThenDropsStrangers) {
    clear_sim_env();
    Transport x;
    ASSERT_EQ(knet_transport_start_lan(&x.t, "127.0.0.1:0", ""), 0);
    knet_transport_expect_match(&x.t, M);
    Udp a, b;
    Bytes one = prove(x, a, 1), two = prove(x, b, 1);
    a.send_to(x.port(), one);
    EXPECT_EQ(x.recv(), one);
    b.send_to(x.port(), two);
    EXPECT_EQ(x.recv(), two);  // still learning: any proved sender is heard
    EXPECT_TRUE(x.t.pending_valid);
    // the session accepted b's datagram last: b becomes the peer
    knet_transport_accept_pending_peer(&x.t);
    ASSERT_TRUE(x.t.has_peer);
    a.send_to(x.port(), one);
    b.send_to(x.port(), two);
    EXPECT_EQ(x.recv(), two);
    EXPECT_TRUE(x.recv(50).empty());
    EXPECT_TRUE(a.recv(50).empty());  // a bound peer challenges nobody
    ASSERT_EQ(knet_transport_send(&x.t, one.data(), one.size()), (int)one.size());
    EXPECT_EQ(b.recv(), one);
    EXPECT_TRUE(a.recv(50).empty());
}

// Before it has a peer a learning transport sends nothing to an address that
// did not prove it hears: a HELLO without its own cookie (none, a wrong one,
// another address's) gets one answer a second and is not taken; another
// match's HELLO and any other type get nothing.
TEST(Transport, LearnModeAnswersOnlyAHelloAndBindsOnlyItsCookie) {
    clear_sim_env();
    Transport x;
    ASSERT_EQ(knet_transport_start_lan(&x.t, "127.0.0.1:0", ""), 0);
    knet_transport_hub_expect_session(&x.t, S);
    knet_transport_expect_match(&x.t, M);
    Udp a, stranger, old_build;
    const Bytes proved = prove(x, a, 1);
    for (int i = 0; i < 5; ++i) a.send_to(x.port(), cookie_hello(1));  // asks again at once
    EXPECT_TRUE(x.recv(100).empty());
    EXPECT_TRUE(a.recv(50).empty()) << "a second answer within the second";
    Bytes other_match = cookie_hello(1);
    knet_put32(other_match.data() + 6, M ^ 1);
    knet_put32(other_match.data() + other_match.size() - 4,
               knet_proto_checksum(other_match.data(), other_match.size() - 4));
    Bytes wrong = proved;
    wrong[14] ^= 1;
    knet_put32(wrong.data() + wrong.size() - 4, knet_proto_checksum(wrong.data(), wrong.size() - 4));
    for (const Bytes& d : {ready(1), bye(1), other_match}) stranger.send_to(x.port(), d);
    a.send_to(x.port(), wrong);
    EXPECT_TRUE(x.recv(100).empty());
    EXPECT_TRUE(stranger.recv(50).empty());
    for (int i = 0; i < 3; ++i) stranger.send_to(x.port(), proved);  // a's cookie from another address
    EXPECT_TRUE(x.recv(100).empty());
    EXPECT_FALSE(x.t.pending_valid);
    EXPECT_FALSE(stranger.recv(100).empty());  // one challenge of its own
    EXPECT_TRUE(stranger.recv(50).empty());
    // an older build's short HELLO hears a short one back, naming this wire version
    old_build.send_to(x.port(), hello(1));
    EXPECT_TRUE(x.recv(100).empty());
    const Bytes back = old_build.recv(300);
    KNetMsg m;
    ASSERT_EQ(back.size(), 18u);
    ASSERT_EQ(knet_proto_decode(back.data(), back.size(), S, &m), 0);
    EXPECT_EQ(m.wire_version, KNET_WIRE_VERSION);
    EXPECT_EQ(m.slot, 0);  // the other seat of the pair
    a.send_to(x.port(), proved);
    EXPECT_EQ(x.recv(), proved);
    EXPECT_TRUE(x.t.pending_valid);
}

TEST(Transport, FixedPeerDropsStrangers) {
    clear_sim_env();
    Udp peer, stranger;
    Transport x;
    ASSERT_EQ(knet_transport_start_lan(&x.t, "127.0.0.1:0", endpoint(peer.port()).c_str()), 0);
    stranger.send_to(x.port(), bye(1));
    peer.send_to(x.port(), hello(1));
    EXPECT_EQ(x.recv(), hello(1));
    EXPECT_TRUE(x.recv(50).empty());
}

struct Hub : ::testing::Test {
    Transport hub;
    Udp g1, g2, g3, spoofer;
    void SetUp() override {
        clear_sim_env();
        ASSERT_EQ(knet_transport_start_lan_hub(&hub.t, "127.0.0.1:0"), 0);
        knet_transport_hub_expect_session(&hub.t, S);
    }
    // u proves its address and its HELLO for the seat pins it; what the session saw.
    Bytes pin(const Udp& u, uint8_t seat) { return through(u, prove(hub, u, seat)); }
    // Sends d from u; returns what the hub's session sees.
    Bytes through(const Udp& u, const Bytes& d) {
        u.send_to(hub.port(), d);
        return hub.recv(150);
    }
};

TEST_F(Hub, LearnsGuestsAndForwards) {
    Bytes h = hello(1);
    EXPECT_EQ(knet_transport_send(&hub.t, h.data(), h.size()), 0);  // nobody known yet: 0, not -1
    const Bytes h1 = prove(hub, g1, 1), h2 = prove(hub, g2, 2), h3 = prove(hub, g3, 3);
    EXPECT_EQ(through(g1, h1), h1);
    EXPECT_EQ(through(g2, h2), h2);
    EXPECT_EQ(g1.recv(), h2);  // forwarded to the seat already known
    EXPECT_EQ(through(g2, ready(2)), ready(2));
    EXPECT_EQ(g1.recv(), ready(2));
    EXPECT_EQ(through(g3, h3), h3);
    EXPECT_EQ(g1.recv(), h3);
    EXPECT_EQ(g2.recv(), h3);
    EXPECT_TRUE(g3.recv(30).empty());  // never back to its sender
    Bytes b1 = bye(1);
    EXPECT_EQ(through(g1, b1), b1);
    EXPECT_EQ(g2.recv(), b1);
    EXPECT_EQ(g3.recv(), b1);
    Bytes st = start();
    EXPECT_EQ(knet_transport_send(&hub.t, st.data(), st.size()), (int)st.size());
    EXPECT_EQ(g1.recv(), st);
    EXPECT_EQ(g2.recv(), st);
    EXPECT_EQ(g3.recv(), st);
}

TEST_F(Hub, ChecksWhatItLearnsAndForwards) {
    ASSERT_FALSE(pin(g1, 1).empty());
    const Bytes h2 = pin(g2, 2);
    ASSERT_FALSE(h2.empty());
    ASSERT_EQ(g1.recv(), h2);
    struct Case {
        const char* what;
        const Udp* from;
        Bytes data;
    };
    Bytes bad_trailer = hello(3);
    bad_trailer.back() ^= 1;
    std::vector<Case> refused = {
        {"bad trailer from a new address", &g3, bad_trailer},
        {"other session word", &g3, hello(3, S ^ 0x100)},
        {"first word of an unknown seat is not HELLO", &g3, bye(3)},
        {"a READY does not pin", &g3, ready(3)},
        {"a HELLO without the cookie", &g3, cookie_hello(3)},
        {"spoofed seat 1 from another address", &spoofer, bye(1)},
        {"spoofed HELLO for a pinned seat", &spoofer, hello(2)},
        {"seat 0 is the hub's own", &spoofer, hello(0)},
        {"seat beyond 7", &spoofer, hello(9)},
        {"a guest's START", &g1, start()},
        {"a guest's DELAY_SYNC", &g1, delay_sync()},
        {"one address claims a second seat", &g1, cookie_hello(4)},
    };
    for (const Case& c : refused) {
        EXPECT_TRUE(through(*c.from, c.data).empty()) << c.what;
        EXPECT_TRUE(g1.recv(20).empty()) << c.what;
        EXPECT_TRUE(g2.recv(20).empty()) << c.what;
    }
    EXPECT_FALSE(hub.t.seat_known[3]);
    EXPECT_FALSE(hub.t.seat_known[4]);
    // the pinned address still speaks for its seat
    EXPECT_EQ(through(g2, bye(2)), bye(2));
    EXPECT_EQ(g1.recv(), bye(2));
    // a short datagram is handed up untouched (the session refuses it)
    Bytes tiny = {1, 2, 3};
    EXPECT_EQ(through(spoofer, tiny), tiny);
    EXPECT_TRUE(g1.recv(20).empty());
}

// A three-seat match pins seats 1 and 2 only: HELLOs for the seats it does
// not have pin nothing and are not forwarded.
TEST_F(Hub, PinsOnlyTheMatchsSeats) {
    knet_transport_hub_expect_seats(&hub.t, 0x7u);
    ASSERT_FALSE(pin(g1, 1).empty());
    for (uint8_t seat = 3; seat < 8; ++seat) {
        EXPECT_TRUE(through(spoofer, cookie_hello(seat)).empty()) << "seat " << int(seat);
        EXPECT_FALSE(hub.t.seat_known[seat]);
    }
    EXPECT_TRUE(g1.recv(30).empty());
    Bytes st = start();
    knet_transport_send(&hub.t, st.data(), st.size());
    EXPECT_TRUE(spoofer.recv(30).empty());  // not even a challenge for an absent seat
    EXPECT_FALSE(pin(g2, 2).empty());
}

// A reflection try: HELLOs for a real seat from one spoofed address, 200 of
// them, and from 200 addresses at once. The victim hears one answer, each
// answer no longer than what asked, and the hub answers a bounded number in
// all; nothing the guests say is forwarded to any of them.
TEST_F(Hub, AFloodOfHellosFromUnprovedAddressesIsAnsweredSparingly) {
    ASSERT_FALSE(pin(g1, 1).empty());
    Udp victim;
    const Bytes ask = cookie_hello(2);
    for (int i = 0; i < 200; ++i) victim.send_to(hub.port(), ask);
    std::vector<std::unique_ptr<Udp>> many;
    for (int i = 0; i < 200; ++i) {
        many.push_back(std::make_unique<Udp>());
        many.back()->send_to(hub.port(), ask);
    }
    for (int pass = 0; pass < 8; ++pass) {
        EXPECT_TRUE(hub.recv(30).empty());
        knet_transport_end_pass(&hub.t);
    }
    int victim_heard = 0;
    while (!victim.recv(30).empty()) ++victim_heard;
    EXPECT_EQ(victim_heard, 1);
    int answered = 0;
    for (auto& u : many) answered += !u->recv(0).empty();
    EXPECT_LE(answered, KNET_TRANSPORT_CHALLENGES_PER_SECOND);
    EXPECT_FALSE(hub.t.seat_known[2]);
    Bytes b1 = bye(1);
    EXPECT_EQ(through(g1, b1), b1);
    EXPECT_TRUE(victim.recv(30).empty());
}

// Random datagrams of every length, some with a good trailer and session
// word, into a hub and a pair transport: nothing is read past a datagram,
// and the hub pins a seat only for a HELLO or READY of the match.
TEST(Transport, FuzzedDatagramsIntoHubAndPair) {
    clear_sim_env();
    Transport hub, pair;
    ASSERT_EQ(knet_transport_start_lan_hub(&hub.t, "127.0.0.1:0"), 0);
    knet_transport_hub_expect_session(&hub.t, S);
    knet_transport_hub_expect_seats(&hub.t, 0x6u);
    ASSERT_EQ(knet_transport_start_lan(&pair.t, "127.0.0.1:0", nullptr), 0);
    knet_transport_hub_expect_session(&pair.t, S);
    Udp from;
    uint32_t x = 20261228u;
    auto rnd = [&] { return x = x * 1664525u + 1013904223u; };
    uint8_t buf[KNET_MAX_DATAGRAM];
    for (int round = 0; round < 40; ++round) {
        for (int i = 0; i < 50; ++i) {
            Bytes d(rnd() % 1600);
            for (auto& b : d) b = (uint8_t)rnd();
            if (d.size() >= 18 && rnd() % 2) {
                knet_put32(d.data(), S);
                d[10] = (uint8_t)(rnd() % 10);
                knet_put32(d.data() + d.size() - 4, knet_proto_checksum(d.data(), d.size() - 4));
            }
            if (d.empty()) d.push_back(0);
            from.send_to(hub.port(), d);
            from.send_to(pair.port(), d);
        }
        knet_os_sleep_micros(2000);
        for (Transport* t : {&hub, &pair}) {
            for (int n; (n = knet_transport_recv(&t->t, buf, sizeof buf)) > 0;) ASSERT_LE(n, (int)sizeof buf);
            knet_transport_end_pass(&t->t);
        }
    }
    for (int seat = 3; seat < 8; ++seat) EXPECT_FALSE(hub.t.seat_known[seat]);
    EXPECT_FALSE(hub.t.seat_known[0]);
}

TEST(Netsim, SettingsAreClampedWithTheirLines) {
    clear_sim_env();
    EXPECT_EQ(knet_netsim_create_from_env(0), nullptr);
    struct Case {
        const char* latency;
        const char* loss;
        const char* jitter;
        bool created;
        uint32_t want_latency, want_loss, want_jitter;
        const char* line;
    } cases[] = {
        {"0", "100", nullptr, true, 0, 90, 0, "KNET_SIM_LOSS_PCT=100 clamped to 90"},
        {"2500", nullptr, nullptr, false, 0, 0, 0, "KNET_SIM_LATENCY_MS=2500 exceeds the 2000 ms ceiling"},
        {"20", nullptr, "50", true, 20, 0, 20, "KNET_SIM_JITTER_MS=50 clamped to the 20 ms latency"},
        {"x5", "7", nullptr, true, 0, 7, 0, "+0ms recv delay, +/-0ms jitter, 7% loss"},
    };
    for (const Case& c : cases) {
        clear_sim_env();
        if (c.latency) setenv("KNET_SIM_LATENCY_MS", c.latency, 1);
        if (c.loss) setenv("KNET_SIM_LOSS_PCT", c.loss, 1);
        if (c.jitter) setenv("KNET_SIM_JITTER_MS", c.jitter, 1);
        testing::internal::CaptureStderr();
        KNetNetsim* s = knet_netsim_create_from_env(1000);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.line), std::string::npos) << err;
        ASSERT_EQ(s != nullptr, c.created) << c.line;
        if (s) {
            EXPECT_EQ(s->latency_ms, c.want_latency);
            EXPECT_EQ(s->loss_pct, c.want_loss);
            EXPECT_EQ(s->jitter_ms, c.want_jitter);
            EXPECT_EQ(s->rng, 0x5EED1234u);
            EXPECT_EQ(s->next_report_ms, 11000u);
            EXPECT_NE(err.find("*** LINK SIMULATOR ENGAGED ***"), std::string::npos);
            testing::internal::CaptureStderr();
            knet_netsim_destroy(s);
            EXPECT_NE(testing::internal::GetCapturedStderr().find("knet: link simulator released"), std::string::npos);
        }
    }
    clear_sim_env();
}

KNetNetsim* sim(uint32_t latency, uint32_t jitter, uint32_t loss, const char* seed) {
    clear_sim_env();
    setenv("KNET_SIM_LATENCY_MS", std::to_string(latency).c_str(), 1);
    setenv("KNET_SIM_JITTER_MS", std::to_string(jitter).c_str(), 1);
    setenv("KNET_SIM_LOSS_PCT", std::to_string(loss).c_str(), 1);
    if (seed) setenv("KNET_SIM_SEED", seed, 1);
    testing::internal::CaptureStderr();
    KNetNetsim* s = knet_netsim_create_from_env(0);
    testing::internal::GetCapturedStderr();
    clear_sim_env();
    return s;
}

void destroy_quietly(KNetNetsim* s) {
    testing::internal::CaptureStderr();
    knet_netsim_destroy(s);
    testing::internal::GetCapturedStderr();
}

TEST(Netsim, DueOrderAndOverflow) {
    KNetNetsim* s = sim(100, 0, 0, nullptr);
    ASSERT_NE(s, nullptr);
    const uint8_t a[] = {1}, b[] = {2, 2}, c[] = {3, 3, 3};
    EXPECT_EQ(knet_netsim_hold(s, b, 2, nullptr, 10), 1);  // due 110, slot 0
    EXPECT_EQ(knet_netsim_hold(s, a, 1, nullptr, 5), 1);   // due 105, slot 1
    EXPECT_EQ(knet_netsim_hold(s, c, 3, nullptr, 10), 1);  // due 110, slot 2
    uint8_t out[16];
    EXPECT_EQ(knet_netsim_due(s, out, sizeof out, nullptr, 104), 0);
    EXPECT_EQ(knet_netsim_due(s, out, sizeof out, nullptr, 200), 1);  // earliest due first
    EXPECT_EQ(knet_netsim_due(s, out, sizeof out, nullptr, 200), 2);  // equal due: lower slot
    EXPECT_EQ(knet_netsim_due(s, out, sizeof out, nullptr, 200), 3);
    EXPECT_EQ(knet_netsim_due(s, out, sizeof out, nullptr, 200), 0);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(knet_netsim_hold(s, a, 1, nullptr, 0), 1);
    EXPECT_EQ(s->queued, 256);
    testing::internal::CaptureStderr();
    EXPECT_EQ(knet_netsim_hold(s, a, 1, nullptr, 0), 0);  // refused: delivered undelayed
    EXPECT_NE(testing::internal::GetCapturedStderr().find("LINK SIMULATOR OVERFLOW"), std::string::npos);
    EXPECT_EQ(s->overflow_total, 1u);
    EXPECT_EQ(s->peak_queued, 256);
    uint8_t big[1201] = {};
    EXPECT_EQ(knet_netsim_hold(s, big, 1201, nullptr, 0), 0);
    EXPECT_EQ(knet_netsim_hold(s, big, 0, nullptr, 0), 0);
    // a held datagram too long for the caller's buffer is dropped with its line
    KNetNetsim* t = sim(10, 0, 0, nullptr);
    EXPECT_EQ(knet_netsim_hold(t, c, 3, nullptr, 0), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(knet_netsim_due(t, out, 2, nullptr, 50), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("dropping a 3-byte datagram into a 2-byte buffer"),
              std::string::npos);
    EXPECT_EQ(t->queued, 0);
    destroy_quietly(s);
    destroy_quietly(t);
}

TEST(Netsim, EqualSeedsGiveEqualDropsAndDelays) {
    auto run = [](const char* seed) {
        KNetNetsim* s = sim(40, 20, 20, seed);
        std::vector<int64_t> fate;
        const uint8_t d[] = {9};
        for (int i = 0; i < 200; ++i) {
            uint64_t held_before = s->held_total;
            knet_netsim_hold(s, d, 1, nullptr, 1000);
            if (s->held_total == held_before) {
                fate.push_back(-1);
                continue;
            }
            for (int k = 0; k < KNET_SIM_SLOTS; ++k) {
                if (s->slots[k].used) {
                    fate.push_back((int64_t)s->slots[k].due_ms - 1000);
                    s->slots[k].used = 0;
                    s->queued--;
                }
            }
        }
        destroy_quietly(s);
        return fate;
    };
    auto a = run("77"), b = run("77"), c = run("78");
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    int drops = 0;
    for (int64_t f : a) {
        if (f < 0) ++drops;
        else EXPECT_TRUE(f >= 20 && f <= 60) << f;
    }
    EXPECT_GT(drops, 15);
    EXPECT_LT(drops, 70);
}

TEST(Netsim, LatencyOnTheRealTransport) {
    clear_sim_env();
    setenv("KNET_SIM_LATENCY_MS", "100", 1);
    Transport x;
    ASSERT_EQ(knet_transport_start_lan(&x.t, "127.0.0.1:0", nullptr), 0);
    testing::internal::CaptureStderr();
    uint8_t buf[64];
    EXPECT_EQ(knet_transport_recv(&x.t, buf, sizeof buf), 0);  // engages the simulator
    clear_sim_env();
    ASSERT_NE(x.t.sim, nullptr);
    Udp peer;
    const Bytes proved = prove(x, peer, 1);
    uint64_t sent = knet_os_monotonic_ms();
    peer.send_to(x.port(), proved);
    Bytes got;
    uint64_t got_at = 0;
    while (knet_os_monotonic_ms() < sent + 1000) {
        int n = knet_transport_recv(&x.t, buf, sizeof buf);
        if (n > 0) {
            got_at = knet_os_monotonic_ms();
            got.assign(buf, buf + n);
            break;
        }
        knet_os_sleep_micros(1000);
    }
    EXPECT_EQ(got, proved);
    EXPECT_GE(got_at, sent + 100);
    // the learned sender comes back out of the simulator with the datagram
    EXPECT_TRUE(x.t.pending_valid);
    EXPECT_EQ(ntohs(x.t.pending_peer.sin_port), peer.port());
    knet_transport_shutdown(&x.t);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(x.t.sim, nullptr);
}

}  // namespace
