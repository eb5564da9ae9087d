// Configuration and the callback table: what init refuses, which table is
// handed out, its null slots, the four-seat copy and the LAN lobby path.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <unistd.h>
#include <set>
#include <vector>

#include "host_fixture.h"

using namespace nph_test;

namespace {

// Copies the record into an array of plain pointers, so a callback can be looked up by its
// position. This needs a record at least ROVEZO_NETPLAY_SLOTS pointers long, and n below that
// count.
void* slot(const RovezoLauncherCNetplayCallbacks* t, int n) {
    void* slots[ROVEZO_NETPLAY_SLOTS];
    std::memcpy(slots, t, sizeof slots);
    return slots[n];
}

// Slots that are null in the default table. Slot 83 is also in kRoom4Slots: it is null by default
// and filled in the four-seat copy.
const std::set<int> kNullSlots = {43, 44, 49, 53, 54, 55, 77, 78, 79, 83, 118};
// Slots where the four-seat copy must hold another function than the default table. A slot not
// listed here is expected to be equal in both, so a new override has to be added or the comparison
// fails.
const std::set<int> kRoom4Slots = {5,  9,  10, 13, 14, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 29, 32, 33,
                                   36, 39, 40, 41, 42, 64, 65, 66, 67, 68, 69, 72, 80, 81, 82, 83, 114, 115, 116, 122};

TEST(NetplayHostInit, RefusesWhatItCannotRun) {
    struct Case {
        const char* name;
        // Edits a fresh config(), so a case names just its difference from the usual settings.
        std::function<void(RovezoNetplayHostConfig&)> change;
        int rc;
    };
    const RovezoNetplaySessionVariant cable_only[1] = {{0, "Link Cable"}};
    // Seat modes 0, 2, 3 and 4 are accepted; 0 is what config() sets by itself. A default variant
    // has to be in the list, except that an empty list goes with default 0.
    const std::vector<Case> cases = {
        {"the product's configuration", [](RovezoNetplayHostConfig&) {}, 0},
        {"no game name", [](RovezoNetplayHostConfig& c) { c.game_name = nullptr; }, -1},
        {"an empty game name", [](RovezoNetplayHostConfig& c) { c.game_name = ""; }, -1},
        {"seat mode 1", [](RovezoNetplayHostConfig& c) { c.lan_room_seats = 1; }, -1},
        {"seat mode 5", [](RovezoNetplayHostConfig& c) { c.lan_room_seats = 5; }, -1},
        {"seat mode -1", [](RovezoNetplayHostConfig& c) { c.lan_room_seats = -1; }, -1},
        {"seat mode 2", [](RovezoNetplayHostConfig& c) { c.lan_room_seats = 2; }, 0},
        {"seat mode 3", [](RovezoNetplayHostConfig& c) { c.lan_room_seats = 3; }, 0},
        {"seat mode 4", [](RovezoNetplayHostConfig& c) { c.lan_room_seats = 4; }, 0},
        {"no variants, default 0",
         [](RovezoNetplayHostConfig& c) {
             c.variants = nullptr;
             c.variant_count = 0;
         },
         0},
        {"no variants, default 1",
         [](RovezoNetplayHostConfig& c) {
             c.variants = nullptr;
             c.variant_count = 0;
             c.default_variant = 1;
         },
         -1},
        {"default 1 with only 0 listed",
         [&](RovezoNetplayHostConfig& c) {
             c.variants = cable_only;
             c.variant_count = 1;
             c.default_variant = 1;
         },
         -1},
        {"default 1 listed", [](RovezoNetplayHostConfig& c) { c.default_variant = 1; }, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Without the shutdown a refused case could still be handed the table of the accepted case
        // before it, and the null check below would fail.
        rovezo_netplay_host_shutdown();
        RovezoNetplayHostConfig c = config();
        k.change(c);
        EXPECT_EQ(rovezo_netplay_host_init(&c), k.rc);
        EXPECT_EQ(rovezo_netplay_host_callbacks() != nullptr, k.rc == 0);
        if (k.rc == 0) {
            auto* t = rovezo_netplay_host_callbacks();
            EXPECT_EQ(t->session_variant_get(t->context), c.default_variant);
        }
    }
    EXPECT_EQ(rovezo_netplay_host_init(nullptr), -1);
}

TEST(NetplayHostInit, ShutdownWithdrawsTheTable) {
    ASSERT_NE(reset(0), nullptr);
    rovezo_netplay_host_shutdown();
    EXPECT_EQ(rovezo_netplay_host_callbacks(), nullptr);
    EXPECT_EQ(rovezo_netplay_host_inited(), 0);
}

TEST(NetplayHostTable, DefaultTableIsTheSameRecordWithItsNullSlots) {
    auto* t = reset(0);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(rovezo_netplay_host_callbacks(), t);
    // Pins the record at 125 pointers; slot() reads it as an array of pointers, and a field of
    // another size would shift the positions.
    EXPECT_EQ(sizeof(RovezoLauncherCNetplayCallbacks), 125 * sizeof(void*));
    EXPECT_EQ(slot(t, 0), nullptr);  // the context
    for (int n = 1; n < ROVEZO_NETPLAY_SLOTS; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(slot(t, n) == nullptr, kNullSlots.count(n) == 1);
    }
    // a few slots by name, to pin the order
    EXPECT_EQ(slot(t, 5), reinterpret_cast<void*>(t->pump));
    EXPECT_EQ(slot(t, 27), reinterpret_cast<void*>(t->fill_launch));
    EXPECT_EQ(slot(t, 65), reinterpret_cast<void*>(t->seat_swap_request));
    EXPECT_EQ(slot(t, 100), reinterpret_cast<void*>(t->list_scope_set));
    EXPECT_EQ(slot(t, 122), reinterpret_cast<void*>(t->local_launch_gate_set));
    EXPECT_EQ(slot(t, 124), reinterpret_cast<void*>(t->relay_via_ice_set));
}

TEST(NetplayHostTable, FourSeatCopyReplacesFortySlots) {
    auto* def = reset(0);
    // The default table's pointers are copied out before the second reset, so the comparison does
    // not depend on what that reset does to the default record.
    std::vector<void*> base(ROVEZO_NETPLAY_SLOTS);
    for (int n = 0; n < ROVEZO_NETPLAY_SLOTS; ++n) base[n] = slot(def, n);
    auto* copy = reset(4);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, def);
    EXPECT_EQ(rovezo_netplay_host_callbacks(), copy);
    // A set drops repeats, so a number typed twice above shows up here as 39.
    EXPECT_EQ(kRoom4Slots.size(), 40u);
    for (int n = 0; n < ROVEZO_NETPLAY_SLOTS; ++n) {
        SCOPED_TRACE(n);
        if (kRoom4Slots.count(n)) {
            EXPECT_NE(slot(copy, n), nullptr);
            EXPECT_NE(slot(copy, n), base[n]);
        } else {
            EXPECT_EQ(slot(copy, n), base[n]);
        }
    }
    EXPECT_EQ(copy->no_host_gallery(copy->context), 0);
    EXPECT_EQ(copy->create_max_slots(copy->context, 1), 4);
    EXPECT_EQ(copy->create_max_slots(copy->context, 0), 4);
}

TEST(NetplayHostTable, CopyMadeWhileAFourSeatRoomIsActiveOffersNoSwapRequest) {
    auto* copy = reset(4);
    ASSERT_NE(copy->seat_swap_request, nullptr);
    // Sets the flag by hand, with no room behind it; the next request for the table reads it and
    // takes the swap request out. The record keeps its address, so a pointer a caller got earlier
    // sees the change too.
    g_nph.r4.active = 1;
    EXPECT_EQ(rovezo_netplay_host_callbacks(), copy);  // rewritten in place
    EXPECT_EQ(copy->seat_swap_request, nullptr);
    EXPECT_NE(copy->seat_swap_incoming, nullptr);
    EXPECT_EQ(copy->seat_swap_clear(copy->context), 1);
    // With the flag down, asking for the table again fills the slot back in.
    g_nph.r4.active = 0;
    rovezo_netplay_host_callbacks();
    EXPECT_NE(copy->seat_swap_request, nullptr);
}

TEST(NetplayHostPath, RelativeLobbyPathIsResolvedOnce) {
    reset(0);
    const std::string first = user_dir() + "/netplay_lan_lobby.txt";
    EXPECT_EQ(nph_lan_path(), first);
    // resolve would now answer with another folder, yet the path stays as it was, so a shutdown
    // and a new init do not resolve it a second time.
    g_resolve_override = "/nonexistent/elsewhere";
    reset(0);
    EXPECT_EQ(nph_lan_path(), first);
    g_resolve_override.clear();
    RovezoNetplayHostConfig c = config();
    const std::string absolute = user_dir() + "/other_lobby.txt";
    // A configured absolute path replaces the remembered one and is used without being joined to
    // the folder.
    c.lan_lobby_path = absolute.c_str();
    reset(c);
    EXPECT_EQ(nph_lan_path(), absolute);
}

// A macro and not a function, because call has to run after the canary is written: a function's
// argument would be evaluated before its body. record is expanded more than once, so pass a plain
// variable.
#define CLEARED(record, call)              \
    do {                                   \
        canary(record);                    \
        EXPECT_EQ(call, 0);                \
        EXPECT_TRUE(all_zero(record));     \
    } while (0)

// Every filler clears the whole record, even when it has nothing to write.
TEST(NetplayHostTable, FillersClearTheirRecord) {
    for (int seats : {0, 4}) {
        SCOPED_TRACE(seats);
        auto* t = reset(seats);
        void* c = t->context;
        RovezoLauncherCNetplayLobby lobby;
        RovezoLauncherCNetplayMember member;
        RovezoLauncherCNetplayChat chat;
        RovezoLauncherCNetplayOnlinePlayer player;
        RovezoLauncherCNetplayNeedMod need;
        RovezoLauncherCNetplayRoomMod mod;
        RovezoLauncherCNetplayRuleset rules;
        RovezoLauncherCNetplayAutomatchFound found;
        RovezoLauncherCNetplayAddress address;
        RovezoLauncherCNetplayLaunch launch;
        // Below the range, the first index of an empty list, and past the end.
        for (int index : {-1, 0, 99}) {
            SCOPED_TRACE(index);
            CLEARED(lobby, t->list_get(c, index, &lobby));
            CLEARED(member, t->member_get(c, index, &member));
            CLEARED(chat, t->chat_get(c, index, &chat));
            CLEARED(chat, t->server_chat_get(c, index, &chat));
            CLEARED(player, t->online_get(c, index, &player));
            CLEARED(need, t->need_mods_get(c, index, &need));
            CLEARED(mod, t->lobby_mods_get(c, index, &mod));
            CLEARED(rules, t->automatch_ruleset_get(c, index, &rules));
        }
        // Kept out of the index loop, since what index 0 holds here depends on the machine's own
        // network addresses.
        CLEARED(address, t->local_address_get(c, 99, &address));
        CLEARED(found, t->automatch_found_get(c, &found));
        CLEARED(launch, t->fill_launch(c, &launch));
        // null records are refused, never written
        EXPECT_EQ(t->list_get(c, 0, nullptr), 0);
        EXPECT_EQ(t->member_get(c, 0, nullptr), 0);
        EXPECT_EQ(t->fill_launch(c, nullptr), 0);
        EXPECT_EQ(t->local_address_get(c, 0, nullptr), 0);
    }
}

TEST(NetplayHostErrors, RuntimeErrorIsCutAndCleared) {
    auto* t = reset(0);
    const std::string longer(200, 'x');
    rovezo_netplay_host_set_runtime_error(longer.c_str());
    // The text is held to 63 characters, which with the terminator makes 64 bytes.
    EXPECT_EQ(std::string(t->last_error(t->context)), std::string(63, 'x'));
    t->clear_last_error(t->context);
    EXPECT_STREQ(t->last_error(t->context), "");
    rovezo_netplay_host_set_runtime_error(nullptr);
    EXPECT_STREQ(t->last_error(t->context), "");
}

}  // namespace

namespace {

// The lambdas handed to the online seam capture nothing, so what they answer and count lives here.
// The test assigns a fresh PumpFake before use.
struct PumpFake {
    int connected = 1;
    int reports = 0;
    int ready = 0;
    int set_ready_calls = 0;
    std::string partition;
} g_pump;

// Reports a fork at every call, at tick 120 with two different values and an empty partition name.
// The first pump test expects the empty name to arrive as "?".
int fork_seen(void*, uint32_t* tick, char* partition, int size, uint32_t* local, uint32_t* peer) {
    *tick = 120;
    snprintf(partition, static_cast<size_t>(size), "%s", "");
    *local = 0x1234;
    *peer = 0x5678;
    return 1;
}

TEST(NetplayHostPump, ReportsAForkOncePerConnectionAndKeepsAGuestReady) {
    RovezoNetplayHostConfig cfg = config(0);
    cfg.desync_info = fork_seen;
    cfg.auto_ready = 1;
    auto* t = reset(cfg);
    nph_test_set_beacon_port(knet_udp_find_free_port(46000 + (getpid() % 2000) * 2, 400));
    g_pump = PumpFake{};
    RovezoNetplayOnline o{};
    o.connected = [] { return g_pump.connected; };
    o.report_desync = [](const KNetLobbyDesyncReport* r) {
        g_pump.partition = r->partition;
        return ++g_pump.reports, 0;
    };
    o.in_lobby = [] { return 1; };
    o.local_ready = [] { return g_pump.ready; };
    o.set_ready = [](int ready) { return g_pump.ready = ready, ++g_pump.set_ready_calls, 0; };
    // Comes after reset, which empties the seam.
    rovezo_netplay_host_set_online(&o);
    t->pump(t->context);
    t->pump(t->context);
    // The fork is there for both pumps but reported once; the pump that sees the connection down
    // re-arms it, and the one after reconnecting makes report 2.
    EXPECT_EQ(g_pump.reports, 1);
    EXPECT_EQ(g_pump.partition, "?");
    g_pump.connected = 0;
    t->pump(t->context);
    g_pump.connected = 1;
    t->pump(t->context);
    EXPECT_EQ(g_pump.reports, 2);
    // the guest unreadies itself; the next pump sets it ready again
    EXPECT_EQ(g_pump.ready, 1);
    g_pump.ready = 0;
    t->pump(t->context);
    EXPECT_EQ(g_pump.ready, 1);
    // One call from the first pump and one after the guest unreadied itself; the pumps between
    // found ready at 1 and left it alone.
    EXPECT_EQ(g_pump.set_ready_calls, 2);
    nph_test_set_beacon_port(0);
}

// A fork is reported once per lobby connection: a drop a pump saw, or a new
// connection made between two pumps, re-arms the report; a table without a
// connection count still re-arms on a drop.
TEST(NetplayHostPump, ReportsAForkOncePerConnectionAcrossReconnects) {
    struct Step {
        int connected;
        uint32_t serial;
        int reports;  // after this pump
    };
    struct Case {
        const char* name;
        bool has_serial;
        std::vector<Step> steps;
    };
    // reports is a running total. In the second case connected stays 1 while the count goes from 1
    // to 2, and that alone brings report 2. In the third a drop and a new count come together and
    // still give one new report, not two.
    const Case cases[] = {
        {"one connection", true, {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}},
        {"reconnect between pumps", true, {{1, 1, 1}, {1, 2, 2}, {1, 2, 2}, {1, 3, 3}}},
        {"drop seen, then reconnect", true, {{1, 1, 1}, {0, 1, 1}, {0, 1, 1}, {1, 2, 2}}},
        {"no fork while disconnected", true, {{0, 0, 0}, {0, 1, 0}, {1, 1, 1}}},
        {"no connection count", false, {{1, 0, 1}, {1, 0, 1}, {0, 0, 1}, {1, 0, 2}}},
    };
    static Step now;
    static int reports;
    static uint32_t base;  // a lobby's count never repeats across cases
    for (const Case& c : cases) {
        // The first case counts from 101, the second from 201, so a count the module may remember
        // from an earlier case is not met again.
        base += 100;
        RovezoNetplayHostConfig cfg = config(0);
        cfg.desync_info = fork_seen;
        auto* t = reset(cfg);
        nph_test_set_beacon_port(knet_udp_find_free_port(46000 + (getpid() % 2000) * 2, 400));
        reports = 0;
        RovezoNetplayOnline o{};
        o.connected = [] { return now.connected; };
        // Without this the member stays null from the o{} above, which is the table without a
        // connection count.
        if (c.has_serial) o.connection_serial = [] { return base + now.serial; };
        o.report_desync = [](const KNetLobbyDesyncReport*) { return ++reports, 0; };
        rovezo_netplay_host_set_online(&o);
        for (size_t i = 0; i < c.steps.size(); ++i) {
            now = c.steps[i];
            t->pump(t->context);
            EXPECT_EQ(reports, c.steps[i].reports) << c.name << ", pump " << i;
        }
        nph_test_set_beacon_port(0);
    }
    rovezo_netplay_host_set_online(nullptr);
}

// "Connecting" covers the name lookup and TCP connect the lobby runs in the
// background, not only the wait for its welcome.
TEST(NetplayHostPump, ConnectingCoversAConnectStillUnderWay) {
    struct Row {
        int connecting, connected, ready, expected;
    };
    static Row now;
    // The answer is 1 while a connect runs, or once connected until ready: {0, 1, 0} gives 1 and
    // {0, 1, 1} gives 0.
    for (const Row& row : {Row{0, 0, 0, 0}, Row{1, 0, 0, 1}, Row{0, 1, 0, 1}, Row{0, 1, 1, 0}}) {
        auto* t = reset(config(0));
        now = row;
        RovezoNetplayOnline o{};
        o.connecting = [] { return now.connecting; };
        o.connected = [] { return now.connected; };
        o.ready = [] { return now.ready; };
        rovezo_netplay_host_set_online(&o);
        EXPECT_EQ(t->connecting(t->context), row.expected)
            << row.connecting << " " << row.connected << " " << row.ready;
    }
    rovezo_netplay_host_set_online(nullptr);
}

}  // namespace
