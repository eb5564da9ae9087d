// The launch description of an online room from the lobby's launch message,
// its refusals, the connection-path sentences and the public address, with
// the server's messages fed to the lobby client directly.
#include <gtest/gtest.h>

#include <vector>

#include "glue_support.h"

extern "C" {
#include "net/stun/knet_stun.h"
}

using namespace glue_test;

namespace {

// Feeds server messages straight to the lobby client and checks what the module makes of them.
// room_starts turns a Room's JSON pieces into a joined message and then a launch message, after
// which fill_launch either describes the match or refuses it. The lobby client and the module keep
// process-wide state, so the OnlineFill fixture disconnects and shuts down after each test. The
// OnlinePath tests need no room: one passes hand-built connection states to the sentence function,
// the other asks for the public address.
struct Room {
  const char* caps = R"({"input_delay":5,"session_variant":0})";
  // This peer is "me" in slot 1 and the host is "h" in slot 0. The text is pasted into the
  // messages unescaped, so it must be valid JSON as it stands.
  const char* slots = R"([{"slot":0,"player_id":"h"},{"slot":1,"player_id":"me"}])";
  const char* spectators = "[]";
  // Goes in just before the closing brace of the launch message, so a value that is not empty has
  // to begin with a comma.
  const char* launch_extra = "";
  int join_seat = -1;  // the seat the server last gave this peer, when not in the table
};

// A guest of host "h"'s room that sees the room start with this session.
void launch_again(const Room& r, int session);

void room_starts(const Room& r, int session) {
  knet_lobby_disconnect();
  // The slot tables name peers by id, so this peer's id has to be in place before the joined
  // message is handled.
  std::strcpy(g_lobby.player_id, "me");
  feed(std::string(R"({"op":"joined","lobby_id":"L","host_player_id":"h","match_caps":)") + r.caps +
       R"(,"slots":)" + r.slots + R"(,"spectators":)" + r.spectators + "}");
  std::strcpy(g_lobby.bind_text, "0.0.0.0:7790");
  launch_again(r, session);
}

void launch_again(const Room& r, int session) {
  feed(std::string(R"({"op":"launch","session_id":)") + std::to_string(session) +
       R"(,"player_count":2,"max_slots":2,"host_endpoint":"10.0.0.1:7777","guest_endpoint":"10.0.0.2:7778")" +
       R"(,"slots":)" + r.slots + R"(,"spectators":)" + r.spectators + r.launch_extra + "}");
  // Set after the message has been handled, so that nothing in it can overwrite the seat. -1
  // leaves the client's own value alone.
  if (r.join_seat >= 0) g_lobby.join.local_slot = r.join_seat;
}

class OnlineFill : public ::testing::Test {
 protected:
  void TearDown() override {
    knet_lobby_disconnect();
    rovezo_netplay_host_shutdown();
  }
};

TEST_F(OnlineFill, GuestOfATwoSeatRoom) {
  auto* t = setup();
  ASSERT_NE(t, nullptr);
  room_starts(Room{}, 41);
  ASSERT_EQ(t->launch_pending(t->context), 1);
  RovezoLauncherCNetplayLaunch l;
  // Fills the struct with a pattern so that a field fill_launch never writes shows up as
  // 0x5a5a5a5a, not as a zero that happens to pass. This is what gives the check on reserved its
  // meaning.
  std::memset(&l, 0x5a, sizeof l);
  ASSERT_EQ(t->fill_launch(t->context, &l), 1) << t->last_error(t->context);
  EXPECT_EQ(l.valid, 1);
  EXPECT_EQ(l.seat, 1);
  EXPECT_EQ(l.session_id, 41u);
  EXPECT_EQ(l.input_delay, 5);
  EXPECT_EQ(l.seats, 2);
  EXPECT_EQ(l.players, 2);
  // Bits 0 and 1 for the two occupied slots: 1 + 2 = 3. The first slot beyond them maps to seat
  // -1.
  EXPECT_EQ(l.slot_mask, 3u);
  EXPECT_EQ(l.slot_seats[0], 0);
  EXPECT_EQ(l.slot_seats[1], 1);
  EXPECT_EQ(l.slot_seats[2], -1);
  EXPECT_EQ(l.spare_slot_seat, -1);
  EXPECT_EQ(l.has_slot_map, 1);
  EXPECT_EQ(l.engine_mode, -1);
  EXPECT_EQ(l.reserved, 0);
  EXPECT_STREQ(l.peer_endpoint, "10.0.0.1:7777");
  EXPECT_EQ(t->launch_pending(t->context), 1) << "a filled launch stays pending until the front end clears it";
}

// Each refusal: its log line once per session id, its code, and whether the
// pending launch is dropped.
TEST_F(OnlineFill, RefusalsAreLoggedOncePerSessionAndDropTheLaunch) {
  struct Case {
    const char* name;
    // Filled by position in the cases: members left off keep their defaults, and Room{}.caps
    // repeats a default in order to reach a later member.
    Room room;
    int slots_are_seats;
    const char* line;
    const char* code;
    // 1 only for the spectator without a relay slot, which also sets no error code: the launch
    // stays pending and can be asked for again. The other refusals drop it.
    int stays_pending;
  } cases[] = {
      {"variant this build lacks", {R"({"session_variant":3})"}, 0,
       "netplay: refusing to launch session 77 - the host selected a connection type this build cannot run\n",
       "unsupported_session_variant", 0},
      {"mod set without a mod runtime", {R"({"mod_set":"fast-sprites@1"})"}, 0,
       "netplay: refusing to launch session 77 - the host requires mods and this build has no mod support\n",
       "mods_unsupported", 0},
      {"host in the gallery, slots are seats", {Room{}.caps, Room{}.slots, "[]", R"(,"host_spectates":true)"}, 1,
       "netplay: refusing to launch session 77 - the host is in the gallery and this engine maps session slots to "
       "seats\n",
       "host_spectates_unsupported", 0},
      {"not in the seat table", {Room{}.caps, R"([{"slot":0,"player_id":"h"},{"slot":1,"player_id":"x"}])", "[]", "", 3}, 0,
       "netplay: refusing to launch session 77 - this peer is not in the start's seat table\n", "not_in_seat_table",
       0},
      {"spectator without a relay slot",
       {Room{}.caps, R"([{"slot":0,"player_id":"h"},{"slot":1,"player_id":"x"}])", R"([{"slot":4,"player_id":"me"}])"},
       0, "netplay: refusing to launch as a spectator - the host published no spectator relay slot (lobby seat 4)\n",
       "", 1},
  };
  for (const auto& c : cases) {
    RovezoNetplayHostConfig cfg = config();
    cfg.slots_are_seats = c.slots_are_seats;
    // Each case starts session 77 anew after a fresh setup, so what one case has logged must not
    // silence the next.
    auto* t = setup(cfg);
    ASSERT_NE(t, nullptr) << c.name;
    // The capture spans three refused calls: the first, a second on the same launch, and a third
    // after the server repeats it. The line must appear once among them, since a front end that
    // keeps asking would otherwise flood the log.
    testing::internal::CaptureStderr();
    room_starts(c.room, 77);
    RovezoLauncherCNetplayLaunch l{};
    EXPECT_EQ(t->fill_launch(t->context, &l), 0) << c.name;
    EXPECT_EQ(l.valid, 0) << c.name;
    EXPECT_EQ(knet_lobby_launch_pending(), c.stays_pending) << c.name;
    EXPECT_STREQ(t->last_error(t->context), c.code) << c.name;
    // The front end asks again, and the server repeats the launch.
    EXPECT_EQ(t->fill_launch(t->context, &l), 0) << c.name;
    launch_again(c.room, 77);
    EXPECT_EQ(t->fill_launch(t->context, &l), 0) << c.name;
    const std::string first = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count(first, c.line), 1u) << c.name << "\n" << first;
    testing::internal::CaptureStderr();
    launch_again(c.room, 78);
    EXPECT_EQ(t->fill_launch(t->context, &l), 0) << c.name;
    std::string next = c.line;
    // Replaces the ten characters of "session 77". The spectator line names no session, so it
    // stays as it is, and must still be logged again for session 78.
    if (next.find("session 77") != std::string::npos) next.replace(next.find("session 77"), 10, "session 78");
    EXPECT_EQ(count(testing::internal::GetCapturedStderr(), next), 1u) << c.name << ": a new session is logged";
  }
}

TEST(OnlinePath, SentencesFromTheHubAndTheRelay) {
  // Mode 1 is the host's hub and 2 a guest's. Of the states used below, 2 reads as connecting, 4
  // as connected and 5 as failed. Seats count from 0 here but from 1 in the sentences, so seat 1
  // prints as "Seat 2".
  auto ice = [](int mode, std::vector<std::pair<int, int>> seats, int connected, const char* path = "") {
    KNetHostIceStatus s{};
    s.mode = mode;
    s.peer_count = static_cast<int>(seats.size());
    s.connected_count = connected;
    for (size_t i = 0; i < seats.size(); ++i) {
      s.peers[i].seat = seats[i].first;
      s.peers[i].ice_state = seats[i].second;
      std::snprintf(s.peers[i].path_kind, sizeof s.peers[i].path_kind, "%s", path);
    }
    return s;
  };
  // Role 1 carries the match and role 2 is a guest of it. An empty endpoint also empties the
  // method, which gives the case where the port work is done but only its message can be shown.
  auto relay = [](int role, int probing, const char* path, int done, const char* endpoint, const char* message) {
    KNetHostRelayStatus r{};
    r.role = role;
    r.probing = probing;
    std::snprintf(r.path, sizeof r.path, "%s", path);
    r.port.done = done;
    r.port.game_port = 7777;
    std::snprintf(r.port.phase, sizeof r.port.phase, "%s", done ? "done" : "upnp");
    std::snprintf(r.port.public_endpoint, sizeof r.port.public_endpoint, "%s", endpoint);
    std::snprintf(r.port.method, sizeof r.port.method, "%s", endpoint[0] ? "upnp" : "");
    std::snprintf(r.port.message, sizeof r.port.message, "%s", message);
    return r;
  };
  // Going by the sentences expected below, a member with the first or second flag set is not
  // counted as a guest, and the third marks one who can reach the host. That leaves {0, 0, 1} and
  // {0, 0, 0} here, hence "1 of 2".
  const RovezoNetplayPathMember two_guests[] = {{0, 1, 0}, {0, 0, 1}, {0, 0, 0}, {1, 0, 0}};
  const RovezoNetplayPathMember one_direct[] = {{0, 1, 0}, {0, 0, 1}};
  struct Case {
    const char* name;
    KNetHostIceStatus ice;
    KNetHostRelayStatus relay;
    int is_host;
    const RovezoNetplayPathMember* members;
    int count;
    const char* sentence;
  } cases[] = {
      {"guest hub without a seat", ice(2, {}, 0), {}, 0, nullptr, 0, "Connecting to the host..."},
      {"guest hub connected", ice(2, {{0, 4}}, 1, "relay"), {}, 0, nullptr, 0,
       "Connection to the host: connected (relay)."},
      {"guest hub connecting", ice(2, {{0, 2}}, 0), {}, 0, nullptr, 0, "Connection to the host: connecting."},
      {"guest hub failed", ice(2, {{0, 5}}, 0), {}, 0, nullptr, 0,
       "Connection to the host failed. Check that your firewall allows the game, then rejoin."},
      {"host hub waiting", ice(1, {}, 0), {}, 1, nullptr, 0, "Waiting for guests to connect through you..."},
      {"host hub all connected", ice(1, {{1, 4}, {2, 4}}, 2), {}, 1, nullptr, 0,
       "Seat 2: connected\nSeat 3: connected"},
      {"host hub one failed", ice(1, {{1, 4}, {2, 5}}, 1), {}, 1, nullptr, 0,
       "Seat 2: connected\nSeat 3: failed\nPlay starts once every seat is connected. A seat that stays on failed "
       "can't reach you; check its firewall."},
      {"guest relay checking", {}, relay(2, 1, "", 0, "", ""), 0, nullptr, 0,
       "The host carries the match. Checking you can reach 1.2.3.4:7777..."},
      {"guest relay direct", {}, relay(2, 0, "direct", 0, "", ""), 0, nullptr, 0,
       "The host carries the match; you reach it directly (direct)."},
      {"guest relay failed", {}, relay(2, 0, "fail", 0, "", ""), 0, nullptr, 0,
       "The host's port did not answer (fail): the lobby server will relay this match. Retrying."},
      {"host relay opening", {}, relay(1, 0, "", 0, "", ""), 1, nullptr, 0,
       "You carry the match. Opening UDP port 7777 (upnp)..."},
      {"host relay some unreachable", {}, relay(1, 0, "", 1, "5.6.7.8:7777", ""), 1, two_guests, 4,
       "You carry the match at 5.6.7.8:7777 (upnp). Guests who can reach you: 1 of 2. Any guest who cannot sends "
       "the match through the lobby server's relay."},
      {"host relay all reachable", {}, relay(1, 0, "", 1, "5.6.7.8:7777", ""), 1, one_direct, 2,
       "You carry the match at 5.6.7.8:7777 (upnp). Guests who can reach you: 1 of 1."},
      {"host relay without an endpoint", {}, relay(1, 0, "", 1, "", "No router answered."), 1, nullptr, 0,
       "No router answered."},
  };
  for (const auto& c : cases) {
    char out[400];
    // With the buffer full of x, a missing terminator shows up as trailing text in the comparison.
    std::memset(out, 'x', sizeof out);
    // A case that leaves a status as {} has mode or role 0, and is passed as null to stand for no
    // hub or no relay.
    const int rc = rovezo_netplay_path_sentence(c.ice.mode ? &c.ice : nullptr, c.relay.role ? &c.relay : nullptr,
                                                c.is_host, "1.2.3.4:7777", c.members, c.count, out, sizeof out);
    EXPECT_EQ(rc, 1) << c.name;
    EXPECT_STREQ(out, c.sentence) << c.name;
  }
  // A small buffer keeps whole seat lines only.
  KNetHostIceStatus s = ice(1, {{1, 4}, {2, 4}}, 2);
  // Each seat line is 17 characters, so both with the newline and terminator need 36 bytes. In 24
  // the second line is left out whole, not cut in the middle.
  char small[24];
  EXPECT_EQ(rovezo_netplay_path_sentence(&s, nullptr, 1, "", nullptr, 0, small, sizeof small), 1);
  EXPECT_STREQ(small, "Seat 2: connected");
  // Starts out non-empty to show that the buffer is cleared even when there is nothing to say and
  // the call returns 0.
  char none[8] = "x";
  EXPECT_EQ(rovezo_netplay_path_sentence(nullptr, nullptr, 0, "", nullptr, 0, none, sizeof none), 0);
  EXPECT_STREQ(none, "");
}

TEST(OnlinePath, PublicAddressUnavailableWithoutASTUNServer) {
  // With a server named, the answer would depend on the network, so the test stops here if the
  // build has one.
  ASSERT_STREQ(knet_stun_default_host(), "") << "this build names no public STUN server";
  auto* t = setup();
  ASSERT_NE(t, nullptr);
  char out[32] = "";
  // 0 means no address was found, but the buffer is still filled with a word the caller can
  // display.
  EXPECT_EQ(t->external_ip(t->context, out, sizeof out), 0);
  EXPECT_STREQ(out, "Unavailable");
  rovezo_netplay_host_shutdown();
}

}  // namespace
