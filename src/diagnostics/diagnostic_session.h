// The storage side of replay recording: numbers and names the segments,
// opens and closes them through its own replay writer, keeps the kept
// segments within a count and a byte budget by deleting the oldest, and
// turns a refusal of the writer into a gap or a stop.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/replay_writer.h"

namespace rovezo::diagnostics {

class DiagnosticSession {
public:
    struct Options {
        std::filesystem::path directory;
        std::string session_name;
        std::uint32_t number_digits = 6;
        std::uint32_t first_segment = 1;
        std::uint32_t segment_frames = 600;
        std::uint32_t max_segments = 360;
        std::uint32_t report_segments = 6;
        std::uint64_t queue_bytes = 33554432;
        std::uint64_t history_bytes = 268435456;
        std::uint64_t segment_bytes = 16777216;
        std::uint32_t stop_on_backlog = 0;
        bool persistent_history = false;
        bool enabled = true;
        std::uint64_t blob_extra_bytes = 0;
        std::string log_header;
        // Stops are printed as "Diagnostics stopped: ..." unless the owner
        // reports them itself.
        bool print_stops = true;
        ReplayWriter::Format format = ReplayWriter::Format::Replay;
    };

    using HeaderFn = std::function<std::string(std::uint32_t segment)>;
    using CheckpointFn = std::function<std::vector<std::uint8_t>()>;
    // Encodes a capture blob: key, start checkpoint, the frames' input bytes
    // back to back, the frame count and the end checkpoint.
    using BlobEncoder = std::function<std::vector<std::uint8_t>(
        std::uint64_t key, const std::vector<std::uint8_t>& start, const std::vector<std::uint8_t>& inputs,
        std::uint32_t frames, const std::vector<std::uint8_t>& end)>;
    using Sidecars = std::vector<ReplayWriter::Sidecar>;

    static Options gba_profile(std::filesystem::path directory, std::string name);
    static Options gb_profile(std::filesystem::path directory, std::string name);

    explicit DiagnosticSession(Options options);
    ~DiagnosticSession();
    DiagnosticSession(const DiagnosticSession&) = delete;
    DiagnosticSession& operator=(const DiagnosticSession&) = delete;

    bool ready();
    bool discontinuity(std::uint64_t epoch) const;
    bool needs_segment(std::uint64_t epoch, std::uint64_t estimate) const;
    bool begin_segment(const HeaderFn& header, const Sidecars& copies, const Sidecars& writes);
    bool snapshot(const void* data, std::uint64_t size, char mode);
    bool line(const std::string& text);
    bool frame(std::uint64_t frame, const ReplayWriter::Part* parts, std::uint32_t count);
    void accept_epoch(std::uint64_t epoch);
    std::uint64_t epoch() const;
    void completed_frame();
    bool end();

    bool segment_open() const;
    std::uint32_t segment() const;
    std::uint32_t oldest_segment() const;
    std::uint64_t gaps() const;
    bool has_gap() const;
    bool recording() const;
    int status() const;
    const char* error() const;
    // The writer's error with what failed and why, else error().
    std::string error_detail() const;
    const char* shutdown(const std::string& trailer);
    std::string message() const;
    void stop(std::string_view reason);
    std::uint64_t free_bytes() const;
    void drain();
    std::string segment_path() const;

    // Session log: one UTC-stamped line appended on the writer thread;
    // nothing when the session has no log.
    void log(std::string_view text);

    // Capture blobs: a compact segment of a start checkpoint, each frame's
    // input and an end checkpoint, written as the next numbered segment
    // file after segment_frames frames or on finish_blob, and counted
    // against the budget like a segment.
    void capture_begin(std::uint64_t key, std::vector<std::uint8_t> input, const CheckpointFn& start_checkpoint,
                       BlobEncoder encoder);
    void capture_end(const CheckpointFn& end_checkpoint);
    void finish_blob(const CheckpointFn& end_checkpoint);

    // A bug report: a ZIP archive "bug-report-<name>-<12 digits>.zip" in the
    // session's folder with report.txt, current.state, screenshot.ppm,
    // session.log and the newest segments under replays/; the two newest
    // archives are kept. The archive's path when queued, else empty.
    std::filesystem::path report(std::vector<std::uint8_t> machine_state, const std::uint32_t* pixels,
                                 std::uint64_t pixel_count, std::uint32_t width, std::uint32_t height,
                                 std::string text);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace rovezo::diagnostics
