// Recording and playback over a small stand-in machine: a match across
// segments, a divergence report, bookkeeping notes, refused starts, and a
// fuzz of the segment reader with mutated and cut files.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "diagnostics/diagnostic_replay.h"
#include "test_files.h"

namespace {

using oxbow::DiagnosticFrameInput;
using oxbow::DiagnosticRegion;
using oxbow::DiagnosticReplay;
using oxbow::DiagnosticReplayConfig;
using oxbow::DiagnosticReplayHost;
using diag_test::read_text;
using diag_test::ScratchDir;
namespace fs = std::filesystem;

// A machine whose memory depends on every key it was given.
struct ToyMachine {
    std::uint64_t frame = 0;
    std::uint64_t epoch = 0;
    std::uint16_t keys = 0x3FF;
    std::array<std::uint8_t, 64> ram{};
    std::array<std::uint8_t, 16> save{};
    std::uint64_t save_writes = 0;
    std::vector<std::uint32_t> stack;  // host bookkeeping

    void run_frame() {
        ++frame;
        ram[frame % ram.size()] = static_cast<std::uint8_t>(ram[(frame + 7) % ram.size()] * 31 + keys + frame);
        if (frame % 50 == 0) {
            save[frame / 50 % save.size()] ^= 0x5A;
            ++save_writes;
        }
        if (stack.size() < 3) stack.push_back(static_cast<std::uint32_t>(frame));
        else stack.clear();
    }
    std::vector<std::uint8_t> state() const {
        std::vector<std::uint8_t> out(8 + ram.size() + save.size() + 2);
        std::memcpy(out.data(), &frame, 8);
        std::memcpy(out.data() + 8, ram.data(), ram.size());
        std::memcpy(out.data() + 8 + ram.size(), save.data(), save.size());
        std::memcpy(out.data() + 8 + ram.size() + save.size(), &keys, 2);
        return out;
    }
    bool load(const std::vector<std::uint8_t>& in) {
        if (in.size() != 8 + ram.size() + save.size() + 2) return false;
        std::memcpy(&frame, in.data(), 8);
        std::memcpy(ram.data(), in.data() + 8, ram.size());
        std::memcpy(save.data(), in.data() + 8 + ram.size(), save.size());
        std::memcpy(&keys, in.data() + 8 + ram.size() + save.size(), 2);
        ++epoch;
        stack.assign(1, 0xDEAD);  // like the host's call stack, not part of the state
        return true;
    }
};

DiagnosticReplayHost host_for(ToyMachine& m) {
    DiagnosticReplayHost h;
    h.frame_number = [&m] { return m.frame; };
    h.epoch = [&m] { return m.epoch; };
    h.save_state = [&m](std::vector<std::uint8_t>& out, std::string&) {
        out = m.state();
        return true;
    };
    h.load_state = [&m](const std::vector<std::uint8_t>& in, std::string& error) {
        if (m.load(in)) return true;
        error = "toy state of the wrong size";
        return false;
    };
    h.timing_text = [] { return std::string("1 2 3 4 5"); };
    h.restore_timing = [](const std::string& t) { return t == "1 2 3 4 5"; };
    h.regions = [&m](std::vector<DiagnosticRegion>& out) {
        out = {{"RAM", m.ram.data(), m.ram.size(), false}, {"stack", m.stack.data(), 4 * m.stack.size(), true}};
    };
    h.battery_bytes = [&m](std::vector<std::uint8_t>& out) { out.assign(m.save.begin(), m.save.end()); };
    h.battery_generation = [&m] { return m.save_writes; };
    h.sample_input = [&m](DiagnosticFrameInput& in) { in.keyinput = m.keys; };
    h.apply_input = [&m](const DiagnosticFrameInput& in) { m.keys = in.keyinput; };
    h.unwind = [] {};
    return h;
}

std::uint16_t keys_at(std::uint64_t frame) { return static_cast<std::uint16_t>(0x3FF & ~(frame / 40 % 10)); }

// Records `frames` frames into dir; returns the first segment's path.
std::string record(const ScratchDir& dir, std::uint64_t frames,
                   rovezo::diagnostics::ReplayWriter::Format format = rovezo::diagnostics::ReplayWriter::Format::Replay) {
    ToyMachine m;
    DiagnosticReplay r;
    DiagnosticReplayConfig c;
    c.format = format;
    c.replay_dir = dir.path();
    c.stem = "toy";
    c.rom_id = "rom";
    c.engine_revision = "rev";
    c.executable_hash = "exe";
    EXPECT_TRUE(r.start_recording(c, host_for(m)));
    for (std::uint64_t f = 0; f < frames; ++f) {
        r.frame_end();
        m.keys = keys_at(m.frame);
        r.frame_begin('l');
        m.run_frame();
    }
    r.frame_end();
    r.shutdown();
    for (const auto& e : fs::directory_iterator(dir.path()))
        if (e.path().string().ends_with("-000001.replay")) return e.path().string();
    return {};
}

struct PlayResult {
    bool started = false, ended = false, failed = false;
    std::uint64_t matched = 0;
    std::string log;
};

PlayResult play(const std::string& segment, std::uint64_t max_frames = 5000) {
    ToyMachine m;
    DiagnosticReplay r;
    DiagnosticReplayConfig c;
    c.rom_id = "rom";
    c.engine_revision = "rev";
    c.executable_hash = "exe";
    PlayResult out;
    testing::internal::CaptureStderr();
    out.started = r.start_playback(segment, c, host_for(m));
    for (std::uint64_t f = 0; out.started && f < max_frames && !r.ended() && !r.failed(); ++f) {
        r.frame_end();
        r.frame_begin('l');
        if (r.ended() || r.failed()) break;
        m.run_frame();
    }
    out.ended = r.ended();
    out.failed = r.failed();
    out.matched = r.matched_frames();
    r.shutdown();
    out.log = testing::internal::GetCapturedStderr();
    return out;
}

TEST(ReplayPlayer, RecordingOfThreeSegmentsMatches) {
    ScratchDir dir;
    const std::string first = record(dir, 1300);
    ASSERT_FALSE(first.empty());
    const PlayResult p = play(first);
    EXPECT_TRUE(p.ended) << p.log;
    EXPECT_EQ(p.matched, 1300u);
    EXPECT_NE(p.log.find("replay MATCHED: all 1300 recorded frames reproduced bit-identically; the session ended "
                         "normally"),
              std::string::npos)
        << p.log;
    EXPECT_NE(p.log.find("note: frame 1 matches; host bookkeeping differs"), std::string::npos) << p.log;
    // Any kept segment plays on its own: segment 3 starts from its checkpoint.
    std::string third = first;
    third.replace(third.size() - 13, 6, "000003");
    const PlayResult q = play(third);
    EXPECT_TRUE(q.ended) << q.log;
    EXPECT_EQ(q.matched, 100u);
    EXPECT_NE(q.log.find("synchronized to checkpoint (segment 3, frame 1200)"), std::string::npos) << q.log;
}

// The two older formats: ".sav" checkpoints with a 32-bit hash, and in
// format 2 short fingerprints too; the player reads them back MATCHED and
// still catches a changed fingerprint.
TEST(ReplayPlayer, OlderFormatsPlayBack) {
    using Format = rovezo::diagnostics::ReplayWriter::Format;
    for (const Format format : {Format::SavCheckpoints, Format::ShortHashes}) {
        const bool short_hashes = format == Format::ShortHashes;
        ScratchDir dir;
        const std::string first = record(dir, 1300, format);
        ASSERT_FALSE(first.empty());
        EXPECT_TRUE(fs::exists(first + ".sav"));
        EXPECT_FALSE(fs::exists(first + ".state"));
        const std::string text = read_text(first);
        const std::size_t s = text.find("\nS ");
        ASSERT_NE(s, std::string::npos);
        const std::string s_line = text.substr(s + 1, text.find('\n', s + 1) - s - 1);
        EXPECT_EQ(s_line.size() - s_line.rfind(' ') - 1, 8u) << s_line;
        const std::size_t h = text.find("\nH 1 ");
        ASSERT_NE(h, std::string::npos);
        const std::string h_line = text.substr(h + 1, text.find('\n', h + 1) - h - 1);
        EXPECT_EQ(h_line.size() - h_line.rfind(' ') - 1, short_hashes ? 8u : 16u) << h_line;
        const PlayResult p = play(first);
        EXPECT_TRUE(p.ended) << p.log;
        EXPECT_EQ(p.matched, 1300u) << p.log;
        EXPECT_NE(p.log.find("replay MATCHED: all 1300 recorded frames"), std::string::npos) << p.log;

        std::string changed = text;
        const std::size_t digit = changed.find("\nH 42 ") + 7;
        changed[digit] = changed[digit] == '0' ? '1' : '0';
        diag_test::write_text(first, changed);
        fs::current_path(dir.path());
        const PlayResult q = play(first);
        fs::current_path(fs::temp_directory_path());
        EXPECT_TRUE(q.failed) << q.log;
        EXPECT_EQ(q.matched, 41u) << q.log;
    }
}

TEST(ReplayPlayer, DivergenceNamesTheFrameAndRegion) {
    ScratchDir dir;
    const std::string seg = record(dir, 100);
    std::string text = read_text(seg);
    const std::size_t at = text.find("\nH 42 ");
    ASSERT_NE(at, std::string::npos);
    char& digit = text[at + 6];
    digit = digit == '0' ? '1' : '0';
    diag_test::write_text(seg, text);
    fs::current_path(dir.path());
    const PlayResult p = play(seg);
    EXPECT_TRUE(p.failed);
    EXPECT_EQ(p.matched, 41u);
    EXPECT_NE(p.log.find("FIRST DIVERGENCE after recorded frame 42 (machine frame 42, 41 frames matched; last "
                         "checkpoint segment 1 frame 0): RAM=DIFFERS stack="),
              std::string::npos)
        << p.log;
    EXPECT_NE(p.log.find("replay FAILED at frame 42: checkpoint mismatch"), std::string::npos);
    EXPECT_TRUE(fs::exists(dir / "replay-divergence.state"));
    fs::current_path(fs::temp_directory_path());
}

TEST(ReplayPlayer, RefusedStarts) {
    ScratchDir dir;
    const std::string seg = record(dir, 20);
    const std::string text = read_text(seg);
    const std::string state = read_text(seg + ".state");
    const struct {
        const char* what;
        std::string replay, checkpoint;
        const char* message;
    } cases[] = {
        {"cut header", text.substr(0, 20), state, "invalid or truncated replay header"},
        {"cut mid-line", text.substr(0, text.size() - 3), state, "its last line is cut short"},
        {"cut checkpoint", text, state.substr(0, state.size() - 1), "missing or damaged machine checkpoint in segment 1"},
        {"cut at a line end", text.substr(0, text.find("\nI ", text.size() / 2) + 1), state,
         "ends before the recording's end record"},
        {"no end record", text.substr(0, text.rfind("\nE ") + 1), state, "ends before the recording's end record"},
        {"no frame", text.substr(0, text.find("\nI ") + 1) + "E 0\n", state, "(it holds no frame)"},
        {"other cartridge", [&] {
             std::string t = text;
             t.replace(t.find("ROM rom"), 7, "ROM xyz");
             return t;
         }(),
         state, "recorded ROM xyz differs from the loaded ROM rom"},
    };
    for (const auto& c : cases) {
        diag_test::write_text(seg, c.replay);
        diag_test::write_text(seg + ".state", c.checkpoint);
        const PlayResult p = play(seg);
        EXPECT_FALSE(p.started) << c.what;
        EXPECT_NE(p.log.find(c.message), std::string::npos) << c.what << ": " << p.log;
    }
    diag_test::write_text(seg, text);
    diag_test::write_text(seg + ".state", state);
    const PlayResult ok = play(seg);
    EXPECT_TRUE(ok.ended) << ok.log;
    EXPECT_FALSE(play(dir / "toy-00001.replay").started);
    EXPECT_NE(play(dir / "toy-00001.replay").log.find("replay path must name a <stem>-NNNNNN.replay segment"),
              std::string::npos);
    const PlayResult none = play(dir / "none-000001.replay");
    EXPECT_FALSE(none.started);
    EXPECT_EQ(none.log, "") << "a missing segment fails silently";
}

TEST(ReplayRecorder, DumpFramesWritesTheNamedFramesOnly) {
    const struct {
        const char* range;
        std::vector<std::uint64_t> dumped;
    } cases[] = {{"5-5", {5}}, {"3-4", {3, 4}}, {"five", {}}, {"", {}}};
    for (const auto& c : cases) {
        ScratchDir dir;
        ::setenv("OXBOW_DIAGNOSTICS_DUMP_FRAMES", c.range, 1);
        record(dir, 8);
        ::unsetenv("OXBOW_DIAGNOSTICS_DUMP_FRAMES");
        std::vector<std::uint64_t> dumped;
        for (const auto& e : fs::directory_iterator(dir.path())) {
            const std::string name = e.path().filename().string();
            const std::size_t at = name.find("-frame-");
            if (at == std::string::npos) continue;
            EXPECT_TRUE(name.ends_with(".record.state")) << name;
            dumped.push_back(std::stoull(name.substr(at + 7)));
        }
        std::sort(dumped.begin(), dumped.end());
        EXPECT_EQ(dumped, c.dumped) << c.range;
    }
}

// Mutated and cut segments: no crash, and never a MATCHED that claims more
// than the untouched recording holds or that survives a changed hash.
TEST(ReplayPlayer, FuzzedSegmentsNeverCrashOrFalselyMatch) {
    ScratchDir dir;
    const std::string seg = record(dir, 120);
    const std::string text = read_text(seg);
    const std::string state = read_text(seg + ".state");
    std::uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    int matched_runs = 0;
    for (int round = 0; round < 600; ++round) {
        std::string t = text, s = state;
        bool hash_changed = false;
        switch (round % 4) {
        case 0: {  // flip bytes anywhere in the text
            for (int k = 0; k < 1 + round % 3; ++k) t[next() % t.size()] ^= static_cast<char>(1 + next() % 255);
            break;
        }
        case 1:  // cut the text anywhere
            t.resize(next() % t.size());
            break;
        case 2: {  // change one hex digit of one fingerprint
            std::size_t at = t.find("\nH ", next() % (t.size() - 200));
            if (at == std::string::npos) at = t.find("\nH ");
            const std::size_t digit = t.find(' ', at + 3) + 1 + next() % 16;
            t[digit] = t[digit] == 'f' ? '0' : (t[digit] == '9' ? 'a' : static_cast<char>(t[digit] + 1));
            hash_changed = true;
            break;
        }
        default:  // damage the checkpoint file
            if (next() % 2) s.resize(next() % s.size());
            else s[next() % s.size()] ^= 0x20;
        }
        diag_test::write_text(seg, t);
        diag_test::write_text(seg + ".state", s);
        const PlayResult p = play(seg, 400);
        if (p.ended) {
            ++matched_runs;
            EXPECT_FALSE(hash_changed) << "round " << round << ": a changed fingerprint was MATCHED";
            EXPECT_NE(round % 4, 1) << "round " << round << ": a cut recording was MATCHED";
            EXPECT_LE(p.matched, 120u) << "round " << round;
        }
    }
    // Only damage that touches no record may still match; the whole
    // recording does.
    EXPECT_LT(matched_runs, 150);
    diag_test::write_text(seg, text);
    diag_test::write_text(seg + ".state", state);
    const PlayResult whole = play(seg, 400);
    EXPECT_TRUE(whole.ended) << whole.log;
    EXPECT_EQ(whole.matched, 120u);
}

}  // namespace
