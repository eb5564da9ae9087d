// The self-test tool built with a fork source of the test: every pump the
// module is told of a state fork, which it reports once per connection.
#include <cstdint>
#include <cstdio>

#include "frontend/netplay_backend.h"
#include "lobby_selftest/lobby_selftest.h"

namespace {

int fork_seen(void*, std::uint32_t* tick, char* partition, int size, std::uint32_t* local, std::uint32_t* peer) {
    // Only the match sees forks: before the launch is taken there is none.
    const auto& launch = oxbow_seam::netplay_backend().launch;
    if (!launch || !launch->enabled) return 0;
    *tick = 77;
    std::snprintf(partition, static_cast<std::size_t>(size), "cpu");
    *local = 0x11111111u;
    *peer = 0x22222222u;
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    oxbow_seam::netplay_backend().desync_info = fork_seen;
    return lobby_selftest_main(argc, argv);
}
