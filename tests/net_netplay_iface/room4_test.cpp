// Four-seat LAN rooms through the table on loopback: create and join cases,
// refused settings, the deferred start, the mod plan at the gate, chat, and
// the reopening after a match.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdio>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "host_fixture.h"
#include "net/netplay_iface/netplay_entries.h"

using namespace nph_test;
using lan_room_test::test_clock;

namespace {

// The process id spreads parallel runs over even start ports from 45000 to 48998. Process 12345
// gives 12345 % 2000 = 345, doubled to 690, so its search for a free port starts at 45690.
int room_port() { return knet_udp_find_free_port(45000 + (getpid() % 2000) * 2, 400); }

// Each row opens and leaves one room. The seats asked for are held to the range 2 to 4, so 8
// becomes 4 and 1 becomes 2. A prediction of 0 leaves the choice to the module, which gives 10 at
// delay 6 and 16 at delay 14, while an explicit 12 is kept.
TEST(NetplayRoom4, CreateCases) {
    struct Case {
        int asked, delay, prediction;
        uint32_t seats;
        int want_prediction;
    } cases[] = {
        {8, 6, 0, 4, 10}, {1, 6, 0, 2, 10}, {2, 6, 0, 2, 10}, {3, 14, 0, 3, 16}, {4, 6, 12, 4, 12},
    };
    for (const Case& k : cases) {
        // The trace number names the failing row: 806 is eight seats asked at delay 6, 314 is
        // three at delay 14.
        SCOPED_TRACE(k.asked * 100 + k.delay);
        auto* t = four_seat_module();
        // These go in between building the module and create, so the room opens with this row's
        // values.
        g_nph.input_delay = k.delay;
        g_nph.prediction = k.prediction;
        const int port = room_port();
        char endpoint[64];
        snprintf(endpoint, sizeof endpoint, "192.168.1.20:%d", port);
        ASSERT_EQ(t->create(t->context, "Den", endpoint, sizeof endpoint, "pw", nullptr, 1, k.asked), 0);
        // The socket binds to all interfaces and takes just the port from the endpoint, so the
        // test machine need not own 192.168.1.20. The listing and the beacon still carry the
        // endpoint as given.
        EXPECT_EQ(std::string(g_nph.r4.bind), "0.0.0.0:" + std::to_string(port));
        EXPECT_EQ(t->lobby_max_slots(t->context), static_cast<int>(k.seats));
        EXPECT_EQ(t->input_prediction_get(t->context), k.want_prediction);
        RovezoLauncherCNetplayLobby row;
        ASSERT_EQ(nph_room4_index(&row), 1);
        EXPECT_EQ(std::string(row.id), std::string("lr4:") + endpoint);
        EXPECT_EQ(row.has_password, 1);
        EXPECT_EQ(row.seats, static_cast<int>(k.seats));
        ASSERT_NE(g_nph.r4.beacon, nullptr);
        EXPECT_EQ(std::string(g_nph.r4.beacon->announced.id), std::string("lr4:") + endpoint);
        EXPECT_EQ(g_nph.r4.beacon->announced.max_players, static_cast<int>(k.seats));
        t->leave(t->context);
        EXPECT_EQ(nph_room4_index(&row), 0);
    }
    auto* t = four_seat_module();
    // An endpoint without a port is refused, and the failed create must not leave a half-open room
    // marked active.
    char bare[64] = "localhost";
    EXPECT_EQ(t->create(t->context, "Den", bare, sizeof bare, "", nullptr, 1, 4), -1);
    EXPECT_EQ(g_nph.r4.active, 0);
}

TEST(NetplayRoom4, RoomFileIsPrivateAndWrittenOnlyOnChange) {
    auto* t = four_seat_module();
    char endpoint[64];
    snprintf(endpoint, sizeof endpoint, "127.0.0.1:%d", room_port());
    ASSERT_EQ(t->create(t->context, "Den", endpoint, sizeof endpoint, "", nullptr, 1, 4), 0);
    struct stat st {};
    ASSERT_EQ(stat(nph_lan_path(), &st), 0);
    // The mask drops the file type bits, so the comparison covers permissions alone: read and
    // write for the owner, nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const uint32_t published = g_nph.r4.published;
    EXPECT_NE(published, 0u);
    // Deleting the file turns "was it written?" into "does it exist?", which needs no comparison
    // of times or contents.
    std::remove(nph_lan_path());  // not written again while the room is unchanged
    for (int i = 0; i < 5; ++i) round(t, {});
    EXPECT_NE(access(nph_lan_path(), F_OK), 0);
    ASSERT_EQ(t->rollback_set(t->context, 0), 0);  // a new revision
    for (int i = 0; i < 3; ++i) round(t, {});
    EXPECT_EQ(access(nph_lan_path(), F_OK), 0);
    t->leave(t->context);
}

// The refusal does not come from join itself, which returns 0. It arrives over the following
// rounds and shows up as the last error.
TEST(NetplayRoom4, JoinWithAWrongPasswordEndsInBadPassword) {
    lan_room_test::Lan lan("secret", 4);
    ASSERT_NE(lan.host, nullptr);
    auto* t = four_seat_module();
    const std::string id = "lr4:" + lan.endpoint();
    ASSERT_EQ(t->join(t->context, id.c_str(), "wrong", nullptr), 0);
    EXPECT_STREQ(g_nph.r4.bind, "0.0.0.0:0");
    // The peer exists only once join has opened it, so its clock cannot be replaced any earlier.
    knet_lan_room_set_clock(g_nph.r4.peer, test_clock, nullptr);
    // Stops at the first error text. The bound of 100 rounds makes a reply that never comes a
    // failed check instead of a hang.
    for (int i = 0; i < 100 && !*t->last_error(t->context); ++i) round(t, {lan.host});
    EXPECT_STREQ(t->last_error(t->context), "bad_password");
    t->leave(t->context);
}

// Covers both sides of a room: a seated guest may not change delay or rollback, and a host may not
// set its prediction to 0.
TEST(NetplayRoom4, SettingsRefusedWithMinusSeven) {
    lan_room_test::Lan lan("", 4);
    auto* t = four_seat_module();
    const std::string id = "lr4:" + lan.endpoint();
    ASSERT_EQ(t->join(t->context, id.c_str(), "", nullptr), 0);
    knet_lan_room_set_clock(g_nph.r4.peer, test_clock, nullptr);
    for (int i = 0; i < 100 && knet_lan_room_local_slot(g_nph.r4.peer) < 0; ++i) round(t, {lan.host});
    // A negative slot means the guest is not seated yet. The refusals below are meant to come from
    // membership, so the test goes on only with a real seat.
    ASSERT_GE(knet_lan_room_local_slot(g_nph.r4.peer), 1);
    EXPECT_EQ(t->input_delay_set(t->context, 9), -7);  // a member changes nothing
    EXPECT_EQ(t->rollback_set(t->context, 0), -7);
    t->leave(t->context);

    t = four_seat_module();
    char endpoint[64];
    snprintf(endpoint, sizeof endpoint, "127.0.0.1:%d", room_port());
    ASSERT_EQ(t->create(t->context, "Den", endpoint, sizeof endpoint, "", nullptr, 1, 4), 0);
    // Reading the value before and after shows that a refused setting leaves the old one in force.
    const int before = t->input_prediction_get(t->context);
    EXPECT_EQ(t->input_prediction_set(t->context, 0), -7);
    EXPECT_EQ(t->input_prediction_get(t->context), before);
    t->leave(t->context);
}

// The module hosts; the test's members join and answer the gate.
struct HostedRoom4 {
    RovezoLauncherCNetplayCallbacks* t = nullptr;
    std::string endpoint;
    std::vector<KNetLanRoom*> members;
    // Fatal assertions cannot be used in a constructor, so a failed create is only recorded and
    // construction goes on. That is why the peer is tested for null before its clock is set.
    HostedRoom4() {
        t = four_seat_module();
        char e[64];
        snprintf(e, sizeof e, "127.0.0.1:%d", room_port());
        endpoint = e;
        EXPECT_EQ(t->create(t->context, "Den", e, sizeof e, "", nullptr, 1, 4), 0);
        if (g_nph.r4.peer) knet_lan_room_set_clock(g_nph.r4.peer, test_clock, nullptr);
    }
    // Guests are closed before the module leaves its room. The loop variable is a reference
    // because close takes the address of the stored handle.
    ~HostedRoom4() {
        for (KNetLanRoom*& m : members) knet_lan_room_close(&m);
        t->leave(t->context);
    }
    // Opens a guest and runs rounds until it has a seat. False means it could not be opened or got
    // no seat within 100 rounds.
    bool add(const char* name) {
        KNetLanRoom* m = nullptr;
        if (knet_lan_room_guest_open(&m, "127.0.0.1:0", endpoint.c_str(), "TOVA", "1.0", "", name, 4) != 0)
            return false;
        knet_lan_room_set_clock(m, test_clock, nullptr);
        // Stored before the loop because round must serve the new guest too, and so that the
        // destructor closes it even if it never gets a seat.
        members.push_back(m);
        for (int k = 0; k < 100 && knet_lan_room_local_slot(m) < 0; ++k) round(t, members);
        return knet_lan_room_local_slot(m) >= 0;
    }
    // Ready is sent again before each round, since a roster change clears the flags and a single
    // send could be lost to it.
    void rounds(int n, bool members_ready) {
        for (int k = 0; k < n; ++k) {
            if (members_ready)
                for (KNetLanRoom* m : members) (void)knet_lan_room_set_ready(m, 1);
            round(t, members);
        }
    }
};

// Bo's arrival voids the readiness Ana gave, so request_start returns 0 and the start is only
// held. The three ways then cover each end of that wait.
TEST(NetplayRoom4, DeferredStartWaitsForTheNewRosterOrGivesUp) {
    for (int way : {0, 1, 2}) {  // everybody ready again, the wait runs out, the roster changes again
        const bool ready_again = way == 0;
        SCOPED_TRACE(way);
        HostedRoom4 room;
        auto* t = room.t;
        ASSERT_TRUE(room.add("Ana"));
        t->local_launch_gate_set(t->context, 1);
        room.rounds(5, true);
        ASSERT_EQ(g_nph.r4.gate_ready, 1);
        ASSERT_TRUE(room.add("Bo"));  // the roster changes: every ready flag is cleared
        ASSERT_EQ(t->request_start(t->context, nullptr), 0);
        // A nonzero value marks a held start. Both ways of giving up must set it back to 0 along
        // with the error.
        ASSERT_NE(g_nph.r4.start_configuration, 0u);
        if (ready_again) {
            for (int k = 0; k < 100 && !g_nph.r4.last.started; ++k) {
                t->local_launch_gate_set(t->context, 1);
                room.rounds(1, true);
            }
            EXPECT_EQ(g_nph.r4.last.started, 1u);
            EXPECT_STREQ(t->last_error(t->context), "");
        } else if (way == 2) {
            // add runs the rounds itself, so the start has already been dropped by the time it
            // returns.
            ASSERT_TRUE(room.add("Cy"));
            EXPECT_STREQ(t->last_error(t->context), "peer_not_ready");
            EXPECT_EQ(g_nph.r4.start_configuration, 0u);
            EXPECT_EQ(g_nph.r4.last.started, 0u);
        } else {
            room.rounds(3, false);
            EXPECT_STREQ(t->last_error(t->context), "");  // still waiting
            // Moving the deadline to the present ends the wait on the next round without the test
            // having to sleep.
            g_nph.r4.start_deadline = knet_os_monotonic_ms();
            room.rounds(1, false);
            EXPECT_STREQ(t->last_error(t->context), "peer_not_ready");
            EXPECT_EQ(g_nph.r4.start_configuration, 0u);
            EXPECT_EQ(g_nph.r4.last.started, 0u);
        }
    }
}

// With no mod runtime a plan that names mods cannot be met, so the gate stays shut even when the
// launcher opens it. Emptying the plan lets the same call succeed.
TEST(NetplayRoom4, AModPlanWithoutAModRuntimeIsNotReady) {
    HostedRoom4 room;
    auto* t = room.t;
    const KNetLanRoomState* st = knet_lan_room_state(g_nph.r4.peer);
    // The other settings are passed back as they stand, so the plan is the one thing that changes.
    ASSERT_EQ(knet_lan_room_set_caps(g_nph.r4.peer, st->input_delay, (int)st->rollback, st->prediction,
                                     st->session_variant, "speed.mod;music.mod"),
              0);
    round(t, {});
    t->local_launch_gate_set(t->context, 1);
    EXPECT_EQ(g_nph.r4.gate_ready, 0);
    EXPECT_EQ(t->local_ready(t->context), 0);
    ASSERT_EQ(knet_lan_room_set_caps(g_nph.r4.peer, st->input_delay, (int)st->rollback, st->prediction,
                                     st->session_variant, ""),
              0);
    round(t, {});
    t->local_launch_gate_set(t->context, 1);
    EXPECT_EQ(g_nph.r4.gate_ready, 1);
    t->local_launch_gate_set(t->context, 0);
    EXPECT_EQ(g_nph.r4.gate_ready, 0);
}

TEST(NetplayRoom4, ChatRingKeepsTheLast64) {
    HostedRoom4 room;
    auto* t = room.t;
    ASSERT_TRUE(room.add("Ana"));
    for (int i = 1; i <= 65; ++i) {
        char text[32];
        snprintf(text, sizeof text, "line %d", i);
        ASSERT_EQ(knet_lan_room_send_chat(room.members[0], text), 0);
        if (i % 4 == 0) room.rounds(1, false);
    }
    room.rounds(10, false);
    ASSERT_EQ(t->chat_count(t->context), 64);
    RovezoLauncherCNetplayChat line;
    ASSERT_EQ(t->chat_get(t->context, 0, &line), 1);
    EXPECT_STREQ(line.text, "line 2");
    EXPECT_EQ(line.sequence, 2u);
    EXPECT_EQ(line.is_local, 0);
    EXPECT_STREQ(line.name, "Ana");
    ASSERT_EQ(t->chat_send(t->context, "mine"), 0);
    room.rounds(5, false);
    // The host's own line is the 66th in the room but takes index 63, the newest place.
    ASSERT_EQ(t->chat_get(t->context, 63, &line), 1);
    EXPECT_STREQ(line.text, "mine");
    EXPECT_EQ(line.is_local, 1);
    EXPECT_EQ(line.sequence, 66u);
}

// prepare_rematch closes the peer, and the pump does the reopening, so each step here is driven by
// one pump call.
TEST(NetplayRoom4, RematchRetriesWhileThePortIsHeldThenTimesOut) {
    HostedRoom4 room;
    auto* t = room.t;
    const int port = std::stoi(room.endpoint.substr(room.endpoint.rfind(':') + 1));
    rovezo_netplay_host_prepare_rematch();
    ASSERT_EQ(g_nph.r4.peer, nullptr);
    // Someone else holds the port.
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    // The zeroed address means all interfaces, which collides with the room's own bind on this
    // port.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    t->pump(t->context);
    EXPECT_EQ(g_nph.r4.peer, nullptr);
    // Read after the pump, so a retry set 250 ms ahead lies at most 250 ms past it. The lower
    // bound of 200 leaves 50 ms for time spent in between.
    const uint64_t now = knet_os_monotonic_ms();
    EXPECT_GE(g_nph.r4.reopen_next, now + 200);
    EXPECT_LE(g_nph.r4.reopen_next, now + 250);
    EXPECT_EQ(g_nph.r4.reopen, 1);
    // Zero makes the retry due at once. Without it the next pump could return before trying the
    // port.
    g_nph.r4.reopen_next = 0;  // the next try fails again
    t->pump(t->context);
    EXPECT_EQ(g_nph.r4.peer, nullptr);
    // An expired deadline ends the retries: the error is set and reopen is cleared, so later pumps
    // do not try again.
    g_nph.r4.reopen_deadline = knet_os_monotonic_ms();
    t->pump(t->context);
    EXPECT_STREQ(t->last_error(t->context), "lan_room_timeout");
    EXPECT_EQ(g_nph.r4.reopen, 0);
    EXPECT_EQ(g_nph.r4.peer, nullptr);
    close(fd);

    // With the port free the room comes back at the same endpoint.
    t->clear_last_error(t->context);
    // Works with the peer already gone, because the room's endpoint outlives the failed reopening.
    rovezo_netplay_host_prepare_rematch();
    t->pump(t->context);
    ASSERT_NE(g_nph.r4.peer, nullptr);
    EXPECT_EQ(g_nph.r4.reopen, 0);
    RovezoLauncherCNetplayLobby row;
    ASSERT_EQ(nph_room4_index(&row), 1);
    EXPECT_EQ(std::string(row.id), "lr4:" + room.endpoint);
}

}  // namespace
