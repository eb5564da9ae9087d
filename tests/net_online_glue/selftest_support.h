// The self-test tool's runs: the demo's command for it, the launch line and
// the paired file a side leaves in its user folder.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "lobby_support.h"

namespace selftest_test {

inline std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The one paired file of a user folder's netplay folder.
inline std::string paired_file(const std::string& config_home) {
  const std::string dir = config_home + "/tova/netplay";
  std::string found;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name.size() > 7 && name.substr(name.size() - 7) == ".paired") found = dir + "/" + name;
    }
    closedir(d);
  }
  return found;
}

// "-- tova ..." playing the demo for 300 ticks.
inline std::vector<std::string> demo_command() {
  return {"--", TOVA_PROGRAM, "--config", std::string(TOVA_TEST_DATA) + "/../roms/demo/game.toml", "--rom",
          std::string(TOVA_ROM_DIR) + "/demo.gba", "--frames", "300"};
}

// The session id of a side's "stage=launch" line; empty without one.
inline std::string launch_session(const std::string& line) {
  const size_t at = line.find("session=");
  return at == std::string::npos ? "" : line.substr(at + 8, line.find(' ', at) - at - 8);
}

inline std::string launch_line(const std::string& err, const std::string& role) {
  return lobby_test::line_after(err, "[netplay selftest] role=" + role + " stage=launch");
}

// One side's tool process.
struct Side {
  std::string role;
  lobby_test::ChildProcess proc;
};

// Both sides ended well with one launch each: slot 0 for the host, 1 for
// the guest, one session id. Answers that id.
inline std::string expect_launches(Side (&sides)[2]) {
  std::string session;
  for (int i = 0; i < 2; ++i) {
    Side& s = sides[i];
    const std::string err = s.proc.err(), out = s.proc.out();
    EXPECT_EQ(s.proc.exit_code(), 0) << s.role << "\n" << out << err.substr(0, 6000);
    const std::string line = launch_line(err, s.role);
    EXPECT_FALSE(line.empty()) << s.role << "\n" << err.substr(0, 6000);
    EXPECT_NE(line.find(" slot=" + std::to_string(i) + " "), std::string::npos) << line;
    if (i == 0) session = launch_session(line);
    EXPECT_EQ(launch_session(line), session) << "one session id on both sides";
    EXPECT_NE(out.find("netplay agreed tick=300"), std::string::npos) << out;
  }
  return session;
}

// The sides' user folders (dir/host, dir/guest) hold one equal paired file.
inline void expect_equal_pairs(const std::string& dir, const std::string& session) {
  const std::string host_pair = paired_file(dir + "/host"), guest_pair = paired_file(dir + "/guest");
  ASSERT_FALSE(host_pair.empty());
  ASSERT_FALSE(guest_pair.empty());
  EXPECT_NE(host_pair.find("session-" + session + "-seat0"), std::string::npos) << host_pair;
  const std::string a = read_file(host_pair), b = read_file(guest_pair);
  EXPECT_FALSE(a.empty());
  EXPECT_TRUE(a == b) << "the two paired files differ";
}

}  // namespace selftest_test
