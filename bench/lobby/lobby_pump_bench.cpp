// One lobby pump as a host of a four-member room while the three guests
// chat (each every 20 ms) and ping the host every second: the median and
// the slowest pump over the run. Goal: median under 0.2 ms, none over 2 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"

extern "C" {
#include "net/lobby/knet_lobby.h"
}

namespace {

using netplay_net::ChildProcess;
using netplay_net::monotonic_ms;

bool pump_until(bool (*pred)(), unsigned ms) {
  for (const auto until = monotonic_ms() + ms; monotonic_ms() < until;) {
    knet_lobby_pump();
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

void BM_LobbyPumpFourMembersChatting(benchmark::State& state) {
  const std::string src = TOVA_SOURCE_DIR;
  ChildProcess tool;
  tool.start({"/usr/bin/python3", src + "/tools/lobby_server/lobby_server.py", "--port", "0", "--lifetime", "120"}, {},
             "/tmp/bench_lobby_tool.out", "/tmp/bench_lobby_tool.err");
  std::string url;
  for (const auto until = monotonic_ms() + 10000; monotonic_ms() < until && url.empty();) {
    const std::string out = tool.out();
    const size_t at = out.find("(ws://");
    if (at != std::string::npos && out.find(')', at) != std::string::npos)
      url = out.substr(at + 1, out.find(')', at) - at - 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  knet_lobby_set_display_name("host");
  knet_lobby_set_game_identity("G", "1.2");
  if (url.empty() || knet_lobby_connect(url.c_str()) != 0 || !pump_until([] { return knet_lobby_ready() != 0; }, 5000) ||
      knet_lobby_create("bench", nullptr, nullptr, nullptr, "0.0.0.0:7777", nullptr, 4) != 0 ||
      !pump_until([] { return knet_lobby_in_lobby() != 0; }, 5000)) {
    state.SkipWithError("no lobby server");
    tool.kill_group(9);
    return;
  }
  std::vector<std::unique_ptr<ChildProcess>> guests;
  for (int i = 0; i < 3; i++) {
    const std::string id = knet_lobby_join_info()->lobby_id;
    const std::string steps =
        "[{\"send\":{\"op\":\"join\",\"lobby_id\":\"" + id + "\",\"display_name\":\"g" + std::to_string(i) +
        "\",\"guest_bind\":\"0.0.0.0:7790\",\"game_version\":\"1.2\"}},{\"wait\":\"joined\"},"
        "{\"send\":{\"op\":\"signal\",\"type\":100,\"text\":\"1\"}},{\"chat_every\":[0.02,60]}]";
    guests.push_back(std::make_unique<ChildProcess>());
    guests.back()->start({"/usr/bin/python3", src + "/tests/net_lobby/raw_peer.py", url, "script", steps}, {},
                         "/dev/null", "/dev/null");
  }
  pump_until([] { return knet_lobby_member_count() == 4; }, 10000);
  std::vector<double> us;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    knet_lobby_pump();
    const auto t1 = std::chrono::steady_clock::now();
    us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  std::sort(us.begin(), us.end());
  if (!us.empty()) {
    state.counters["median_us"] = us[us.size() / 2];
    state.counters["max_us"] = us.back();
    state.counters["chat_lines"] = knet_lobby_chat_count();
  }
  knet_lobby_disconnect();
  for (auto& g : guests) g->kill_group(9);
  tool.kill_group(9);
}
BENCHMARK(BM_LobbyPumpFourMembersChatting)->Iterations(6000)->Unit(benchmark::kMicrosecond);

}  // namespace
