// What a running match tells the player and the log: the network readout
// once a second with its rating, the summary line, the title and the alert.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "multiplayer/netplay/connection_status.h"

namespace oxbow {

inline constexpr std::int32_t kMarginMinStart = 1048576;
inline constexpr double kFpsMinStart = 1000000000.0;

struct MatchStats {
    std::int64_t last_sample_ns = 0;
    std::int64_t last_summary_ns = 0;
    std::uint8_t started = 0;
    std::uint32_t second_ticks = 0;
    std::uint64_t replay_baseline = 0;
    std::uint32_t freeze_baseline = 0;
    std::uint32_t seconds = 0;
    std::uint32_t ping_samples = 0;
    std::uint32_t ping_max = 0;
    std::uint64_t ping_sum = 0;
    std::uint32_t longest_wait = 0;
    std::uint32_t poor_seconds = 0;
    std::uint32_t fair_seconds = 0;
    double fps_sum = 0.0;
    double fps_min = kFpsMinStart;
    std::uint64_t rollback_frames = 0;
    std::uint32_t freezes = 0;
    std::uint32_t delay = 0;
    std::int64_t second_margin_sum = 0;
    std::uint32_t second_margin_samples = 0;
    std::int32_t second_margin_min = kMarginMinStart;
    std::int64_t margin_sum = 0;
    std::uint32_t margin_samples = 0;
    std::int32_t margin_min = kMarginMinStart;
    std::array<double, 4> inputs_behind{};
    std::uint32_t behind_samples = 0;
    double sim_sum = 0.0, sim_max = 0.0;
    std::uint32_t sim_count = 0;
    double draw_sum = 0.0, draw_max = 0.0;
    std::uint32_t draw_count = 0;
    double rollback_work = 0.0;
    double pc_sum = 0.0;
    std::uint32_t pc_count = 0;

    void clear_interval();
};

// One second's readings, as the runner takes them from the match and its
// peer session. A tip of kNoTip means the session holds none for that seat.
struct MatchSecond {
    static constexpr std::uint32_t kNoTip = 0xFFFFFFFFu;
    std::int64_t now_ns = 0;
    std::uint32_t ping_ms = 0;  // 0: no estimate
    std::uint64_t replay_ticks = 0;
    std::uint32_t local_tick = 0;
    std::uint32_t delay = 0;
    std::uint32_t freeze_count = 0;
    std::uint32_t longest_wait_ms = 0;
    std::uint32_t players = 2;
    std::uint32_t local_seat = 0;
    std::array<std::uint32_t, 4> remote_tips{kNoTip, kNoTip, kNoTip, kNoTip};
};

// Waits of a running match for a tick that was due but could not run: a
// wait of kFreezeMs or more is a freeze. Rollback play has no refused
// admission to count them by, so the runner counts them here. A wait ends
// with a tick that ran once a peer was heard again, as an admission in
// delay-based play needs the peers' inputs: the ticks the scheduler invents
// while they stay silent do not cut one wait into many.
struct MatchWaits {
    static constexpr std::int64_t kFreezeMs = 100;
    std::uint32_t freezes = 0;
    std::uint32_t longest_ms = 0;
    std::int64_t since_ns = -1;     // start of the wait going on, -1 none
    std::uint64_t heard_since = 0;  // datagrams heard when it began
    bool counted = false;           // the wait going on is already a freeze

    // One loop step: `due` a tick was due, `ran` a live tick ran, `heard`
    // the datagrams received from the peers so far.
    void step(std::int64_t now_ns, bool due, bool ran, std::uint64_t heard);
};

struct NetReadout {
    std::string text;
    int level = 0;  // 0 good, 1 fair, 2 poor
};

// Folds one second into the statistics and gives its readout.
NetReadout gba_netplay_readout(MatchStats& stats, const MatchSecond& second);
// The summary line ("" when the interval counted no second); clears the interval.
std::string gba_netplay_summary_line(MatchStats& stats, const char* label, std::uint32_t players,
                                     std::uint32_t local_seat);

struct MatchTitleInput {
    GbaNetplayConnectionStatus connection;
    bool starting = false;
    bool leaving = false;
    bool checkpoint_pending = false;
    std::uint32_t frame_limit = 0;
    std::uint32_t local_machine = 0;
};

std::string gba_netplay_status_text(const MatchTitleInput& in);

// The alert, with the log lines of a seat going silent and answering again.
class MatchAlert {
public:
    std::string update(const MatchTitleInput& in, bool spanish, const std::string& saving_text,
                       const std::function<void(const std::string&)>& log);

private:
    bool waiting_logged_ = false;
};

}  // namespace oxbow
