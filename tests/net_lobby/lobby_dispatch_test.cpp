// The server's messages handed straight to the client's dispatcher: the
// room records, endpoints and hostile shapes, and a fuzz of mutated
// messages (run under the sanitizers by the -sanitize build).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>

extern "C" {
#include "net/lobby/lobby_internal.h"
}

namespace {

// The call returns once the message has been handled, so a test can check g_lobby on the next line
// without a socket or a pump.
void feed(const std::string& text) { knet_lobby_handle_message(text.data(), text.size()); }

// The dispatcher writes to the global g_lobby, which all tests in the process share. The
// disconnect before and after each test keeps one test's room from leaking into the next.
class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    knet_lobby_disconnect();
    // Written after the disconnect, so the id stands whatever the disconnect does to that field.
    // "me" is the id by which the dispatcher finds the local player among the slots.
    std::strcpy(g_lobby.player_id, "me");
  }
  void TearDown() override { knet_lobby_disconnect(); }
};

TEST_F(Dispatch, KeysAreReadInTheObjectTheyBelongTo) {
  // A nested lobby_id and a sorted order must not shadow the top-level key.
  feed(R"({"host_player_id":"h","lobby_id":"top","match_caps":{"lobby_id":"nested","input_delay":40,)"
       R"("input_prediction":1,"relay":"host"},"op":"joined","slots":[{"display_name":"{}\"","player_id":"h","slot":0},)"
       R"({"display_name":"caf\u00e9","player_id":"me","ready":true,"slot":1}]})");
  EXPECT_STREQ(g_lobby.join.lobby_id, "top");
  // Caps are adjusted before they are stored, not copied or dropped: an input_delay of 40 is kept
  // as 20, and an input_prediction of 1 becomes 2.
  EXPECT_EQ(g_lobby.caps.input_delay, 20);
  EXPECT_EQ(g_lobby.caps.input_prediction, 2);
  EXPECT_EQ(g_lobby.caps.relay_host, 1);
  ASSERT_EQ(g_lobby.member_count, 2);
  // The name holds both braces and an escaped quote, so a reader that counted braces without
  // tracking strings would end the slot's object too early.
  EXPECT_STREQ(g_lobby.members[0].display_name, "{}\"");
  EXPECT_STREQ(g_lobby.members[1].display_name, "caf\xc3\xa9");
  // The ready flag and slot 1 come from the entry whose player_id equals "me"; the message has no
  // separate field for the local player.
  EXPECT_EQ(g_lobby.local_ready, 1);
  EXPECT_EQ(g_lobby.join.local_slot, 1);
}

TEST_F(Dispatch, HostileShapesAreIgnoredOrCut) {
  // The room has to exist first. Otherwise in_room would be 0 already, and the checks below could
  // not tell an ignored "kicked" from an obeyed one.
  feed(R"({"op":"joined","lobby_id":"L1","host_player_id":"h","slots":[]})");
  struct Case {
    const char* text;
  } cases[] = {
      {R"({"op":"kicked")"},                        // not JSON
      {R"(["op","kicked"])"},                       // not an object
      {R"({"op":"kicked","op":"kicked"} trailing)"},
      {R"({"op":7})"},
      {R"({"op":"lobby_update","host_player_id":5,"session_id":"x","player_count":1.5})"},
  };
  // The first three texts would empty the room if the reader were lenient: one lacks its closing
  // brace, one is an array, one has text after the object. The last two have a usable shape but
  // wrong value types.
  for (const auto& c : cases) {
    feed(c.text);
    EXPECT_EQ(g_lobby.in_room, 1) << c.text;
  }
  // A value of the wrong type keeps the old text; numbers fall back.
  EXPECT_STREQ(g_lobby.host_player_id, "h");
  // The string "x" is no number, so session_id takes its fallback, which is 1 and not 0.
  EXPECT_EQ(g_lobby.join.session_id, 1);
  // This is well-formed JSON and would empty the room if read: 22 bytes before the padding, 4,100
  // of padding and 2 after make 4,124, so length alone gets it dropped.
  feed(std::string(R"({"op":"kicked","pad":")") + std::string(4100, 'x') + "\"}");
  EXPECT_EQ(g_lobby.in_room, 1);  // over 4,092 bytes
  std::string long_name(300, 'n');
  feed(R"({"op":"lobby_update","slots":[{"slot":0,"player_id":"h","display_name":")" + long_name + R"("}]})");
  // Unlike an oversized message, an oversized field doesn't reject the update: the 300-character
  // name is cut to 63 characters plus the terminator.
  EXPECT_EQ(std::strlen(g_lobby.members[0].display_name), 63u);
  // The same op in its plain form does work, which shows that the earlier ones were refused for
  // their shape. Leaving also puts the caps back to their values outside a room, where input_delay
  // is 6.
  feed(R"({"op":"kicked"})");
  EXPECT_EQ(g_lobby.in_room, 0);
  EXPECT_EQ(g_lobby.caps.input_delay, 6);
  EXPECT_EQ(g_lobby.member_count, 0);
}

TEST_F(Dispatch, EightPlayersAndTheFirstFourSpectatorsAreKept) {
  std::string slots, specs;
  for (int i = 0; i < 8; i++) slots += (i ? "," : "") + std::string(R"({"slot":)") + std::to_string(i) + "}";
  // Six spectators are offered and four kept, so the member array ends at 8 + 4 = 12 entries, with
  // the last spectator at index 11.
  for (int i = 0; i < 6; i++) specs += (i ? "," : "") + std::string(R"({"slot":)") + std::to_string(i) + "}";
  feed(R"({"op":"lobby_update","spectator_slot_base":0,"slots":[)" + slots + R"(],"spectators":[)" + specs + "]}");
  EXPECT_EQ(g_lobby.member_count, 12);
  EXPECT_EQ(g_lobby.members[11].spectator, 1);
  // Round-trip entries 0 to 7 belong to players and 8 to 11 to spectators, whose slots start at
  // 64: slot 67 maps to 8 + 3 = 11, and slot 68 has no entry. This holds although the message
  // above named a base of 0.
  EXPECT_EQ(rtt_index_for_slot(64), 8);
  EXPECT_EQ(rtt_index_for_slot(67), 11);
  EXPECT_EQ(rtt_index_for_slot(68), -1);
}

TEST_F(Dispatch, EndpointsFollowTheRoleAndTheLaunchForm) {
  struct Case {
    const char* name;
    int host;
    const char* bind_text;
    const char* launch;
    const char* bind;
    const char* peer;
    int pending;
    const char* error;
  } cases[] = {
      {"guest relays when both endpoints match", 0, "0.0.0.0:7001",
       R"({"op":"launch","host_endpoint":"10.0.0.1:7000","guest_endpoint":"10.0.0.1:7000"})", "0.0.0.0:0",
       "10.0.0.1:7000", 1, ""},
      {"host sends to the guest", 1, "0.0.0.0:7777",
       R"({"op":"launch","host_endpoint":"10.0.0.1:7777","guest_endpoint":"10.0.0.2:7778"})", "0.0.0.0:7777",
       "10.0.0.2:7778", 1, ""},
      {"host relay form: no peer for the host", 1, "0.0.0.0:7777",
       R"({"op":"launch","transport":"host","host_endpoint":"1.2.3.4:7777","guest_endpoint":"10.0.0.2:7778"})",
       "0.0.0.0:7777", "", 1, ""},
      {"host relay form: the guest sends to the host's endpoint", 0, "0.0.0.0:7790",
       R"({"op":"launch","transport":"host","host_endpoint":"1.2.3.4:7777"})", "0.0.0.0:7790", "1.2.3.4:7777", 1,
       ""},
      {"relay endpoint replaces both", 0, "0.0.0.0:7790",
       R"({"op":"launch","relay_endpoint":"5.6.7.8:4000","host_endpoint":"1.2.3.4:7777"})", "0.0.0.0:0",
       "5.6.7.8:4000", 1, ""},
      {"relay endpoint with port 0 is ignored", 0, "0.0.0.0:7790",
       R"({"op":"launch","relay_endpoint":"5.6.7.8:0","host_endpoint":"1.2.3.4:7777"})", "0.0.0.0:7790",
       "1.2.3.4:7777", 1, ""},
      {"guest without a host endpoint", 0, "0.0.0.0:7790", R"({"op":"launch"})", "0.0.0.0:7790", "", 0,
       "missing_endpoints"},
      {"ICE asked of a build without ICE: UDP host relay", 0, "0.0.0.0:7790",
       R"({"op":"launch","transport":"host","relay_via":"ice","host_endpoint":"1.2.3.4:7777"})", "0.0.0.0:7790",
       "1.2.3.4:7777", 1, ""},
  };
  for (const auto& c : cases) {
    // Each row starts from a fresh room, since endpoints, the error and the pending flag of the
    // row before would otherwise still be in g_lobby.
    knet_lobby_disconnect();
    std::strcpy(g_lobby.player_id, "me");
    // The role isn't set directly: "created" makes the local player the host and "joined" makes it
    // a guest. The bind text has to be in place before the launch, which reads it to work out the
    // endpoints.
    feed(c.host ? R"({"op":"created","lobby_id":"L"})" : R"({"op":"joined","lobby_id":"L","host_player_id":"h"})");
    std::strcpy(g_lobby.bind_text, c.bind_text);
    feed(c.launch);
    EXPECT_STREQ(g_lobby.join.bind_endpoint, c.bind) << c.name;
    EXPECT_STREQ(g_lobby.join.peer_endpoint, c.peer) << c.name;
    EXPECT_EQ(g_lobby.launch_pending, c.pending) << c.name;
    EXPECT_STREQ(g_lobby.join.error, c.error) << c.name;
  }
}

// The host leaves the room as the match starts: a guest that reads the
// room's end right after the launch still takes the launch, and the room
// goes once it is taken. Without a launch the room goes at once.
TEST_F(Dispatch, ARoomThatEndsAfterItsLaunchKeepsTheLaunchUntilTaken) {
  // All three ways a room can end must behave alike, so the same sequence runs once for each.
  for (const char* end : {R"({"op":"lobby_closed"})", R"({"op":"left"})", R"({"op":"kicked"})"}) {
    knet_lobby_disconnect();
    std::strcpy(g_lobby.player_id, "me");
    feed(R"({"op":"joined","lobby_id":"L","host_player_id":"h"})");
    std::strcpy(g_lobby.bind_text, "0.0.0.0:7790");
    feed(R"({"op":"launch","transport":"host","host_endpoint":"1.2.3.4:7777","session_id":77})");
    feed(end);
    ASSERT_EQ(knet_lobby_launch_pending(), 1) << end;
    KNetLobbyJoinInfo taken{};
    // Filling the info copies the launch out but doesn't consume it. The room is released by the
    // clear call further down, so a caller must copy first and clear second.
    ASSERT_EQ(knet_lobby_try_fill_launch(&taken), 1) << end;
    EXPECT_STREQ(taken.peer_endpoint, "1.2.3.4:7777") << end;
    EXPECT_EQ(taken.session_id, 77) << end;
    knet_lobby_clear_launch_pending();
    EXPECT_EQ(g_lobby.in_room, 0) << end;
    EXPECT_STREQ(g_lobby.join.lobby_id, "") << end;
    // A second room with no launch checks that the earlier delay leaves nothing behind: the same
    // ending now empties the room immediately.
    feed(R"({"op":"joined","lobby_id":"L2","host_player_id":"h"})");
    feed(end);
    EXPECT_EQ(g_lobby.in_room, 0) << end;
  }
}

TEST_F(Dispatch, TheRealHubAnswersTheLaunchAndItsStatus) {
  KNetHostIceStatus st;
  EXPECT_EQ(knet_lobby_host_ice_status(nullptr), 0);
  // The pattern fill makes leftovers visible: a count of 0 afterwards proves that the call wrote
  // the struct even though it returned 0.
  std::memset(&st, 0x5a, sizeof st);
  EXPECT_EQ(knet_lobby_host_ice_status(&st), 0) << "no hub installed";
  EXPECT_EQ(st.peer_count, 0);
  // Installing the table alone doesn't create the hub; the pump does that, so it has to follow
  // before the status is asked again.
  knet_lobby_set_ice_hub(knet_lobby_host_ice_ops());
  knet_lobby_pump();  // makes the hub; out of a room its request is disabled
  std::memset(&st, 0x5a, sizeof st);
  EXPECT_EQ(knet_lobby_host_ice_status(&st), 0);
  EXPECT_EQ(st.mode, 0);
  EXPECT_EQ(st.rejected_signals, 0);
  feed(R"({"op":"joined","lobby_id":"L","host_player_id":"h"})");
  std::strcpy(g_lobby.bind_text, "0.0.0.0:7790");
  feed(R"({"op":"launch","transport":"host","relay_via":"ice","host_endpoint":"1.2.3.4:7777"})");
  // Without a hub the same kind of launch falls back to the UDP relay, as the endpoint table
  // expects. With a hub installed it is refused instead, leaving nothing pending and an error to
  // show.
  EXPECT_EQ(g_lobby.launch_pending, 0) << "no completed agent to hand over";
  EXPECT_STREQ(g_lobby.join.error, "ice_not_connected");
  EXPECT_NE(std::string(knet_lobby_ice_launch_error()).find("not connected to the host over ICE"), std::string::npos)
      << knet_lobby_ice_launch_error();
  // The hub table outlives the test, and the endpoint cases rely on there being none. The checks
  // here are all EXPECT, so a failed one still reaches this line.
  knet_lobby_set_ice_hub(nullptr);
}

TEST_F(Dispatch, RoundTripAgesAreBoundedAndFutureTimesIgnored) {
  feed(R"({"op":"joined","lobby_id":"L","host_player_id":"h","slots":[{"slot":0,"player_id":"h"},)"
       R"({"slot":1,"player_id":"me"},{"slot":2,"player_id":"o"}]})");
  // Read once, so the margins are relative to one instant. They are far larger than the test's
  // running time: 100,000 ms ahead stays in the future, and 70,000 ms ago stays above the 60,000
  // limit.
  const uint64_t now = knet_os_monotonic_ms();
  struct Case {
    std::string text;
    int expect;
  } cases[] = {
      {std::to_string(now + 100000), -1},
      {"12x", -1},
      {std::to_string(now - 70000), 60000},
  };
  for (const auto& c : cases) {
    // Reset per case so that a result from the case before can't pass for this one. Type 101
    // carries a start time, and the age computed from it lands at index 1, the local player's
    // slot, although "h" sent it.
    g_lobby.rtt[1] = -1;
    feed(R"({"op":"signal","type":101,"from_player_id":"h","text":")" + c.text + "\"}");
    EXPECT_EQ(g_lobby.rtt[1], c.expect) << c.text;
  }
  // Type 102 carries a finished round trip, stored under the sender's slot. Here a value past the
  // limit is ignored, not capped: 60001 leaves -1, while an overlong age from type 101 becomes
  // 60000.
  feed(R"({"op":"signal","type":102,"from_player_id":"o","text":"60001"})");
  EXPECT_EQ(g_lobby.rtt[2], -1);
  feed(R"({"op":"signal","type":102,"from_player_id":"o","text":"35"})");
  EXPECT_EQ(g_lobby.rtt[2], 35);
  feed(R"({"op":"signal","type":102,"from_player_id":"stranger","text":"35"})");
  feed(R"({"op":"signal","type":7,"from_player_id":"o","text":"kept"})");
  int type = 0, flag = 0;
  char text[32];
  // The first signal polled is the type 7 one, so the round-trip signals fed before it, even the
  // stranger's, were not queued ahead of it for the caller.
  ASSERT_EQ(knet_lobby_poll_signal(&type, &flag, text, sizeof text), 1);
  EXPECT_EQ(type, 7);
  EXPECT_STREQ(text, "kept");
}

TEST_F(Dispatch, MissingFilesAreCountedPerPlanEntry) {
  feed(R"({"op":"joined","lobby_id":"L","host_player_id":"h","match_caps":{"mod_plan":[{"id":"m","ver":"1",)"
       R"("f":"a.gba,b.gba"}]},"slots":[{"slot":0,"player_id":"h","mod_offer":{"pkgs":[{"id":"m","ver":"1",)"
       R"("nf":"b.gba"}]}}]})");
  char out[64];
  // The plan entry for "m" needs a.gba and b.gba, and the member's offer lists b.gba under "nf".
  // That gives one missing file, written as the entry's id, a slash and the file name.
  EXPECT_EQ(member_files_missing_count(0, out, sizeof out), 1);
  EXPECT_STREQ(out, "m/b.gba");
}

// Thousands of mutated server messages: nothing may crash or overrun.
TEST_F(Dispatch, MutatedMessagesDoNotCrash) {
  const std::string seeds[] = {
      R"({"op":"joined","lobby_id":"L","host_player_id":"h","match_caps":{"mod_plan":[{"id":"m","ver":"1","f":"a"}]},"slots":[{"slot":0,"player_id":"h","mod_offer":{"pkgs":[{"id":"m","ver":"1","nf":"a"}]}},{"slot":1,"player_id":"me"}],"spectators":[{"slot":64}]})",
      R"({"op":"launch","transport":"host","relay_via":"ice","relay_endpoint":"1.2.3.4:5","host_endpoint":"1.2.3.4:7777","slots":[{"slot":0}]})",
      R"({"op":"lobby_list","players":[{"display_name":"a","game_name":"G"}],"lobbies":[{"lobby_id":"x","name":"n","game_version":"1"}]})",
      R"({"op":"chat","text":"hi","system":true,"from":"x","mid":"m1"})",
      R"({"op":"signal","type":101,"text":"5","from_player_id":"h"})",
      R"({"op":"need_mods","mods":[{"id":"a","ver":"1","n":"x"}],"can_transfer":true})",
      R"({"op":"turn_credentials","ok":true,"turn_host":"t","username":"u","password":"p","ttl_secs":5})",
      R"({"op":"seat_swap_ask","asker_player_id":"a","asker_name":"b","from_slot":3})",
      R"({"op":"error","code":"lobby_full","detail":"probe_signal"})",
  };
  // A fixed seed lets a failing run be repeated with the same build. The room isn't reset between
  // messages, so each one meets whatever state the earlier ones left.
  std::mt19937 rng(12345);
  // Mostly JSON punctuation, digits and letters of the literals, so that edits tend to hit the
  // grammar; the last two bytes are not valid UTF-8. The size minus one keeps the terminator out
  // of the draw.
  const char alphabet[] = "{}[]\",:\\u0123456789truefalsenull \x80\xff";
  int fed = 0;
  for (int round = 0; round < 600; round++) {
    for (const auto& seed : seeds) {
      std::string s = seed;
      const int edits = 1 + static_cast<int>(rng() % 6);
      // An erase can leave the string empty, and the modulo by its size would then divide by zero,
      // hence the second condition.
      for (int e = 0; e < edits && !s.empty(); e++) {
        const size_t at = rng() % s.size();
        switch (rng() % 4) {
          case 0: s[at] = alphabet[rng() % (sizeof alphabet - 1)]; break;
          case 1: s.erase(at, 1 + rng() % 8); break;
          // A run of one character reaches what single edits can't, such as 64 opening brackets in
          // a row.
          case 2: s.insert(at, std::string(1 + rng() % 64, alphabet[rng() % (sizeof alphabet - 1)])); break;
          default: s.insert(at, s.substr(rng() % s.size(), rng() % 200)); break;
        }
      }
      feed(s);
      fed++;
    }
  }
  // Nine seeds over 600 rounds give 5,400 messages; the check catches a loop that quietly stopped
  // feeding.
  EXPECT_GT(fed, 5000);
  EXPECT_LE(g_lobby.member_count, 12);
}

// Valid JSON of the wrong shape: every op with its keys holding values of
// any kind, nested to a few levels.
std::string random_value(std::mt19937& rng, int depth);
const char* const kKeys[] = {"probe", "endpoint", "magic", "rulesets", "titles", "pool", "ticket_id", "accept_secs", "queued_secs", "accept", "code", "retry_secs", "lobby_id", "host_player_id", "player_id", "slot", "slots", "spectators", "match_caps",
                             "mod_plan", "mod_offer", "pkgs", "id", "ver", "f", "nf", "text", "type", "from_player_id",
                             "host_endpoint", "guest_endpoint", "relay_endpoint", "transport", "relay_via", "ready",
                             "display_name", "input_delay", "input_prediction", "players", "lobbies", "mods", "ok",
                             "turn_host", "username", "password", "ttl_secs", "spectator_slot_base", "local_slot"};
// Keys are drawn with repetition, so an object can hold the same key twice, or none at all when n
// is 0. With op null the object is a nested one and carries no op.
std::string random_object(std::mt19937& rng, int depth, const char* op) {
  std::string s = "{";
  if (op) s += std::string("\"op\":\"") + op + "\"";
  const int n = static_cast<int>(rng() % 8);
  for (int i = 0; i < n; i++) {
    // The length tells whether anything follows the opening brace, so the comma is right with or
    // without an op in front.
    if (s.size() > 1) s += ",";
    s += std::string("\"") + kKeys[rng() % (sizeof kKeys / sizeof kKeys[0])] + "\":" + random_value(rng, depth + 1);
  }
  return s + "}";
}
std::string random_value(std::mt19937& rng, int depth) {
  // Beyond depth 3 only the six scalar kinds can be drawn, which is what ends the mutual recursion
  // with random_object.
  switch (depth > 3 ? rng() % 6 : rng() % 8) {
    // The generator yields 0 to 4294967295; taking off 2^31 spreads the numbers over the whole
    // signed 32-bit range, negatives included.
    case 0: return std::to_string(static_cast<int64_t>(rng()) - (1ll << 31));
    case 1: return "\"" + std::string(rng() % 300, "a{}"[rng() % 3]) + "\"";
    // Correct JSON, but too large for a double.
    case 2: return "1e400";
    case 3: return rng() % 2 ? "true" : "null";
    case 4: return "\"me\"";
    // The fixture's own player id, so that some random slots and senders match the local player.
    case 5: return "\"1.2.3.4:" + std::to_string(rng() % 70000) + "\"";
    // Ports run up to 69999, so some lie above 65535, and 0 occurs too.
    case 6: {
      std::string a = "[";
      const int n = static_cast<int>(rng() % 20);
      for (int i = 0; i < n; i++) a += (i ? "," : "") + random_value(rng, depth + 1);
      return a + "]";
    }
    default: return random_object(rng, depth, nullptr);
  }
}

TEST_F(Dispatch, WrongShapesOfEveryOpDoNotCrash) {
  const char* ops[] = {"welcome", "turn_credentials", "lobby_list", "created", "joined", "lobby_update", "launch",
                       "seat_swap_ask", "seat_swap_result", "server_chat", "chat", "probe_signal", "signal",
                       "need_mods", "error", "lobby_closed", "left", "kicked", "pong"};
  std::mt19937 rng(777);
  for (int i = 0; i < 6000; i++) {
    std::string s = random_object(rng, 0, ops[rng() % (sizeof ops / sizeof ops[0])]);
    feed(s);
    EXPECT_LE(g_lobby.member_count, 12);
    EXPECT_LE(g_lobby.row_count, 32);
    // A length below the array size shows that the text was cut with its terminator kept.
    ASSERT_LT(std::strlen(g_lobby.join.host_endpoint), sizeof g_lobby.join.host_endpoint);
  }
}

}  // namespace

namespace {

// The automatch messages mutated and reshaped. The probe counts as measured
// and in flight, so no endpoint a message names is ever sent to.
TEST_F(Dispatch, AutomatchMessagesMutatedAndReshapedDoNotCrash) {
  // Set before the first message, since a rulesets or queue message may start a probe. The socket
  // check at the end of the test confirms that none was opened.
  g_lobby_am.probe_rtt_ms = 5;
  g_lobby_am.probe_sent_ms = 1;
  const std::string seeds[] = {
      R"({"op":"automatch_rulesets_ok","probe":{"endpoint":"[::1]:9","magic":4294967295,"type":7},"rulesets":[{"id":"r","label":"l","caps_summary":"c","game_version":"1","match_caps":{"input_delay":3,"mod_plan":[{"id":"m","ver":"1"}]}},{"id":""}]})",
      R"({"op":"automatch_queued","ticket_id":"t","titles":[{"pool":4,"game_name":"G"}],"probe":{"endpoint":"h:1"}})",
      R"({"op":"automatch_status","queued_secs":3,"titles":[{"pool":2}]})",
      R"({"op":"automatch_found","ticket_id":"t","opponent":"o","opponent_country":"ZZ","ruleset_id":"r","label":"l","est_rtt_ms":4,"accept_secs":-3})",
      R"({"op":"automatch_accept_ok","accept":false})",
      R"({"op":"automatch_requeue","titles":[]})",
      R"({"op":"error","code":"cooldown","retry_secs":2147483647})",
      R"({"op":"pong"})",
  };
  std::mt19937 rng(4242);
  const char alphabet[] = "{}[]\",:\\u0123456789truefalsenull \x80\xff";
  for (int round = 0; round < 800; round++) {
    for (const auto& seed : seeds) {
      std::string s = seed;
      for (int e = 0, edits = 1 + static_cast<int>(rng() % 6); e < edits && !s.empty(); e++) {
        const size_t at = rng() % s.size();
        switch (rng() % 3) {
          case 0: s[at] = alphabet[rng() % (sizeof alphabet - 1)]; break;
          case 1: s.erase(at, 1 + rng() % 8); break;
          default: s.insert(at, s.substr(rng() % s.size(), rng() % 300)); break;
        }
      }
      // About one message in four meets an arbitrary state from 0 to 4, so replies also arrive
      // where the normal sequence would never have them.
      if (rng() % 4 == 0) g_lobby_am.state = static_cast<int>(rng() % 5);
      feed(s);
      ASSERT_LE(g_lobby_am.ruleset_count, KNET_LOBBY_RULESETS_MAX);
      ASSERT_LT(std::strlen(g_lobby_am.probe_host), sizeof g_lobby_am.probe_host);
      ASSERT_LT(std::strlen(g_lobby_am.error), sizeof g_lobby_am.error);
      ASSERT_GE(g_lobby_am.state, 0);
      ASSERT_LE(g_lobby_am.state, 4);
    }
  }
  const char* ops[] = {"automatch_rulesets_ok", "automatch_queued", "automatch_status", "automatch_found",
                       "automatch_accept_ok", "automatch_requeue", "automatch_cancelled", "automatch_rtt_ok"};
  for (int i = 0; i < 4000; i++) {
    feed(random_object(rng, 0, ops[rng() % (sizeof ops / sizeof ops[0])]));
    ASSERT_LE(g_lobby_am.ruleset_count, KNET_LOBBY_RULESETS_MAX);
  }
  EXPECT_EQ(g_lobby_am.probe_socket, KNET_INVALID_SOCKET);
}

// A clock that stands still makes the round trip exactly 0, however long the test takes. Its value
// is not zero because a probe_sent_ms of 0 stands for no probe in flight.
uint64_t fixed_ms(void*) { return 777000; }

// Random datagrams from the probe endpoint itself, none with the nonce at
// offset 6: none counts and none reads past what arrived.
TEST_F(Dispatch, RandomProbeRepliesNeverCount) {
  knet_lobby_set_clock(fixed_ms, nullptr, nullptr);
  // The opposite setup to the mutation test: no socket, no measurement and nothing in flight, so
  // the rulesets message below starts a real probe.
  automatch_probe_close();
  g_lobby_am.probe_rtt_ms = -1;
  g_lobby_am.probe_sent_ms = 0;
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  // The port stays 0 so that the system picks a free one; it is read back and put into the message
  // as the probe endpoint.
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  socklen_t n = sizeof at;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &n);
  feed("{\"op\":\"automatch_rulesets_ok\",\"probe\":{\"endpoint\":\"127.0.0.1:" + std::to_string(ntohs(at.sin_port)) +
       "\"},\"rulesets\":[{\"id\":\"r\"}]}");
  uint8_t probe[64];
  sockaddr_in client{};
  socklen_t cl = sizeof client;
  // The read waits for the client's 14-byte probe. It yields the nonce to avoid and the address to
  // answer, and since replies leave from this same socket they pass as coming from the endpoint.
  ASSERT_EQ(::recvfrom(fd, probe, sizeof probe, 0, reinterpret_cast<sockaddr*>(&client), &cl), 14);
  std::mt19937 rng(99);
  for (int i = 0; i < 3000; i++) {
    uint8_t d[128];
    const size_t len = rng() % sizeof d;
    for (auto& b : d) b = static_cast<uint8_t>(rng());
    // Bytes 6 to 9 are all sent only from length 10 on. If they match the nonce by chance,
    // flipping one bit makes them differ.
    if (len >= 10 && std::memcmp(d + 6, probe + 6, 4) == 0) d[6] ^= 1;
    // About a third copy the probe's first six bytes, so they look right up to the nonce. Only
    // bytes 0 to 5 are written, which leaves the flipped bit alone.
    if (rng() % 3 == 0) std::memcpy(d, probe, len < 6 ? len : 6);
    ::sendto(fd, d, len, 0, reinterpret_cast<sockaddr*>(&client), cl);
    // Pumping along the way lets the client read datagrams while more are being sent, instead of
    // leaving them all to pile up in its socket.
    if (i % 16 == 0) knet_lobby_pump();
  }
  for (int i = 0; i < 20; i++) knet_lobby_pump();
  EXPECT_EQ(g_lobby_am.probe_rtt_ms, -1);
  // The probe is still in flight, so the random replies neither completed nor cancelled it, and
  // the true echo sent next can still count.
  EXPECT_NE(g_lobby_am.probe_sent_ms, 0u);
  ::sendto(fd, probe, 14, 0, reinterpret_cast<sockaddr*>(&client), cl);
  // Delivery and any backlog may take several pumps; the wait is bounded at 500 tries of half a
  // millisecond, about 250 ms of sleep.
  for (int i = 0; i < 500 && g_lobby_am.probe_rtt_ms < 0; i++) {
    knet_lobby_pump();
    usleep(500);
  }
  EXPECT_EQ(g_lobby_am.probe_rtt_ms, 0);
  ::close(fd);
  // The clock is global like the rest of the lobby state, so the frozen one must not stay for
  // tests that compare against real time.
  knet_lobby_set_clock(nullptr, nullptr, nullptr);
}

}  // namespace
