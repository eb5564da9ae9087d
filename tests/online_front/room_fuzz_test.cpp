// The member and chat rows the room screen reads, and the colour
// announcements in them, fed random bytes: names and texts that fill their
// arrays without a NUL, prefixes followed by anything. Built with the
// sanitizers, a read past a field or any undefined step fails here.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "frontend/menu_window/room_colors.h"
#include "frontend/menu_window/room_rules.h"
#include "multiplayer/netplay/netplay_launch.h"
#include "room_fake.h"

namespace {

template <std::size_t N>
void fill(std::mt19937& rng, char (&field)[N]) {
    std::uniform_int_distribution<int> byte(0, 255), len(0, static_cast<int>(N));
    const int n = len(rng);
    for (std::size_t i = 0; i < N; ++i) field[i] = static_cast<char>(i < static_cast<std::size_t>(n) ? byte(rng) | 1 : 0);
}

TEST(RoomFuzz, RandomMembersAndAnnouncementsStayWithinTheirFields) {
    std::mt19937 rng(650065);
    const char* seeds[] = {"#tova-color ", "#tova-color 00FF00", "#tova-color original", "#tova-color 12345"};
    for (int round = 0; round < 400; ++round) {
        online_test::Room room;
        tova::Front f;
        f.netplay = &room.table;
        const int members = static_cast<int>(rng() % 6);
        for (int i = 0; i < members; ++i) {
            room.member("");
            fill(rng, room.members.back().name);
            room.members.back().spectator = static_cast<int>(rng() % 3 == 0);
            room.members.back().is_local = static_cast<int>(rng() % 4 == 0);
        }
        for (int i = 0, n = static_cast<int>(rng() % 12); i < n; ++i) {
            room.line("", "");
            RovezoLauncherCNetplayChat& row = room.chat.back();
            fill(rng, row.name);
            if (rng() % 2) {
                fill(rng, row.text);
            } else {
                // A real prefix, then random bytes up to the end of the array.
                std::string seed = seeds[rng() % 4];
                fill(rng, row.text);
                std::memcpy(row.text, seed.data(), seed.size());
            }
            if (rng() % 3 == 0 && members) std::memcpy(row.name, room.members[0].name, sizeof row.name);
            // Numbers out of order or started again, as a table may give them.
            if (rng() % 4 == 0) row.sequence = static_cast<std::uint32_t>(rng() % 16);
        }
        tova::read_colors(f);
        if (rng() % 2) room.chat.erase(room.chat.begin(), room.chat.begin() + static_cast<long>(room.chat.size() / 2));
        tova::read_colors(f);
        for (const auto& [name, color] : f.player_colors) {
            EXPECT_LE(name.size(), sizeof room.chat[0].name);
            EXPECT_TRUE(color == tova::kGorskUnset || color <= 0xFFFFFFu);
        }
        tova::announce_color(f, static_cast<std::uint32_t>(rng()), rng() % 2);
        oxbow::GbaNetplayLaunch launch;
        launch.players = rng() % 6;
        launch.seat = rng() % 4;
        for (auto& p : launch.seat_ports) p = rng() % 6;
        std::string summary;
        const tova::GorskLooks looks = tova::launch_looks(f, launch, rng() % 2, summary);
        for (const std::string& n : looks.names) EXPECT_LE(n.size(), 16u);
        f.host_address = std::string(room.members.empty() ? "" : room.members[0].name,
                                     room.members.empty() ? 0 : strnlen(room.members[0].name, 64));
        (void)tova::lan_connection_status(f, rng() % 2);
    }
}

}  // namespace
