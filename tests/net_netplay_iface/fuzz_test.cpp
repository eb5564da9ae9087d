// Mutated four-seat room files and room ids from other programs: nothing
// crashes (the sanitizer build runs this), and a row that is accepted keeps
// its rules.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>
#include <unistd.h>

#include "host_fixture.h"
#include "room_fixture.h"
#include "net/netplay_iface/netplay_entries.h"

using namespace nph_test;
using lan_room_test::mutate;

namespace {

// Looks for the terminator within the field's own size bytes, so a name that fills its array to
// the last byte counts as unterminated.
bool terminated(const char* text, size_t size) { return std::memchr(text, '\0', size) != nullptr; }

TEST(NetplayHostFuzz, RoomFileRows) {
    auto* t = reset(4);
    const std::string valid = "KNET_LAN_ROOM_4\n192.168.1.20:7777\nTOVA\n1.0\nDen\n2 4 1\n";
    // In the file's last line the first number is the players and the second the seats. The broken
    // seeds aim at integer parsing: 99999999999999999999 does not fit 64 bits, and -4294967298 is
    // -2^32 - 2, which cut to 32 bits would pass as -2.
    const std::string seeds[] = {valid, "KNET_LAN_ROOM_4\n192.168.1.20:7777\nTOVA\n1.0\nDen\n99999999999999999999 4 1\n",
                                 "KNET_LAN_ROOM_4\n192.168.1.20:7777\nTOVA\n1.0\nDen\n2 -4294967298 1\n"};
    std::mt19937 rng(58);
    int accepted = 0;
    for (int i = 0; i < 4000; ++i) {
        // Round 0 writes the valid file unchanged, so the accepted count checked at the end does
        // not hang on a lucky mutation.
        const std::string text = i == 0 ? valid : mutate(rng, seeds[i % 3]);
        // The temporary stream is destroyed at the semicolon, which flushes and closes the file
        // before the module reads it; truncation keeps the tail of a longer earlier text out.
        std::ofstream(nph_lan_path(), std::ios::binary | std::ios::trunc) << text;
        RovezoLauncherCNetplayLobby row;
        canary(row);
        if (nph_room4_index(&row)) {
            ++accepted;
            EXPECT_TRUE(terminated(row.id, sizeof row.id) && terminated(row.name, sizeof row.name));
            EXPECT_EQ(std::strncmp(row.id, "lr4:", 4), 0);
            EXPECT_GE(row.seats, 2);
            EXPECT_LE(row.seats, 4);
            EXPECT_GE(row.players, 1);
            EXPECT_LE(row.players, row.seats);
        } else {
            EXPECT_TRUE(all_zero(row));
        }
        if (i % 16 == 0) {  // the list reads the file again for every row
            const int n = t->list_count(t->context);
            for (int k = 0; k <= n; ++k) t->list_get(t->context, k, &row);
        }
    }
    EXPECT_GT(accepted, 0);
    std::remove(nph_lan_path());
}

TEST(NetplayHostFuzz, RoomIds) {
    auto* t = reset(4);
    std::mt19937 rng(5858);
    int refused = 0;
    for (int i = 0; i < 3000; ++i) {
        // Both ports lie outside 1 to 65535, so few mutations turn a seed into a real endpoint.
        std::string id = mutate(rng, i % 2 ? "lan:1.2.3.4:0" : "lr4:1.2.3.4:99999");
        id[0] = 'l';
        if (id.size() > 3) id[3] = ':';
        // The endpoint starts after the four-character prefix; the size test comes first so the
        // pointer stays inside the string. A bare "lan:" counts as invalid and goes on to the
        // join.
        const bool valid = id.size() > 4 && nph_id_endpoint_valid(id.c_str() + 4);
        if (valid) continue;  // a real endpoint would be joined; only refusals here
        // refused: not host:port, or another id for a lobby never reached
        EXPECT_EQ(t->join(t->context, id.c_str(), "", nullptr), -1) << id;
        ++refused;
        EXPECT_EQ(g_nph.r4.active, 0);
    }
    // Rounds skipped for a real endpoint assert nothing, so this floor keeps the test from passing
    // with hardly any joins tried.
    EXPECT_GT(refused, 1000);
}

// Mutated announcements heard by the listener: a row the list keeps is
// this game's, not started, not the room hosted here, and well formed.
TEST(NetplayHostFuzz, BeaconRows) {
    auto* t = reset(0);
    nph_test_set_beacon_port(knet_udp_find_free_port(49000 + (getpid() % 2000) * 2, 400));
    char bind[64] = "192.168.1.5:40111";
    // Hosting at this address comes before any announcement, because the list is to leave out the
    // room with the same endpoint.
    ASSERT_EQ(t->create(t->context, "Home", bind, sizeof bind, "", nullptr, 1, 2), 0);
    t->pump(t->context);
    KNetLanBeacon* listener = nph_test_beacon_listener();
    ASSERT_NE(listener, nullptr);
    KNetLanBeaconRoom seeds[3] = {};
    // The first seed is a room to list, the second carries the endpoint hosted above, and the
    // third belongs to another game.
    const char* endpoints[3] = {"192.168.1.9:7777", "192.168.1.5:40111", "10.0.0.7:7000"};
    const char* games[3] = {"TOVA", "TOVA", "Other"};
    char texts[3][KNET_LAN_BEACON_MAX_TEXT + 1];
    for (int k = 0; k < 3; ++k) {
        KNetLanBeaconRoom& r = seeds[k];
        snprintf(r.id, sizeof r.id, "lan:%s", endpoints[k]);
        snprintf(r.endpoint, sizeof r.endpoint, "%s", endpoints[k]);
        snprintf(r.game, sizeof r.game, "%s", games[k]);
        snprintf(r.version, sizeof r.version, "1.0");
        snprintf(r.name, sizeof r.name, "Den %d", k);
        r.players = 1;
        r.max_players = 2;
        ASSERT_GT(knet_lan_beacon_format_announce(&r, texts[k], sizeof texts[k]), 0);
    }
    std::mt19937 rng(59);
    int kept = 0;
    for (int i = 0; i < 4000; ++i) {
        const std::string text = mutate(rng, texts[i % 3]);
        knet_lan_beacon_listen_inject(listener, text.data(), text.size());
        const int n = nph_beacon_row_count();
        for (int k = 0; k <= n; ++k) {
            RovezoLauncherCNetplayLobby row;
            canary(row);
            const int got = nph_fill_beacon_row(k, &row);
            EXPECT_EQ(got, k < n ? 1 : 0);
            if (!got) {
                EXPECT_TRUE(all_zero(row));
                continue;
            }
            // A room that stays listed is counted again in each later round, so this is a total of
            // rows and not of rooms.
            ++kept;
            EXPECT_TRUE(terminated(row.id, sizeof row.id) && terminated(row.name, sizeof row.name) &&
                        terminated(row.version, sizeof row.version));
            EXPECT_STREQ(row.game, "TOVA");
            EXPECT_GE(row.players, 1);
            EXPECT_GE(row.seats, 2);
            EXPECT_EQ(row.latency_ms, -1);
        }
        int expected = 0;  // heard rooms of this game, not started, not hosted here
        for (int k = 0; k < knet_lan_beacon_count(listener); ++k) {
            KNetLanBeaconRoom r{};
            if (knet_lan_beacon_get(listener, k, &r) != 1) continue;
            expected += std::strcmp(r.game, "TOVA") == 0 && !r.started && std::strcmp(r.endpoint, "192.168.1.5:40111") != 0;
        }
        EXPECT_EQ(n, expected);
    }
    EXPECT_GT(kept, 0);
    t->leave(t->context);
    nph_test_set_beacon_port(0);
}

}  // namespace
