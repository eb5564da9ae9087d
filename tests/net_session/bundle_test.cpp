// What a guest's input bundles carry, seen from a scripted host on a raw
// loopback socket that plays seat 0 of a two-seat match.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "../net_transport/loopback.h"
#include "lockstep_peer.h"
#include "platform/knet_os.h"

using knet_test::LockstepPeer;
using knet_test::Udp;

namespace {

using Bytes = std::vector<uint8_t>;

struct ScriptedHost {
    Udp sock;
    LockstepPeer guest;
    uint32_t sw = 0, mw = 0;
    std::map<uint32_t, KNetInputSample> guest_rows;  // every row the guest sent
    std::vector<std::vector<uint32_t>> bundles;       // ticks of each INPUT, in order
    uint32_t ack = 0;                                 // the ack tick the host reports

    bool start(uint8_t delay) {
        if (!guest.create(2, 1, delay, 3)) return false;
        sw = 0x53455353u;  // the peer fixture's words
        mw = 0x4D415443u ^ 3u;
        std::string ep = "127.0.0.1:" + std::to_string(sock.port());
        if (knet_session_start_lan(guest.s, "127.0.0.1:0", ep.c_str()) != 0) return false;
        Bytes b(64);
        send(b, knet_proto_encode_hello(b.data(), b.size(), sw, mw, 0, 2, delay));
        send(b, knet_proto_encode_ready(b.data(), b.size(), sw, mw, 0));
        send(b, knet_proto_encode_start(b.data(), b.size(), sw, mw, 0));
        for (int i = 0; i < 200 && !knet_session_is_running(guest.s); ++i) {
            knet_session_pump(guest.s);
            knet_os_sleep_micros(500);
        }
        return knet_session_is_running(guest.s);
    }
    void send(Bytes b, int n) {
        b.resize((size_t)n);
        sock.send_to(knet_session_local_port(guest.s), b);
    }
    void read_guest() {
        uint8_t buf[2048];
        KNetMsg m;
        int n;
        while ((n = knet_os_recvfrom(sock.s, buf, sizeof buf, nullptr, nullptr)) > 0) {
            if (knet_proto_decode(buf, (size_t)n, sw, &m) != 0 || m.type != KNET_MSG_INPUT) continue;
            std::vector<uint32_t> ticks;
            for (int i = 0; i < m.row_count; ++i) {
                ticks.push_back(m.rows[i].tick);
                guest_rows[m.rows[i].tick] = m.rows[i];
            }
            bundles.push_back(ticks);
        }
    }
    // The host's (empty) input of a tick and its confirm once the guest's row is known.
    bool feed(uint32_t t) {
        auto it = guest_rows.find(t);
        if (it == guest_rows.end()) return false;
        Bytes b(KNET_MAX_DATAGRAM);
        KNetInputSample mine{};
        mine.tick = t;
        send(b, knet_proto_encode_input(b.data(), b.size(), sw, mw, 0, 0, ack, &mine, 1));
        uint8_t d[64];
        knet_put32(d, t);
        knet_put16(d + 4, 0);
        knet_put16(d + 6, it->second.length);
        memcpy(d + 8, it->second.payload, it->second.length);
        uint32_t digest = knet_proto_checksum(d, 8u + it->second.length);
        send(b, knet_proto_encode_input_confirm(b.data(), b.size(), sw, mw, 0, 0, t, digest));
        return true;
    }
    // Runs the guest to tick `to`, feeding the host's side as it goes.
    bool run(uint32_t to, bool host_acks) {
        uint32_t fed = 0;
        guest.stop_at = to;
        for (int i = 0; i < 20000 && !guest.done(); ++i) {
            guest.step(1);
            knet_os_sleep_micros(100);
            read_guest();
            if (host_acks && !guest_rows.empty()) ack = guest_rows.rbegin()->first;
            while (fed <= to && feed(fed)) ++fed;
        }
        return guest.done();
    }
};

TEST(Bundles, EveryBundleRepeatsTheLastTicks) {
    struct Case {
        uint8_t delay;
        size_t at_least;
    } cases[] = {{2, 3}, {4, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delay);
        ScriptedHost h;
        ASSERT_TRUE(h.start(c.delay));
        ASSERT_TRUE(h.run(80, true));
        // A bundle sent between an advance and the next sample has no row for
        // its newest tick yet, so it carries one row less.
        size_t full = 0, checked = 0;
        for (size_t i = h.bundles.size() / 2; i < h.bundles.size(); ++i) {
            const auto& b = h.bundles[i];
            EXPECT_GE(b.size(), c.at_least - 1);
            full += b.size() >= c.at_least;
            for (size_t k = 1; k < b.size(); ++k) EXPECT_EQ(b[k], b[k - 1] + 1);
            ++checked;
        }
        EXPECT_GT(checked, 10u);
        EXPECT_GE(full * 3, checked);
    }
}

// Between a tick's admission and its sampling the newest tick is not held
// yet: the bundle of what is held goes out once, not again at every pump,
// until 8 ms have passed. The newly sampled tick goes out at once.
TEST(Bundles, AnUnsampledNewestTickSendsNoBundleAtEveryPump) {
    ScriptedHost h;
    ASSERT_TRUE(h.start(2));
    ASSERT_TRUE(h.run(20, true));
    KNetSession* g = h.guest.s;
    uint64_t now = knet_os_monotonic_ms();
    h.guest.frozen_ms = &now;
    uint32_t at = knet_session_sim_tick(g) + 1;
    knet_session_set_sim_tick(g, at);  // admitted, not sampled yet
    auto pumps = [&](int n) {
        for (int i = 0; i < n; ++i) knet_session_pump(g);
        knet_os_sleep_micros(2000);
        h.bundles.clear();
        h.read_guest();
        return h.bundles;
    };
    EXPECT_LE(pumps(1).size(), 1u);
    EXPECT_TRUE(pumps(30).empty());  // nothing new, and no time has passed
    ASSERT_EQ(knet_session_prepare_local_tip(g, at), 1);
    auto fresh = pumps(30);
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_EQ(fresh[0].back(), at + 2u);
    now += 8;
    auto again = pumps(30);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].back(), at + 2u);
}

// Datagrams of one sending pass: each starts right after the one before.
std::vector<std::vector<size_t>> passes(const std::vector<std::vector<uint32_t>>& bundles,
                                        std::vector<std::pair<uint32_t, uint32_t>>* spans) {
    std::vector<std::vector<size_t>> out;
    for (size_t i = 0; i < bundles.size(); ++i) {
        if (i == 0 || bundles[i].front() != bundles[i - 1].back() + 1) {
            out.push_back({});
            spans->push_back({bundles[i].front(), bundles[i].back()});
        }
        out.back().push_back(bundles[i].size());
        spans->back().second = bundles[i].back();
    }
    return out;
}

TEST(Bundles, TowardAPeerThatNeverAcksEveryTickFrom1ThenTheLast64) {
    ScriptedHost h;
    ASSERT_TRUE(h.start(3));
    h.ack = 0;
    ASSERT_TRUE(h.run(30, false));
    std::vector<std::pair<uint32_t, uint32_t>> spans;
    passes(h.bundles, &spans);
    ASSERT_FALSE(spans.empty());
    EXPECT_EQ(spans.back().first, 1u);  // fewer than 64 outstanding: from tick 1
    h.bundles.clear();
    ASSERT_TRUE(h.run(150, false));
    spans.clear();
    auto late = passes(h.bundles, &spans);
    ASSERT_GE(late.size(), 5u);
    for (size_t i = late.size() - 4; i < late.size() - 1; ++i) {
        // newest - 63 .. newest as 21 + 21 + 21 + 1 (the newest may not be sampled yet)
        uint32_t rows = spans[i].second - spans[i].first + 1;
        EXPECT_TRUE(rows == 64 || rows == 63) << rows;
        EXPECT_EQ(late[i][0], 21u);
        EXPECT_EQ(late[i][1], 21u);
        EXPECT_EQ(late[i][2], 21u);
        EXPECT_LE(late[i].size(), 4u);
    }
}

}  // namespace

namespace {

TEST(DelaySync, FromTheHostPendingUntilItsTickOrAtOnceWhenPast) {
    ScriptedHost h;
    ASSERT_TRUE(h.start(3));
    ASSERT_TRUE(h.run(20, true));
    KNetSession* g = h.guest.s;
    uint32_t at = knet_session_sim_tick(g);
    Bytes b(64);
    h.send(b, knet_proto_encode_delay_sync(b.data(), b.size(), h.sw, h.mw, 6, at + 10));
    knet_os_sleep_micros(3000);
    knet_session_pump(g);
    EXPECT_EQ(knet_session_committed_delay(g), 3);  // waits for its tick
    knet_session_set_sim_tick(g, at + 9);
    EXPECT_EQ(knet_session_committed_delay(g), 3);
    knet_session_set_sim_tick(g, at + 10);
    EXPECT_EQ(knet_session_committed_delay(g), 6);
    h.send(b, knet_proto_encode_delay_sync(b.data(), b.size(), h.sw, h.mw, 4, 1));  // already past
    knet_os_sleep_micros(3000);
    knet_session_pump(g);
    EXPECT_EQ(knet_session_committed_delay(g), 4);
}

}  // namespace
