// The lobby client's tests: one lobby server tool per binary on a port
// picked at run time, scripted raw peers, and pumping with a deadline.
#pragma once

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "child_process.h"
#include "tova_process.h"

extern "C" {
#include "net/lobby/lobby_internal.h"
}

namespace lobby_test {

using netplay_net::ChildProcess;
using netplay_net::monotonic_ms;

inline std::string tool_path() { return std::string(TOVA_TEST_DATA) + "/../../tools/lobby_server/lobby_server.py"; }
inline std::string peer_path() { return std::string(TOVA_TEST_DATA) + "/../net_lobby/raw_peer.py"; }

struct Server {
  tova_test::TempDir folder;  // removed after the destructor has ended the tool
  std::string url, dir = folder.path();
  ChildProcess proc;
  // prefix: argv words that run the tool elsewhere (a fabric namespace).
  explicit Server(const std::vector<std::string>& extra, const std::vector<std::string>& prefix = {}) {
    if (dir.empty()) return;
    std::vector<std::string> argv = prefix;
    argv.insert(argv.end(), {"/usr/bin/python3", tool_path(), "--port", "0", "--lifetime", "600"});
    argv.insert(argv.end(), extra.begin(), extra.end());
    if (!proc.start(argv, {}, dir + "/server.out", dir + "/server.err")) return;
    for (const auto until = monotonic_ms() + 10000; monotonic_ms() < until && url.empty();) {
      const std::string out = proc.out();
      const size_t at = out.find("(ws://");
      if (at != std::string::npos && out.find(')', at) != std::string::npos)
        url = out.substr(at + 1, out.find(')', at) - at - 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~Server() { proc.kill_group(9); }
};

inline std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// One line of a peer process's report, flushed at once.
inline void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline void say(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::vprintf(format, ap);
  va_end(ap);
  std::printf("\n");
  std::fflush(stdout);
}

// Pumps the client until pred holds or ms pass on the host clock.
inline bool pump_until(const std::function<bool()>& pred, unsigned ms = 8000) {
  for (const auto until = monotonic_ms() + ms; monotonic_ms() < until;) {
    knet_lobby_pump();
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return pred();
}

inline void pump_for(unsigned ms) {
  pump_until([] { return false; }, ms);
}

inline bool connect_ready(const std::string& url, const char* name = "tester") {
  knet_lobby_set_display_name(name);
  if (knet_lobby_connect(url.c_str()) != 0) return false;
  return pump_until([] { return knet_lobby_ready() != 0; });
}

struct Peer {
  ChildProcess proc;
  std::string out_path;
  Peer(const std::string& dir, const std::string& name, const std::vector<std::string>& args) {
    out_path = dir + "/" + name + ".out";
    std::vector<std::string> argv = {"/usr/bin/python3", peer_path()};
    argv.insert(argv.end(), args.begin(), args.end());
    proc.start(argv, {}, out_path, dir + "/" + name + ".err");
  }
  ~Peer() { proc.kill_group(9); }
  bool wait_for(const std::string& text, unsigned ms = 10000) {
    for (const auto until = monotonic_ms() + ms; monotonic_ms() < until;) {
      if (proc.out().find(text) != std::string::npos) return true;
      knet_lobby_pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  size_t count(const std::string& text) const {
    const std::string o = proc.out();
    size_t n = 0;
    for (size_t at = o.find(text); at != std::string::npos; at = o.find(text, at + 1)) n++;
    return n;
  }
};

// The tool in a fabric's "wan" with the fabric's coturn as its TURN server.
inline std::vector<std::string> wan_tool_args(const std::string& wan, const char* turn_user, const char* turn_pass) {
  return {"--host", wan, "--turn", std::string(turn_user) + ":" + turn_pass + "@" + wan + ":3478"};
}

// The peer side of a test binary: the path it runs itself by.
inline std::string self_path() {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

inline std::string line_after(const std::string& out, const std::string& key) {
  const size_t at = out.find(key);
  return at == std::string::npos ? "" : out.substr(at, out.find('\n', at) - at);
}

// The room id a host peer reports as its whole line "room <id>".
inline std::string wait_room_line(const ChildProcess& host, unsigned ms = 20000) {
  for (const auto until = monotonic_ms() + ms; monotonic_ms() < until;) {
    const std::string out = host.out();
    const std::string line = line_after(out, "room ");
    if (!line.empty() && out.find(line + "\n") != std::string::npos) return line.substr(5);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return "";
}

}  // namespace lobby_test
