#include "diagnostics/diagnostic_replay.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "diagnostics/diagnostic_session.h"
#include "diagnostics/replay_playback.h"
#include "diagnostics/replay_writer.h"
#include "platform/private_file.h"
#include "platform/process_identity.h"

namespace fs = std::filesystem;

namespace oxbow {

using rovezo::diagnostics::DiagnosticSession;
using rovezo::diagnostics::ReplayWriter;

namespace {

constexpr const char* kTag = "[oxbow:diagnostics] ";

bool probe_directory(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    const fs::path probe = dir / (".probe-" + std::to_string(platform_process_id()));
    std::FILE* f = std::fopen(probe.c_str(), "wb");
    if (!f) return false;
    std::fclose(f);
    fs::remove(probe, ec);
    return true;
}

std::string or_unknown(const std::string& s) { return s.empty() ? "unknown" : s; }

bool power_of_two_or_zero(std::uint64_t n) { return (n & (n - 1)) == 0; }

}  // namespace

DiagnosticReplay::DiagnosticReplay() = default;

DiagnosticReplay::~DiagnosticReplay() {
    shutdown();
    playback_.reset();
    session_.reset();
}

bool DiagnosticReplay::start_recording(const DiagnosticReplayConfig& config, DiagnosticReplayHost host) {
    config_ = config;
    host_ = std::move(host);
    const std::string stem = config_.stem.empty() ? "oxbow" : config_.stem;
    fs::path dir = config_.replay_dir.empty() ? fs::path("diagnostics") / "replays" : fs::path(config_.replay_dir);
    if (!probe_directory(dir)) {
        std::error_code ec;
        const fs::path tmp = fs::temp_directory_path(ec);
        dir = tmp / stem / "replays";
        if (ec || tmp.empty() || !probe_directory(dir)) {
            std::fprintf(stderr, "%sreplay capture disabled: no writable diagnostics directory\n", kTag);
            session_.reset();
            return false;
        }
    }
    std::error_code ec;
    dir = fs::absolute(dir, ec).lexically_normal();
    directory_ = dir.string();

    char stamp[32] = "session";
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (!localtime_r(&now, &local) || std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local) == 0)
        std::snprintf(stamp, sizeof stamp, "session");
    const std::string base = stem + "-" + stamp + "-" + std::to_string(platform_process_id());
    base_path_ = (dir / base).string();

    DiagnosticSession::Options options = DiagnosticSession::gba_profile(dir, base);
    options.segment_frames = kReplaySegmentFrames;
    options.max_segments = 360;
    options.segment_bytes = 16777216;
    options.history_bytes = config_.history_bytes;
    options.format = config_.format;
    options.print_stops = false;  // the recorder reports a stop in one line of its own
    session_ = std::make_unique<DiagnosticSession>(std::move(options));
    if (session_->recording()) {
        recording_ = true;
        return true;
    }
    const char* why = session_->error();
    std::fprintf(stderr, "%sreplay capture unavailable: %s\n", kTag, why ? why : "unknown error");
    session_.reset();
    return false;
}

std::string DiagnosticReplay::header_text(std::uint32_t segment) const {
    return "OXBOW-REPLAY 1\nBUILD " + or_unknown(config_.engine_revision) + " " +
           or_unknown(config_.executable_hash) + " " + or_unknown(config_.title) + "\nROM " +
           or_unknown(config_.rom_id) + "\nSEGMENT " + std::to_string(segment) + " " +
           std::to_string(static_cast<long long>(std::time(nullptr))) + "\n";
}

void DiagnosticReplay::frame_begin(char marker) {
    if (skip_next_begin_) {
        skip_next_begin_ = false;
        return;
    }
    if (!recording_ && !playing_) return;
    if (playing_) {
        playback_begin(marker);
    } else if (session_->status() >= ReplayWriter::kInvalid) {
        stop_recording(session_->error_detail().c_str());
    } else {
        const std::uint64_t f = host_.frame_number();
        const std::uint64_t e = host_.epoch();
        if (session_->ready()) {
            const bool d = session_->discontinuity(e);
            const bool s = session_->needs_segment(e, checkpoint_bytes_.size());
            const std::string keys = host_.adopt_overlays ? host_.adopt_overlays() : std::string();
            bool ok = true;
            if (s) {
                ok = start_segment() && write_checkpoint(d ? 'R' : 'C');
                if (ok && host_.active_overlays && !session_->line("N " + host_.active_overlays() + "\n")) {
                    note_writer_failure();
                    ok = false;
                }
            } else {
                if (d) ok = write_checkpoint('R');
                if (ok && !keys.empty() && !session_->line("O " + keys + "\n")) {
                    note_writer_failure();
                    ok = false;
                }
            }
            if (ok) {
                session_->accept_epoch(e);
                DiagnosticFrameInput in;
                host_.sample_input(in);
                char text[192];
                std::snprintf(text, sizeof text, "I %llu %04x %d %d %lld %u %u %u %u %u %u %c\n",
                              static_cast<unsigned long long>(f), unsigned{in.keyinput}, in.gyro, in.solar,
                              static_cast<long long>(in.rtc_seconds), unsigned{in.width}, unsigned{in.height},
                              unsigned{in.left}, unsigned{in.right}, unsigned{in.top}, unsigned{in.bottom}, marker);
                if (session_->line(text)) frame_open_ = true;
                else note_writer_failure();
            }
        }
    }
    boundary_marked_ = true;
    boundary_frame_ = host_.frame_number();
}

void DiagnosticReplay::frame_end() {
    if (!recording_ && !playing_) return;
    if (boundary_marked_ && host_.frame_number() == boundary_frame_) {
        skip_next_begin_ = true;
        return;
    }
    skip_next_begin_ = false;
    dump_frame_state();
    if (playing_) {
        playback_end();
        return;
    }
    if (!frame_open_) return;
    frame_open_ = false;
    if (!recording_ || !session_->segment_open()) return;
    const std::uint64_t frame = host_.frame_number();
    if (host_.epoch() != session_->epoch()) {
        if (session_->line("X " + std::to_string(frame) + "\n")) session_->completed_frame();
        else note_writer_failure();
        return;
    }
    std::vector<DiagnosticRegion> regions;
    host_.regions(regions);
    ReplayWriter::Part parts[ReplayWriter::kMaxParts];
    std::uint32_t count = 0;
    for (const DiagnosticRegion& r : regions) {
        if (count == ReplayWriter::kMaxParts - 1) break;
        parts[count++] = {r.data, r.size, false};
    }
    const std::uint64_t g = host_.battery_generation();
    if (capture_battery_ || g != last_battery_generation_) {
        host_.battery_bytes(battery_buffer_);
        parts[count++] = {battery_buffer_.data(), battery_buffer_.size(), false};
    } else {
        parts[count++] = {nullptr, 0, true};
    }
    if (session_->frame(frame, parts, count)) {
        last_battery_generation_ = g;
        capture_battery_ = false;
        session_->completed_frame();
    } else {
        note_writer_failure();
    }
}

bool DiagnosticReplay::repeated_boundary() const {
    return (recording_ || playing_) && boundary_marked_ && host_.frame_number && host_.frame_number() == boundary_frame_;
}

bool DiagnosticReplay::write_checkpoint(char mode) {
    std::string error;
    if (!host_.save_state(checkpoint_bytes_, error)) {
        stop_recording(("cannot serialize machine checkpoint: " + error).c_str());
        return false;
    }
    if (!session_->snapshot(checkpoint_bytes_.data(), checkpoint_bytes_.size(), mode)) {
        note_writer_failure();
        return false;
    }
    if (!session_->line("T " + host_.timing_text() + "\n")) {
        note_writer_failure();
        return false;
    }
    capture_battery_ = true;
    return true;
}

bool DiagnosticReplay::start_segment() {
    std::vector<ReplayWriter::Sidecar> copies, writes;
    for (const auto& [source, suffix] : config_.sidecar_copies) copies.push_back({source, suffix});
    for (const auto& [text, suffix] : config_.sidecar_writes) writes.push_back({text, suffix});
    const bool ok = session_->begin_segment([this](std::uint32_t n) { return header_text(n); }, copies, writes);
    if (!ok) note_writer_failure();
    return ok;
}

void DiagnosticReplay::note_writer_failure() {
    std::string reason;
    if (!session_) {
        reason = "no storage session";
    } else if (session_->has_gap()) {
        const std::uint64_t g = session_->gaps();
        if (power_of_two_or_zero(g))
            std::fprintf(stderr, "%sstorage fell behind at frame %llu; replay resumes with a new checkpoint (gaps=%llu)\n",
                         kTag, static_cast<unsigned long long>(host_.frame_number()), static_cast<unsigned long long>(g));
        frame_open_ = false;
        return;
    } else {
        reason = session_->error_detail();
        if (reason.empty()) reason = "unknown error";
    }
    stop_recording(reason.c_str());
}

// After a failed write the cut segments are gone; says what is left.
std::string DiagnosticReplay::kept_after_failure(const std::string& why) const {
    if (!session_ || session_->status() != ReplayWriter::kWriteFailed || why.find("write failed") == std::string::npos)
        return {};
    return session_->segment() >= 1 ? "; segments " + std::to_string(session_->oldest_segment()) + ".." +
                                          std::to_string(session_->segment()) + " stay readable"
                                    : "; no segment was kept";
}

void DiagnosticReplay::stop_recording(const char* reason) {
    if (!recording_) return;
    recording_ = false;
    frame_open_ = false;
    const std::string why = reason ? reason : "unknown error";
    if (session_) session_->end();
    std::fprintf(stderr, "%sreplay capture stopped: %s%s\n", kTag, why.c_str(), kept_after_failure(why).c_str());
    if (host_.adoption_off) host_.adoption_off();
}

void DiagnosticReplay::shutdown() {
    if (session_) {
        const std::string closing = (recording_ && session_->segment() != 0)
                                        ? "E " + std::to_string(host_.frame_number()) + "\n"
                                        : std::string();
        frame_open_ = false;
        const char* r = session_->shutdown(closing);
        if (r && recording_) {
            const std::string why = session_->status() >= ReplayWriter::kInvalid ? session_->error_detail() : r;
            std::fprintf(stderr, "%sreplay capture incomplete: %s%s\n", kTag, why.c_str(),
                         kept_after_failure(why).c_str());
        } else if (!r && recording_ && session_->segment() != 0) {
            std::fprintf(stderr, "%sreplay saved: %s-*.replay (segments %u..%u, gaps=%llu)\n", kTag,
                         base_path_.c_str(), session_->oldest_segment(), session_->segment(),
                         static_cast<unsigned long long>(session_->gaps()));
        }
        session_.reset();
    }
    recording_ = false;
    if (playback_) playback_->close();
}

void DiagnosticReplay::dump_frame_state() {
    if (!dump_range_read_) {
        dump_range_read_ = true;
        unsigned long long a = 0, b = 0;
        const char* v = std::getenv("OXBOW_DIAGNOSTICS_DUMP_FRAMES");
        if (v && std::sscanf(v, "%llu-%llu", &a, &b) == 2) {
            dump_first_ = a;
            dump_last_ = b;
        }
    }
    const std::uint64_t f = host_.frame_number();
    if (f < dump_first_ || f > dump_last_ || base_path_.empty()) return;
    std::vector<std::uint8_t> bytes;
    std::string error;
    if (!host_.save_state(bytes, error)) return;
    const std::string path =
        base_path_ + "-frame-" + std::to_string(f) + (playing_ ? ".replay.state" : ".record.state");
    (void)private_file_write(path.c_str(), bytes.data(), bytes.size());
}

}  // namespace oxbow
