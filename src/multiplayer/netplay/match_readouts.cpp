#include "multiplayer/netplay/match_readouts.h"

#include <algorithm>
#include <cstdio>

#include "multiplayer/netplay/netplay_seat_names.h"

namespace oxbow {
namespace {

constexpr double kTickRate = 59.7275;

std::string format(std::size_t limit, const char* fmt, auto... args) {
    std::string out(limit + 1, '\0');
    const int n = std::snprintf(out.data(), out.size(), fmt, args...);
    out.resize(n < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(n), limit));
    return out;
}

std::uint32_t seconds_left(std::int32_t ms) { return static_cast<std::uint32_t>((std::max(ms, 0) + 999) / 1000); }

}  // namespace

void MatchStats::clear_interval() {
    seconds = ping_samples = ping_max = 0;
    ping_sum = 0;
    longest_wait = poor_seconds = fair_seconds = 0;
    fps_sum = 0.0;
    fps_min = kFpsMinStart;
    rollback_frames = 0;
    freezes = 0;
    margin_sum = 0;
    margin_samples = 0;
    margin_min = kMarginMinStart;
    inputs_behind = {};
    behind_samples = 0;
    sim_sum = sim_max = 0.0;
    sim_count = 0;
    draw_sum = draw_max = 0.0;
    draw_count = 0;
    rollback_work = 0.0;
}

void MatchWaits::step(std::int64_t now_ns, bool due, bool ran, std::uint64_t heard) {
    if (ran) {
        if (since_ns >= 0 && heard == heard_since) return;
        since_ns = -1;
        counted = false;
        return;
    }
    if (!due) return;
    if (since_ns < 0) {
        since_ns = now_ns;
        heard_since = heard;
    }
    const std::int64_t ms = (now_ns - since_ns) / 1000000;
    longest_ms = std::max<std::uint32_t>(longest_ms, static_cast<std::uint32_t>(std::min<std::int64_t>(ms, 0x7FFFFFFF)));
    if (!counted && ms >= kFreezeMs) {
        ++freezes;
        counted = true;
    }
}

NetReadout gba_netplay_readout(MatchStats& s, const MatchSecond& in) {
    const std::uint64_t rollback = in.replay_ticks - s.replay_baseline;
    const std::uint32_t freezes = in.freeze_count - s.freeze_baseline;
    s.replay_baseline = in.replay_ticks;
    s.freeze_baseline = in.freeze_count;
    const double elapsed_s = static_cast<double>(in.now_ns - s.last_sample_ns) / 1e9;
    const double fps = elapsed_s > 0 ? s.second_ticks / elapsed_s : 0.0;
    s.second_ticks = 0;
    s.last_sample_ns = in.now_ns;

    const bool has_margin = s.second_margin_samples > 0;
    double average_margin = 0.0;
    std::int32_t margin = 0;
    if (has_margin) {
        s.margin_sum += s.second_margin_sum;
        s.margin_samples += s.second_margin_samples;
        s.margin_min = std::min(s.margin_min, s.second_margin_min);
        average_margin = static_cast<double>(s.second_margin_sum) / s.second_margin_samples;
        margin = s.second_margin_min;
    }
    const bool margin_zero = has_margin && s.second_margin_min == 0;
    s.second_margin_sum = 0;
    s.second_margin_samples = 0;
    s.second_margin_min = kMarginMinStart;

    const std::uint32_t seats = std::min<std::uint32_t>(in.players, 4);
    std::array<std::uint32_t, 4> tips{};
    bool all_tips = true;
    for (std::uint32_t i = 0; i < seats; ++i) {
        tips[i] = i == in.local_seat ? in.local_tick + in.delay : in.remote_tips[i];
        if (i != in.local_seat && tips[i] == MatchSecond::kNoTip) all_tips = false;
    }
    if (all_tips && seats > 0) {
        const std::uint32_t highest = *std::max_element(tips.begin(), tips.begin() + seats);
        for (std::uint32_t i = 0; i < seats; ++i) s.inputs_behind[i] += highest - tips[i];
        ++s.behind_samples;
    }

    const double this_pc = s.pc_count ? s.pc_sum / s.pc_count : 0.0;
    s.pc_sum = 0.0;
    s.pc_count = 0;

    int level = 1;
    if (in.ping_ms > 160 || freezes > 1 || fps < 50.0 || this_pc >= 16.0 || (has_margin && margin < 0))
        level = 2;
    else if (in.ping_ms <= 80 && freezes == 0 && rollback <= 20 && fps >= 57.0 && this_pc < 14.5)
        level = margin_zero ? 1 : 0;
    const char* suffix = (this_pc >= 16.0 || (level != 0 && this_pc >= 15.0)) ? " (slow)" : "";

    NetReadout out;
    out.level = level;
    const int delay = static_cast<int>(in.delay);
    const auto rollback_ll = static_cast<unsigned long long>(rollback);
    if (in.ping_ms) {
        out.text = format(143, "ping %u ms | delay %d | margin %d | rollback %llu/s | this PC %.0f ms%s", in.ping_ms,
                          delay, margin, rollback_ll, this_pc, suffix);
    } else {
        const double lag = std::max(0.0, (delay - 1 - average_margin) * 1000.0 / kTickRate);
        out.text = format(143, "lag ~%u ms | delay %d | margin %d | rollback %llu/s | this PC %.0f ms%s",
                          static_cast<unsigned>(lag), delay, margin, rollback_ll, this_pc, suffix);
    }

    ++s.seconds;
    s.delay = in.delay;
    s.fps_sum += fps;
    s.fps_min = std::min(s.fps_min, fps);
    if (in.ping_ms) {
        s.ping_sum += in.ping_ms;
        ++s.ping_samples;
        s.ping_max = std::max(s.ping_max, in.ping_ms);
    }
    s.rollback_frames += rollback;
    s.freezes += freezes;
    s.longest_wait = std::max(s.longest_wait, in.longest_wait_ms);
    if (level == 2) ++s.poor_seconds;
    if (level == 1) ++s.fair_seconds;
    return out;
}

std::string gba_netplay_summary_line(MatchStats& s, const char* label, std::uint32_t players,
                                     std::uint32_t local_seat) {
    if (s.seconds == 0) return "";
    const std::string ping = s.ping_samples ? format(64, "avg %u max %u ms",
                                                     static_cast<unsigned>(s.ping_sum / s.ping_samples), s.ping_max)
                                            : std::string("n/a");
    const double margin_avg = s.margin_samples ? static_cast<double>(s.margin_sum) / s.margin_samples : 0.0;
    const int margin_min = s.margin_samples ? s.margin_min : 0;
    std::string line = format(
        359,
        "net %s %us: fps avg %.1f min %.1f | input margin avg %.1f min %d frames | ping %s | delay %d | rollback "
        "%llu frames (%.1f/s) | freezes %u (longest wait %u ms) | seconds fair %u poor %u",
        label, s.seconds, s.fps_sum / s.seconds, s.fps_min, margin_avg, margin_min, ping.c_str(),
        static_cast<int>(s.delay), static_cast<unsigned long long>(s.rollback_frames),
        static_cast<double>(s.rollback_frames) / s.seconds, s.freezes, s.longest_wait, s.fair_seconds, s.poor_seconds);
    if (s.behind_samples) {
        line += " | inputs behind (frames):";
        for (std::uint32_t i = 0; i < std::min<std::uint32_t>(players, 4); ++i)
            line += format(48, " P%u %.1f%s", i + 1, s.inputs_behind[i] / s.behind_samples,
                           i == local_seat ? " (you)" : "");
    }
    line += format(160, " | this PC per frame: sim avg %.1f max %.1f ms, draw avg %.1f max %.1f ms | rollback work %.0f ms",
                   s.sim_count ? s.sim_sum / s.sim_count : 0.0, s.sim_max, s.draw_count ? s.draw_sum / s.draw_count : 0.0,
                   s.draw_max, s.rollback_work);
    s.clear_interval();
    return line;
}

std::string gba_netplay_status_text(const MatchTitleInput& in) {
    if (in.connection.state == GbaNetplayConnectionState::stalled)
        return "Reconnecting " + gba_netplay_seat_names(in.connection.seats) + " (" +
               std::to_string(seconds_left(in.connection.remaining_ms)) + "s)";
    if (in.starting) return "Connecting";
    if (!in.leaving && (!in.checkpoint_pending || in.frame_limit != 0))
        return "Online - Player " + std::to_string(in.local_machine + 1);
    return "Saving and leaving - close again to discard";
}

std::string MatchAlert::update(const MatchTitleInput& in, bool spanish, const std::string& saving_text,
                               const std::function<void(const std::string&)>& log) {
    if (in.connection.state == GbaNetplayConnectionState::stalled) {
        std::string names = gba_netplay_seat_names(in.connection.seats);
        if (!waiting_logged_) {
            if (log) log("waiting for " + names + " (no input received)");
            waiting_logged_ = true;
        }
        if (spanish)
            for (std::size_t at = 0; (at = names.find("player ", at)) != std::string::npos; at += 8)
                names.replace(at, 7, "jugador ");
        const std::string prefix = spanish ? "Esperando al " : "Waiting for ";
        return prefix + names + " - " + std::to_string(seconds_left(in.connection.remaining_ms)) + " s";
    }
    if (waiting_logged_) {
        waiting_logged_ = false;
        if (in.connection.state == GbaNetplayConnectionState::connected && log) log("every player is answering again");
    }
    if (in.leaving || (in.checkpoint_pending && in.frame_limit == 0)) return saving_text;
    return "";
}

}  // namespace oxbow
