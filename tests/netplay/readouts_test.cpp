// Readout ratings and texts, the summary line, the title and the alert.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loopback_peers.h"
#include "multiplayer/netplay/match_readouts.h"
#include "platform/knet_os.h"

namespace oxbow {
namespace {

constexpr std::int64_t kSecond = 1000000000;

// A second of 59.7 ticks per second that is good unless a case changes it.
struct SecondCase {
    const char* what;
    double fps = 59.7;
    std::uint32_t ping = 0;
    std::uint32_t freezes = 0;
    std::uint64_t rollback = 3;
    double this_pc = 8.0;
    std::vector<std::int32_t> margins = {2, 3};
    int level = 0;
    const char* text = "";
};

NetReadout one_second(MatchStats& s, const SecondCase& c, std::int64_t at) {
    s.last_sample_ns = at;
    s.second_ticks = static_cast<std::uint32_t>(c.fps * 10);
    for (const std::int32_t m : c.margins) {
        s.second_margin_sum += m;
        ++s.second_margin_samples;
        s.second_margin_min = std::min(s.second_margin_min, m);
    }
    s.pc_sum = c.this_pc * 4;
    s.pc_count = 4;
    MatchSecond in;
    in.now_ns = at + 10 * kSecond;  // ten seconds keep the tick rate exact
    in.ping_ms = c.ping;
    in.replay_ticks = s.replay_baseline + c.rollback;
    in.freeze_count = s.freeze_baseline + c.freezes;
    in.delay = 4;
    in.local_tick = 100;
    in.remote_tips = {0, 101, MatchSecond::kNoTip, MatchSecond::kNoTip};
    return gba_netplay_readout(s, in);
}

TEST(MatchReadouts, RatingsAndTexts) {
    const SecondCase cases[] = {
        {"good without ping", 59.7, 0, 0, 3, 8.0, {2, 3}, 0, "lag ~"},
        {"fps below 50", 49.9, 0, 0, 3, 8.0, {2, 3}, 2, ""},
        {"slow PC", 59.7, 0, 0, 3, 15.2, {2, 3}, 1, " (slow)"},
        {"very slow PC", 59.7, 0, 0, 3, 16.0, {2, 3}, 2, " (slow)"},
        {"margin reached 0", 59.7, 0, 0, 3, 8.0, {0, 3}, 1, ""},
        {"margin below 0", 59.7, 0, 0, 3, 8.0, {-1, 3}, 2, ""},
        {"no margin samples", 59.7, 0, 0, 3, 8.0, {}, 0, ""},
        {"ping 81", 59.7, 81, 0, 3, 8.0, {2, 3}, 1, "ping 81 ms | delay 4 | margin 2 | rollback 3/s | this PC 8 ms"},
        {"ping 161", 59.7, 161, 0, 3, 8.0, {2, 3}, 2, ""},
        {"one freeze", 59.7, 0, 1, 3, 8.0, {2, 3}, 1, ""},
        {"two freezes", 59.7, 0, 2, 3, 8.0, {2, 3}, 2, ""},
        {"21 rollback frames", 59.7, 0, 0, 21, 8.0, {2, 3}, 1, "rollback 21/s"},
        {"fps 56.9", 56.9, 0, 0, 3, 8.0, {2, 3}, 1, ""},
    };
    for (const SecondCase& c : cases) {
        MatchStats s;
        const NetReadout r = one_second(s, c, 5 * kSecond);
        EXPECT_EQ(r.level, c.level) << c.what << ": " << r.text;
        EXPECT_NE(r.text.find(c.text), std::string::npos) << c.what << ": " << r.text;
        if (std::string(c.text) != " (slow)") {
            EXPECT_EQ(r.text.find("(slow)"), std::string::npos) << c.what;
        }
    }
    // Lag: (delay - 1 - average margin) * 1000 / 59.7275 = (4 - 1 - 2.5) * 16.74... = 8 ms.
    MatchStats s;
    EXPECT_EQ(one_second(s, cases[0], 0).text, "lag ~8 ms | delay 4 | margin 2 | rollback 3/s | this PC 8 ms");
}

// A wait is a run of due ticks that could not run; 100 ms or more of it is
// one freeze however long it lasts, and the longest wait grows while it lasts.
// In these steps the peers are heard again before each tick that ends a wait.
TEST(MatchReadouts, WaitsAndFreezes) {
    constexpr std::int64_t ms = 1000000;
    MatchWaits w;
    w.step(0, true, false, 0);
    w.step(60 * ms, true, false, 0);
    w.step(70 * ms, false, true, 1);  // a 60 ms wait: no freeze
    EXPECT_EQ(w.freezes, 0u);
    EXPECT_EQ(w.longest_ms, 60u);
    w.step(100 * ms, false, false, 1);  // nothing due: no wait begins
    EXPECT_EQ(w.since_ns, -1);
    w.step(200 * ms, true, false, 1);
    w.step(2200 * ms, true, false, 1);
    EXPECT_EQ(w.freezes, 1u);
    EXPECT_EQ(w.longest_ms, 2000u);  // shown while it goes on
    w.step(5200 * ms, true, false, 1);
    w.step(5210 * ms, false, true, 2);
    EXPECT_EQ(w.freezes, 1u);
    EXPECT_EQ(w.longest_ms, 5000u);
    w.step(6000 * ms, true, false, 2);
    w.step(6150 * ms, true, false, 2);
    EXPECT_EQ(w.freezes, 2u);
    EXPECT_EQ(w.longest_ms, 5000u);
}

// A cut: the peers go silent and the scheduler still runs a tick now and
// then on invented input. Those ticks do not split the wait; the first tick
// after a peer is heard again ends it, so the cut is one wait its length.
TEST(MatchReadouts, TicksRunWhileThePeersAreSilentDoNotEndTheWait) {
    constexpr std::int64_t ms = 1000000;
    MatchWaits w;
    const std::uint64_t heard = 40;
    w.step(0, true, false, heard);
    for (std::int64_t at = 300; at < 5000; at += 300) {
        w.step(at * ms, false, true, heard);  // an invented tick
        w.step((at + 1) * ms, true, false, heard);
    }
    w.step(5000 * ms, true, false, heard);
    EXPECT_EQ(w.freezes, 1u);
    EXPECT_EQ(w.longest_ms, 5000u);
    w.step(5010 * ms, false, true, heard + 3);  // heard again: the wait ends
    EXPECT_EQ(w.since_ns, -1);
    w.step(5020 * ms, true, false, heard + 3);
    w.step(5030 * ms, false, true, heard + 4);
    EXPECT_EQ(w.freezes, 1u);
    EXPECT_EQ(w.longest_ms, 5000u);
    // ticks that run with no wait going on never need the peers
    w.step(5040 * ms, false, true, heard + 4);
    EXPECT_EQ(w.since_ns, -1);
}

TEST(MatchReadouts, SummaryLineAndItsInterval) {
    MatchStats s;
    EXPECT_EQ(gba_netplay_summary_line(s, "final", 2, 0), "");  // failed before a whole second
    SecondCase good{"good"};
    good.ping = 40;
    one_second(s, good, 0);
    SecondCase poor{"poor"};
    poor.ping = 200;
    poor.rollback = 7;
    one_second(s, poor, 20 * kSecond);
    s.sim_sum = 30.0;
    s.sim_max = 5.0;
    s.sim_count = 10;
    const std::string line = gba_netplay_summary_line(s, "last", 2, 0);
    EXPECT_EQ(line,
              "net last 2s: fps avg 59.7 min 59.7 | input margin avg 2.5 min 2 frames | ping avg 120 max 200 ms | "
              "delay 4 | rollback 10 frames (5.0/s) | freezes 0 (longest wait 0 ms) | seconds fair 0 poor 1 | "
              "inputs behind (frames): P1 0.0 (you) P2 3.0 | this PC per frame: sim avg 3.0 max 5.0 ms, draw avg "
              "0.0 max 0.0 ms | rollback work 0 ms");
    EXPECT_EQ(s.seconds, 0u);
    EXPECT_EQ(s.fps_min, kFpsMinStart);
    EXPECT_EQ(s.delay, 4u);  // kept
    EXPECT_EQ(gba_netplay_summary_line(s, "last", 2, 0), "");
}

TEST(MatchReadouts, InputsBehindNeedEveryRemoteTip) {
    MatchStats s;
    MatchSecond in;
    in.now_ns = kSecond;
    in.players = 3;
    in.local_seat = 1;
    in.local_tick = 50;
    in.delay = 4;                                    // local tip 54
    in.remote_tips = {60, 0, 57, MatchSecond::kNoTip};
    gba_netplay_readout(s, in);
    EXPECT_EQ(s.behind_samples, 1u);
    EXPECT_EQ(s.inputs_behind[0], 0.0);
    EXPECT_EQ(s.inputs_behind[1], 6.0);
    EXPECT_EQ(s.inputs_behind[2], 3.0);
    in.remote_tips[2] = MatchSecond::kNoTip;
    gba_netplay_readout(s, in);
    EXPECT_EQ(s.behind_samples, 1u);
}

TEST(MatchReadouts, TitleAndAlert) {
    using State = GbaNetplayConnectionState;
    MatchTitleInput in;
    in.local_machine = 0;
    in.connection.state = State::connected;
    EXPECT_EQ(gba_netplay_status_text(in), "Online - Player 1");
    in.starting = true;
    EXPECT_EQ(gba_netplay_status_text(in), "Connecting");
    in.starting = false;
    in.checkpoint_pending = true;
    EXPECT_EQ(gba_netplay_status_text(in), "Saving and leaving - close again to discard");
    in.frame_limit = 600;  // a planned end does not count as leaving
    EXPECT_EQ(gba_netplay_status_text(in), "Online - Player 1");
    in.leaving = true;
    EXPECT_EQ(gba_netplay_status_text(in), "Saving and leaving - close again to discard");

    std::vector<std::string> log;
    auto sink = [&](const std::string& line) { log.push_back(line); };
    MatchTitleInput stalled;
    stalled.connection = {State::stalled, 19001, 2};
    EXPECT_EQ(gba_netplay_status_text(stalled), "Reconnecting player 2 (20s)");
    MatchAlert alert;
    EXPECT_EQ(alert.update(stalled, false, "Saving...", sink), "Waiting for player 2 - 20 s");
    EXPECT_EQ(alert.update(stalled, true, "Saving...", sink), "Esperando al jugador 2 - 20 s");
    stalled.connection.seats = 6;
    EXPECT_EQ(alert.update(stalled, true, "Saving...", sink), "Esperando al jugador 2, jugador 3 - 20 s");
    EXPECT_EQ(log, std::vector<std::string>{"waiting for player 2 (no input received)"});
    MatchTitleInput back;
    back.connection.state = State::connected;
    EXPECT_EQ(alert.update(back, false, "Saving...", sink), "");
    EXPECT_EQ(log.back(), "every player is answering again");
    EXPECT_EQ(alert.update(back, false, "Saving...", sink), "");
    EXPECT_EQ(log.size(), 2u);
    back.leaving = true;
    EXPECT_EQ(alert.update(back, false, "Saving...", sink), "Saving...");
}

// A pair on loopback: connected while both pump, stalled naming the silent
// seat once it stops for two seconds.
TEST(ConnectionStatus, SilentPeerStalls) {
    KNetSession* host = netplay_test::make_peer(0);
    KNetSession* guest = netplay_test::make_peer(1);
    ASSERT_TRUE(netplay_test::start_pair(host, guest));
    EXPECT_EQ(gba_netplay_connection_status(host).state, GbaNetplayConnectionState::not_running);
    const std::uint64_t end = knet_os_monotonic_ms() + 10000;
    while (knet_os_monotonic_ms() < end && !(knet_session_is_running(host) && knet_session_is_running(guest))) {
        knet_session_pump(host);
        knet_session_pump(guest);
        knet_os_sleep_micros(500);
    }
    const GbaNetplayConnectionStatus live = gba_netplay_connection_status(host);
    EXPECT_EQ(live.state, GbaNetplayConnectionState::connected);
    EXPECT_GT(live.remaining_ms, 17000);
    const std::uint64_t quiet = knet_os_monotonic_ms() + 2300;
    while (knet_os_monotonic_ms() < quiet) {
        knet_session_pump(host);
        knet_os_sleep_micros(1000);
    }
    const GbaNetplayConnectionStatus stalled = gba_netplay_connection_status(host);
    EXPECT_EQ(stalled.state, GbaNetplayConnectionState::stalled);
    EXPECT_EQ(stalled.seats, 2u);
    EXPECT_LE(stalled.remaining_ms, 17800);
    EXPECT_GT(stalled.remaining_ms, 10000);
    knet_session_destroy(host);
    knet_session_destroy(guest);
}

TEST(ConnectionStatus, WithoutASession) {
    const GbaNetplayConnectionStatus s = gba_netplay_connection_status(nullptr);
    EXPECT_EQ(s.state, GbaNetplayConnectionState::not_running);
    EXPECT_EQ(s.remaining_ms, 20000);
    EXPECT_EQ(s.seats, 0u);
}

}  // namespace
}  // namespace oxbow
