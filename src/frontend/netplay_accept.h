// The hand-off from a room's launch description to the match: the lobby's
// record checked against this game and copied into the run's launch
// record, with the ICE links the lobby connected and a hook that keeps the
// table serviced while the match runs.
#pragma once

#include <cstdint>
#include <memory>

#include "multiplayer/netplay/netplay_launch.h"
#include "net/netplay_iface/rovezo_netplay_records.h"
#include "runtime/options/run_options.h"

namespace oxbow_seam {

// One connected link of the host's hub: the peer's lobby seat and its agent.
struct IceHubLink {
    std::int32_t seat = -1;
    KNetIceAgent* agent = nullptr;
};

// Where the lobby's connected ICE agents come from at launch: the lobby
// client's hub and guest agent (a test may put its own in).
struct IceHandoffSource {
    // Fills up to capacity links and answers their count; below 1: none pending.
    int (*take_hub)(IceHubLink* out, int capacity) = nullptr;
    KNetIceAgent* (*take_guest_agent)() = nullptr;
    void (*destroy_agent)(KNetIceAgent* agent) = nullptr;
};

IceHandoffSource& ice_handoff_source();

// The agents for a launch of `seats` match seats; every agent taken belongs
// to the returned record, or is destroyed before a refusal leaves.
std::shared_ptr<oxbow::GbaNetplayIceHandover> take_ice_handover(const RovezoLauncherCNetplayLaunch& lobby, int seats);

// Fills a copy of the run's launch record and commits it only once the
// match driver accepted it; on a refusal `enabled` is cleared and nothing
// else changes. Throws std::invalid_argument or std::runtime_error.
void accept_netplay(const RovezoLauncherCNetplayLaunch& lobby, const oxbow::RunOptions& options);

// The service hook: one pump of the table per match frame.
void match_pump_hook();

}  // namespace oxbow_seam
