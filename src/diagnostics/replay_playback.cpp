// The playback half of DiagnosticReplay.
#include "diagnostics/replay_playback.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "diagnostics/replay_hash.h"
#include "diagnostics/replay_records.h"
#include "diagnostics/replay_writer.h"
#include "platform/private_file.h"

namespace fs = std::filesystem;

namespace oxbow {

namespace {

constexpr const char* kTag = "[oxbow:diagnostics] ";
constexpr std::size_t kMaxRegions = rovezo::diagnostics::ReplayWriter::kMaxParts - 1;

// "<stem>-NNNNNN.replay": the stem, a dash, exactly six digits.
bool split_segment_name(const std::string& path, std::string& stem, std::uint32_t& number) {
    static constexpr std::string_view kSuffix = ".replay";
    const std::size_t n = path.size();
    if (n < kSuffix.size() + 7 || path.compare(n - kSuffix.size(), kSuffix.size(), kSuffix) != 0) return false;
    const std::size_t digits = n - kSuffix.size() - 6;
    if (path[digits - 1] != '-') return false;
    number = 0;
    for (std::size_t i = digits; i < digits + 6; ++i) {
        if (path[i] < '0' || path[i] > '9') return false;
        number = number * 10 + static_cast<std::uint32_t>(path[i] - '0');
    }
    stem = path.substr(0, digits - 1);
    return true;
}

std::string segment_path(const std::string& stem, std::uint32_t n) {
    char digits[32];
    std::snprintf(digits, sizeof digits, "-%06u.replay", n);
    return stem + digits;
}

bool exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(path, ec) && !ec;
}

const char* place(char marker) { return marker == 'h' ? "present hook" : "runner loop"; }

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Reads size bytes at offset of the checkpoint file and checks their hash.
// Why a recording, from segment `first` on, is not whole: every segment
// holds a frame and ends with a complete line; a segment followed by
// another ends with a gap or an epoch break, or with the frame just before
// the next one's first; the last one on disk ends with the end record or a
// gap (the recorder closed it), or is full. A copy cut at a line boundary,
// or a session killed between frames, is never reported as matched. Empty
// when whole.
std::string recording_not_whole(const std::string& stem, std::uint32_t first) {
    struct Seen {
        std::string last;  // the last non-empty line, without its line end
        bool frames = false;
        std::uint64_t count = 0, first_frame = 0, last_frame = 0;
    };
    std::optional<Seen> before;
    for (std::uint32_t n = first;; ++n) {
        const std::string path = segment_path(stem, n);
        std::FILE* f = std::fopen(path.c_str(), "rb");
        if (!f) return "cannot read " + path;
        Seen seen;
        std::string line;
        char chunk[4096];
        bool whole_line = true;
        while (std::fgets(chunk, sizeof chunk, f)) {
            const std::size_t len = std::strlen(chunk);
            line.append(chunk, len);
            whole_line = len > 0 && chunk[len - 1] == '\n';
            if (!whole_line) continue;
            line.pop_back();
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!line.empty() && line[0] == 'I') {
                if (const auto r = replay_records::parse_input(line)) {
                    if (!seen.frames) seen.first_frame = r->frame;
                    seen.frames = true;
                    seen.last_frame = r->frame;
                    ++seen.count;
                }
            }
            if (!line.empty()) seen.last.swap(line);
            line.clear();
        }
        const bool read_error = std::ferror(f) != 0;
        std::fclose(f);
        if (read_error) return "replay read failed";
        if (!whole_line || !line.empty()) return "truncated replay segment " + path + " (its last line is cut short)";
        if (!seen.frames) return "truncated replay segment " + path + " (it holds no frame)";
        if (before && before->last != "G" && before->last[0] != 'X' && before->last_frame + 1 != seen.first_frame)
            return "truncated replay segment " + segment_path(stem, n - 1) + " (it ends before frame " +
                   std::to_string(seen.first_frame - 1) + ", where the next segment takes over)";
        if (!exists(segment_path(stem, n + 1))) {
            // A segment closed by a gap or full, whose successor was lost
            // (a full disk), is whole.
            if (seen.last == "E" || seen.last.rfind("E ", 0) == 0 || seen.last == "G" ||
                seen.count >= kReplaySegmentFrames)
                return {};
            return "truncated replay segment " + path + " (it ends before the recording's end record)";
        }
        before = std::move(seen);
    }
}

bool read_checkpoint(std::FILE* f, const replay_records::CheckpointRecord& r, std::vector<std::uint8_t>& out) {
    if (!f || r.offset > static_cast<std::uint64_t>(INT64_MAX)) return false;
    out.resize(static_cast<std::size_t>(r.size));
    if (fseeko(f, static_cast<off_t>(r.offset), SEEK_SET) != 0) return false;
    if (std::fread(out.data(), 1, out.size(), f) != out.size()) return false;
    if (r.short_hash) return rovezo::diagnostics::replay_fnv32(out.data(), out.size()) == r.hash;
    return rovezo::diagnostics::replay_hash(out.data(), out.size()) == r.hash;
}

}  // namespace

bool DiagnosticReplay::Playback::next_line(std::string& out) {
    out.clear();
    if (!replay_file) return false;
    char chunk[512];
    while (out.empty() || out.back() != '\n') {
        if (!std::fgets(chunk, sizeof chunk, replay_file)) break;
        out.append(chunk, std::strlen(chunk));
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return !out.empty();
}

void DiagnosticReplay::Playback::close() {
    if (replay_file) std::fclose(replay_file);
    if (state_file) std::fclose(state_file);
    replay_file = state_file = nullptr;
}

bool DiagnosticReplay::start_playback(const std::string& path, const DiagnosticReplayConfig& config,
                                      DiagnosticReplayHost host) {
    config_ = config;
    host_ = std::move(host);
    playback_ = std::make_unique<Playback>();
    playing_ = true;
    std::error_code ec;
    const std::string absolute = fs::absolute(path, ec).lexically_normal().string();
    std::uint32_t n = 0;
    if (ec || !split_segment_name(absolute, playback_->stem, n)) {
        fail_playback("replay path must name a <stem>-NNNNNN.replay segment");
        return false;
    }
    base_path_ = playback_->stem;
    if (!playback_open_segment(n)) return false;
    if (!validate_start_segment()) return false;
    std::fprintf(stderr, "%sreplaying %s\n", kTag, absolute.c_str());
    return true;
}

// A segment is only started whole: its text ends with a complete line,
// every checkpoint it names is in its .state file with the recorded hash,
// it begins with one, and that checkpoint loads in this build. A refused
// segment never leaves the machine half loaded.
bool DiagnosticReplay::validate_start_segment() {
    Playback& p = *playback_;
    const std::string path = segment_path(p.stem, p.segment);
    const off_t body = ftello(p.replay_file);
    if (fseeko(p.replay_file, 0, SEEK_END) != 0 || ftello(p.replay_file) <= 0) {
        fail_playback("replay read failed");
        return false;
    }
    if (fseeko(p.replay_file, -1, SEEK_END) != 0 || std::fgetc(p.replay_file) != '\n') {
        fail_playback("truncated replay segment " + path + " (its last line is cut short)");
        return false;
    }
    if (fseeko(p.replay_file, body, SEEK_SET) != 0) {
        fail_playback("replay read failed");
        return false;
    }
    std::string line;
    std::vector<std::uint8_t> bytes, first;
    bool seen_any = false;
    while (p.next_line(line)) {
        if (line[0] != 'S') {
            if (!seen_any) break;
            continue;
        }
        const auto r = replay_records::parse_checkpoint(line);
        if (!r) {
            fail_playback("invalid checkpoint record: " + line);
            return false;
        }
        if (!read_checkpoint(p.state_file, *r, seen_any ? bytes : first)) {
            fail_playback("missing or damaged machine checkpoint in segment " + std::to_string(p.segment));
            return false;
        }
        seen_any = true;
    }
    if (!seen_any) {
        fail_playback("segment " + std::to_string(p.segment) + " does not begin with a machine checkpoint");
        return false;
    }
    const std::string cut = recording_not_whole(p.stem, p.segment);
    if (!cut.empty()) {
        fail_playback(cut);
        return false;
    }
    std::string error;
    if (!host_.load_state(first, error)) {
        fail_playback("checkpoint does not load in this build: " + error);
        return false;
    }
    if (std::ferror(p.replay_file) || fseeko(p.replay_file, body, SEEK_SET) != 0) {
        fail_playback("replay read failed");
        return false;
    }
    return true;
}

bool DiagnosticReplay::playback_open_segment(std::uint32_t n) {
    Playback& p = *playback_;
    const std::string path = segment_path(p.stem, n);
    std::error_code ec;
    if (!fs::exists(path, ec) || ec) return false;
    p.close();
    p.replay_file = std::fopen(path.c_str(), "rb");
    // The older formats keep checkpoints in ".sav".
    p.state_file = std::fopen((path + ".state").c_str(), "rb");
    if (!p.state_file && errno == ENOENT) p.state_file = std::fopen((path + ".sav").c_str(), "rb");
    if (!p.replay_file || !p.state_file) {
        fail_playback("cannot open " + path + " and its .state checkpoint file");
        return false;
    }
    p.segment = n;
    std::string lines[4];
    bool ok = true;
    for (auto& l : lines) ok = ok && p.next_line(l);
    ok = ok && lines[0] == "OXBOW-REPLAY 1" && lines[1].size() >= 6 && starts_with(lines[1], "BUILD ") &&
         starts_with(lines[2], "ROM ") && starts_with(lines[3], "SEGMENT ");
    if (!ok) {
        fail_playback("invalid or truncated replay header in " + path);
        return false;
    }
    const std::string recorded_rom = lines[2].substr(4);
    if (!config_.rom_id.empty() && recorded_rom != config_.rom_id) {
        fail_playback("recorded ROM " + recorded_rom + " differs from the loaded ROM " + config_.rom_id);
        return false;
    }
    if (!starts_with(lines[1].substr(6), (config_.engine_revision + " " + config_.executable_hash).c_str()))
        std::fprintf(stderr,
                     "%sWARNING: recorded %s; replaying with BUILD %s %s. A divergence may be a build difference.\n",
                     kTag, lines[1].c_str(), config_.engine_revision.c_str(), config_.executable_hash.c_str());
    return true;
}

bool DiagnosticReplay::playback_checkpoint(const std::string& line) {
    Playback& p = *playback_;
    const auto r = replay_records::parse_checkpoint(line);
    if (!r) {
        fail_playback("invalid checkpoint record: " + line);
        return false;
    }
    if (!read_checkpoint(p.state_file, *r, p.checkpoint_bytes)) {
        fail_playback("missing or damaged machine checkpoint in segment " + std::to_string(p.segment));
        return false;
    }
    p.checkpoint_pending = true;
    // The short form names no mode: after an epoch break it restores, as
    // the recorder's "R" checkpoint does.
    p.checkpoint_mode = r->short_hash ? (p.after_epoch_break ? 'R' : 'C') : r->mode;
    return true;
}

void DiagnosticReplay::playback_begin(char marker) {
    if (ended_ || failed_) return;
    Playback& p = *playback_;
    std::string line;
    for (;;) {
        if (!p.next_line(line)) {
            if (p.replay_file && std::ferror(p.replay_file)) {
                fail_playback("replay read failed");
                return;
            }
            if (playback_open_segment(p.segment + 1)) continue;
            if (!failed_) playback_matched(false);
            return;
        }
        const char kind = line[0];
        if (kind == 'E' && (line.size() == 1 || line[1] == ' ')) {
            playback_matched(true);
            return;
        }
        if (line == "G") {
            p.resync = true;
        } else if (kind == 'N') {
            p.overlay_keys = line.size() > 2 ? line.substr(2) : std::string();
            p.native_set_seen = true;
        } else if (kind == 'O') {
            p.overlay_keys += " " + (line.size() > 2 ? line.substr(2) : std::string());
            p.overlay_seen = true;
        } else if (kind == 'S') {
            if (!playback_checkpoint(line)) return;
            p.timing.clear();
        } else if (kind == 'T') {
            p.timing = line.size() > 2 ? line.substr(2) : std::string();
        } else if (kind == 'I') {
            break;
        } else {
            fail_playback("unexpected record: " + line);
            return;
        }
    }
    const auto rec = replay_records::parse_input(line);
    if (!rec) {
        fail_playback("invalid input record: " + line);
        return;
    }
    p.after_epoch_break = false;
    if (!p.checkpoint_pending && marker != rec->marker) {
        fail_playback("FIRST DIVERGENCE: frame " + std::to_string(rec->frame) + " reached at the " + place(marker) +
                      " but recorded at the " + place(rec->marker));
        return;
    }
    host_.apply_input(rec->input);
    if (p.checkpoint_pending) {
        const bool expected = p.expect_checkpoint;
        p.checkpoint_pending = p.expect_checkpoint = false;
        if (p.checkpoint_mode == 'R' || p.resync) {
            std::string error;
            if (!host_.load_state(p.checkpoint_bytes, error)) {
                fail_playback("checkpoint does not load in this build: " + error);
                return;
            }
            if (!p.timing.empty() && !host_.restore_timing(p.timing)) {
                fail_playback("invalid scheduling record for the checkpoint");
                return;
            }
            host_.apply_input(rec->input);
            host_.unwind();
            std::fprintf(stderr, "%sreplay %s checkpoint (segment %u, frame %llu)\n", kTag,
                         (p.checkpoint_mode == 'R' && !expected) ? "restored recorded" : "synchronized to", p.segment,
                         static_cast<unsigned long long>(host_.frame_number()));
        }
        p.checkpoint_segment = p.segment;
        p.checkpoint_frame = host_.frame_number();
        p.resync = false;
    } else if (p.expect_checkpoint) {
        fail_playback("segment " + std::to_string(p.segment) + " does not begin with a machine checkpoint");
        return;
    }
    if (host_.set_overlays) {
        std::string wanted;
        bool apply = true;
        if (p.native_set_seen) wanted = p.overlay_keys;
        else if (p.overlay_seen) wanted = (host_.active_overlays ? host_.active_overlays() : std::string()) + p.overlay_keys;
        else apply = false;
        std::string error;
        if (apply && !host_.set_overlays(wanted, error))
            std::fprintf(stderr, "%sWARNING: %s; native-code coverage differs from the recording\n", kTag,
                         error.c_str());
    }
    p.overlay_keys.clear();
    p.native_set_seen = p.overlay_seen = false;
    if (host_.frame_number() == rec->frame) frame_open_ = true;
    else
        fail_playback("FIRST DIVERGENCE: recorded input for frame " + std::to_string(rec->frame) +
                      " but the machine reached frame " + std::to_string(host_.frame_number()));
}

void DiagnosticReplay::playback_end() {
    if (!frame_open_ || failed_ || ended_) return;
    frame_open_ = false;
    Playback& p = *playback_;
    std::string line;
    if (!p.next_line(line)) {
        if (exists(segment_path(p.stem, p.segment + 1))) {
            p.resync = true;
            return;
        }
        fail_playback(
            "INCOMPLETE: the final recorded input has no fingerprint, so the recorded frame never completed (hang, "
            "crash or kill). The replay executed that input; this frame is where to look");
        return;
    }
    if (line[0] == 'X') {
        p.after_epoch_break = true;
        return;
    }
    if (line == "G") {
        p.resync = true;
        return;
    }
    if (line[0] == 'E') {
        playback_matched(true);
        return;
    }
    const auto rec = replay_records::parse_fingerprint(line);
    if (!rec) {
        fail_playback("invalid fingerprint record: " + line);
        return;
    }
    std::vector<DiagnosticRegion> parts;
    host_.regions(parts);
    if (parts.size() > kMaxRegions) parts.resize(kMaxRegions);
    host_.battery_bytes(battery_buffer_);
    parts.push_back({"save", battery_buffer_.data(), battery_buffer_.size(), false});
    if (parts.size() != rec->hashes.size()) {
        fail_playback("fingerprint layout differs from this build (" + std::to_string(rec->hashes.size()) +
                      " recorded regions, " + std::to_string(parts.size()) + " here)");
        return;
    }
    bool ok = host_.frame_number() == rec->frame;
    std::string detail, bookkeeping;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::uint64_t here = rec->short_hashes ? rovezo::diagnostics::replay_fnv32(parts[i].data, parts[i].size)
                                                     : rovezo::diagnostics::replay_hash(parts[i].data, parts[i].size);
        const bool same = here == rec->hashes[i];
        detail += std::string(" ") + parts[i].name + (same ? "=match" : "=DIFFERS");
        if (same) continue;
        if (parts[i].bookkeeping) bookkeeping += (bookkeeping.empty() ? "" : ",") + std::string(parts[i].name);
        else ok = false;
    }
    if (ok) {
        ++matched_frames_;
        if (!bookkeeping.empty() && ++bookkeeping_notes_ <= 3)
            std::fprintf(stderr, "%snote: frame %llu matches; host bookkeeping differs (%s), as expected after a resync\n",
                         kTag, static_cast<unsigned long long>(rec->frame), bookkeeping.c_str());
        return;
    }
    std::fprintf(stderr,
                 "%sFIRST DIVERGENCE after recorded frame %llu (machine frame %llu, %llu frames matched; last "
                 "checkpoint segment %u frame %llu):%s\n",
                 kTag, static_cast<unsigned long long>(rec->frame),
                 static_cast<unsigned long long>(host_.frame_number()),
                 static_cast<unsigned long long>(matched_frames_), p.checkpoint_segment,
                 static_cast<unsigned long long>(p.checkpoint_frame), detail.c_str());
    std::vector<std::uint8_t> bytes;
    std::string error;
    if (host_.save_state(bytes, error)) {
        if (private_file_write("replay-divergence.state", bytes.data(), bytes.size()) == 0) std::fprintf(stderr, "%ssaved the divergent machine to replay-divergence.state\n", kTag);
    }
    fail_playback("checkpoint mismatch");
}

void DiagnosticReplay::playback_matched(bool ended_normally) {
    ended_ = true;
    playback_->close();
    if (ended_normally)
        std::fprintf(stderr,
                     "%sreplay MATCHED: all %llu recorded frames reproduced bit-identically; the session ended "
                     "normally\n",
                     kTag, static_cast<unsigned long long>(matched_frames_));
    else
        std::fprintf(stderr, "%sreplay MATCHED: all %llu recorded frames reproduced bit-identically (last segment %u)\n",
                     kTag, static_cast<unsigned long long>(matched_frames_), playback_->segment);
    std::fflush(stderr);
}

void DiagnosticReplay::fail_playback(const std::string& message) {
    if (failed_) return;
    failed_ = true;
    frame_open_ = false;
    std::fprintf(stderr, "%sreplay FAILED at frame %llu: %s\n", kTag,
                 static_cast<unsigned long long>(host_.frame_number ? host_.frame_number() : 0), message.c_str());
    std::fflush(stderr);
    if (playback_) playback_->close();
}

}  // namespace oxbow
