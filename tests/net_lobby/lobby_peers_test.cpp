// Real lobby client processes against the tool on loopback: this binary
// runs itself as each peer (LOBBY_PEER_ROLE set) of a UDP host-relay room
// of two and of four players: create, join, ready, chat both ways, a seat
// swap asked and accepted, a kick, the launch, and leave.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "lobby_support.h"

namespace {

using namespace lobby_test;

// Seats are looked up afresh on each call, since the swap changes them. A name with no member
// gives -1, which is what "g2" yields in a room of two; that value is then unused.
int member_seat(const char* name) {
  for (int i = 0; i < knet_lobby_member_count(); i++) {
    KNetLobbyMember m;
    if (knet_lobby_member_get(i, &m) && std::strcmp(m.display_name, name) == 0) return m.seat;
  }
  return -1;
}

// System lines and the peer's own echo are left out. Each peer says hello once, so a count of
// players - 1 means every other peer has been heard.
int chats_from_others() {
  int n = 0;
  for (int i = 0; i < knet_lobby_chat_count(); i++) {
    KNetLobbyChatLine l;
    if (knet_lobby_chat_get(i, &l) && !l.system && !l.is_self) n++;
  }
  return n;
}


bool wait(const std::function<bool()>& pred) { return pump_until(pred, 20000); }

// The host lingers so that its leaving (which closes the room) reaches the
// guests after their launch.
void finish_launch(bool host) {
  const KNetLobbyJoinInfo* j = knet_lobby_join_info();
  // run_room parses this line from the child's output: the session must stay the first field, and
  // the space after peer= is what lets the parent tell an empty peer from a filled one.
  say("launch session=%d slot=%d bind=%s peer=%s host_transport=%d", j->session_id, j->local_slot, j->bind_endpoint,
      j->peer_endpoint, j->host_transport);
  knet_lobby_clear_launch_pending();
  if (host) pump_for(1500);
  knet_lobby_leave();
  say("left in_room=%d", knet_lobby_in_lobby());
}

// Each step that fails returns its own number, which becomes the process's exit code and shows the
// parent where the host stopped; 1 is taken by a failed connect.
int run_host(int players) {
  KNetLobbyMatchCaps caps{};
  caps.valid = caps.relay_host = caps.rollback = 1;
  caps.input_delay = 4;
  const std::string bind = "0.0.0.0:" + env("LOBBY_PEER_PORT");
  if (knet_lobby_create("procs", nullptr, nullptr, nullptr, bind.c_str(), &caps, players) != 0) return 2;
  if (!wait([] { return knet_lobby_in_lobby() != 0; })) return 3;
  // The parent polls the output for this line and hands the id to the guests, so it has to come
  // before the wait for them to join.
  say("room %s", knet_lobby_join_info()->lobby_id);
  if (!wait([&] { return knet_lobby_member_count() == players; })) return 4;
  // The seats before the swap, which waits for this host's chat line.
  const int s1 = member_seat("g1"), s2 = member_seat("g2");
  knet_lobby_send_chat("hello from host");
  if (!wait([&] { return chats_from_others() >= players - 1; })) return 5;
  int expected = players;
  if (players == 4) {
    // g1 asks g2 for its seat; once swapped, the host kicks g3.
    if (!wait([&] { return member_seat("g1") == s2 && member_seat("g2") == s1; })) return 6;
    say("swap seen %d %d", s1, s2);
    if (knet_lobby_kick(member_seat("g3")) != 0) return 7;
    expected = 3;
  }
  // The start is asked for only once the member count has settled, with g3 gone in a room of four,
  // everybody is ready and the host endpoint is filled in.
  if (!wait([&] {
        return knet_lobby_member_count() == expected && knet_lobby_all_ready() && knet_lobby_join_info()->host_endpoint[0];
      }))
    return 8;
  if (knet_lobby_request_start(nullptr) != 0) return 9;
  if (!wait([] { return knet_lobby_launch_pending() != 0; })) return 10;
  finish_launch(true);
  return 0;
}

int run_guest(int index, int players) {
  if (knet_lobby_join(env("LOBBY_PEER_ROOM").c_str(), "", ("0.0.0.0:" + env("LOBBY_PEER_PORT")).c_str()) != 0) return 2;
  if (!wait([] { return knet_lobby_in_lobby() != 0; })) return 3;
  if (!wait([&] { return knet_lobby_member_count() == players; })) return 4;
  const std::string hello = "hello from g" + std::to_string(index);
  knet_lobby_send_chat(hello.c_str());
  // This also orders the swap: g1 cannot ask before it has the host's line, and the host sends
  // that after noting both seats.
  if (!wait([&] { return chats_from_others() >= players - 1; })) return 5;
  // With four players each guest has its own part: g1 asks for the seat, g2 accepts, and g3 waits
  // to be removed and exits with 0 without printing a launch line.
  if (players == 4 && index == 1) {
    if (knet_lobby_seat_swap_request(member_seat("g2")) != 0) return 6;
    if (!wait([] { return knet_lobby_seat_swap_outgoing() == 2; })) return 7;
    say("swap accepted");
  } else if (players == 4 && index == 2) {
    char name[64];
    int from = -2;
    if (!wait([&] { return knet_lobby_seat_swap_incoming(name, sizeof name, &from) != 0; })) return 6;
    say("swap asked by %s from %d", name, from);
    if (knet_lobby_seat_swap_respond(1) != 0) return 7;
  } else if (players == 4 && index == 3) {
    if (!wait([] { return knet_lobby_in_lobby() == 0; })) return 6;
    say("kicked members=%d", knet_lobby_member_count());
    return 0;
  }
  if (!wait([] { return knet_lobby_launch_pending() != 0; })) return 8;
  finish_launch(false);
  return 0;
}

// The peer side of this binary: runs before the tests when asked to.
struct PeerMain {
  // The constructor of a global runs before main, so a child with a role plays its peer and exits
  // without reaching the tests. With no role set it returns and the tests run as usual.
  PeerMain() {
    const std::string role = env("LOBBY_PEER_ROLE");
    if (role.empty()) return;
    const int players = std::atoi(env("LOBBY_PEER_PLAYERS").c_str());
    knet_lobby_set_game_identity("G", "1.2");
    if (!connect_ready(env("LOBBY_PEER_URL"), env("LOBBY_PEER_NAME").c_str())) _exit(1);
    const int rc = role == "host" ? run_host(players) : run_guest(std::atoi(env("LOBBY_PEER_INDEX").c_str()), players);
    knet_lobby_disconnect();
    // _exit does not flush stdio, so buffered lines the parent looks for would be lost without
    // this.
    std::fflush(stdout);
    _exit(rc);
  }
} g_peer_main;

// Built on first use and shared by both tests. Peer processes exit before any test calls it, so
// they never start a server of their own.
Server& server() {
  static Server s({});
  return s;
}

struct Proc {
  ChildProcess proc;
  std::string name;
};

void run_room(int players) {
  ASSERT_FALSE(server().url.empty());
  const std::string dir = server().dir;
  // The search starts at 21200 for two players and at 21400 for four.
  const int host_port = knet_udp_find_free_port(21000 + players * 100, 50);
  const std::string host_endpoint = "127.0.0.1:" + std::to_string(host_port);
  std::vector<std::unique_ptr<Proc>> procs;
  auto spawn = [&](const std::string& role, int index, const std::string& room, int port) {
    auto p = std::make_unique<Proc>();
    p->name = role == "host" ? "host" : "g" + std::to_string(index);
    ChildProcess::Env e = {{"LOBBY_PEER_ROLE", role},
                           {"LOBBY_PEER_URL", server().url},
                           {"LOBBY_PEER_NAME", p->name},
                           {"LOBBY_PEER_INDEX", std::to_string(index)},
                           {"LOBBY_PEER_PLAYERS", std::to_string(players)},
                           {"LOBBY_PEER_ROOM", room},
                           {"LOBBY_PEER_PORT", std::to_string(port)},
                           {"KNET_HOST_RELAY_NO_ROUTER", "1"},
                           {"KNET_HOST_RELAY_ENDPOINT", host_endpoint}};
    const std::string base = dir + "/" + std::to_string(players) + "-" + p->name;
    // /proc/self/exe is this same test binary; the role in the environment turns the child into a
    // peer.
    EXPECT_TRUE(p->proc.start({"/proc/self/exe"}, e, base + ".out", base + ".err"));
    procs.push_back(std::move(p));
  };
  spawn("host", 0, "", host_port);
  std::string room;
  for (const auto until = monotonic_ms() + 10000; monotonic_ms() < until && room.empty();) {
    const std::string out = procs[0]->proc.out();
    const size_t at = out.find("room ");
    // The newline shows that the id is complete, as the file may be read while half written. For
    // "room L1\n" at 0 the length is 7 - 0 - 5 = 2, giving "L1".
    if (at != std::string::npos && out.find('\n', at) != std::string::npos)
      room = out.substr(at + 5, out.find('\n', at) - at - 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(room.empty()) << procs[0]->proc.err();
  // Guest ports differ between the tests: 7821 for two players, 7841 to 7843 for four.
  for (int i = 1; i < players; i++) spawn("guest", i, room, 7800 + players * 10 + i);
  std::vector<ChildProcess*> all;
  for (auto& p : procs) all.push_back(&p->proc);
  ASSERT_TRUE(netplay_net::wait_all(all, monotonic_ms() + 60000));
  std::map<std::string, std::string> launch;
  for (auto& p : procs) {
    EXPECT_EQ(p->proc.exit_code(), 0) << p->name << "\n" << p->proc.out() << p->proc.err();
    const std::string out = p->proc.out();
    const size_t at = out.find("launch ");
    if (at != std::string::npos) launch[p->name] = out.substr(at, out.find('\n', at) - at);
  }
  const size_t launched = players == 4 ? 3 : 2;
  ASSERT_EQ(launch.size(), launched);
  // "launch " is 7 characters, so the search from 7 finds the space after the session: "launch
  // session=5 slot=0" is cut to "launch session=5".
  const std::string session = launch["host"].substr(0, launch["host"].find(' ', 7));
  for (auto& [name, line] : launch) {
    EXPECT_EQ(line.substr(0, line.find(' ', 7)), session) << name;
    EXPECT_NE(line.find("host_transport=1"), std::string::npos) << line;
    if (name == "host") {
      EXPECT_NE(line.find("bind=0.0.0.0:" + std::to_string(host_port) + " peer= "), std::string::npos) << line;
    } else {
      EXPECT_NE(line.find("peer=" + host_endpoint + " "), std::string::npos) << line;
    }
  }
  if (players == 4) {
    EXPECT_NE(procs[1]->proc.out().find("swap accepted"), std::string::npos);
    int s1 = -1, s2 = -1;
    const std::string host_out = procs[0]->proc.out();
    // If g1 sat in 1 and g2 in 2, the host prints "swap seen 1 2", g2 reports a request from 1,
    // and they launch in slots 2 and 1.
    ASSERT_EQ(std::sscanf(host_out.c_str() + host_out.find("swap seen"), "swap seen %d %d", &s1, &s2), 2);
    EXPECT_NE(procs[2]->proc.out().find("swap asked by g1 from " + std::to_string(s1)), std::string::npos);
    EXPECT_NE(procs[3]->proc.out().find("kicked members=0"), std::string::npos);
    EXPECT_NE(launch["g1"].find("slot=" + std::to_string(s2)), std::string::npos) << launch["g1"];
    EXPECT_NE(launch["g2"].find("slot=" + std::to_string(s1)), std::string::npos) << launch["g2"];
  }
  for (auto& p : procs) {
    // g3 returns before finish_launch, so it prints no such line.
    if (p->name != "g3") {
      EXPECT_NE(p->proc.out().find("left in_room=0"), std::string::npos) << p->name;
    }
  }
}

TEST(LobbyPeers, TwoClientProcessesLaunchAUdpHostRelayRoom) { run_room(2); }
TEST(LobbyPeers, FourClientProcessesSwapKickAndLaunch) { run_room(4); }

}  // namespace
