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
using menu_test::read_text;
using menu_test::wait_until;
using netplay_net::FabricOptions;
using netplay_net::NetnsFabric;
using online_test::Box;
using online_test::kCreateArrow;
using online_test::kCreateRoomArrow;
using online_test::Player;
using online_test::press_plate;

namespace {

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
        online_test::start_player(p, *fabric_, peer, root_ / tag, extra);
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

// The room screen's parts on the screen: the host's crown and both swatches
// in the members table, the chat's lines.
constexpr struct {
    int x0, y0, x1, y1;
} kCrown = {316, 202, 342, 224}, kHostSwatch = {340, 200, 362, 226}, kGuestSwatch = {314, 243, 338, 269},
  kChatLines = {730, 222, 1066, 344}, kNotice = {400, 588, 880, 640};
// The night look's plain ink and soft ink.
constexpr menu_test::Rgb kNightInk = {255, 249, 223}, kNightSoftInk = {190, 176, 236};

int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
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

    // Both screens list the host first with the crown, then B: each swatch
    // in its player's colour once the announcements have crossed.
    for (const Player* p : {&a, &b}) {
        EXPECT_TRUE(wait_until([&] {
            const tova::RgbaImage img = p->shot(p == &a ? "room-a-3-swatches" : "room-b-0-swatches");
            return count(img, kCrown.x0, kCrown.y0, kCrown.x1, kCrown.y1, {255, 196, 40}, 10) > 20 &&
                   count(img, kHostSwatch.x0, kHostSwatch.y0, kHostSwatch.x1, kHostSwatch.y1, {0x30, 0xC0, 0x40}, 8) >
                       80 &&
                   count(img, kGuestSwatch.x0, kGuestSwatch.y0, kGuestSwatch.x1, kGuestSwatch.y1, {0xE0, 0x30, 0x30},
                         8) > 80;
        }, 10000)) << (p == &a ? "A" : "B");
    }
    // The announcements are in A's chat by now, yet its view holds only the
    // greeting in soft ink and no line in plain ink.
    const tova::RgbaImage before = a.shot("room-a-3-announced");
    EXPECT_EQ(count(before, kChatLines.x0, kChatLines.y0, kChatLines.x1, kChatLines.y1, kNightInk, 10), 0);
    EXPECT_GT(count(before, kChatLines.x0, kChatLines.y0, kChatLines.x1, kChatLines.y1, kNightSoftInk, 10), 30);

    // B types into the chat field and sends; A shows the line.
    b.click(847, 370);
    b.desktop->run("xdotool mousemove 847 370 click 1");
    menu_test::pause_ms(600);
    b.desktop->keys("h e l l o");
    b.shot("room-b-0-typed");
    b.desktop->keys("Return");
    EXPECT_TRUE(wait_until([&] {
        const tova::RgbaImage img = a.shot("room-a-3-hello");
        return count(img, kChatLines.x0, kChatLines.y0, kChatLines.x1, kChatLines.y1, kNightInk, 10) > 40 &&
               count(img, kChatLines.x0, kChatLines.y0, kChatLines.x1, kChatLines.y1, kNightSoftInk, 10) == 0;
    }, 15000)) << "B's hello never showed on A";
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
    // The room's looks reach the match: no looks of the local player alone
    // from the settings on the error stream.
    for (const Player* p : {&a, &b}) {
        const std::string out = "\n" + p->out();
        EXPECT_EQ(out.find("\ngorsk looks:"), std::string::npos) << out;
    }
    const std::string match_a = a.desktop->window(".* - Online - Player 1", 60000);
    const std::string match_b = b.desktop->window(".* - Online - Player 2", 60000);
    ASSERT_FALSE(match_a.empty()) << a.out();
    ASSERT_FALSE(match_b.empty()) << b.out();
    menu_test::pause_ms(3000);
    a.shot("room-a-5-match");
    b.shot("room-b-3-match");

    // "Save and leave" from A's match menu: System, the row, twice. Both
    // copy the agreed save over their blank single-player one.
    a.desktop->focus(match_a);
    a.desktop->keys("Escape");
    a.desktop->keys("Up Return Down Return");
    a.shot("room-a-6-save-and-leave");
    a.desktop->keys("Return");
    for (const Player* p : {&a, &b}) {
        EXPECT_TRUE(wait_until([&] {
            return p->log().find("single-player save gorsk-hollow-lantern.sav: copied\n") != std::string::npos;
        }, 30000)) << p->log() << p->out();
        EXPECT_TRUE(fs::exists(p->user() / "saves" / "gorsk-hollow-lantern.sav"));
    }
    // The next menu (a new process) takes the outcome and tells it.
    for (Player* p : {&a, &b}) {
        const pid_t first = p->tova->pid();
        const std::string menu = p->desktop->window("TOVA", 30000, first, false);
        ASSERT_FALSE(menu.empty()) << p->out();
        EXPECT_TRUE(wait_until([&] { return !fs::exists(p->user() / "netplay" / "online-save.txt"); }, 10000));
        menu_test::pause_ms(1500);
        const tova::RgbaImage img = p->shot(p == &a ? "room-a-7-next-menu" : "room-b-4-next-menu");
        // The notice under the plates: its text in plain ink, none in the
        // colour of an error.
        EXPECT_GT(count(img, kNotice.x0, kNotice.y0, kNotice.x1, kNotice.y1, kNightInk, 10), 150) << "no notice";
        EXPECT_EQ(count(img, kNotice.x0, kNotice.y0, kNotice.x1, kNotice.y1, {255, 138, 154}, 10), 0);
    }
}

}  // namespace

