// Online mode as a player meets it, against the local lobby server tool on
// loopback (one server for the binary, sign-ins approved at once): tova
// under its own Xvfb with an empty user folder, driven with xdotool. The
// sign-in view signed out, the sign-in, the room list refreshed every two
// seconds as the server counts, a new online room's bind, the account
// secret kept private and out of every log, and a server that stops while
// the list is shown; and two front ends that meet in an online room, chat,
// get ready and play until one is stopped, both keeping the same paired
// file. Screenshots are kept in the build folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "build_identity/build_identity.h"
#include "desktop.h"
#include "lobby_support.h"
#include "window_player.h"

namespace fs = std::filesystem;
using menu_test::count;
using menu_test::read_text;
using menu_test::wait_until;
using online_test::count_of;
using online_test::Player;
using online_test::focus_to;
using online_test::kCreateArrow;
using online_test::kCreateRoomArrow;
using online_test::Box;

namespace {

const fs::path kShots = TOVA_SHOTS;

lobby_test::Server& server() {
    static lobby_test::Server s({"--auto-approve", "--log-ops"});
    return s;
}

class OnlineLobbyWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root_ = fs::temp_directory_path() / ("tova-online-lobby-" + std::to_string(::getpid()));
        fs::create_directories(root_);
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        if (!std::getenv("TOVA_KEEP_TEST_DIR")) fs::remove_all(root_, ec);
    }
    void SetUp() override {
        if (std::system("command -v xdotool >/dev/null && command -v import >/dev/null") != 0)
            GTEST_SKIP() << "no xdotool or ImageMagick";
        ASSERT_FALSE(server().url.empty());
    }

    // tova on a display of its own, the lobby named by KNET_LOBBY_URL; the
    // desktop's browser opener only answers (the server approves alone).
    void start(Player& p, const std::string& tag) {
        p.start(root_, tag, {}, {online_test::quiet_browser_path(root_ / (tag + "-bin")), "KNET_LOBBY_URL=" + server().url},
                kShots);
    }

    static fs::path root_;
};

fs::path OnlineLobbyWindow::root_;

TEST_F(OnlineLobbyWindow, SignInListRefreshSecretAndAStoppedServer) {
    Player a;
    start(a, "a");
    a.desktop->keys("Down Return");
    ASSERT_TRUE(wait_until([&] { return a.log().find("online, lobby " + server().url) != std::string::npos; }, 15000))
        << a.out();
    menu_test::pause_ms(1500);
    // Signed out: the sign-in view, and nothing asked of the lobby yet.
    a.shot("lobby-a-1-signed-out");
    const std::string& served = server().dir;
    auto ops = [&] { return read_text(served + "/server.out"); };
    EXPECT_EQ(count_of(ops(), "op list"), 0);

    // "Sign in": approved at once, the main view connects and lists.
    // From the bottom row up to the first plate.
    a.desktop->keys("Down Up Up");
    a.shot("lobby-a-1-sign-in-focus");
    a.desktop->keys("Return");
    menu_test::pause_ms(1500);
    a.shot("lobby-a-1-sign-in-pressed");
    ASSERT_TRUE(wait_until([&] { return count_of(ops(), "op list") >= 1; }, 20000)) << a.out() << ops();
    menu_test::pause_ms(1000);
    a.shot("lobby-a-2-signed-in");
    // One list request every two seconds while the list is shown.
    const int before = count_of(ops(), "op list");
    menu_test::pause_ms(10000);
    const int lists = count_of(ops(), "op list") - before;
    EXPECT_GE(lists, 4) << ops();
    EXPECT_LE(lists, 6) << ops();

    // The account secret: owner-only, in an owner-only folder, and in no log.
    fs::path secret;
    for (const auto& e : fs::recursive_directory_iterator(a.user()))
        if (e.path().filename().string().find("secret") != std::string::npos && e.is_regular_file()) secret = e.path();
    ASSERT_FALSE(secret.empty()) << "no secret file under " << a.user();
    EXPECT_EQ(fs::status(secret).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(secret.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
    const std::string text = read_text(secret);
    ASSERT_GE(text.size(), 16u);
    for (const std::string& seen : {a.log(), a.out(), ops(), read_text(served + "/server.err")})
        EXPECT_EQ(seen.find(text), std::string::npos);

    // "Create a room", then "Create": the online room binds every address.
    ASSERT_TRUE(focus_to(a, "Down Down Down Down", "Up", kCreateRoomArrow, "lobby-a-3-list-focus"));
    a.shot("lobby-a-3-create");
    ASSERT_TRUE(focus_to(a, "Up Up Up Up Up Up", "Down", kCreateArrow, "lobby-a-3-create-focus"));
    ASSERT_TRUE(wait_until([&] { return a.log().find("online room: hosting on 0.0.0.0:") != std::string::npos; },
                           10000)) << a.log();
    ASSERT_TRUE(wait_until([&] { return a.log().find("players 1/") != std::string::npos; }, 10000)) << a.log();
    EXPECT_NE(ops().find("op create"), std::string::npos);
    menu_test::pause_ms(1000);
    a.shot("lobby-a-4-room");

    // Back on the list, the server stops: the list gives way to
    // "Connecting to the server..." and the menu keeps answering.
    a.desktop->keys("Escape");
    ASSERT_TRUE(wait_until([&] { return a.log().find("left the room") != std::string::npos; }, 10000)) << a.log();
    menu_test::pause_ms(2500);
    a.shot("lobby-a-5-list-again");
    server().proc.kill_group(9);
    menu_test::pause_ms(4000);
    a.shot("lobby-a-6-server-gone");
    // The mode switch still works: its choice is saved at once.
    ASSERT_TRUE(focus_to(a, "Down Down Down Down", "Right", Box{885, 620, 910, 655}, "lobby-a-7-mode-focus"));
    EXPECT_TRUE(wait_until([&] { return read_text(a.user() / "tova.ini").find("lan = 1") != std::string::npos; },
                           5000)) << read_text(a.user() / "tova.ini");
    a.shot("lobby-a-8-lan-mode");
}

std::vector<fs::path> paired_files(const Player& p) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(p.user() / "netplay", ec))
        if (e.path().extension() == ".paired") found.push_back(e.path());
    return found;
}

TEST_F(OnlineLobbyWindow, TwoFrontEndsMeetInAnOnlineRoomAndPlay) {
    Player a, b;
    start(a, "meet-a");
    start(b, "meet-b");
    online_test::sign_in(a, server().url, "meet-a-1-list");
    online_test::sign_in(b, server().url, "meet-b-1-list");
    ASSERT_TRUE(focus_to(a, "Down Down Down Down", "Up", kCreateRoomArrow, "meet-a-2-list-focus"));
    ASSERT_TRUE(focus_to(a, "Up Up Up Up Up Up", "Down", kCreateArrow, "meet-a-2-create-focus"));
    ASSERT_TRUE(wait_until([&] { return a.log().find("players 1/") != std::string::npos; }, 10000)) << a.log();

    // B finds the room in the list and joins it.
    menu_test::pause_ms(2500);
    b.shot("meet-b-2-list");
    b.desktop->run("xdotool mousemove 1002 246 click 1");
    ASSERT_TRUE(wait_until([&] { return a.log().find("players 2/") != std::string::npos &&
                                         b.log().find("players 2/") != std::string::npos; }, 20000))
        << a.log() << b.log();
    EXPECT_NE(b.log().find("as guest, "), std::string::npos) << b.log();
    a.shot("meet-a-3-two-players");
    b.shot("meet-b-3-room");

    // B says hello; both get ready; once the host's links are up, A starts.
    b.click(847, 370);
    b.desktop->run("xdotool mousemove 847 370 click 1");
    menu_test::pause_ms(600);
    b.desktop->keys("h e l l o");
    b.desktop->keys("Return");
    menu_test::pause_ms(2000);
    a.shot("meet-a-4-hello");
    a.desktop->run("xdotool mousemove 503 529 click 1");
    b.desktop->run("xdotool mousemove 503 529 click 1");
    ASSERT_TRUE(wait_until([&] { return a.log().find("connection: you carry the match") != std::string::npos; },
                           20000)) << a.log();
    menu_test::pause_ms(1500);
    a.shot("meet-a-5-ready");
    b.shot("meet-b-4-ready");
    a.desktop->run("xdotool mousemove 775 529 click 1");
    ASSERT_TRUE(wait_until([&] { return a.log().find("launch: 2 players, seat 0") != std::string::npos &&
                                         b.log().find("launch: 2 players, seat 1") != std::string::npos; }, 20000))
        << a.log() << b.log();
    EXPECT_NE(a.log().find("start pressed: 2 players"), std::string::npos) << a.log();
    EXPECT_FALSE(a.desktop->window(".* - Online - Player 1", 60000).empty()) << a.out();
    EXPECT_FALSE(b.desktop->window(".* - Online - Player 2", 60000).empty()) << b.out();

    // About 300 ticks in, A is stopped: both keep the same paired file.
    menu_test::pause_ms(5000);
    a.shot("meet-a-6-match");
    b.shot("meet-b-5-match");
    ::kill(a.tova->pid(), SIGTERM);
    EXPECT_TRUE(wait_until([&] { return a.log().find("match ended (exit code 0)") != std::string::npos; }, 20000))
        << a.log();
    EXPECT_NE(a.log().find("route host hub over ICE (this PC carries the match, no port)"), std::string::npos);
    ASSERT_TRUE(wait_until([&] { return paired_files(a).size() == 1 && paired_files(b).size() == 1; }, 20000))
        << a.out() << b.out();
    menu_test::pause_ms(1000);
    const std::string left = read_text(paired_files(a)[0]), right = read_text(paired_files(b)[0]);
    EXPECT_FALSE(left.empty());
    EXPECT_EQ(left, right) << paired_files(a)[0] << " and " << paired_files(b)[0] << " differ";
}

}  // namespace
