// The mod transfer between two lobby client processes (this binary, run as
// a peer) behind NAT routers of the namespace fabric, the lobby tool and
// coturn in "wan", over real agents: the host packs with the test's export
// hook, the guest installs with the test's install hook, which checks the
// bytes again. One fabric for the binary; needs root.
#include <gtest/gtest.h>
#include <unistd.h>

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
  wait([] { return knet_lobby_mod_in_flight()[0] == '\0'; }, 30000);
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

// The room's host answers list probes until the test ends it.
int run_probe_host() {
  if (knet_lobby_create("probed", nullptr, nullptr, nullptr, "0.0.0.0:7777", nullptr, 2) != 0) return 2;
  if (!wait([] { return knet_lobby_in_lobby() != 0; })) return 3;
  say("room %s", knet_lobby_join_info()->lobby_id);
  pump_for(120000);
  return 0;
}

// The prober: the estimate first, then the measured round trip.
int run_prober() {
  knet_lobby_request_list();
  if (!wait([] { return knet_lobby_list_count() > 0; })) return 2;
  int flag = -1;
  const int estimate = knet_lobby_list_latency_ms(0, &flag);
  say("before %d flag=%d", estimate, flag);
  if (!wait([&flag] { return knet_lobby_list_latency_ms(0, &flag) >= 0 && flag == 1; }, 30000)) return 3;
  say("measured %d flag=%d", knet_lobby_list_latency_ms(0, &flag), flag);
  return 0;
}

struct PeerMain {
  PeerMain() {
    const std::string role = env("LOBBY_MOD_ROLE");
    if (role.empty()) return;
    knet_lobby_set_ice_hub(knet_lobby_host_ice_ops());
    knet_lobby_set_game_identity("G", "1.2");
    knet_lobby_set_mod_transfer_hooks(export_mod, free_export, install_mod, nullptr);
    if (!connect_ready(env("LOBBY_MOD_URL"), env("LOBBY_MOD_NAME").c_str())) _exit(1);
    const int rc = role == "host"         ? run_host()
                   : role == "guest"      ? run_guest()
                   : role == "probe_host" ? run_probe_host()
                                          : run_prober();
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

// One tool for the binary, in "wan".
Server& tool() {
  static Server s(wan_tool_args(fabric().wan_address(), netplay_net::kFabricTurnUser, netplay_net::kFabricTurnPassword),
                  fabric().wan_exec_prefix());
  return s;
}

struct Outputs {
  std::string host_out, host_err, guest_out, guest_err;
};

// A host and a guest that asks for the mods named, in order.
Outputs transfer(const std::string& ids) {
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
                           {"LOBBY_MOD_ROOM", room}, {"LOBBY_MOD_IDS", ids},
                           {"KNET_HOST_RELAY_NO_ROUTER", "1"}};
    const std::string base = server.dir + "/" + role;
    EXPECT_TRUE(p->start(argv, e, base + ".out", base + ".err"));
    procs.push_back(std::move(p));
  };
  spawn(0, "host", "");
  const std::string room = wait_room_line(*procs[0]);
  EXPECT_FALSE(room.empty()) << procs[0]->err();
  if (room.empty()) return run;
  spawn(1, "guest", room);
  std::vector<ChildProcess*> all = {procs[0].get(), procs[1].get()};
  EXPECT_TRUE(netplay_net::wait_all(all, monotonic_ms() + 200000));
  run = {procs[0]->out(), procs[0]->err(), procs[1]->out(), procs[1]->err()};
  EXPECT_EQ(procs[0]->exit_code(), 0) << run.host_out << run.host_err.substr(0, 4000);
  EXPECT_EQ(procs[1]->exit_code(), 0) << run.guest_out << run.guest_err.substr(0, 4000);
  return run;
}

#ifndef LOBBY_MOD_NO_ROUTE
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

#else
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

#ifndef LOBBY_MOD_NO_ROUTE
TEST(LobbyModFabric, AListProbeMeasuresAtLeastTheWiresRoundTrip) {
  SKIP_WITHOUT_COUNTERPARTS();
  NetnsFabric& f = fabric();
  Server& server = tool();
  ASSERT_FALSE(server.url.empty()) << server.proc.err();
  auto spawn = [&](int k, const std::string& role) {
    auto p = std::make_unique<ChildProcess>();
    std::vector<std::string> argv = f.exec_prefix(k);
    argv.push_back(self_path());
    ChildProcess::Env e = {{"LOBBY_MOD_ROLE", role}, {"LOBBY_MOD_URL", server.url}, {"LOBBY_MOD_NAME", role},
                           {"KNET_HOST_RELAY_NO_ROUTER", "1"}};
    EXPECT_TRUE(p->start(argv, e, server.dir + "/" + role + ".out", server.dir + "/" + role + ".err"));
    return p;
  };
  auto host = spawn(0, "probe_host");
  ASSERT_FALSE(wait_room_line(*host).empty()) << host->err();
  auto prober = spawn(1, "prober");
  std::vector<ChildProcess*> one = {prober.get()};
  EXPECT_TRUE(netplay_net::wait_all(one, monotonic_ms() + 60000));
  host->kill_group(9);
  const std::string out = prober->out();
  ASSERT_EQ(prober->exit_code(), 0) << out << prober->err().substr(0, 6000);
  EXPECT_NE(line_after(out, "before").find("flag=0"), std::string::npos) << out;
  const std::string measured = line_after(out, "measured ");
  ASSERT_FALSE(measured.empty()) << out;
  EXPECT_GE(std::atoi(measured.c_str() + 9), 4 * kWireDelayMs) << measured;
  EXPECT_NE(measured.find("flag=1"), std::string::npos) << measured;
}

#endif

}  // namespace
