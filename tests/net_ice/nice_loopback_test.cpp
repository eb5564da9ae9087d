// Real libnice agents in this process on 127.0.0.1: a connection, a
// thousand datagrams each way, and agents destroyed while traffic flows
// (the ThreadSanitizer pass runs this too).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "ice_pair.h"

namespace {

using ice_test::IcePair;

// No STUN or TURN host is set and the agent is bound to loopback, so only host candidates can form
// a pair. A pair needs one side with offerer true and one with false.
KNetIceConfig loopback(bool offerer) {
    KNetIceConfig c{};
    c.bind_address = "127.0.0.1";
    c.offerer = offerer;
    return c;
}

// Sends count numbered datagrams from one agent and takes them at the other,
// a few at a time so the receive ring never fills.
int exchange(IcePair& p, KNetIceAgent* from, KNetIceAgent* to, int count) {
    // next is the number of the datagram to send, got both the count received and the number
    // expected next.
    int next = 0, got = 0;
    uint8_t buf[2048];
    // Bounds the wait: with a sleep of a millisecond per pass, a lost datagram ends the loop after
    // some twenty seconds, and the short count is returned.
    for (int spins = 0; got < count && spins < 20000; spins++) {
        // At most 20 per pass, so a thousand datagrams take at least 50 passes and the receiver is
        // drained after each batch.
        for (int i = 0; i < 20 && next < count; i++, next++) {
            uint8_t d[600];
            // The low byte of the number fills the datagram and the full number then overwrites
            // the start. Datagram 300 ends in 300 & 0xff = 44, so the last byte shows that the
            // tail arrived too.
            std::memset(d, next & 0xff, sizeof d);
            std::memcpy(d, &next, sizeof next);
            if (knet_ice_agent_send(from, d, sizeof d) != static_cast<int>(sizeof d)) return -1;
        }
        usleep(1000);
        p.step();
        size_t n = 0;
        while (knet_ice_agent_recv(to, buf, sizeof buf, &n) == 0) {
            int seq = -1;
            std::memcpy(&seq, buf, sizeof seq);
            // Order is checked strictly: a gap, a repeat, a swap or a wrong length returns -2 at
            // once instead of being waited out.
            if (n != 600 || seq != got || buf[599] != (seq & 0xff)) return -2;
            got++;
        }
    }
    return got;
}

TEST(NiceLoopback, HostPairCarriesAThousandEachWay) {
    IcePair p(loopback(true), loopback(false));
    ASSERT_NE(p.a(), nullptr);
    ASSERT_NE(p.b(), nullptr);
    // Before the agents have started and connected, a send has to fail and not queue the datagram.
    EXPECT_EQ(knet_ice_agent_send(p.a(), "x", 1), -1);
    p.start();
    ASSERT_TRUE(p.connect(10000)) << knet_ice_state_name(knet_ice_agent_state(p.a())) << " "
                                  << knet_ice_state_name(knet_ice_agent_state(p.b()));
    EXPECT_EQ(ice_test::path_kind(p.a()), "host");
    char local[96], remote[96];
    // Only the addresses are wanted, so the first buffer is null with size 0.
    knet_ice_agent_selected_info(p.b(), nullptr, 0, local, sizeof local, remote, sizeof remote);
    EXPECT_EQ(std::string(local).rfind("127.0.0.1:", 0), 0u) << local;
    EXPECT_EQ(exchange(p, p.a(), p.b(), 1000), 1000);
    EXPECT_EQ(exchange(p, p.b(), p.a(), 1000), 1000);
    EXPECT_EQ(knet_ice_agent_recv_drops(p.a()), 0u);
    EXPECT_EQ(knet_ice_agent_remote_only_private(p.a()), 1);
}

TEST(NiceLoopback, TwoHundredAgentsDestroyedWhileTrafficFlows) {
    // A fixed seed repeats the teardown schedule from run to run; the timing of the threads still
    // varies.
    std::mt19937 rng(200);
    int destroyed = 0, connected = 0;
    for (int round = 0; round < 10; round++) {
        std::vector<std::unique_ptr<IcePair>> pairs;
        for (int i = 0; i < 10; i++) {
            pairs.push_back(std::make_unique<IcePair>(loopback(true), loopback(false)));
            ASSERT_NE(pairs.back()->a(), nullptr);
            pairs.back()->start();
        }
        // each pair is torn down at a moment of its own: before, during or
        // well after connecting, one side first
        std::vector<int> end_at(pairs.size());
        // The latest value is 249, and the second side goes three steps later, at 252. Both fall
        // inside the 260 steps, so the sweep after the loop normally finds nothing left.
        for (auto& e : end_at) e = static_cast<int>(rng() % 250);
        for (int t = 0; t < 260; t++) {
            for (size_t i = 0; i < pairs.size(); i++) {
                IcePair& p = *pairs[i];
                if (!p.a() && !p.b()) continue;
                p.step();
                uint8_t d[256] = {1};
                uint8_t b[2048];
                size_t n;
                for (KNetIceAgent* x : {p.a(), p.b()}) {
                    if (!x) continue;
                    // The result is ignored on purpose: a send may fail before the pair connects
                    // or after the other side is gone.
                    knet_ice_agent_send(x, d, sizeof d);
                    while (knet_ice_agent_recv(x, b, sizeof b, &n) == 0) {
                    }
                }
                if (t == end_at[i]) {
                    // The state has to be read before either side is destroyed.
                    connected += knet_ice_agent_state(p.a()) >= KNET_ICE_CONNECTED;
                    // Either side may go first; the one left keeps sending to a vanished peer
                    // until it is destroyed three steps later.
                    if (rng() % 2)
                        p.destroy_a();
                    else
                        p.destroy_b();
                    destroyed++;
                } else if (t == end_at[i] + 3) {
                    // Counts the side that is still there, so each pair adds two in total
                    // whichever went first.
                    destroyed += (p.a() != nullptr) + (p.b() != nullptr);
                    p.destroy_a();
                    p.destroy_b();
                }
            }
            usleep(1000);
        }
        for (auto& p : pairs) {
            destroyed += (p->a() != nullptr) + (p->b() != nullptr);
            p->destroy_a();
            p->destroy_b();
        }
    }
    // 10 rounds of 10 pairs with 2 agents each. The count of connected pairs below has only a low
    // bound, since many are torn down before they can connect.
    EXPECT_EQ(destroyed, 200);
    EXPECT_GT(connected, 10);
}

}  // namespace
