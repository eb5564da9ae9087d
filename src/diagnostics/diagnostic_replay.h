// Deterministic replay of a game session: recording writes numbered text
// segments with machine checkpoints, per-frame inputs and fingerprints;
// playback drives a fresh machine with the recorded inputs and reports the
// first frame whose memory differs. Everything about the machine comes
// through the host's callbacks; all calls run on the thread that owns it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "diagnostics/replay_writer.h"

namespace rovezo::diagnostics {
class DiagnosticSession;
}

namespace oxbow {

// Frames a recording's segment holds before the next one starts.
inline constexpr std::uint32_t kReplaySegmentFrames = 600;

struct DiagnosticReplayConfig {
    std::string replay_dir;
    std::string stem;
    std::string rom_id;
    std::string engine_revision;
    std::string executable_hash;
    std::string title;
    std::vector<std::pair<std::string, std::string>> sidecar_copies;  // (source path, suffix)
    std::vector<std::pair<std::string, std::string>> sidecar_writes;  // (text, suffix)
    std::uint64_t history_bytes = 268435456;
    // How checkpoints and fingerprints are written; the player reads all.
    rovezo::diagnostics::ReplayWriter::Format format = rovezo::diagnostics::ReplayWriter::Format::Replay;
};

struct DiagnosticFrameInput {
    static constexpr std::int64_t kNoRtc = INT64_MIN;
    std::uint16_t keyinput = 0x3FF;
    std::int32_t gyro = 0;
    std::int32_t solar = -1;
    std::int64_t rtc_seconds = kNoRtc;
    std::uint16_t width = 240;
    std::uint16_t height = 160;
    std::uint16_t left = 0;
    std::uint16_t right = 0;
    std::uint16_t top = 0;
    std::uint16_t bottom = 0;
};

struct DiagnosticRegion {
    const char* name = "";
    const void* data = nullptr;
    std::uint64_t size = 0;
    bool bookkeeping = false;  // host bookkeeping: listed on playback, never a divergence
};

struct DiagnosticReplayHost {
    std::function<std::uint64_t()> frame_number;
    std::function<std::uint64_t()> epoch;
    std::function<bool(std::vector<std::uint8_t>& out, std::string& error)> save_state;
    std::function<bool(const std::vector<std::uint8_t>& bytes, std::string& error)> load_state;
    std::function<std::string()> timing_text;
    std::function<bool(const std::string&)> restore_timing;
    std::function<void(std::vector<DiagnosticRegion>& out)> regions;
    std::function<void(std::vector<std::uint8_t>& out)> battery_bytes;
    std::function<std::uint64_t()> battery_generation;
    std::function<void(DiagnosticFrameInput& input)> sample_input;
    std::function<void(const DiagnosticFrameInput& input)> apply_input;
    std::function<void()> unwind;
    std::function<std::string()> adopt_overlays;
    std::function<std::string()> active_overlays;
    std::function<void()> adoption_off;
    std::function<bool(const std::string& keys, std::string& error)> set_overlays;
};

class DiagnosticReplay {
public:
    DiagnosticReplay();
    ~DiagnosticReplay();
    DiagnosticReplay(const DiagnosticReplay&) = delete;
    DiagnosticReplay& operator=(const DiagnosticReplay&) = delete;

    bool start_recording(const DiagnosticReplayConfig& config, DiagnosticReplayHost host);
    bool start_playback(const std::string& path, const DiagnosticReplayConfig& config, DiagnosticReplayHost host);
    // marker: 'h' at the present hook, 'l' in the runner loop.
    void frame_begin(char marker);
    void frame_end();
    bool repeated_boundary() const;
    void shutdown();

    bool recording() const { return recording_; }
    bool playing() const { return playing_; }
    bool ended() const { return ended_; }
    bool failed() const { return failed_; }
    std::uint64_t matched_frames() const { return matched_frames_; }
    const std::string& base_path() const { return base_path_; }

    struct Playback;

private:
    void stop_recording(const char* reason);
    std::string kept_after_failure(const std::string& why) const;
    void note_writer_failure();
    bool write_checkpoint(char mode);
    bool start_segment();
    void dump_frame_state();
    std::string header_text(std::uint32_t segment) const;

    void playback_begin(char marker);
    void playback_end();
    void fail_playback(const std::string& message);
    void playback_matched(bool ended_normally);
    bool playback_open_segment(std::uint32_t n);
    bool playback_checkpoint(const std::string& line);
    bool validate_start_segment();

    DiagnosticReplayConfig config_;
    DiagnosticReplayHost host_;
    std::unique_ptr<rovezo::diagnostics::DiagnosticSession> session_;
    std::unique_ptr<Playback> playback_;
    bool recording_ = false;
    bool playing_ = false;
    bool ended_ = false;
    bool failed_ = false;
    bool frame_open_ = false;
    bool capture_battery_ = true;
    bool boundary_marked_ = false;
    bool skip_next_begin_ = false;
    std::uint64_t boundary_frame_ = 0;
    std::string base_path_;
    std::string directory_;
    std::uint64_t last_battery_generation_ = 0;
    std::uint64_t matched_frames_ = 0;
    std::uint64_t bookkeeping_notes_ = 0;
    std::vector<std::uint8_t> checkpoint_bytes_;
    std::vector<std::uint8_t> battery_buffer_;
    bool dump_range_read_ = false;
    std::uint64_t dump_first_ = 1;
    std::uint64_t dump_last_ = 0;
};

// The build's source revision (twelve hex digits, "-dirty" with local changes).
const char* diagnostic_engine_revision();
// ReplayHash of the running program's file, "%016llx"; "unknown" when it
// cannot be read. Computed once.
std::string diagnostic_executable_hash();
// The "replay_capture" key of section "Diagnostics": (found, enabled).
std::pair<bool, bool> diagnostic_replay_saved_setting(const std::string& config_path);
bool diagnostic_replay_setting(const std::string& config_path, bool fallback);

}  // namespace oxbow
