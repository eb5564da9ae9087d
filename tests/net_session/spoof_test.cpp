// A spoofer on loopback that knows the session and match words and speaks
// as another seat from its own address changes nothing in a match.
#include <gtest/gtest.h>

#include "../net_transport/loopback.h"
#include "match_fixture.h"
#include "net/session/session_internal.h"

using knet_test::Match;
using knet_test::LockstepPeer;
using knet_test::Udp;

namespace {

using Bytes = std::vector<uint8_t>;

struct Spoofer {
    Udp sock;
    const uint32_t sw = 0x53455353u;      // the fixture's session word
    const uint32_t mw = 0x4D415443u ^ 7u;  // and its match word
    // Everything a forger would try, as the given seat, at the given tick.
    std::vector<Bytes> forgeries(uint8_t seat, uint32_t tick) {
        std::vector<Bytes> out;
        Bytes b(KNET_MAX_DATAGRAM);
        KNetInputSample rows[21] = {};
        for (int i = 0; i < 21; ++i) {
            rows[i].tick = tick + (uint32_t)i;
            rows[i].length = 4;
            rows[i].payload[0] = 0xAB;
            rows[i].present = 1;
        }
        int n = knet_proto_encode_input(b.data(), b.size(), sw, mw, seat, 0, tick + 20, rows, 21);
        out.emplace_back(b.begin(), b.begin() + n);
        uint32_t acks[4] = {tick + 20, tick + 20, tick + 20, tick + 20};
        n = knet_proto_encode_input_acks(b.data(), b.size(), sw, mw, seat, 0, tick + 20, rows, 21, acks, 3);
        out.emplace_back(b.begin(), b.begin() + n);
        for (uint32_t t = tick; t < tick + 20; ++t) {
            n = knet_proto_encode_input_confirm(b.data(), b.size(), sw, mw, seat, 0, t, 0xBAD0000u + t);
            out.emplace_back(b.begin(), b.begin() + n);
        }
        n = knet_proto_encode_bye(b.data(), b.size(), sw, mw, seat);
        out.emplace_back(b.begin(), b.begin() + n);
        n = knet_proto_encode_start(b.data(), b.size(), sw, mw, tick + 500);
        out.emplace_back(b.begin(), b.begin() + n);
        n = knet_proto_encode_delay_sync(b.data(), b.size(), sw, mw, 20, tick + 3);
        out.emplace_back(b.begin(), b.begin() + n);
        n = knet_proto_encode_hello(b.data(), b.size(), sw, mw, seat, 3, 20);
        out.emplace_back(b.begin(), b.begin() + n);
        return out;
    }
    void spray(const Match& m, uint8_t seat, uint32_t tick) {
        for (const Bytes& d : forgeries(seat, tick))
            for (size_t i = 0; i < m.peers.size(); ++i) sock.send_to(m.port(i), d);
    }
};

void expect_untouched(Match& m, uint8_t delay) {
    EXPECT_TRUE(m.chains_equal());
    for (auto& p : m.peers) {
        SCOPED_TRACE(p->seat);
        KNetSessionStats st;
        knet_session_get_stats(p->s, &st);
        EXPECT_EQ(st.desync, 0u);
        EXPECT_EQ(st.bye_received, 0u);
        EXPECT_EQ(st.gone_mask, 0u);
        EXPECT_EQ(st.delay, delay);
        EXPECT_FALSE(knet_session_peer_disconnected(p->s, 5000));
    }
}

struct SpoofCase {
    const char* name;
    int seats;
    bool hub;
    std::vector<uint8_t> claimed;
};

class Spoof : public ::testing::TestWithParam<SpoofCase> {};

TEST_P(Spoof, AnotherAddressSpeakingForASeatChangesNothing) {
    const SpoofCase& c = GetParam();
    Match m;
    ASSERT_TRUE(m.start(c.seats, c.hub, {3}));
    ASSERT_TRUE(m.run_to(50));
    Spoofer sp;
    for (uint32_t round = 0; round < 5; ++round) {
        for (uint8_t seat : c.claimed) sp.spray(m, seat, m.host().tick + round);
        ASSERT_TRUE(m.run_to(60 + 30 * round));
    }
    ASSERT_TRUE(m.run_to(400));
    expect_untouched(m, 3);
}

// In the hub match seat 5 is not one of the match's, so the hub pins nothing
// for it; neither it nor any other forged seat ends the match or changes its
// inputs.
INSTANTIATE_TEST_SUITE_P(Matches, Spoof,
                         ::testing::Values(SpoofCase{"pair", 2, false, {0, 1}},
                                           SpoofCase{"hub", 3, true, {0, 1, 2, 5}}),
                         [](const ::testing::TestParamInfo<SpoofCase>& i) { return std::string(i.param.name); });

// Once the match gave its word, a BYE ends it only from the bound peer and
// only with that word; it then names the reason.
TEST(SpoofBye, OnlyTheBoundPeerWithTheWordEndsTheMatch) {
    Match m;
    ASSERT_TRUE(m.start(2, false, {3}));
    for (auto& p : m.peers) knet_session_set_bye_word(p->s, 0x600D600Du);
    ASSERT_TRUE(m.run_to(30));
    Spoofer sp;
    Bytes b(32);
    b.resize((size_t)knet_proto_encode_bye_word(b.data(), b.size(), sp.sw, sp.mw, 1, KNET_BYE_QUIT, 0x600D600Du));
    sp.sock.send_to(m.port(0), b);  // the right word, from a stranger's address
    knet_session_set_bye_word(m.peers[1]->s, 0x0BAD0BADu);
    knet_session_send_bye_reason(m.peers[1]->s, KNET_BYE_QUIT);  // the wrong word
    knet_session_set_bye_word(m.peers[1]->s, 0x600D600Du);
    ASSERT_TRUE(m.run_to(60));
    EXPECT_EQ(knet_session_peer_gone_mask(m.peers[0]->s), 0u);
    knet_session_send_bye_reason(m.peers[1]->s, KNET_BYE_SAVED);
    const uint64_t end = knet_os_monotonic_ms() + 1000;
    while (knet_session_peer_gone_mask(m.peers[0]->s) == 0 && knet_os_monotonic_ms() < end) {
        knet_session_pump(m.peers[0]->s);
        knet_os_sleep_micros(1000);
    }
    EXPECT_EQ(knet_session_peer_gone_mask(m.peers[0]->s), 2u);
    EXPECT_EQ(knet_session_peer_bye_reason(m.peers[0]->s, 1), KNET_BYE_SAVED);
    EXPECT_STREQ(knet_session_bye_reason_text(KNET_BYE_SAVED), "saved and left");
}

// A learning pair transport takes no BYE before it fixed its peer, and a
// stranger's BYE does not make the stranger its peer.
TEST(SpoofBye, ALearningPeerTakesNoByeBeforeItsPeer) {
    LockstepPeer host;
    ASSERT_TRUE(host.create(2, 0, 3, 9));
    ASSERT_EQ(knet_session_start_lan(host.s, "127.0.0.1:0", ""), 0);
    Spoofer sp;
    Bytes b(32);
    b.resize((size_t)knet_proto_encode_bye(b.data(), b.size(), host.s->cfg.session_word, host.s->cfg.match_word, 1));
    sp.sock.send_to(knet_session_local_port(host.s), b);
    knet_os_sleep_micros(20000);
    knet_session_pump(host.s);
    EXPECT_EQ(knet_session_peer_gone_mask(host.s), 0u);
    EXPECT_EQ(host.s->transport.has_peer, 0);
}

}  // namespace

namespace {

// A learning host (the Direct IP host's match) whose first HELLOs and READYs
// come from strangers: one of another match (it knows the session word, not
// the launch's session id), one of this match from an address that never
// echoes its cookie (a spoofed source). Neither is bound nor sent anything
// but the one challenge a second; the real guest, arriving after them,
// links and plays.
TEST(SpoofLearn, StrangersFirstDoNotShutTheGuestOut) {
    Match m;
    ASSERT_TRUE(m.start(2, false, {3}));
    Spoofer other_match, spoofed;
    const uint32_t sw = m.host().s->cfg.session_word, mw = m.host().s->cfg.match_word;
    const uint8_t none[KNET_HELLO_COOKIE_BYTES] = {};
    const auto hello = [&](uint32_t match) {
        Bytes b(32);
        b.resize((size_t)knet_proto_encode_hello_cookie(b.data(), b.size(), sw, match, 1, 2, 3, none));
        return b;
    };
    Bytes ready(32);
    ready.resize((size_t)knet_proto_encode_ready(ready.data(), ready.size(), sw, mw, 1));
    const uint64_t until = knet_os_monotonic_ms() + 300;
    while (knet_os_monotonic_ms() < until) {
        other_match.sock.send_to(m.port(0), hello(mw ^ 0x10u));
        spoofed.sock.send_to(m.port(0), hello(mw));
        spoofed.sock.send_to(m.port(0), ready);
        knet_session_pump(m.host().s);
        knet_os_sleep_micros(2000);
    }
    EXPECT_EQ(m.host().s->transport.has_peer, 0);
    EXPECT_TRUE(other_match.sock.recv(20).empty());
    EXPECT_FALSE(spoofed.sock.recv(20).empty());  // its one challenge
    EXPECT_TRUE(spoofed.sock.recv(20).empty());
    ASSERT_TRUE(m.run_to(40));
    EXPECT_TRUE(m.chains_equal());
    EXPECT_EQ(ntohs(m.host().s->transport.peer.sin_port), m.port(1));
    EXPECT_TRUE(other_match.sock.recv(20).empty());
}

}  // namespace
