// The state of a diagnostic session, shared by its segment and its report
// code.
#pragma once

#include <algorithm>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "diagnostics/diagnostic_session.h"

namespace rovezo::diagnostics {

namespace fs = std::filesystem;

namespace session_files {

inline constexpr std::uint64_t kMinQueueBytes = 1024;

inline std::string padded(std::uint32_t n, std::uint32_t digits) {
    std::string s = std::to_string(n);
    if (s.size() < digits) s.insert(0, digits - s.size(), '0');
    return s;
}

inline bool owned(const fs::directory_entry& e, const std::string& prefix, const std::string& suffix) {
    std::error_code ec;
    if (e.is_symlink(ec) || !e.is_regular_file(ec)) return false;
    const std::string name = e.path().filename().string();
    return name.size() >= prefix.size() + suffix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

inline std::vector<fs::path> owned_files(const fs::path& dir, const std::string& prefix, const std::string& suffix) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (owned(e, prefix, suffix)) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

inline void prune_flat(const fs::path& dir, const std::string& prefix, const std::string& suffix, std::size_t keep) {
    std::vector<fs::path> files = owned_files(dir, prefix, suffix);
    for (std::size_t i = 0; files.size() - i > keep; ++i) fs::remove(files[i]);
}

}  // namespace session_files

struct DiagnosticSession::Impl {
    struct Entry {
        fs::path main_path;
        std::uint64_t counted_bytes = 0;
        std::vector<fs::path> owned_files;
        std::uint32_t segment_number = 0;
        // Which begin record of the writer opened it; 0 when not begun here.
        std::uint64_t begin_ordinal = 0;
    };

    // A capture blob being collected: its start checkpoint and the input
    // bytes of each frame, all of one size.
    struct Blob {
        std::uint64_t key = 0;
        std::vector<std::uint8_t> start;
        std::vector<std::uint8_t> inputs;
        std::uint64_t input_size = 0;
        std::uint32_t frames = 0;
        bool in_frame = false;
        BlobEncoder encoder;
    };

    Options options;
    std::unique_ptr<ReplayWriter> writer;
    std::deque<Entry> entries;
    std::uint64_t history_used = 0;
    std::uint64_t segment_checkpoint_bytes = 0;
    std::uint32_t current_segment = 0;
    std::uint32_t segment_frame_count = 0;
    std::uint64_t accepted_epoch = 0;
    std::uint64_t gap_count = 0;
    std::uint64_t report_count = 0;
    std::uint64_t begins = 0;
    bool segment_open = false;
    bool segment_file_open = false;
    bool gap_pending = false;
    bool gap_marker_pending = false;
    bool recording_enabled = false;
    std::string error_text;
    std::unique_ptr<Blob> blob;
    fs::path log_path;
    std::uint64_t log_bytes = 0;
    mutable std::mutex message_mutex;
    std::string message_text = "Local diagnostics ready.";

    std::string prefix() const { return options.persistent_history ? "segment-" : ""; }
    fs::path path(std::uint32_t n) const {
        return options.directory / (prefix() + options.session_name + "-" + session_files::padded(n, options.number_digits) + ".replay");
    }

    void fail(std::string_view reason) {
        recording_enabled = false;
        segment_open = false;
        gap_pending = false;
        error_text = std::string(reason);
        std::lock_guard<std::mutex> lock(message_mutex);
        message_text = "Diagnostics stopped: " + error_text;
        if (options.print_stops) std::fprintf(stderr, "%s\n", message_text.c_str());
    }

    // What follows a refused writer call.
    bool refused_after() {
        if (!writer) {
            fail("storage worker unavailable");
            return false;
        }
        const int st = writer->status();
        if (st != ReplayWriter::kInvalid && st != ReplayWriter::kWriteFailed) {
            if (options.stop_on_backlog) {
                fail("background writer queue is full.");
            } else {
                ++gap_count;
                gap_pending = true;
                gap_marker_pending = gap_marker_pending || segment_file_open;
                segment_open = false;
            }
            return false;
        }
        const char* why = writer->error();
        fail(why ? why : "storage worker unavailable");
        if (st == ReplayWriter::kWriteFailed) discard_failed_segment();
        return false;
    }

    // A failed write leaves cut short the segment the writer was on, and
    // any begun after it while the writer was behind; their files go, so
    // the segments before them still play back as a whole recording.
    void discard_failed_segment() {
        writer->shutdown();
        const std::uint64_t closed = writer->segments_closed();
        std::error_code ec;
        while (!entries.empty() && entries.back().begin_ordinal > closed) {
            for (const fs::path& f : entries.back().owned_files) fs::remove(f, ec);
            history_used -= entries.back().counted_bytes;
            entries.pop_back();
            --current_segment;
        }
        segment_file_open = false;
    }
    bool accepted(bool ok) { return ok ? true : refused_after(); }

    bool evict(bool keep_current) {
        const std::size_t keep = keep_current ? 1 : 0;
        while (entries.size() > keep &&
               (entries.size() > options.max_segments || history_used > options.history_bytes)) {
            const Entry& oldest = entries.front();
            for (const fs::path& f : oldest.owned_files)
                if (!writer || !writer->remove(f.string())) return refused_after();
            history_used -= oldest.counted_bytes;
            entries.pop_front();
        }
        return true;
    }

    void construct() {
        const std::string& name = options.session_name;
        if (name.empty() || fs::path(name) != fs::path(name).filename() || name == "." || name == "..")
            throw std::runtime_error("invalid diagnostic session name");
        fs::create_directories(options.directory);
        if (options.persistent_history) {
            for (const fs::path& p : session_files::owned_files(options.directory, "segment-", ".replay")) {
                Entry e;
                e.main_path = p;
                e.counted_bytes = fs::file_size(p);
                e.owned_files = {p};
                history_used += e.counted_bytes;
                entries.push_back(std::move(e));
            }
            while (!entries.empty() &&
                   (entries.size() > options.max_segments || history_used > options.history_bytes)) {
                fs::remove(entries.front().main_path);
                history_used -= entries.front().counted_bytes;
                entries.pop_front();
            }
            log_path = options.directory / ("session-" + name + ".log");
            std::ofstream out(log_path, std::ios::binary | std::ios::trunc);
            out << options.log_header;
            if (!out.flush()) throw std::runtime_error("diagnostics storage write failed");
            log_bytes = options.log_header.size();
            session_files::prune_flat(options.directory, "session-", ".log", 8);
        }
        writer = ReplayWriter::create_with_capacity(options.format,
                                                    std::max(options.queue_bytes, session_files::kMinQueueBytes));
        if (!writer) throw std::runtime_error("diagnostic storage worker unavailable");
        recording_enabled = options.enabled;
    }
};

}  // namespace rovezo::diagnostics
