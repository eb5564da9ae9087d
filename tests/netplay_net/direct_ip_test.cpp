// Direct IP end to end on loopback: a guest joins a password room, the
// host's START reaches it, and the settings it carries launch the two tova
// processes of the match, which end equal.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "direct_ip_launch.h"
#include "multiplayer/netplay/netplay_launch.h"
#include "net/lan_direct/knet_lan_direct.h"
#include "tova_match.h"
#include "tova_process.h"

namespace {

using namespace netplay_net;

const std::string kDigestA(64, 'a'), kDigestB(64, 'b');
const char kPassword[] = "harbour light";

struct Room {
    KNetLanDirectHost* host = nullptr;
    KNetLanLobby record{};
    std::string endpoint;
    Room(int delay, int rollback, int prediction, unsigned session) {
        endpoint = "127.0.0.1:" + std::to_string(free_udp_port());
        std::strcpy(record.room_name, "Harbour");
        std::strcpy(record.game, "TOVA-DEMO");
        std::strcpy(record.version, "1");
        std::strcpy(record.host_name, "Ana");
        std::strcpy(record.password, kPassword);
        std::strcpy(record.host_endpoint, endpoint.c_str());
        record.input_delay = delay;
        record.rollback = rollback;
        record.prediction = prediction;
        record.session_id = session;
        EXPECT_EQ(knet_lan_direct_host_open(&host, endpoint.c_str(), &record), 0);
    }
    ~Room() { knet_lan_direct_host_close(&host); }
};

// A guest's join with the host pumped meanwhile: the join's final code. A
// refused guest still holds its port, so it is closed before the next try.
int join(Room& room, const char* password, const std::string& bind, KNetLanDirectGuest** guest, KNetLanLobby* got) {
    int rc = knet_lan_direct_guest_join_begin(room.endpoint.c_str(), "TOVA-DEMO", "1", password, "Bo", bind.c_str(),
                                              guest);
    if (rc != 0) return rc;
    for (int i = 0; i < 1000 && (rc = knet_lan_direct_guest_join_poll(*guest, got)) == 1; ++i) {
        knet_lan_direct_host_pump(room.host, &room.record, nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (rc != 0) knet_lan_direct_guest_close(guest);
    return rc;
}

// The room's START as the guest received it.
bool start_reaches_guest(Room& room, KNetLanDirectGuest* guest, KNetLanLobby* got) {
    room.record.started = 1;
    if (knet_lan_direct_host_notify_start(room.host, &room.record) != 0) return false;
    for (int i = 0; i < 1000; ++i) {
        if (knet_lan_direct_guest_pump(guest, got, nullptr) == 1) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

std::shared_ptr<oxbow::GbaNetplayLaunch> parsed(std::vector<std::string> options) {
    auto launch = oxbow::make_gba_netplay_launch("TOVA-DEMO", kDigestA, kDigestB, nullptr);
    launch->capability = 4;
    options.insert(options.begin(), "tova");
    oxbow::parse_gba_netplay_arguments(options, *launch);
    EXPECT_EQ(options.size(), 1u);  // every option was taken
    return launch;
}

struct StartCase {
    const char* what;
    int delay, rollback, prediction;  // in the host's room record
    int host_seat;
    int want_delay, want_rollback;    // in both launches
};

const StartCase kStarts[] = {
    {"rollback, host in seat 0", 5, 1, 9, 0, 5, 1},
    {"delay-sync, delay clamped to 20", 25, 0, 16, 0, 20, 0},
    {"delay raised to 2, host in seat 1", 1, 1, 6, 1, 2, 1},
};

TEST(DirectIpLaunch, StartSettingsBecomeBothSidesLaunches) {
    unsigned session = 48213;
    for (const StartCase& c : kStarts) {
        SCOPED_TRACE(c.what);
        Room room(c.delay, c.rollback, c.prediction, ++session);
        room.record.host_seat = c.host_seat;
        const std::string guest_endpoint = "127.0.0.1:" + std::to_string(free_udp_port());
        KNetLanDirectGuest* guest = nullptr;
        KNetLanLobby got{};
        ASSERT_EQ(join(room, "harbour lights", guest_endpoint, &guest, &got), KNET_LAN_ERR_PASSWORD);
        ASSERT_EQ(join(room, kPassword, guest_endpoint, &guest, &got), 0);
        ASSERT_TRUE(start_reaches_guest(room, guest, &got));
        EXPECT_EQ(got.session_id, session);
        EXPECT_EQ(got.prediction, c.prediction);
        knet_lan_direct_guest_close(&guest);

        const auto host = parsed(direct_ip_match_options(room.record, true, room.endpoint, guest_endpoint));
        const auto mine = parsed(direct_ip_match_options(got, false, guest_endpoint, got.host_endpoint));
        EXPECT_EQ(std::string(got.host_endpoint), room.endpoint);
        for (const auto* l : {host.get(), mine.get()}) {
            EXPECT_TRUE(l->enabled);
            EXPECT_EQ(l->players, 2u);
            EXPECT_EQ(l->session_id, session);
            EXPECT_EQ(l->input_delay, static_cast<unsigned>(c.want_delay));
            EXPECT_EQ(l->rollback, c.want_rollback);
        }
        EXPECT_EQ(host->seat, static_cast<unsigned>(c.host_seat));
        EXPECT_EQ(mine->seat, static_cast<unsigned>(1 - c.host_seat));
        EXPECT_EQ(host->peer_endpoint, guest_endpoint);
        EXPECT_EQ(mine->peer_endpoint, room.endpoint);
    }
}

TEST(DirectIpLaunch, AGuestOfAPasswordRoomPlaysTheMatchItsStartNamed) {
    Room room(4, 1, 8, 61007);
    const std::string guest_endpoint = "127.0.0.1:" + std::to_string(free_udp_port());
    KNetLanDirectGuest* guest = nullptr;
    KNetLanLobby got{};
    ASSERT_EQ(join(room, kPassword, guest_endpoint, &guest, &got), 0);
    ASSERT_TRUE(start_reaches_guest(room, guest, &got));
    // both rooms close; the match binds the same endpoints
    knet_lan_direct_guest_close(&guest);
    knet_lan_direct_host_close(&room.host);

    tova_test::TempDir dir;
    std::vector<SeatPlan> plans(2);
    plans[0].netplay = direct_ip_match_options(room.record, true, room.endpoint, guest_endpoint);
    plans[1].netplay = direct_ip_match_options(got, false, guest_endpoint, got.host_endpoint);
    for (SeatPlan& p : plans) p.env = {{"GBA_NETPLAY_TEST_MASH", "5"}};
    const MatchResult r = play_demo_match(plans, dir.path(), 600, 180000);
    if (!r.runner_missing().empty()) GTEST_SKIP() << "this build plays no online match: " << r.runner_missing();
    EXPECT_EQ(r.inequality(600), "");
    EXPECT_EQ(r.seats[0].replay, r.seats[1].replay);
    EXPECT_NE(r.seats[0].out.find("netplay agreed tick=600"), std::string::npos);
    printf("  Direct IP match of 600 ticks: %.1f s\n", r.wall_ms / 1000.0);
}

}  // namespace
