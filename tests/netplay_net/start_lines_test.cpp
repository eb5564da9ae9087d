// What a seat says when its match cannot begin: a port it cannot bind names
// the address and the system's reason, and a guest whose host never answers
// ends at its start-up limit with a line that says where it looked.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tova_match.h"
#include "tova_process.h"

namespace {

using namespace netplay_net;

TEST(StartLines, APortInUseNamesTheAddressAndTheReason) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
    const std::string taken = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    tova_test::TempDir dir;
    SeatPlan p;
    p.netplay = seat_options(2, 0, 61, 2, true, taken, "");
    const MatchResult r = play_demo_match({p}, dir.path(), 60, 30000);
    close(fd);
    if (!r.runner_missing().empty()) GTEST_SKIP() << r.runner_missing();
    EXPECT_NE(r.seats[0].exit_code, 0);
    EXPECT_NE(r.seats[0].err.find("cannot open netplay transport on " + taken + ": Address already in use"),
              std::string::npos)
        << r.seats[0].err;
}

TEST(StartLines, AGuestWithNoHostEndsAtItsStartupLimit) {
    const std::string nobody = "127.0.0.1:" + std::to_string(free_udp_port());
    tova_test::TempDir dir;
    SeatPlan p;
    p.netplay = seat_options(2, 1, 62, 2, true, "127.0.0.1:0", nobody);
    const MatchResult r = play_demo_match({p}, dir.path(), 60, 90000);
    if (!r.runner_missing().empty()) GTEST_SKIP() << r.runner_missing();
    EXPECT_FALSE(r.seats[0].hung);
    EXPECT_NE(r.seats[0].exit_code, 0);
    EXPECT_NE(r.seats[0].err.find("multiplayer startup timed out: no answer from the host at " + nobody),
              std::string::npos)
        << r.seats[0].err;
    printf("  no host: ended after %.1f s\n", r.wall_ms / 1000.0);
}

// A seat that cannot read its paired file says so in its goodbye, and the
// other ends at once instead of timing out 20 s later.
TEST(StartLines, ASeatThatCannotResumeEndsTheOtherWithTheReason) {
    tova_test::TempDir dir;
    const std::string bad = dir.path() + "/bad.paired";
    FILE* f = fopen(bad.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("not a paired file", f);
    fclose(f);
    const std::string host = "127.0.0.1:" + std::to_string(free_udp_port());
    std::vector<SeatPlan> plans(2);
    plans[0].netplay = seat_options(2, 0, 63, 2, true, host, "");
    plans[1].netplay = seat_options(2, 1, 63, 2, true, "127.0.0.1:0", host);
    plans[1].netplay.insert(plans[1].netplay.end(), {"--netplay-resume", bad});
    const MatchResult r = play_demo_match(plans, dir.path(), 120, 60000);
    if (!r.runner_missing().empty()) GTEST_SKIP() << r.runner_missing();
    EXPECT_NE(r.seats[1].err.find("cannot resume paired session"), std::string::npos) << r.seats[1].err;
    EXPECT_NE(r.seats[0].exit_code, 0);
    EXPECT_NE(r.seats[0].err.find("player 2 left: cannot resume the paired file"), std::string::npos) << r.seats[0].err;
    EXPECT_LT(r.wall_ms, 15000u);  // not the 20 s of silence
}

}  // namespace
