// The online screens as two players meet them: two tova processes, each in
// a network namespace of its own with its own Xvfb and an empty user folder
// (the demo named with --use-rom), driven with xdotool. A hosts a four-seat
// LAN room; B finds it in the list from its beacon and joins; B also sees a
// room of another version, is refused by a private room's wrong password,
// and joins by address. In a second room B chats, both get ready and A
// starts: both menus give way to the match. Screenshots are kept in the
// build folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "build_identity/build_identity.h"
#include "child_process.h"
#include "desktop.h"
#include "netns_fabric.h"
#include "window_player.h"

namespace fs = std::filesystem;
using menu_test::count;
using menu_test::Desktop;
using menu_test::Program;
using menu_test::read_text;
using menu_test::wait_until;
using netplay_net::FabricOptions;
using netplay_net::NetnsFabric;
using online_test::count_of;

namespace {

const fs::path kShots = TOVA_SHOTS;

struct Player : online_test::Player {
    // The title's "Play online" from the keys: its first line in the log.
    bool open_online() const {
        desktop->keys("Down Return");
        return wait_until([&] { return log().find("---- TOVA " TOVA_VERSION " online, lobby ?\n") != std::string::npos; },
                          15000);
    }
};

class OnlineScreens : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!NetnsFabric::unavailable_reason().empty()) return;
        FabricOptions o(2);
        o.broadcast_route = true;
        fabric_ = new NetnsFabric(o);
        root_ = fs::temp_directory_path() / ("tova-online-screens-" + std::to_string(::getpid()));
        fs::create_directories(root_);
    }
    static void TearDownTestSuite() {
        delete fabric_;
        fabric_ = nullptr;
        std::error_code ec;
        if (!std::getenv("TOVA_KEEP_TEST_DIR")) fs::remove_all(root_, ec);
    }
    void SetUp() override {
        const std::string why = NetnsFabric::unavailable_reason();
        if (!why.empty()) GTEST_SKIP() << "no network namespaces here: " << why;
        ASSERT_TRUE(fabric_ && fabric_->ok()) << (fabric_ ? fabric_->error() : "");
        if (std::system("command -v xdotool >/dev/null && command -v import >/dev/null") != 0)
            GTEST_SKIP() << "no xdotool or ImageMagick";
    }

    // tova in the peer's namespace on a display of its own.
    void start(Player& p, int peer, const std::string& tag, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> env = {"TOVA_LAN_TEST=1"};
        env.insert(env.end(), extra.begin(), extra.end());
        p.start(root_, tag, fabric_->exec_prefix(peer), env, kShots);
    }

    static NetnsFabric* fabric_;
    static fs::path root_;
};

NetnsFabric* OnlineScreens::fabric_ = nullptr;
fs::path OnlineScreens::root_;

// Rows of the list, from the top, whose last column holds a Join button.
int join_rows(const tova::RgbaImage& img, int rows) {
    int n = 0;
    for (int r = 0; r < rows; ++r) {
        const int y = 234 + 44 * r;
        n += count(img, 945, y, 1060, y + 26, {240, 60, 137}, 12) > 1000;
    }
    return n;
}


// The yellow arrow left of a focused plate: the list's "Create a room",
// the create screen's "Create".
struct Box {
    int x0, y0, x1, y1;
};
constexpr Box kCreateRoomArrow = {815, 125, 862, 160};
constexpr Box kCreateArrow = {410, 470, 475, 515};
bool arrow_in(const tova::RgbaImage& img, Box b) { return count(img, b.x0, b.y0, b.x1, b.y1, {255, 242, 155}, 20) > 8; }

// From one end of the screen towards the other until the plate has the
// focus, then Return.
void press_plate(const Player& p, Box arrow, const std::string& tag, bool upwards) {
    p.desktop->keys(upwards ? "Down Down Down Down" : "Up Up Up Up Up Up");
    bool there = false;
    for (int i = 0; i < 7 && !there; ++i) {
        p.desktop->keys(upwards ? "Up" : "Down");
        there = arrow_in(p.shot(tag), arrow);
    }
    ASSERT_TRUE(there) << "no focus on the plate: " << tag;
    p.desktop->keys("Return");
    menu_test::pause_ms(1200);
}

// The address field of "Join by address", by its yellow focus frame: down to
// the bottom, one up, then left along that row until the field has it.
constexpr Box kAddressFrame = {320, 500, 326, 530};
void focus_address_field(const Player& p, const std::string& tag) {
    p.desktop->keys("Down Down Down Down Up");
    bool there = false;
    for (int i = 0; i < 4 && !there; ++i) {
        there = count(p.shot(tag), kAddressFrame.x0, kAddressFrame.y0, kAddressFrame.x1, kAddressFrame.y1,
                      {255, 227, 109}, 20) > 10;
        if (!there) p.desktop->keys("Left");
    }
    ASSERT_TRUE(there) << "no focus on the address field: " << tag;
}

TEST_F(OnlineScreens, AHostsAFourSeatRoomThatBFindsAndJoins) {
    const std::string host = fabric_->address(0);
    Player a, b;
    start(a, 0, "a");
    start(b, 1, "b");

    // A: "Play online", "Create a room" (the name is LAN-n), four seats.
    ASSERT_TRUE(a.open_online()) << a.out();
    press_plate(a, kCreateRoomArrow, "online-a-1-list", true);
    a.shot("online-a-2-create");
    const std::string hosting = "LAN room: hosting at " + host + ":7777 for 4 players";
    press_plate(a, kCreateArrow, "online-a-2-create-focus", false);
    ASSERT_TRUE(wait_until([&] { return a.log().find(hosting) != std::string::npos; }, 10000)) << a.log();
    ASSERT_TRUE(wait_until([&] { return a.log().find("players 1/4: ") != std::string::npos; }, 10000)) << a.log();
    a.shot("online-a-3-room");

    // B: the room from its beacon, alone in the list; Join.
    ASSERT_TRUE(b.open_online()) << b.out();
    menu_test::pause_ms(2500);
    // One row with its Join (the room's name and "1 / 4" in the shot).
    const tova::RgbaImage list = b.shot("online-b-1-list");
    EXPECT_EQ(join_rows(list, 3), 1);
    b.desktop->keys("Down Down Down Down Up Up Return");
    ASSERT_TRUE(wait_until([&] { return b.log().find("LAN room: joining the host at " + host + ":7777\n") !=
                                         std::string::npos; }, 10000)) << b.log();
    ASSERT_TRUE(wait_until([&] { return a.log().find("players 2/4: ") != std::string::npos &&
                                         b.log().find("players 2/4: ") != std::string::npos; }, 20000))
        << a.log() << b.log();
    EXPECT_NE(b.log().find("as guest, "), std::string::npos) << b.log();
    EXPECT_NE(a.log().find("as host, "), std::string::npos) << a.log();
    a.shot("online-a-4-two-players");
    b.shot("online-b-2-room");

    // Both leave; the host's room closes. Two rooms of this game appear: one
    // of another version, one private of this version.
    b.desktop->keys("Escape");
    a.desktop->keys("Escape");
    ASSERT_TRUE(wait_until([&] { return a.log().find("left the room") != std::string::npos &&
                                         b.log().find("left the room") != std::string::npos; }, 10000))
        << a.log() << b.log();
    const std::string version = std::string(TOVA_IDENTITY_DIGEST).substr(0, 31);
    fs::create_directories(root_ / "rooms");
    netplay_net::ChildProcess other, locked;
    auto room = [&](netplay_net::ChildProcess& c, const std::string& v, const char* name, const char* pw, int port,
                    const std::string& tag) {
        std::vector<std::string> args = fabric_->exec_prefix(0);
        args.insert(args.end(), {TOVA_ROOM_DRIVER, v, name, pw, host + ":" + std::to_string(port),
                                 (root_ / "rooms").string()});
        ASSERT_TRUE(c.start(args, {}, (root_ / (tag + ".out")).string(), (root_ / (tag + ".err")).string()));
        ASSERT_TRUE(wait_until([&] { return c.out().find("created 0") != std::string::npos; }, 10000)) << c.err();
    };
    room(other, "0000000000other", "Old copy", "-", 7790, "other");
    room(locked, version, "Locked", "right", 7791, "locked");
    // Three rooms, two with a Join: the other version's has none.
    EXPECT_TRUE(wait_until([&] { return join_rows(b.shot("online-b-3-other-version-and-private"), 3) == 2; }, 5000));

    // The private room's Join, the one Join in the list, opens the prompt.
    b.desktop->keys("Down Down Down Down Up Up Return");
    b.shot("online-b-4-password");
    // The prompt's field has the keys: "wrong", then Enter joins.
    // One step at a time: a loaded machine draws few frames a second.
    for (const char* k : {"w r o n g", "Return"}) b.desktop->keys(k);
    b.shot("online-b-4-password-sent");
    ASSERT_TRUE(wait_until([&] { return b.log().find("lobby error: bad_password") != std::string::npos; }, 15000))
        << b.log() << locked.out();
    menu_test::pause_ms(800);
    b.shot("online-b-5-wrong-password");
    std::ofstream(root_ / "rooms" / "stop").close();

    // A hosts again; B types A's address without a port and joins.
    press_plate(a, kCreateRoomArrow, "online-a-5-list", true);
    press_plate(a, kCreateArrow, "online-a-6-create-focus", false);
    ASSERT_TRUE(wait_until([&] { return count_of(a.log(), hosting) == 2; }, 10000)) << a.log();
    focus_address_field(b, "online-b-6-address-focus");
    b.desktop->keys("Return");
    const std::string address = host;
    std::string keys;
    for (char c : address) keys += std::string(c == '.' ? "period" : std::string(1, c)) + " ";
    b.desktop->keys(keys + "Return");
    b.shot("online-b-6-address");
    b.desktop->keys("Right Right Return");
    ASSERT_TRUE(wait_until([&] { return count_of(b.log(), "LAN room: joining the host at " + host + ":7777\n") == 2; },
                           10000)) << b.log();
    ASSERT_TRUE(wait_until([&] { return count_of(a.log(), "players 2/4: ") == 2; }, 20000)) << a.log();
    EXPECT_NE(read_text(b.user() / "tova.ini").find("lan_host = " + host + ":7777\n"), std::string::npos)
        << read_text(b.user() / "tova.ini");
    b.shot("online-b-7-room-by-address");
    a.shot("online-a-7-two-players-again");
}

// In the room: B's "hello" reaches A, the colours show as swatches and
// never as lines, both get ready, A starts and both menus give way to the
// match.
TEST_F(OnlineScreens, TwoPlayersChatGetReadyAndStartTheMatch) {
    const std::string host = fabric_->address(0);
    Player a, b;
    start(a, 0, "chat-a", {"TOVA_GORSK_COLOR=30C040"});
    start(b, 1, "chat-b", {"TOVA_GORSK_COLOR=E03030"});
    ASSERT_TRUE(a.open_online()) << a.out();
    press_plate(a, kCreateRoomArrow, "room-a-1-list", true);
    press_plate(a, kCreateArrow, "room-a-2-create-focus", false);
    ASSERT_TRUE(wait_until([&] { return a.log().find("players 1/4: ") != std::string::npos; }, 10000)) << a.log();
    ASSERT_TRUE(b.open_online()) << b.out();
    menu_test::pause_ms(2500);
    b.desktop->keys("Down Down Down Down Up Up Return");
    ASSERT_TRUE(wait_until([&] { return a.log().find("players 2/4: ") != std::string::npos &&
                                         b.log().find("players 2/4: ") != std::string::npos; }, 20000))
        << a.log() << b.log();

    // B types into the chat field and sends; A shows the line.
    b.click(847, 370);
    b.desktop->run("xdotool mousemove 847 370 click 1");
    menu_test::pause_ms(600);
    b.desktop->keys("h e l l o");
    b.shot("room-b-0-typed");
    b.desktop->keys("Return");
    menu_test::pause_ms(2500);
    a.shot("room-a-3-hello");
    b.shot("room-b-1-hello");
    EXPECT_EQ(a.log().find("#tova-color"), std::string::npos);
    // Both ready; A's Start match.
    a.desktop->run("xdotool mousemove 503 550 click 1");
    b.desktop->run("xdotool mousemove 503 529 click 1");
    menu_test::pause_ms(1500);
    a.shot("room-a-4-ready");
    b.shot("room-b-2-ready");
    a.desktop->run("xdotool mousemove 775 550 click 1");
    ASSERT_TRUE(wait_until([&] { return a.log().find("launch: 2 players, seat 0") != std::string::npos &&
                                         b.log().find("launch: 2 players, seat 1") != std::string::npos; }, 20000))
        << a.log() << b.log();
    EXPECT_NE(a.log().find("start pressed: 2 players"), std::string::npos) << a.log();
    for (const Player* p : {&a, &b}) {
        const std::string log = p->log();
        EXPECT_NE(log.find("graphics: "), std::string::npos) << log;
        EXPECT_NE(log.find("gorsk looks: P1="), std::string::npos) << log;
        EXPECT_NE(log.find("/30C040 P2="), std::string::npos) << log;
        EXPECT_NE(log.find("/E03030"), std::string::npos) << log;
    }
    EXPECT_FALSE(a.desktop->window(".* - Online - Player 1", 30000).empty()) << a.out();
    EXPECT_FALSE(b.desktop->window(".* - Online - Player 2", 30000).empty()) << b.out();
    menu_test::pause_ms(3000);
    a.shot("room-a-5-match");
    b.shot("room-b-3-match");
}

}  // namespace

