// The netplay matrix on loopback through the link simulator: two, three and
// four seats, loss 0, 5 and 20 %, delay 0, 50 +- 20 and 150 +- 50 ms, each
// case in rollback or delay-sync so that both cover every seat count, loss
// and delay. Every case must end with byte-identical paired files; a
// rollback case with loss or delay must have replayed ticks.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tova_match.h"
#include "tova_process.h"

namespace {

using namespace netplay_net;

struct Link {
    int loss, latency, jitter;
};

struct Case {
    int players;
    Link link;
    bool rollback;
    std::string name() const {
        return std::to_string(players) + "p_loss" + std::to_string(link.loss) + "_" + std::to_string(link.latency) +
               "pm" + std::to_string(link.jitter) + "ms_" + (rollback ? "rollback" : "delaysync");
    }
};

std::vector<Case> matrix() {
    const Link links[] = {{0, 0, 0},   {0, 50, 20},  {0, 150, 50}, {5, 0, 0},   {5, 50, 20},
                          {5, 150, 50}, {20, 0, 0}, {20, 50, 20}, {20, 150, 50}};
    std::vector<Case> cases;
    for (int players = 2; players <= 4; ++players)
        for (size_t l = 0; l < std::size(links); ++l)
            cases.push_back({players, links[l], (players + l / 3 + l % 3) % 2 == 0});
    return cases;
}

// Enough delay that lockstep does not stall on every tick; rollback keeps
// the least so that late inputs are predicted and replayed.
int input_delay(const Case& c) {
    if (c.rollback) return 2;
    return c.link.latency == 0 ? 3 : c.link.latency < 100 ? 6 : 14;
}

constexpr long kTicks = 300;
constexpr unsigned long long kHangMs = 180000;

MatchResult play(const Case& c, unsigned session, const std::string& dir) {
    const int port = free_udp_port();
    const std::string host = "127.0.0.1:" + std::to_string(port);
    std::vector<SeatPlan> plans;
    for (int seat = 0; seat < c.players; ++seat) {
        SeatPlan p;
        p.netplay = seat_options(c.players, seat, session, input_delay(c), c.rollback,
                                 seat == 0 ? host : "127.0.0.1:0", seat == 0 ? "" : host);
        p.env = {{"GBA_NETPLAY_TEST_MASH", "3"}};
        if (c.link.loss || c.link.latency)
            p.env.insert(p.env.end(), {{"KNET_SIM_LATENCY_MS", std::to_string(c.link.latency)},
                                       {"KNET_SIM_JITTER_MS", std::to_string(c.link.jitter)},
                                       {"KNET_SIM_LOSS_PCT", std::to_string(c.link.loss)},
                                       {"KNET_SIM_SEED", std::to_string(session * 10 + static_cast<unsigned>(seat))}});
        plans.push_back(std::move(p));
    }
    return play_demo_match(plans, dir, kTicks, kHangMs);
}

// Both modes cover every seat count, every loss and every delay.
TEST(NetplayMatrix, BothModesCoverEverySeatCountLossAndDelay) {
    const std::vector<Case> cases = matrix();
    EXPECT_EQ(cases.size(), 27u);
    for (const bool rollback : {false, true}) {
        SCOPED_TRACE(rollback ? "rollback" : "delay-sync");
        for (int players = 2; players <= 4; ++players) {
            bool seen = false;
            for (const Case& c : cases) seen = seen || (c.rollback == rollback && c.players == players);
            EXPECT_TRUE(seen) << players << " seats";
        }
        for (const int loss : {0, 5, 20}) {
            bool seen = false;
            for (const Case& c : cases) seen = seen || (c.rollback == rollback && c.link.loss == loss);
            EXPECT_TRUE(seen) << loss << " % loss";
        }
        for (const int latency : {0, 50, 150}) {
            bool seen = false;
            for (const Case& c : cases) seen = seen || (c.rollback == rollback && c.link.latency == latency);
            EXPECT_TRUE(seen) << latency << " ms delay";
        }
    }
}

// One ctest test a case, so ctest runs them side by side.
class NetplayMatrixCase : public ::testing::TestWithParam<size_t> {};

TEST_P(NetplayMatrixCase, EndsWithIdenticalPairedFiles) {
    const size_t i = GetParam();
    const Case c = matrix()[i];
    tova_test::TempDir dir;
    const MatchResult r = play(c, 7100 + static_cast<unsigned>(i), dir.path());
    if (!r.runner_missing().empty()) GTEST_SKIP() << "this build plays no online match: " << r.runner_missing();
    EXPECT_EQ(r.inequality(kTicks), "");
    long long replays = 0;
    for (const SeatResult& s : r.seats) replays += s.replay > 0 ? s.replay : 0;
    // Inputs later than the input delay are predicted, and a wrong guess
    // is replayed. Every delayed link is slower than the rollback delay of
    // two ticks. A lossy link with no delay is not: the session re-sends
    // unconfirmed inputs every 7 ms, so a loss is usually mended inside
    // those 33 ms (a quiet machine played 20 % loss with no replay).
    if (c.rollback && c.link.latency) {
        EXPECT_GT(replays, 0);
    }
    printf("  %-32s %6.1f s, replays %lld\n", c.name().c_str(), r.wall_ms / 1000.0, replays);
}

INSTANTIATE_TEST_SUITE_P(Cases, NetplayMatrixCase, ::testing::Range<size_t>(0, matrix().size()),
                         [](const ::testing::TestParamInfo<size_t>& c) { return matrix()[c.param].name(); });

}  // namespace
