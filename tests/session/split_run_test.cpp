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
