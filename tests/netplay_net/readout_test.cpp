// The match readouts through the namespace fabric, 100 ms each way between
// the peers: a five-second cut of player 2 shows in "freezes" and "longest
// wait" in rollback and in delay-based play, and the ping the seats report
// is within 20 % of the path's 200 ms round trip.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "netns_fabric.h"
#include "tova_match.h"
#include "tova_process.h"

namespace {

using namespace netplay_net;

constexpr int kPort = 47400;
constexpr int kRoundTripMs = 200;

// The number after `key` in the seat's final summary line, or -1.
long summary_number(const std::string& err, const std::string& key) {
    const auto line = err.rfind("net final ");
    if (line == std::string::npos) return -1;
    const auto at = err.find(key, line);
    return at == std::string::npos ? -1 : std::strtol(err.c_str() + at + key.size(), nullptr, 10);
}

struct Case {
    const char* name;
    bool rollback;
    int delay;
};

class Readouts : public ::testing::TestWithParam<Case> {};

TEST_P(Readouts, AFiveSecondCutIsAFreezeAndThePingIsThePath) {
    const Case& c = GetParam();
    const std::string why = NetnsFabric::unavailable_reason();
    if (!why.empty()) GTEST_SKIP() << "no network namespaces here: " << why;
    NetnsFabric f(FabricOptions{2, kRoundTripMs / 4, 0});
    ASSERT_TRUE(f.ok()) << f.error();
    const std::string host = f.address(0) + ":" + std::to_string(kPort);
    std::vector<SeatPlan> plans;
    for (int seat = 0; seat < 2; ++seat) {
        SeatPlan p;
        p.prefix = f.exec_prefix(seat);
        p.netplay = seat_options(2, seat, 5600 + (c.rollback ? 1u : 2u), c.delay, c.rollback,
                                 f.address(seat) + ":" + std::to_string(kPort), seat == 0 ? "" : host);
        p.env = {{"GBA_NETPLAY_TEST_MASH", "3"}};
        plans.push_back(std::move(p));
    }
    tova_test::TempDir dir;
    bool cut = false;
    const MatchResult r = play_demo_match(plans, dir.path(), 900, 180000, [&](std::vector<ChildProcess*>& seats) {
        const std::string err = dir.path() + "/seat0.err";
        const unsigned long long give_up = monotonic_ms() + 60000;
        for (;;) {
            const auto bytes = tova_test::file_bytes(err);
            if (std::string(bytes.begin(), bytes.end()).find("gba checkpoint planned") != std::string::npos) break;
            if (!seats[0]->running() || monotonic_ms() > give_up) return;
            usleep(50 * 1000);
        }
        usleep(3000 * 1000);  // a few readout seconds on a healthy link first
        cut = f.cut(1);
        usleep(5000 * 1000);
        f.heal(1);
    });
    if (!r.runner_missing().empty()) GTEST_SKIP() << r.runner_missing();
    ASSERT_TRUE(cut);
    EXPECT_EQ(r.inequality(900), "");
    for (int seat = 0; seat < 2; ++seat) {
        SCOPED_TRACE("seat " + std::to_string(seat));
        const std::string& err = r.seats[static_cast<size_t>(seat)].err;
        const long freezes = summary_number(err, "| freezes ");
        const long longest = summary_number(err, "(longest wait ");
        const long ping = summary_number(err, "ping avg ");
        EXPECT_GE(freezes, 1) << err.substr(err.rfind("net final ") == std::string::npos ? 0 : err.rfind("net final "));
        EXPECT_GE(longest, 4500);
        EXPECT_GE(ping, kRoundTripMs * 8 / 10);
        EXPECT_LE(ping, kRoundTripMs * 12 / 10);
        printf("  %s seat %d: freezes %ld, longest wait %ld ms, ping avg %ld ms\n", c.name, seat, freezes, longest, ping);
    }
}

INSTANTIATE_TEST_SUITE_P(Fabric, Readouts,
                         ::testing::Values(Case{"rollback", true, 2}, Case{"delay_sync", false, 14}),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
