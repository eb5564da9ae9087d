// A match of tova processes on the demo: one process per seat with its own
// save and paired file, started together, waited for against a hang limit,
// and read back (exit, the runner's result lines, the paired file).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "child_process.h"

namespace netplay_net {

struct SeatPlan {
    std::vector<std::string> prefix;   // e.g. "ip netns exec <name>"
    std::vector<std::string> netplay;  // the --netplay- options of this seat
    ChildProcess::Env env;             // added to the dummy SDL drivers
    std::string program;               // empty: tova; else a driver taking tova's arguments
};

struct SeatResult {
    int exit_code = -1;
    bool hung = false;
    std::string out, err;
    long agreed_tick = -1;       // "netplay agreed tick=" line, -1 without one
    long long replay = -1;       // "netplay replay=" line
    std::vector<unsigned char> paired;
};

struct MatchResult {
    std::vector<SeatResult> seats;
    unsigned long long wall_ms = 0;
    // The program's refusal when this build plays no online match; empty otherwise.
    std::string runner_missing() const;
    // Why the match did not end equal, empty when every seat agreed on `ticks`
    // (0: on one tick, whichever) with byte-identical paired files.
    std::string inequality(long ticks) const;
};

// Plays the demo for `ticks` with one process per plan, each in `dir`
// (seat k: seatk.sav, seatk.paired, seatk.out, seatk.err); `ticks` 0 plays
// until a seat leaves. A process still
// running at hang_ms has its group killed.
// `during`, when given, runs once every process started, before the wait.
MatchResult play_demo_match(const std::vector<SeatPlan>& plans, const std::string& dir, long ticks,
                            unsigned long long hang_ms,
                            const std::function<void(std::vector<ChildProcess*>&)>& during = {});

// The options every seat of a direct or hub match on loopback gets.
std::vector<std::string> seat_options(int players, int seat, unsigned session, int delay, bool rollback,
                                      const std::string& bind, const std::string& peer);

// A UDP port on 127.0.0.1 that was free a moment ago.
int free_udp_port();

}  // namespace netplay_net
