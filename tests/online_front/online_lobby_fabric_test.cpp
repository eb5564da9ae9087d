// A three-player online room across NAT: the lobby server tool and coturn in
// the fabric's "wan" namespace, three tova front ends each behind a home-like
// router of its own, each on its own Xvfb. The host's ICE hub reaches both
// guests; the host's connection line goes from connecting to carrying the
// match, the start follows it, and the launch runs over the hub on all three.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "lobby_support.h"
#include "netns_fabric.h"
#include "window_player.h"

namespace fs = std::filesystem;
using menu_test::wait_until;
using netplay_net::NetnsFabric;
using online_test::Player;

namespace {

const fs::path kShots = TOVA_SHOTS;

// One fabric and one lobby server serve the whole suite. The suite set-up only builds them and
// reports nothing; SetUp then decides for each test whether to skip, fail or go on.
class OnlineLobbyFabric : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Leaves fabric_ null. SetUp asks for the same reason again and skips before it touches
        // the pointer.
        if (!NetnsFabric::unavailable_reason().empty()) return;
        fabric_ = new NetnsFabric(netplay_net::ice_fabric_options(3, 0));
        // The failed fabric is kept, not deleted, so that SetUp can print its error.
        if (!fabric_->ok()) return;
        const std::string wan = fabric_->wan_address();
        // The server is run through the wan prefix, so it listens inside that namespace, where the
        // players' routers can reach it. The --turn value is put together as
        // user:password@address:port.
        server_ = new lobby_test::Server({"--auto-approve", "--host", wan, "--turn",
                                          std::string(netplay_net::kFabricTurnUser) + ":" +
                                              netplay_net::kFabricTurnPassword + "@" + wan + ":" +
                                              std::to_string(netplay_net::kFabricTurnPort)},
                                         fabric_->wan_exec_prefix());
        root_ = fs::temp_directory_path() / ("tova-online-lobby-fabric-" + std::to_string(::getpid()));
        fs::create_directories(root_);
    }
    static void TearDownTestSuite() {
        // The server goes first because it runs inside a namespace of the fabric. Either pointer
        // may be null here, which delete allows.
        delete server_;
        server_ = nullptr;
        delete fabric_;
        fabric_ = nullptr;
        std::error_code ec;
        if (!std::getenv("TOVA_KEEP_TEST_DIR")) fs::remove_all(root_, ec);
    }
    void SetUp() override {
        const std::string why = NetnsFabric::unavailable_reason();
        if (!why.empty()) GTEST_SKIP() << "no network namespaces here: " << why;
        // Missing namespaces skip the test above, but a fabric that could not be built where they
        // exist is a failure.
        ASSERT_TRUE(fabric_ && fabric_->ok()) << (fabric_ ? fabric_->error() : "");
        if (std::system("command -v xdotool >/dev/null && command -v import >/dev/null") != 0)
            GTEST_SKIP() << "no xdotool or ImageMagick";
        ASSERT_TRUE(server_ && !server_->url.empty());
    }
    // The peer number picks the namespace tova runs in, and the tag names its folder and
    // screenshots, so both must differ between players.
    void start(Player& p, int peer, const std::string& tag) {
        p.start(root_, tag, fabric_->exec_prefix(peer),
                {online_test::quiet_browser_path(root_ / (tag + "-bin")), "KNET_LOBBY_URL=" + server_->url}, kShots);
    }

    static NetnsFabric* fabric_;
    static lobby_test::Server* server_;
    static fs::path root_;
};

NetnsFabric* OnlineLobbyFabric::fabric_ = nullptr;
lobby_test::Server* OnlineLobbyFabric::server_ = nullptr;
fs::path OnlineLobbyFabric::root_;

TEST_F(OnlineLobbyFabric, TheHostCarriesAThreePlayerMatchOverItsIceHub) {
    Player a, b, c;
    start(a, 0, "hub-a");
    start(b, 1, "hub-b");
    start(c, 2, "hub-c");
    for (Player* p : {&a, &b, &c}) online_test::sign_in(*p, server_->url, p->home.filename().string() + "-1-list");
    ASSERT_TRUE(online_test::focus_to(a, "Down Down Down Down", "Up", online_test::kCreateRoomArrow, "hub-a-2-list"));
    ASSERT_TRUE(online_test::focus_to(a, "Up Up Up Up Up Up", "Down", online_test::kCreateArrow, "hub-a-2-create"));
    ASSERT_TRUE(wait_until([&] { return a.log().find("players 1/") != std::string::npos; }, 10000)) << a.log();
    // The room list is asked for about every two seconds, so this wait gives the guests' lists
    // time to show the new room.
    menu_test::pause_ms(2500);
    for (Player* p : {&b, &c}) {
        // A fixed screen position, so it depends on the window layout: the join button of the
        // first row in the list.
        p->desktop->run("xdotool mousemove 1002 246 click 1");
        menu_test::pause_ms(1500);
    }
    // Nobody gets ready before the host has counted all three, or the match could be made up
    // without a guest.
    ASSERT_TRUE(wait_until([&] { return a.log().find("players 3/") != std::string::npos; }, 20000))
        << a.log() << b.log() << c.log();
    // The ready button, pressed by the host as well as the guests.
    for (Player* p : {&a, &b, &c}) p->desktop->run("xdotool mousemove 503 529 click 1");
    // The line counts the other players only, so a room of three says 2.
    const std::string carried = "connection: you carry the match: connected to all 2 players.";
    ASSERT_TRUE(wait_until([&] { return a.log().find(carried) != std::string::npos; }, 30000)) << a.log();
    menu_test::pause_ms(1500);
    a.shot("hub-a-3-carried");
    b.shot("hub-b-3-room");
    // Before the hub had both links the line said so, and no start went out.
    const std::string log = a.log();
    const std::size_t connecting = log.find("connection: connecting to the players (");
    // find gives npos, the largest value, when the text is missing, so this fails both if the
    // connecting line never came and if it came after the carried one.
    EXPECT_LT(connecting, log.find(carried)) << log;
    EXPECT_EQ(log.find("start pressed"), std::string::npos) << log;

    // The start button, pressed by the host alone; the guests launch from the room's start.
    a.desktop->run("xdotool mousemove 775 529 click 1");
    ASSERT_TRUE(wait_until([&] {
        // The host has seat 0. The guests' seats are left open, since either of them may have got
        // seat 1 or 2.
        return a.log().find("launch: 3 players, seat 0") != std::string::npos &&
               b.log().find("launch: 3 players, seat ") != std::string::npos &&
               c.log().find("launch: 3 players, seat ") != std::string::npos;
    }, 30000)) << a.log() << b.log() << c.log();
    EXPECT_GT(a.log().find("start pressed: 3 players"), a.log().find(carried));
    EXPECT_NE(a.log().find("route host hub over ICE (this PC carries the match, no port)"), std::string::npos)
        << a.log();
    for (Player* p : {&b, &c})
        EXPECT_NE(p->log().find("route guest of the host hub over ICE"), std::string::npos) << p->log();
    // Every agent taken over once, and all three matches run.
    EXPECT_FALSE(a.desktop->window(".* - Online - Player 1", 60000).empty()) << a.out();
    // Seats count from 0 and titles from 1, so a guest in seat 1 or 2 shows as Player 2 or 3.
    EXPECT_FALSE(b.desktop->window(".* - Online - Player [23]", 60000).empty()) << b.out();
    EXPECT_FALSE(c.desktop->window(".* - Online - Player [23]", 60000).empty()) << c.out();
    menu_test::pause_ms(3000);
    for (Player* p : {&a, &b, &c}) {
        p->shot(p->home.filename().string() + "-4-match");
        EXPECT_EQ(p->out().find("ICE links are not connected"), std::string::npos) << p->out();
        // Both forms of the line, the host's and the guests', begin with these words, so a second
        // takeover of either kind would make the count 2.
        EXPECT_EQ(online_test::count_of(p->log(), "ice: the match took "), 1) << p->log();
    }
    // The host takes one link for each guest, while a guest has just the one to the host.
    EXPECT_EQ(online_test::count_of(a.log(), "ice: the match took 2 links from the hub"), 1) << a.log();
    for (Player* p : {&b, &c})
        EXPECT_EQ(online_test::count_of(p->log(), "ice: the match took its link to the host"), 1) << p->log();
}

}  // namespace
