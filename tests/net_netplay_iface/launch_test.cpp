// Launch descriptions: the seat planner, the two-seat LAN launch and its
// session id, and the four-seat fill with the module as member and as host
// of a room on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <unistd.h>
#include <thread>
#include <vector>

#include "host_fixture.h"
#include "room_fixture.h"

using namespace nph_test;
using lan_room_test::g_now;
using lan_room_test::test_clock;

namespace {

// With slots_are_seats off, the host's seat takes slot 0 and the others follow in ascending order,
// with repeats and seats above 7 dropped: {3, 1, 1, 9} with host 1 becomes slots {1, 3}, mask 3,
// and local seat 3 sits in slot 1. A plan has at least two slots even for one player, and a local
// peer without a seat gets slot -1.
TEST(NetplaySeatPlanner, Cases) {
    struct Case {
        const char* name;
        int slots_are_seats;
        std::vector<int32_t> seats;
        int host, local, flag;
        int local_slot, slot_count;
        uint32_t mask;
        std::vector<int32_t> slot_seat;  // the first entries; the rest are -1
    };
    // With slots_are_seats on, a seat keeps its own number as slot, gaps included: {0, 2} gives
    // mask 1 + 4 = 5 and a count of 3, with -1 in slot 1. Collecting no seats leaves the mask at 0
    // and the local slot still at the local seat.
    const std::vector<Case> cases = {
        {"host 0, local 2", 0, {0, 2}, 0, 2, 0, 1, 2, 3, {0, 2}},
        {"repeats and seats past 7 are skipped", 0, {3, 1, 1, 9}, 1, 3, 0, 1, 2, 3, {1, 3}},
        {"the host alone", 0, {0}, 0, 0, 1, 0, 2, 1, {0}},
        {"no seat at all", 0, {}, 2, 0, 0, -1, 2, 1, {2}},
        {"four seats, the local host plays", 0, {2, 0, 3, 1}, 2, 2, 1, 0, 4, 15, {2, 0, 1, 3}},
        {"a local peer without a seat", 0, {0, 1}, 0, 5, 0, -1, 2, 3, {0, 1}},
        {"seats are slots", 1, {0, 2}, 0, 2, 0, 2, 3, 5, {0, -1, 2}},
        {"seats are slots, none collected", 1, {}, 0, 1, 0, 1, 2, 0, {}},
        {"more than eight entries", 0, {0, 1, 2, 3, 4, 5, 6, 7, 7, 8}, 0, 7, 0, 7, 8, 255, {0, 1, 2, 3, 4, 5, 6, 7}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        RovezoNetplayHostConfig c = config();
        c.slots_are_seats = k.slots_are_seats;
        reset(c);
        RovezoNetplaySlotPlan plan;
        // The pattern shows a field the planner leaves unwritten, such as a slot_seat entry past
        // the last used slot.
        std::memset(&plan, 0x5A, sizeof plan);
        rovezo_netplay_plan_session_slots(k.seats.data(), static_cast<int>(k.seats.size()), k.host, k.local, k.flag,
                                          &plan);
        EXPECT_EQ(plan.local_slot, k.local_slot);
        EXPECT_EQ(plan.slot_count, k.slot_count);
        EXPECT_EQ(plan.slot_mask, k.mask);
        EXPECT_EQ(plan.spare, -1);
        for (int i = 0; i < ROVEZO_NETPLAY_MAX_SLOTS; ++i)
            EXPECT_EQ(plan.slot_seat[i], i < static_cast<int>(k.slot_seat.size()) ? k.slot_seat[i] : -1) << i;
    }
}

// A two-seat room as the LAN start leaves it.
KNetLanLobby two_seat_room(int host_seat) {
    KNetLanLobby r{};
    snprintf(r.game, sizeof r.game, "TOVA");
    snprintf(r.version, sizeof r.version, "1.0");
    snprintf(r.host_endpoint, sizeof r.host_endpoint, "192.168.1.20:4567");
    r.host_seat = host_seat;
    r.session_id = 77;
    r.input_delay = 0;  // the preference fills in
    r.prediction = 1;
    r.rollback = 1;
    r.session_variant = 1;
    r.started = 1;
    return r;
}

TEST(NetplayLanLaunch, GuestAndHostOfATwoSeatRoom) {
    auto* t = reset(0);
    g_nph.joined_lan = 1;
    g_nph.lan_room = two_seat_room(1);
    // The role and the room are set first; the arming then makes the record that launch_pending
    // and fill_launch go by.
    nph_arm_lan_launch();
    EXPECT_EQ(t->launch_pending(t->context), 1);
    RovezoLauncherCNetplayLaunch l;
    canary(l);
    ASSERT_EQ(t->fill_launch(t->context, &l), 1);
    EXPECT_EQ(l.valid, 1);
    // seat is a slot here, not a seat number: the host sits in seat 1 and owns slot 0, so the
    // guest has slot 1 and plays seat 0.
    EXPECT_EQ(l.seat, 1);
    EXPECT_EQ(l.slot_seats[0], 1);
    EXPECT_EQ(l.slot_seats[1], 0);
    for (int i = 2; i < 8; ++i) EXPECT_EQ(l.slot_seats[i], -1);
    EXPECT_EQ(l.slot_mask, 3u);
    EXPECT_EQ(l.has_slot_map, 1);
    EXPECT_EQ(l.spare_slot_seat, -1);
    // Port 0 lets the system choose a port; the guest needs no known one, since it is given the
    // host's endpoint as its peer.
    EXPECT_STREQ(l.bind_endpoint, "0.0.0.0:0");
    EXPECT_STREQ(l.peer_endpoint, "192.168.1.20:4567");
    EXPECT_EQ(l.session_id, 77u);
    // The room's delay of 0 gives way to the preference, which reset puts at 6; a prediction of 1
    // is raised to 2.
    EXPECT_EQ(l.input_delay, 6);
    EXPECT_EQ(l.prediction, 2);
    EXPECT_EQ(l.session_variant, 1);
    EXPECT_EQ(l.engine_mode, -1);
    EXPECT_EQ(l.seats, 2);
    EXPECT_EQ(l.players, 2);
    EXPECT_EQ(l.relay, 0);
    EXPECT_EQ(l.host_carries, 0);
    EXPECT_EQ(l.reserved, 0);
    EXPECT_EQ(l.bind_endpoint[63], 0);
    t->clear_launch_pending(t->context);
    EXPECT_EQ(t->launch_pending(t->context), 0);

    t = reset(0);
    g_nph.hosting_lan = 1;
    g_nph.lan_room = two_seat_room(0);
    // The host's side, with values at the edges: session id 0 must come out as 1, and a delay of
    // 30 is cut to 20.
    g_nph.lan_room.session_id = 0;
    g_nph.lan_room.input_delay = 30;
    nph_arm_lan_launch();
    ASSERT_EQ(t->fill_launch(t->context, &l), 1);
    EXPECT_EQ(l.seat, 0);
    EXPECT_EQ(l.slot_seats[0], 0);
    EXPECT_EQ(l.slot_seats[1], 1);
    EXPECT_STREQ(l.bind_endpoint, "0.0.0.0:4567");
    EXPECT_STREQ(l.peer_endpoint, "");
    EXPECT_EQ(l.session_id, 1u);  // never 0
    EXPECT_EQ(l.input_delay, 20);
    // The role was set by hand with no room created, so it is taken back by hand before another
    // reset shuts the module down.
    g_nph.hosting_lan = 0;
}

TEST(NetplayLanLaunch, RefusalsKeepTheRecordArmed) {
    struct Case {
        const char* name;
        int variant;
        const char* mod_set;
        const char* error;  // null: filled
    };
    // kVariants lists 0 and 1, so variant 3 is unknown. A mod set of "(none)" counts as no mods,
    // though the text is not empty.
    const std::vector<Case> cases = {
        {"a variant the build does not list", 3, "", "unsupported_session_variant"},
        {"a room with a mod set and no mod runtime", 0, "modpack 1.2\n", "mods_unsupported"},
        {"a mod set that names none", 0, "(none)\n", nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        auto* t = reset(0);
        g_nph.joined_lan = 1;
        g_nph.lan_room = two_seat_room(0);
        g_nph.lan_room.session_variant = k.variant;
        snprintf(g_nph.lan_room.mod_set, sizeof g_nph.lan_room.mod_set, "%s", k.mod_set);
        nph_arm_lan_launch();
        RovezoLauncherCNetplayLaunch l{};
        EXPECT_EQ(t->fill_launch(t->context, &l), k.error ? 0 : 1);
        EXPECT_STREQ(t->last_error(t->context), k.error ? k.error : "");
        // A fill does not use the record up, whether it was refused or done, so the launch stays
        // pending until it is cleared.
        EXPECT_EQ(g_nph.lan_launch.valid, 1);
        EXPECT_EQ(t->launch_pending(t->context), 1);
        g_nph.joined_lan = 0;
    }
}

TEST(NetplayLanLaunch, SessionIdsStartFreshThenCount) {
    for (uint32_t tick : {0u, 1u, 12345u, 0x7FFFFFFFu, 0xFFFFFFFFu})
        for (uint32_t wall : {0u, 1700000000u, 0xFFFFFFFFu}) {
            const uint32_t id = nph_lan_session_seed(tick, wall);
            EXPECT_GE(id, 1u);
            // The top of the range leaves about three billion ids to count through before a 32-bit
            // wrap.
            EXPECT_LE(id, 0x40000000u);
        }
    EXPECT_NE(nph_lan_session_seed(1, 2), nph_lan_session_seed(2, 2));
    reset(0);
    const uint32_t first = nph_next_lan_session_id();
    EXPECT_GE(first, 1u);
    EXPECT_LE(first, 0x40000000u);
    EXPECT_EQ(nph_next_lan_session_id(), first + 1);
    // Forces the wrap: the id after 0xFFFFFFFF is 1, because 0 is not a usable session id.
    g_nph.lan_session_last = 0xFFFFFFFFu;
    EXPECT_EQ(nph_next_lan_session_id(), 1u);
    reset(0);  // a new configuration draws afresh
    EXPECT_EQ(g_nph.lan_session_last, 0u);
}

TEST(NetplayRoom4Launch, MemberOfARoomTheTestHosts) {
    lan_room_test::Lan lan("", 4);
    ASSERT_NE(lan.host, nullptr);
    // Delay 3, rollback on and prediction 8 are the host's values; the module's own preference is
    // 6, so the 3 in its launch shows whose settings count.
    ASSERT_EQ(knet_lan_room_set_caps(lan.host, 3, 1, 8, 0, ""), 0);
    auto* t = four_seat_module();
    void* c = t->context;
    const std::string id = "lr4:" + lan.endpoint();
    ASSERT_EQ(t->join(c, id.c_str(), "", nullptr), 0);
    ASSERT_NE(g_nph.r4.peer, nullptr);
    // The peer gets the stepped clock right after the join, so its timeouts move with round() and
    // not with real time.
    knet_lan_room_set_clock(g_nph.r4.peer, test_clock, nullptr);
    ASSERT_EQ(lan.open_member(0), 0);
    // The module's own peer is left out: round() pumps it through the callback table, and these
    // rooms after it.
    std::vector<KNetLanRoom*> rooms = {lan.member[0], lan.host};
    for (int k = 0; k < 100 && (knet_lan_room_local_slot(g_nph.r4.peer) < 0 ||
                                knet_lan_room_local_slot(lan.member[0]) < 0); ++k)
        round(t, rooms);
    ASSERT_EQ(t->member_count(c), 3);
    const int my_seat = knet_lan_room_local_slot(g_nph.r4.peer);
    ASSERT_GE(my_seat, 1);
    RovezoLauncherCNetplayLaunch l;
    EXPECT_EQ(t->fill_launch(c, &l), 0);  // nothing started
    ASSERT_EQ(knet_lan_room_set_ready(lan.host, 1), 0);
    int started = -1;
    // Readiness is set again in each round and the start tried until it returns 0, so the test
    // does not depend on how many rounds the states take to get around.
    for (int k = 0; k < 100 && started != 0; ++k) {
        t->local_launch_gate_set(c, 1);
        (void)knet_lan_room_set_ready(lan.member[0], 1);
        round(t, rooms);
        if (knet_lan_room_all_ready(lan.host)) started = knet_lan_room_start(lan.host);
    }
    ASSERT_EQ(started, 0);
    int rounds_to_launch = 0;
    int filled = 0;
    for (; rounds_to_launch < 200 && !filled; ++rounds_to_launch) {
        round(t, rooms);
        // Read before the fill, because a successful fill closes the room and sets peer to null;
        // afterwards there would be nothing to compare with.
        const int confirmed = g_nph.r4.peer && knet_lan_room_launch_ready(g_nph.r4.peer) == 1;
        canary(l);
        filled = t->fill_launch(c, &l);
        EXPECT_EQ(filled, confirmed);  // 0 until every member confirmed
    }
    ASSERT_EQ(filled, 1);
    EXPECT_GT(rounds_to_launch, 10);  // the 800 ms confirmation
    EXPECT_EQ(l.valid, 1);
    EXPECT_EQ(l.session_id, lan.hs().launch_id);
    EXPECT_NE(l.session_id, 0u);
    EXPECT_EQ(l.seat, my_seat);  // host slot 0, then the members in seat order
    EXPECT_EQ(l.slot_seats[0], 0);
    EXPECT_EQ(l.slot_seats[1], 1);
    EXPECT_EQ(l.slot_seats[2], 2);
    EXPECT_EQ(l.slot_seats[3], -1);
    // Slots 0, 1 and 2 are taken, so the mask is 1 + 2 + 4 = 7; the room still has 4 seats with 3
    // players.
    EXPECT_EQ(l.slot_mask, 7u);
    EXPECT_EQ(l.has_slot_map, 1);
    EXPECT_EQ(l.host_carries, 1);
    EXPECT_EQ(l.players, 3);
    EXPECT_EQ(l.seats, 4);
    EXPECT_EQ(l.input_delay, 3);
    EXPECT_EQ(l.prediction, 8);
    EXPECT_EQ(l.rollback, 1);
    EXPECT_STREQ(l.bind_endpoint, "0.0.0.0:0");
    EXPECT_EQ(std::string(l.peer_endpoint), lan.endpoint());
    EXPECT_EQ(l.relay, 0);
    EXPECT_EQ(l.ice, 0);
    // the room is closed, the record kept, the rows read from the last state
    EXPECT_EQ(g_nph.r4.peer, nullptr);
    EXPECT_EQ(g_nph.r4.active, 1);
    EXPECT_EQ(t->launch_pending(c), 1);
    RovezoLauncherCNetplayLaunch again;
    // A fresh canary makes the byte comparison cover the whole record, so a repeated fill must
    // write the same bytes everywhere, padding included.
    canary(again);
    ASSERT_EQ(t->fill_launch(c, &again), 1);
    EXPECT_EQ(std::memcmp(&again, &l, sizeof l), 0);
    ASSERT_EQ(t->member_count(c), 3);
    RovezoLauncherCNetplayMember m;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(t->member_get(c, i, &m), 1);
        // With the peer closed, no row is marked as the local one, not even the module's own.
        EXPECT_EQ(m.is_local, 0);
        EXPECT_EQ(m.latency_ms, -1);
    }
    EXPECT_EQ(t->leave(c), 0);
    EXPECT_EQ(g_nph.r4.active, 0);
    canary(l);
    EXPECT_EQ(t->fill_launch(c, &l), 0);  // the default fill, nothing pending
    EXPECT_TRUE(all_zero(l));
}

TEST(NetplayRoom4Launch, HostWithMembersTheTestRuns) {
    auto* t = four_seat_module();
    void* c = t->context;
    const int port = knet_udp_find_free_port(43000 + (getpid() % 2000) * 2, 400);
    ASSERT_GT(port, 0);
    char endpoint[64];
    snprintf(endpoint, sizeof endpoint, "127.0.0.1:%d", port);
    ASSERT_EQ(t->create(c, "Den", endpoint, sizeof endpoint, "", nullptr, 1, 8), 0);
    ASSERT_NE(g_nph.r4.peer, nullptr);
    knet_lan_room_set_clock(g_nph.r4.peer, test_clock, nullptr);
    EXPECT_EQ(t->is_host(c), 1);
    EXPECT_EQ(t->lobby_max_slots(c), 4);  // 8 asked, four seats at most
    EXPECT_EQ(t->input_prediction_get(c), 10);  // prediction off: delay 6 + 4
    KNetLanRoom* members[2] = {nullptr, nullptr};
    const char* names[2] = {"Ana", "Bo"};
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(knet_lan_room_guest_open(&members[i], "127.0.0.1:0", endpoint, "TOVA", "1.0", "", names[i], 4), 0);
        knet_lan_room_set_clock(members[i], test_clock, nullptr);
    }
    std::vector<KNetLanRoom*> rooms(members, members + 2);
    for (int k = 0; k < 100 && (knet_lan_room_local_slot(members[0]) < 0 || knet_lan_room_local_slot(members[1]) < 0);
         ++k)
        round(t, rooms);
    ASSERT_EQ(t->member_count(c), 3);
    int started = -1;
    for (int k = 0; k < 100 && started != 0; ++k) {
        for (KNetLanRoom* m : members) (void)knet_lan_room_set_ready(m, 1);
        t->local_launch_gate_set(c, 1);
        round(t, rooms);
        if (t->all_ready(c)) started = t->request_start(c, nullptr);
    }
    ASSERT_EQ(started, 0);
    RovezoLauncherCNetplayLaunch l;
    int filled = 0;
    for (int k = 0; k < 200 && !filled; ++k) {
        round(t, rooms);
        const int confirmed = g_nph.r4.peer && knet_lan_room_launch_ready(g_nph.r4.peer) == 1;
        filled = t->fill_launch(c, &l);
        EXPECT_EQ(filled, confirmed);
    }
    ASSERT_EQ(filled, 1);
    EXPECT_EQ(l.seat, 0);
    // The module is the host here, so its id is compared with the one a member received: both ends
    // must launch the same session.
    EXPECT_EQ(l.session_id, members[0]->state.launch_id);
    EXPECT_NE(l.session_id, 0u);
    EXPECT_EQ(l.slot_seats[0], 0);
    EXPECT_EQ(l.slot_seats[1], 1);
    EXPECT_EQ(l.slot_seats[2], 2);
    EXPECT_EQ(l.players, 3);
    EXPECT_EQ(l.seats, 4);
    EXPECT_EQ(l.input_delay, 6);
    EXPECT_EQ(l.prediction, 10);
    EXPECT_EQ(l.host_carries, 1);
    // The launch names the very port the room was using, which is why the room has to be closed
    // when the launch is handed out.
    EXPECT_EQ(std::string(l.bind_endpoint), "0.0.0.0:" + std::to_string(port));
    EXPECT_STREQ(l.peer_endpoint, "");
    EXPECT_EQ(g_nph.r4.peer, nullptr);
    RovezoLauncherCNetplayLaunch again;
    ASSERT_EQ(t->fill_launch(c, &again), 1);
    EXPECT_EQ(std::memcmp(&again, &l, sizeof l), 0);
    for (KNetLanRoom*& m : members) knet_lan_room_close(&m);
    t->leave(c);
}

TEST(NetplayRoom4Launch, CreateRefusesAnEndpointWithoutAPort) {
    auto* t = four_seat_module();
    char endpoint[64] = "localhost";
    EXPECT_EQ(t->create(t->context, "Den", endpoint, sizeof endpoint, "", nullptr, 1, 4), -1);
    EXPECT_EQ(g_nph.r4.active, 0);
    EXPECT_EQ(t->in_lobby(t->context), 0);
}

}  // namespace

namespace {

// The last line says 1 player of 4 seats. The assert returns from this helper and not from the
// calling test, as GoogleTest's fatal checks leave just the function they are in.
void write_room_file(const char* endpoint) {
    FILE* f = std::fopen(nph_lan_path(), "wb");
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "KNET_LAN_ROOM_4\n%s\nTOVA\n1.0\nDen\n1 4 0\n", endpoint);
    std::fclose(f);
}

bool room_file_exists() { return access(nph_lan_path(), F_OK) == 0; }

// Leaving withdraws the room file only when it still holds this host's room.
TEST(NetplayRoom4State, LeaveWithdrawsOnlyTheHostsOwnRoomFile) {
    auto* t = four_seat_module();
    const int port = knet_udp_find_free_port(44000 + (getpid() % 2000) * 2, 400);
    char endpoint[64];
    snprintf(endpoint, sizeof endpoint, "127.0.0.1:%d", port);
    ASSERT_EQ(t->create(t->context, "Den", endpoint, sizeof endpoint, "", nullptr, 1, 4), 0);
    write_room_file("192.168.1.99:7777");  // another host's room
    t->leave(t->context);
    EXPECT_TRUE(room_file_exists());
    ASSERT_EQ(t->create(t->context, "Den", endpoint, sizeof endpoint, "", nullptr, 1, 4), 0);
    // The file is again written by hand; the matching endpoint is what makes it count as this
    // host's room.
    write_room_file(endpoint);
    EXPECT_EQ(t->in_lobby(t->context), 1);
    RovezoLauncherCNetplayMember m;
    canary(m);
    ASSERT_EQ(t->member_get(t->context, 0, &m), 1);
    EXPECT_STREQ(m.name, "Host");
    EXPECT_EQ(m.is_host, 1);
    EXPECT_EQ(m.is_local, 1);
    EXPECT_TRUE(all_zero(m.reserved) && all_zero(m.reserved2) && all_zero(m.country));
    EXPECT_EQ(m.missing_file_list[0], 0);
    // The first and the last byte of the list are checked: the canary would show in either if the
    // field were not cleared.
    EXPECT_EQ(m.missing_file_list[255], 0);
    canary(m);
    EXPECT_EQ(t->member_get(t->context, 1, &m), 0);
    EXPECT_TRUE(all_zero(m));
    t->leave(t->context);
    EXPECT_FALSE(room_file_exists());
    EXPECT_EQ(t->in_lobby(t->context), 0);
}

// The same-machine four-seat room is listed once, in every scope.
TEST(NetplayRoom4State, RoomFileRowListedOnceInEveryScope) {
    for (int scope : {0, 1, 2}) {
        SCOPED_TRACE(scope);
        auto* t = four_seat_module();
        write_room_file("192.168.1.20:7777");
        t->list_scope_set(t->context, scope);
        ASSERT_EQ(t->list_count(t->context), 1);
        RovezoLauncherCNetplayLobby row;
        canary(row);
        ASSERT_EQ(t->list_get(t->context, 0, &row), 1);
        EXPECT_STREQ(row.id, "lr4:192.168.1.20:7777");
        // The list puts "LAN - " before the name in the file, and the id is lr4: plus the file's
        // endpoint.
        EXPECT_STREQ(row.name, "LAN - Den");
        EXPECT_EQ(row.seats, 4);
        EXPECT_EQ(row.players, 1);
        EXPECT_EQ(row.latency_ms, -1);
        EXPECT_TRUE(all_zero(row.host_country));
        // the beacon announcing the same room does not list it twice
        t->pump(t->context);
        if (scope != 2 && nph_test_beacon_listener()) {
            KNetLanBeaconRoom r{};
            snprintf(r.id, sizeof r.id, "lr4:192.168.1.20:7777");
            snprintf(r.endpoint, sizeof r.endpoint, "192.168.1.20:7777");
            snprintf(r.game, sizeof r.game, "TOVA");
            snprintf(r.name, sizeof r.name, "Den");
            r.players = 1;
            r.max_players = 4;
            char text[KNET_LAN_BEACON_MAX_TEXT + 1];
            const int n = knet_lan_beacon_format_announce(&r, text, sizeof text);
            // 1 means the listener took the announcement in, so the unchanged count below comes
            // from matching it with the file's row and not from a refused text.
            ASSERT_EQ(knet_lan_beacon_listen_inject(nph_test_beacon_listener(), text, static_cast<size_t>(n)), 1);
            EXPECT_EQ(t->list_count(t->context), 1);
        }
        // Removed inside the loop, so the next scope and later tests do not find this room in the
        // shared folder.
        std::remove(nph_lan_path());
    }
    nph_test_set_beacon_port(0);
}

}  // namespace
