// The online screens' work apart from drawing, against a table that records
// what it is asked: the lobby's error notices, the masked endpoints, the
// bind a new room takes, the seat limits, the joins, the set-up that is
// tried again after a refusal, the lobby's close and the online log.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "build_identity/build_identity.h"
#include "fake_table.h"
#include "frontend/menu_window/menu_layout.h"
#include "frontend/menu_window/online_actions.h"
#include "frontend/menu_window/online_log.h"
#include "frontend/netplay_backend.h"
#include "runtime/options/run_options.h"
#include "tova_process.h"

namespace fs = std::filesystem;
using online_test::Fake;
using online_test::row;
using online_test::read_text;

namespace {

// Overlapping matches count too, since each search resumes one character after the last match:
// "aa" in "aaa" gives 2. The log checks below rely on it to tell a line written once from one
// written again.
int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Gives each test its own temporary directory, a recording table and a front that points at that
// table, so an entry a test replaces or sets to null in fake_.table takes effect at the next call
// through f_. The log path is set by a free function and so outlives the fixture; it has to be set
// and cleared around each test.
class OnlineFront : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here keeps the test body from running. With an empty path the log and
        // the settings would land relative to the working directory.
        ASSERT_FALSE(tmp_.path().empty());
        f_.app_dir = dir_;
        f_.netplay = &fake_.table;
        // LAN is the starting mode; tests of the online side switch it off themselves.
        f_.lan_mode = true;
        // The name must not be blank: row_join_enabled refuses a row without one, and the create
        // and join tests expect it as the player's name in the table.
        std::snprintf(f_.name_buf, sizeof f_.name_buf, "Ana");
        tova::set_online_log_path(log_path());
    }
    void TearDown() override {
        // An empty path leaves online_log with its echo on the error stream alone, so nothing that
        // runs later writes under this test's directory.
        tova::set_online_log_path({});
    }
    fs::path log_path() const { return dir_ / "netplay" / "online.log"; }
    // Reads the whole file afresh on each call, so a search covers everything logged since the
    // test began, not only the latest step.
    std::string log() const { return read_text(log_path()); }

    // Must stay above dir_, which is initialised from its path; members are built in the order
    // they are declared.
    tova_test::TempDir tmp_;
    const fs::path dir_{tmp_.path()};
    Fake fake_;
    // Holds a pointer into fake_, so it stays below it and is destroyed first.
    tova::Front f_;
};

// Feeds the codes one by one through the table's last error and calls lobby_error twice for each:
// the first call shows and clears the error, the second must find nothing.
TEST_F(OnlineFront, EachLobbyErrorCodeShowsItsSentenceOnceWithItsCodeLine) {
    struct Case {
        const char* code;
        const char* sentence;
    };
    // Several codes share one sentence. The last three rows have no sentence of their own and are
    // quoted as sent: "Kicked" shows that the match is case-sensitive, and "%s%n%x" that a code
    // from the server is never used as a format string.
    const Case cases[] = {
        {"bad_password", "Wrong password."},
        {"wrong_password", "Wrong password."},
        {"lobby_full", "The room is full."},
        {"full", "The room is full."},
        {"ice_not_connected", "A player could not connect to the host. Wait until the Connection line says everyone "
                              "is connected, then press Start match again. If someone never connects, try another "
                              "host."},
        {"host_relay_unproven", "A player could not connect to the host. Wait until the Connection line says "
                                "everyone is connected, then press Start match again. If someone never connects, try "
                                "another host."},
        {"missing_endpoints", "The server sent no match addresses. Press Start match again."},
        {"not_ready", "Everyone must be ready."},
        {"not_all_ready", "Everyone must be ready."},
        {"version_mismatch", "Someone has another TOVA version. Everyone needs the same one."},
        {"game_version", "Someone has another TOVA version. Everyone needs the same one."},
        {"host_left", "The host closed the room."},
        {"kicked", "The host removed you from the room."},
        {"lan_room_timeout", "No answer for 10 seconds. Check the host's address and port, that the room is still "
                             "open, and that the firewall on the host lets TOVA in."},
        {"lan_room_failed", "The LAN room did not answer as expected: it may have started or closed, or the address "
                            "is wrong."},
        {"peer_not_ready", "A player did not confirm in time. Press Start match again."},
        {"busy", "The server answered: busy"},
        {"Kicked", "The server answered: Kicked"},
        {"%s%n%x", "The server answered: %s%n%x"},
    };
    const std::string where = tova::home_text(log_path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        fake_.error = c.code;
        // The fake counts clears over the whole loop, so each round compares with the count it
        // started from.
        const int clears = fake_.clears;
        // The return value is the bare code; the sentence goes only into the notice.
        EXPECT_EQ(tova::lobby_error(f_), c.code);
        // The middle dot as its two UTF-8 bytes.
        EXPECT_EQ(f_.notice, std::string(c.sentence) + "\n(code: " + c.code + " \xC2\xB7 details in " + where + ")");
        EXPECT_TRUE(f_.notice_is_error);
        EXPECT_EQ(fake_.clears, clears + 1);
        // Cleared: the next frame shows nothing new.
        f_.notice = "kept";
        // The marker put in the notice would be overwritten if the error had survived the first
        // call.
        EXPECT_EQ(tova::lobby_error(f_), "");
        EXPECT_EQ(f_.notice, "kept");
        // The log grows over the loop, so the text searched for is closed at both ends: "  lobby
        // error: full\n" does not match inside "  lobby error: lobby_full\n", and a code found
        // twice would mean the second call logged it again.
        EXPECT_EQ(count_of(log(), std::string("  lobby error: ") + c.code + "\n"), 1) << log();
    }
    // No entry, or an empty code: nothing.
    fake_.table.last_error = nullptr;
    // The entry itself is null now, so it has to be tested before it is called. The empty code was
    // already covered by the second call in each round above.
    EXPECT_EQ(tova::lobby_error(f_), "");
}

TEST_F(OnlineFront, EndpointsAreMaskedForTheLogAndPrivateAddressesKnown) {
    const std::pair<const char*, const char*> masked[] = {
        {"", "-"},
        {"0.0.0.0:7777", "0.0.0.0:7777"},
        {"127.0.0.1:7777", "127.0.0.1:7777"},
        {"8.8.8.8", "x.x.x.8"},
        {"203.0.113.45:7777", "x.x.x.45:7777"},
        {"myhost:7777", "x.x.x.?:7777"},
        {"192.168.1.20:7777", "192.168.1.20:7777"},
        {"10.0.0.5:7000", "10.0.0.5:7000"},
        {"172.16.0.5:7777", "x.x.x.5:7777"},
        {":7777", ":7777"},
        {"[2001:db8::1]:7777", "x.x.x.?:7777"},
    };
    for (const auto& [in, out] : masked) EXPECT_EQ(tova::short_endpoint(in), out) << in;
    // The edges of the 172 range are 16 and 31, so 15 and 32 fail. The whole string must parse: a
    // trailing letter or dot, a missing number or 256 is refused. 4294967306 is 2^32 + 10 and
    // would pass as 10 if it wrapped in 32 bits. A leading zero is still read as decimal, so 010
    // is 10.
    const std::pair<const char*, bool> private_cases[] = {
        {"172.15.0.1", false}, {"172.31.0.1", true},     {"172.16.0.0", true},   {"172.32.0.1", false},
        {"10.0.0.1x", false},  {"192.168.1.256", false}, {"192.168.0.7", true},  {"10.0.0.1", true},
        {"169.254.3.4", false}, {"8.8.8.8", false},      {"192.169.0.1", false}, {"10.0.0", false},
        {"10.0.0.1.", false},  {"", false},              {"10..0.1", false},     {"10.0.0.4294967306", false},
        {"010.0.0.1", true},
    };
    for (const auto& [in, yes] : private_cases) EXPECT_EQ(tova::is_private_ipv4(in), yes) << in;
}

// Creates a room for each address list and reads back the bind that reached the table, then
// repeats it with a refusal to see what the screen keeps.
TEST_F(OnlineFront, ANewRoomBindsToThePrivateAddressOrTheBestOneThere) {
    struct Case {
        std::vector<std::string> addresses;
        bool lan;
        const char* host;
    };
    const Case cases[] = {
        {{"169.254.3.4", "192.168.0.7"}, true, "192.168.0.7"},
        {{"169.254.3.4"}, true, "169.254.3.4"},
        {{"10.0.0.2", "192.168.0.7"}, true, "10.0.0.2"},
        {{}, true, "127.0.0.1"},
        {{"192.168.0.7"}, false, "0.0.0.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        fake_.addresses = c.addresses;
        f_.lan_mode = c.lan;
        f_.seats = 3;
        // Set again in each round, because a created room moves the front on to the room screen.
        f_.screen = tova::kCreate;
        std::snprintf(f_.room_name_buf, sizeof f_.room_name_buf, "Room of Ana");
        ASSERT_TRUE(tova::create_room(f_));
        const std::string prefix = std::string(c.host) + ":";
        // A search from the back limited to position 0 is a test for the start of the string. It
        // is fatal because the next line cuts the prefix off and parses the rest as a number.
        ASSERT_EQ(fake_.created_bind.rfind(prefix, 0), 0u) << fake_.created_bind;
        const int port = std::stoi(fake_.created_bind.substr(prefix.size()));
        // Any of the 32 ports from 7777 to 7808 will do, so the test does not depend on 7777
        // itself being chosen.
        EXPECT_GE(port, 7777);
        EXPECT_LE(port, 7808);
        EXPECT_EQ(fake_.created_lan, c.lan ? 1 : 0);
        EXPECT_EQ(fake_.created_seats, 3);
        EXPECT_EQ(fake_.created_name, "Room of Ana");
        EXPECT_EQ(f_.screen, tova::kRoom);
        EXPECT_TRUE(f_.room_pending);
        if (c.lan) {
            EXPECT_EQ(f_.local_addresses, c.addresses);
            EXPECT_EQ(f_.host_address, fake_.created_bind);
            EXPECT_EQ(fake_.player_name, "Ana");
            // Private endpoints unmasked, with the seats.
            EXPECT_NE(log().find("  LAN room: hosting at " + tova::short_endpoint(fake_.created_bind) + " for 3 players\n"),
                      std::string::npos)
                << log();
        }
    }
    // A private room sends its password; a refused one leaves a notice.
    f_.lan_mode = true;
    // Needs lan_mode set back first, since the last round above was the online one.
    f_.private_room = true;
    std::snprintf(f_.room_password_buf, sizeof f_.room_password_buf, "pw1");
    // A result other than 0 is a refusal, whatever its sign; the join tests use -1 and 5.
    fake_.create_result = -3;
    f_.screen = tova::kCreate;
    const int clears = fake_.clears;
    EXPECT_FALSE(tova::create_room(f_));
    EXPECT_EQ(fake_.created_password, "pw1");
    EXPECT_EQ(f_.notice, "Could not create the room. Try again.");
    EXPECT_EQ(f_.screen, tova::kCreate);
    // One refused call clears the lobby's error twice. With no code left there, the next
    // lobby_error has nothing to put over this notice.
    EXPECT_EQ(fake_.clears, clears + 2);
    // The choice alone, online with a private address known.
    EXPECT_EQ(tova::choose_bind({"10.0.0.2"}, false, 7790), "0.0.0.0:7790");
}

// seat_limit both returns the limit and lowers f_.seats to it, so the call has to come before the
// check of the seats.
TEST_F(OnlineFront, SeatChoicesFollowTheTablesLanLimit) {
    struct Case {
        int max_slots;
        bool lan;
        int seats_before;
        int limit;
        int seats_after;
    };
    // On a LAN the table's number is held between 2 and 4: 9 gives 4, and 1 or -5 gives 2. Online
    // the limit is 4 even if the table says 2. Seats above the limit come down to it, while 3
    // seats under a limit of 4 stay 3.
    const Case cases[] = {
        {2, true, 4, 2, 2}, {4, true, 4, 4, 4}, {3, true, 4, 3, 3}, {9, true, 3, 4, 3},
        {1, true, 4, 2, 2}, {2, false, 4, 4, 4}, {-5, true, 2, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.max_slots << (c.lan ? " lan" : " online"));
        fake_.max_slots = c.max_slots;
        f_.lan_mode = c.lan;
        f_.seats = c.seats_before;
        EXPECT_EQ(tova::seat_limit(f_), c.limit);
        EXPECT_EQ(f_.seats, c.seats_after);
    }
    // A table without the entry offers four.
    fake_.table.create_max_slots = nullptr;
    f_.lan_mode = true;
    EXPECT_EQ(tova::seat_limit(f_), 4);
}

TEST_F(OnlineFront, JoiningByAddressAddsThePortAndKeepsTheHost) {
    struct Case {
        const char* typed;
        const char* sent;
        const char* kept;
        const char* logged;
    };
    // Blanks and tabs are trimmed at both ends. The port 7777 is added only if there is no colon,
    // so "myhost:" goes out as typed. The id sent carries the prefix "lr4:", the field and the
    // settings keep the address without it, and the log gets the masked form.
    const Case cases[] = {
        {" 192.168.1.20 ", "lr4:192.168.1.20:7777", "192.168.1.20:7777", "192.168.1.20:7777"},
        {"\t203.0.113.9:7000\t", "lr4:203.0.113.9:7000", "203.0.113.9:7000", "x.x.x.9:7000"},
        {"myhost:", "lr4:myhost:", "myhost:", "x.x.x.?:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        std::snprintf(f_.lan_host_buf, sizeof f_.lan_host_buf, "%s", c.typed);
        std::snprintf(f_.lan_password_buf, sizeof f_.lan_password_buf, "secret");
        // The old notice and the ready flag are set beforehand so that the checks below can see
        // the join reset them.
        f_.notice = "old";
        f_.lan_ready = true;
        ASSERT_TRUE(tova::join_by_address(f_));
        EXPECT_EQ(fake_.joined_id, c.sent);
        EXPECT_EQ(fake_.joined_password, "secret");
        EXPECT_EQ(fake_.joined_bind.rfind("0.0.0.0:", 0), 0u);
        EXPECT_GE(std::stoi(fake_.joined_bind.substr(8)), 7778);
        EXPECT_EQ(fake_.player_name, "Ana");
        EXPECT_STREQ(f_.lan_host_buf, c.kept);
        EXPECT_EQ(f_.host_address, c.kept);
        EXPECT_EQ(f_.room_name, c.kept);
        // The password is wiped from its field once it has been sent.
        EXPECT_STREQ(f_.lan_password_buf, "");
        EXPECT_TRUE(f_.notice.empty());
        EXPECT_FALSE(f_.lan_ready);
        // Loaded from disk again, so this proves the address was saved and not merely held in the
        // front.
        EXPECT_EQ(tova::load_settings(dir_).lan_host, c.kept);
        EXPECT_NE(log().find(std::string("  LAN room: joining the host at ") + c.logged + "\n"), std::string::npos);
    }
    // Blanks alone join nothing; a refused join keeps the field and says so.
    fake_.joined_id.clear();
    std::snprintf(f_.lan_host_buf, sizeof f_.lan_host_buf, " \t ");
    EXPECT_FALSE(tova::join_by_address(f_));
    EXPECT_TRUE(fake_.joined_id.empty());
    fake_.join_result = -1;
    std::snprintf(f_.lan_host_buf, sizeof f_.lan_host_buf, "10.0.0.9");
    EXPECT_FALSE(tova::join_by_address(f_));
    EXPECT_EQ(f_.notice, "Could not join the room.");
    // After a refusal the field stays as typed, without the added port, and the saved host is
    // still "myhost:" from the last join that worked.
    EXPECT_STREQ(f_.lan_host_buf, "10.0.0.9");
    EXPECT_EQ(tova::load_settings(dir_).lan_host, "myhost:");
}

// Runs one set of six rows through the filter in both modes, then joins rows from it directly.
TEST_F(OnlineFront, TheListShowsThisGamesRoomsOfTheModeAndJoinsThem) {
    auto launch = std::make_shared<oxbow::GbaNetplayLaunch>();
    launch->game_id = "tova-b8ke";
    oxbow::RunOptions options;
    options.netplay = launch;
    f_.options = &options;
    f_.local_version = "v1";
    // Ids starting with "lr4:" or "lan:" count as LAN rooms and "room-17" as an online one. Row 2
    // is dropped for its game and row 3 for its mode, yet the rows after them keep their table
    // index, so the callback gets 0, 1, 4 and 5.
    fake_.rows = {
        row("lr4:10.0.0.2:7777", "%s%n%x", "tova-b8ke", "v1", 1, 4),
        row("lr4:10.0.0.3:7777", "Old", "tova-b8ke", "v0", 1, 4),
        row("lr4:10.0.0.4:7777", "Other game", "other", "v1", 1, 4),
        row("room-17", "Online room", "tova-b8ke", "v1", 1, 4),
        row("lan:10.0.0.5:7777", "Full", "tova-b8ke", "v1", 2, 2),
        row("lr4:10.0.0.6:7777", "Private", "tova-b8ke", "v1", 1, 4, 1),
    };
    std::vector<std::string> seen;
    // The two answers are separate and a caller needs both. joinable is about the version: false
    // for "Old", true for the full room. row_join_enabled is about room and name: false for the
    // full room, but not for "Old".
    const int shown = tova::for_each_row(f_, [&](int k, const tova::RoomRow& r, bool joinable) {
        seen.push_back(std::to_string(k) + " " + r.name + (joinable ? " join" : " other") +
                       (tova::row_join_enabled(f_, r) ? "" : " disabled"));
    });
    EXPECT_EQ(shown, 4);
    EXPECT_EQ(seen, (std::vector<std::string>{"0 %s%n%x join", "1 Old other", "4 Full join disabled",
                                              "5 Private join"}));
    f_.lan_mode = false;
    seen.clear();
    EXPECT_EQ(tova::for_each_row(f_, [&](int, const tova::RoomRow& r, bool) { seen.push_back(r.name); }), 1);
    EXPECT_EQ(seen, std::vector<std::string>{"Online room"});
    // Without a name no Join is enabled.
    f_.name_buf[0] = '\0';
    EXPECT_FALSE(tova::row_join_enabled(f_, tova::read_row(fake_.rows[0])));

    // The row named like a format is joined and kept literally.
    f_.lan_mode = true;
    // The name was blanked for the check above and is needed again for joining.
    std::snprintf(f_.name_buf, sizeof f_.name_buf, "Ana");
    ASSERT_TRUE(tova::join_listed(f_, tova::read_row(fake_.rows[0]), ""));
    EXPECT_EQ(fake_.joined_id, "lr4:10.0.0.2:7777");
    EXPECT_EQ(f_.room_name, "%s%n%x");
    // The host's address is the row's id without its "lr4:" prefix.
    EXPECT_EQ(f_.host_address, "10.0.0.2:7777");
    EXPECT_NE(log().find("  LAN room: joining the host at 10.0.0.2:7777\n"), std::string::npos);
    fake_.join_result = 5;
    EXPECT_FALSE(tova::join_listed(f_, tova::read_row(fake_.rows[5]), "pw"));
    EXPECT_EQ(fake_.joined_password, "pw");
    EXPECT_EQ(f_.notice, "Could not join the room.");
}

// Online upkeep on a virtual tick count that wraps: connect at most every
// 3,000 ms and not while one is under way, then the list every 2,000 ms.
TEST_F(OnlineFront, OnlineUpkeepPacesConnectsAndListRequestsAcrossTheTickWrap) {
    struct Lobby {
        int connected = 0, connecting = 0, in_lobby = 0, connects = 0, lists = 0;
    };
    // Static because the table takes plain function pointers: a lambda can become one only without
    // captures, and so can reach only variables of static storage. It is reset on the next line so
    // that a repeated run starts from zero.
    static Lobby lobby;
    lobby = {};
    fake_.table.connect = [](void*) { return ++lobby.connects, 0; };
    fake_.table.connected = [](void*) { return lobby.connected; };
    fake_.table.connecting = [](void*) { return lobby.connecting; };
    fake_.table.in_lobby = [](void*) { return lobby.in_lobby; };
    fake_.table.request_list = [](void*) { return ++lobby.lists, 0; };
    f_.lan_mode = false;
    // Zero has to count as due at once. Measured as a signed distance it would lie 4,096 ms after
    // start, yet the first step expects a connect.
    f_.next_poll_at = 0;
    const std::uint32_t start = 0xFFFFF000u;  // 4,096 ms before the wrap
    // The last two numbers are running totals. The connect at 3100 sets the next time to 6100,
    // which is 2004 after the wrap; at 4000 the tick is still 96 short of the wrap, so a plain
    // comparison of the two would connect too early. The lists then fall at 6100, 8100 and 10100,
    // with 8099 just too soon.
    struct Step {
        std::uint32_t at;  // ms after start
        int connected, connecting;
        bool ready;
        int connects, lists;
    } steps[] = {
        {0, 0, 0, false, 1, 0},    {100, 0, 0, false, 1, 0},  {2999, 0, 0, false, 1, 0},
        {3000, 0, 1, false, 1, 0},  // one under way: no second connect
        {3100, 0, 0, false, 2, 0},
        {4000, 0, 0, false, 2, 0},  // the next time lies past the wrap, not before now
        {6100, 1, 0, true, 2, 1},  {7000, 1, 0, true, 2, 1},
        {8099, 1, 0, true, 2, 1},   {8100, 1, 0, true, 2, 2},  {10100, 1, 0, true, 2, 3},
    };
    for (const Step& s : steps) {
        lobby.connected = s.connected;
        lobby.connecting = s.connecting;
        // The sum is unsigned and wraps to 0 at 4,096 ms, between the steps at 4000 and 6100.
        EXPECT_EQ(tova::lobby_upkeep(f_, start + s.at), s.ready) << s.at;
        EXPECT_EQ(lobby.connects, s.connects) << s.at;
        EXPECT_EQ(lobby.lists, s.lists) << s.at;
    }
    // In a room the room screen is next, connected or not.
    lobby.in_lobby = 1;
    // The last step left the lobby connected, so the false answer comes from being in a room.
    EXPECT_FALSE(tova::lobby_upkeep(f_, start + 20000));
    EXPECT_EQ(f_.screen, tova::kRoom);
}

// Uses the real set-up in place of the fake table: first with a device it refuses, then with the
// same launch corrected, to show that a refusal leaves nothing behind that blocks the next try.
TEST_F(OnlineFront, ARefusedSetUpIsTriedAgainAtTheNextVisitAndTheLobbyClosesOnce) {
    auto launch = std::make_shared<oxbow::GbaNetplayLaunch>();
    launch->game_id = "tova-b8ke";
    // The version shown to the lobby is the first 31 characters of the first digest; the different
    // letters tell which digest was used.
    launch->identity_digests = {std::string(64, 'd'), std::string(64, 'e')};
    launch->capability = 4;
    // Only the wireless adapter, with the cable chosen: refused.
    launch->supported_devices = 2;
    launch->device = 0;
    oxbow::RunOptions options;
    options.netplay = launch;
    f_.options = &options;
    // Without a table in the front, online_setup has to obtain one itself.
    f_.netplay = nullptr;
    f_.screen = tova::kOnline;
    // Drops the path set by the fixture, so that a log file appears only if the set-up chooses the
    // path. It comes before the close, which may log a line, and the close brings the lobby to a
    // known closed state.
    tova::set_online_log_path({});
    tova::close_online(0);
    EXPECT_FALSE(tova::lobby_opened());

    testing::internal::CaptureStderr();
    EXPECT_FALSE(tova::online_setup(f_));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("TOVA: online unavailable: cannot initialize netplay lobby\n"),
              std::string::npos);
    EXPECT_EQ(f_.netplay, nullptr);
    EXPECT_EQ(f_.screen, tova::kTitle);
    EXPECT_EQ(f_.notice, "Online play is not available in this copy.");
    EXPECT_FALSE(tova::lobby_opened());
    EXPECT_FALSE(fs::exists(log_path()));

    // The supported devices are bits: 1 << 1 is 2, so device 1 is accepted where device 0 was
    // refused.
    launch->device = 1;
    f_.screen = tova::kOnline;
    ASSERT_TRUE(tova::online_setup(f_));
    ASSERT_NE(f_.netplay, nullptr);
    EXPECT_TRUE(tova::lobby_opened());
    EXPECT_EQ(f_.local_version, std::string(31, 'd'));
    const std::string text = log();
    const std::string first = text.substr(0, text.find('\n'));
    EXPECT_NE(first.find("  ---- TOVA " TOVA_VERSION " online, lobby ?"), std::string::npos) << first;
    EXPECT_EQ(std::string(TOVA_VERSION), "0.1.0");
    struct stat st {};
    ASSERT_EQ(stat(log_path().c_str(), &st), 0);
    // The mask strips the file type and leaves the permissions: reading and writing for the owner,
    // nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    tova::close_online(3);
    // The second close must find the lobby closed already and log nothing, hence the count of one
    // below.
    tova::close_online(3);
    EXPECT_FALSE(tova::lobby_opened());
    EXPECT_EQ(count_of(log(), "  match ended (exit code 3); leaving the lobby\n"), 1) << log();
    oxbow_seam::shutdown_netplay();
}

TEST_F(OnlineFront, TheOnlineLogMovesAsideOnlyPastItsLimitAndCutsLongLines) {
    // The test writes the file directly, and an output stream does not create missing directories.
    fs::create_directories(log_path().parent_path());
    const std::string filler(tova::kOnlineLogLimit, 'a');
    std::ofstream(log_path(), std::ios::binary) << filler;
    // Exactly at the limit the file is still appended to, so it may end up longer than the limit;
    // it is moved at the next line logged.
    tova::online_log("at the limit");
    EXPECT_FALSE(fs::exists(dir_ / "netplay" / "online.old.log"));
    EXPECT_EQ(log().substr(0, filler.size()), filler);

    std::ofstream(log_path(), std::ios::binary | std::ios::trunc) << filler << 'b';
    tova::online_log("past the limit");
    // The size is tested before the new line is written: the old file moves with its limit + 1
    // bytes untouched, and the line opens a fresh file.
    EXPECT_EQ(fs::file_size(dir_ / "netplay" / "online.old.log"), tova::kOnlineLogLimit + 1);
    const std::string fresh = log();
    // 19 characters stand before the two blanks, and the text with its line end has 15, so the
    // fresh file holds 36 in all.
    EXPECT_EQ(fresh.size(), 19u + 2u + std::string("past the limit\n").size()) << fresh;
    EXPECT_EQ(fresh.substr(19), "  past the limit\n");

    // 1,023 characters in the echo and in the file.
    const std::string long_text(2000, 'x');
    testing::internal::CaptureStderr();
    tova::online_log("%s", long_text.c_str());
    const std::string echo = testing::internal::GetCapturedStderr();
    EXPECT_EQ(echo, "TOVA online: " + long_text.substr(0, 1023) + "\n");
    const std::string after = log();
    // 1,026 is the two blanks, the 1,023 characters kept and the line end. The cut applies to the
    // message alone; what stands before it comes on top.
    EXPECT_EQ(after.substr(after.size() - 1026), "  " + long_text.substr(0, 1023) + "\n");

    // Before the online screen opened: only the echo.
    tova::set_online_log_path({});
    testing::internal::CaptureStderr();
    // The text is passed as an argument, so its percent signs must come out literally.
    tova::online_log("%s", "%s%n%x");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "TOVA online: %s%n%x\n");
    EXPECT_EQ(log(), after);
}

}  // namespace
