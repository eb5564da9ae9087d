// Save-and-leave through the namespace fabric: two and four seats, loss 0,
// 5, 10 and 20 % with 15 or 100 ms between peers. Seat 1 gets SIGTERM
// mid-match; every seat must write the same paired file, and a match resumed
// from those files must play on to equal files again.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "netns_fabric.h"
#include "tova_match.h"
#include "tova_process.h"

namespace {

using namespace netplay_net;

// Every seat can bind this one port, because each runs in its own namespace with its own address.
constexpr int kPort = 47300;
constexpr long kResumeTicks = 20;

struct Case {
    int players, loss, path_ms;
    std::string name() const {
        // Test suite parameter names may hold only letters, digits and underscores, so {2, 5, 100}
        // becomes 2p_loss5_100ms.
        return std::to_string(players) + "p_loss" + std::to_string(loss) + "_" + std::to_string(path_ms) + "ms";
    }
};

std::vector<Case> cases() {
    std::vector<Case> all;
    for (int players : {2, 4})
        for (int loss : {0, 5, 10, 20})
            for (int path_ms : {16, 100}) all.push_back({players, loss, path_ms});
    return all;
}

std::vector<SeatPlan> plans(const NetnsFabric& f, const Case& c, unsigned session, const std::string& resume_dir) {
    const std::string host = f.address(0) + ":" + std::to_string(kPort);
    std::vector<SeatPlan> out;
    // Seat 0 is the host and gets an empty host argument; the other seats get its address. With a
    // resume_dir each seat loads its own file, seat 1 for example resume_dir/seat1.paired.
    for (int seat = 0; seat < c.players; ++seat) {
        SeatPlan p;
        p.prefix = f.exec_prefix(seat);
        p.netplay = seat_options(c.players, seat, session, 2, true, f.address(seat) + ":" + std::to_string(kPort),
                                 seat == 0 ? "" : host);
        if (!resume_dir.empty())
            p.netplay.insert(p.netplay.end(),
                             {"--netplay-resume", resume_dir + "/seat" + std::to_string(seat) + ".paired"});
        p.env = {{"GBA_NETPLAY_TEST_MASH", "3"}};
        out.push_back(std::move(p));
    }
    return out;
}

// SIGTERM to seat 1 half a second into play.
void leave_soon(std::vector<ChildProcess*>& seats, const std::string& err_path) {
    // A deadline bounds the wait for the log line. When it passes, or when seat 1 exits early, the
    // signal is still sent and the checks on the match result decide.
    const unsigned long long give_up = monotonic_ms() + 60000;
    while (monotonic_ms() < give_up && seats[1]->running()) {
        const std::vector<unsigned char> err = tova_test::file_bytes(err_path);
        if (std::string(err.begin(), err.end()).find("RB boot digest agreed") != std::string::npos) break;
        usleep(50 * 1000);
    }
    usleep(500 * 1000);
    seats[1]->kill_group(SIGTERM);
}

class LeaveMatrix : public ::testing::TestWithParam<Case> {};

TEST_P(LeaveMatrix, EverySeatSavesTheSameFileAndResumesEqual) {
    const Case& c = GetParam();
    const std::string why = NetnsFabric::unavailable_reason();
    if (!why.empty()) GTEST_SKIP() << "no network namespaces here: " << why;
    // A packet between two peers crosses two wires, one on each side of the hub, so each wire gets
    // half the path: 100 ms becomes 50 per wire.
    NetnsFabric f(FabricOptions{c.players, c.path_ms / 2, 0});
    ASSERT_TRUE(f.ok()) << f.error();
    ASSERT_TRUE(f.set_loss(c.loss));
    const unsigned session = 5200 + static_cast<unsigned>(c.players * 100 + c.loss * 3 + c.path_ms % 7);
    tova_test::TempDir first, again;
    const MatchResult r = play_demo_match(plans(f, c, session, ""), first.path(), 0, 120000,
                                          [&](std::vector<ChildProcess*>& s) { leave_soon(s, first.path() + "/seat1.err"); });
    if (!r.runner_missing().empty()) GTEST_SKIP() << "this build plays no online match: " << r.runner_missing();
    // This check is fatal because the second match starts from the files it compares.
    ASSERT_EQ(r.inequality(0), "");
    // The resumed match writes to its own folder, so the files it starts from are not overwritten,
    // and it runs under the next session number.
    const MatchResult on = play_demo_match(plans(f, c, session + 1, first.path()), again.path(), kResumeTicks, 120000);
    EXPECT_EQ(on.inequality(kResumeTicks), "");
    printf("  %-16s saved at %ld in %.1f s, resumed in %.1f s\n", c.name().c_str(), r.seats[0].agreed_tick,
           r.wall_ms / 1000.0, on.wall_ms / 1000.0);
}

INSTANTIATE_TEST_SUITE_P(Fabric, LeaveMatrix, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& i) { return i.param.name(); });

}  // namespace
