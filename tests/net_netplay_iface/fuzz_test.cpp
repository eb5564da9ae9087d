// Mutated four-seat room files and room ids from other programs: nothing
// crashes (the sanitizer build runs this), and a row that is accepted keeps
// its rules.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>

#include "host_fixture.h"
#include "room_fixture.h"
#include "net/netplay_iface/netplay_entries.h"

using namespace nph_test;
using lan_room_test::mutate;

namespace {

bool terminated(const char* text, size_t size) { return std::memchr(text, '\0', size) != nullptr; }

TEST(NetplayHostFuzz, RoomFileRows) {
    auto* t = reset(4);
    const std::string valid = "KNET_LAN_ROOM_4\n192.168.1.20:7777\nTOVA\n1.0\nDen\n2 4 1\n";
    const std::string seeds[] = {valid, "KNET_LAN_ROOM_4\n192.168.1.20:7777\nTOVA\n1.0\nDen\n99999999999999999999 4 1\n",
                                 "KNET_LAN_ROOM_4\n192.168.1.20:7777\nTOVA\n1.0\nDen\n2 -4294967298 1\n"};
    std::mt19937 rng(58);
    int accepted = 0;
    for (int i = 0; i < 4000; ++i) {
        const std::string text = i == 0 ? valid : mutate(rng, seeds[i % 3]);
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
        std::string id = mutate(rng, i % 2 ? "lan:1.2.3.4:0" : "lr4:1.2.3.4:99999");
        id[0] = 'l';
        if (id.size() > 3) id[3] = ':';
        const bool valid = id.size() > 4 && nph_id_endpoint_valid(id.c_str() + 4);
        if (valid) continue;  // a real endpoint would be joined; only refusals here
        // refused: not host:port, or another id for a lobby never reached
        EXPECT_EQ(t->join(t->context, id.c_str(), "", nullptr), -1) << id;
        ++refused;
        EXPECT_EQ(g_nph.r4.active, 0);
    }
    EXPECT_GT(refused, 1000);
}

}  // namespace
