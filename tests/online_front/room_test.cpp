// The room screen's work apart from drawing, as tables against a scripted
// table: the starting delay, the LAN status line, the start rules, the
// colour exchange on a virtual clock, the looks and the environment of a
// launch, the refusal that starts nothing, and when a room closes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "frontend/menu_window/menu_layout.h"
#include "frontend/menu_window/online_actions.h"
#include "frontend/menu_window/online_log.h"
#include "frontend/menu_window/room_colors.h"
#include "frontend/menu_window/room_launch.h"
#include "frontend/menu_window/room_rules.h"
#include "multiplayer/netplay/netplay_launch.h"
#include "room_fake.h"
#include "runtime/options/run_options.h"
#include "tova_process.h"

namespace fs = std::filesystem;
using online_test::Room;
using online_test::read_text;

namespace {

// Wires one Front to a scripted Room, to run options and to a live launch record, all under a
// temporary directory, so a test can call the room functions as the menu would and inspect every
// side. The usual path is to add members or chat lines, call pending() to hand out a launch, run
// accept_launch, then look at the Front, the Room's counters, live_ and the log text.
class RoomScreen : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(tmp_.path().empty());
        f_.app_dir = dir_;
        f_.netplay = &room_.table;
        f_.lan_mode = true;
        f_.screen = tova::kRoom;
        // The log path lives outside the fixture and outlasts it, which is why TearDown has to
        // take it back.
        tova::set_online_log_path(dir_ / "netplay" / "online.log");
        // Shared with options_.netplay, so whatever accept_launch writes into the options' record
        // is visible to the tests through live_.
        live_ = std::make_shared<oxbow::GbaNetplayLaunch>();
        live_->game_id = "tova-b8ke";
        live_->identity_digests = {std::string(64, 'a'), std::string(64, 'b')};
        live_->capability = 4;
        live_->supported_devices = 3;
        options_.netplay = live_;
        f_.options = &options_;
    }
    void TearDown() override {
        // Runs before the members are destroyed, so the logger no longer points into the directory
        // when tmp_ goes.
        tova::set_online_log_path({});
    }
    // Returns everything logged so far in this test, since each test has its own directory. A text
    // found here may come from an earlier round of the same loop.
    std::string log() const { return read_text(dir_ / "netplay" / "online.log"); }
    // A launch for `players` with this member on `seat`.
    void pending(int players, int seat, int delay) {
        // Only prepares the record; nothing is accepted until the test calls accept_launch. Fields
        // such as session_variant can be changed in between.
        RovezoLauncherCNetplayLaunch& l = room_.launch;
        // Clears what an earlier round left behind, for example a session_variant of 1 that would
        // get the next launch refused as well.
        std::memset(&l, 0, sizeof l);
        l.valid = 1;
        l.seat = seat;
        l.seats = players;
        l.players = players;
        l.input_delay = delay;
        l.rollback = 1;
        l.session_id = 1234;
        std::snprintf(l.bind_endpoint, sizeof l.bind_endpoint, "0.0.0.0:7777");
        // Seat 0 of three or more players gets no peer endpoint, because it is the hub the others
        // connect to. In a pair both seats have one.
        if (seat || players == 2) std::snprintf(l.peer_endpoint, sizeof l.peer_endpoint, "192.168.1.20:7777");
        room_.pending = 1;
    }

    tova_test::TempDir tmp_;
    // Initialised from tmp_, so tmp_ must stay declared above it.
    const fs::path dir_{tmp_.path()};
    Room room_;
    tova::Front f_;
    oxbow::RunOptions options_;
    std::shared_ptr<oxbow::GbaNetplayLaunch> live_;
};

// The estimate is half the sum of the two largest usable pings: 100, 80 and 20 give (100 + 80) / 2
// = 90 ms, and a single 40 gives 20 ms. Negative values and 5000 are discarded while 4999 still
// counts, giving 2499 after integer division. With no usable ping the estimate is -1 and the delay
// falls back to 5. However large the estimate here, the delay stops at 7.
TEST(RoomRules, StartDelayFollowsTheTwoSlowestPings) {
    struct Case {
        std::vector<int> pings;
        int ms, delay;
    } cases[] = {
        {{}, -1, 5},           {{-1, 5000}, -1, 5}, {{40}, 20, 3},    {{150}, 75, 5},
        {{400}, 200, 7},       {{40, 60}, 50, 4},   {{100, 80, 20}, 90, 7}, {{4999, -7}, 2499, 7},
    };
    for (const Case& c : cases) {
        const tova::StartDelay d = tova::start_delay(c.pings);
        EXPECT_EQ(d.ms, c.ms) << c.pings.size();
        EXPECT_EQ(d.delay, c.delay) << c.pings.size();
    }
}

// The list of other addresses leaves out the one already named in the endpoint as well as the
// loopback address, and the bracket disappears when nothing remains. An endpoint without a port
// still gives a full sentence, with "?" as the port. A guest sees only the host's endpoint,
// whatever its own addresses are.
TEST(RoomRules, LanStatusTellsTheHostHowOthersReachIt) {
    struct Case {
        bool hosting;
        std::string endpoint;
        std::vector<std::string> addresses;
        std::string line;
    } cases[] = {
        {true, "192.168.0.7:7777", {"192.168.0.7", "10.8.0.2", "127.0.0.1"},
         "others join from the LAN list or with your address 192.168.0.7:7777 (this PC's other addresses: "
         "10.8.0.2). The firewall must let TOVA in; for players outside your network, also forward UDP port "
         "7777 to this PC on your router."},
        {true, "127.0.0.1:7777", {},
         "this room is not announced on the LAN (no private address); others join with your address "
         "127.0.0.1:7777. The firewall must let TOVA in; for players outside your network, also forward UDP "
         "port 7777 to this PC on your router."},
        {true, "10.0.0.3:7000", {"10.0.0.3"},
         "others join from the LAN list or with your address 10.0.0.3:7000. The firewall must let TOVA in; for "
         "players outside your network, also forward UDP port 7000 to this PC on your router."},
        {true, "10.0.0.3", {"10.0.0.3", "192.168.2.2", "172.16.0.1"},
         "others join from the LAN list or with your address 10.0.0.3 (this PC's other addresses: 192.168.2.2, "
         "172.16.0.1). The firewall must let TOVA in; for players outside your network, also forward UDP port "
         "? to this PC on your router."},
        {false, "203.0.113.9:7777", {"10.0.0.3"}, "connected to the host at 203.0.113.9:7777."},
    };
    for (const Case& c : cases) {
        tova::Front f;
        f.host_address = c.endpoint;
        f.local_addresses = c.addresses;
        EXPECT_EQ(tova::lan_connection_status(f, c.hosting), c.line);
    }
}

TEST(RoomRules, TheHostStartsOnlyWhenEveryoneIsReadyAndIsToldWhy) {
    const std::string wait = "The match can start once everyone (2 or more) is ready.";
    const std::string links = "Your PC carries the match: wait until everyone is connected (Connection line). No "
                              "port needs opening. If someone cannot connect, let another player host.";
    // The last two numbers are the delay fixed in Options and the computed starting delay. A fixed
    // value above 0 wins: 6 and 4 give "6 frames (fixed in Options)", while 0 and 4 give "starts
    // at 4 frames". A host alone gets no delay line, only the reason for waiting.
    struct Case {
        tova::StartState s;
        bool enabled;
        std::vector<std::string> lines;
    } cases[] = {
        // LAN: two or more, all ready; the links never hold a LAN start back.
        {{1, true, true, false, false, false, 0, 5}, false, {wait}},
        {{2, false, true, false, false, false, 0, 4}, false, {"Input delay: starts at 4 frames and adjusts by itself.", wait}},
        {{2, true, true, false, false, false, 0, 4}, true, {"Input delay: starts at 4 frames and adjusts by itself."}},
        {{3, true, true, false, true, false, 6, 4}, true, {"Input delay: 6 frames (fixed in Options)."}},
        // Other rooms: a hub or three members need every link.
        {{2, true, false, false, false, false, 0, 3}, true, {"Input delay: starts at 3 frames and adjusts by itself."}},
        {{3, true, false, false, false, false, 2, 3}, false, {"Input delay: 2 frames (fixed in Options).", links}},
        {{3, true, false, true, false, false, 2, 3}, true, {"Input delay: 2 frames (fixed in Options)."}},
        {{2, true, false, false, true, true, 2, 3}, true, {"Input delay: 2 frames (fixed in Options)."}},
    };
    // The button and the text are checked from the same state, so a disabled button comes with its
    // reason and an enabled one with none.
    for (const Case& c : cases) {
        EXPECT_EQ(tova::start_enabled(c.s), c.enabled) << c.s.members << c.s.lan;
        std::vector<std::string> got;
        for (const tova::InfoLine& l : tova::host_lines(c.s)) got.push_back(l.text);
        EXPECT_EQ(got, c.lines) << c.s.members << c.s.lan;
    }
}

TEST(RoomRules, RouteNamesAndTheLargestDelay) {
    const char* names[] = {"direct pair", "server relay", "host hub (this PC carries the match)",
                           "guest of the host hub", "host hub over ICE (this PC carries the match, no port)",
                           "guest of the host hub over ICE", "?"};
    // Routes 0 to 5 have names. The number after them and -1 both give "?", so an unknown route
    // can be logged without indexing outside the names.
    for (int i = 0; i < 7; ++i) EXPECT_STREQ(tova::route_name(i), names[i]);
    EXPECT_STREQ(tova::route_name(-1), "?");
    // Two players may adjust up to 16 frames and three up to 10, but an agreed delay above that
    // raises the limit: three players at 12 get 12, not 10.
    EXPECT_EQ(tova::rb_delay_max(2, 12), 16);
    EXPECT_EQ(tova::rb_delay_max(3, 6), 10);
    EXPECT_EQ(tova::rb_delay_max(3, 12), 12);
}

TEST(RoomRules, TheLocalPeerSwitchKeepsThePortAndBindsFromTheSeat) {
    oxbow::GbaNetplayLaunch l;
    l.seat = 2;
    l.peer_endpoint = "203.0.113.9:7777";
    int asked = -1;
    tova::local_peer_rewrite(l, [&](int start, int count) {
        // Packs both arguments into one number so a single check covers them: a first port of 7792
        // and a range of 32 become 779232.
        asked = start * 100 + count;
        return 7795;
    });
    EXPECT_EQ(asked, 7792 * 100 + 32);
    EXPECT_EQ(l.peer_endpoint, "127.0.0.1:7777");
    EXPECT_EQ(l.bind_endpoint, "0.0.0.0:7795");
    // When the search finds no free port, the bind endpoint falls back to the first port of the
    // range, 7792 for seat 2, and replaces the 7795 from the call before.
    tova::local_peer_rewrite(l, [](int, int) { return -1; });
    EXPECT_EQ(l.bind_endpoint, "0.0.0.0:7792");
    // Without a colon there is no port to keep, so the rewrite throws instead of making up an
    // endpoint.
    l.peer_endpoint = "hostonly";
    EXPECT_THROW(tova::local_peer_rewrite(l, [](int, int) { return 7790; }), std::invalid_argument);
}

// An error code always leaves a notice, but whether it also closes the room depends on the code
// and on the LAN flag: "kicked" closes a LAN room and only shows its text elsewhere. The timeout's
// wording further depends on who hosts. The second half runs the wait for a room that the table
// does not report.
TEST_F(RoomScreen, ClosingCodesAndTheWaitForTheRoom) {
    struct Case {
        const char* code;
        bool lan, host;
        bool closes;
        const char* notice_start;
    } cases[] = {
        {"lan_room_timeout", true, true, true, "A player did not answer the start in time, so the room closed."},
        {"lan_room_timeout", true, false, true, "No answer for 10 seconds."},
        {"host_left", true, false, true, "The host closed the room."},
        {"kicked", true, false, true, "The host removed you from the room."},
        {"version_mismatch", true, false, true, "Someone has another TOVA version."},
        {"peer_not_ready", true, true, false, "A player did not confirm in time."},
        {"kicked", false, false, false, "The host removed you from the room."},
    };
    for (const Case& c : cases) {
        room_.in_lobby = 1;
        room_.is_host = c.host;
        room_.left = 0;
        room_.error = c.code;
        f_.lan_mode = c.lan;
        f_.screen = tova::kRoom;
        f_.lan_ready = true;
        const tova::RoomGate g = tova::room_gate(f_, 100);
        EXPECT_EQ(g == tova::RoomGate::closed, c.closes) << c.code;
        EXPECT_EQ(f_.screen, c.closes ? tova::kOnline : tova::kRoom) << c.code;
        // Closing has to go through the table's leave exactly once. Changing the screen alone
        // would leave the player in the room.
        EXPECT_EQ(room_.left, c.closes ? 1 : 0) << c.code;
        EXPECT_EQ(f_.notice.rfind(c.notice_start, 0), 0u) << c.code << ": " << f_.notice;
        EXPECT_TRUE(f_.notice_is_error);
        // The ready flag reaches the table only while the room stays open, so the gate is checked
        // for a LAN code that does not close it.
        if (!c.closes && c.lan) {
            EXPECT_EQ(room_.gate, 1);
        }
    }
    // A room the table stops reporting: "Joining..." up to 8,000 ms, then left.
    f_.lan_mode = true;
    f_.screen = tova::kRoom;
    f_.notice.clear();
    room_.in_lobby = 0;
    // Marks a room that was asked for but not yet reported, which makes an absent lobby mean
    // "waiting" at first and not "gone".
    f_.room_pending = true;
    room_.left = 0;
    struct Tick {
        std::uint32_t now;
        tova::RoomGate gate;
    } ticks[] = {{5000, tova::RoomGate::waiting}, {9000, tova::RoomGate::waiting}, {13000, tova::RoomGate::waiting},
                 {13001, tova::RoomGate::closed}};
    // The first tick starts the wait, so it counts from 5000: at 13000 exactly 8,000 ms have
    // passed and it still waits, and at 13001 it closes.
    for (const Tick& t : ticks) EXPECT_EQ(tova::room_gate(f_, t.now), t.gate) << t.now;
    EXPECT_EQ(f_.notice, "You left the room.");
    EXPECT_EQ(f_.screen, tova::kOnline);
    EXPECT_EQ(room_.left, 1);  // the pending room is left though never reported
    EXPECT_EQ(f_.room_wait_since, 0u);
    // A wait cancelled by the player: the next room waits its own 8,000 ms.
    EXPECT_EQ(tova::room_gate(f_, 20000), tova::RoomGate::waiting);
    // Must also forget when the wait began. Counted from 20000, the tick at 60000 would already be
    // far past the limit; counted afresh, 68000 is the last tick that still waits.
    tova::leave_room(f_);
    EXPECT_EQ(tova::room_gate(f_, 60000), tova::RoomGate::waiting);
    EXPECT_EQ(tova::room_gate(f_, 68000), tova::RoomGate::waiting);
    // An error while waiting stays in the message line under "Joining...".
    room_.error = "peer_not_ready";
    // Only 7,000 ms after the wait began at 60000, so the result comes from the error and not from
    // the time limit.
    EXPECT_EQ(tova::room_gate(f_, 67000), tova::RoomGate::waiting);
    EXPECT_FALSE(f_.notice.empty());
    EXPECT_TRUE(f_.notice_is_error);
}

// The repeats let members who come in late, or missed the first line, learn the colour. The
// schedule belongs to the current set of members: someone joining starts it again, and after the
// third announcement it falls silent.
TEST_F(RoomScreen, ColoursAreAnnouncedAtOnceThenAfterTwoAndSixSeconds) {
    room_.member("Ana", 1);
    // Lower case on purpose: the announcement is expected in upper case, whatever way the setting
    // was typed.
    f_.settings.gorsk_color = "00ff00";
    struct Tick {
        std::uint32_t now;
        std::size_t sent;
    } ticks[] = {{1000, 1}, {2999, 1}, {3000, 2}, {6999, 2}, {7000, 3}, {20000, 3}};
    tova::announce_color(f_, 500, true);  // alone in the room: once, no repeat
    EXPECT_EQ(room_.sent, std::vector<std::string>{"#tova-color 00FF00"});
    tova::announce_color(f_, 9000, true);
    EXPECT_EQ(room_.sent.size(), 1u);
    room_.sent.clear();
    // Bo's arrival starts a new round, with the first announcement at 1000 and the repeats at 3000
    // and 7000. The test's clock steps back from 9000 here, so the restart must not depend on time
    // having moved forward.
    room_.member("Bo");
    for (const Tick& t : ticks) {
        tova::announce_color(f_, t.now, true);
        EXPECT_EQ(room_.sent.size(), t.sent) << t.now;
    }
    for (const std::string& s : room_.sent) EXPECT_EQ(s, "#tova-color 00FF00");
    // A change is announced at once; in a room that is not LAN only once.
    f_.color_override = "original";
    tova::announce_color(f_, 30000, false);
    tova::announce_color(f_, 40000, false);
    EXPECT_EQ(room_.sent.back(), "#tova-color original");
    EXPECT_EQ(room_.sent.size(), 4u);
}

// Two results need telling apart. No value means that nothing usable was announced under that
// name, while kGorskUnset means an announcement was read but named no colour, as with Dee's five
// digits. Bo's plain "hello" between two announcements neither counts nor resets anything. Cy is
// held by two members, so the line cannot be pinned on either.
TEST_F(RoomScreen, TheLatestAnnouncementWinsAndASharedNameColoursNoOne) {
    room_.member("Ana", 1);
    room_.member("Bo");
    room_.member("Cy");
    room_.member("Cy");
    room_.line("Bo", "#tova-color 00FF00");
    room_.line("Bo", "hello");
    room_.line("Bo", "#tova-color FF0000");
    room_.line("Cy", "#tova-color 0000FF");
    room_.line("Dee", "#tova-color 12345");
    room_.line("Ana", "#tova-color ABCDEF", 1);  // own line: never another's colour
    room_.line("", "#tova-color 111111");
    tova::read_colors(f_);
    EXPECT_EQ(tova::member_color(f_, "Bo"), 0xFF0000u);
    EXPECT_EQ(tova::member_color(f_, "Cy"), std::nullopt);
    EXPECT_EQ(tova::member_color(f_, "Dee"), tova::kGorskUnset);
    EXPECT_EQ(tova::member_color(f_, "Ana"), std::nullopt);
    // A line without a sender must not create an entry, since it would belong to no member.
    EXPECT_EQ(f_.player_colors.count(""), 0u);
}

// Reading goes from the newest row backwards and stops at the first row whose sequence number was
// handled before. The read counts check this, because a room with a long chat is polled again and
// again.
TEST_F(RoomScreen, ColoursAreReadFromNewLinesOnlyAndAfreshInANewRoom) {
    room_.member("Ana", 1);
    room_.member("Bo");
    for (int i = 0; i < 50; ++i) room_.line("Bo", "chatter");
    room_.line("Bo", "#tova-color 00FF00");
    tova::read_colors(f_);
    EXPECT_EQ(tova::member_color(f_, "Bo"), 0x00FF00u);
    // Nothing new: one row looked at, not the whole chat.
    room_.chat_reads = 0;
    tova::read_colors(f_);
    EXPECT_EQ(room_.chat_reads, 1);
    room_.line("Bo", "#tova-color FF0000");
    room_.line("Bo", "later");
    room_.chat_reads = 0;
    tova::read_colors(f_);
    // Two new rows plus the known one that ends the search.
    EXPECT_EQ(room_.chat_reads, 3);
    EXPECT_EQ(tova::member_color(f_, "Bo"), 0xFF0000u);
    // An older line that the table drops from the front changes nothing.
    room_.chat.erase(room_.chat.begin(), room_.chat.begin() + 10);
    tova::read_colors(f_);
    EXPECT_EQ(tova::member_color(f_, "Bo"), 0xFF0000u);
    // Another room numbers its lines from 1 again: all of them are read.
    tova::leave_room(f_);
    room_.in_lobby = 1;
    room_.chat.clear();
    room_.line("Bo", "#tova-color 0000FF");
    tova::read_colors(f_);
    EXPECT_EQ(tova::member_color(f_, "Bo"), 0x0000FFu);
    // A table that starts its numbers again under the same room.
    room_.chat.clear();
    room_.line("Bo", "#tova-color 123456");
    room_.chat.back().sequence = 1;
    // Sets the remembered number above the newest row's 1 without leaving the room. A newest
    // number below the remembered one must be taken as a restart, not as nothing new.
    f_.colors_read_seq = 40;
    tova::read_colors(f_);
    EXPECT_EQ(tova::member_color(f_, "Bo"), 0x123456u);
}

// Pressing start only sends the request; the switch for the environment is held when the launch is
// accepted. If it were held earlier, a refused start would leave it behind for a later match.
// Setting 0 means automatic and holds "1", and a fixed delay holds "0".
TEST_F(RoomScreen, TheAutoDelaySwitchIsHeldOnlyForALaunchThatGoesAhead) {
    room_.member("Ana", 1);
    room_.member("Bo");
    struct Case {
        int setting, start_rc;
        bool refuse_launch;
        const char* held;  // nullptr: not held
    } cases[] = {
        {0, 0, false, "1"},
        {4, 0, false, "0"},
        {0, 1, false, nullptr},  // the start request refused
        {4, 0, true, nullptr},   // the launch refused by the match
    };
    for (const Case& c : cases) {
        f_.held_env.clear();
        f_.launch = false;
        f_.settings.input_delay = c.setting;
        room_.start_rc = c.start_rc;
        room_.in_lobby = 1;
        tova::press_start(f_, {40}, 40, 2);
        // With no fixed delay the table is given the computed one: a single ping of 40 gives 20 ms
        // and so 3 frames.
        EXPECT_EQ(room_.delay_given, c.setting > 0 ? c.setting : 3);
        EXPECT_TRUE(f_.held_env.empty()) << "held before any launch";
        if (c.start_rc == 0) {
            pending(2, 0, 4);
            // The variant alone is not enough to be refused; it takes a third player too, so all
            // three fields change together.
            if (c.refuse_launch) room_.launch.session_variant = 1, room_.launch.players = 3, room_.launch.seats = 3;
            tova::accept_launch(f_);
        }
        const auto it = f_.held_env.find("RBE_RB_AUTO_DELAY");
        if (c.held)
            EXPECT_TRUE(it != f_.held_env.end() && it->second == c.held) << c.setting;
        else
            EXPECT_TRUE(it == f_.held_env.end()) << c.setting << " " << c.start_rc;
    }
    EXPECT_NE(log().find("start refused locally (not everyone ready?)"), std::string::npos);
}

TEST_F(RoomScreen, LooksGoByPortWithNamesCutWithinACharacter) {
    f_.settings.gorsk_color = "112233";
    f_.settings.show_names_beta = true;
    room_.member("Ana", 1);
    // The name is one byte over the 16 that the looks can hold. Only the final "x" is cut, which
    // leaves the last two-byte character whole.
    room_.member("Bo\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9x");  // "Bo" + 7 x "é" + "x": 17 bytes
    room_.member("Spec", 0, 1);
    room_.member("Far");
    room_.line("Bo\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9x", "#tova-color 00FF00");
    room_.line("Far", "#tova-color FF0000");
    tova::read_colors(f_);
    oxbow::GbaNetplayLaunch l;
    l.players = 4;
    l.seat = 0;
    // Indexed by member row, with the cable port as the value: row 0 sits at port 1 and therefore
    // appears as P2. The spectator still uses up row 2, so Far is row 3 and gets port 4, outside
    // the valid 0 to 3.
    l.seat_ports = {1, 0, 2, 4};
    std::string summary;
    const tova::GorskLooks looks = tova::launch_looks(f_, l, true, summary);
    EXPECT_EQ(looks.names[1], "Ana");
    EXPECT_EQ(looks.colors[1], 0x112233u);
    EXPECT_EQ(looks.names[0], "Bo\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9");  // 16 bytes
    // The colour is found by the full 17-byte name from the chat line. Looking it up after the cut
    // would miss it.
    EXPECT_EQ(looks.colors[0], 0x00FF00u);
    EXPECT_EQ(looks.names[2], "");  // the spectator's port stays
    EXPECT_EQ(looks.colors[2], tova::kGorskUnset);
    EXPECT_EQ(looks.names[3], "");  // port 4 is no port
    EXPECT_TRUE(looks.show_names);
    // Listed by row and not by port, hence P2 before P1, and with the uncut name. Rows without a
    // usable port or with a spectator are left out.
    EXPECT_EQ(summary, " P2=Ana/112233 P1=Bo\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9x/00FF00");
    // A LAN seat is the local one even when the row does not say so.
    room_.members[0].is_local = 0;
    // The seat number identifies the local player in a LAN room. Elsewhere only the row's own mark
    // counts, so the same data gives no colour.
    EXPECT_EQ(tova::launch_looks(f_, l, true, summary).colors[1], 0x112233u);
    EXPECT_EQ(tova::launch_looks(f_, l, false, summary).colors[1], tova::kGorskUnset);
}

// Accepting fills the live record, collects the environment in held_env and clears the pending
// launch, so the next call finds nothing left to start. The variables stay out of the process
// environment at this stage.
TEST_F(RoomScreen, AnAcceptedLaunchHoldsTheDelayLimitAndLogsTheRoute) {
    struct Case {
        int players, delay;
        const char* limit;
    } cases[] = {{2, 4, "16"}, {3, 6, "10"}, {3, 12, "12"}};
    room_.member("Ana", 1);
    room_.member("Bo");
    room_.member("Cy");
    for (const Case& c : cases) {
        pending(c.players, 0, c.delay);
        f_.launch = false;
        // Emptied each round so that a limit held for the previous case cannot satisfy this one.
        f_.held_env.clear();
        EXPECT_EQ(tova::accept_launch(f_), tova::LaunchResult::accepted) << f_.notice;
        EXPECT_TRUE(f_.launch);
        EXPECT_EQ(room_.pending, 0);
        EXPECT_EQ(f_.held_env["RBE_RB_DELAY_MAX"], c.limit) << c.players << " " << c.delay;
        EXPECT_EQ(std::getenv("RBE_RB_DELAY_MAX"), nullptr);  // nothing set while the menu runs
        EXPECT_TRUE(live_->exit_reason_hook);
        EXPECT_TRUE(live_->agreed_save_hook);
    }
    const std::string text = log();
    EXPECT_NE(text.find("delay may adjust up to 10 frames"), std::string::npos);
    // Three players with this member on seat 0 make it the hub, so this line comes from the second
    // or third case; the two-player case is a direct pair.
    EXPECT_NE(text.find("launch: 3 players, seat 0, route host hub (this PC carries the match), bind 0.0.0.0:7777"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("gorsk looks: P1=Ana/original P2=Bo/original P3=Cy/original (names off)"), std::string::npos)
        << text;
    EXPECT_NE(text.find("graphics: "), std::string::npos);
    // The hook is still in place from the launches above, so accepting with the setting off has to
    // remove it and not merely skip setting it.
    f_.settings.online_to_single_save = false;
    pending(2, 0, 4);
    EXPECT_EQ(tova::accept_launch(f_), tova::LaunchResult::accepted);
    EXPECT_FALSE(live_->agreed_save_hook);
}

TEST_F(RoomScreen, ARefusedLaunchStartsNothingAndLeavesTheLanRoom) {
    room_.member("Ana", 1);
    room_.member("Bo");
    room_.member("Cy");
    pending(3, 0, 6);
    room_.launch.session_variant = 1;  // the wireless adapter takes two consoles only
    // A marker: a refused launch must leave the live record as it was, so this text has to
    // survive. Writing the fields first and checking them afterwards would fail here.
    live_->bind_endpoint = "kept";
    EXPECT_EQ(tova::accept_launch(f_), tova::LaunchResult::refused);
    EXPECT_FALSE(f_.launch);
    EXPECT_EQ(live_->enabled, 0);
    EXPECT_EQ(live_->bind_endpoint, "kept");
    // A refused launch is still taken off the table, or the screen would try the same record again
    // on its next pass.
    EXPECT_EQ(room_.cleared, 1);
    EXPECT_EQ(room_.left, 1);
    EXPECT_EQ(f_.screen, tova::kOnline);
    EXPECT_TRUE(f_.held_env.empty());
    const std::string why = "wireless adapter sessions are qualified for two consoles only";
    EXPECT_EQ(f_.notice, "The match could not start: " + why + " (details in " +
                            tova::home_text(f_.app_dir / "netplay" / "online.log") + ")");
    EXPECT_TRUE(f_.notice_is_error);
    EXPECT_NE(log().find("launch refused by TOVA: " + why), std::string::npos);
    // Not a LAN room: the room stays open for another start.
    f_.lan_mode = false;
    f_.screen = tova::kRoom;
    room_.in_lobby = 1;
    pending(3, 0, 6);
    room_.launch.session_variant = 1;
    EXPECT_EQ(tova::accept_launch(f_), tova::LaunchResult::refused);
    EXPECT_EQ(f_.screen, tova::kRoom);
    // Still the one from the LAN half above; this refusal did not leave again.
    EXPECT_EQ(room_.left, 1);
    // A record the table could not fill waits.
    room_.launch.valid = 0;
    room_.pending = 1;
    EXPECT_EQ(tova::accept_launch(f_), tova::LaunchResult::none);
    EXPECT_EQ(room_.pending, 1);
}

// The hook compares the save at the start with the one agreed at the end. When they differ it
// copies and leaves a one-word outcome file for the menu to find; when they are equal it leaves no
// file. The target save does not exist beforehand, so a missing file counts as copyable.
TEST_F(RoomScreen, TheSaveHookLeavesItsOutcomeForTheNextMenu) {
    const fs::path save = dir_ / "gorsk-hollow-lantern.sav";
    const std::vector<std::uint8_t> start(16, 0xFF), agreed(16, 0x42);
    tova::online_save_hook(dir_, false)(save, start, agreed);
    EXPECT_EQ(read_text(dir_ / "netplay" / "online-save.txt"), "copied\n");
    EXPECT_NE(log().find("single-player save gorsk-hollow-lantern.sav: copied"), std::string::npos) << log();
    // Removed so that the check after the second call can only see a file which that call wrote.
    fs::remove(dir_ / "netplay" / "online-save.txt");
    tova::online_save_hook(dir_, false)(save, agreed, agreed);  // nothing new: no file
    EXPECT_FALSE(fs::exists(dir_ / "netplay" / "online-save.txt"));
    // The percent signs show that the message is logged as plain text and not used as a format
    // string.
    tova::online_log_hook("peer 1 left: %s%n");
    EXPECT_NE(log().find("peer 1 left: %s%n"), std::string::npos);
}

}  // namespace
