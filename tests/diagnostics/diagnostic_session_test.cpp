// The diagnostic session: names and numbers, when a new segment starts,
// eviction over the count and the byte budget, gaps while the writer is
// behind, and the stops.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "diagnostics/diagnostic_session.h"
#include "test_files.h"

namespace {

using rovezo::diagnostics::DiagnosticSession;
using rovezo::diagnostics::ReplayWriter;
using diag_test::read_text;
using diag_test::ScratchDir;
namespace fs = std::filesystem;

const DiagnosticSession::HeaderFn kHeader = [](std::uint32_t n) { return "SEG " + std::to_string(n) + "\n"; };

DiagnosticSession::Options options(const ScratchDir& dir, const std::string& name = "S") {
    DiagnosticSession::Options o = DiagnosticSession::gba_profile(dir.path(), name);
    o.print_stops = false;
    return o;
}

std::vector<std::string> replay_files(const ScratchDir& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(DiagnosticSession, SegmentFileNames) {
    ScratchDir dir;
    DiagnosticSession s(options(dir));
    EXPECT_EQ(s.segment(), 0u);
    EXPECT_EQ(s.oldest_segment(), 0u);
    ASSERT_TRUE(s.begin_segment(kHeader, {}, {{"args\n", ".args.txt"}}));
    EXPECT_EQ(s.segment_path(), dir / "S-000001.replay");
    EXPECT_EQ(s.shutdown("E 0\n"), nullptr);
    EXPECT_EQ(replay_files(dir),
              (std::vector<std::string>{"S-000001.replay", "S-000001.replay.args.txt", "S-000001.replay.state"}));
    EXPECT_EQ(read_text(dir / "S-000001.replay"), "SEG 1\nE 0\n");
    EXPECT_EQ(s.shutdown(""), nullptr) << "a second shutdown only reports";
}

TEST(DiagnosticSession, InvalidNamesLeaveAFailedSession) {
    for (const std::string name : {"", "a/b", "..", "."}) {
        ScratchDir dir;
        DiagnosticSession s(options(dir, name));
        EXPECT_EQ(s.status(), 3) << name;
        EXPECT_FALSE(s.recording()) << name;
        EXPECT_STREQ(s.error(), "invalid diagnostic session name") << name;
        EXPECT_EQ(s.message(), "Diagnostics stopped: invalid diagnostic session name");
    }
}

TEST(DiagnosticSession, WhenANewSegmentIsNeeded) {
    ScratchDir dir;
    const std::vector<std::uint8_t> ten_mib(10u << 20, 1);
    DiagnosticSession s(options(dir));
    EXPECT_TRUE(s.needs_segment(0, 0)) << "nothing open";
    ASSERT_TRUE(s.begin_segment(kHeader, {}, {}));
    ASSERT_TRUE(s.snapshot(ten_mib.data(), ten_mib.size(), 'C'));
    s.accept_epoch(5);
    const struct {
        std::uint64_t epoch, estimate;
        bool needed;
    } cases[] = {
        {5, 40u << 20, false},  // same epoch: never, whatever the estimate
        {6, 7u << 20, true},    // 10 + 7 MiB passes the 16 MiB of a segment
        {6, 6u << 20, false},
        {6, 17u << 20, true},   // larger than a segment on its own
    };
    for (const auto& c : cases) EXPECT_EQ(s.needs_segment(c.epoch, c.estimate), c.needed) << c.estimate;
    for (int i = 0; i < 599; ++i) s.completed_frame();
    EXPECT_FALSE(s.needs_segment(5, 0));
    s.completed_frame();
    EXPECT_TRUE(s.needs_segment(5, 0)) << "600 frames fill a segment";
}

TEST(DiagnosticSession, SegmentFramesAreClamped) {
    const struct {
        std::uint32_t asked, frames;
    } cases[] = {{0, 1}, {1, 1}, {1000, 600}};
    for (const auto& c : cases) {
        ScratchDir dir;
        auto o = options(dir);
        o.segment_frames = c.asked;
        DiagnosticSession s(o);
        ASSERT_TRUE(s.begin_segment(kHeader, {}, {}));
        for (std::uint32_t i = 1; i < c.frames; ++i) s.completed_frame();
        EXPECT_FALSE(s.needs_segment(0, 0)) << c.asked;
        s.completed_frame();
        EXPECT_TRUE(s.needs_segment(0, 0)) << c.asked;
    }
}

TEST(DiagnosticSession, EvictionOverTheCountAndTheBudget) {
    {  // three kept: the fifth segment leaves 3, 4 and 5, every file of 1 and 2 gone
        ScratchDir dir;
        auto o = options(dir);
        o.max_segments = 3;
        DiagnosticSession s(o);
        for (int i = 0; i < 5; ++i) ASSERT_TRUE(s.begin_segment(kHeader, {}, {{"x", ".args.txt"}}));
        EXPECT_EQ(s.oldest_segment(), 3u);
        s.shutdown("");
        std::vector<std::string> want;
        for (int n = 3; n <= 5; ++n)
            for (const char* suffix : {"", ".args.txt", ".state"})
                want.push_back("S-00000" + std::to_string(n) + ".replay" + suffix);
        EXPECT_EQ(replay_files(dir), want);
    }
    {  // a 3000-byte budget: checkpoints push the oldest out, never the current one
        ScratchDir dir;
        auto o = options(dir);
        o.history_bytes = 3000;
        DiagnosticSession s(o);
        const std::vector<std::uint8_t> cp(1000, 7), big(5000, 9);
        const struct {
            std::uint32_t oldest_after;
            const std::vector<std::uint8_t>* bytes;
        } steps[] = {{1, &cp}, {1, &cp}, {1, &cp}, {2, &cp}, {5, &big}};
        for (const auto& st : steps) {
            ASSERT_TRUE(s.begin_segment(kHeader, {}, {}));
            ASSERT_TRUE(s.snapshot(st.bytes->data(), st.bytes->size(), 'C'));
            EXPECT_EQ(s.oldest_segment(), st.oldest_after) << "segment " << s.segment();
        }
        s.shutdown("");
        EXPECT_EQ(replay_files(dir), (std::vector<std::string>{"S-000005.replay", "S-000005.replay.state"}));
    }
}

// The writer stalls (its start is delayed) with a small ring: the refused
// fingerprint becomes a gap, recording waits for half the ring, the cut
// segment ends with "G" and the next one starts fresh.
TEST(DiagnosticSession, GapWhileTheWriterIsBehind) {
    for (const std::uint32_t stop_on_backlog : {0u, 1u}) {
        ScratchDir dir;
        ::setenv("ROVEZO_DIAGNOSTICS_TEST_WRITER_START_DELAY_US", "300000", 1);
        auto o = options(dir);
        o.queue_bytes = 4096;
        o.stop_on_backlog = stop_on_backlog;
        DiagnosticSession s(o);
        struct Unset {
            ~Unset() { ::unsetenv("ROVEZO_DIAGNOSTICS_TEST_WRITER_START_DELAY_US"); }
        } unset;
        const auto started = std::chrono::steady_clock::now();
        ASSERT_TRUE(s.begin_segment(kHeader, {}, {}));
        const std::vector<std::uint8_t> region(1000, 3);
        const ReplayWriter::Part part{region.data(), region.size(), false};
        int accepted = 0;
        while (s.frame(accepted, &part, 1)) ++accepted;
        EXPECT_EQ(accepted, 3);
        if (stop_on_backlog) {
            EXPECT_EQ(s.status(), 3);
            EXPECT_STREQ(s.error(), "background writer queue is full.");
            EXPECT_FALSE(s.ready());
            continue;
        }
        EXPECT_EQ(s.gaps(), 1u);
        EXPECT_TRUE(s.has_gap());
        EXPECT_FALSE(s.segment_open());
        EXPECT_FALSE(s.ready()) << "the writer has not started yet";
        bool ready = false;
        for (int i = 0; i < 300 && !(ready = s.ready()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(ready);
        EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(250));
        EXPECT_FALSE(s.has_gap());
        EXPECT_TRUE(s.needs_segment(0, 0));
        ASSERT_TRUE(s.begin_segment(kHeader, {}, {}));
        EXPECT_EQ(s.segment(), 2u);
        EXPECT_EQ(s.shutdown("E 9\n"), nullptr);
        const std::string first = read_text(dir / "S-000001.replay");
        EXPECT_EQ(first.substr(first.size() - 2), "G\n");
        EXPECT_EQ(read_text(dir / "S-000002.replay"), "SEG 2\nE 9\n");
    }
}

TEST(DiagnosticSession, CheckpointOfHalfTheQueueStops) {
    ScratchDir dir;
    auto o = options(dir);
    o.queue_bytes = 0;  // a 1,024-byte ring, and no checkpoint is below half of 0
    DiagnosticSession s(o);
    ASSERT_TRUE(s.begin_segment(kHeader, {}, {}));
    const std::uint8_t byte = 1;
    EXPECT_FALSE(s.snapshot(&byte, 1, 'C'));
    EXPECT_STREQ(s.error(), "machine checkpoint exceeds the replay queue");
    EXPECT_FALSE(s.recording());
    EXPECT_TRUE(s.end()) << "the open file still ends";
}

// A segment whose write fails is removed whole; the ones before it stay.
TEST(DiagnosticSession, FailedWriteKeepsTheSegmentsBeforeIt) {
    ScratchDir dir;
    DiagnosticSession s(options(dir));
    ASSERT_TRUE(s.begin_segment(kHeader, {}, {}));
    fs::create_symlink("/dev/full", dir / "S-000002.replay.state");
    ASSERT_TRUE(s.begin_segment(kHeader, {}, {}));
    const std::vector<std::uint8_t> cp(200000, 5);
    (void)s.snapshot(cp.data(), cp.size(), 'C');
    for (int i = 0; i < 300 && s.status() != 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(s.status(), 3);
    EXPECT_FALSE(s.end());
    EXPECT_STREQ(s.error(), "replay file write failed");
    EXPECT_NE(s.error_detail().find("No space left on device"), std::string::npos) << s.error_detail();
    EXPECT_EQ(s.segment(), 1u);
    EXPECT_EQ(replay_files(dir), (std::vector<std::string>{"S-000001.replay", "S-000001.replay.state"}));
    EXPECT_EQ(read_text(dir / "S-000001.replay"), "SEG 1\n");
}

// A checkpoint offered after the writer failed the only segment: that
// segment is discarded, and the refused checkpoint touches nothing of it.
TEST(DiagnosticSession, CheckpointAfterTheOnlySegmentFailed) {
    ScratchDir dir;
    DiagnosticSession s(options(dir));
    fs::create_symlink("/dev/full", dir / "S-000001.replay.state");
    ASSERT_TRUE(s.begin_segment(kHeader, {}, {}));
    const std::vector<std::uint8_t> cp(200000, 5);
    (void)s.snapshot(cp.data(), cp.size(), 'C');
    for (int i = 0; i < 300 && s.status() != 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(s.status(), 3);
    EXPECT_FALSE(s.snapshot(cp.data(), cp.size(), 'C'));
    EXPECT_STREQ(s.error(), "replay file write failed");
    EXPECT_FALSE(s.recording());
    EXPECT_TRUE(replay_files(dir).empty() ||
                replay_files(dir) == std::vector<std::string>{"S-000001.replay.state"});
}

// A session whose writer is held on segment 1 (its sidecar is the pipe
// `hold`, which nobody writes yet) while segment 2, begun with a
// checkpoint, will fail to write it. Empty when a step fails.
std::unique_ptr<DiagnosticSession> held_with_a_failing_second_segment(const ScratchDir& dir, const std::string& hold) {
    if (::mkfifo(hold.c_str(), 0600) != 0) return nullptr;
    auto s = std::make_unique<DiagnosticSession>(options(dir));
    if (!s->begin_segment(kHeader, {{hold, ".held"}}, {})) return nullptr;
    fs::create_symlink("/dev/full", dir / "S-000002.replay.state");
    const std::vector<std::uint8_t> cp(200000, 5);
    if (!s->begin_segment(kHeader, {}, {}) || !s->snapshot(cp.data(), cp.size(), 'C')) return nullptr;
    return s;
}

// The writer is held on segment 1 while the session moves on; then
// segment 2's checkpoint fails. The
// failing segment is removed with everything begun after it, however far
// ahead the session was, and segment() names the last whole one.
TEST(DiagnosticSession, FailedWriteBehindTheSessionRemovesTheCutSegments) {
    struct Case {
        const char* name;
        bool third_begun;  // else segment 2 is ended and the next begin is refused
    };
    for (const Case c : {Case{"the next segment begun", true}, Case{"ended, then a begin", false}}) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const std::string hold = dir / "hold";
        const auto session = held_with_a_failing_second_segment(dir, hold);
        ASSERT_TRUE(session);
        DiagnosticSession& s = *session;
        if (c.third_begun) {
            ASSERT_TRUE(s.begin_segment(kHeader, {}, {}));
            EXPECT_EQ(s.segment(), 3u);
        } else {
            ASSERT_TRUE(s.end());
        }
        std::ofstream(hold) << "x";  // lets the writer go on
        s.drain();
        EXPECT_EQ(s.status(), 3);
        if (c.third_begun) EXPECT_FALSE(s.end());
        else EXPECT_FALSE(s.begin_segment(kHeader, {}, {}));
        EXPECT_FALSE(s.recording());
        EXPECT_EQ(s.segment(), 1u);
        EXPECT_EQ(s.oldest_segment(), 1u);
        EXPECT_EQ(replay_files(dir), (std::vector<std::string>{"S-000001.replay", "S-000001.replay.held",
                                                               "S-000001.replay.state", "hold"}));
        EXPECT_EQ(read_text(dir / "S-000001.replay"), "SEG 1\n");
    }
}

// The same failure met only while the writer drains at shutdown: the cut
// segment goes as well, and segment() names the last whole one.
TEST(DiagnosticSession, FailedWriteMetAtShutdownRemovesTheCutSegment) {
    ScratchDir dir;
    const std::string hold = dir / "hold";
    const auto session = held_with_a_failing_second_segment(dir, hold);
    ASSERT_TRUE(session);
    DiagnosticSession& s = *session;
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::ofstream(hold) << "x";
    });
    EXPECT_NE(s.shutdown("E 9\n"), nullptr);
    release.join();
    EXPECT_EQ(s.status(), 3);
    EXPECT_EQ(s.segment(), 1u);
    EXPECT_EQ(replay_files(dir), (std::vector<std::string>{"S-000001.replay", "S-000001.replay.held",
                                                           "S-000001.replay.state", "hold"}));
}

}  // namespace
