// The demo cartridge recorded through the program with OXBOW_DIAGNOSTICS=1
// and its input trace, then played back with --replay-diagnostic in other
// processes: translated and interpreted, several at once, damaged, cut
// short, stopped early, and recorded onto a disk that fills up.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "diagnostics/replay_hash.h"
#include "test_files.h"
#include "tova_process.h"

namespace {

namespace fs = std::filesystem;
using tova_test::TempDir;

const std::string kDemo = std::string(TOVA_ROM_DIR) + "/demo.gba";
const std::string kTrace = std::string(TOVA_SOURCE_DIR) + "/tests/roms/demo/keys.trace";
const std::string kConfig = std::string(TOVA_SOURCE_DIR) + "/tests/roms/demo/game.toml";

std::vector<std::string> demo_args(const std::string& save) {
    return {"--config", kConfig, "--rom", kDemo, "--save", save};
}

tova_test::TovaRun record(const std::string& dir, const std::string& save, const std::string& frames = "600") {
    auto args = demo_args(save);
    args.insert(args.end(), {"--frames", frames});
    return tova_test::run_tova(args,
                               {{"OXBOW_DIAGNOSTICS", "1"}, {"OXBOW_DIAGNOSTICS_DIR", dir}, {"OXBOW_INPUT_REPLAY", kTrace}},
                               dir);
}

tova_test::TovaRun play(const std::string& segment, const std::string& workdir, bool interpreted = false,
                        std::vector<std::string> extra = {}) {
    auto args = demo_args(workdir + "/play.sav");
    args.insert(args.end(), {"--replay-diagnostic", segment});
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<std::pair<std::string, std::string>> env;
    if (interpreted) env.emplace_back("OXBOW_FORCE_INTERP", "1");
    return tova_test::run_tova(args, env, workdir);
}

std::string segment_of(const std::string& dir, int n) {
    char tail[32];
    std::snprintf(tail, sizeof tail, "-%06d.replay", n);
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().string().ends_with(tail)) return e.path().string();
    return {};
}

// One recording for the whole suite; tests that damage it work on copies.
class DemoReplay : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        const auto run = record(dir_->path(), dir_->path() + "/rec.sav");
        ASSERT_EQ(run.exit_code, 0) << run.err;
        recorded_err_ = new std::string(run.err);
    }
    static void TearDownTestSuite() {
        delete dir_;
        delete recorded_err_;
        dir_ = nullptr;
        recorded_err_ = nullptr;
    }
    static std::string first_segment() { return segment_of(dir_->path(), 1); }
    // Copies the recording into `to` and returns the copy's first segment.
    static std::string copy_to(const TempDir& to) {
        for (const auto& e : fs::directory_iterator(dir_->path()))
            if (e.path().filename().string().find(".replay") != std::string::npos)
                fs::copy_file(e.path(), to / e.path().filename().string());
        return segment_of(to.path(), 1);
    }

    static TempDir* dir_;
    static std::string* recorded_err_;
};

TempDir* DemoReplay::dir_ = nullptr;
std::string* DemoReplay::recorded_err_ = nullptr;

TEST_F(DemoReplay, RecordingLeavesNamedSegmentsWithCheckpointsAndSidecars) {
    const std::string seg = first_segment();
    ASSERT_FALSE(seg.empty());
    // demo-<YYYYmmdd>-<HHMMSS>-<pid>-000001.replay
    const std::string name = fs::path(seg).filename().string();
    EXPECT_EQ(name.rfind("demo-", 0), 0u) << name;
    EXPECT_EQ(name.substr(13, 1) + name.substr(20, 1), "--") << name;
    EXPECT_EQ(name.substr(21), std::to_string(std::stoi(name.substr(21))) + "-000001.replay") << name;
    for (const char* suffix : {".state", ".args.txt", ".game.toml"}) EXPECT_TRUE(fs::exists(seg + suffix)) << suffix;
    EXPECT_EQ(diag_test::read_text(seg + ".game.toml"), diag_test::read_text(kConfig));
    const std::string text = diag_test::read_text(seg);
    EXPECT_EQ(text.rfind("OXBOW-REPLAY 1\nBUILD ", 0), 0u);
    EXPECT_NE(text.find("\nROM " + tova_test::sha1_of_file(kDemo) + "\n"), std::string::npos);
    EXPECT_NE(recorded_err_->find("[oxbow:diagnostics] replay saved: "), std::string::npos) << *recorded_err_;
    // The last segment ends with the end record of frame 600.
    std::string last;
    for (int n = 1; !segment_of(dir_->path(), n).empty(); ++n) last = segment_of(dir_->path(), n);
    const std::string tail = diag_test::read_text(last);
    EXPECT_EQ(tail.substr(tail.size() - 6), "E 600\n");
}

TEST_F(DemoReplay, PlaysBackMatchedTranslatedAndInterpreted) {
    TempDir work;
    for (const bool interpreted : {false, true}) {
        const auto run = play(first_segment(), work.path(), interpreted);
        EXPECT_EQ(run.exit_code, 0) << (interpreted ? "interpreted: " : "translated: ") << run.err;
        EXPECT_NE(run.err.find("[oxbow:diagnostics] replay MATCHED: all "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("the session ended normally"), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(work / "play.sav")) << "a playback never writes the battery file";
    }
}

// Several players at once on a machine that is busy with them: every one
// reproduces the recording of another process.
TEST_F(DemoReplay, OtherProcessesMatchUnderLoad) {
    TempDir work;
    std::vector<std::future<tova_test::TovaRun>> runs;
    for (int i = 0; i < 6; ++i)
        runs.push_back(std::async(std::launch::async, [&, i] { return play(first_segment(), work.path(), i % 2 == 1); }));
    for (auto& r : runs) {
        const auto run = r.get();
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_NE(run.err.find("replay MATCHED"), std::string::npos) << run.err;
    }
}

// A flipped byte of the machine in the first checkpoint (its hash made to
// agree, so it loads): the report names frame 1 and the IWRAM region.
TEST_F(DemoReplay, FlippedCheckpointByteGivesTheDivergenceReport) {
    TempDir work;
    const std::string seg = copy_to(work);
    std::string state = diag_test::read_text(seg + ".state");
    std::string text = diag_test::read_text(seg);
    // The first section after the 52-byte header is the CPU; BUS0 follows
    // and begins with EWRAM (256 KiB), then IWRAM.
    std::size_t at = 52;
    auto u32 = [&](std::size_t p) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(state[p]) |
                                          static_cast<unsigned char>(state[p + 1]) << 8 |
                                          static_cast<unsigned char>(state[p + 2]) << 16 |
                                          static_cast<unsigned char>(state[p + 3]) << 24);
    };
    while (state.compare(at, 4, "BUS0") != 0) at += 8 + u32(at + 4);
    const std::size_t first_size = std::stoul(text.substr(text.find("\nS 0 ") + 5));
    state[at + 8 + 262144 + 0x6000] ^= 0x01;
    const std::size_t s_line = text.find("\nS 0 ") + 1;
    const std::size_t hash_at = text.find(' ', text.find(' ', s_line + 2) + 1) + 1;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx",
                  static_cast<unsigned long long>(rovezo::diagnostics::replay_hash(state.data(), first_size)));
    text.replace(hash_at, 16, hex);
    diag_test::write_text(seg, text);
    diag_test::write_text(seg + ".state", state);
    const auto run = play(seg, work.path());
    EXPECT_EQ(run.exit_code, 3) << run.err;
    EXPECT_NE(run.err.find("FIRST DIVERGENCE after recorded frame 1 (machine frame 1, 0 frames matched; last "
                           "checkpoint segment 1 frame 0): EWRAM=match IWRAM=DIFFERS CPU=match"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("replay FAILED at frame 1: checkpoint mismatch"), std::string::npos);
    EXPECT_TRUE(fs::exists(work / "replay-divergence.state"));
}

// A changed fingerprint later on: the first differing frame and region.
TEST_F(DemoReplay, ChangedFingerprintNamesItsFrameAndRegion) {
    TempDir work;
    const std::string seg = copy_to(work);
    // Frame 300, or the first one recorded after it when the writer fell
    // behind around there (an uncapped run on a busy machine can outpace it).
    std::string path, text;
    std::size_t at = std::string::npos;
    std::uint64_t frame = 300;
    for (; frame < 600 && at == std::string::npos; ++frame)
        for (int n = 1; at == std::string::npos && !segment_of(work.path(), n).empty(); ++n) {
            path = segment_of(work.path(), n);
            text = diag_test::read_text(path);
            at = text.find("\nH " + std::to_string(frame) + " ");
        }
    --frame;
    ASSERT_NE(at, std::string::npos);
    const std::size_t vram = at + 4 + std::to_string(frame).size() + 5 * 17;  // EWRAM IWRAM CPU IO call-stack, then VRAM
    text[vram] = text[vram] == '0' ? '1' : '0';
    diag_test::write_text(path, text);
    const auto run = play(seg, work.path());
    EXPECT_EQ(run.exit_code, 3) << run.err;
    EXPECT_NE(run.err.find("FIRST DIVERGENCE after recorded frame " + std::to_string(frame) + " "), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("call-stack=match VRAM=DIFFERS palette=match"), std::string::npos) << run.err;
}

TEST_F(DemoReplay, DamagedStartSegmentIsRefusedWithStatus2) {
    const struct {
        const char* what;
        const char* suffix;
        std::size_t keep;  // bytes kept of the file
        const char* message;
    } cases[] = {
        {"segment cut inside a line", "", 5000, "its last line is cut short"},
        {"checkpoint file cut", ".state", 300000, "missing or damaged machine checkpoint in segment 1"},
        {"header cut", "", 30, "invalid or truncated replay header"},
    };
    for (const auto& c : cases) {
        TempDir work;
        const std::string seg = copy_to(work);
        fs::resize_file(seg + c.suffix, c.keep);
        const auto run = play(seg, work.path());
        EXPECT_EQ(run.exit_code, 2) << c.what << ": " << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.what << ": " << run.err;
        EXPECT_EQ(run.err.find("replay MATCHED"), std::string::npos) << c.what;
    }
    // A copy cut at a line end reads like a whole segment but lacks the
    // recording's end record.
    TempDir work;
    const std::string seg = copy_to(work);
    const std::string text = diag_test::read_text(seg);
    fs::resize_file(seg, text.find('\n', text.size() / 2) + 1);
    const auto run = play(seg, work.path());
    EXPECT_EQ(run.exit_code, 2) << run.err;
    EXPECT_NE(run.err.find("truncated replay segment"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("replay MATCHED"), std::string::npos);
}

// A gap closes a segment and its successor is lost (a full disk): the
// segment up to its gap record is whole and plays back, while the same
// copy without the gap record reads as cut short.
TEST_F(DemoReplay, SegmentClosedByAGapWithoutSuccessorPlaysBack) {
    for (const bool gap : {true, false}) {
        TempDir work;
        const std::string seg = copy_to(work);
        for (int n = 2; !segment_of(work.path(), n).empty(); ++n) fs::remove(segment_of(work.path(), n));
        std::string text = diag_test::read_text(seg);
        // Cut after the input record of frame 300: its fingerprint was lost.
        // A recording whose writer fell behind on a busy machine has closed
        // the segment with a gap of its own before then: the cut is after
        // that gap's last input record.
        if (const std::size_t own_gap = text.find("\nG\n"); own_gap != std::string::npos) text.resize(own_gap + 1);
        std::size_t input = text.find("\nI 300 ");
        if (input == std::string::npos) input = text.rfind("\nI ");
        ASSERT_NE(input, std::string::npos);
        text.resize(text.find('\n', input + 1) + 1);
        std::size_t frames = 0;  // the fingerprints kept
        for (std::size_t at = text.find("\nH "); at != std::string::npos; at = text.find("\nH ", at + 1)) ++frames;
        ASSERT_GT(frames, 0u) << "the writer fell behind before the first fingerprint";
        diag_test::write_text(seg, text + (gap ? "G\n" : ""));
        const auto run = play(seg, work.path());
        if (gap) {
            EXPECT_EQ(run.exit_code, 0) << run.err;
            EXPECT_NE(run.err.find("replay MATCHED: all " + std::to_string(frames) + " recorded frames"),
                      std::string::npos)
                << run.err;
            EXPECT_NE(run.err.find("(last segment 1)"), std::string::npos) << run.err;
        } else {
            EXPECT_EQ(run.exit_code, 2) << run.err;
            EXPECT_NE(run.err.find("ends before the recording's end record"), std::string::npos) << run.err;
        }
    }
}

TEST_F(DemoReplay, StoppedEarlyIsStatus4) {
    TempDir work;
    const auto run = play(first_segment(), work.path(), false, {"--frames", "100"});
    EXPECT_EQ(run.exit_code, 4) << run.err;
    EXPECT_NE(run.err.find("[oxbow:diagnostics] replay stopped early after "), std::string::npos) << run.err;
}

// Without present-in-place a frame boundary has no fixed place: neither a
// playback nor a recording starts.
TEST_F(DemoReplay, NeedsPresentInPlace) {
    TempDir work;
    auto args = demo_args(work / "p.sav");
    args.insert(args.end(), {"--replay-diagnostic", first_segment()});
    const auto played = tova_test::run_tova(args, {{"OXBOW_PRESENT_IN_PLACE", "0"}}, work.path());
    EXPECT_EQ(played.exit_code, 2) << played.err;
    EXPECT_NE(played.err.find("[oxbow:diagnostics] --replay-diagnostic needs present-in-place and no --tcp\n"),
              std::string::npos)
        << played.err;
    auto rec_args = demo_args(work / "r.sav");
    rec_args.insert(rec_args.end(), {"--frames", "30"});
    const auto recorded = tova_test::run_tova(
        rec_args, {{"OXBOW_PRESENT_IN_PLACE", "0"}, {"OXBOW_DIAGNOSTICS", "1"}, {"OXBOW_DIAGNOSTICS_DIR", work / "rec"}},
        work.path());
    EXPECT_EQ(recorded.exit_code, 0) << recorded.err;
    EXPECT_NE(recorded.err.find("[oxbow:diagnostics] replay capture needs present-in-place; not recording\n"),
              std::string::npos)
        << recorded.err;
    EXPECT_FALSE(fs::exists(work / "rec"));
}

// A recording made interpreted plays back translated.
TEST(DemoReplayModes, InterpretedRecordingPlaysTranslated) {
    TempDir work;
    auto args = demo_args(work / "rec.sav");
    args.insert(args.end(), {"--frames", "300"});
    const auto rec = tova_test::run_tova(args,
                                         {{"OXBOW_DIAGNOSTICS", "1"},
                                          {"OXBOW_DIAGNOSTICS_DIR", work.path()},
                                          {"OXBOW_INPUT_REPLAY", kTrace},
                                          {"OXBOW_FORCE_INTERP", "1"}},
                                         work.path());
    ASSERT_EQ(rec.exit_code, 0) << rec.err;
    const auto run = play(segment_of(work.path(), 1), work.path(), false);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.err.find("replay MATCHED"), std::string::npos) << run.err;
}

// The player's saved switch turns recording on; the settings beside each
// segment keep everything but the values of secret keys. The player's
// files, and the recording, are in the user folder.
TEST(DemoReplaySidecars, SavedSettingRecordsAndSecretsStayOut) {
    TempDir app;
    const std::string user = app / "xdg/tova";
    fs::create_directories(user + "/mods");
    diag_test::write_text(user + "/config.ini",
                          "[Diagnostics]\nreplay_capture = 1\n[Account]\nlobby_token = s3cr3t\nname = me\n");
    diag_test::write_text(user + "/mods/state.toml",
                          "auth_secret = \"hidden\"\nmod = 1\nlogin = { user = \"me\", token = \"inline\" }\n"
                          "password = \"\"\"\nmulti\n\"\"\"\n");
    const std::string sha1 = tova_test::sha1_of_file(kDemo);
    const std::string command = "env -u OXBOW_DIAGNOSTICS -u OXBOW_DIAGNOSTICS_DIR XDG_CONFIG_HOME='" + app / "xdg" +
                                "' XDG_CACHE_HOME='" + app / "cache" + "' '" + TOVA_BIN + "' --rom '" + kDemo +
                                "' --rom-sha1 " + sha1 + " --frames 30 --save '" + app / "x.sav" +
                                "' > /dev/null 2> '" + app / "err.txt" + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << diag_test::read_text(app / "err.txt");
    const std::string seg = segment_of(user + "/diagnostics/replays", 1);
    ASSERT_FALSE(seg.empty()) << diag_test::read_text(app / "err.txt");
    EXPECT_EQ(diag_test::read_text(seg + ".config.ini"),
              "[Diagnostics]\nreplay_capture = 1\n[Account]\nlobby_token = \"<redacted>\"\nname = me\n");
    EXPECT_EQ(diag_test::read_text(seg + ".mods.toml"),
              "auth_secret = \"<redacted>\"\nmod = 1\nlogin = { user = \"me\", token = \"<redacted>\" }\n"
              "password = \"<redacted>\"\n");
    EXPECT_NE(diag_test::read_text(seg + ".args.txt").find("--frames\n30\n"), std::string::npos);
}

// A 1.2 MB disk holds the first segment but not the second: recording
// stops with one line, the game plays on, and what was kept plays back.
TEST(DemoReplayDisk, FullDiskStopsRecordingAndKeepsTheSegmentsBefore) {
    TempDir work;
    const std::string script = work / "full.sh";
    diag_test::write_text(script,
                          "set -e\nmkdir -p '" + work.path() + "/disk'\nmount -t tmpfs -o size=1200k tmpfs '" +
                              work.path() + "/disk' || exit 77\n" + "OXBOW_DIAGNOSTICS=1 OXBOW_DIAGNOSTICS_DIR='" +
                              work.path() + "/disk' OXBOW_INPUT_REPLAY='" + kTrace + "' '" + TOVA_BIN +
                              "' --config '" + kConfig + "' --rom '" + kDemo + "' --save '" + work.path() +
                              "/rec.sav' --frames 1300 --dump-png '" + work.path() +
                              "/last.png' > '" + work.path() + "/rec.out' 2> '" + work.path() +
                              "/rec.err' || echo $? > '" + work.path() + "/rec.rc'\n" + "seg=$(ls '" + work.path() +
                              "'/disk/*-000001.replay)\n'" + TOVA_BIN + "' --config '" + kConfig + "' --rom '" + kDemo +
                              "' --save '" + work.path() + "/play.sav' --replay-diagnostic \"$seg\" > /dev/null 2> '" +
                              work.path() + "/play.err' || echo $? > '" + work.path() + "/play.rc'\n" +
                              "ls '" + work.path() + "/disk' > '" + work.path() + "/kept.txt'\n");
    const int rc = std::system(("unshare -m sh " + script + " > /dev/null 2>&1").c_str());
    if (WEXITSTATUS(rc) == 77 || !fs::exists(work / "rec.err")) GTEST_SKIP() << "no private tmpfs mount here";
    const std::string err = diag_test::read_text(work / "rec.err");
    EXPECT_FALSE(fs::exists(work / "rec.rc")) << "the session goes on: " << err;
    EXPECT_TRUE(fs::exists(work / "last.png"));
    // A writer outpaced by the game meets the full disk only while it drains
    // at the end: then the one line is the end's.
    std::size_t stop = err.find("[oxbow:diagnostics] replay capture stopped: replay file write failed (");
    if (stop == std::string::npos)
        stop = err.find("[oxbow:diagnostics] replay capture incomplete: replay file write failed (");
    ASSERT_NE(stop, std::string::npos) << err;
    const std::string line = err.substr(stop, err.find('\n', stop) - stop);
    EXPECT_NE(line.find("No space left on device"), std::string::npos) << line;
    EXPECT_NE(line.find("); segments 1.."), std::string::npos) << line;
    EXPECT_EQ(line.substr(line.size() - 14), " stay readable") << line;
    // One line says it all (gap notes of an outpaced writer aside).
    std::size_t lines = 0;
    for (std::size_t p = 0; (p = err.find("[oxbow:diagnostics]", p)) != std::string::npos; ++p)
        if (err.compare(p, 48, "[oxbow:diagnostics] storage fell behind at frame") != 0) ++lines;
    EXPECT_EQ(lines, 1u) << err;
    EXPECT_EQ(err.find("Diagnostics stopped"), std::string::npos) << err;
    const std::string kept = diag_test::read_text(work / "kept.txt");
    EXPECT_EQ(kept.find("000002.replay"), std::string::npos) << "the cut segment is removed: " << kept;
    const std::string play_err = diag_test::read_text(work / "play.err");
    EXPECT_FALSE(fs::exists(work / "play.rc")) << play_err;
    EXPECT_NE(play_err.find("replay MATCHED: all "), std::string::npos) << play_err;
    EXPECT_NE(play_err.find("(last segment 1)"), std::string::npos) << play_err;
}

}  // namespace
