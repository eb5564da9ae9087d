#include "diagnostics/diagnostic_session.h"

#include "diagnostics/diagnostic_session_impl.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <deque>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

namespace rovezo::diagnostics {

namespace {
constexpr std::uint32_t kMaxSegmentFrames = 600;
}  // namespace

DiagnosticSession::Options DiagnosticSession::gba_profile(fs::path directory, std::string name) {
    Options o;
    o.directory = std::move(directory);
    o.session_name = std::move(name);
    return o;
}

DiagnosticSession::Options DiagnosticSession::gb_profile(fs::path directory, std::string name) {
    Options o = gba_profile(std::move(directory), std::move(name));
    o.number_digits = 12;
    o.first_segment = 0;
    o.queue_bytes = 16777216;
    o.history_bytes = 67108864;
    o.stop_on_backlog = 1;
    o.persistent_history = true;
    return o;
}

DiagnosticSession::DiagnosticSession(Options options) : impl_(std::make_unique<Impl>()) {
    Impl& m = *impl_;
    m.options = std::move(options);
    m.options.segment_frames = std::clamp<std::uint32_t>(m.options.segment_frames, 1, kMaxSegmentFrames);
    m.current_segment = m.options.first_segment - 1;
    try {
        m.construct();
    } catch (const std::exception& e) {
        m.writer.reset();
        m.fail(e.what());
    }
}

DiagnosticSession::~DiagnosticSession() {
    shutdown({});
    impl_->writer.reset();
}

bool DiagnosticSession::ready() {
    Impl& m = *impl_;
    if (!m.recording_enabled || !m.writer) return false;
    const int st = m.writer->status();
    if (st == ReplayWriter::kWriteFailed) return m.refused_after();
    if (st == ReplayWriter::kInvalid) return false;
    if (!m.gap_pending) return true;
    if (m.writer->free_bytes() < m.options.queue_bytes / 2) return false;
    if (m.gap_marker_pending) {
        if (!m.accepted(m.writer->line("G\n"))) return false;
        m.gap_marker_pending = false;
    }
    m.gap_pending = false;
    return true;
}

bool DiagnosticSession::discontinuity(std::uint64_t epoch) const {
    return impl_->segment_open && epoch != impl_->accepted_epoch;
}

bool DiagnosticSession::needs_segment(std::uint64_t epoch, std::uint64_t estimate) const {
    const Impl& m = *impl_;
    if (!m.segment_open) return true;
    if (m.segment_frame_count >= m.options.segment_frames) return true;
    if (epoch == m.accepted_epoch) return false;
    const std::uint64_t limit = std::min(m.options.segment_bytes, m.options.history_bytes);
    if (estimate > limit) return true;
    return limit - estimate < m.segment_checkpoint_bytes;
}

bool DiagnosticSession::begin_segment(const HeaderFn& header, const Sidecars& copies, const Sidecars& writes) {
    Impl& m = *impl_;
    if (!ready()) return false;
    if (m.segment_file_open) {
        if (!m.accepted(m.writer->end())) return false;
        m.segment_open = m.segment_file_open = false;
    }
    const std::uint32_t n = m.current_segment + 1;
    const fs::path p = m.path(n);
    const std::string text = p.string();
    std::vector<fs::path> files = {p, fs::path(text + ReplayWriter::checkpoint_suffix(m.options.format))};
    Sidecars c, w;
    for (const ReplayWriter::Sidecar& s : copies) {
        c.push_back({s.source, text + s.target});
        files.push_back(fs::path(c.back().target));
    }
    for (const ReplayWriter::Sidecar& s : writes) {
        w.push_back({s.source, text + s.target});
        files.push_back(fs::path(w.back().target));
    }
    if (!m.accepted(m.writer->begin(text, header(n), c, w))) return false;
    m.segment_frame_count = 0;
    m.segment_open = m.segment_file_open = true;
    m.current_segment = n;
    m.segment_checkpoint_bytes = 0;
    m.entries.push_back({p, 0, std::move(files), n, ++m.begins});
    return m.evict(true);
}

bool DiagnosticSession::snapshot(const void* data, std::uint64_t size, char mode) {
    Impl& m = *impl_;
    if (!m.writer || !m.recording_enabled || !m.segment_open || m.entries.empty()) return false;
    if (size >= m.options.queue_bytes / 2) {
        m.fail("machine checkpoint exceeds the replay queue");
        return false;
    }
    const std::uint64_t ordinal = m.entries.back().begin_ordinal;
    m.entries.back().counted_bytes += size;
    m.history_used += size;
    if (m.evict(true) && m.accepted(m.writer->snapshot(data, size, mode))) {
        m.segment_checkpoint_bytes += size;
        return true;
    }
    // A failed write may have discarded the segment, and its bytes with it.
    if (!m.entries.empty() && m.entries.back().begin_ordinal == ordinal) {
        m.entries.back().counted_bytes -= size;
        m.history_used -= size;
    }
    return false;
}

bool DiagnosticSession::line(const std::string& text) {
    Impl& m = *impl_;
    if (!m.writer || !m.recording_enabled || !m.segment_open) return false;
    return m.accepted(m.writer->line(text));
}

bool DiagnosticSession::frame(std::uint64_t frame, const ReplayWriter::Part* parts, std::uint32_t count) {
    Impl& m = *impl_;
    if (!m.writer || !m.recording_enabled || !m.segment_open) return false;
    return m.accepted(m.writer->frame(frame, parts, count));
}

void DiagnosticSession::accept_epoch(std::uint64_t epoch) { impl_->accepted_epoch = epoch; }
std::uint64_t DiagnosticSession::epoch() const { return impl_->accepted_epoch; }
void DiagnosticSession::completed_frame() { ++impl_->segment_frame_count; }

bool DiagnosticSession::end() {
    Impl& m = *impl_;
    if (!m.segment_file_open) return true;
    if (!m.writer || !m.accepted(m.writer->end())) return false;
    m.segment_open = m.segment_file_open = false;
    return true;
}

bool DiagnosticSession::segment_open() const { return impl_->segment_open; }
std::uint32_t DiagnosticSession::segment() const { return impl_->current_segment; }
std::uint32_t DiagnosticSession::oldest_segment() const {
    return impl_->entries.empty() ? impl_->current_segment : impl_->entries.front().segment_number;
}
std::uint64_t DiagnosticSession::gaps() const { return impl_->gap_count; }
bool DiagnosticSession::has_gap() const { return impl_->gap_pending; }

bool DiagnosticSession::recording() const {
    const Impl& m = *impl_;
    if (!m.recording_enabled || !m.writer) return false;
    const int st = m.writer->status();
    return st != ReplayWriter::kInvalid && st != ReplayWriter::kWriteFailed;
}

int DiagnosticSession::status() const {
    const Impl& m = *impl_;
    if (!m.error_text.empty() || !m.writer) return ReplayWriter::kWriteFailed;
    return m.writer->status();
}

const char* DiagnosticSession::error() const {
    const Impl& m = *impl_;
    if (!m.error_text.empty()) return m.error_text.c_str();
    if (!m.writer) return "storage worker unavailable";
    return m.writer->error();
}

std::string DiagnosticSession::error_detail() const {
    const Impl& m = *impl_;
    if (m.writer) {
        const std::string detail = m.writer->error_detail();
        if (!detail.empty() && m.writer->status() >= ReplayWriter::kInvalid) return detail;
    }
    const char* e = error();
    return e ? e : "";
}

const char* DiagnosticSession::shutdown(const std::string& trailer) {
    Impl& m = *impl_;
    if (!m.writer) return m.error_text.empty() ? "storage worker unavailable" : m.error_text.c_str();
    // The writer can drain between a refusal and the status read, so a
    // running status is tried again as well; only an error ends the wait.
    auto offer = [&](const std::function<bool()>& call) {
        while (!call() && m.writer->status() <= ReplayWriter::kBehind)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    if (m.segment_file_open) {
        if (m.gap_marker_pending) offer([&] { return m.writer->line("G\n"); });
        m.gap_marker_pending = false;
        if (!trailer.empty()) offer([&] { return m.writer->line(trailer); });
        offer([&] { return m.writer->end(); });
        m.segment_open = m.segment_file_open = false;
    }
    m.recording_enabled = false;
    const char* r = m.writer->shutdown();
    // A write that failed while draining cuts the segments it was on.
    if (m.writer->status() == ReplayWriter::kWriteFailed) m.discard_failed_segment();
    return r;
}

std::string DiagnosticSession::message() const {
    const Impl& m = *impl_;
    if (m.writer) {
        const int st = m.writer->status();
        if (st == ReplayWriter::kInvalid || st == ReplayWriter::kWriteFailed)
            return std::string("Diagnostics stopped: ") + m.writer->error();
    }
    std::lock_guard<std::mutex> lock(m.message_mutex);
    return m.message_text;
}

void DiagnosticSession::stop(std::string_view reason) {
    impl_->recording_enabled = false;
    impl_->fail(reason);
}

std::uint64_t DiagnosticSession::free_bytes() const { return impl_->writer ? impl_->writer->free_bytes() : 0; }

void DiagnosticSession::drain() {
    if (impl_->writer) impl_->writer->drain();
}

std::string DiagnosticSession::segment_path() const { return impl_->path(impl_->current_segment).string(); }

}  // namespace rovezo::diagnostics
