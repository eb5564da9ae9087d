// The match readouts through the namespace fabric, 100 ms each way between
// the peers: a five-second cut of player 2 shows in "freezes" and "longest
// wait" in rollback and in delay-based play, and the ping the seats report
// is within 20 % of the path's 200 ms round trip.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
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

// Every summary line of the seat ("net last 30s: ..." and "net final ..."):
// the freezes added up, the longest wait, and the average pings.
struct Summary {
    long freezes = 0, longest = -1;
    std::vector<long> pings;
};

Summary summaries(const std::string& err) {
    Summary s;
    for (size_t at = 0; (at = err.find(" net ", at)) != std::string::npos; ++at) {
        const size_t end = err.find('\n', at);
        const std::string line = err.substr(at, end == std::string::npos ? std::string::npos : end - at);
        const auto number = [&](const std::string& key) {
            const auto k = line.find(key);
            return k == std::string::npos ? -1L : std::strtol(line.c_str() + k + key.size(), nullptr, 10);
        };
        if (number("| freezes ") < 0) continue;
        s.freezes += number("| freezes ");
        s.longest = std::max(s.longest, number("(longest wait "));
        if (number("ping avg ") > 0) s.pings.push_back(number("ping avg "));
    }
    return s;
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
            // rollback says when its start is agreed; delay-based play plans its end at once
            if (std::string(bytes.begin(), bytes.end()).find(c.rollback ? "RB boot digest agreed" : "gba checkpoint planned") !=
                std::string::npos)
                break;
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
    long longest_of_both = 0;
    for (int seat = 0; seat < 2; ++seat) {
        SCOPED_TRACE("seat " + std::to_string(seat));
        const std::string& err = r.seats[static_cast<size_t>(seat)].err;
        const Summary sum = summaries(err);
        EXPECT_GE(sum.freezes, 1);
        // A seat waits out the cut less what it bridges: the other's inputs
        // it already held, prediction and invented ticks. The seat that was
        // behind at the cut holds more of them, however far behind a loaded
        // machine left it, so only the seat ahead waits nearly all of it.
        EXPECT_GE(sum.longest, 1000);
        longest_of_both = std::max(longest_of_both, sum.longest);
        ASSERT_FALSE(sum.pings.empty());
        for (long ping : sum.pings) {
            EXPECT_GE(ping, kRoundTripMs * 8 / 10);
            EXPECT_LE(ping, kRoundTripMs * 12 / 10);
        }
        printf("  %s seat %d: freezes %ld, longest wait %ld ms, ping avg %ld ms\n", c.name, seat, sum.freezes,
               sum.longest, sum.pings.front());
    }
    EXPECT_GE(longest_of_both, 4000);
}

INSTANTIATE_TEST_SUITE_P(Fabric, Readouts,
                         ::testing::Values(Case{"rollback", true, 7}, Case{"delay_sync", false, 14}),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
