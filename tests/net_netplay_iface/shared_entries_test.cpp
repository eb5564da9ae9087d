// The entries every room kind shares, on the online seam's defaults (a lobby
// never reached) and on small fakes of it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "host_fixture.h"
#include "net/lan_lobby/knet_lan_lobby_file.h"

using namespace nph_test;

namespace {

// A fake lobby: signed in, two server rooms, and what create was asked.
struct FakeLobby {
    int account_state = 2;
    int connect_calls = 0;
    std::string display_name;
    std::string create_bind;
    int create_seats = 0;
    KNetLobbyMatchCaps create_caps{};
} g_fake;

// The entries are plain function pointers, so these lambdas can capture nothing and keep their
// state in g_fake. Tests assign a fresh FakeLobby before use, or counts and names would carry over
// from the test before.
RovezoNetplayOnline fake_online() {
    RovezoNetplayOnline o{};
    o.account_state = [] { return g_fake.account_state; };
    o.connect = [](const char*) { return ++g_fake.connect_calls, 0; };
    // Points into the string held by g_fake, so the text is good until the name is next set.
    o.display_name = [] { return g_fake.display_name.c_str(); };
    o.set_display_name = [](const char* n) { g_fake.display_name = n; };
    o.list_count = [] { return 2; };
    o.list_get = [](int i, RovezoLauncherCNetplayLobby* out) {
        snprintf(out->id, sizeof out->id, "server-%d", i);
        out->seats = 4;
        return 1;
    };
    o.create = [](const char*, const char*, const char*, const char*, const char* bind, const KNetLobbyMatchCaps* caps,
                  int seats) {
        g_fake.create_bind = bind;
        g_fake.create_seats = seats;
        // Copies the caps, so a test can look at them after create has returned.
        g_fake.create_caps = *caps;
        return 0;
    };
    return o;
}

// Collects the ids in list order, which the scope test compares exactly. It also asks for one row
// past the end, so every use checks that the list refuses it.
std::vector<std::string> list_ids(RovezoLauncherCNetplayCallbacks* t) {
    std::vector<std::string> ids;
    const int n = t->list_count(t->context);
    for (int i = 0; i < n; ++i) {
        RovezoLauncherCNetplayLobby row;
        canary(row);
        if (t->list_get(t->context, i, &row)) ids.emplace_back(row.id);
    }
    RovezoLauncherCNetplayLobby past;
    EXPECT_EQ(t->list_get(t->context, n, &past), 0);
    return ids;
}

// Formats a real announcement and feeds it to the listener as if it had come over the network. The
// listener must already be open, which the module does in its pump. An answer of 1 means the text
// was taken in; rooms of another game are taken in too and are dropped later, when the list is
// built.
void announce(const char* id, const char* endpoint, const char* game, int started) {
    KNetLanBeaconRoom r{};
    snprintf(r.id, sizeof r.id, "%s", id);
    snprintf(r.endpoint, sizeof r.endpoint, "%s", endpoint);
    snprintf(r.game, sizeof r.game, "%s", game);
    snprintf(r.version, sizeof r.version, "1.0");
    snprintf(r.name, sizeof r.name, "Den");
    r.players = 1;
    r.max_players = 2;
    r.started = started;
    char text[KNET_LAN_BEACON_MAX_TEXT + 1];
    const int n = knet_lan_beacon_format_announce(&r, text, sizeof text);
    ASSERT_GT(n, 0);
    ASSERT_EQ(knet_lan_beacon_listen_inject(nph_test_beacon_listener(), text, static_cast<size_t>(n)), 1) << text;
}

TEST(NetplaySharedEntries, ConnectNeedsASignedInAccount) {
    // With the seam's defaults nobody is signed in, so connect fails before any lobby is asked.
    auto* t = reset(0);
    EXPECT_EQ(t->connect(t->context), -1);
    EXPECT_STREQ(t->last_error(t->context), "login_required");
    EXPECT_EQ(t->connected(t->context), 0);
    EXPECT_EQ(t->account_state(t->context), 0);
    g_fake = FakeLobby{};
    const RovezoNetplayOnline o = fake_online();
    rovezo_netplay_host_set_online(&o);
    EXPECT_EQ(t->connect(t->context), 0);
    EXPECT_EQ(g_fake.connect_calls, 1);
    // A successful connect also clears the login_required left by the first attempt.
    EXPECT_STREQ(t->last_error(t->context), "");
}

TEST(NetplaySharedEntries, ListScopesOverServerFileAndBeaconRows) {
    // The process id spreads test runs over different ports: with id 12345 the search starts at
    // 45000 + 345 * 2 = 45690 and may try up to 400 ports.
    const int port = knet_udp_find_free_port(45000 + (getpid() % 2000) * 2, 400);
    ASSERT_GT(port, 0);
    nph_test_set_beacon_port(port);
    g_fake = FakeLobby{};
    const RovezoNetplayOnline o = fake_online();
    // A configured module with the file room and four beacon rooms heard.
    auto setup = [&](int seats) {
        auto* table = reset(seats);
        rovezo_netplay_host_set_online(&o);
        table->pump(table->context);
        EXPECT_NE(nph_test_beacon_listener(), nullptr);
        if (!nph_test_beacon_listener()) return table;
        KNetLanLobby room{};
        snprintf(room.room_name, sizeof room.room_name, "Kitchen");
        snprintf(room.game, sizeof room.game, "TOVA");
        snprintf(room.version, sizeof room.version, "1.0");
        snprintf(room.host_endpoint, sizeof room.host_endpoint, "192.168.1.20:7777");
        snprintf(room.host_name, sizeof room.host_name, "Host");
        EXPECT_EQ(knet_lan_lobby_publish(nph_lan_path(), &room), 0);
        announce("lan:192.168.1.30:7777", "192.168.1.30:7777", "TOVA", 0);
        announce("lan:192.168.1.31:7777", "192.168.1.31:7777", "Other", 0);  // another game
        announce("lan:192.168.1.32:7777", "192.168.1.32:7777", "TOVA", 1);   // started
        announce("lan:192.168.1.20:7777", "192.168.1.20:7777", "TOVA", 0);   // the file's room
        return table;
    };
    RovezoLauncherCNetplayCallbacks* t = nullptr;
    struct Case {
        int scope;
        std::vector<std::string> ids;
    };
    // Rows come in a fixed order: server rooms, then the room from the file, then beacon rooms. Of
    // the four announcements one is left, since another game, a started room and the endpoint
    // already listed from the file all drop out.
    const std::vector<Case> cases = {
        {0, {"server-0", "server-1", "lan:192.168.1.20:7777", "lan:192.168.1.30:7777"}},
        {1, {"lan:192.168.1.20:7777", "lan:192.168.1.30:7777"}},
        {2, {"server-0", "server-1"}},
        {7, {"server-0", "server-1", "lan:192.168.1.20:7777", "lan:192.168.1.30:7777"}},  // read as 0
    };
    for (int seats : {0, 4})
        for (const Case& k : cases) {
            // Seats and scope in one number: 47 is four seats with scope 7.
            SCOPED_TRACE(seats * 10 + k.scope);
            t = setup(seats);
            EXPECT_EQ(t->list_scope_set(t->context, k.scope), 0);
            EXPECT_EQ(list_ids(t), k.ids);
        }
    // the rows' fields, unfilled ones zero
    t->list_scope_set(t->context, 1);
    RovezoLauncherCNetplayLobby file, beacon;
    canary(file), canary(beacon);
    ASSERT_EQ(t->list_get(t->context, 0, &file), 1);
    ASSERT_EQ(t->list_get(t->context, 1, &beacon), 1);
    EXPECT_STREQ(file.name, "LAN - Kitchen");
    EXPECT_EQ(file.players, 1);
    EXPECT_EQ(file.seats, 2);
    EXPECT_EQ(file.latency_ms, 0);
    EXPECT_EQ(file.reserved, 0);
    EXPECT_TRUE(all_zero(file.host_country));
    EXPECT_EQ(file.id[sizeof file.id - 1], 0);
    EXPECT_EQ(file.latency_estimated, 0);
    EXPECT_STREQ(beacon.name, "LAN - Den");
    // The file's room reports a latency of 0, a room heard by beacon -1.
    EXPECT_EQ(beacon.latency_ms, -1);
    EXPECT_EQ(beacon.allow_spectators, 0);
    // The file, the port and the listener are shared with other tests, so all three are put back.
    unlink(nph_lan_path());
    nph_test_set_beacon_port(0);
    knet_lan_beacon_close(&g_nph.beacon_listen);
}

TEST(NetplaySharedEntries, LocalAddressesListTheInterfaces) {
    auto* t = reset(0);
    // The addresses depend on the machine, so the expected rows come from the same enumeration
    // called directly. With no interface the checks on the first address are skipped.
    KNetIpv4Address direct[16];
    const int n = knet_ipv4_enumerate(direct, 16);
    RovezoLauncherCNetplayAddress row;
    for (int i = 0; i < (n < 16 ? n : 16); ++i) {
        canary(row);
        ASSERT_EQ(t->local_address_get(t->context, i, &row), 1);
        EXPECT_STREQ(row.address, direct[i].address);
        EXPECT_EQ(row.address[sizeof row.address - 1], 0);
    }
    canary(row);
    EXPECT_EQ(t->local_address_get(t->context, n < 0 ? 0 : n, &row), 0);
    EXPECT_TRUE(all_zero(row));
    char ip[64];
    EXPECT_EQ(t->local_ip(t->context, ip, sizeof ip), n > 0 ? 1 : 0);
    if (n > 0) {
        EXPECT_STREQ(ip, direct[0].address);
    }
    char tiny[4];
    if (n > 0) {
        t->local_ip(t->context, tiny, sizeof tiny);
        // Four bytes hold three characters and the terminator, and an IPv4 address in dotted form
        // is at least seven characters long, so the text is always cut.
        EXPECT_EQ(std::strlen(tiny), 3u);  // cut to the buffer
    }
    char external[16];
    // The answer is 0, yet the buffer still gets a text that can be shown as it is.
    EXPECT_EQ(t->external_ip(t->context, external, sizeof external), 0);
    EXPECT_STREQ(external, "Unavailable");
}

// Outside any room: each preference is stored with its mapping; the
// setters that need an online room they host refuse.
TEST(NetplaySharedEntries, PreferencesMapAndClamp) {
    struct Case {
        const char* name;
        std::function<int(RovezoLauncherCNetplayCallbacks*)> set;
        std::function<int(RovezoLauncherCNetplayCallbacks*)> get;
        int rc, value;
    };
    auto* t = reset(0);
    void* c = t->context;
    // The rows run in order on one module without a reset between them, so a row can depend on the
    // one before: variant 3 is refused and the getter still shows the 1 stored by the previous
    // row. Delay is held to 2..20. Prediction turns negatives into 0, raises 1 to 2 and stops at
    // 16. Rollback becomes 0 or 1. The delay setter answers -1 here even though the value is kept.
    const std::vector<Case> cases = {
        {"delay 1", [&](auto* x) { return x->input_delay_set(c, 1); }, [&](auto* x) { return x->input_delay_get(c); }, -1, 2},
        {"delay 25", [&](auto* x) { return x->input_delay_set(c, 25); }, [&](auto* x) { return x->input_delay_get(c); }, -1, 20},
        {"delay 9", [&](auto* x) { return x->input_delay_set(c, 9); }, [&](auto* x) { return x->input_delay_get(c); }, -1, 9},
        {"prediction -3", [&](auto* x) { return x->input_prediction_set(c, -3); },
         [&](auto* x) { return x->input_prediction_get(c); }, 0, 0},
        {"prediction 1", [&](auto* x) { return x->input_prediction_set(c, 1); },
         [&](auto* x) { return x->input_prediction_get(c); }, 0, 2},
        {"prediction 40", [&](auto* x) { return x->input_prediction_set(c, 40); },
         [&](auto* x) { return x->input_prediction_get(c); }, 0, 16},
        {"prediction 7", [&](auto* x) { return x->input_prediction_set(c, 7); },
         [&](auto* x) { return x->input_prediction_get(c); }, 0, 7},
        {"rollback 0", [&](auto* x) { return x->rollback_set(c, 0); }, [&](auto* x) { return x->rollback_get(c); }, 0, 0},
        {"rollback 5", [&](auto* x) { return x->rollback_set(c, 5); }, [&](auto* x) { return x->rollback_get(c); }, 0, 1},
        {"force-TURN needs a hosted online room", [&](auto* x) { return x->force_turn_set(c, 1); },
         [&](auto* x) { return x->force_turn_get(c); }, -1, 0},
        {"force-relay needs a hosted online room", [&](auto* x) { return x->force_input_relay_set(c, 1); },
         [&](auto* x) { return x->force_input_relay_get(c); }, -1, 0},
        {"variant 1", [&](auto* x) { return x->session_variant_set(c, 1); },
         [&](auto* x) { return x->session_variant_get(c); }, 0, 1},
        {"variant 3 is not configured", [&](auto* x) { return x->session_variant_set(c, 3); },
         [&](auto* x) { return x->session_variant_get(c); }, -1, 1},
        {"relay-host without a lobby", [&](auto* x) { return x->relay_host_set(c, 1); },
         [&](auto* x) { return x->relay_host_get(c); }, 0, 0},
        {"relay-via-ICE without the hub", [&](auto* x) { return x->relay_via_ice_set(c, 1); },
         [&](auto* x) { return x->relay_via_ice_get(c); }, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(k.set(t), k.rc);
        EXPECT_EQ(k.get(t), k.value);
    }
    // the delay preference outlives an init; prediction and rollback do not
    const RovezoNetplayHostConfig again = config(0);
    // A second init on the same table: delay keeps the 9 from its last row, while prediction falls
    // from 7 back to 0.
    ASSERT_EQ(rovezo_netplay_host_init(&again), 0);
    EXPECT_EQ(t->input_delay_get(t->context), 9);
    EXPECT_EQ(t->input_prediction_get(t->context), 0);
    EXPECT_EQ(t->rollback_get(t->context), 1);
}

TEST(NetplaySharedEntries, CreateMaxAndDefaultRollback) {
    struct Case {
        int max_slots, rollback_below, lan_room_seats, lan, players;
        int create_max, default_rollback;
    };
    // Online the maximum is held to 2..8, so 12 gives 8 and 1 gives 2, while 0 stays 0. A LAN room
    // has two seats unless the configuration gives it more. Rollback is on when the players are
    // fewer than the threshold: with 3, two players give 1 and three give 0. A threshold of 0 or
    // below gives -1, no default.
    const std::vector<Case> cases = {
        {4, 3, 0, 0, 2, 4, 1}, {4, 3, 0, 0, 3, 4, 0}, {4, 3, 0, 1, 4, 2, 0}, {12, 0, 0, 0, 2, 8, -1},
        {1, 1, 0, 0, 0, 2, 1}, {0, -1, 0, 0, 2, 0, -1}, {4, 3, 4, 1, 2, 4, 1}, {4, 3, 3, 1, 2, 3, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.max_slots * 1000 + k.rollback_below * 100 + k.lan_room_seats * 10 + k.lan);
        RovezoNetplayHostConfig cfg = config(k.lan_room_seats);
        cfg.max_slots = k.max_slots;
        cfg.rollback_below_players = k.rollback_below;
        auto* t = reset(cfg);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->create_max_slots(t->context, k.lan), k.create_max);
        EXPECT_EQ(t->create_default_rollback(t->context, k.players), k.default_rollback);
    }
}

// The game's hook fills the caps with values outside the module's ranges. Create has to correct
// them afterwards, so the lobby sees a delay of 20 and a prediction of 2.
void caps_hook(void*, const RovezoLauncherCSettings*, KNetLobbyMatchCaps* caps) {
    caps->input_delay = 40;       // the module clamps again
    caps->input_prediction = 1;   // and maps
}

TEST(NetplaySharedEntries, OnlineCreateAsksForSeatsWithinTheLimit) {
    RovezoNetplayHostConfig cfg = config(0);
    cfg.fill_caps = caps_hook;
    auto* t = reset(cfg);
    g_fake = FakeLobby{};
    const RovezoNetplayOnline o = fake_online();
    rovezo_netplay_host_set_online(&o);
    char bind[64] = "";
    // Six seats are asked for and four requested from the lobby, the configured maximum; one seat
    // further down is raised to two. The empty bind text is replaced by the default address, which
    // is also written back to the caller.
    EXPECT_EQ(t->create(t->context, "Room", bind, sizeof bind, nullptr, nullptr, 0, 6), 0);
    EXPECT_STREQ(bind, "0.0.0.0:7777");
    EXPECT_EQ(g_fake.create_bind, "0.0.0.0:7777");
    EXPECT_EQ(g_fake.create_seats, 4);
    EXPECT_EQ(g_fake.create_caps.valid, 1);
    EXPECT_EQ(g_fake.create_caps.input_delay, 20);
    EXPECT_EQ(g_fake.create_caps.input_prediction, 2);
    EXPECT_EQ(g_fake.create_caps.rollback, 1);
    EXPECT_EQ(t->create(t->context, "Room", bind, sizeof bind, nullptr, nullptr, 0, 1), 0);
    EXPECT_EQ(g_fake.create_seats, 2);
    // Without a buffer to hold the bind address, create is refused.
    EXPECT_EQ(t->create(t->context, "Room", nullptr, 0, nullptr, nullptr, 0, 2), -1);
}

TEST(NetplaySharedEntries, LanIdsThatAreNotHostPortAreRefused) {
    // In order: nothing at all, no port, an empty host, port 0, a port above 65535, and a port
    // followed by a letter.
    const char* bad[] = {"lan:", "lan:nohost", "lan::7777", "lan:1.2.3.4:0", "lan:1.2.3.4:99999", "lan:1.2.3.4:77x"};
    for (int seats : {0, 4}) {
        auto* t = reset(seats);
        for (const char* id : bad) {
            SCOPED_TRACE(id);
            EXPECT_EQ(t->join(t->context, id, nullptr, nullptr), -1);
            // Skips the four characters of "lan:" and puts the same faulty rest behind the other
            // prefix, so "lan:nohost" also runs as "lr4:nohost". That form is tried when the
            // module has LAN room seats.
            std::string r4 = std::string("lr4:") + (id + 4);
            if (seats) {
                EXPECT_EQ(t->join(t->context, r4.c_str(), nullptr, nullptr), -1);
            }
        }
        // A host of 100 characters with a valid port: the length alone has to be enough for a
        // refusal.
        const std::string longer = "lan:" + std::string(100, '1') + ":7777";
        EXPECT_EQ(t->join(t->context, longer.c_str(), nullptr, nullptr), -1);
        EXPECT_EQ(t->join(t->context, nullptr, nullptr, nullptr), -1);
        EXPECT_EQ(t->in_lobby(t->context), 0);
        // any other id goes to the lobby, which is never reached here
        EXPECT_EQ(t->join(t->context, "abc123", nullptr, nullptr), -1);
    }
}

TEST(NetplaySharedEntries, PlayerNameAndVariants) {
    auto* t = reset(0);
    g_fake = FakeLobby{};
    const RovezoNetplayOnline o = fake_online();
    rovezo_netplay_host_set_online(&o);
    // An empty name reads back as "Player". A name of 100 characters is cut to 63.
    t->set_player_name(t->context, "");
    EXPECT_STREQ(t->player_name(t->context), "Player");
    const std::string longer(100, 'n');
    t->set_player_name(t->context, longer.c_str());
    EXPECT_EQ(std::string(t->player_name(t->context)), std::string(63, 'n'));
    EXPECT_EQ(t->session_variant_count(t->context), 2);
    int id = -1;
    EXPECT_STREQ(t->session_variant_label(t->context, 1, &id), "Wireless Adapter");
    EXPECT_EQ(id, 1);
    // Two variants are configured, so index 2 is the first past the end. It and -1 both give a
    // null label.
    EXPECT_EQ(t->session_variant_label(t->context, 2, &id), nullptr);
    EXPECT_EQ(t->session_variant_label(t->context, -1, &id), nullptr);
}

}  // namespace

// With no lobby module the name given still names the local member of a
// LAN room, two seats or four; an empty name falls back to "Host".
TEST(NetplaySharedEntries, PlayerNameReachesLanRoomsWithoutLobby) {
    // Runs each kind of LAN room with a name and without one, as the two kinds must agree on both.
    for (const int seats : {0, 4}) {
        for (const char* name : {"Ana", ""}) {
            auto* t = reset(seats);
            // The four-seat room gets a beacon port of its own, picked by process id so that runs
            // side by side are unlikely to share it.
            if (seats) nph_test_set_beacon_port(knet_udp_find_free_port(47500 + (getpid() % 2000) * 2, 400));
            t->set_player_name(t->context, name);
            char bind[64];
            // These ports start between 41000 and 44998, below the range used for the beacon, so
            // the two searches begin well apart.
            const int port = knet_udp_find_free_port(41000 + (getpid() % 2000) * 2, 400);
            std::snprintf(bind, sizeof bind, "127.0.0.1:%d", port);
            ASSERT_EQ(t->create(t->context, "Den", bind, sizeof bind, "", nullptr, 1, seats ? 4 : 2), 0);
            RovezoLauncherCNetplayMember m{};
            // Member 0 is the player who opened the room, so the name is read back without a
            // second player joining.
            ASSERT_NE(t->member_get(t->context, 0, &m), 0);
            EXPECT_STREQ(m.name, *name ? name : "Host") << seats;
            // Leaves the room before the next round opens another one in the same process.
            t->leave(t->context);
        }
    }
}
