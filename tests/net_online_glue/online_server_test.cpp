// The glue against one local lobby server tool (signing anyone in) and
// scripted raw peers: connect and sign-in, create, list scopes, settings by
// role, automatch refusals, the unattended lobby run's edge cases, and the
// self-test tool's two processes meeting and playing the demo.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "glue_support.h"
#include "lobby_support.h"
#include "selftest_support.h"

extern "C" {
#include "net/account/knet_account.h"
}

using namespace glue_test;
using lobby_test::monotonic_ms;

namespace {

// The static starts the tool on the first call, and the later tests in this process share it. Its
// rooms and its output outlive a single test, so a test that reads the output compares with a
// count it took beforehand.
lobby_test::Server& server() {
  static lobby_test::Server s({"--auto-approve", "--sort-keys"});
  return s;
}

// The sign-in page opens in no browser: an opener that only succeeds.
const std::string& fake_opener_path() {
  // The lambda runs once, on the first call, so the script is written a single time and later
  // calls only return the folder.
  static const std::string dir = [] {
    const std::string d = nph_test::user_dir() + "/bin";
    mkdir(d.c_str(), 0700);
    // The stream is a temporary and closes at the end of this statement, so the script is complete
    // on disk before chmod makes it executable.
    std::ofstream(d + "/xdg-open") << "#!/bin/sh\nexit 0\n";
    chmod((d + "/xdg-open").c_str(), 0700);
    return d;
  }();
  return dir;
}

// Putting the fake opener's folder first in PATH makes a lookup of xdg-open find it before a real
// one. The variables belong to the test process, so this has to run before the module is set up or
// a child is started.
void quiet_network() {
  const std::string path = fake_opener_path() + ":" + lobby_test::env("PATH");
  setenv("PATH", path.c_str(), 1);
  setenv("KNET_HOST_RELAY_NO_ROUTER", "1", 1);
  // The relay sentence test expects exactly this address, marked "(env)", so the two must change
  // together.
  setenv("KNET_HOST_RELAY_ENDPOINT", "127.0.0.1:7777", 1);
}

// Each round pumps the module first and asks the condition after, so the condition sees what that
// pump brought in. A condition that is always false turns this into pumping for a fixed time, as
// the desync test does with 300 ms.
bool pump_until(RovezoLauncherCNetplayCallbacks* t, const std::function<bool()>& pred, unsigned ms = 8000) {
  for (const auto until = monotonic_ms() + ms; monotonic_ms() < until;) {
    t->pump(t->context);
    if (pred()) return true;
    usleep(2000);
  }
  // The deadline can pass during the sleep, so the condition gets one last look, without another
  // pump.
  return pred();
}

// The account may still be busy at the start, so that has to settle before the state is worth
// reading. A login begins only when the account is not signed in already, which lets each test
// call this whatever ran before it. The two waits allow up to 10 seconds apiece.
bool signed_in(RovezoLauncherCNetplayCallbacks* t) {
  pump_until(t, [] { return knet_account_state() != KNET_ACCOUNT_BUSY; }, 10000);
  if (knet_account_state() == KNET_ACCOUNT_SIGNED_IN) return true;
  if (t->account_login_begin(t->context) != 0) return false;
  return pump_until(t, [] { return knet_account_state() == KNET_ACCOUNT_SIGNED_IN; }, 10000);
}

// The module configured for "G" 1.2 on the tool, signed in and connected.
RovezoLauncherCNetplayCallbacks* online(const RovezoNetplayHostConfig& c = config(),
                                        const RovezoNetplayOnline* table = nullptr) {
  quiet_network();
  if (server().url.empty()) return nullptr;
  auto* t = setup(c, table);
  if (!t) return nullptr;
  t->set_url(t->context, server().url.c_str());
  // Sign-in comes before connect because connect answers -1 with "login_required" while the
  // account is signed out.
  if (!signed_in(t) || t->connect(t->context) != 0) return nullptr;
  // A 0 from connect does not yet mean a usable lobby. The ready state arrives through pumping,
  // and a connection that never gets there is handed to the caller as null, like the earlier
  // failures.
  return pump_until(t, [] { return knet_lobby_ready() != 0; }) ? t : nullptr;
}

// A raw peer hosting a room of game "G" until killed.
std::vector<std::string> raw_host_args(const std::string& name, const char* game = "G") {
  // The script says hello, creates a two-slot room, waits for the server's "created" and then
  // sleeps 60 seconds to keep the room open. The names are pasted into the JSON as they are, so
  // they must hold no quotes or backslashes.
  const std::string g = game;
  return {server().url, "script",
          R"([{"send":{"op":"hello","display_name":"raw","game_name":")" + g + R"("}},)"
          R"({"send":{"op":"create","name":")" + name + R"(","game_name":")" + g +
              R"(","game_version":"1.2","max_slots":2,"host_bind":"0.0.0.0:7790","display_name":"raw"}},)"
          R"({"wait":"created"},{"sleep":60}])"};
}

// The first row with the name wins, which matters when two rooms share one. Rows are read straight
// into out, so after a false answer it may hold some other room's row.
bool row_named(RovezoLauncherCNetplayCallbacks* t, const std::string& name, RovezoLauncherCNetplayLobby* out) {
  const int n = t->list_count(t->context);
  for (int i = 0; i < n; ++i)
    if (t->list_get(t->context, i, out) && name == out->name) return true;
  return false;
}

// Asks for the list again every 200 ms until the room shows.
bool listed(RovezoLauncherCNetplayCallbacks* t, const std::string& name, RovezoLauncherCNetplayLobby* row) {
  uint64_t next = 0;
  return pump_until(t, [&] {
    // The comma keeps both steps under the if. As next starts at 0, the first request goes out on
    // the first round; after that the rows are looked at on each round while requests stay 200 ms
    // apart.
    if (monotonic_ms() >= next) t->request_list(t->context), next = monotonic_ms() + 200;
    return row_named(t, name, row);
  });
}

class OnlineGlue : public ::testing::Test {
 protected:
  // This runs after a failed ASSERT as well, so the next test starts with the module shut down and
  // the driven clock removed. Tests that loop also shut down themselves, so the shutdown here can
  // be a second one.
  void TearDown() override {
    rovezo_netplay_host_shutdown();
    rovezo_netplay_auto_launch_set_clock(nullptr, nullptr);
  }
};

// Runs first: the account is still signed out.
TEST_F(OnlineGlue, ConnectWaitsForTheAccountThenClearsLoginRequired) {
  quiet_network();
  ASSERT_FALSE(server().url.empty());
  auto* t = setup();
  ASSERT_NE(t, nullptr);
  t->set_url(t->context, server().url.c_str());
  // The result is not checked here because the assertion on the next line fails anyway if the
  // account is still busy.
  pump_until(t, [] { return knet_account_state() != KNET_ACCOUNT_BUSY; });
  ASSERT_EQ(knet_account_state(), KNET_ACCOUNT_SIGNED_OUT);
  EXPECT_EQ(t->connect(t->context), -1);
  EXPECT_STREQ(t->last_error(t->context), "login_required");
  EXPECT_EQ(knet_lobby_connected(), 0);
  ASSERT_TRUE(signed_in(t)) << knet_account_error();
  // The same connect that was refused now passes, and it also has to empty the error text left by
  // the refusal.
  EXPECT_EQ(t->connect(t->context), 0);
  EXPECT_STREQ(t->last_error(t->context), "");
  EXPECT_TRUE(pump_until(t, [] { return knet_lobby_ready() != 0; }));
}

TEST_F(OnlineGlue, CreateFillsAnEmptyBindAndAsksForSeatsWithinTheLimit) {
  // The seats asked of the server are held between 2 and 4: a wish for 6 becomes 4, a wish for 1
  // becomes 2, and 3 passes unchanged.
  struct Case {
    int seats, asked;
  } cases[] = {{6, 4}, {1, 2}, {3, 3}};
  for (const auto& c : cases) {
    auto* t = online();
    ASSERT_NE(t, nullptr);
    const std::string name = "seats-" + std::to_string(c.seats);
    // The buffer goes in empty and create writes the address it chose back into it, which is why
    // it is an array with a size and not a constant.
    char bind[64] = "";
    ASSERT_EQ(t->create(t->context, name.c_str(), bind, sizeof bind, "", nullptr, 0, c.seats), 0);
    EXPECT_STREQ(bind, "0.0.0.0:7777");
    ASSERT_TRUE(pump_until(t, [&] { return t->in_lobby(t->context) == 1; }));
    RovezoLauncherCNetplayLobby row;
    ASSERT_TRUE(listed(t, name, &row)) << name;
    // The count is checked twice, in the row the server lists and in the room as its host sees it,
    // so a limit applied on one side alone would show.
    EXPECT_EQ(row.seats, c.asked) << name;
    EXPECT_EQ(t->lobby_max_slots(t->context), c.asked) << name;
    EXPECT_EQ(t->is_host(t->context), 1);
    rovezo_netplay_host_shutdown();
  }
}

TEST_F(OnlineGlue, ScopesSplitServerRowsFromLanRows) {
  lobby_test::Peer a(server().dir, "scope_a", raw_host_args("scope-room"));
  auto* t = online();
  ASSERT_NE(t, nullptr);
  RovezoLauncherCNetplayLobby row;
  ASSERT_TRUE(listed(t, "scope-room", &row));
  // The baseline is the lobby's own count and not 1, because other rooms may be open on the shared
  // server. No pump runs between this count and the comparisons below.
  const int servers = knet_lobby_list_count();
  ASSERT_GE(servers, 1);
  // Scope 2 keeps the server's rows, scope 1 the LAN rows and scope 0 both. With no LAN room open,
  // scope 0 therefore counts the same as scope 2.
  t->list_scope_set(t->context, 2);
  EXPECT_EQ(t->list_count(t->context), servers);
  EXPECT_TRUE(row_named(t, "scope-room", &row));
  t->list_scope_set(t->context, 1);
  EXPECT_EQ(t->list_count(t->context), 0) << "no LAN room is open";
  EXPECT_FALSE(row_named(t, "scope-room", &row));
  t->list_scope_set(t->context, 0);
  EXPECT_EQ(t->list_count(t->context), servers);
}

TEST_F(OnlineGlue, RelayViaIceIsOffWithoutTheHub) {
  // A copy of the lobby table with one entry replaced, so the shared table stays as it is. The
  // lambda captures nothing and can therefore stand in as a plain function pointer.
  RovezoNetplayOnline no_hub = *rovezo_netplay_online_lobby();
  no_hub.host_ice_available = [] { return 0; };
  // The glue's own table (null) installs the hub when this build has one.
  for (const RovezoNetplayOnline* table : std::vector<const RovezoNetplayOnline*>{nullptr, &no_hub}) {
    auto* t = online(config(), table);
    ASSERT_NE(t, nullptr);
    // The setter answers 0 even where no hub exists; whether the wish took effect shows only in
    // the getter. Without the hub that reads 0, otherwise it matches what this build has
    // available.
    EXPECT_EQ(t->relay_via_ice_set(t->context, 1), 0);
    EXPECT_EQ(t->relay_via_ice_get(t->context), table == &no_hub ? 0 : knet_host_ice_available());
    char bind[64] = "";
    ASSERT_EQ(t->create(t->context, "hub-room", bind, sizeof bind, "", nullptr, 0, 2), 0);
    ASSERT_TRUE(pump_until(t, [&] { return t->in_lobby(t->context) == 1; }));
    // Asked again inside the room, since entering one must not change the answer.
    EXPECT_EQ(t->relay_via_ice_get(t->context), table == &no_hub ? 0 : knet_host_ice_available());
    rovezo_netplay_host_shutdown();
  }
}

// The host relay's path sentence of a real room: the announced endpoint.
TEST_F(OnlineGlue, HostRelaySentenceNamesTheAnnouncedEndpoint) {
  auto* t = online();
  ASSERT_NE(t, nullptr);
  // The buffer starts with a character in it, so the empty string expected below proves that the
  // call cleared it.
  char text[400] = "x";
  EXPECT_EQ(t->relay_status(t->context, text, sizeof text), 0) << "outside a room";
  EXPECT_STREQ(text, "");
  // Relay via ICE is turned off before the room is created, so the sentence describes the UDP host
  // relay.
  t->relay_via_ice_set(t->context, 0);
  char bind[64] = "";
  ASSERT_EQ(t->create(t->context, "path-room", bind, sizeof bind, "", nullptr, 0, 2), 0);
  // The count is 0 of 0 because the host is alone in the room. The wait asks for the whole
  // sentence, as an earlier pump may still give another text.
  const std::string want = "You carry the match at 127.0.0.1:7777 (env). Guests who can reach you: 0 of 0.";
  EXPECT_TRUE(pump_until(t, [&] { return t->relay_status(t->context, text, sizeof text) == 1 && want == text; }))
      << text;
}

// A mod runtime of the test: only what automatch asks of it.
std::string g_unapproved, g_allowance;
// Answers what snprintf answers, the length of the full text: 0 for an empty list, and more than
// fits when the buffer is too short.
int fake_unapproved(void*, char* out, int size) { return std::snprintf(out, static_cast<size_t>(size), "%s", g_unapproved.c_str()); }
void fake_allow(void*, const char* text) { g_allowance = text ? text : "(reset)"; }  // null resets it

TEST_F(OnlineGlue, AutomatchRefusesAModOffTheApprovedList) {
  RovezoNetplayModOps mods{};
  mods.unapproved = fake_unapproved;
  mods.set_cosmetic_allow = fake_allow;
  RovezoNetplayHostConfig c = config();
  c.mods = &mods;
  c.disc_fp = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  auto* t = online(c);
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(pump_until(t, [&] { return t->automatch_available(t->context) != 0; }));
  // Two mods are off the list, one per line, and the refusal names only the first.
  g_unapproved = "Big Heads 1.1\nSecond Mod";
  EXPECT_EQ(t->automatch_queue(t->context, ""), -1);
  EXPECT_STREQ(t->automatch_error(t->context), "Big Heads 1.1 is not on this queue's approved list");
  EXPECT_NE(knet_lobby_automatch_state(), KNET_AUTOMATCH_QUEUED);
  g_unapproved.clear();
  // The same connection is accepted once the list is empty, so the mods must be asked at each
  // queue call and not remembered from the refusal.
  EXPECT_EQ(t->automatch_queue(t->context, ""), 0);
  EXPECT_TRUE(pump_until(t, [] { return knet_lobby_automatch_state() == KNET_AUTOMATCH_QUEUED; }));
  // The server lives on after this test, so the queue entry is withdrawn.
  t->automatch_cancel(t->context);
}

// Each setter outside a room, as the host of an online room and as a guest
// of one: its answer, and for the host the caps the server echoes.
TEST_F(OnlineGlue, SettersAnswerByRole) {
  using Set = int (*)(void*, int);
  using Get = int (*)(void*);
  auto* t0 = online();
  ASSERT_NE(t0, nullptr);
  // Each row holds the value to set and the answer expected in each role. Input delay 9, for
  // example, gives -1 outside a room, 0 as host and -1 as guest, while relay host gives 0 in all
  // three. The functions are taken from t0's table and later called with the context of the
  // current setup.
  struct Case {
    const char* name;
    Set set;
    Get get;
    int value, outside, host, guest;
  } cases[] = {
      {"input delay", t0->input_delay_set, t0->input_delay_get, 9, -1, 0, -1},
      {"prediction", t0->input_prediction_set, t0->input_prediction_get, 8, 0, 0, -1},
      {"rollback", t0->rollback_set, t0->rollback_get, 0, 0, 0, -1},
      {"force TURN", t0->force_turn_set, t0->force_turn_get, 1, -1, 0, -1},
      {"force input relay", t0->force_input_relay_set, t0->force_input_relay_get, 1, -1, 0, -1},
      {"relay host", t0->relay_host_set, t0->relay_host_get, 0, 0, 0, 0},
      {"session variant", t0->session_variant_set, t0->session_variant_get, 1, 0, 0, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(c.set(t0->context, c.value), c.outside) << c.name << " outside a room";
  EXPECT_EQ(t0->push_match_caps(t0->context), 0);

  auto* t = online();
  ASSERT_NE(t, nullptr);
  char bind[64] = "";
  ASSERT_EQ(t->create(t->context, "setters", bind, sizeof bind, "", nullptr, 0, 2), 0);
  ASSERT_TRUE(pump_until(t, [&] { return t->in_lobby(t->context) == 1; }));
  for (const auto& c : cases) {
    EXPECT_EQ(c.set(t->context, c.value), c.host) << c.name << " as host";
    // The setter answers before the server has echoed the value, so the getter is polled for up to
    // 3 seconds.
    EXPECT_TRUE(pump_until(t, [&] { return c.get(t->context) == c.value; }, 3000))
        << c.name << " echoed: " << c.get(t->context);
  }
  EXPECT_EQ(t->push_match_caps(t->context), 0);
  // Shutting down ends the host's part, so that the next online can join another room as a guest.
  rovezo_netplay_host_shutdown();

  lobby_test::Peer host(server().dir, "setters_host", raw_host_args("setters-guest"));
  t = online();
  ASSERT_NE(t, nullptr);
  RovezoLauncherCNetplayLobby row;
  ASSERT_TRUE(listed(t, "setters-guest", &row));
  ASSERT_EQ(t->join(t->context, row.id, "", ""), 0);
  ASSERT_TRUE(pump_until(t, [&] { return t->in_lobby(t->context) == 1; }));
  // Read before the loop because the loop tries to set force TURN to 1; the refused call must
  // leave this value alone.
  const int turn = t->force_turn_get(t->context);
  for (const auto& c : cases) EXPECT_EQ(c.set(t->context, c.value), c.guest) << c.name << " as guest";
  EXPECT_EQ(t->force_turn_get(t->context), turn) << "a refused guest keeps the room's value";
  EXPECT_EQ(t->push_match_caps(t->context), 0);
  EXPECT_EQ(t->is_host(t->context), 0);
}

// The match's fork report of the test: always one to tell.
int fork_seen(void*, uint32_t* tick, char* partition, int size, uint32_t* local, uint32_t* peer) {
  *tick = 120;
  std::snprintf(partition, static_cast<size_t>(size), "cpu");
  *local = 0x11111111u;
  *peer = 0x22222222u;
  // Every call reports a fork, so nothing in this source limits the reports. The single report per
  // connection has to come from the module.
  return 1;
}

TEST_F(OnlineGlue, OneDesyncReportReachesTheServerPerConnection) {
  RovezoNetplayHostConfig c = config();
  c.desync_info = fork_seen;
  const std::string line = "lobby_server: desync_report from ";
  const size_t before = count(server().proc.out(), line);
  auto* t = online(c);
  ASSERT_NE(t, nullptr);
  pump_until(t, [&] { return count(server().proc.out(), line) > before; });
  // The extra 300 ms of pumping gives a wrong second report time to reach the server's output
  // before the exact count is checked.
  pump_until(t, [] { return false; }, 300);
  EXPECT_EQ(count(server().proc.out(), line), before + 1);
  rovezo_netplay_host_disconnect();
  // This pump lets the module see the drop before the new connect.
  t->pump(t->context);
  ASSERT_EQ(t->connect(t->context), 0);
  ASSERT_TRUE(pump_until(t, [] { return knet_lobby_ready() != 0; }));
  pump_until(t, [&] { return count(server().proc.out(), line) > before + 1; });
  pump_until(t, [] { return false; }, 300);
  EXPECT_EQ(count(server().proc.out(), line), before + 2) << "a new connection reports again";
  // A reconnect that no pump sees as a drop is a new connection too: the
  // lobby alone is pumped until the new connection is up.
  rovezo_netplay_host_disconnect();
  ASSERT_EQ(t->connect(t->context), 0);
  ASSERT_TRUE(lobby_test::pump_until([] { return knet_lobby_ready() != 0; }));
  t->pump(t->context);
  pump_until(t, [&] { return count(server().proc.out(), line) > before + 2; });
  pump_until(t, [] { return false; }, 300);
  EXPECT_EQ(count(server().proc.out(), line), before + 3) << "a reconnect between two pumps reports again";
}

// The unattended run on the module's driven clock: each sleep moves it.
uint64_t g_clock = 0;
uint64_t driven_now() { return g_clock; }
// Real waits only until the welcome, so the server can answer in time.
void driven_sleep(unsigned ms) {
  // The run's time moves only here, so its measured length is the exact sum of its sleeps, and
  // after the welcome a 60000 ms run passes without real waiting.
  g_clock += ms;
  if (!knet_lobby_ready()) usleep(2000);
}

TEST_F(OnlineGlue, AutoLaunchTimeoutsOnTheDrivenClock) {
  RovezoLauncherCNetplayLaunch l{};
  // A timeout of 500 is not used as given and the run lasts 60000 ms, while 1000 is taken as it
  // is.
  struct Case {
    int timeout;
    uint64_t runs;
  } cases[] = {{500, 60000}, {1000, 1000}};
  for (const auto& c : cases) {
    auto* t = online();
    ASSERT_NE(t, nullptr);
    g_clock = 1000000;
    rovezo_netplay_auto_launch_set_clock(driven_now, driven_sleep);
    testing::internal::CaptureStderr();
    // Nobody hosts the room, so the run ends with -10, the answer for a timeout. The equality
    // below also requires the last sleep to land exactly on the deadline.
    EXPECT_EQ(rovezo_netplay_host_auto_launch("guest", nullptr, "nobody-hosts-this", c.timeout, &l), -10);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_clock - 1000000, c.runs) << c.timeout;
    EXPECT_NE(err.find("[netplay selftest] role=guest stage=connected"), std::string::npos) << err;
    EXPECT_NE(err.find("[netplay selftest] role=guest stage=launch_timeout"), std::string::npos) << err;
    rovezo_netplay_auto_launch_set_clock(nullptr, nullptr);
    rovezo_netplay_host_shutdown();
  }
  // Refused before anything runs, and silently.
  auto* t = online();
  ASSERT_NE(t, nullptr);
  testing::internal::CaptureStderr();
  // Bad arguments answer -1, apart from the -10 of a run that timed out: no launch to fill, a role
  // that is neither host nor guest, and an empty room name.
  EXPECT_EQ(rovezo_netplay_host_auto_launch("guest", nullptr, "room", 1000, nullptr), -1);
  EXPECT_EQ(rovezo_netplay_host_auto_launch("watcher", nullptr, "room", 1000, &l), -1);
  EXPECT_EQ(rovezo_netplay_host_auto_launch("host", nullptr, "", 1000, &l), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr().find("[netplay selftest]"), std::string::npos);
}

TEST_F(OnlineGlue, AutoLaunchGuestFindsOnlyItsGameAndTheFirstOfTwoRooms) {
  lobby_test::Peer other(server().dir, "other_game", raw_host_args("elsewhere", "OtherGame"));
  lobby_test::Peer first(server().dir, "twin_a", raw_host_args("twin"));
  // The second twin starts only after the server has confirmed the first, which fixes the order in
  // which the rooms were created.
  ASSERT_TRUE(first.wait_for("\"op\": \"created\""));
  lobby_test::Peer second(server().dir, "twin_b", raw_host_args("twin"));
  ASSERT_TRUE(second.wait_for("\"op\": \"created\""));
  ASSERT_TRUE(other.wait_for("\"op\": \"created\""));
  RovezoLauncherCNetplayLaunch l{};
  auto* t = online();
  ASSERT_NE(t, nullptr);
  testing::internal::CaptureStderr();
  const uint64_t start = monotonic_ms();
  EXPECT_EQ(rovezo_netplay_host_auto_launch("guest", nullptr, "elsewhere", 1000, &l), -10);
  // No driven clock is set here, so the timeout is measured in real time and must not end early.
  EXPECT_GE(monotonic_ms() - start, 1000u);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("stage=join_sent"), std::string::npos) << "a room of another game is never joined";
  EXPECT_NE(err.find("role=guest stage=launch_timeout"), std::string::npos) << err;
  rovezo_netplay_host_shutdown();

  t = online();
  ASSERT_NE(t, nullptr);
  RovezoLauncherCNetplayLobby row;
  ASSERT_TRUE(listed(t, "twin", &row));
  // The search stops at the first match, so this is the id of the twin that stands earliest in the
  // list. The run below has to pick the same one.
  const std::string first_id = row.id;
  testing::internal::CaptureStderr();
  // The join goes out, but the raw host's script never starts a match, so this run times out too.
  // What counts is the room it tried to join.
  EXPECT_EQ(rovezo_netplay_host_auto_launch("guest", nullptr, "twin", 1500, &l), -10);
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("role=guest stage=join_sent"), std::string::npos) << err;
  EXPECT_STREQ(knet_lobby_join_info()->lobby_id, first_id.c_str());
}

TEST_F(OnlineGlue, AutoLaunchHostWhoseGuestNeverReadiesTimesOut) {
  auto* t = online();
  ASSERT_NE(t, nullptr);
  // A raw guest that joins the run's room once it is listed, and never readies.
  lobby_test::Peer guest(server().dir, "never_ready",
                         {server().url, "script",
                          R"([{"send":{"op":"hello","display_name":"slow","game_name":"G"}},)"
                          R"({"join_named":"lazy"},{"sleep":8}])"});
  RovezoLauncherCNetplayLaunch l{};
  testing::internal::CaptureStderr();
  // The guest's script sleeps 8 seconds, longer than this 4000 ms timeout, so the run fails with
  // the guest still in the room and not because it left.
  EXPECT_EQ(rovezo_netplay_host_auto_launch("host", nullptr, "lazy", 4000, &l), -10);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("role=host stage=ready_sent members=2"), std::string::npos) << err;
  EXPECT_EQ(err.find("stage=start_sent"), std::string::npos) << err;
  EXPECT_NE(err.find("role=host stage=launch_timeout"), std::string::npos) << err;
}

// The host starts an ICE room only once its hub's link to the guest
// answered; a raw guest that readies but never runs ICE holds the start
// back, while the same guest in a UDP room is started at once.
TEST_F(OnlineGlue, AutoLaunchHostStartsAnIceRoomOnlyWithTheGuestsLink) {
  struct Case {
    const char* room;
    int via_ice;
    int result;
  };
  for (const Case& c : {Case{"udp-ready", 0, 0}, Case{"ice-ready", 1, -10}}) {
    // A build without the hub cannot open an ICE room, so only the UDP case runs there.
    if (c.via_ice && !knet_host_ice_available()) continue;
    auto* t = online();
    ASSERT_NE(t, nullptr);
    // The route is chosen before the run, because the run itself creates the room.
    t->relay_via_ice_set(t->context, c.via_ice);
    const std::string room = c.room;
    lobby_test::Peer guest(server().dir, room,
                           {server().url, "script",
                            R"([{"send":{"op":"hello","display_name":"eager","game_name":"G"}},)"
                            R"({"join_named":")" + room + R"("},{"send":{"op":"set_ready","ready":true}},{"sleep":8}])"});
    RovezoLauncherCNetplayLaunch l{};
    testing::internal::CaptureStderr();
    EXPECT_EQ(rovezo_netplay_host_auto_launch("host", nullptr, c.room, 3000, &l), c.result) << c.room;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("role=host stage=ready_sent members=2"), std::string::npos) << err;
    // Ties the start to the result in both directions: a run that answers 0 must have sent it, and
    // one that answers -10 must not have.
    EXPECT_EQ(err.find("stage=start_sent") != std::string::npos, c.result == 0) << c.room << "\n" << err;
    rovezo_netplay_host_shutdown();
  }
}

}  // namespace

namespace {

// The README's two commands, with the dummy drivers and 300 ticks: the
// self-test tool in each role meets in one room, prints the launch and
// runs the program with the match's options.
TEST(LobbySelftest, HostAndGuestMeetThenPlayTheDemo) {
  quiet_network();
  ASSERT_FALSE(server().url.empty());
  const std::string dir = nph_test::user_dir() + "/selftest";
  mkdir(dir.c_str(), 0700);
  const std::vector<std::string> command = selftest_test::demo_command();
  lobby_test::ChildProcess::Env common = {{"KNET_LOBBY_URL", server().url},
                                          {"SDL_VIDEODRIVER", "dummy"},
                                          {"SDL_AUDIODRIVER", "dummy"},
                                          {"TOVA_LOBBY_SELFTEST_TIMEOUT_MS", "20000"}};
  selftest_test::Side sides[2] = {{"host", {}}, {"guest", {}}};
  // Both processes are started before either is waited for, because each needs the other in the
  // room to finish.
  for (selftest_test::Side& s : sides) {
    std::vector<std::string> argv = {TOVA_LOBBY_SELFTEST, s.role, "demo-room"};
    argv.insert(argv.end(), command.begin(), command.end());
    auto env = common;
    // Each side gets its own user folder, so the two keep separate files. The comparison at the
    // end looks for the paired files under these same two names.
    env.push_back({"XDG_CONFIG_HOME", dir + "/" + s.role});
    if (s.role == "guest") env.push_back({"KNET_HOST_RELAY_ENDPOINT", ""});
    ASSERT_TRUE(s.proc.start(argv, env, dir + "/" + s.role + ".out", dir + "/" + s.role + ".err"));
  }
  // The 60 seconds are counted anew for each side and exceed the tool's own 20000 ms timeout, so
  // sides that fail to meet can end by themselves and leave their output to read.
  for (selftest_test::Side& s : sides) s.proc.wait_until(monotonic_ms() + 60000);
  // Checks both exit codes, the slots (0 for the host, 1 for the guest) and that the session ids
  // agree, then hands on the id that the host's paired file carries in its name.
  const std::string session = selftest_test::expect_launches(sides);
  // This line shows that the tool went on to run the program with the match's options, the step
  // that follows the lobby part.
  for (selftest_test::Side& s : sides)
    EXPECT_NE(s.proc.out().find("options --netplay-bind "), std::string::npos) << s.proc.out();
  selftest_test::expect_equal_pairs(dir, session);
}

}  // namespace
