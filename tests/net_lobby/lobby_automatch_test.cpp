// Automatch against the local lobby server tool (one per binary, its
// built-in rulesets for game "G" 1.2 and its UDP echo), a raw peer as the
// opponent, and the UDP probe against sockets the test holds. The lobby
// runs on a driven clock.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <cstring>

#include "lobby_support.h"

namespace {

using namespace lobby_test;

// Started by the first test that asks and kept until the process ends, so tickets and cooldowns in
// the tool can outlive a single test.
Server& server() {
  static Server s({"--sort-keys"});
  return s;
}

// Moves only where a test adds to it, so every elapsed time below is exact however long the real
// waiting takes. The wall clock stays fixed.
uint64_t g_mono = 5000000;
uint64_t mono_fn(void*) { return g_mono; }
uint64_t wall_fn(void*) { return 1700000000; }

// 64 hex digits; a test below shows that 63 are refused.
const char* kFp = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// The probe is closed first, because clearing the struct would lose the handle of its open socket.
// Two fields then need values other than zero: -1 means no latency measured, and 0 would be a
// valid descriptor.
void forget_automatch() {
  automatch_probe_close();
  std::memset(&g_lobby_am, 0, sizeof g_lobby_am);
  g_lobby_am.probe_rtt_ms = -1;
  g_lobby_am.probe_socket = KNET_INVALID_SOCKET;
}

// Hands text straight to the message handler, as if the server had sent it, with no connection
// needed.
void feed(const std::string& text) { knet_lobby_handle_message(text.data(), text.size()); }

class Automatch : public ::testing::Test {
 protected:
  // The client keeps its state in globals, so each test first drops what an earlier one left and
  // then installs the driven clock, the title and the fingerprint.
  void SetUp() override {
    ASSERT_FALSE(server().url.empty());
    knet_lobby_disconnect();
    forget_automatch();
    knet_lobby_set_clock(mono_fn, wall_fn, nullptr);
    knet_lobby_set_game_identity("G", "1.2");
    knet_lobby_set_disc_fp(kFp);
  }
  void TearDown() override {
    knet_lobby_disconnect();
    forget_automatch();
    // Takes the test's clock functions out again, so later code in this process does not run on a
    // clock that stands still.
    knet_lobby_set_clock(nullptr, nullptr, nullptr);
  }
  std::string url() { return server().url; }
  // Connects, asks for the rulesets and waits until they have arrived; false tells the caller
  // which cannot go on without them.
  bool connected_with_rulesets() {
    if (!connect_ready(url())) return false;
    if (knet_lobby_automatch_request_rulesets() != 0) return false;
    return pump_until([] { return knet_lobby_automatch_available() != 0; });
  }
};

// The last request waiting for the handshake.
std::string last_pending() { return g_lobby.pending_count ? g_lobby.pending[g_lobby.pending_count - 1] : ""; }

TEST_F(Automatch, RulesetsAnEmptyIdAndTheQueueRoundTrip) {
  // Returns before the handshake is done. Until something pumps, requests collect in
  // g_lobby.pending, where they can be counted and read.
  ASSERT_EQ(knet_lobby_connect(url().c_str()), 0);
  // An empty id needs at least one known ruleset, so it is refused until the list has arrived.
  EXPECT_EQ(knet_lobby_automatch_queue("", 0, nullptr), -1);  // none known
  EXPECT_EQ(knet_lobby_automatch_request_rulesets(), 0);
  // Asking again while the first request is open reports success but adds nothing, as the count
  // below shows.
  EXPECT_EQ(knet_lobby_automatch_request_rulesets(), 0);
  EXPECT_EQ(g_lobby.pending_count, 1);  // one outstanding request
  ASSERT_TRUE(pump_until([] { return knet_lobby_automatch_available() != 0; }));
  ASSERT_EQ(knet_lobby_automatch_ruleset_count(), 4);
  KNetLobbyRuleset r;
  ASSERT_EQ(knet_lobby_automatch_ruleset_get(0, &r), 1);
  EXPECT_STREQ(r.id, "ranked");
  EXPECT_STREQ(r.label, "Ranked");
  EXPECT_STREQ(r.game_version, "1.2");
  EXPECT_EQ(r.match_caps.input_delay, 2);
  // Valid indexes are 0 to 3; one past the end and -1 both give 0.
  EXPECT_EQ(knet_lobby_automatch_ruleset_get(4, &r), 0);
  EXPECT_EQ(knet_lobby_automatch_ruleset_get(-1, &r), 0);
  // The rulesets named the tool's echo: the probe goes out and comes back.
  ASSERT_TRUE(pump_until([] { return g_lobby_am.probe_rtt_ms >= 0; }));
  EXPECT_EQ(g_lobby_am.probe_rtt_ms, 0);  // the clock did not move

  // The same call that failed above now works, because the rulesets are known.
  ASSERT_EQ(knet_lobby_automatch_queue("", 0, nullptr), 0);
  // The latency measured by the probe went out with the request, so no separate report is owed.
  EXPECT_EQ(g_lobby_am.rtt_reported, 1);
  // A second call is accepted and sent as long as no answer has come, so the tool receives two
  // requests from one player.
  EXPECT_EQ(knet_lobby_automatch_queue("", 0, nullptr), 0);  // outstanding, not yet queued
  ASSERT_TRUE(pump_until([] { return knet_lobby_automatch_state() != KNET_AUTOMATCH_IDLE; }));
  // The second request met the first one's ticket.
  pump_until([] { return knet_lobby_automatch_state() == KNET_AUTOMATCH_FAILED; }, 1000);
  // The first request gave a ticket and the second an error. The state shows the later answer,
  // while the ticket from the first is kept.
  EXPECT_EQ(knet_lobby_automatch_state(), KNET_AUTOMATCH_FAILED);
  EXPECT_STREQ(knet_lobby_automatch_error(), "This account is already in a queue");
  EXPECT_EQ(g_lobby_am.queue_request_outstanding, 0);
  EXPECT_NE(g_lobby_am.ticket_id[0], '\0');
  // Cancelling works even in the failed state, because the ticket is still held and the tool still
  // has the player queued.
  EXPECT_EQ(knet_lobby_automatch_cancel(), 0);
  ASSERT_TRUE(pump_until([] { return knet_lobby_automatch_state() == KNET_AUTOMATCH_IDLE; }));
  EXPECT_EQ(g_lobby_am.ticket_id[0], '\0');
  knet_lobby_disconnect();
  // Without a connection there is nobody to tell, so the cancel is refused.
  EXPECT_EQ(knet_lobby_automatch_cancel(), -1);
  EXPECT_EQ(knet_lobby_automatch_ruleset_count(), 4);  // a disconnect keeps the automatch state
}

TEST_F(Automatch, TheQueueRequestCarriesTheTitleTheExemptionsAndTheLatency) {
  ASSERT_EQ(knet_lobby_connect(url().c_str()), 0);
  // Set by hand, so the request has a latency to carry without waiting for a probe.
  g_lobby_am.probe_rtt_ms = 42;
  // Semicolons and line ends both separate names, and the empty entry between the two semicolons
  // is dropped, which leaves four.
  ASSERT_EQ(knet_lobby_automatch_queue("casual", 0, "a;b\nc;;d"), 0);
  // Nothing has been pumped since the connect, so the request is still waiting and its text can be
  // checked.
  const std::string sent = last_pending();
  EXPECT_NE(sent.find("\"mod_exempt\":[\"a\",\"b\",\"c\",\"d\"]"), std::string::npos) << sent;
  EXPECT_NE(sent.find("\"ruleset_id\":\"casual\""), std::string::npos) << sent;
  EXPECT_NE(sent.find("\"game_version\":\"1.2\""), std::string::npos) << sent;
  EXPECT_NE(sent.find(std::string("\"disc_fp\":\"") + kFp + "\""), std::string::npos) << sent;
  EXPECT_NE(sent.find("\"max_slots\":2"), std::string::npos) << sent;
  EXPECT_NE(sent.find(",\"rtt_ms\":42"), std::string::npos) << sent;
  EXPECT_NE(sent.find("\"mods_enabled\":false"), std::string::npos) << sent;
  // Queued with the latency sent: the tool's "queued" (and a second one)
  // send no "automatch_rtt"; one that finds it unreported sends it once.
  const int after_queue = g_lobby.pending_count;
  // An invented ticket, fed before the real answer, sets the state and the pool. The second
  // message has no titles, and the pool stays 3.
  feed(R"({"op":"automatch_queued","ticket_id":"t1","titles":[{"pool":3}]})");
  feed(R"({"op":"automatch_queued","ticket_id":"t1"})");
  EXPECT_EQ(g_lobby.pending_count, after_queue);
  EXPECT_EQ(knet_lobby_automatch_pool(), 3);
  // Pretends that the queue request went out without a latency. The first message then sends the
  // report and the second finds it done.
  g_lobby_am.rtt_reported = 0;
  feed(R"({"op":"automatch_queued","ticket_id":"t1"})");
  feed(R"({"op":"automatch_queued","ticket_id":"t1"})");
  ASSERT_EQ(g_lobby.pending_count, after_queue + 1);
  // The old count is the index of the one request added since.
  EXPECT_STREQ(g_lobby.pending[after_queue], "{\"op\":\"automatch_rtt\",\"rtt_ms\":42}");
  // The tool takes the request and answers with the ticket and the pool.
  ASSERT_TRUE(pump_until([] { return std::strncmp(g_lobby_am.ticket_id, "t1", 3) != 0; }));
  // The ticket is no longer the invented t1, so the state and the pool now come from the tool's
  // own answer.
  EXPECT_EQ(knet_lobby_automatch_state(), KNET_AUTOMATCH_QUEUED);
  EXPECT_EQ(knet_lobby_automatch_pool(), 1);
}

TEST_F(Automatch, LocalRefusalsSendNothingAndFail) {
  ASSERT_EQ(knet_lobby_connect(url().c_str()), 0);
  std::string many;
  // 10 names of 10 characters and 50 of 11 take 770 bytes with their quotes, and 59 commas make
  // 829, above the 767 that fit.
  for (int i = 0; i < 60; i++) many += "mod-name-" + std::to_string(i) + ";";
  struct Case {
    const char* fp;
    std::string exempt;
    const char* sentence;
  } cases[] = {
      {"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcde",  // 63
       "", "this build cannot fingerprint its ROM, so it cannot queue"},
      {kFp, many, "too many mod exemptions to declare"},
  };
  for (const auto& c : cases) {
    knet_lobby_set_disc_fp(c.fp);
    // Taken before the call, so an unchanged count proves that the refusal was made here and
    // nothing was sent.
    const int pending = g_lobby.pending_count;
    EXPECT_EQ(knet_lobby_automatch_queue("ranked", 0, c.exempt.c_str()), -1);
    EXPECT_EQ(g_lobby.pending_count, pending);
    EXPECT_EQ(knet_lobby_automatch_state(), KNET_AUTOMATCH_FAILED);
    EXPECT_STREQ(knet_lobby_automatch_error(), c.sentence);
  }
  // Without a sentence of its own, a local refusal falls back to a general one.
  knet_lobby_automatch_refuse_local(nullptr);
  EXPECT_STREQ(knet_lobby_automatch_error(), "automatch failed");
  knet_lobby_automatch_refuse_local("Turn off sim-affecting mods to queue");
  EXPECT_STREQ(knet_lobby_automatch_error(), "Turn off sim-affecting mods to queue");
  knet_lobby_disconnect();
  // The valid fingerprint is put back, so the -1 below can only come from the closed connection.
  knet_lobby_set_disc_fp(kFp);
  EXPECT_EQ(knet_lobby_automatch_queue("ranked", 0, nullptr), -1);  // not connected
}

// An exemption list that just fits (767 bytes of strings and commas) goes;
// one byte more is refused.
TEST_F(Automatch, TheExemptionArrayEndsAt767Bytes) {
  ASSERT_EQ(knet_lobby_connect(url().c_str()), 0);
  g_lobby_am.probe_rtt_ms = 1;
  // Builds a list whose quoted names and commas take exactly the given number of bytes. For 767
  // the loop stops at 63 names, 63 * 11 + 62 = 755 bytes; a comma, two quotes and 9 letters make
  // up the other 12.
  auto list_of = [](size_t bytes) {
    // n names of 9 characters take 11 bytes each plus n-1 commas.
    std::string s;
    size_t used = 0;
    int i = 0;
    // Keeps 12 bytes back for the last name, enough for its comma, its quotes and at least 9
    // letters, so the subtraction below cannot go under zero.
    while (used + (used ? 1 : 0) + 11 <= bytes - 12) {
      char name[16];
      std::snprintf(name, sizeof name, "m%08d", i++);
      s += std::string(name) + ";";
      used += (used ? 1 : 0) + 11;
    }
    const size_t last = bytes - used - (used ? 1 : 0) - 2;
    s += std::string(last, 'z');
    return s;
  };
  EXPECT_EQ(knet_lobby_automatch_queue("ranked", 0, list_of(767).c_str()), 0);
  const std::string sent = last_pending();
  // 14 is the length of the searched text itself, so open points at the first byte inside the
  // bracket.
  const size_t open = sent.find("\"mod_exempt\":[") + 14;
  EXPECT_EQ(sent.find(']', open) - open, 767u);
  // Put back by hand, so the second call is judged by its list and not by the queue request
  // already made.
  g_lobby_am.state = KNET_AUTOMATCH_IDLE;
  // The same 63 names with a last one of 10 letters, one byte over the limit.
  EXPECT_EQ(knet_lobby_automatch_queue("ranked", 0, list_of(768).c_str()), -1);
  EXPECT_STREQ(knet_lobby_automatch_error(), "too many mod exemptions to declare");
}

// Here the tool itself refuses, unlike the local refusals above: each row changes what the request
// declares until one of the server's rules rejects it.
TEST_F(Automatch, EveryServerCodeGivesItsSentence) {
  struct Case {
    const char* game;
    const char* version;
    const char* ruleset;
    int mods, seats;
    const char* sentence;
  } cases[] = {
      {"H", "1.2", "ranked", 0, 2, "This server has no automatch queues"},
      {"G", "1.2", "gone", 0, 2, "That queue type is gone -- refresh"},
      {"G", "1.2", "signed", 0, 2, "Sign in to use automatch"},
      {"G", "1.3", "ranked", 0, 2, "This release is not the one this queue pools"},
      {"G", "1.2", "ranked", 1, 2, "Turn off sim-affecting mods to queue"},
      {"G", "1.2", "ranked", 0, 3, "Automatch is two-player only"},
      {"G", "1.2", "tiny", 0, 2, "The queue is full -- try again shortly"},
  };
  for (const auto& c : cases) {
    knet_lobby_set_game_identity(c.game, c.version);
    // A client global that decides how many seats the request asks for. It outlives the test and
    // is therefore set back to 2 after the loop.
    g_lobby_mod.min_seats = c.seats;
    ASSERT_TRUE(connect_ready(url()));
    // The call succeeds because nothing is wrong locally; the refusal comes with the server's
    // answer.
    ASSERT_EQ(knet_lobby_automatch_queue(c.ruleset, c.mods, nullptr), 0) << c.sentence;
    // The flag falls with the answer, whatever it says, so this waits for the reply and the lines
    // below judge its content.
    EXPECT_TRUE(pump_until([] { return g_lobby_am.queue_request_outstanding == 0; })) << c.sentence;
    EXPECT_EQ(knet_lobby_automatch_state(), KNET_AUTOMATCH_FAILED);
    EXPECT_STREQ(knet_lobby_automatch_error(), c.sentence);
    EXPECT_EQ(g_lobby_am.queue_request_outstanding, 0);
    // Each row gets a new connection, so no ticket or identity carries over to the next.
    knet_lobby_disconnect();
  }
  g_lobby_mod.min_seats = 2;
  // A code outside automatch only becomes the last error code.
  knet_lobby_set_game_identity("G", "1.2");
  forget_automatch();
  // No queue request is open and the state is idle, so the error is not taken as an answer to
  // automatch.
  feed(R"({"op":"error","code":"cooldown","retry_secs":30})");
  EXPECT_EQ(knet_lobby_automatch_state(), KNET_AUTOMATCH_IDLE);
  EXPECT_STREQ(g_lobby.join.error, "cooldown");
}

// Two players meet: the offer's time left on the driven clock, a decline
// with its cooldown, then an accepted match that ends in a room.
TEST_F(Automatch, AnOfferIsAnsweredDeclinedWithCooldownAndAccepted) {
  ASSERT_TRUE(connected_with_rulesets());
  ASSERT_EQ(knet_lobby_automatch_queue("ranked", 0, nullptr), 0);
  ASSERT_TRUE(pump_until([] { return knet_lobby_automatch_state() == KNET_AUTOMATCH_QUEUED; }));
  // The opponent's request names the same title, fingerprint and ruleset as ours, which is what
  // lets the tool pair the two.
  const std::string queue = std::string("{\"op\":\"automatch_queue\",\"titles\":[{\"game_name\":\"G\",") +
                            "\"game_version\":\"1.2\",\"disc_fp\":\"" + kFp +
                            "\",\"ruleset_id\":\"ranked\",\"max_slots\":2}],\"mods_enabled\":false}";
  {
    Peer peer(server().dir, "opp1", {url(), "script", "[{\"send\":{\"op\":\"hello\",\"display_name\":\"opp\"}},"
                                                      "{\"send\":" + queue + "},{\"sleep\":20}]"});
    ASSERT_TRUE(pump_until([] { return knet_lobby_automatch_state() == KNET_AUTOMATCH_FOUND; }));
    KNetLobbyAutomatchFound f;
    // 14,200 ms into the offer one second is still shown; 900 ms later, at 15,100, the value is 0
    // and does not go negative.
    g_mono += 14200;
    ASSERT_EQ(knet_lobby_automatch_found_get(&f), 1);
    EXPECT_STREQ(f.opponent, "opp");
    EXPECT_STREQ(f.ruleset_id, "ranked");
    EXPECT_EQ(f.est_rtt_ms, 40);
    EXPECT_EQ(f.seconds_left, 1);
    g_mono += 900;
    ASSERT_EQ(knet_lobby_automatch_found_get(&f), 1);
    EXPECT_EQ(f.seconds_left, 0);
    // A decline does not wait for the server: the state is idle at once and the offer can no
    // longer be read.
    EXPECT_EQ(knet_lobby_automatch_accept(0), 0);
    EXPECT_EQ(knet_lobby_automatch_state(), KNET_AUTOMATCH_IDLE);
    EXPECT_EQ(knet_lobby_automatch_found_get(&f), 0);
    EXPECT_EQ(knet_lobby_automatch_accept(1), -1);  // nothing offered
    // Gives the decline time to reach the tool, since the next request depends on the cooldown it
    // starts.
    pump_for(200);
    // The decline starts the tool's cooldown.
    ASSERT_EQ(knet_lobby_automatch_queue("ranked", 0, nullptr), 0);
    ASSERT_TRUE(pump_until([] { return knet_lobby_automatch_state() == KNET_AUTOMATCH_FAILED; }));
    EXPECT_STREQ(knet_lobby_automatch_error(), "30 Second Cooldown For Declining");
  }
  knet_lobby_disconnect();
  ASSERT_TRUE(connect_ready(url()));  // a new player to the tool
  // Queues under the other ruleset, so the first opponent's ranked ticket cannot be met here.
  ASSERT_EQ(knet_lobby_automatch_queue("casual", 0, nullptr), 0);
  ASSERT_TRUE(pump_until([] { return knet_lobby_automatch_state() == KNET_AUTOMATCH_QUEUED; }));
  // Works on a copy of the text and swaps six letters for six, so the rest of the request stays as
  // it was. This opponent also accepts the offer.
  Peer peer(server().dir, "opp2", {url(), "script", "[{\"send\":{\"op\":\"hello\",\"display_name\":\"opp\"}},"
                                                    "{\"send\":" + std::string(queue).replace(queue.find("ranked"), 6, "casual") +
                                                    "},{\"accept_found\":true},{\"sleep\":20}]"});
  ASSERT_TRUE(pump_until([] { return knet_lobby_automatch_state() == KNET_AUTOMATCH_FOUND; }));
  // Accepting only moves to ACCEPTED. The room opens when both sides have agreed, so the test
  // waits for in_room next.
  EXPECT_EQ(knet_lobby_automatch_accept(1), 0);
  EXPECT_EQ(knet_lobby_automatch_state(), KNET_AUTOMATCH_ACCEPTED);
  ASSERT_TRUE(pump_until([] { return g_lobby.in_room != 0; }));
  // The room is marked as coming from automatch, while the queue side is finished: idle, with no
  // ticket left.
  EXPECT_EQ(knet_lobby_automatch_room(), 1);
  EXPECT_EQ(knet_lobby_automatch_state(), KNET_AUTOMATCH_IDLE);
  EXPECT_EQ(g_lobby_am.ticket_id[0], '\0');
}

TEST_F(Automatch, TheStateTableMovesOnEveryMessage) {
  const char* found = R"({"op":"automatch_found","ticket_id":"t","accept_secs":15})";
  const char* queued = R"({"op":"automatch_queued","ticket_id":"t"})";
  // Each row is a starting state, one message and the state it must lead to; the last rows hold
  // messages that must change nothing.
  struct Case {
    int from;
    const char* message;
    int to;
  } cases[] = {
      {KNET_AUTOMATCH_IDLE, queued, KNET_AUTOMATCH_QUEUED},
      {KNET_AUTOMATCH_ACCEPTED, queued, KNET_AUTOMATCH_QUEUED},
      {KNET_AUTOMATCH_FAILED, queued, KNET_AUTOMATCH_QUEUED},
      {KNET_AUTOMATCH_IDLE, found, KNET_AUTOMATCH_FOUND},
      {KNET_AUTOMATCH_QUEUED, found, KNET_AUTOMATCH_FOUND},
      {KNET_AUTOMATCH_FAILED, found, KNET_AUTOMATCH_FOUND},
      {KNET_AUTOMATCH_FOUND, R"({"op":"automatch_requeue","titles":[{"pool":2}]})", KNET_AUTOMATCH_QUEUED},
      {KNET_AUTOMATCH_ACCEPTED, R"({"op":"automatch_accept_ok","accept":false})", KNET_AUTOMATCH_IDLE},
      {KNET_AUTOMATCH_FOUND, R"({"op":"automatch_accept_ok"})", KNET_AUTOMATCH_ACCEPTED},
      {KNET_AUTOMATCH_QUEUED, R"({"op":"automatch_cancelled"})", KNET_AUTOMATCH_IDLE},
      {KNET_AUTOMATCH_FOUND, R"({"op":"joined","lobby_id":"L"})", KNET_AUTOMATCH_IDLE},
      {KNET_AUTOMATCH_ACCEPTED, R"({"op":"lobby_closed"})", KNET_AUTOMATCH_IDLE},
      {KNET_AUTOMATCH_QUEUED, R"({"op":"left"})", KNET_AUTOMATCH_IDLE},
      {KNET_AUTOMATCH_FOUND, R"({"op":"kicked"})", KNET_AUTOMATCH_IDLE},
      {KNET_AUTOMATCH_QUEUED, R"({"op":"error","code":"queue_full"})", KNET_AUTOMATCH_FAILED},
      {KNET_AUTOMATCH_FOUND, R"({"op":"error","code":"already_in_lobby"})", KNET_AUTOMATCH_FAILED},
      {KNET_AUTOMATCH_ACCEPTED, R"({"op":"error","code":"need_disc_fp"})", KNET_AUTOMATCH_FAILED},
      {KNET_AUTOMATCH_QUEUED, R"({"op":"error","code":"no_such_lobby"})", KNET_AUTOMATCH_QUEUED},
      {KNET_AUTOMATCH_IDLE, R"({"op":"error","code":"queue_full"})", KNET_AUTOMATCH_IDLE},
      {KNET_AUTOMATCH_IDLE, R"({"op":"automatch_status","queued_secs":9})", KNET_AUTOMATCH_IDLE},
      {KNET_AUTOMATCH_QUEUED, R"({"op":"automatch_rtt_ok"})", KNET_AUTOMATCH_QUEUED},
  };
  for (const auto& c : cases) {
    // Everything is cleared before the state is set by hand, so a row depends on its own starting
    // state and not on the order of the table.
    forget_automatch();
    g_lobby_am.state = c.from;
    feed(c.message);
    EXPECT_EQ(knet_lobby_automatch_state(), c.to) << c.from << " " << c.message;
  }
  // Status counts only while queued; "joined" from an offer marks the room.
  forget_automatch();
  g_lobby_am.state = KNET_AUTOMATCH_QUEUED;
  feed(R"({"op":"automatch_status","queued_secs":9,"titles":[{"pool":5}]})");
  EXPECT_EQ(knet_lobby_automatch_queued_secs(), 9);
  EXPECT_EQ(knet_lobby_automatch_pool(), 5);
  // A status without the fields keeps the values from the one before and does not reset them to
  // zero.
  feed(R"({"op":"automatch_status"})");
  EXPECT_EQ(knet_lobby_automatch_queued_secs(), 9);
  EXPECT_EQ(knet_lobby_automatch_pool(), 5);
  g_lobby_am.state = KNET_AUTOMATCH_ACCEPTED;
  feed(R"({"op":"joined","lobby_id":"L"})");
  EXPECT_EQ(knet_lobby_automatch_room(), 1);
  // Leaving the room takes the automatch mark away, so a room entered later by hand is not
  // mistaken for a match.
  feed(R"({"op":"left"})");
  EXPECT_EQ(knet_lobby_automatch_room(), 0);
  // Error codes fail a request that is still outstanding.
  forget_automatch();
  // The state is still idle here; the open request alone is enough for the error to count.
  g_lobby_am.queue_request_outstanding = 1;
  // Without a number of seconds the sentence leaves it out. The same code with 30 puts the number
  // in front.
  feed(R"({"op":"error","code":"cooldown"})");
  EXPECT_STREQ(knet_lobby_automatch_error(), "Cooldown For Declining");
  g_lobby_am.state = KNET_AUTOMATCH_QUEUED;
  feed(R"({"op":"error","code":"cooldown","retry_secs":30})");
  EXPECT_STREQ(knet_lobby_automatch_error(), "30 Second Cooldown For Declining");
}

TEST_F(Automatch, EveryCodeOfTheTableHasItsSentence) {
  // The last two rows close the code's string early and add fields of their own: the loop's
  // closing quote ends the extra x field, giving code cooldown with retry_secs 30. A negative time
  // is treated like none.
  const std::pair<const char*, const char*> codes[] = {
      {"need_account", "Sign in to use automatch"},
      {"automatch_off", "This server has no automatch queues"},
      {"already_queued", "This account is already in a queue"},
      {"already_in_lobby", "Leave the room first"},
      {"unknown_ruleset", "That queue type is gone -- refresh"},
      {"need_disc_fp", "The server needs a ROM fingerprint this build did not send"},
      {"version_not_pooled", "This release is not the one this queue pools"},
      {"mods_not_pooled", "Turn off sim-affecting mods to queue"},
      {"slots_not_pooled", "Automatch is two-player only"},
      {"queue_full", "The queue is full -- try again shortly"},
      {"cooldown\",\"retry_secs\":30,\"x\":\"", "30 Second Cooldown For Declining"},
      {"cooldown\",\"retry_secs\":-4,\"x\":\"", "Cooldown For Declining"},
  };
  for (const auto& [code, sentence] : codes) {
    forget_automatch();
    g_lobby_am.queue_request_outstanding = 1;
    feed(std::string("{\"op\":\"error\",\"code\":\"") + code + "\"}");
    EXPECT_EQ(knet_lobby_automatch_state(), KNET_AUTOMATCH_FAILED) << code;
    EXPECT_STREQ(knet_lobby_automatch_error(), sentence) << code;
    EXPECT_EQ(g_lobby_am.queue_request_outstanding, 0) << code;
  }
  // A code outside the table fails nothing and stays the last error code.
  forget_automatch();
  // An open request is not failed by every error: this code belongs to rooms, so the request stays
  // open and waits for its own answer.
  g_lobby_am.queue_request_outstanding = 1;
  feed(R"({"op":"error","code":"lobby_full"})");
  EXPECT_EQ(knet_lobby_automatch_state(), KNET_AUTOMATCH_IDLE);
  EXPECT_EQ(g_lobby_am.queue_request_outstanding, 1);
  EXPECT_STREQ(g_lobby.join.error, "lobby_full");
}

// The probe against a socket the test holds as the endpoint.
struct UdpEnd {
  // The address starts with port 0, so the bind picks a free one and getsockname writes it back
  // for port().
  int fd = -1;
  sockaddr_in addr{};
  UdpEnd() {
    fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t n = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &n);
    // A receive gives up after two seconds, so a probe that was not sent fails the test and does
    // not hang it.
    timeval tv{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~UdpEnd() { ::close(fd); }
  int port() const { return ntohs(addr.sin_port); }
};

TEST_F(Automatch, OnlyTheEndpointsReplyWithTheNonceCounts) {
  UdpEnd end, other;
  // Of the two rulesets only the one with an id is kept, and naming an endpoint is enough to start
  // the probe.
  feed("{\"op\":\"automatch_rulesets_ok\",\"probe\":{\"endpoint\":\"127.0.0.1:" + std::to_string(end.port()) +
       "\",\"magic\":305419896},\"rulesets\":[{\"id\":\"x\"},{\"label\":\"no id\"}]}");
  EXPECT_EQ(knet_lobby_automatch_ruleset_count(), 1);
  // A time other than 0 means a probe is on its way; it returns to 0 when the probe is answered or
  // given up.
  ASSERT_NE(g_lobby_am.probe_sent_ms, 0u);
  uint8_t d[64];
  sockaddr_in from{};
  socklen_t fl = sizeof from;
  ASSERT_EQ(::recvfrom(end.fd, d, sizeof d, 0, reinterpret_cast<sockaddr*>(&from), &fl), 14);
  // The magic from the message comes first, low byte first: 305419896 is 0x12345678, so d[0] is
  // 0x78.
  EXPECT_EQ(d[0] | d[1] << 8 | d[2] << 16 | static_cast<uint32_t>(d[3]) << 24, 305419896u);
  // The message named no type, so the default 200 follows in bytes 4 and 5. The nonce lies between
  // these and the four zero bytes at the end.
  EXPECT_EQ(d[4] | d[5] << 8, 200);
  EXPECT_EQ(d[10] | d[11] | d[12] | d[13], 0);
  auto reply = [&](int fd, const uint8_t* data, size_t n) {
    ::sendto(fd, data, n, 0, reinterpret_cast<sockaddr*>(&from), fl);
  };
  uint8_t wrong[14];
  std::memcpy(wrong, d, 14);
  // Byte 8 is part of the nonce, so a single changed bit there makes the reply belong to some
  // other probe.
  wrong[8] ^= 1;
  // Each of the three replies fails one condition only: the length, the nonce or the sender's
  // address.
  reply(end.fd, d, 9);       // too short
  reply(end.fd, wrong, 14);  // another nonce
  reply(other.fd, d, 14);    // another sender
  // Moved before any reply is read, so a reply wrongly accepted would show as 37 in the check for
  // -1.
  g_mono += 37;
  // Gives the packets about 50 ms of real time to arrive and be read, so that -1 afterwards means
  // refused and not late.
  for (int i = 0; i < 50; i++) {
    knet_lobby_pump();
    usleep(1000);
  }
  EXPECT_EQ(g_lobby_am.probe_rtt_ms, -1);
  // The refused replies did not end the probe, so the right one can still be counted.
  ASSERT_NE(g_lobby_am.probe_sent_ms, 0u);
  reply(end.fd, d, 10);  // ten bytes with the nonce are enough
  for (int i = 0; i < 200 && g_lobby_am.probe_rtt_ms < 0; i++) {
    knet_lobby_pump();
    usleep(1000);
  }
  EXPECT_EQ(g_lobby_am.probe_rtt_ms, 37);
  EXPECT_EQ(g_lobby_am.probe_sent_ms, 0u);
  // Measured once per process: the next rulesets send no probe.
  feed("{\"op\":\"automatch_rulesets_ok\",\"rulesets\":[{\"id\":\"x\"}]}");
  // A latency is already known, so rulesets arriving later find nothing to measure.
  EXPECT_EQ(g_lobby_am.probe_sent_ms, 0u);
}

TEST_F(Automatch, AProbeWithoutAnswerTimesOutAfter2000Ms) {
  UdpEnd end;
  // The queued answer can name an endpoint as well as the rulesets can, and here it also sets the
  // type, 7 in place of 200.
  feed("{\"op\":\"automatch_queued\",\"ticket_id\":\"t\",\"probe\":{\"endpoint\":\"127.0.0.1:" +
       std::to_string(end.port()) + "\",\"type\":7}}");
  ASSERT_NE(g_lobby_am.probe_sent_ms, 0u);
  uint8_t d[64];
  ASSERT_EQ(::recv(end.fd, d, sizeof d, 0), 14);
  EXPECT_EQ(d[4] | d[5] << 8, 7);
  // The timeout is reported on stderr only, so the output is captured around the two pumps that
  // surround the limit.
  testing::internal::CaptureStderr();
  // Exactly 2,000 ms after sending the probe is still waiting; the one millisecond added below
  // ends it.
  g_mono += 2000;
  knet_lobby_pump();
  EXPECT_NE(g_lobby_am.probe_sent_ms, 0u);
  g_mono += 1;
  knet_lobby_pump();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_lobby_am.probe_sent_ms, 0u);
  // Stays -1, so a probe that timed out cannot be mistaken for a latency of zero.
  EXPECT_EQ(g_lobby_am.probe_rtt_ms, -1);
  EXPECT_NE(err.find("knet_lobby: automatch probe timed out (127.0.0.1:" + std::to_string(end.port()) +
                     ") -- queueing without a latency estimate"),
            std::string::npos)
      << err;
  // An endpoint without a port is not taken.
  feed(R"({"op":"automatch_queued","probe":{"endpoint":"10.0.0.1:"}})");
  // The earlier host is still there, so the endpoint without a port was passed over as a whole and
  // not stored in part.
  EXPECT_STREQ(g_lobby_am.probe_host, "127.0.0.1");
}

TEST_F(Automatch, PongsAreSmoothedAndReportedWhenTheyMove) {
  ASSERT_TRUE(connect_ready(url()));
  // Waits until the connection's own first ping is settled, or its pong would be counted as a
  // sample of the table.
  ASSERT_TRUE(pump_until([] { return !g_lobby.ping_outstanding && !g_lobby.ping_wanted; }));
  // With -1 there is no average yet, so the first sample is taken whole.
  g_lobby.server_rtt_ms = -1;
  g_lobby.server_rtt_reported = -1;
  struct Case {
    unsigned sample_ms;
    int smoothed;
    bool reported;
  } cases[] = {{100, 100, true}, {200, 125, true}, {127, 126, false}, {3000, 595, true}};
  for (const auto& c : cases) {
    g_lobby.ping_wanted = 1;
    ASSERT_TRUE(pump_until([] { return g_lobby.ping_outstanding != 0; }));
    const int reported = g_lobby.server_rtt_reported;
    // The clock moves only while the ping is open, so the sample is exactly this amount, whatever
    // the real network took.
    g_mono += c.sample_ms;
    ASSERT_TRUE(pump_until([] { return g_lobby.ping_outstanding == 0; }));
    EXPECT_EQ(knet_lobby_server_rtt_ms(), c.smoothed) << c.sample_ms;
    // When nothing was reported, the value from before the ping must still stand, even though the
    // average itself has moved.
    EXPECT_EQ(g_lobby.server_rtt_reported, c.reported ? c.smoothed : reported) << c.sample_ms;
  }
  // A pong with no ping outstanding changes nothing.
  feed(R"({"op":"pong"})");
  EXPECT_EQ(knet_lobby_server_rtt_ms(), 595);
}

}  // namespace
