// The self-test tool across NAT: the lobby server tool and coturn in the
// fabric's "wan", the host and the guest each behind a home-like router of
// its own. With --play each side hands its launch to the match in its own
// process, so the ICE links the lobby connected carry the demo; both end
// with the same paired file. Needs root; its own namespaces.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fabric_suite.h"
#include "glue_support.h"
#include "lobby_support.h"
#include "selftest_support.h"

namespace {

using lobby_test::ChildProcess;
using lobby_test::monotonic_ms;

class SelftestFabric : public netplay_net::FabricSuite<SelftestFabric> {
public:
    static netplay_net::FabricOptions fabric_options() { return netplay_net::ice_fabric_options(2, 5); }

protected:
    void SetUp() override {
        FabricSuite::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        if (access("/usr/bin/turnserver", X_OK) != 0) GTEST_SKIP() << "coturn is missing (scripts/deps.sh installs it)";
    }


    // The lobby tool in "wan" with the fabric's coturn as its TURN server.
    static std::unique_ptr<lobby_test::Server> wan_server() {
        std::vector<std::string> a = {"--auto-approve"};
        for (const std::string& w : lobby_test::wan_tool_args(fabric_->wan_address(), netplay_net::kFabricTurnUser,
                                                               netplay_net::kFabricTurnPassword))
            a.push_back(w);
        return std::make_unique<lobby_test::Server>(a, fabric_->wan_exec_prefix());
    }

    // Both sides of `program` with --play in one room of a new server, each
    // behind its router with a user folder under the server's; once both
    // ended, each launched and both paired files are equal.
    void play(const std::string& program) {
        server_ = wan_server();
        ASSERT_FALSE(server_->url.empty()) << server_->proc.err();
        const lobby_test::Server& server = *server_;
        const std::string dir = server.dir;
        // The sign-in page opens in no browser.
        std::ofstream(dir + "/xdg-open") << "#!/bin/sh\nexit 0\n";
        ASSERT_EQ(chmod((dir + "/xdg-open").c_str(), 0700), 0);
        for (int k = 0; k < 2; ++k) {
            selftest_test::Side& s = sides[k];
            std::vector<std::string> argv = fabric_->exec_prefix(k);
            argv.insert(argv.end(), {program, s.role, "ice-room", "--play"});
            for (const std::string& w : selftest_test::demo_command()) argv.push_back(w);
            const ChildProcess::Env env = {{"KNET_LOBBY_URL", server.url},
                                           {"PATH", dir + ":/usr/bin:/bin"},
                                           {"SDL_VIDEODRIVER", "dummy"},
                                           {"SDL_AUDIODRIVER", "dummy"},
                                           {"KNET_HOST_RELAY_NO_ROUTER", "1"},
                                           {"TOVA_LOBBY_SELFTEST_TIMEOUT_MS", "30000"},
                                           {"XDG_CONFIG_HOME", dir + "/" + s.role}};
            ASSERT_TRUE(s.proc.start(argv, env, dir + "/" + s.role + ".out", dir + "/" + s.role + ".err"));
        }
        for (selftest_test::Side& s : sides) s.proc.wait_until(monotonic_ms() + 60000);
        selftest_test::expect_equal_pairs(dir, selftest_test::expect_launches(sides));
    }

    std::unique_ptr<lobby_test::Server> server_;
    selftest_test::Side sides[2] = {{"host", {}}, {"guest", {}}};
};

TEST_F(SelftestFabric, HostAndGuestPlayTheDemoOverTheLobbysIceLinks) {
    play(TOVA_LOBBY_SELFTEST);
    if (HasFatalFailure()) return;
    for (int i = 0; i < 2; ++i) {
        const std::string err = sides[i].proc.err(), out = sides[i].proc.out();
        // The ICE route, in this process: no UDP host relay, no program run by exec.
        EXPECT_NE(lobby_test::line_after(out, "launch seat=").find(" relay=0 ice=1"), std::string::npos) << out;
        EXPECT_NE(out.find("playing in this process over the lobby's ICE links"), std::string::npos) << out;
        EXPECT_EQ(out.find("options --netplay-bind "), std::string::npos) << out;
        const std::string took = i == 0 ? "ice: the match took 1 links from the hub"
                                        : "ice: the match took its link to the host";
        EXPECT_NE(err.find(took), std::string::npos) << sides[i].role << "\n" << err.substr(0, 6000);
    }
}

// A fork source in both sides: each side's one lobby connection carries one
// report to the server, however many pumps the lobby run and the match make.
TEST_F(SelftestFabric, AForkIsReportedOncePerConnectionWhileTheMatchPlays) {
    play(TOVA_FORK_PEER);
    if (HasFatalFailure()) return;
    const std::string log = server_->proc.out();
    EXPECT_EQ(glue_test::count(log, "lobby_server: desync_report from "), 2u) << log;
    EXPECT_EQ(glue_test::count(log, " tick=77\n"), 2u) << log;
    for (selftest_test::Side& s : sides)
        EXPECT_EQ(glue_test::count(s.proc.err(), "netplay: reported a state fork at tick 77 (cpu)"), 1u) << s.proc.err();
}

}  // namespace
