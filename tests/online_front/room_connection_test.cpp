// The connection line of an online room and the host's link test, as
// tables over the lobby client's status records: the ICE hub and guest, the
// host's port and the guests' reports, the table's own sentence, the log
// that notes each change once, and the start that follows the links.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fake_table.h"
#include "frontend/menu_window/online_log.h"
#include "frontend/menu_window/room_connection.h"
#include "frontend/menu_window/room_rules.h"
#include "net/ice/knet_ice.h"
#include "tova_process.h"

namespace fs = std::filesystem;
using online_test::put;
using online_test::read_text;

namespace {

// Builds an ICE record in which the counts follow from the states: {C, C, F} gives peer_count 3
// and connected_count 2. Mode 0 leaves ICE off. The states are written straight into the record's
// peer array, so a list must not be longer than that array.
tova::LobbyLinks hub(int mode, std::vector<int> states) {
    tova::LobbyLinks l;
    l.ice = mode != 0;
    l.ice_status.mode = mode;
    l.ice_status.peer_count = static_cast<int>(states.size());
    for (std::size_t i = 0; i < states.size(); ++i) {
        l.ice_status.peers[i].ice_state = states[i];
        if (states[i] == KNET_ICE_COMPLETED) ++l.ice_status.connected_count;
    }
    return l;
}

// A guest has a single link, the one to the host, so its one state stands for the whole
// connection.
tova::LobbyLinks ice_guest(std::vector<int> states, const char* path) {
    tova::LobbyLinks l = hub(KNET_HOST_ICE_GUEST, std::move(states));
    put(l.ice_status.path, path);
    return l;
}

// The host's port; guests given as "direct", "stale" (direct but not
// current), "fail", "spectator" or "" (nothing reported yet).
tova::LobbyLinks port_host(bool done, const char* method, const char* error, std::vector<std::string> guests) {
    // The host is always the first member, so the guests start at members[1]. "stale", "fail" and
    // "" all give the same entry, a player who is not direct; only "direct" and "spectator" set a
    // flag.
    tova::LobbyLinks l;
    l.relay = true;
    l.relay_status.role = 1;
    l.relay_status.port.done = done;
    l.relay_status.port.game_port = 7777;
    put(l.relay_status.port.method, method);
    put(l.relay_status.port.message, error);
    l.members.push_back({false, true, false});
    for (const std::string& g : guests)
        l.members.push_back({g == "spectator", false, g == "direct"});
    // The count is a field of its own beside the list and has to be set with it: two guests give
    // 3.
    l.member_count = static_cast<int>(l.members.size());
    return l;
}

// Role 2 is the guest's side of the port route, where the path text alone decides the line.
tova::LobbyLinks port_guest(const char* path) {
    tova::LobbyLinks l;
    l.relay = true;
    l.relay_status.role = 2;
    put(l.relay_status.path, path);
    return l;
}

constexpr int C = KNET_ICE_COMPLETED, F = KNET_ICE_FAILED, G = KNET_ICE_CONNECTING;

TEST(RoomConnection, EachIceAndPortCaseGivesItsLineAndTheLinkTest) {
    // Neither ICE nor relay is switched on here, so the line can come only from the table's
    // sentence.
    tova::LobbyLinks sentence;
    sentence.relay_sentence = "relay through the server";
    // A port that is done but has no method counts as not opened, and the message is then quoted
    // as the reason.
    tova::LobbyLinks unmapped = port_host(true, "", "no router answered", {"direct"});
    // A method field filled to the brim is read within it.
    tova::LobbyLinks brim = port_host(true, "", "", {"direct"});
    // The method is overwritten without a NUL, so the expected line carries exactly as many
    // letters as the array holds and nothing from the fields behind it.
    std::memset(brim.relay_status.port.method, 'u', sizeof brim.relay_status.port.method);
    // Each row fixes three answers for the same record: the text, whether it is shown as bad, and
    // whether the host may rely on the links. Waiting is not bad, but a failed link or a guest who
    // does not reach the host is. With no players to reach, as in an empty hub or a room of
    // spectators, the answer is not bad and not ready either. The guest rows are never ready,
    // since that question is the host's.
    struct Case {
        const char* what;
        tova::LobbyLinks links;
        std::string line;
        bool bad;
        bool ready;
    } cases[] = {
        {"hub, none listed", hub(KNET_HOST_ICE_HOST, {}), "", false, false},
        {"hub, all completed", hub(KNET_HOST_ICE_HOST, {C, C}), "you carry the match: connected to all 2 players.",
         false, true},
        {"hub, one failed", hub(KNET_HOST_ICE_HOST, {C, C, F}),
         "connected to 2 of 3 players; retrying the others...", true, false},
        {"hub, one connecting", hub(KNET_HOST_ICE_HOST, {C, C, G}), "connecting to the players (2 of 3)...", false,
         false},
        {"ice guest, completed", ice_guest({C}, ""), "connected to the host.", false, false},
        {"ice guest, failed", ice_guest({F}, "fail"),
         "could not connect to the host; retrying... (some mobile or office networks block it)", true, false},
        {"ice guest, other state", ice_guest({G}, "failing"), "connecting to the host...", false, false},
        {"port opening", port_host(false, "", "", {"direct"}), "opening your UDP port 7777...", false, false},
        {"port open, all reach", port_host(true, "upnp", "", {"direct", "direct", "spectator"}),
         "you carry the match on UDP port 7777 (upnp). 2 of 2 players reach you.", false, true},
        {"port open, one short", port_host(true, "upnp", "", {"direct", "fail"}),
         "you carry the match on UDP port 7777 (upnp). 1 of 2 players reach you.", true, false},
        {"port open, stale report", port_host(true, "nat-pmp", "", {"stale"}),
         "you carry the match on UDP port 7777 (nat-pmp). 0 of 1 players reach you.", true, false},
        {"port open, guests only spectate", port_host(true, "upnp", "", {"spectator"}),
         "you carry the match on UDP port 7777 (upnp). 0 of 0 players reach you.", false, false},
        {"port not opened", unmapped,
         "your UDP port 7777 could not be opened (no router answered). Turn on UPnP on your router or forward that "
         "port, or the others cannot join the match.",
         true, false},
        {"port open, full method field", brim,
         "you carry the match on UDP port 7777 (uuuuuuuuuuuu). 1 of 1 players reach you.", false, true},
        {"port guest, direct", port_guest("direct"), "you reach the host.", false, false},
        {"port guest, fail", port_guest("fail"),
         "you cannot reach the host. The host must turn on UPnP or forward the UDP port.", true, false},
        {"port guest, other", port_guest("dir"), "checking whether you reach the host...", false, false},
        {"table sentence", sentence, "relay through the server", false, false},
        {"nothing", tova::LobbyLinks{}, "", false, false},
    };
    // The cases run with EXPECT, so one wrong row does not hide the others, and c.what names it.
    for (const Case& c : cases) {
        const tova::ConnectionLine line = tova::online_connection_line(c.links);
        EXPECT_EQ(line.text, c.line) << c.what;
        EXPECT_EQ(line.bad, c.bad) << c.what;
        EXPECT_EQ(tova::host_relay_ready(c.links), c.ready) << c.what;
    }
}

// A "stale" guest reported direct, but the report is old.
TEST(RoomConnection, StaleDirectReportsDoNotCount) {
    tova::LobbyLinks l = port_host(true, "upnp", "", {"direct"});
    // members[1] is the only guest; members[0] is the host, whose own flag is false and does not
    // count against it.
    l.members[1].direct = false;
    EXPECT_FALSE(tova::host_relay_ready(l));
    l.members[1].direct = true;
    // The list still holds two entries, the guest direct again, so the answer must follow the
    // count and not the size of the list.
    l.member_count = 0;  // the lobby lost its members
    EXPECT_FALSE(tova::host_relay_ready(l));
}

// Joins the two halves: the link status is turned into a StartState, and the room rules decide on
// it. Without a hub, two players may start even with the port closed, while three need both guests
// direct or a local peer. With a hub, even two must wait until its links are completed.
TEST(RoomConnection, TheOnlineStartFollowsTheLinks) {
    struct Case {
        const char* what;
        tova::LobbyLinks links;
        // Given by hand and not taken from the links, because a case such as "two, no status at
        // all" has an empty member list.
        int members;
        bool local_peer;
        bool enabled;
    } cases[] = {
        {"two, no hub, port closed", port_host(true, "", "refused", {"fail"}), 2, false, true},
        {"two, no status at all", tova::LobbyLinks{}, 2, false, true},
        {"three, one guest not direct", port_host(true, "upnp", "", {"direct", "fail"}), 3, false, false},
        {"three, both direct", port_host(true, "upnp", "", {"direct", "direct"}), 3, false, true},
        {"three, local peer", port_host(true, "upnp", "", {"direct", "fail"}), 3, true, true},
        {"two with a hub still connecting", hub(KNET_HOST_ICE_HOST, {G}), 2, false, false},
        {"three with a hub, all completed", hub(KNET_HOST_ICE_HOST, {C, C}), 3, false, true},
    };
    for (const Case& c : cases) {
        tova::StartState s;
        s.members = c.members;
        // Everyone is ready in each case, so only the links and the number of players can hold the
        // start back.
        s.all_ready = true;
        s.local_peer = c.local_peer;
        // Both flags come from the functions under test, so a change in how a status is read shows
        // up here as a wrong start.
        s.ice_hub = tova::hosts_ice_hub(c.links);
        s.relay_ready = tova::host_relay_ready(c.links);
        EXPECT_EQ(tova::start_enabled(s), c.enabled) << c.what;
        const std::vector<tova::InfoLine> lines = tova::host_lines(s);
        // A start that is held back must be explained: the last host line is bad exactly when the
        // button is off, and never when it is on.
        const bool told = !lines.empty() && lines.back().bad;
        EXPECT_EQ(told, !c.enabled) << c.what;
    }
}

TEST(RoomConnection, EachChangeIsLoggedOnceAndAgainWhenItComesBack) {
    const tova_test::TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const fs::path log = dir / "online.log";
    // The path is set for the log as a whole and not for one Front, so it has to be changed again
    // before the test ends.
    tova::set_online_log_path(log);
    tova::Front f;
    const char* a = "connecting to the players (1 of 2)...";
    const char* b = "you carry the match: connected to all 2 players.";
    // Repeats in a row are logged once, so a, a, a, b, b gives a, b. The empty text writes no
    // line, and the a and b after it are logged again because each differs from what came just
    // before.
    for (const char* text : {a, a, a, b, b, "", a, a, b}) tova::note_connection_line(f, text);
    // Remote text is a value, never a format.
    tova::note_connection_line(f, "method %s%n");
    // The file is read while the path still points at it, and the path is cleared before the
    // checks, so later lines do not land in this test's file.
    const std::string got = read_text(log);
    tova::set_online_log_path({});
    std::vector<std::string> lines;
    // Walks the lines that end in a newline; a last piece without one would be left out.
    for (std::size_t at = 0, nl; (nl = got.find('\n', at)) != std::string::npos; at = nl + 1) {
        const std::string line = got.substr(at, nl - at);
        const std::size_t c = line.find("connection: ");
        // "connection: " is 12 characters long, so this keeps only the text after it and drops
        // whatever the log writes in front, which the test does not fix.
        if (c != std::string::npos) lines.push_back(line.substr(c + 12));
    }
    // The last entry still shows %s%n as typed, which proves the text was not used as a format.
    EXPECT_EQ(lines, (std::vector<std::string>{a, b, a, b, "method %s%n"}));
}

}  // namespace
