// Four players meet in a LAN room: four tova processes, each in a network
// namespace of its own with its own Xvfb. A hosts a four-seat room, the
// others join from the list, all get ready and A starts. Every peer takes
// the same seat map; a SIGTERM to one peer saves the match on all four,
// whose paired files are then equal.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <set>
#include <string>

#include "netns_fabric.h"
#include "window_player.h"

namespace fs = std::filesystem;
using menu_test::wait_until;
using netplay_net::FabricOptions;
using netplay_net::NetnsFabric;
using online_test::Player;

namespace {

// The text of the line that begins with `head`, without it; empty when none.
std::string after(const std::string& text, const std::string& head) {
    const std::size_t at = text.find(head);
    if (at == std::string::npos) return {};
    const std::size_t end = text.find('\n', at);
    return text.substr(at + head.size(), end == std::string::npos ? std::string::npos : end - at - head.size());
}

std::string file_bytes(const fs::path& p) { return menu_test::read_text(p); }

TEST(FourSeatRoom, AllReadyStartTheSameSeatMapAndEndWithEqualPairedFiles) {
    const std::string why = NetnsFabric::unavailable_reason();
    if (!why.empty()) GTEST_SKIP() << "no network namespaces here: " << why;
    if (std::system("command -v xdotool >/dev/null && command -v import >/dev/null") != 0)
        GTEST_SKIP() << "no xdotool or ImageMagick";
    FabricOptions o(4);
    o.broadcast_route = true;
    NetnsFabric fabric(o);
    ASSERT_TRUE(fabric.ok()) << fabric.error();
    const fs::path root = fs::temp_directory_path() / ("tova-room-four-" + std::to_string(::getpid()));
    std::array<Player, 4> p;
    for (int i = 0; i < 4; ++i)
        ASSERT_NO_FATAL_FAILURE(online_test::start_player(p[static_cast<std::size_t>(i)], fabric, i,
                                                          root / ("p" + std::to_string(i))));

    ASSERT_TRUE(p[0].open_online()) << p[0].out();
    online_test::press_plate(p[0], online_test::kCreateRoomArrow, "four-0-list", true);
    online_test::press_plate(p[0], online_test::kCreateArrow, "four-0-create-focus", false);
    ASSERT_TRUE(wait_until([&] { return p[0].log().find("players 1/4: ") != std::string::npos; }, 10000))
        << p[0].log();
    for (std::size_t i = 1; i < 4; ++i) {
        ASSERT_TRUE(p[i].open_online()) << p[i].out();
        menu_test::pause_ms(2500);
        p[i].desktop->keys("Down Down Down Down Up Up Return");
        const std::string joined = "players " + std::to_string(i + 1) + "/4: ";
        ASSERT_TRUE(wait_until([&] { return p[0].log().find(joined) != std::string::npos; }, 20000))
            << p[0].log() << p[i].log();
    }
    ASSERT_TRUE(wait_until([&] {
        for (const Player& q : p)
            if (q.log().find("players 4/4: ") == std::string::npos) return false;
        return true;
    }, 20000));
    p[0].shot("four-0-room");

    // Everyone ready (a guest's button sits higher: its connection line is
    // one line), then A's Start match.
    // Each row's "Ready" on the host's screen; a click a loaded machine
    // missed is given again.
    const auto ready = [&](std::size_t i) {
        const int y = 200 + 43 * static_cast<int>(i);
        return menu_test::count(p[0].shot("four-0-ready"), 495, y, 560, y + 28, {123, 227, 160}, 10) > 30;
    };
    std::array<bool, 4> clicked{};
    for (int round = 0; round < 3; ++round) {
        for (std::size_t i = 0; i < 4; ++i) {
            if (clicked[i] && ready(i)) continue;
            p[i].desktop->run(i == 0 ? "xdotool mousemove 503 550 click 1" : "xdotool mousemove 503 529 click 1");
            clicked[i] = true;
        }
        if (wait_until([&] { return ready(0) && ready(1) && ready(2) && ready(3); }, 10000)) break;
    }
    ASSERT_TRUE(ready(0) && ready(1) && ready(2) && ready(3)) << "not everyone is ready";
    // Start match once the table too counts everyone ready (the button
    // lit), pressed again if a click is lost.
    for (int round = 0; round < 3 && p[0].log().find("start pressed: 4 players") == std::string::npos; ++round) {
        EXPECT_TRUE(wait_until([&] {
            return menu_test::count(p[0].shot("four-0-start"), 650, 534, 900, 566, {240, 60, 137}, 12) > 1000;
        }, 10000));
        p[0].desktop->run("xdotool mousemove 775 550 click 1");
        wait_until([&] { return p[0].log().find("start pressed: 4 players") != std::string::npos; }, 3000);
    }
    ASSERT_TRUE(wait_until([&] {
        for (const Player& q : p)
            if (q.log().find("launch: 4 players, seat ") == std::string::npos) return false;
        return true;
    }, 30000)) << p[0].log() << p[1].log();

    // Seats 0..3 once each, the host carrying the match, and the same names
    // at the same cable ports on every peer.
    std::set<std::string> seats;
    const std::string looks = after(p[0].log(), "gorsk looks:");
    ASSERT_FALSE(looks.empty()) << p[0].log();
    for (std::size_t i = 0; i < 4; ++i) {
        const std::string launch = after(p[i].log(), "launch: 4 players, seat ");
        seats.insert(launch.substr(0, 1));
        const char* route = i == 0 ? ", route host hub (this PC carries the match)," : ", route guest of the host hub,";
        EXPECT_NE(launch.find(route), std::string::npos) << launch;
        EXPECT_EQ(after(p[i].log(), "gorsk looks:"), looks) << "peer " << i;
        for (const char* port : {" P1=", " P2=", " P3=", " P4="}) EXPECT_NE(looks.find(port), std::string::npos);
    }
    EXPECT_EQ(seats, (std::set<std::string>{"0", "1", "2", "3"}));
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_FALSE(p[i].desktop->window(".* - Online - Player " + std::to_string(i + 1), 60000).empty())
            << p[i].out();

    // About 300 ticks in, a SIGTERM to the last guest saves the match on all.
    menu_test::pause_ms(5000);
    p[0].shot("four-0-match");
    ASSERT_EQ(kill(p[3].tova->pid(), SIGTERM), 0);
    std::array<std::string, 4> pairs;
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_TRUE(wait_until([&] { return !(pairs[i] = after(p[i].out(), "netplay saved pair=")).empty(); }, 60000))
            << "peer " << i << "\n" << p[i].out();
    }
    ASSERT_FALSE(pairs[0].empty());
    const std::string first = file_bytes(pairs[0]);
    EXPECT_GT(first.size(), 1000u);
    for (std::size_t i = 1; i < 4; ++i)
        EXPECT_TRUE(!pairs[i].empty() && file_bytes(pairs[i]) == first) << "peer " << i << " holds another file";
    std::error_code ec;
    if (!std::getenv("TOVA_KEEP_TEST_DIR")) fs::remove_all(root, ec);
}

}  // namespace
