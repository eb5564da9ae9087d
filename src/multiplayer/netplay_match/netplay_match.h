// One online match over a multi-console session every peer simulates alike:
// the peer session carries the inputs, the rollback driver (or delay-based
// lockstep) admits ticks, and the match can end in one agreed checkpoint.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "multiplayer/netplay/checkpoint_agreement.h"
#include "multiplayer/netplay/connection_status.h"
#include "multiplayer/netplay/netplay_startup.h"
#include "multiplayer/netplay_host/netplay_host.h"
#include "net/rollback_driver/knet_rb_driver.h"
#include "net/session/knet_session.h"

namespace oxbow {

struct GbaNetplayMatchOptions {
    KNetSessionConfig session_config{};
    std::string identity;
    std::uint32_t identity_word = 0;
    std::int64_t start_seconds = 0;
    std::uint32_t prediction = 6;
    std::uint8_t rollback = 1;
    std::uint8_t force_turn = 0;
    std::uint32_t finish_tick = 0;
    std::uint8_t resumed = 0;
};

enum class GbaNetplayMatchState : std::uint32_t {
    starting = 0,
    running = 1,
    agreeing = 2,
    checkpointed = 3,
    failed = 4,
};

// Where the driver stopped on a divergence it could not repair.
struct GbaNetplayDesync {
    std::uint32_t tick = 0;
    std::string partition;
    std::uint32_t local_digest = 0;
    std::uint32_t peer_digest = 0;
};

class GbaNetplayMatch {
public:
    GbaNetplayMatch(GbaMultiplayerSession& session, GbaNetplayMatchOptions options);
    ~GbaNetplayMatch();
    GbaNetplayMatch(const GbaNetplayMatch&) = delete;
    GbaNetplayMatch& operator=(const GbaNetplayMatch&) = delete;

    // 0 nothing simulated, 1 a live tick, 2 a replayed tick.
    int poll(bool due);
    bool take_output(GbaNetplayOutput& out);
    void request_checkpoint();
    void finish_at(std::uint32_t boundary);
    const GbaConfirmedCheckpoint& checkpoint() const;
    bool store_checkpoint(const std::filesystem::path& path, std::string* error) const;
    std::uint64_t replay_ticks() const;
    std::uint32_t rtt_estimate_ms() const;
    void fail(std::string text);
    void start_driver();
    bool checkpoint_pending() const { return checkpoint_requested != 0 || checkpoint_target != 0; }

    std::function<std::uint16_t(std::uint32_t tick)> input_source;
    GbaMultiplayerSession& session;
    KNetSessionConfig config;
    std::string identity;
    std::uint32_t identity_word;
    std::int64_t start_seconds;
    std::uint32_t prediction;
    std::uint8_t rollback;
    std::uint8_t force_turn;
    std::uint32_t finish_tick;
    std::uint8_t resumed;
    GbaNetplayHost host;
    KNetSession* peer = nullptr;
    KNetSession* peer_session = nullptr;
    KNetRbDriver* driver = nullptr;
    std::unique_ptr<GbaNetplayStartup> startup;
    std::unique_ptr<GbaNetplayCheckpointAgreement> agreement;
    GbaNetplayMatchState state = GbaNetplayMatchState::starting;
    GbaNetplayConnectionStatus connection{};
    std::string failure;
    std::uint32_t local_seat = 0;
    std::uint32_t seats = 0;
    std::int32_t live_delay = 0;
    std::int32_t live_prediction = 0;
    std::uint32_t seat_mask = 0;
    std::uint32_t checkpoint_target = 0;
    std::uint64_t saved_replay_ticks = 0;
    std::uint8_t checkpoint_requested = 0;
    std::uint8_t checkpoint_agreed = 0;
    // What this seat's BYE says when the match object goes.
    int leave_reason = KNET_BYE_QUIT;
    std::string startup_identity;

    // Asked when the driver stops on a divergence it could not repair; true
    // when a repair took over (the match goes on), false to fail the match
    // with "GBA match desynced at tick N (partition)". Unset: always fails.
    std::function<bool(GbaNetplayMatch& match, const GbaNetplayDesync& desync)> desync_handler;
    // Asked at each running step, before the match's own: 0 or more is what
    // `poll` returns at once (a repair holds play), below 0 goes on.
    std::function<int(GbaNetplayMatch& match)> running_hook;

private:
    int poll_running(bool due);
    int driver_tick(bool due);
    int finish_with_driver(std::uint32_t target, std::uint32_t sim, std::uint32_t confirmed);
    int delay_tick(bool due);
    int stopped_driver();
    void release_driver();
    std::string refusal_text() const;
};

}  // namespace oxbow
