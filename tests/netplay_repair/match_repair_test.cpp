// The repair in running matches: two matches in one process over loopback
// with the repair attached, one peer's state forced apart in a way the
// rollback driver cannot mend (kept apart through its replays too).
#include <gtest/gtest.h>

#include <memory>

#include "../netplay/udp_relay.h"
#include "../netplay_match/match_pair.h"
#include "multiplayer/netplay_repair/match_repair.h"

namespace oxbow {
namespace {

using match_test::Pair;

constexpr std::size_t kStrayByte = 0x30000;  // EWRAM the link cartridge leaves alone

struct RepairedPair {
    // With a non-zero hold, the last guest reaches seat 0 through a relay that
    // holds each of its RB_POSTs back that long: seat 0's repair then forks on
    // the guest first, while seat 0 still waits for the guest's POST. The
    // guest's BEGINs are held a second, so that seat 0's repair is the one
    // both follow (the lower seat's wins) whichever seat saw the divergence
    // first.
    std::unique_ptr<netplay_test::UdpRelay> relay;
    int held = 0;
    Pair pair;
    std::vector<std::shared_ptr<const GbaNetplayRepair>> repairs;
    // Each driver stop on a divergence, as "seat S: partition", in order.
    std::vector<std::string> stops;
    std::vector<bool> stopped;

    void note_stops() {
        stopped.resize(pair.peers.size());
        for (std::size_t s = 0; s < pair.peers.size(); ++s) {
            const char* part = nullptr;
            const KNetRbDriver* d = pair.peers[s].match->driver;
            const bool now = d && knet_rb_driver_desync_stop(d, nullptr, &part, nullptr, nullptr);
            if (now && !stopped[s]) stops.push_back("seat " + std::to_string(s) + ": " + (part ? part : "?"));
            stopped[s] = now;
        }
    }

    bool open(std::uint32_t seats, std::uint32_t finish_tick, std::uint64_t hold_posts_ms = 0) {
        if (hold_posts_ms) {
            relay = std::make_unique<netplay_test::UdpRelay>();
            const std::uint32_t word = match_test::options(seats, 0, true, 0).session_config.session_word;
            relay->set_guest_filter(netplay_test::hold_messages(
                word,
                [hold_posts_ms](const KNetMsg& m) -> std::uint64_t {
                    if (m.type == KNET_MSG_RB_POST) return hold_posts_ms;
                    return m.type == KNET_MSG_RB_SYNC && m.rb_kind == 1 ? 1000 : 0;
                },
                held));
            pair.route_last_guest = [this](std::uint16_t port) {
                relay->set_host_port(port);
                return relay->endpoint();
            };
        }
        if (!pair.open(seats, true, finish_tick)) return false;
        for (auto& p : pair.peers) repairs.push_back(attach_gba_netplay_repair(*p.match));
        return true;
    }
    // The last seat's console 0 differs from tick `from` on, re-forced after
    // every poll (so a replay cannot mend it) while `keep` holds, and not
    // while a repair is under way.
    template <typename Keep>
    void run_forced(std::uint64_t ms, std::uint32_t from, Keep keep) {
        match_test::Peer& odd = pair.peers.back();
        pair.run(ms, [&] {
            if (relay) relay->pump();
            note_stops();
            if (odd.match->state == GbaNetplayMatchState::running && odd.match->host.tick >= from &&
                !repairs.back()->active() && keep())
                odd.session->input_machine(0).bus.ewram[kStrayByte] = 0x5A;
        });
    }
};

struct Route {
    std::uint32_t seats;
    std::uint64_t hold_posts_ms;
};
const Route kRoutes[] = {{2, 0}, {3, 0}, {2, 300}};

TEST(MatchRepair, ADivergenceForcedOnceIsRepairedAndTheMatchEndsEqual) {
    for (const Route& r : kRoutes) {
        const std::uint32_t seats = r.seats;
        SCOPED_TRACE("guest's POSTs held " + std::to_string(r.hold_posts_ms) + " ms");
        RepairedPair rp;
        ASSERT_TRUE(rp.open(seats, 300, r.hold_posts_ms));
        const auto& odd = rp.repairs.back();
        rp.run_forced(240000, 100, [&] { return odd->repairs == 0; });  // a hang limit only
        if (r.hold_posts_ms) {
            EXPECT_GT(rp.held, 0);
        }
        for (std::size_t s = 0; s < seats; ++s) {
            const GbaNetplayMatch& m = *rp.pair.peers[s].match;
            ASSERT_EQ(m.state, GbaNetplayMatchState::checkpointed) << seats << " seats, seat " << s << ": " << m.failure;
            EXPECT_EQ(rp.repairs[s]->repairs, 1u) << seats << " seats, seat " << s;
            EXPECT_EQ(m.checkpoint().state, rp.pair.peers[0].match->checkpoint().state) << seats << " seats, seat " << s;
            // The boundary stays where the match planned it.
            EXPECT_EQ(m.checkpoint().tick + rp.repairs[s]->tick_base, 300u) << seats << " seats, seat " << s;
            EXPECT_EQ(rp.pair.peers[s].session->input_machine(0).bus.ewram[kStrayByte],
                      rp.pair.peers[0].session->input_machine(0).bus.ewram[kStrayByte]);
        }
    }
}

// Also when the repair's POST fork shows on the guest first (its POSTs held
// back): the guest, not the initiator still waiting, must stop on it.
TEST(MatchRepair, APersistentDivergenceEndsWithTheDesyncMessage) {
    for (const std::uint64_t hold : {0u, 300u}) {
        SCOPED_TRACE("guest's POSTs held " + std::to_string(hold) + " ms");
        RepairedPair rp;
        ASSERT_TRUE(rp.open(2, 0, hold));
        rp.run_forced(240000, 50, [] { return true; });
        if (hold) {
            EXPECT_GT(rp.held, 0);
        }
        for (std::size_t s = 0; s < 2; ++s) {
            const GbaNetplayMatch& m = *rp.pair.peers[s].match;
            ASSERT_EQ(m.state, GbaNetplayMatchState::failed) << "seat " << s;
            EXPECT_EQ(m.failure.rfind("GBA match desynced at tick ", 0), 0u) << "seat " << s << ": " << m.failure;
            EXPECT_EQ(rp.repairs[s]->repairs, 2u) << "seat " << s;  // the third within a minute is refused
            EXPECT_EQ(m.driver, nullptr);
        }
        // Seat 0 has the part from the other seat's request: one message on both.
        const std::string& failure = rp.pair.peers[0].match->failure;
        EXPECT_EQ(failure, rp.pair.peers[1].match->failure);
        EXPECT_EQ(failure.find("(?)"), std::string::npos) << failure;
        // The guest, its POSTs late, judges every repair first: on its POST
        // fork, whichever seat opened the repair, and so ends the match.
        if (hold) {
            ASSERT_GE(failure.size(), 7u);
            EXPECT_EQ(failure.substr(failure.size() - 7), " (post)") << failure;
            ASSERT_EQ(rp.stops.size(), 3u);
            for (const std::string& stop : rp.stops) EXPECT_EQ(stop, "seat 1: post");
        }
    }
}

// A boot fork is the driver's refusal, not a repair.
TEST(MatchRepair, ABootForkStillFailsWithTheDriversReason) {
    RepairedPair rp;
    ASSERT_TRUE(rp.open(2, 0));
    rp.pair.peers[1].env = {"GBA_RB_FORCE_BOOT_FORK"};
    rp.pair.run(30000, [&] {
        if (Pair::over(*rp.pair.peers[0].match)) rp.pair.peers[1].match->fail("stopped by the test");
    });
    const GbaNetplayMatch& m = *rp.pair.peers[0].match;
    EXPECT_EQ(m.state, GbaNetplayMatchState::failed);
    EXPECT_EQ(m.failure, "rollback driver requested return to lobby: boot_digest_mismatch");
    EXPECT_EQ(rp.repairs[0]->repairs, 0u);
}

}  // namespace
}  // namespace oxbow
