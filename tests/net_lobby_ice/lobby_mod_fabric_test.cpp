// The mod transfer between two lobby client processes (this binary, run as
// a peer) behind NAT routers of the namespace fabric, the lobby tool and
// coturn in "wan", over real agents: the host packs with the test's export
// hook, the guest installs with the test's install hook, which checks the
// bytes again. One fabric for the binary; needs root.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ice_fabric_skip.h"
#include "mod_digest.h"
#include "lobby_support.h"
#include "netns_fabric.h"

namespace {

using namespace lobby_test;
using netplay_net::NetnsFabric;

constexpr uint32_t kSmall = 3000000;
constexpr uint32_t kEdge = 5u * 1048576u;
constexpr uint32_t kBig = kEdge + 1u;

uint32_t size_of(const char* id) {
  return std::strcmp(id, "big") == 0 ? kBig : std::strcmp(id, "edge") == 0 ? kEdge : kSmall;
}

uint8_t pattern(uint32_t i) { return static_cast<uint8_t>((i * 2654435761u) >> 13); }

int g_frees = 0;
int export_mod(const char* id, const char*, void** data, uint32_t* length, char* sha, size_t sha_size, char*, size_t,
               void*) {
  const uint32_t n = size_of(id);
  auto* p = static_cast<uint8_t*>(std::malloc(n));
  for (uint32_t i = 0; i < n; i++) p[i] = pattern(i);
  *data = p;
  *length = n;
  std::snprintf(sha, sha_size, "%s", sha_hex(p, n).c_str());
  return 1;
}
void free_export(void* data) {
  g_frees++;
  std::free(data);
}
int install_mod(const void* data, uint32_t length, const char* sha, char* id, size_t id_size, char* ver,
                size_t ver_size, char* error, size_t error_size, void*) {
  const auto* p = static_cast<const uint8_t*>(data);
  for (uint32_t i = 0; i < length; i++)
    if (p[i] != pattern(i)) {
      std::snprintf(error, error_size, "byte %u differs", i);
      return 0;
    }
  if (sha_hex(data, length) != sha) return 0;
  std::snprintf(id, id_size, "%s", length == kBig ? "big" : length == kEdge ? "edge" : "m3");
  std::snprintf(ver, ver_size, "1");
  say("installed %u", length);
  return 1;
}

bool wait(const std::function<bool()>& pred, unsigned ms = 60000) { return pump_until(pred, ms); }

int run_host() {
  KNetLobbyMatchCaps caps{};
  caps.valid = 1;
  caps.input_delay = 4;
  caps.mod_plan_count = 3;
  const char* ids[] = {"m3", "big", "edge"};
  for (int i = 0; i < 3; i++) {
    std::strcpy(caps.mod_plan[i].id, ids[i]);
    std::strcpy(caps.mod_plan[i].ver, "1");
  }
  if (knet_lobby_create("mod room", nullptr, nullptr, nullptr, "0.0.0.0:7777", &caps, 2) != 0) return 2;
  if (!wait([] { return knet_lobby_in_lobby() != 0; })) return 3;
  say("room %s", knet_lobby_join_info()->lobby_id);
  if (!wait([] { return knet_lobby_member_count() == 2; })) return 4;
  // Serve until the guest has gone and the transfer has ended.
  wait([] { return knet_lobby_member_count() < 2; }, 150000);
  // A guest that gave up leaves this side's transfer to its own limits.
  const bool guest_stalls = env("LOBBY_MOD_GUEST") == "stall_guest";
  wait([] { return knet_lobby_mod_in_flight()[0] == '\0'; }, guest_stalls ? 500 : 30000);
  char failure[256] = "";
  knet_lobby_mod_failed(failure, sizeof failure);
  say("host frees=%d failure=\"%s\"", g_frees, failure);
  knet_lobby_leave();
  return 0;
}

int run_guest() {
  if (knet_lobby_join(env("LOBBY_MOD_ROOM").c_str(), "", "0.0.0.0:7778") != 0) return 2;
  if (!wait([] { return knet_lobby_in_lobby() != 0 && g_lobby.host_player_id[0]; })) return 3;
  const std::string ids = env("LOBBY_MOD_IDS");
  for (size_t at = 0; at < ids.size();) {
    const size_t comma = ids.find(',', at);
    const std::string one = ids.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    at = comma == std::string::npos ? ids.size() : comma + 1;
    const char* id = one.c_str();
    if (knet_lobby_mod_request(id, "0") != 0) return 4;
    wait([] { return knet_lobby_mod_in_flight()[0] == '\0'; }, 120000);
    char failure[256] = "";
    knet_lobby_mod_failed(failure, sizeof failure);
    say("result %s progress=%d failure=\"%s\"", id, knet_lobby_mod_progress(), failure);
  }
  knet_lobby_leave();
  pump_for(300);
  return 0;
}

// Every role but the plain host and guest runs on the host clock plus a
// skip it adds to, so a round trip is real while limits pass at once.
uint64_t g_skip = 0;
uint64_t skipped_clock(void*) { return monotonic_ms() + g_skip; }
uint64_t clock_now() { return skipped_clock(nullptr); }

// The guest whose clock passes 180,000 ms after the link connected while
// the bytes still flow: the transfer ends with its stall sentence.
int run_stall_guest() {
  if (knet_lobby_join(env("LOBBY_MOD_ROOM").c_str(), "", "0.0.0.0:7778") != 0) return 2;
  if (!wait([] { return knet_lobby_in_lobby() != 0 && g_lobby.host_player_id[0]; })) return 3;
  if (knet_lobby_mod_request("big", "0") != 0) return 4;
  if (!wait([] { return knet_lobby_mod_progress() > 0; }, 60000)) return 5;
  // 180,000 ms since the link connected is not yet the limit
  g_skip += 170000;
  knet_lobby_pump();
  say("at 170 s in flight=\"%s\"", knet_lobby_mod_in_flight());
  g_skip += 10001;
  knet_lobby_pump();
  char failure[256] = "";
  knet_lobby_mod_failed(failure, sizeof failure);
  say("result big progress=%d failure=\"%s\"", knet_lobby_mod_progress(), failure);
  knet_lobby_leave();
  pump_for(300);
  return 0;
}

// The room's host answers list probes; its answering entry still runs
// 14,500 ms after it began and is gone after 15,000 ms.
int run_probe_host() {
  if (knet_lobby_create("probed", nullptr, nullptr, nullptr, "0.0.0.0:7777", nullptr, 2) != 0) return 2;
  if (!wait([] { return knet_lobby_in_lobby() != 0; })) return 3;
  say("room %s", knet_lobby_join_info()->lobby_id);
  if (!wait([] { return lobby_list_answers_active(nullptr) > 0; }, 60000)) return 4;
  // The prober measures in the first seconds of the answer.
  pump_for(4000);
  uint64_t started = 0;
  lobby_list_answers_active(&started);
  g_skip += started + 14500 - clock_now();
  knet_lobby_pump();
  say("answers at 14500 ms: %d", lobby_list_answers_active(nullptr));
  lobby_list_answers_active(&started);
  g_skip += started + 15001 - clock_now();
  knet_lobby_pump();
  say("answers after 15000 ms: %d", lobby_list_answers_active(nullptr));
  pump_for(120000);
  return 0;
}

int g_max_running = 0;
bool probe_wait(const std::function<bool()>& pred, unsigned ms) {
  return pump_until([&pred] {
    int running = 0;
    lobby_list_probe_counts(nullptr, &running);
    g_max_running = std::max(g_max_running, running);
    return pred();
  }, ms);
}

int row_of(const std::string& id) {
  for (int i = 0; i < knet_lobby_list_count(); i++) {
    KNetLobbyRow row{};
    if (knet_lobby_list_get(i, &row) && id == row.lobby_id) return i;
  }
  return -1;
}

// Counts the listed rooms' probes by state: waiting or running, finished.
void probe_states(int* busy, int* finished) {
  *busy = *finished = 0;
  for (int i = 0; i < knet_lobby_list_count(); i++) {
    KNetLobbyRow row{};
    int state = -1;
    if (!knet_lobby_list_get(i, &row) || !lobby_list_probe_get(row.lobby_id, &state, nullptr, nullptr)) continue;
    *busy += state == 1 || state == 2;
    *finished += state == 3;
  }
}

// Passes every unanswered run's 6,000 ms until no probe waits or runs.
bool finish_all_runs() {
  for (int round = 0; round < 40; round++) {
    int busy = 0, finished = 0;
    probe_states(&busy, &finished);
    if (busy == 0) return true;
    g_skip += 6001;
    probe_wait([] { return false; }, 300);
  }
  return false;
}

// The prober against the room of a real host among rooms of raw peers: the
// estimate first, then the measured round trip; a room probed 2 s ago is
// not probed again, one probed more than 2,999 ms ago is.
int run_prober() {
  const std::string room = env("LOBBY_MOD_ROOM");
  knet_lobby_request_list();
  if (!probe_wait([&room] { return knet_lobby_list_count() >= 32 && row_of(room) >= 0; }, 20000)) return 2;
  int armed = 0;
  lobby_list_probe_counts(&armed, nullptr);
  say("rows %d armed %d", knet_lobby_list_count(), armed);
  int flag = -1;
  const int estimate = knet_lobby_list_latency_ms(row_of(room), &flag);
  say("before %d flag=%d", estimate, flag);
  if (!probe_wait([&room, &flag] { return knet_lobby_list_latency_ms(row_of(room), &flag) >= 0 && flag == 1; },
                  30000))
    return 3;
  say("measured %d flag=%d", knet_lobby_list_latency_ms(row_of(room), &flag), flag);
  int state = 0, generation = 0, again = 0;
  uint64_t started = 0;
  lobby_list_probe_get(room.c_str(), &state, &generation, &started);
  const uint64_t age = clock_now() - started;
  knet_lobby_request_list();
  probe_wait([] { return false; }, 400);
  lobby_list_probe_get(room.c_str(), &state, &again, nullptr);
  say("relisted %llu ms after the start: state=%d same=%d", static_cast<unsigned long long>(age), state,
      again == generation);
  if (!finish_all_runs()) return 4;
  g_skip += 3000;
  knet_lobby_request_list();
  probe_wait(
      [&room, &again, generation] {
        return lobby_list_probe_get(room.c_str(), nullptr, &again, nullptr) && again != generation;
      },
      2000);
  lobby_list_probe_get(room.c_str(), &state, &again, nullptr);
  say("relisted after 3 s: state=%d same=%d", state, again == generation);
  // The refusal a server without the probes sends, in the middle of runs:
  // every run ends and the measured round trip stays.
  const char* refused = R"({"op":"error","code":"unknown_op","detail":"probe_signal"})";
  knet_lobby_handle_message(refused, std::strlen(refused));
  int busy = 0, finished = 0;
  probe_states(&busy, &finished);
  const int kept = knet_lobby_list_latency_ms(row_of(room), &flag);
  say("refused: finished %d busy %d max running %d", finished, busy, g_max_running);
  say("kept %d flag=%d", kept, flag);
  return 0;
}

// Against a server that refuses "probe_signal": the first refusal finishes
// every probe, and a new list starts none.
int run_refused_prober() {
  knet_lobby_request_list();
  if (!probe_wait([] { return knet_lobby_list_count() >= 32; }, 20000)) return 2;
  if (!probe_wait([] { return lobby_list_probe_counts(nullptr, nullptr) == 1; }, 20000)) return 3;
  int armed = 0, running = 0, busy = 0, finished = 0;
  lobby_list_probe_counts(&armed, &running);
  probe_states(&busy, &finished);
  int flag = -1;
  knet_lobby_list_latency_ms(0, &flag);
  say("refused: armed %d running %d busy %d finished %d flag=%d max running %d", armed, running, busy, finished,
      flag, g_max_running);
  knet_lobby_request_list();
  g_max_running = 0;
  probe_wait([] { return false; }, 1500);
  probe_states(&busy, &finished);
  say("relisted: busy %d finished %d max running %d", busy, finished, g_max_running);
  return 0;
}

struct PeerMain {
  PeerMain() {
    const std::string role = env("LOBBY_MOD_ROLE");
    if (role.empty()) return;
    knet_lobby_set_ice_hub(knet_lobby_host_ice_ops());
    knet_lobby_set_game_identity("G", "1.2");
    knet_lobby_set_mod_transfer_hooks(export_mod, free_export, install_mod, nullptr);
    if (role != "host" && role != "guest") knet_lobby_set_clock(skipped_clock, nullptr, nullptr);
    if (!connect_ready(env("LOBBY_MOD_URL"), env("LOBBY_MOD_NAME").c_str())) _exit(1);
    const int rc = role == "host"         ? run_host()
                   : role == "guest"      ? run_guest()
                   : role == "probe_host" ? run_probe_host()
                   : role == "prober"     ? run_prober()
                   : role == "stall_guest" ? run_stall_guest()
                                          : run_refused_prober();
    knet_lobby_disconnect();
    std::fflush(stdout);
    _exit(rc);
  }
} g_peer_main;

constexpr int kWireDelayMs = 10;  // each way on each wire: 40 ms round trip peer to peer

// Built twice: with LOBBY_MOD_NO_ROUTE the routers let the peers meet
// only through coturn's relay, which the mod link does not use.
NetnsFabric& fabric() {
  static std::unique_ptr<NetnsFabric> f;
  if (!f) {
    netplay_net::FabricOptions o = netplay_net::ice_fabric_options(2, kWireDelayMs);
#ifdef LOBBY_MOD_NO_ROUTE
    o.routers_relay_only = true;
#endif
    f = std::make_unique<NetnsFabric>(o);
  }
  return *f;
}

std::vector<std::string> tool_args() {
  std::vector<std::string> a =
      wan_tool_args(fabric().wan_address(), netplay_net::kFabricTurnUser, netplay_net::kFabricTurnPassword);
#ifdef LOBBY_PROBE_REFUSED
  a.push_back("--no-probe-signal");
#endif
  return a;
}

// One tool for the binary, in "wan".
Server& tool() {
  static Server s(tool_args(), fabric().wan_exec_prefix());
  return s;
}

struct Outputs {
  std::string host_out, host_err, guest_out, guest_err;
};

// A host and a guest that asks for the mods named, in order.
[[maybe_unused]] Outputs transfer(const std::string& ids, const std::string& guest_role = "guest") {
  Outputs run;
  NetnsFabric& f = fabric();
  Server& server = tool();
  EXPECT_FALSE(server.url.empty()) << server.proc.err();
  std::vector<std::unique_ptr<ChildProcess>> procs;
  auto spawn = [&](int k, const std::string& role, const std::string& room) {
    auto p = std::make_unique<ChildProcess>();
    std::vector<std::string> argv = f.exec_prefix(k);
    argv.push_back(self_path());
    ChildProcess::Env e = {{"LOBBY_MOD_ROLE", role}, {"LOBBY_MOD_URL", server.url}, {"LOBBY_MOD_NAME", role},
                           {"LOBBY_MOD_ROOM", room}, {"LOBBY_MOD_IDS", ids}, {"LOBBY_MOD_GUEST", guest_role},
                           {"KNET_HOST_RELAY_NO_ROUTER", "1"}};
    const std::string base = server.dir + "/" + role;
    EXPECT_TRUE(p->start(argv, e, base + ".out", base + ".err"));
    procs.push_back(std::move(p));
  };
  spawn(0, "host", "");
  const std::string room = wait_room_line(*procs[0]);
  EXPECT_FALSE(room.empty()) << procs[0]->err();
  if (room.empty()) return run;
  spawn(1, guest_role, room);
  std::vector<ChildProcess*> all = {procs[0].get(), procs[1].get()};
  EXPECT_TRUE(netplay_net::wait_all(all, monotonic_ms() + 200000));
  run = {procs[0]->out(), procs[0]->err(), procs[1]->out(), procs[1]->err()};
  EXPECT_EQ(procs[0]->exit_code(), 0) << run.host_out << run.host_err.substr(0, 4000);
  EXPECT_EQ(procs[1]->exit_code(), 0) << run.guest_out << run.guest_err.substr(0, 4000);
  return run;
}

#if !defined(LOBBY_MOD_NO_ROUTE) && !defined(LOBBY_PROBE_REFUSED)
TEST(LobbyModFabric, A3MBModAndOneOf5MiBPlus1CrossADirectPath) {
  SKIP_WITHOUT_COUNTERPARTS();
  const Outputs r = transfer("m3,big");
  const std::string& guest = r.guest_out;
  EXPECT_NE(guest.find("installed 3000000\n"), std::string::npos) << guest << r.guest_err.substr(0, 4000);
  EXPECT_NE(guest.find("installed 5242881\n"), std::string::npos) << guest;
  EXPECT_EQ(line_after(guest, "result m3"), "result m3 progress=-1 failure=\"\"");
  EXPECT_EQ(line_after(guest, "result big"), "result big progress=-1 failure=\"\"");
  // The link took both exports: none was released by the hook.
  EXPECT_EQ(line_after(r.host_out, "host frees"), "host frees=0 failure=\"\"") << r.host_err.substr(0, 4000);
  EXPECT_EQ(r.host_err.find("over the relay path"), std::string::npos);
}

// 180,000 ms after the link connected, on the guest's clock, the transfer
// ends with its sentence and nothing is installed.
TEST(LobbyModFabric, ATransferStillRunning180SecondsAfterConnectingFails) {
  SKIP_WITHOUT_COUNTERPARTS();
  const Outputs r = transfer("big", "stall_guest");
  EXPECT_EQ(line_after(r.guest_out, "at 170 s"), "at 170 s in flight=\"big\"") << r.guest_out << r.guest_err.substr(0, 4000);
  EXPECT_EQ(line_after(r.guest_out, "result big"),
            "result big progress=-2 failure=\"the transfer stopped making progress\"")
      << r.guest_out;
  EXPECT_EQ(r.guest_out.find("installed"), std::string::npos);
}

#elif defined(LOBBY_MOD_NO_ROUTE)
// The agent joins TURN only when forced to relay, and the mod link is not:
// with no direct route it fails on both sides with the link's reason, and
// the host's held export is released once.
TEST(LobbyModNoRouteFabric, WithoutADirectRouteBothSidesFailAndTheExportIsReleasedOnce) {
  SKIP_WITHOUT_COUNTERPARTS();
  const Outputs r = transfer("edge");
  EXPECT_EQ(line_after(r.guest_out, "result edge"), "result edge progress=-2 failure=\"ICE failed\"")
      << r.guest_err.substr(0, 4000);
  EXPECT_EQ(r.guest_out.find("installed"), std::string::npos);
  EXPECT_EQ(line_after(r.host_out, "host frees"), "host frees=1 failure=\"ICE failed\"") << r.host_err.substr(0, 4000);
}
#endif

// The peers of a probe case: raw rooms of the same version, made in "wan"
// beside the tool, and lobby client processes in the fabric's peers.
struct ProbeRun {
  std::unique_ptr<ChildProcess> crowd;
  std::vector<std::unique_ptr<ChildProcess>> procs;
  ~ProbeRun() {
    for (auto& p : procs) p->kill_group(9);
    if (crowd) crowd->kill_group(9);
  }
  ChildProcess& spawn(int k, const std::string& role, const std::string& room = "") {
    Server& server = tool();
    auto p = std::make_unique<ChildProcess>();
    std::vector<std::string> argv = fabric().exec_prefix(k);
    argv.push_back(self_path());
    ChildProcess::Env e = {{"LOBBY_MOD_ROLE", role}, {"LOBBY_MOD_URL", server.url}, {"LOBBY_MOD_NAME", role},
                           {"LOBBY_MOD_ROOM", room}, {"KNET_HOST_RELAY_NO_ROUTER", "1"}};
    EXPECT_TRUE(p->start(argv, e, server.dir + "/" + role + ".out", server.dir + "/" + role + ".err"));
    procs.push_back(std::move(p));
    return *procs.back();
  }
  bool start_crowd(int rooms) {
    Server& server = tool();
    crowd = std::make_unique<ChildProcess>();
    std::vector<std::string> argv = fabric().wan_exec_prefix();
    argv.insert(argv.end(), {"/usr/bin/python3", peer_path(), server.url, "crowd", std::to_string(rooms), "0", "1.2"});
    if (!crowd->start(argv, {}, server.dir + "/crowd.out", server.dir + "/crowd.err")) return false;
    for (const auto until = monotonic_ms() + 30000; monotonic_ms() < until;) {
      if (crowd->out().find("crowd-ready") != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
};

[[maybe_unused]] int number_after(const std::string& line, const std::string& key) {
  const size_t at = line.find(key);
  return at == std::string::npos ? -1 : std::atoi(line.c_str() + at + key.size());
}

#if !defined(LOBBY_MOD_NO_ROUTE) && !defined(LOBBY_PROBE_REFUSED)
// One real host's room first, then 39 rooms of raw peers that never answer a
// probe: 32 rows are armed and at most 4 run at once; the real host's room
// reads the estimate, then a measured round trip of at least the wires'.
TEST(LobbyModFabric, AListProbeMeasuresAtLeastTheWiresRoundTrip) {
  SKIP_WITHOUT_COUNTERPARTS();
  Server& server = tool();
  ASSERT_FALSE(server.url.empty()) << server.proc.err();
  ProbeRun run;
  ChildProcess& host = run.spawn(0, "probe_host");
  const std::string room = wait_room_line(host);
  ASSERT_FALSE(room.empty()) << host.err();
  ASSERT_TRUE(run.start_crowd(39)) << run.crowd->err();
  ChildProcess& prober = run.spawn(1, "prober", room);
  std::vector<ChildProcess*> one = {&prober};
  EXPECT_TRUE(netplay_net::wait_all(one, monotonic_ms() + 90000));
  const std::string out = prober.out();
  ASSERT_EQ(prober.exit_code(), 0) << out << prober.err().substr(0, 6000);
  EXPECT_EQ(line_after(out, "rows"), "rows 32 armed 32") << out;
  EXPECT_NE(line_after(out, "before").find("flag=0"), std::string::npos) << out;
  const std::string measured = line_after(out, "measured ");
  ASSERT_FALSE(measured.empty()) << out;
  EXPECT_GE(std::atoi(measured.c_str() + 9), 4 * kWireDelayMs) << measured;
  EXPECT_NE(measured.find("flag=1"), std::string::npos) << measured;
  // The relist came well inside 2,999 ms of the run's start (about 1 s in
  // the fabric): the room keeps its result and is not probed again.
  const std::string relisted = line_after(out, "relisted ");
  ASSERT_LT(number_after(relisted, "relisted "), 2700) << relisted;
  EXPECT_NE(relisted.find("state=3 same=1"), std::string::npos) << relisted;
  EXPECT_EQ(line_after(out, "relisted after 3 s"), "relisted after 3 s: state=2 same=0") << out;
  EXPECT_EQ(line_after(out, "refused:"), "refused: finished 32 busy 0 max running 4") << out;
  const std::string kept = line_after(out, "kept ");
  EXPECT_GE(std::atoi(kept.c_str() + 5), 4 * kWireDelayMs) << out;
  EXPECT_NE(kept.find("flag=1"), std::string::npos) << out;
  // The host's answering probe, on its own clock.
  for (const auto until = monotonic_ms() + 20000; monotonic_ms() < until;) {
    if (host.out().find("answers after") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const std::string host_out = host.out();
  EXPECT_EQ(line_after(host_out, "answers at"), "answers at 14500 ms: 1") << host_out << host.err().substr(0, 4000);
  EXPECT_EQ(line_after(host_out, "answers after"), "answers after 15000 ms: 0") << host_out;
}
#endif

#ifdef LOBBY_PROBE_REFUSED
// The tool refuses "probe_signal": the first refusal finishes every
// waiting and running probe, the rooms read estimates, and a new list
// starts no probe.
TEST(LobbyProbeRefusedFabric, ARefusedProbeSignalFinishesEveryProbe) {
  SKIP_WITHOUT_COUNTERPARTS();
  Server& server = tool();
  ASSERT_FALSE(server.url.empty()) << server.proc.err();
  ProbeRun run;
  ASSERT_TRUE(run.start_crowd(40)) << run.crowd->err();
  ChildProcess& prober = run.spawn(1, "refused_prober");
  std::vector<ChildProcess*> one = {&prober};
  EXPECT_TRUE(netplay_net::wait_all(one, monotonic_ms() + 60000));
  const std::string out = prober.out();
  ASSERT_EQ(prober.exit_code(), 0) << out << prober.err().substr(0, 6000);
  EXPECT_EQ(line_after(out, "refused:"), "refused: armed 32 running 0 busy 0 finished 32 flag=0 max running 4") << out;
  EXPECT_EQ(line_after(out, "relisted:"), "relisted: busy 0 finished 32 max running 0") << out;
}
#endif

}  // namespace
