// The self-test tool across NAT: the lobby server tool and coturn in the
// fabric's "wan", the host and the guest each behind a home-like router of
// its own. With --play each side hands its launch to the match in its own
// process, so the ICE links the lobby connected carry the demo; both end
// with the same paired file. Needs root; its own namespaces.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "fabric_suite.h"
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
};

TEST_F(SelftestFabric, HostAndGuestPlayTheDemoOverTheLobbysIceLinks) {
    // The tool in "wan" with the fabric's coturn as its TURN server.
    lobby_test::Server wan_server(
        [] {
            std::vector<std::string> a = {"--auto-approve"};
            for (const std::string& w : lobby_test::wan_tool_args(fabric_->wan_address(), netplay_net::kFabricTurnUser,
                                                                   netplay_net::kFabricTurnPassword))
                a.push_back(w);
            return a;
        }(),
        fabric_->wan_exec_prefix());
    ASSERT_FALSE(wan_server.url.empty()) << wan_server.proc.err();
    const std::string dir = wan_server.dir;
    // The sign-in page opens in no browser.
    std::ofstream(dir + "/xdg-open") << "#!/bin/sh\nexit 0\n";
    ASSERT_EQ(chmod((dir + "/xdg-open").c_str(), 0700), 0);
    selftest_test::Side sides[2] = {{"host", {}}, {"guest", {}}};
    for (int k = 0; k < 2; ++k) {
        selftest_test::Side& s = sides[k];
        std::vector<std::string> argv = fabric_->exec_prefix(k);
        argv.insert(argv.end(), {TOVA_LOBBY_SELFTEST, s.role, "ice-room", "--play"});
        for (const std::string& w : selftest_test::demo_command()) argv.push_back(w);
        const ChildProcess::Env env = {{"KNET_LOBBY_URL", wan_server.url},
                                       {"PATH", dir + ":/usr/bin:/bin"},
                                       {"SDL_VIDEODRIVER", "dummy"},
                                       {"SDL_AUDIODRIVER", "dummy"},
                                       {"KNET_HOST_RELAY_NO_ROUTER", "1"},
                                       {"TOVA_LOBBY_SELFTEST_TIMEOUT_MS", "30000"},
                                       {"XDG_CONFIG_HOME", dir + "/" + s.role}};
        ASSERT_TRUE(s.proc.start(argv, env, dir + "/" + s.role + ".out", dir + "/" + s.role + ".err"));
    }
    for (selftest_test::Side& s : sides) s.proc.wait_until(monotonic_ms() + 60000);
    const std::string session = selftest_test::expect_launches(sides);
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
    selftest_test::expect_equal_pairs(dir, session);
}

}  // namespace
