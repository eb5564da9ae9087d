// 60 frames, a state, 40 more frames from it in another process: the same
// state file as 100 frames straight, on every way of running guest code
// (META's step count included: it once counted the slice that each run's
// frame limit cut short, once per process).
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tova_process.h"

namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

TEST(SplitRun, SixtyAndFortyFramesEqualAHundredOnEveryPath) {
    struct Way {
        const char* name;
        const char* rom;
        Env env;
    };
    const std::vector<Way> ways = {
        {"translated", "rt_irq_noreturn", {}},
        {"translated, busy", "rt_recurse", {}},
        {"bridge with overlays", "rt_recurse_b", {}},
        {"bridge alone", "rt_recurse_b", {{"OXBOW_SELFHEAL_ROVEZOILE", "0"}}},
        {"bridge alone, handler never returns", "rt_irq_noreturn", {{"OXBOW_SELFHEAL_ROVEZOILE", "0"}}},
        {"interpreted", "rt_recurse_b", {{"OXBOW_FORCE_INTERP", "1"}}},
        {"interpreted, handler never returns", "rt_irq_noreturn", {{"OXBOW_FORCE_INTERP", "1"}}},
        {"bridge with overlays, handler never returns", "rt_irq_noreturn_b", {}},
        // Busy between frames, calls and returns everywhere: the resumed bridge
        // starts inside a function and reaches its return address at top level
        // (which once ended the slice there, and the run on the next frame's
        // line 0 rather than as VBlank starts).
        {"bridge alone, busy engine", "engine_like_overlay", {{"OXBOW_SELFHEAL_ROVEZOILE", "0"}}},
        {"interpreted, busy engine", "engine_like_overlay", {{"OXBOW_FORCE_INTERP", "1"}}},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        tova_test::TempDir dir;
        const std::string rom = std::string(TOVA_ROM_DIR) + "/" + way.rom + ".gba";
        Env env = way.env;
        env.push_back({"OXBOW_HEAL_CACHE", dir / "cache"});
        env.push_back({"HOME", dir.path()});
        const auto play = [&](std::vector<std::string> extra, const std::string& state) {
            std::vector<std::string> args = {"--rom", rom, "--rom-sha1", tova_test::sha1_of_file(rom), "--bios-hle",
                                             "--quiet", "--save", dir / (state + ".sav"), "--dump-state", dir / state};
            args.insert(args.end(), extra.begin(), extra.end());
            return tova_test::run_tova(args, env, dir.path());
        };
        ASSERT_EQ(play({"--frames", "100"}, "straight").exit_code, 0);
        ASSERT_EQ(play({"--frames", "60"}, "sixty").exit_code, 0);
        const auto resumed = play({"--load-state", dir / "sixty", "--frames", "40"}, "resumed");
        ASSERT_EQ(resumed.exit_code, 0) << resumed.err;
        EXPECT_TRUE(tova_test::file_bytes(dir / "straight") == tova_test::file_bytes(dir / "resumed"));
    }
}

}  // namespace

namespace {

// The cartridge clock set two seconds before the end of year 9999: our
// cartridge reads date and time every frame across the turn-over, the state
// written after it loads, and 150 frames and 30 more from that state in
// another process equal 180 straight.
TEST(SplitRun, TheCartridgeClockTurnsOverYear9999AndItsStateLoads) {
    tova_test::TempDir dir;
    const std::string rom = std::string(TOVA_ROM_DIR) + "/state_eeprom_clock.gba";
    const Env env = {{"ROVEZO_RTC_EPOCH", "253402300798"},  // 9999-12-31 23:59:58 UTC
                     {"HOME", dir.path()}};
    const auto play = [&](std::vector<std::string> extra, const std::string& state) {
        std::vector<std::string> args = {"--rom", rom, "--rom-sha1", tova_test::sha1_of_file(rom), "--bios-hle",
                                         "--quiet", "--save", dir / (state + ".sav"), "--dump-state", dir / state};
        args.insert(args.end(), extra.begin(), extra.end());
        return tova_test::run_tova(args, env, dir.path());
    };
    const auto straight = play({"--frames", "180"}, "straight");
    ASSERT_EQ(straight.exit_code, 0) << straight.err;
    ASSERT_EQ(play({"--frames", "150"}, "first").exit_code, 0);
    const auto resumed = play({"--load-state", dir / "first", "--frames", "30"}, "resumed");
    ASSERT_EQ(resumed.exit_code, 0) << resumed.err;
    const auto bytes = tova_test::file_bytes(dir / "straight");
    EXPECT_TRUE(bytes == tova_test::file_bytes(dir / "resumed"));
    // What the cartridge read last, from its report words in work RAM.
    const std::string s(bytes.begin(), bytes.end());
    const std::size_t bus = s.find("BUS0");
    ASSERT_NE(bus, std::string::npos);
    const auto result = [&](int i) {
        const std::size_t at = bus + 8 + 0x3FF04 + 4 * static_cast<std::size_t>(i);
        return static_cast<unsigned>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | bytes[at + 3] << 24);
    };
    EXPECT_EQ(result(0), 181u);  // the frame begun after the 180th
    EXPECT_EQ(result(4), 0x010012u);  // 12:00:01 AM: the cartridge leaves the clock in 12-hour mode
    EXPECT_EQ(result(5), 0x010100u);  // year 00 (of 10000), January 1st
    EXPECT_GE(result(3), 3u);         // the seconds moved across midnight
}

// "--frames 0" runs nothing, as "--steps 0" does (it once ran one slice).
TEST(SplitRun, ZeroFramesRunNothing) {
    tova_test::TempDir dir;
    const std::string rom = std::string(TOVA_ROM_DIR) + "/rt_recurse.gba";
    for (const char* limit : {"--frames", "--steps"}) {
        const auto run = tova_test::run_tova({"--rom", rom, "--rom-sha1", tova_test::sha1_of_file(rom), "--quiet",
                                              limit, "0", "--dump-state", dir / limit},
                                             {{"HOME", dir.path()}}, dir.path());
        ASSERT_EQ(run.exit_code, 0) << run.err;
    }
    EXPECT_TRUE(tova_test::file_bytes(dir / "--frames") == tova_test::file_bytes(dir / "--steps"));
}

}  // namespace
