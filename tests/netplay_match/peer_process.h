// One tova process of an online match: its own folder and environment, run
// under a hang limit so a wait always ends.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "window_child.h"

namespace netplay_process {

constexpr int kHangLimitSeconds = 120;

// A UDP port nobody holds right now on the loopback.
inline int free_udp_port() {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

// The program under timeout(1), which ends with 124 when the limit passes.
// A signal to the wrapper reaches the program twice, so tests signal the
// program itself. `prefix` runs between the two (faketime).
inline std::unique_ptr<window_test::Child> start_peer(const std::vector<std::string>& args,
                                                      const std::map<std::string, std::string>& env,
                                                      const std::string& dir,
                                                      const std::vector<std::string>& prefix = {}) {
    std::filesystem::create_directories(dir);
    std::vector<std::string> full = {"/usr/bin/timeout", "--kill-after=5", std::to_string(kHangLimitSeconds)};
    full.insert(full.end(), prefix.begin(), prefix.end());
    full.insert(full.end(), args.begin(), args.end());
    return std::make_unique<window_test::Child>(full, env, dir);
}

}  // namespace netplay_process
