// An ICE room in the namespace fabric: the lobby tool and coturn in "wan",
// a host and three guests behind NAT routers, each a lobby client process
// (this binary, run as a peer) with this program's host ICE hub. The hub
// connects every guest through the signals the tool routes, and at launch
// the hand-off gives every peer completed agents that carry datagrams.
// One fabric for the binary; needs root.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ice_fabric_skip.h"
#include "lobby_support.h"
#include "netns_fabric.h"

namespace {

using namespace lobby_test;
using netplay_net::NetnsFabric;


bool wait(const std::function<bool()>& pred, unsigned ms = 60000) { return pump_until(pred, ms); }

int connected_count() {
  KNetHostIceStatus st;
  return knet_lobby_host_ice_status(&st) ? st.connected_count : -1;
}

std::string status_text(const char* who) {
  KNetHostIceStatus st;
  knet_lobby_host_ice_status(&st);
  std::string rows;
  for (int i = 0; i < st.peer_count; i++)
    rows += " " + std::to_string(st.peers[i].seat) + ":" + st.peers[i].path_kind + ":" +
            std::to_string(st.peers[i].generation);
  return std::string(who) + " status mode=" + std::to_string(st.mode) + " connected=" +
         std::to_string(st.connected_count) + " rows=" + rows;
}

void say_status(const char* who) { say("%s", status_text(who).c_str()); }

bool every_seat_answered() {
  KNetHostIceStatus st;
  if (!knet_lobby_host_ice_status(&st)) return false;
  for (int i = 0; i < st.peer_count; i++)
    if (knet_lobby_host_ice_rtt_ms(st.peers[i].seat) < 0) return false;
  return true;
}

// Sends over the agent until the peer's word came back or the time ran out.
bool carries(KNetIceAgent* a) {
  for (const auto until = monotonic_ms() + 15000; monotonic_ms() < until;) {
    knet_ice_agent_send(a, "HANDOFF", 7);
    char buf[64];
    size_t n = 0;
    while (knet_ice_agent_recv(a, buf, sizeof buf, &n) == 0)
      if (n == 7 && std::memcmp(buf, "HANDOFF", 7) == 0) {
        for (int i = 0; i < 20; i++, usleep(20000)) knet_ice_agent_send(a, "HANDOFF", 7);  // the peer's turn
        return true;
      }
    usleep(20000);
  }
  return false;
}

int run_host() {
  KNetLobbyMatchCaps caps{};
  caps.valid = caps.relay_host = caps.rollback = 1;
  caps.input_delay = 4;
  if (knet_lobby_create("ice room", nullptr, nullptr, nullptr, "0.0.0.0:7777", &caps, 4) != 0) return 2;
  if (!wait([] { return knet_lobby_in_lobby() != 0; })) return 3;
  say("room %s", knet_lobby_join_info()->lobby_id);
  if (!wait([] { return knet_lobby_member_count() == 4 && knet_lobby_all_ready(); })) return 4;
  // A guest takes its agent at launch only once its own end completed; it
  // answers the hub's probes only then, so a round trip to every seat shows it.
  if (!wait([] { return connected_count() == 3 && every_seat_answered(); }, 90000)) {
    say_status("host");
    return 5;
  }
  say_status("host");
  if (knet_lobby_request_start(nullptr) != 0) return 6;
  if (!wait([] { return knet_lobby_launch_pending() != 0 || knet_lobby_join_info()->error[0]; })) return 7;
  if (!knet_lobby_launch_pending()) {
    say("launch refused %s: %s", knet_lobby_join_info()->error, knet_lobby_ice_launch_error());
    return 8;
  }
  KNetIceHubSeat seats[8];
  const int n = knet_lobby_ice_take_hub(seats, 8);
  int carried = 0;
  std::string states;
  for (int i = 0; i < n; i++) {
    states += std::to_string(knet_ice_agent_state(seats[i].agent)) + ",";
    carried += carries(seats[i].agent);
  }
  say("handoff seats=%d states=%s carried=%d", n, states.c_str(), carried);
  for (int i = 0; i < n; i++) knet_lobby_host_ice_ops()->destroy_agent(seats[i].agent);
  knet_lobby_clear_launch_pending();
  pump_for(1500);
  knet_lobby_leave();
  return 0;
}

int run_guest() {
  if (knet_lobby_join(env("LOBBY_ICE_ROOM").c_str(), "", "0.0.0.0:7778") != 0) return 2;
  if (!wait([] { return knet_lobby_in_lobby() != 0; })) return 3;
  // The status as the link completes. On a loaded machine the host's launch
  // can arrive in the same pump, and a pending launch hides the status.
  std::string seen;
  const bool linked = wait([&] {
    if (connected_count() == 1) seen = status_text("guest");
    return !seen.empty() || knet_lobby_launch_pending() != 0;
  }, 90000);
  if (!linked) {
    say_status("guest");
    return 4;
  }
  say("%s", seen.empty() ? "guest status hidden by the launch" : seen.c_str());
  if (!wait([] { return knet_lobby_launch_pending() != 0; }, 90000)) return 5;
  KNetIceAgent* a = knet_lobby_ice_take_guest_agent();
  if (!a) {
    say("no agent: %s", knet_lobby_ice_launch_error());
    return 6;
  }
  const int state = knet_ice_agent_state(a);
  const bool ok = carries(a);
  say("handoff state=%d carried=%d", state, ok ? 1 : 0);
  knet_lobby_host_ice_ops()->destroy_agent(a);
  knet_lobby_clear_launch_pending();
  knet_lobby_leave();
  return 0;
}

// The peer side of this binary: runs before the tests when asked to.
struct PeerMain {
  PeerMain() {
    const std::string role = env("LOBBY_ICE_ROLE");
    if (role.empty()) return;
    knet_lobby_set_ice_hub(knet_lobby_host_ice_ops());
    knet_lobby_set_game_identity("G", "1.2");
    if (!connect_ready(env("LOBBY_ICE_URL"), env("LOBBY_ICE_NAME").c_str())) _exit(1);
    const int rc = role == "host" ? run_host() : run_guest();
    knet_lobby_disconnect();
    std::fflush(stdout);
    _exit(rc);
  }
} g_peer_main;

NetnsFabric& fabric() {
  static std::unique_ptr<NetnsFabric> f;
  if (!f) f = std::make_unique<NetnsFabric>(netplay_net::ice_fabric_options(4, 5));
  return *f;
}

TEST(LobbyIceFabric, TheHubConnectsEveryGuestAndTheHandOffGivesCompletedAgents) {
  SKIP_WITHOUT_COUNTERPARTS();
  NetnsFabric& f = fabric();
  Server server(wan_tool_args(f.wan_address(), netplay_net::kFabricTurnUser, netplay_net::kFabricTurnPassword),
                f.wan_exec_prefix());
  ASSERT_FALSE(server.url.empty()) << server.proc.err();
  std::vector<std::unique_ptr<ChildProcess>> procs;
  auto spawn = [&](int k, const std::string& role, const std::string& room) {
    auto p = std::make_unique<ChildProcess>();
    std::vector<std::string> argv = f.exec_prefix(k);
    argv.push_back(self_path());
    const std::string name = k == 0 ? "host" : "g" + std::to_string(k);
    ChildProcess::Env e = {{"LOBBY_ICE_ROLE", role}, {"LOBBY_ICE_URL", server.url}, {"LOBBY_ICE_NAME", name},
                           {"LOBBY_ICE_ROOM", room}, {"KNET_HOST_RELAY_NO_ROUTER", "1"}};
    const std::string base = server.dir + "/" + name;
    EXPECT_TRUE(p->start(argv, e, base + ".out", base + ".err"));
    procs.push_back(std::move(p));
  };
  spawn(0, "host", "");
  const std::string room = wait_room_line(*procs[0]);
  ASSERT_FALSE(room.empty()) << procs[0]->err();
  for (int k = 1; k < 4; k++) spawn(k, "guest", room);
  std::vector<ChildProcess*> all;
  for (auto& p : procs) all.push_back(p.get());
  EXPECT_TRUE(netplay_net::wait_all(all, monotonic_ms() + 150000));
  for (size_t k = 0; k < procs.size(); k++) {
    const std::string out = procs[k]->out();
    EXPECT_EQ(procs[k]->exit_code(), 0) << k << "\n" << out << procs[k]->err().substr(0, 4000);
    const std::string status = line_after(out, k == 0 ? "host status" : "guest status");
    // A guest whose launch came with its link shows it by the hand-over below.
    if (status != "guest status hidden by the launch") {
      EXPECT_NE(status.find(k == 0 ? "mode=1 connected=3" : "mode=2 connected=1"), std::string::npos) << status;
      EXPECT_NE(status.find(":srflx:1"), std::string::npos) << status;
    }
    const std::string handoff = line_after(out, "handoff");
    EXPECT_EQ(handoff, k == 0 ? "handoff seats=3 states=4,4,4, carried=3" : "handoff state=4 carried=1") << out;
  }
}

}  // namespace
