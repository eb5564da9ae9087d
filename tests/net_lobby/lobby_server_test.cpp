// The lobby client against the local lobby server tool on loopback (one
// tool for the binary, keys sorted), with scripted raw peers where a case
// needs other members.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <set>

#include "lobby_support.h"
#include "tova_process.h"

namespace {

using namespace lobby_test;

Server& server() {
  static Server s({"--sort-keys", "--turn", "turnuser:turnpass@127.0.0.1:3478", "--turn-ttl", "3600"});
  return s;
}

// The tests advance mono in milliseconds and wall in seconds: twenty steps of 400 on mono make 8
// s, and wall is set against a lifetime of 3600.
struct DrivenClock {
  uint64_t mono = 1000000;
  uint64_t wall = 1700000000;
};
// The client gets this object's address as the clock context, so it has to outlive every test that
// installs it. Such tests first assign a new DrivenClock, because an earlier one may have moved
// the time.
DrivenClock g_clock;
uint64_t mono_fn(void* c) { return static_cast<DrivenClock*>(c)->mono; }
uint64_t wall_fn(void* c) { return static_cast<DrivenClock*>(c)->wall; }

class LobbyServer : public ::testing::Test {
 protected:
  // The client's settings outlive a test and TearDown only disconnects, so a clock, hub, launch
  // block or identity from the test before is undone here. The url is empty if the tool did not
  // start or printed no address within ten seconds; the test then stops before it connects.
  void SetUp() override {
    ASSERT_FALSE(server().url.empty());
    knet_lobby_set_clock(nullptr, nullptr, nullptr);
    knet_lobby_set_ice_hub(nullptr);
    knet_lobby_set_launch_blocked(0);
    knet_lobby_set_game_identity("G", "1.2");
  }
  // This runs even after a failed ASSERT has left the test body early, so the next test does not
  // begin on an open connection.
  void TearDown() override { knet_lobby_disconnect(); }
  std::string url() { return server().url; }
  std::string dir() { return server().dir; }
};

// Keys are quoted here, but values go in as raw JSON, so a text value brings its own quotes: the
// pair wait and "joined", quotes included, gives [{"wait":"joined"}]. The comma is left out while
// the text is still just the opening bracket.
std::string json_of(const std::vector<std::pair<std::string, std::string>>& steps) {
  std::string s = "[";
  for (const auto& [k, v] : steps) s += (s.size() > 1 ? "," : "") + std::string("{\"") + k + "\":" + v + "}";
  return s + "]";
}

// The name is pasted in unescaped and must need no JSON escaping. The extra text lands behind the
// closing bracket, so callers pass an empty one and add further steps through with(). Port 7790 is
// the one the start test expects in the peer endpoint.
std::string join_steps(const std::string& lobby_id, const std::string& name, const std::string& extra) {
  return json_of({{"send", "{\"op\":\"hello\",\"display_name\":\"" + name + "\",\"game_name\":\"G\"}"},
                  {"send", "{\"op\":\"join\",\"lobby_id\":\"" + lobby_id + "\",\"guest_bind\":\"0.0.0.0:7790\","
                           "\"display_name\":\"" + name + "\",\"game_name\":\"G\",\"game_version\":\"1.2\"}"},
                  {"wait", "\"joined\""}}) + extra;
}

// Appends steps to a step list text.
std::string with(const std::string& steps, const std::string& more) {
  // Drops the final bracket and closes the list again, so steps must end in "]" and hold at least
  // one step: [A] and B become [A,B].
  return steps.substr(0, steps.size() - 1) + "," + more + "]";
}

TEST_F(LobbyServer, BuiltInUrlIsEmptyAndConnectNamesTheVariable) {
  unsetenv("KNET_LOBBY_URL");
  EXPECT_STREQ(knet_lobby_default_url(), "");
  // With a null url, the variable unset and the built-in url empty there is nothing to connect to.
  // The call reports that at once, without a pump.
  EXPECT_EQ(knet_lobby_connect(nullptr), -2);
  EXPECT_NE(std::string(knet_lobby_connect_error()).find("KNET_LOBBY_URL"), std::string::npos);
  EXPECT_EQ(knet_lobby_connected(), 0);
  setenv("KNET_LOBBY_URL", url().c_str(), 1);
  EXPECT_EQ(knet_lobby_connect(nullptr), 0);
  EXPECT_TRUE(pump_until([] { return knet_lobby_ready() != 0; }));
  // The environment belongs to the whole process, so the variable must not stay set for later
  // tests.
  unsetenv("KNET_LOBBY_URL");
}

// The connect returns before the server answers: a port whose queue is full
// drops the opening packet, so only the pump's deadline on the driven clock
// ends the attempt; a named host is looked up beside the caller.
TEST_F(LobbyServer, AConnectNeverWaitsForTheServerAndASilentOneTimesOut) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(tova_test::free_loopback_port(SOCK_STREAM)));
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // The smallest backlog, on a socket that never calls accept, lets a few connections fill the
  // queue.
  ASSERT_EQ(listen(fd, 0), 0);
  // Fill the queue that is never accepted from.
  std::vector<int> fillers;
  for (int i = 0; i < 3; ++i) {
    // Non-blocking, because a connect that finds the queue full would otherwise hang the test. The
    // results do not matter, but the sockets stay open in the vector so that they keep their
    // places in the queue.
    const int f = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    (void)connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(f);
  }
  const std::string silent = "ws://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/";
  g_clock = DrivenClock{};
  knet_lobby_set_clock(mono_fn, wall_fn, &g_clock);
  ASSERT_EQ(knet_lobby_connect(silent.c_str()), 0);
  // Each pump comes before its step, so the last one sees 7600 ms gone. Up to there the attempt
  // must be neither connected nor failed, and the error text stays empty.
  for (int i = 0; i < 20; ++i) {
    knet_lobby_pump();
    g_clock.mono += 400;  // 8 s of driven time
  }
  EXPECT_EQ(knet_lobby_connected(), 0);
  EXPECT_EQ(knet_lobby_ready(), 0);
  EXPECT_STREQ(knet_lobby_connect_error(), "");
  // Asked again while under way, the same connect goes on.
  ASSERT_EQ(knet_lobby_connect(silent.c_str()), 0);
  // Added to the 8000 ms already driven, the full limit puts the clock past the deadline counted
  // from the first connect, so a single pump is enough to end the attempt.
  g_clock.mono += KNET_LOBBY_CONNECT_MS;
  knet_lobby_pump();
  EXPECT_EQ(knet_lobby_connected(), 0);
  EXPECT_NE(std::string(knet_lobby_connect_error()).find("timed out"), std::string::npos)
      << knet_lobby_connect_error();
  for (int f : fillers) close(f);
  close(fd);
  // The driven clock moves only by hand, so it is taken out before the next connection, which runs
  // in real time.
  knet_lobby_set_clock(nullptr, nullptr, nullptr);

  // The server by name.
  std::string named = url();
  const std::size_t host = named.find("127.0.0.1");
  ASSERT_NE(host, std::string::npos);
  named.replace(host, 9, "localhost");
  ASSERT_EQ(knet_lobby_connect(named.c_str()), 0);
  EXPECT_TRUE(pump_until([] { return knet_lobby_ready() != 0; }));
}

TEST_F(LobbyServer, EightMessagesWaitForTheHandshakeAndTheNinthIsDropped) {
  ASSERT_EQ(knet_lobby_connect(url().c_str()), 0);
  // No pump runs between the connect and these sends, so the handshake cannot finish in between
  // and the messages have to wait in the queue.
  for (int i = 1; i <= 9; i++) {
    const std::string text = "q" + std::to_string(i);
    EXPECT_EQ(knet_lobby_send_server_chat(text.c_str()), i <= 8 ? 0 : -1) << text;
  }
  ASSERT_TRUE(pump_until([] { return knet_lobby_server_chat_count() >= 8; }));
  // The extra 300 ms give a ninth line time to arrive, so the exact count after it shows that q9
  // was dropped and not merely late.
  pump_for(300);
  ASSERT_EQ(knet_lobby_server_chat_count(), 8);
  for (int i = 0; i < 8; i++) {
    KNetLobbyChatLine line;
    ASSERT_EQ(knet_lobby_server_chat_get(i, &line), 1);
    EXPECT_EQ(std::string(line.text), "q" + std::to_string(i + 1));
    // Sequence numbers start at 1 while the index starts at 0. Together with the texts they show
    // that the queue went out in order.
    EXPECT_EQ(line.seq, i + 1);
  }
}

// Builds a message of exactly total bytes; the 2 stands for the closing quote and brace. With
// "limit" the head has 42 bytes, so 12287 takes 12243 letters of padding. A total below the head
// plus 2 would wrap the unsigned subtraction.
std::string padded_chat(size_t total, const char* text) {
  std::string head = std::string("{\"op\":\"server_chat\",\"text\":\"") + text + "\",\"pad\":\"";
  return head + std::string(total - head.size() - 2, 'x') + "\"}";
}

TEST_F(LobbyServer, TheLargestMessageGoesOutAndOneByteMoreIsRefused) {
  ASSERT_TRUE(connect_ready(url()));
  EXPECT_EQ(queue_send(padded_chat(12288, "over").c_str()), -1);
  EXPECT_EQ(queue_send(padded_chat(12287, "limit").c_str()), 0);
  ASSERT_TRUE(pump_until([] { return knet_lobby_server_chat_count() >= 1; }));
  KNetLobbyChatLine line;
  ASSERT_EQ(knet_lobby_server_chat_get(0, &line), 1);
  EXPECT_STREQ(line.text, "limit");
  EXPECT_EQ(knet_lobby_connected(), 1);
}

TEST_F(LobbyServer, ASendFailureSticksAndTheNextPumpDisconnects) {
  ASSERT_TRUE(connect_ready(url()));
  knet_lobby_set_display_name("kept");
  // Four bytes are too few for any chat message, so the next send overruns the cap without a
  // server that really stops reading.
  g_lobby.ws.tx.cap_limit = 4;
  EXPECT_EQ(knet_lobby_send_server_chat("first"), -1);
  EXPECT_TRUE(g_lobby.send_failed);
  EXPECT_STREQ(g_lobby.send_failure, "outbound backlog over its cap (server not reading)");
  g_lobby.ws.tx.cap_limit = 0;
  // The small cap is gone by now, so this refusal can only come from the recorded failure. The
  // connection itself is given up in the pump that follows, and the display name and game version
  // survive that.
  EXPECT_EQ(knet_lobby_send_server_chat("second"), -1);
  knet_lobby_pump();
  EXPECT_EQ(knet_lobby_connected(), 0);
  EXPECT_STREQ(knet_lobby_display_name(), "kept");
  EXPECT_STREQ(knet_lobby_game_version(), "1.2");
}

TEST_F(LobbyServer, AConnectWhileConnectedStartsFromAClearedState) {
  ASSERT_TRUE(connect_ready(url(), "again"));
  ASSERT_EQ(knet_lobby_create("first", nullptr, nullptr, nullptr, "0.0.0.0:7777", nullptr, 2), 0);
  ASSERT_TRUE(pump_until([] { return knet_lobby_in_lobby() != 0; }));
  // Copied into a string because the connect below clears the client's own id.
  const std::string old_id = knet_lobby_player_id();
  ASSERT_EQ(knet_lobby_connect(url().c_str()), 0);
  // Checked before any pump, so the old room, members and id must be cleared by the connect call
  // itself and not by a later message.
  EXPECT_EQ(knet_lobby_in_lobby(), 0);
  EXPECT_EQ(knet_lobby_member_count(), 0);
  EXPECT_STREQ(knet_lobby_player_id(), "");
  EXPECT_STREQ(knet_lobby_display_name(), "again");
  ASSERT_TRUE(pump_until([] { return knet_lobby_ready() != 0; }));
  EXPECT_NE(old_id, knet_lobby_player_id());
}

// The requests as written, read from the pre-handshake queue.
TEST_F(LobbyServer, RequestsFollowTheirTemplatesAndBounds) {
  KNetLobbyConfig config = {"G", "1.2", "gba", 4, 0, ""};
  knet_lobby_configure(&config);
  ASSERT_EQ(knet_lobby_connect(url().c_str()), 0);
  struct Case {
    std::function<int()> call;
    const char* expect;
  } cases[] = {
      {[] { return knet_lobby_set_blocks("a;;b\"c;0123456789012345678901234567890123456789"); },
       "{\"op\":\"set_blocks\",\"accounts\":[\"a\",\"b\\\"c\"]}"},
      {[] { return knet_lobby_set_blocks(";;"); }, "{\"op\":\"set_blocks\",\"accounts\":[]}"},
      {[] { return knet_lobby_create("r", nullptr, nullptr, nullptr, nullptr, nullptr, 1); },
       "{\"op\":\"create\",\"name\":\"r\",\"game_name\":\"G\",\"game_version\":\"1.2\",\"password\":\"\","
       "\"max_slots\":2,\"allow_spectators\":false,\"host_bind\":\"0.0.0.0:7777\",\"display_name\":\"tester\"}"},
      {[] { return knet_lobby_create("r", nullptr, nullptr, nullptr, "0.0.0.0:7000", nullptr, 6); },
       "{\"op\":\"create\",\"name\":\"r\",\"game_name\":\"G\",\"game_version\":\"1.2\",\"password\":\"\","
       "\"max_slots\":4,\"allow_spectators\":false,\"host_bind\":\"0.0.0.0:7000\",\"display_name\":\"tester\"}"},
      {[] { return knet_lobby_join("L9", "pw", "0.0.0.0:7001"); },
       "{\"op\":\"join\",\"lobby_id\":\"L9\",\"password\":\"pw\",\"guest_bind\":\"0.0.0.0:7001\","
       "\"display_name\":\"tester\",\"game_name\":\"G\",\"game_version\":\"1.2\"}"},
  };
  knet_lobby_set_display_name("tester");
  for (const auto& c : cases) {
    // Emptying the queue puts each request into entry 0, where the text is compared, and keeps the
    // cases from filling the eight places. Nothing pumps here, so the entry stays unsent.
    g_lobby.pending_count = 0;
    ASSERT_EQ(c.call(), 0) << c.expect;
    ASSERT_EQ(g_lobby.pending_count, 1);
    EXPECT_STREQ(g_lobby.pending[0], c.expect);
  }
  // A guest bind without a usable port picks a free one from 7778 on.
  for (const char* bind : {"0.0.0.0:0", "0.0.0.0:70000", "0.0.0.0", "0.0.0.0:7x"}) {
    g_lobby.pending_count = 0;
    ASSERT_EQ(knet_lobby_join("L9", "", bind), 0);
    const char* at = strstr(g_lobby.pending[0], "\"guest_bind\":\"0.0.0.0:");
    ASSERT_NE(at, nullptr) << bind;
    // The 22 is the length of the searched text, so atoi starts at the first digit of the port.
    // The accepted range, 7778 to 7809, is 32 ports wide.
    EXPECT_GE(atoi(at + 22), 7778) << bind;
    EXPECT_LE(atoi(at + 22), 7809) << bind;
  }
}

// Finds the first "created" message in the peer's output, goes back to the start of its line and
// reads the id from there, since with sorted keys lobby_id stands before op. {"lobby_id": "L9",
// "op": "created"} gives L9; the 13 skips the key, colon, space and opening quote. Without such a
// message the result is empty.
std::string created_lobby_id(Peer& p) {
  const std::string o = p.proc.out();
  const size_t op = o.find("\"op\": \"created\"");
  const size_t line = op == std::string::npos ? op : o.rfind('\n', op);
  const size_t at = op == std::string::npos ? op : o.find("\"lobby_id\": \"", line == std::string::npos ? 0 : line);
  if (at == std::string::npos) return "";
  return o.substr(at + 13, o.find('"', at + 13) - at - 13);
}

TEST_F(LobbyServer, AHostAnswersEachGuestsPingToThatGuestOnly) {
  ASSERT_TRUE(connect_ready(url(), "host"));
  ASSERT_EQ(knet_lobby_create("pings", nullptr, nullptr, nullptr, "0.0.0.0:7777", nullptr, 4), 0);
  ASSERT_TRUE(pump_until([] { return knet_lobby_in_lobby() != 0; }));
  const std::string id = knet_lobby_join_info()->lobby_id;
  std::vector<std::unique_ptr<Peer>> guests;
  for (int i = 0; i < 3; i++) {
    // Each guest sends its own text, 770, 771 or 772, so an answer can be matched to the guest
    // that asked.
    const std::string ping = "{\"op\":\"signal\",\"to_player_id\":\"\",\"type\":100,\"flag\":0,\"text\":\"77" +
                             std::to_string(i) + "\"}";
    const std::string steps = with(join_steps(id, "g" + std::to_string(i), ""),
                                   "{\"sleep\":0.5},{\"send\":" + ping + "},{\"sleep\":1.5}");
    guests.push_back(std::make_unique<Peer>(dir(), "pinger" + std::to_string(i),
                                            std::vector<std::string>{url(), "script", steps}));
  }
  // wait_for pumps the client between its looks at the output, and that is what lets the host
  // answer while the test waits.
  for (auto& g : guests) ASSERT_TRUE(g->wait_for("done")) << g->proc.err() << g->proc.out();
  for (int i = 0; i < 3; i++) {
    // Exactly one answer per guest: if the host's answers went to everyone, each guest would
    // report three.
    EXPECT_EQ(guests[i]->count("\"type\": 101"), 1u) << guests[i]->proc.out();
    EXPECT_EQ(guests[i]->count("\"text\": \"77" + std::to_string(i) + "\""), 1u);
  }
}

TEST_F(LobbyServer, AGuestPingsItsHostEverySecondAndStoresTheRoundTrip) {
  const std::string steps = json_of(
      {{"send", "{\"op\":\"hello\",\"display_name\":\"rawhost\",\"game_name\":\"G\"}"},
       {"send", "{\"op\":\"create\",\"name\":\"ping-host\",\"game_name\":\"G\",\"game_version\":\"1.2\","
                "\"max_slots\":2,\"host_bind\":\"0.0.0.0:7777\"}"},
       {"wait", "\"created\""},
       {"answer_pings", "4"}});
  Peer host(dir(), "rawhost", {url(), "script", steps});
  // The room id is read from the peer's output, so the "created" line has to be there before
  // created_lobby_id is called.
  ASSERT_TRUE(host.wait_for("\"op\": \"created\""));
  ASSERT_TRUE(connect_ready(url(), "guest"));
  ASSERT_EQ(knet_lobby_join(created_lobby_id(host).c_str(), "", "0.0.0.0:7791"), 0);
  ASSERT_TRUE(pump_until([] { return knet_lobby_in_lobby() != 0; }));
  // At one ping a second, 2600 ms hold two or three pings; the upper bound of four leaves room for
  // timing.
  pump_for(2600);
  const size_t pings = host.count("\"type\": 100");
  EXPECT_GE(pings, 2u);
  EXPECT_LE(pings, 4u);
  EXPECT_GE(host.count("\"type\": 102"), 1u);
  EXPECT_GE(knet_lobby_member_latency_ms(0), 0);  // the host's seat: the own round trip
  EXPECT_EQ(knet_lobby_member_latency_ms(1), -1);  // the own seat
  EXPECT_EQ(knet_lobby_member_latency_ms(9), -1);  // below the spectator base
}

TEST_F(LobbyServer, SixtyFourPlayersAreKeptAndEveryNameIsDecoded) {
  // The two numbers are the rooms and players to make. 70 players exceed the 64 that the client
  // keeps, so the exact count below tests the cap.
  Peer crowd(dir(), "players", {url(), "crowd", "0", "70"});
  ASSERT_TRUE(crowd.wait_for("crowd-ready", 20000));
  ASSERT_TRUE(connect_ready(url()));
  ASSERT_TRUE(pump_until([] { return knet_lobby_online_count() >= 64; }));
  EXPECT_EQ(knet_lobby_online_count(), 64);
  std::set<std::string> names;
  for (int i = 0; i < knet_lobby_online_count(); i++) {
    KNetLobbyOnlinePlayer p;
    ASSERT_EQ(knet_lobby_online_get(i, &p), 1);
    names.insert(p.display_name);
  }
  // These names hold braces, an escaped quote, a two-byte UTF-8 letter and a backslash, which a
  // reader that looks for bare delimiters would split. The "3" is a literal of its own because a
  // hex escape would otherwise take it in as another digit.
  for (const char* n : {"a{b0", "c}d1", "q\"uote2", "caf\xc3\xa9" "3", "x\\y4"}) EXPECT_EQ(names.count(n), 1u) << n;
}

TEST_F(LobbyServer, RoomRowsKeepThirtyTwoAndFollowTheVersionFilter) {
  Peer crowd(dir(), "rooms", {url(), "crowd", "36", "0"});
  ASSERT_TRUE(crowd.wait_for("crowd-ready", 20000));
  struct Case {
    const char* version;
    int rows;
  } cases[] = {{"1.2+local", 32}, {"1.2", 18}, {"1.3", 18}, {"", 0}};
  // Of the 36 rooms, 1.2 and 1.3 match 18 each. The version with a plus sign is not held to one
  // version and reaches the cap of 32, and an empty version lists nothing. The identity is set
  // before each connect, which starts again from a cleared state.
  for (const auto& c : cases) {
    knet_lobby_set_game_identity("G", c.version);
    ASSERT_TRUE(connect_ready(url()));
    // With no rows expected the condition can never hold, so the pump runs its full 600 ms to give
    // unwanted rows time to appear. The result is ignored because the count is checked next.
    pump_until([&] { return knet_lobby_list_count() >= c.rows && c.rows > 0; }, c.rows ? 8000 : 600);
    EXPECT_EQ(knet_lobby_list_count(), c.rows) << c.version;
    std::set<std::string> names;
    for (int i = 0; i < knet_lobby_list_count(); i++) {
      KNetLobbyRow r;
      ASSERT_EQ(knet_lobby_list_get(i, &r), 1);
      names.insert(r.name);
      if (c.version[0] && !strchr(c.version, '+')) {
        EXPECT_STREQ(r.game_version, c.version);
      }
    }
    // A list filtered by version holds only some of the rooms, so the special names are looked for
    // in the wide list alone.
    if (c.rows == 32) {
      for (const char* n : {"a{b0", "c}d1", "q\"uote2", "caf\xc3\xa9" "3", "x\\y4"}) EXPECT_EQ(names.count(n), 1u) << n;
    }
  }
}

TEST_F(LobbyServer, AChatTextShapedLikeKeysStaysAnOrdinaryFilteredLine) {
  ASSERT_TRUE(connect_ready(url(), "host"));
  ASSERT_EQ(knet_lobby_create("chat", nullptr, nullptr, nullptr, "0.0.0.0:7777", nullptr, 2), 0);
  ASSERT_TRUE(pump_until([] { return knet_lobby_in_lobby() != 0; }));
  const std::string own = knet_lobby_player_id();
  // Escaped twice, once for C++ and once for JSON, so the guest sends one valid string. Decoded,
  // it reads like the end of the text followed by a system flag and the host's own id. Searching
  // the raw message for those keys would mark the line as a system line or as the host's own.
  const std::string evil = "\\\",\\\"system\\\":true,\\\"from_player_id\\\":\\\"" + own;
  const std::string steps = with(join_steps(knet_lobby_join_info()->lobby_id, "chatter", ""),
                                 "{\"send\":{\"op\":\"chat\",\"text\":\"" + evil + "\"}},{\"sleep\":1}");
  Peer guest(dir(), "chatter", {url(), "script", steps});
  ASSERT_TRUE(pump_until([] { return knet_lobby_chat_count() >= 2; }));
  KNetLobbyChatLine system_line, line;
  ASSERT_EQ(knet_lobby_chat_get(0, &system_line), 1);
  EXPECT_EQ(system_line.system, 1);
  EXPECT_STREQ(system_line.mid, "");
  ASSERT_EQ(knet_lobby_chat_get(1, &line), 1);
  EXPECT_EQ(std::string(line.text), "\",\"system\":true,\"from_player_id\":\"" + own);
  EXPECT_EQ(line.system, 0);
  EXPECT_EQ(line.is_self, 0);
  EXPECT_STRNE(line.mid, "");
  EXPECT_STREQ(line.from_name, "chatter");
  EXPECT_EQ(knet_lobby_send_chat("back"), 0);
  EXPECT_TRUE(guest.wait_for("\"text\": \"back\""));
}

TEST_F(LobbyServer, SeatsAndStartGatesRefuseWithTheirCodes) {
  ASSERT_TRUE(connect_ready(url(), "host"));
  ASSERT_EQ(knet_lobby_create("gates", nullptr, nullptr, nullptr, "0.0.0.0:7777", nullptr, 2), 0);
  ASSERT_TRUE(pump_until([] { return knet_lobby_in_lobby() != 0; }));
  // The client turns these seats down itself with -1, without waiting for the server. Compare seat
  // 64 below, which is sent and brings its error back later.
  for (int seat : {12, 63, 68, -1}) {
    EXPECT_EQ(knet_lobby_kick(seat), -1) << seat;
    EXPECT_EQ(knet_lobby_move(0, seat), -1) << seat;
    EXPECT_EQ(knet_lobby_seat_move_self(seat), -1) << seat;
    EXPECT_EQ(knet_lobby_seat_swap_request(seat), -1) << seat;
  }
  // Moving a seat onto itself is refused too, even for 64, which the kick below accepts as a valid
  // seat.
  EXPECT_EQ(knet_lobby_move(3, 3), -1);
  EXPECT_EQ(knet_lobby_move(64, 64), -1);
  EXPECT_EQ(knet_lobby_kick(64), 0);  // valid for the client; the tool has nobody there
  ASSERT_TRUE(pump_until([] { return std::string(knet_lobby_join_info()->error) == "no_such_slot"; }));
  // The guest stays unready for 1.5 s after joining, which leaves the host time to try a start too
  // early. The last sleep keeps it in the room until the launch has come through.
  const std::string steps = with(join_steps(knet_lobby_join_info()->lobby_id, "slow", ""),
                                 "{\"sleep\":1.5},{\"send\":{\"op\":\"set_ready\",\"ready\":true}},{\"sleep\":3}");
  Peer guest(dir(), "slow", {url(), "script", steps});
  ASSERT_TRUE(pump_until([] { return knet_lobby_member_count() == 2; }));
  EXPECT_EQ(knet_lobby_request_start(nullptr), -1);
  EXPECT_STREQ(knet_lobby_join_info()->error, "peer_not_ready");
  knet_lobby_set_launch_blocked(1);
  // No pump has run since the refusal above, so the client still sees the guest as unready.
  // Getting local_not_ready now shows that the host's own block is looked at before the guests.
  EXPECT_EQ(knet_lobby_request_start(nullptr), -1);
  EXPECT_STREQ(knet_lobby_join_info()->error, "local_not_ready");
  knet_lobby_set_launch_blocked(0);
  ASSERT_TRUE(pump_until([] { return knet_lobby_all_ready() != 0; }));
  EXPECT_EQ(knet_lobby_request_start(nullptr), 0);
  ASSERT_TRUE(pump_until([] { return knet_lobby_launch_pending() != 0; }));
  const KNetLobbyJoinInfo* j = knet_lobby_join_info();
  EXPECT_STREQ(j->bind_endpoint, "0.0.0.0:7777");
  EXPECT_STREQ(j->peer_endpoint, "127.0.0.1:7790");
  KNetLobbyJoinInfo filled;
  EXPECT_EQ(knet_lobby_try_fill_launch(&filled), 1);
}

TEST_F(LobbyServer, MissingModsAndFilesStopTheStartFirst) {
  struct Case {
    const char* offer;  // the guest's mod_offer object, or empty
    const char* code;
  } cases[] = {
      {"", "peer_needs_mods"},
      {R"({"pkgs":[{"id":"m","ver":"1","n":"","f":"a.gba,b.gba","nf":"b.gba"}]})", "peer_needs_files"},
  };
  // Both guests report ready, so only the mods can stop the start. The first sends no mod_offer
  // key at all; the second offers the planned package m in version 1 and is still refused, with
  // the code for files.
  for (const auto& c : cases) {
    ASSERT_TRUE(connect_ready(url(), "host"));
    KNetLobbyMatchCaps caps{};
    caps.valid = caps.rollback = 1;
    caps.input_delay = 6;
    caps.mod_plan_count = 1;
    std::strcpy(caps.mod_plan[0].id, "m");
    std::strcpy(caps.mod_plan[0].ver, "1");
    std::strcpy(caps.mod_plan[0].files, "a.gba,b.gba");
    ASSERT_EQ(knet_lobby_create("mods", nullptr, nullptr, nullptr, "0.0.0.0:7777", &caps, 2), 0);
    ASSERT_TRUE(pump_until([] { return knet_lobby_in_lobby() != 0; }));
    const std::string ready = std::string("{\"op\":\"set_ready\",\"ready\":true") +
                              (c.offer[0] ? std::string(",\"mod_offer\":") + c.offer : "") + "}";
    const std::string steps =
        with(join_steps(knet_lobby_join_info()->lobby_id, "modless", ""), "{\"send\":" + ready + "},{\"sleep\":2}");
    Peer guest(dir(), std::string("mods-") + c.code, {url(), "script", steps});
    // Waiting for everyone to be ready first rules out peer_not_ready as the reason for the
    // refusal.
    ASSERT_TRUE(pump_until([] { return knet_lobby_all_ready() != 0; })) << c.code;
    EXPECT_EQ(knet_lobby_request_start(nullptr), -1) << c.code;
    EXPECT_STREQ(knet_lobby_join_info()->error, c.code);
    // The next case creates its own room, so this one is left before the loop goes on.
    knet_lobby_disconnect();
  }
}

// A host ICE hub that hands out one agent per guest it was told about.
struct FakeHub {
  // Player ids for which hub_take returns null, as if that guest had no agent.
  std::set<std::string> refuse;
  int destroyed = 0;
  int next = 1;
} g_hub;
void* hub_create() { return &g_hub; }
void hub_destroy(void*) {}
void hub_update(void*, const KNetLobbyIceHubRequest*) {}
int hub_ours(int type) { return type >= 131 && type <= 136; }
void hub_push(void*, const char*, int, int, int, const char*) {}
// Returns a made-up handle, 0x1001 for the first guest and one higher each time, so that agents
// are non-null and distinct. Nothing lies behind it and it must not be dereferenced;
// hub_destroy_agent only counts.
KNetIceAgent* hub_take(void*, const char* peer) {
  if (g_hub.refuse.count(peer)) return nullptr;
  return reinterpret_cast<KNetIceAgent*>(static_cast<uintptr_t>(0x1000 + g_hub.next++));
}
void hub_destroy_agent(KNetIceAgent*) { g_hub.destroyed++; }
int hub_rtt(void*, int) { return -1; }
// The entries are matched by position, so their order has to follow the fields of
// KNetLobbyIceHubOps.
const KNetLobbyIceHubOps kHubOps = {hub_create, hub_destroy, hub_update, hub_ours, hub_push,
                                    hub_take, hub_destroy_agent, hub_rtt, nullptr};

TEST_F(LobbyServer, TheIceHandOffNeedsRoomForEverySeatAndLapsesAfterSixtySeconds) {
  knet_lobby_set_ice_hub(&kHubOps);
  g_clock = DrivenClock{};
  knet_lobby_set_clock(mono_fn, wall_fn, &g_clock);
  ASSERT_TRUE(connect_ready(url(), "host"));
  KNetLobbyMatchCaps caps{};
  caps.valid = 1;
  caps.input_delay = 4;
  caps.relay_host = 1;
  caps.rollback = 1;
  ASSERT_EQ(knet_lobby_create("ice", nullptr, nullptr, nullptr, "0.0.0.0:7777", &caps, 3), 0);
  ASSERT_TRUE(pump_until([] { return knet_lobby_in_lobby() != 0; }));
  std::vector<std::unique_ptr<Peer>> guests;
  for (int i = 0; i < 2; i++) {
    const std::string steps = with(join_steps(knet_lobby_join_info()->lobby_id, "ice" + std::to_string(i), ""),
                                   "{\"send\":{\"op\":\"set_ready\",\"ready\":true}},{\"sleep\":6}");
    guests.push_back(std::make_unique<Peer>(dir(), "ice" + std::to_string(i),
                                            std::vector<std::string>{url(), "script", steps}));
  }
  // The member count is needed as well, since everyone present can be ready before the second
  // guest has joined.
  ASSERT_TRUE(pump_until([] { return knet_lobby_all_ready() != 0 && knet_lobby_member_count() == 3; }));
  EXPECT_STREQ(knet_lobby_match_caps()->valid ? "ok" : "", "ok");
  // One guest without an agent: the launch is refused.
  KNetLobbyMember second;
  ASSERT_EQ(knet_lobby_member_get(2, &second), 1);
  g_hub.refuse = {second.player_id};
  // The request itself succeeds. The missing agent shows only once the launch is handled in a
  // later pump, so the error is waited for.
  ASSERT_EQ(knet_lobby_request_start(nullptr), 0);
  ASSERT_TRUE(pump_until([] { return std::string(knet_lobby_join_info()->error) == "ice_not_connected"; }));
  EXPECT_EQ(knet_lobby_launch_pending(), 0);
  EXPECT_NE(std::string(knet_lobby_ice_launch_error()).find("is not connected over ICE"), std::string::npos);
  g_hub.refuse.clear();
  ASSERT_EQ(knet_lobby_request_start(nullptr), 0);
  ASSERT_TRUE(pump_until([] { return knet_lobby_launch_pending() != 0; }));
  EXPECT_EQ(knet_lobby_join_info()->ice_relay, 1);
  KNetIceHubSeat seats[8];
  // A failed take must not use up the launch: one place is too few for two guests, yet the call
  // with eight places below still gets both seats.
  EXPECT_EQ(knet_lobby_ice_take_hub(seats, 1), -1);
  EXPECT_STREQ(knet_lobby_ice_launch_error(), "output array too small for 2 seats");
  EXPECT_EQ(knet_lobby_ice_take_guest_agent(), nullptr);
  EXPECT_EQ(knet_lobby_ice_take_hub(seats, 8), 2);
  EXPECT_EQ(seats[0].seat, 1);
  EXPECT_EQ(seats[1].seat, 2);
  // A second launch left untaken is gone once 60 s pass on the driven clock.
  knet_lobby_clear_launch_pending();
  ASSERT_EQ(knet_lobby_request_start(nullptr), 0);
  ASSERT_TRUE(pump_until([] { return knet_lobby_launch_pending() != 0; }));
  // Agents may have been destroyed earlier in this test, so the count is compared with this value
  // and not with zero.
  const int destroyed = g_hub.destroyed;
  // At exactly 60000 ms the launch is still held; the one millisecond added next drops it and
  // destroys the agents of both guests.
  g_clock.mono += 60000;
  knet_lobby_pump();
  EXPECT_EQ(g_hub.destroyed, destroyed);
  g_clock.mono += 1;
  knet_lobby_pump();
  EXPECT_EQ(g_hub.destroyed, destroyed + 2);
  EXPECT_EQ(knet_lobby_ice_take_hub(seats, 8), -1);
}

TEST_F(LobbyServer, TurnCredentialsHeld3560SecondsAreUsedButRenewed) {
  g_clock = DrivenClock{};
  knet_lobby_set_clock(mono_fn, wall_fn, &g_clock);
  ASSERT_TRUE(connect_ready(url()));
  ASSERT_TRUE(pump_until([] { return knet_lobby_turn_credentials()->valid != 0; }));
  const KNetLobbyTurnCredentials* t = knet_lobby_turn_credentials();
  EXPECT_STREQ(t->turn_host, "127.0.0.1");
  EXPECT_STREQ(t->username, "turnuser");
  EXPECT_EQ(t->ttl_secs, 3600);
  g_clock.wall += 3000;
  // Cleared by hand so that the flag shows whether the next call really asks the server. After
  // 3000 of 3600 s it does not, although it returns 0.
  g_lobby.turn_requested = 0;
  EXPECT_EQ(knet_lobby_request_turn_credentials(), 0);
  EXPECT_EQ(g_lobby.turn_requested, 0);
  // Now 3560 s have passed and 40 remain: the credentials still count as valid, but the call asks
  // for new ones. The last step reaches 3600, where they stop being valid.
  g_clock.wall += 560;
  EXPECT_EQ(knet_lobby_turn_credentials()->valid, 1);
  EXPECT_EQ(knet_lobby_request_turn_credentials(), 0);
  EXPECT_EQ(g_lobby.turn_requested, 1);
  g_clock.wall += 40;
  EXPECT_EQ(knet_lobby_turn_credentials()->valid, 0);
}

}  // namespace
