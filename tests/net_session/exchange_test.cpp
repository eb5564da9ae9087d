// The delay-based input exchange between real sessions on loopback.
#include <gtest/gtest.h>

#include <algorithm>

#include "match_fixture.h"
#include "net/session/session_internal.h"
#include "../net_transport/loopback.h"

using knet_test::LockstepPeer;
using knet_test::Match;
using knet_test::Udp;

namespace {

KNetSessionStats stats(const LockstepPeer& p) {
    KNetSessionStats st;
    knet_session_get_stats(p.s, &st);
    return st;
}

TEST(Exchange, PairAdmitsWithEqualChainsAndTheGuestTakesTheHostsDelay) {
    Match m;
    ASSERT_TRUE(m.start(2, false, {4, 7}));
    ASSERT_TRUE(m.run_to(600));
    EXPECT_TRUE(m.chains_equal());
    for (auto& p : m.peers) {
        KNetSessionStats st = stats(*p);
        EXPECT_EQ(st.delay, 4);
        EXPECT_EQ(st.desync, 0u);
        EXPECT_EQ(st.running, 1u);
        EXPECT_GE(st.admitted_count, 600u);
        EXPECT_GT(st.bundles_sent, 0u);
        EXPECT_STREQ(st.path, "lan");
        EXPECT_GE(st.receive_age_ms[1 - p->seat], 0);
        EXPECT_EQ(st.receive_age_ms[p->seat], -1);
    }
    EXPECT_EQ(knet_session_peer_wire_version_mismatch(m.host().s), 0);
    EXPECT_FALSE(knet_session_peer_disconnected(m.host().s, 5000));
}

class HubExchange : public ::testing::TestWithParam<int> {};

TEST_P(HubExchange, AdmitsWithEqualChains) {
    Match m;
    ASSERT_TRUE(m.start(GetParam(), true, {3}));
    ASSERT_TRUE(m.run_to(400));
    EXPECT_TRUE(m.chains_equal());
    for (auto& p : m.peers) EXPECT_EQ(stats(*p).desync, 0u);
}

INSTANTIATE_TEST_SUITE_P(Seats, HubExchange, ::testing::Values(3, 4));

TEST(Exchange, StartFillsTheFirstDelayTicks) {
    Match m;
    ASSERT_TRUE(m.start(2, false, {5}));
    for (int i = 0; i < 2000 && !knet_session_is_running(m.peers[1]->s); ++i) {
        for (auto& p : m.peers) knet_session_pump(p->s);
        knet_os_sleep_micros(200);
    }
    ASSERT_TRUE(knet_session_is_running(m.peers[1]->s));
    for (uint32_t t = 0; t < 5; ++t) {
        KNetInputSample smp;
        ASSERT_TRUE(knet_session_peek_input(m.peers[1]->s, 1, t, &smp)) << t;
        EXPECT_EQ(smp.length, 0);
    }
}

TEST(Exchange, ALostStartIsAnsweredOnTheNextReady) {
    Match m;
    ASSERT_TRUE(m.start(2, false, {3}));
    KNetSession* guest = m.peers[1]->s;
    // The guest speaks first; the host then starts and its START is thrown away.
    for (int i = 0; i < 2000 && !knet_session_is_running(m.host().s); ++i) {
        knet_session_pump(guest);
        knet_session_pump(m.host().s);
        knet_os_sleep_micros(500);
    }
    ASSERT_TRUE(knet_session_is_running(m.host().s));
    knet_os_sleep_micros(5000);
    uint8_t junk[2048];
    while (knet_os_recvfrom(guest->transport.socket, junk, sizeof junk, nullptr, nullptr) > 0) {
    }
    EXPECT_FALSE(knet_session_is_running(guest));
    ASSERT_TRUE(m.run_to(100, 5000));
    EXPECT_TRUE(knet_session_is_running(guest));
    EXPECT_TRUE(m.chains_equal());
}

TEST(Exchange, DelayChangeAtTick100WithDelay3AppliesAt114Everywhere) {
    Match m;
    ASSERT_TRUE(m.start(3, true, {3}));
    ASSERT_TRUE(m.run_to(100));
    EXPECT_EQ(knet_session_request_delay_change(m.host().s, 5), 1);
    EXPECT_EQ(knet_session_request_delay_change(m.host().s, 5), 1);  // re-announced
    ASSERT_TRUE(m.run_to(200));
    EXPECT_TRUE(m.chains_equal());
    for (auto& p : m.peers) {
        SCOPED_TRACE(p->seat);
        ASSERT_GE(p->delay_at.size(), 200u);
        EXPECT_EQ(p->delay_at[113], 3);
        EXPECT_EQ(p->delay_at[114], 5);
        EXPECT_EQ(knet_session_committed_delay(p->s), 5);
    }
    EXPECT_EQ(knet_session_request_delay_change(m.host().s, 5), 0);  // nothing to change
    EXPECT_EQ(knet_session_request_delay_change(m.host().s, 99), 1);   // clamped to 20
    EXPECT_EQ(m.host().s->pending.delay, 20);
}

TEST(Exchange, DelayGrowsAndShrinksMidMatchWithoutStalling) {
    Match m;
    ASSERT_TRUE(m.start(2, false, {2}));
    ASSERT_TRUE(m.run_to(100));
    ASSERT_EQ(knet_session_request_delay_change(m.host().s, 8), 1);
    ASSERT_TRUE(m.run_to(200, 10000));
    EXPECT_EQ(knet_session_committed_delay(m.peers[1]->s), 8);
    ASSERT_EQ(knet_session_request_delay_change(m.host().s, 2), 1);
    ASSERT_TRUE(m.run_to(320, 10000));
    EXPECT_TRUE(m.chains_equal());
    for (auto& p : m.peers) {
        EXPECT_EQ(knet_session_committed_delay(p->s), 2);
        EXPECT_EQ(stats(*p).desync, 0u);
    }
}

TEST(Exchange, RefusalsAndTheirReasons) {
    Match m;
    ASSERT_TRUE(m.start(2, false, {3}));
    KNetSession* g = m.peers[1]->s;
    EXPECT_EQ(knet_session_try_admit(g, 0), 0);
    EXPECT_EQ(stats(*m.peers[1]).stall_reason, (uint32_t)KNET_ADMIT_NOT_RUNNING);
    ASSERT_TRUE(m.run_to(20));
    int calls = m.peers[1]->sample_calls;
    EXPECT_EQ(knet_session_try_admit(g, 25), 0);
    EXPECT_EQ(stats(*m.peers[1]).stall_reason, (uint32_t)KNET_ADMIT_SIM_MISMATCH);
    EXPECT_EQ(m.peers[1]->sample_calls, calls);  // refused before sampling
    KNetSessionStats st = stats(*m.peers[1]);
    EXPECT_GE(st.consecutive_stalls, 1u);
    EXPECT_GE(st.stall_episodes, 1u);
    struct {
        uint32_t reason;
        const char* name;
    } names[] = {{0, "ok"},
                 {1, "not_running"},
                 {2, "state_xfer"},
                 {3, "sim_mismatch"},
                 {4, "desync"},
                 {5, "wait_local_input"},
                 {6, "wait_remote_input"},
                 {7, "wait_confirm"},
                 {8, "unknown"},
                 {0xFFFFFFFF, "unknown"}};
    for (auto n : names) EXPECT_STREQ(knet_admit_stall_name(n.reason), n.name);
}

TEST(Exchange, DifferentRowsForOneTickStopBothSidesWithDesync) {
    Match m;
    ASSERT_TRUE(m.start(2, false, {3}));
    ASSERT_TRUE(m.run_to(30));
    // The guest's copy of a host sample not sampled yet differs from the host's.
    KNetSession* g = m.peers[1]->s;
    uint32_t t = g->admitted + 6;
    KNetInputSample forged{};
    forged.tick = t;
    forged.length = 1;
    forged.payload[0] = 0xEE;
    forged.present = 1;
    knet_ring_store(g->rings[1 + 0], &forged);
    m.run_to(60, 1500);
    for (auto& p : m.peers) {
        KNetSessionStats st = stats(*p);
        EXPECT_EQ(st.desync, 1u) << p->seat;
        EXPECT_EQ(st.stall_reason, (uint32_t)KNET_ADMIT_DESYNC) << p->seat;
        uint32_t tick = 0;
        EXPECT_EQ(knet_session_input_desync(p->s, &tick, nullptr, nullptr), 1);
        EXPECT_EQ(tick, t);
    }
    // a hard resync on both sides clears it and starts a new epoch from tick 0
    for (auto& p : m.peers) {
        knet_session_hard_resync(p->s);
        EXPECT_EQ(knet_session_input_desync(p->s, nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(knet_session_sim_tick(p->s), 0u);
        uint8_t neutral = 0;
        knet_session_prime_delay_inputs(p->s, &neutral, 1);
        p->tick = 0;
    }
    ASSERT_TRUE(m.run_to(40, 5000));
}

TEST(Exchange, ReceiveBudgetIs64DatagramsAPass) {
    LockstepPeer p;
    ASSERT_TRUE(p.create(2, 0, 3, 9));
    Udp peer;
    ASSERT_EQ(knet_session_start_lan(p.s, "127.0.0.1:0", ("127.0.0.1:" + std::to_string(peer.port())).c_str()), 0);
    std::vector<uint8_t> ready(32);
    ready.resize((size_t)knet_proto_encode_ready(ready.data(), ready.size(), p.s->cfg.session_word,
                                                 p.s->cfg.match_word, 1));
    for (int i = 0; i < 100; ++i) peer.send_to(knet_session_local_port(p.s), ready);
    knet_os_sleep_micros(20000);
    knet_session_pump(p.s);
    KNetSessionStats st;
    knet_session_get_stats(p.s, &st);
    EXPECT_EQ(st.datagrams_received, 64u);
    knet_session_pump(p.s);
    knet_session_get_stats(p.s, &st);
    EXPECT_EQ(st.datagrams_received, 100u);
}

// Datagrams too long for the session or that do not decode are skipped in
// the same pass: the good ones queued behind them are still taken.
TEST(Exchange, OneReceivePassReadsPastOverlongAndBrokenDatagrams) {
    LockstepPeer p;
    ASSERT_TRUE(p.create(2, 0, 3, 9));
    Udp peer;
    ASSERT_EQ(knet_session_start_lan(p.s, "127.0.0.1:0", ("127.0.0.1:" + std::to_string(peer.port())).c_str()), 0);
    std::vector<uint8_t> ready(32);
    ready.resize((size_t)knet_proto_encode_ready(ready.data(), ready.size(), p.s->cfg.session_word,
                                                 p.s->cfg.match_word, 1));
    std::vector<uint8_t> overlong(3000, 0x5A), broken = ready;
    broken[12] ^= 0xFF;  // the trailer no longer holds
    for (int i = 0; i < 100; ++i) ASSERT_GT(peer.send_to(knet_session_local_port(p.s), overlong), 0);
    for (int i = 0; i < 50; ++i) peer.send_to(knet_session_local_port(p.s), broken);
    for (int i = 0; i < 10; ++i) peer.send_to(knet_session_local_port(p.s), ready);
    knet_os_sleep_micros(20000);
    knet_session_pump(p.s);
    KNetSessionStats st;
    knet_session_get_stats(p.s, &st);
    EXPECT_EQ(st.datagrams_received, 10u);
    EXPECT_EQ(p.s->transport.skipped_total, 100u);
}

// A flood of them is refused a share at a time: one pass stays short and
// the good datagram behind them comes through in the passes that follow.
TEST(Exchange, AFloodOfBrokenDatagramsIsRefusedAShareAPass) {
    LockstepPeer p;
    ASSERT_TRUE(p.create(2, 0, 3, 9));
    Udp peer;
    ASSERT_EQ(knet_session_start_lan(p.s, "127.0.0.1:0", ("127.0.0.1:" + std::to_string(peer.port())).c_str()), 0);
    std::vector<uint8_t> ready(32);
    ready.resize((size_t)knet_proto_encode_ready(ready.data(), ready.size(), p.s->cfg.session_word,
                                                 p.s->cfg.match_word, 1));
    std::vector<uint8_t> broken = ready;
    broken[12] ^= 0xFF;
    for (int i = 0; i < KNET_TRANSPORT_SKIP_SHARE + 40; ++i) peer.send_to(knet_session_local_port(p.s), broken);
    peer.send_to(knet_session_local_port(p.s), ready);
    knet_os_sleep_micros(20000);
    knet_session_pump(p.s);
    KNetSessionStats st;
    knet_session_get_stats(p.s, &st);
    EXPECT_EQ(st.datagrams_received, 0u);
    knet_session_pump(p.s);
    knet_session_get_stats(p.s, &st);
    EXPECT_EQ(st.datagrams_received, 1u);
}

TEST(Exchange, HelloOfAnotherSeatCountIsIgnoredAltogether) {
    LockstepPeer p;
    ASSERT_TRUE(p.create(2, 1, 3, 9));
    Udp host;
    ASSERT_EQ(knet_session_start_lan(p.s, "127.0.0.1:0", ("127.0.0.1:" + std::to_string(host.port())).c_str()), 0);
    auto send_hello = [&](uint8_t seats, uint8_t version, uint8_t delay) {
        std::vector<uint8_t> h(32);
        h.resize((size_t)knet_proto_encode_hello(h.data(), h.size(), p.s->cfg.session_word, p.s->cfg.match_word, 0,
                                                 seats, delay));
        h[13] = version;
        knet_put32(h.data() + 14, knet_proto_checksum(h.data(), 14));
        host.send_to(knet_session_local_port(p.s), h);
        knet_os_sleep_micros(5000);
        knet_session_pump(p.s);
    };
    send_hello(3, 7, 9);
    EXPECT_EQ(knet_session_peer_wire_version_mismatch(p.s), 0);
    EXPECT_EQ(knet_session_committed_delay(p.s), 3);
    EXPECT_EQ(p.s->state, 1u);
    testing::internal::CaptureStderr();
    send_hello(2, 0, 9);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("speaks wire version 0"), std::string::npos);
    EXPECT_EQ(knet_session_peer_wire_version_mismatch(p.s), -1);
    EXPECT_EQ(p.s->state, 1u);
    send_hello(2, KNET_WIRE_VERSION, 9);
    EXPECT_EQ(p.s->state, 2u);
    EXPECT_EQ(knet_session_committed_delay(p.s), 9);  // the host's delay, taken before running
    send_hello(2, KNET_WIRE_VERSION, 30);            // out of range: kept
    EXPECT_EQ(knet_session_committed_delay(p.s), 9);
}

// A peer of another wire version, as host or as guest, speaks the whole
// handshake of its build (HELLO, READY, and START from a host) and is never
// linked; the same peer speaking our version is.
TEST(Exchange, APeerOfAnotherWireVersionNeverCompletesTheHandshake) {
    struct Case {
        int our_seat;
        uint8_t version;
        bool links;
    };
    const Case cases[] = {{1, 2, false}, {0, 2, false}, {1, KNET_WIRE_VERSION, true}, {0, KNET_WIRE_VERSION, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE("our seat " + std::to_string(c.our_seat) + ", peer version " + std::to_string(c.version));
        LockstepPeer p;
        ASSERT_TRUE(p.create(2, c.our_seat, 3, 9));
        Udp other;
        const std::string to = c.our_seat ? "127.0.0.1:" + std::to_string(other.port()) : "";
        ASSERT_EQ(knet_session_start_lan(p.s, "127.0.0.1:0", to.c_str()), 0);
        const uint32_t sw = p.s->cfg.session_word, mw = p.s->cfg.match_word;
        const uint8_t slot = (uint8_t)(1 - c.our_seat);
        auto sized = [&](std::vector<uint8_t> d, int n) {
            d.resize((size_t)n);
            return d;
        };
        testing::internal::CaptureStderr();
        uint64_t end = knet_os_monotonic_ms() + 600;
        uint8_t cookie[KNET_HELLO_COOKIE_BYTES] = {};  // a learning host's answer
        while (knet_os_monotonic_ms() < end && !knet_session_is_running(p.s)) {
            std::vector<uint8_t> h(32), r(32), st(32);
            h = sized(h, knet_proto_encode_hello_cookie(h.data(), h.size(), sw, mw, slot, 2, 3, cookie));
            h[13] = c.version;
            knet_put32(h.data() + 22, knet_proto_checksum(h.data(), 22));
            r = sized(r, knet_proto_encode_ready(r.data(), r.size(), sw, mw, slot));
            st = sized(st, knet_proto_encode_start(st.data(), st.size(), sw, mw, 0));
            const int port = knet_session_local_port(p.s);
            other.send_to(port, h);
            other.send_to(port, r);
            if (slot == 0) other.send_to(port, st);
            for (int i = 0; i < 20; ++i) {
                knet_session_pump(p.s);
                knet_os_sleep_micros(1000);
            }
            for (std::vector<uint8_t> in; !(in = other.recv(0)).empty();) {
                KNetMsg m;
                if (knet_proto_decode(in.data(), in.size(), sw, &m) == 0 && m.hello_has_cookie && m.hello_cookie[0] | m.hello_cookie[1])
                    memcpy(cookie, m.hello_cookie, sizeof cookie);
            }
        }
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(knet_session_is_running(p.s), c.links);
        if (c.links) {
            EXPECT_EQ(knet_session_peer_wire_version_mismatch(p.s), 0);
            continue;
        }
        EXPECT_EQ(knet_session_peer_wire_version_mismatch(p.s), 2);
        const std::string line = "brinewell: peer slot " + std::to_string(slot) +
                                 " speaks wire version 2, this build " + std::to_string(KNET_WIRE_VERSION) +
                                 " \xe2\x80\x94 not linking";
        EXPECT_NE(err.find(line), std::string::npos) << err;
        EXPECT_EQ(err.find(line), err.rfind(line)) << "logged once";
    }
}

TEST(Exchange, LivenessBeforeAnyPeerWasHeard) {
    LockstepPeer p;
    ASSERT_TRUE(p.create(3, 0, 3, 9));
    ASSERT_EQ(knet_session_start_lan_hub(p.s, "127.0.0.1:0"), 0);
    EXPECT_FALSE(knet_session_peer_disconnected(p.s, 5000));  // 300 s of grace while handshaking
    EXPECT_FALSE(knet_session_peer_disconnected(p.s, 0));
    EXPECT_FALSE(knet_session_peer_slot_disconnected(p.s, 1, 5000));
    EXPECT_FALSE(knet_session_peer_slot_disconnected(p.s, 0, 5000));  // the local seat
    EXPECT_EQ(knet_session_disconnected_peers(p.s, 5000), 0u);
    EXPECT_EQ(knet_session_peer_rx_age_ms(p.s, 1), -1);
    knet_session_touch_peer_liveness(p.s);
    EXPECT_GE(knet_session_peer_rx_age_ms(p.s, 2), 0);
    EXPECT_EQ(knet_session_peer_rx_age_ms(p.s, 0), -1);
    EXPECT_EQ(knet_session_local_slot(nullptr), -1);
    EXPECT_FALSE(knet_session_is_running(nullptr));
}

TEST(Exchange, CreateRefusals) {
    KNetSessionHooks h{};
    h.local_input = &LockstepPeer::local_input;
    h.remote_inputs = &LockstepPeer::remote_inputs;
    struct {
        const char* what;
        uint8_t seats, local, spectator_slot;
        bool hooks_ok;
        bool made;
    } cases[] = {
        {"one seat", 1, 0, 0, true, false},      {"nine seats", 9, 0, 0, true, false},
        {"seat above the count", 2, 3, 0, true, false}, {"spectator slot below the count", 4, 4, 2, true, false},
        {"spectator slot 0", 4, 4, 0, true, true}, {"spectator slot 5", 4, 4, 5, true, true},
        {"missing hooks", 2, 0, 0, false, false}, {"player", 8, 7, 0, true, true},
    };
    for (auto& c : cases) {
        KNetSessionConfig cfg{};
        cfg.seat_count = c.seats;
        cfg.local_seat = c.local;
        cfg.spectator_slot = c.spectator_slot;
        KNetSessionHooks hk = h;
        if (!c.hooks_ok) hk.remote_inputs = nullptr;
        KNetSession* s = knet_session_create(&cfg, &hk);
        EXPECT_EQ(s != nullptr, c.made) << c.what;
        if (s && c.local == c.seats) {
            EXPECT_TRUE(knet_session_is_observer(s));
        }
        knet_session_destroy(s);
    }
    EXPECT_EQ(knet_session_create(nullptr, &h), nullptr);
    knet_session_destroy(nullptr);
}

TEST(Exchange, ASpectatorThroughTheHubSendsNoInputAndAdmitsTheSameRows) {
    Match m;
    ASSERT_TRUE(m.start(2, true, {3}));
    auto spectator = std::make_unique<LockstepPeer>();
    ASSERT_TRUE(spectator->create(2, 2, 3, 7));
    std::string hub = "127.0.0.1:" + std::to_string(m.port(0));
    ASSERT_EQ(knet_session_start_lan(spectator->s, "127.0.0.1:0", hub.c_str()), 0);
    EXPECT_TRUE(knet_session_is_observer(spectator->s));
    m.peers.push_back(std::move(spectator));
    ASSERT_TRUE(m.run_to(300));
    EXPECT_TRUE(m.chains_equal());
    KNetSessionStats st = stats(*m.peers[2]);
    EXPECT_EQ(st.bundles_sent, 0u);
    EXPECT_EQ(m.peers[2]->sample_calls, 0);
    EXPECT_EQ(knet_session_state_begin(m.peers[2]->s, 5, 0, "x", 1), -1);  // an observer cannot send a state
}

}  // namespace
