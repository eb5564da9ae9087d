// Two-seat LAN and Direct IP rooms on loopback: the module hosts while the
// test runs the Direct IP guest, or the module joins a host the test runs.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "host_fixture.h"
#include "net/lan_lobby/knet_lan_lobby_file.h"
#include "net/netplay_iface/lan_two_seat.h"

using namespace nph_test;

namespace {

// Runs two-seat rooms end to end on loopback, once in each direction. HostedRoom has the module
// create a room that a Direct IP guest joins; TestHost opens a Direct IP host that the module
// joins. A join blocks until the other end answers, so both helpers pump the opposite side
// meanwhile, and later steps pump before checking what arrived. Tests drive the module through its
// callback table, then compare the table's answers with g_nph, the lobby file and the peer's copy
// of the room. Name, module state and lobby file are shared by the tests, so a room must be left
// before the next test starts.
int free_udp_port() { return knet_udp_find_free_port(41000 + (::getpid() % 4000), 200); }

// Backs the display_name callback, which captures nothing and returns a pointer into this string.
// It has to outlive the calls, so a local in named() would not do, and a pointer obtained before
// the next named() may no longer be valid.
std::string g_name;
RovezoNetplayOnline named(const char* name) {
    g_name = name;
    RovezoNetplayOnline o{};
    o.display_name = [] { return g_name.c_str(); };
    return o;
}

// Resets the fixture first, then drops the previous online table and installs one holding just a
// display name. That name is what the module shows as host or guest, so the tests can look for
// "Hana" or "Gus" in rooms and chat.
RovezoLauncherCNetplayCallbacks* reset_named(const char* name) {
    auto* t = reset(0);
    rovezo_netplay_host_set_online(nullptr);
    RovezoNetplayOnline o = named(name);
    rovezo_netplay_host_set_online(&o);
    return t;
}

// The module hosts "127.0.0.1:port"; the test's guest joins it by Direct IP.
struct HostedRoom {
    RovezoLauncherCNetplayCallbacks* t = nullptr;
    std::string endpoint;
    KNetLanDirectGuest* guest = nullptr;
    // The guest's own copy of the room, filled by join and refreshed by guest pumps. Tests read it
    // to see what really reached the other side, as opposed to what the module stored.
    KNetLanLobby guest_room{};

    explicit HostedRoom(const char* password = "") {
        t = reset_named("Hana");
        endpoint = "127.0.0.1:" + std::to_string(free_udp_port());
        // create takes a writable bind buffer because it can change the text: an empty one comes
        // back holding the default endpoint. A copy is passed so that endpoint keeps the address
        // the guest will dial.
        char bind[64];
        snprintf(bind, sizeof bind, "%s", endpoint.c_str());
        EXPECT_EQ(t->create(t->context, "Den", bind, sizeof bind, password, nullptr, 1, 2), 0);
    }
    // Also runs when a failed ASSERT returns early from a test, so the hosted room does not stay
    // open into the next one. The guest closes before the module leaves.
    ~HostedRoom() {
        knet_lan_direct_guest_close(&guest);
        t->leave(t->context);
    }
    // Pumps both ends in ms / 5 rounds with a 5 ms sleep each, so 60 gives 12 rounds and anything
    // below 5 gives none. The guest pump's result is dropped here; a test that needs its start (1)
    // or kick (2) code has to call that pump itself.
    void pump_for(int ms) {
        for (int i = 0; i < ms / 5; ++i) {
            t->pump(t->context);
            if (guest) knet_lan_direct_guest_pump(guest, &guest_room, nullptr);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    int join(const char* name, const char* password = "") {
        std::atomic<bool> done{false};
        int rc = -99;
        // The guest's join blocks while it waits for the host's answer, and the module answers
        // only when pumped. The join therefore gets its own thread and this one keeps pumping the
        // module until done is set.
        std::thread joiner([&] {
            rc = knet_lan_direct_guest_join(endpoint.c_str(), "TOVA", "1.0", password, name, nullptr, 2500, &guest_room,
                                            &guest);
            done = true;
        });
        while (!done) {
            t->pump(t->context);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // rc, guest and guest_room are written by the other thread without a lock, so they may be
        // used only from here on. The short pump after it lets both ends handle what the join left
        // under way.
        joiner.join();
        pump_for(50);
        return rc;
    }
    // The index is the member, not the seat: index 0 stays the host even after a swap puts it in
    // seat 1.
    RovezoLauncherCNetplayMember member(int i) {
        RovezoLauncherCNetplayMember m;
        canary(m);
        EXPECT_EQ(t->member_get(t->context, i, &m), 1);
        return m;
    }
};

TEST(NetplayTwoSeat, EmptyBindAndFourSeatsCreateATwoSeatRoom) {
    auto* t = reset_named("Hana");
    char bind[64] = "";
    // Asking for four seats is no failure: create returns 0 with a room of two, and last_error
    // carries the notice. A caller that checks the return value alone would miss the reduction.
    ASSERT_EQ(t->create(t->context, "", bind, sizeof bind, nullptr, nullptr, 1, 4), 0);
    EXPECT_STREQ(bind, "127.0.0.1:7777");
    EXPECT_STREQ(t->last_error(t->context), "lan_two_seats_only");
    EXPECT_EQ(t->lobby_max_slots(t->context), 2);
    // Counts both seats although just the host is present, whereas the list row below reports one
    // player in two seats.
    EXPECT_EQ(t->member_count(t->context), 2);
    RovezoLauncherCNetplayLobby row;
    ASSERT_EQ(nph_fill_lan_row(&row), 1);
    EXPECT_STREQ(row.id, "lan:127.0.0.1:7777");
    EXPECT_STREQ(row.name, "LAN - LAN Lobby");
    EXPECT_EQ(row.seats, 2);
    EXPECT_EQ(row.players, 1);
    char missing[4] = {'a', 'b', 'c', 'd'};  // no terminator: refused
    EXPECT_EQ(t->create(t->context, "", missing, sizeof missing, nullptr, nullptr, 1, 2), -1);
    t->leave(t->context);
}

TEST(NetplayTwoSeat, AnyAddressBindPublishesTheFirstLocalAddress) {
    KNetIpv4Address local[NPH_LOCAL_ADDRESSES];
    const int n = knet_ipv4_enumerate(local, NPH_LOCAL_ADDRESSES);
    auto* t = reset_named("Hana");
    const int port = free_udp_port();
    char bind[64];
    snprintf(bind, sizeof bind, "0.0.0.0:%d", port);
    ASSERT_EQ(t->create(t->context, "Den", bind, sizeof bind, nullptr, nullptr, 1, 2), 0);
    const std::string want = n > 0 ? std::string(local[0].address) + ":" + std::to_string(port) : std::string(bind);
    EXPECT_EQ(std::string(g_nph.lan_room.host_endpoint), want);
    KNetLanLobby file{};
    ASSERT_EQ(knet_lan_lobby_read(nph_lan_path(), "TOVA", "1.0", &file), 0);
    EXPECT_EQ(std::string(file.host_endpoint), want);
    EXPECT_STREQ(t->last_error(t->context), "");
    t->leave(t->context);
}

TEST(NetplayTwoSeat, OneRowPerRoom) {
    // Has to be set before the first pump, which opens the listener on this port. The start of the
    // search depends on the process id, so two runs at once usually try different ports. The last
    // line of the test puts the setting back to 0.
    nph_test_set_beacon_port(knet_udp_find_free_port(46000 + (::getpid() % 2000), 200));
    struct {
        RovezoLauncherCNetplayCallbacks* t;
        std::string endpoint;
    } room{reset_named("Hana"), "192.168.7.8:" + std::to_string(free_udp_port())};
    char bind[64];
    // This address need not belong to the machine running the test; create must still succeed and
    // write the room's file row.
    snprintf(bind, sizeof bind, "%s", room.endpoint.c_str());
    ASSERT_EQ(room.t->create(room.t->context, "Den", bind, sizeof bind, "", nullptr, 1, 2), 0);
    room.t->pump(room.t->context);  // opens the listener
    KNetLanBeacon* listener = nph_test_beacon_listener();
    ASSERT_NE(listener, nullptr);
    struct Row {
        std::string endpoint, game, version;
        int started;
        bool listed;
    } rows[] = {
        {room.endpoint, "TOVA", "1.0", 0, false},       // the room hosted here: the file row already shows it
        {"192.168.7.9:4000", "TOVA", "1.0", 0, true},   // another machine's room
        {"192.168.7.10:4000", "Other", "1.0", 0, false},
        {"192.168.7.11:4000", "TOVA", "1.0", 1, false},  // started
    };
    for (const Row& r : rows) {
        KNetLanBeaconRoom b{};
        snprintf(b.id, sizeof b.id, "lan:%s", r.endpoint.c_str());
        snprintf(b.endpoint, sizeof b.endpoint, "%s", r.endpoint.c_str());
        snprintf(b.game, sizeof b.game, "%s", r.game.c_str());
        snprintf(b.version, sizeof b.version, "%s", r.version.c_str());
        // Zero counts go out here, and the row read back below must still show one player and two
        // seats.
        b.players = 0;
        b.max_players = 0;
        b.started = r.started;
        char text[KNET_LAN_BEACON_MAX_TEXT + 1];
        const int len = knet_lan_beacon_format_announce(&b, text, sizeof text);
        ASSERT_GT(len, 0);
        // Hands the text straight to the listener, so no datagram has to arrive and the list can
        // be read without waiting.
        knet_lan_beacon_listen_inject(listener, text, static_cast<size_t>(len));
    }
    room.t->list_scope_set(room.t->context, 1);
    // One row comes from the hosted room's file and one from the announcement of 192.168.7.9. The
    // announcement of the hosted room itself, the other game and the started room add nothing.
    ASSERT_EQ(room.t->list_count(room.t->context), 2);
    RovezoLauncherCNetplayLobby row;
    ASSERT_EQ(room.t->list_get(room.t->context, 0, &row), 1);
    EXPECT_EQ(std::string(row.id), "lan:" + room.endpoint);
    ASSERT_EQ(room.t->list_get(room.t->context, 1, &row), 1);
    EXPECT_STREQ(row.id, "lan:192.168.7.9:4000");
    EXPECT_EQ(row.players, 1);  // at least one
    EXPECT_EQ(row.seats, 2);    // at least two
    EXPECT_EQ(row.latency_ms, -1);
    room.t->list_scope_set(room.t->context, 0);
    room.t->leave(room.t->context);
    nph_test_set_beacon_port(0);
}

TEST(NetplayTwoSeat, DirectGuestSwapsChatsAndIsKicked) {
    // One connection serves the whole test, so the order of steps matters: the seats swap and swap
    // back before the chat, sequence numbers count from the first line, and the kick ends the
    // connection.
    HostedRoom room;
    auto* t = room.t;
    EXPECT_EQ(t->seat_swap_request(t->context, 1), -1);  // nobody seated yet
    ASSERT_EQ(room.join("Gus"), 0);
    EXPECT_STREQ(g_nph.lan_room.guest_name, "Gus");
    EXPECT_EQ(t->all_ready(t->context), 1);
    auto guest = room.member(1);
    EXPECT_STREQ(guest.name, "Gus");
    EXPECT_EQ(guest.seat, 1);
    EXPECT_EQ(guest.is_local, 0);
    EXPECT_EQ(room.member(0).is_local, 1);

    // The host's own swap request swaps at once.
    ASSERT_EQ(t->seat_swap_request(t->context, 1), 0);
    EXPECT_EQ(g_nph.lan_room.host_seat, 1);
    // 2 means accepted. The guest test further down meets the other values: 1 while waiting, -1
    // when refused and 0 once cleared.
    EXPECT_EQ(t->seat_swap_outgoing(t->context), 2);
    EXPECT_EQ(room.member(0).seat, 1);
    // The guest asks; the host sees it and accepts.
    ASSERT_EQ(knet_lan_direct_guest_send_swap_request(room.guest), 0);
    room.pump_for(60);
    char name[64];
    int seat = -1;
    ASSERT_EQ(t->seat_swap_incoming(t->context, name, sizeof name, &seat), 1);
    EXPECT_STREQ(name, "Gus");
    // The host moved to seat 1 by its own swap, so the asking guest is reported in seat 0.
    // Accepting puts the host back in seat 0.
    EXPECT_EQ(seat, 0);
    ASSERT_EQ(t->seat_swap_respond(t->context, 1), 0);
    EXPECT_EQ(g_nph.lan_room.host_seat, 0);
    EXPECT_EQ(t->seat_swap_respond(t->context, 1), -1);  // nothing waiting
    room.pump_for(40);
    int accepted = 0;
    EXPECT_EQ(knet_lan_direct_guest_take_swap_result(room.guest, &accepted), 1);
    EXPECT_EQ(accepted, 1);
    EXPECT_EQ(t->move_member(t->context, 0, 0), -1);
    EXPECT_EQ(t->seat_move_self(t->context, 1), -1);  // the guest holds seat 1

    // 65 lines: the ring keeps the last 64 and counts on.
    for (int i = 1; i <= 65; ++i) {
        char text[32];
        snprintf(text, sizeof text, "line %d", i);
        ASSERT_EQ(knet_lan_direct_guest_send_chat(room.guest, "Gus", text), 0);
        // Pumping after every eighth line drains the sockets as the lines are sent. Sending all 65
        // unread could overflow a receive buffer, and UDP drops what does not fit.
        if (i % 8 == 0) room.pump_for(20);
    }
    room.pump_for(100);
    ASSERT_EQ(t->chat_count(t->context), 64);
    RovezoLauncherCNetplayChat line;
    ASSERT_EQ(t->chat_get(t->context, 0, &line), 1);
    EXPECT_STREQ(line.text, "line 2");
    EXPECT_EQ(line.sequence, 2u);
    EXPECT_EQ(line.is_local, 0);
    ASSERT_EQ(t->chat_get(t->context, 63, &line), 1);
    EXPECT_STREQ(line.text, "line 65");
    EXPECT_EQ(line.sequence, 65u);
    EXPECT_EQ(t->chat_get(t->context, 64, &line), 0);
    ASSERT_EQ(t->chat_send(t->context, "hello"), 0);
    bool heard = false;
    for (int i = 0; i < 400 && !heard; ++i) {  // the guest reads one datagram a pump: 65 echoes come first
        knet_lan_direct_guest_pump(room.guest, &room.guest_room, nullptr);
        KNetLanChatLine got{};
        while (!heard && knet_lan_direct_guest_take_chat(room.guest, &got) == 1)
            heard = std::string(got.text) == "hello" && std::string(got.sender_name) == "Hana";
        // Sleeps on every fiftieth pump, so even the full 400 pumps add about 16 ms. Sleeping each
        // time would make reading through the echoes slow.
        if (i % 50 == 49) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(heard);
    t->pump(t->context);
    ASSERT_EQ(t->chat_get(t->context, 63, &line), 1);  // the host's own line comes back local
    EXPECT_STREQ(line.text, "hello");
    EXPECT_EQ(line.is_local, 1);

    // Kick: only the guest's seat, and only with a guest seated.
    EXPECT_EQ(t->kick_member(t->context, 0), -1);
    ASSERT_EQ(t->kick_member(t->context, 1), 0);
    EXPECT_STREQ(g_nph.lan_room.guest_name, "");
    EXPECT_EQ(t->kick_member(t->context, 1), -1);
    int kicked = 0;
    // The module is not pumped in this loop, so the kick must reach the guest without further help
    // from the host. Chat may still be queued ahead of it, which is why one pump is not enough.
    for (int i = 0; i < 50 && kicked != 2; ++i) {
        kicked = knet_lan_direct_guest_pump(room.guest, &room.guest_room, nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(kicked, 2);
    EXPECT_EQ(t->all_ready(t->context), 0);
}

TEST(NetplayTwoSeat, SettersAsHost) {
    HostedRoom room;
    auto* t = room.t;
    ASSERT_EQ(room.join("Gus"), 0);
    // Out of range is clamped, not refused: 30 is stored as 20 and the call still returns 0.
    EXPECT_EQ(t->input_delay_set(t->context, 30), 0);
    EXPECT_EQ(g_nph.lan_room.input_delay, 20);
    EXPECT_EQ(t->input_delay_get(t->context), 20);
    EXPECT_EQ(t->rollback_set(t->context, 0), 0);
    EXPECT_EQ(g_nph.lan_room.rollback, 0);
    EXPECT_EQ(t->rollback_get(t->context), 0);
    EXPECT_EQ(t->input_prediction_set(t->context, 9), 0);
    EXPECT_EQ(g_nph.lan_room.prediction, 9);
    EXPECT_EQ(t->input_prediction_get(t->context), 9);
    EXPECT_EQ(t->session_variant_set(t->context, 1), 0);
    EXPECT_EQ(t->session_variant_get(t->context), 1);
    // Accepted without effect in this room: the call returns 0, yet the value read back stays 0.
    EXPECT_EQ(t->force_turn_set(t->context, 1), 0);
    EXPECT_EQ(t->force_turn_get(t->context), 0);
    room.pump_for(60);
    // The guest heard the new settings.
    EXPECT_EQ(room.guest_room.input_delay, 20);
    EXPECT_EQ(room.guest_room.rollback, 0);
    EXPECT_EQ(room.guest_room.prediction, 9);
    KNetLanLobby file{};
    // Settings travel two ways, to the connected guest and into the lobby file, and both must
    // agree with the module.
    ASSERT_EQ(knet_lan_lobby_read(nph_lan_path(), "TOVA", "1.0", &file), 0);
    EXPECT_EQ(file.input_delay, 20);
    EXPECT_EQ(file.session_variant, 1);
}

// The test hosts with the Direct IP host; the module joins it.
struct TestHost {
    KNetLanDirectHost* host = nullptr;
    KNetLanLobby room{};
    std::string endpoint;
    TestHost() {
        endpoint = "127.0.0.1:" + std::to_string(free_udp_port());
        snprintf(room.room_name, sizeof room.room_name, "Den");
        snprintf(room.game, sizeof room.game, "TOVA");
        snprintf(room.version, sizeof room.version, "1.0");
        snprintf(room.host_endpoint, sizeof room.host_endpoint, "%s", endpoint.c_str());
        snprintf(room.host_name, sizeof room.host_name, "Hana");
        // The module reads these back as a guest in SettersAsDirectGuest, which expects 5 and 8,
        // so a change here has to be made there too.
        room.input_delay = 5;
        room.rollback = 1;
        room.prediction = 8;
        EXPECT_EQ(knet_lan_direct_host_open(&host, endpoint.c_str(), &room), 0);
    }
    ~TestHost() { knet_lan_direct_host_close(&host); }
    int join(RovezoLauncherCNetplayCallbacks* t, const char* password = "") {
        std::atomic<bool> done{false};
        // Mirror of HostedRoom::join: here the module's join blocks the calling thread, so the
        // host is pumped on a helper. The helper touches host and room, so it must be joined
        // before the test uses either.
        std::thread pumper([&] {
            while (!done) {
                knet_lan_direct_host_pump(host, &room, nullptr);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        const std::string id = "lan:" + endpoint;
        int rc = t->join(t->context, id.c_str(), password, "");
        done = true;
        pumper.join();
        return rc;
    }
};

TEST(NetplayTwoSeat, SettersAsDirectGuest) {
    auto* t = reset_named("Gus");
    TestHost host;
    ASSERT_EQ(host.join(t), 0);
    EXPECT_EQ(g_nph.joined_direct, 1);
    EXPECT_EQ(t->in_lobby(t->context), 1);
    EXPECT_EQ(t->is_host(t->context), 0);
    EXPECT_EQ(t->rollback_set(t->context, 0), -1);
    EXPECT_EQ(t->input_prediction_set(t->context, 4), -1);
    EXPECT_EQ(t->session_variant_set(t->context, 1), -1);
    EXPECT_EQ(t->input_delay_set(t->context, 9), 0);
    EXPECT_EQ(g_nph.input_delay, 9);  // the preference only
    // While joined, the room's value of 5 is what counts; the 9 just set does not replace it.
    EXPECT_EQ(t->input_delay_get(t->context), 5);
    EXPECT_EQ(t->input_prediction_get(t->context), 8);
    EXPECT_EQ(t->kick_member(t->context, 0), -1);
    EXPECT_EQ(t->move_member(t->context, 0, 1), -1);
    RovezoLauncherCNetplayMember m;
    ASSERT_EQ(t->member_get(t->context, 1, &m), 1);
    EXPECT_STREQ(m.name, "Gus");
    EXPECT_EQ(m.is_local, 1);
    // The guest's swap request goes to the host, which sees it.
    ASSERT_EQ(t->seat_swap_request(t->context, 0), 0);
    EXPECT_EQ(t->seat_swap_outgoing(t->context), 1);
    EXPECT_EQ(t->seat_swap_request(t->context, 0), -1);  // one pending
    for (int i = 0; i < 50 && !knet_lan_direct_host_take_swap_request(host.host); ++i) {
        knet_lan_direct_host_pump(host.host, &host.room, nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // 0 refuses the swap, which the module shows as -1 once a pump has read the answer. That
    // result stays until seat_swap_clear resets it to 0.
    knet_lan_direct_host_send_swap_result(host.host, 0);
    for (int i = 0; i < 50 && t->seat_swap_outgoing(t->context) == 1; ++i) {
        t->pump(t->context);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(t->seat_swap_outgoing(t->context), -1);
    EXPECT_EQ(t->seat_swap_clear(t->context), 1);
    EXPECT_EQ(t->seat_swap_outgoing(t->context), 0);
    t->leave(t->context);
}

TEST(NetplayTwoSeat, FileGuestWithAnotherNameIsDropped) {
    // A same-machine room with no Direct IP host: the module joins by file.
    auto* t = reset_named("Gus");
    KNetLanLobby room{};
    snprintf(room.room_name, sizeof room.room_name, "Den");
    snprintf(room.game, sizeof room.game, "TOVA");
    snprintf(room.version, sizeof room.version, "1.0");
    const std::string endpoint = "127.0.0.1:" + std::to_string(free_udp_port());
    snprintf(room.host_endpoint, sizeof room.host_endpoint, "%s", endpoint.c_str());
    snprintf(room.host_name, sizeof room.host_name, "Hana");
    ASSERT_EQ(knet_lan_lobby_publish(nph_lan_path(), &room), 0);
    const std::string id = "lan:" + endpoint;
    ASSERT_EQ(t->join(t->context, id.c_str(), "", ""), 0);
    EXPECT_EQ(g_nph.joined_lan, 1);
    EXPECT_EQ(g_nph.joined_direct, 0);
    EXPECT_EQ(t->in_lobby(t->context), 1);
    EXPECT_EQ(t->chat_send(t->context, "hi"), -1);  // a file guest cannot chat
    KNetLanLobby file{};
    ASSERT_EQ(knet_lan_lobby_read(nph_lan_path(), "TOVA", "1.0", &file), 0);
    EXPECT_STREQ(file.guest_name, "Gus");
    snprintf(file.guest_name, sizeof file.guest_name, "Other");
    ASSERT_EQ(knet_lan_lobby_publish(nph_lan_path(), &file), 0);
    // The pump reads the file again, finds "Other" where the module had written "Gus", and gives
    // up the seat. Without a connection, the name in the file is the guest's whole claim to it.
    t->pump(t->context);
    EXPECT_EQ(g_nph.joined_lan, 0);
    EXPECT_EQ(t->in_lobby(t->context), 0);
    // The test published this file itself and the module is no longer in the room, so the test
    // removes it.
    unlink(nph_lan_path());
}

TEST(NetplayTwoSeat, StartArmsBothLaunchesAndARematchReseatsTheGuest) {
    HostedRoom room;
    auto* t = room.t;
    EXPECT_EQ(t->request_start(t->context, nullptr), -1);  // no guest yet
    ASSERT_EQ(room.join("Gus"), 0);
    ASSERT_EQ(t->request_start(t->context, nullptr), 0);
    ASSERT_EQ(t->launch_pending(t->context), 1);
    RovezoLauncherCNetplayLaunch l;
    ASSERT_EQ(t->fill_launch(t->context, &l), 1);
    EXPECT_EQ(l.seat, 0);
    EXPECT_NE(l.session_id, 0u);
    int started = 0;
    for (int i = 0; i < 100 && started != 1; ++i) {
        started = knet_lan_direct_guest_pump(room.guest, &room.guest_room, nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(started, 1);
    // Both ends must hold the same session id, or they would start different matches.
    EXPECT_EQ(room.guest_room.session_id, l.session_id);
    const uint32_t first = l.session_id;

    rovezo_netplay_host_prepare_rematch();
    EXPECT_EQ(t->launch_pending(t->context), 0);
    EXPECT_NE(g_nph.direct_host, nullptr);  // listening again
    // join stores a new handle in guest, so the old connection has to be closed first or its
    // handle would be lost.
    knet_lan_direct_guest_close(&room.guest);
    ASSERT_EQ(room.join("Gus"), 0);
    ASSERT_EQ(t->request_start(t->context, nullptr), 0);
    ASSERT_EQ(t->fill_launch(t->context, &l), 1);
    // The count carries on through the rematch, so the second start cannot be mistaken for a
    // repeat of the first.
    EXPECT_EQ(l.session_id, first + 1);
}

}  // namespace
