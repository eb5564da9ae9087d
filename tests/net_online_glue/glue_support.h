// The online glue's tests: the host interface configured as a small game
// with the glue's table installed, and the lobby client's dispatcher fed
// the server's messages directly.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>

#include "host_fixture.h"

extern "C" {
#include "net/lobby/lobby_internal.h"
#include "net/online_glue/rovezo_netplay_online_glue.h"
}

namespace glue_test {

// The fixture's game renamed as the lobby tool's built-in rulesets know it.
inline RovezoNetplayHostConfig config() {
  RovezoNetplayHostConfig c = nph_test::config(0);
  c.game_name = "G";
  c.game_version = "1.2";
  c.rollback_below_players = 0;
  return c;
}

// The module configured with the glue's table (or the one given).
inline RovezoLauncherCNetplayCallbacks* setup(const RovezoNetplayHostConfig& c = config(),
                                              const RovezoNetplayOnline* online = nullptr) {
  rovezo_netplay_host_shutdown();
  if (online)
    rovezo_netplay_host_set_online(online);
  else
    rovezo_netplay_online_install();
  nph_test_set_beacon_port(0);
  if (rovezo_netplay_host_init(&c) != 0) return nullptr;
  return rovezo_netplay_host_callbacks();
}

inline void feed(const std::string& text) { knet_lobby_handle_message(text.data(), text.size()); }

inline size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace glue_test
