// The bridge alone on a cartridge whose first interrupt handler never
// returns, past the 200 million bridged instructions that once ended such a
// run (after about 9,969 frames): it runs to its frame limit.
#include <gtest/gtest.h>

#include <string>

#include "tova_process.h"

namespace {

TEST(LongBridgeRun, AHandlerThatNeverReturnsOutlastsTheOldInstructionCap) {
    tova_test::TempDir dir;
    const std::string rom = std::string(TOVA_ROM_DIR) + "/rt_irq_noreturn_b.gba";
    const auto run = tova_test::run_tova({"--rom", rom, "--rom-sha1", tova_test::sha1_of_file(rom), "--frames",
                                          "10500", "--save", dir / "battery.sav"},
                                         {{"OXBOW_SELFHEAL_ROVEZOILE", "0"}, {"HOME", dir.path()}}, dir.path());
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find("bounded_run start_frame=0 end_frame=10500 "), std::string::npos) << run.out;
}

// A busy game's main loop on the bridge alone runs past the 200 million
// bridged instructions after which the bridge hands back to the dispatcher
// (near frame 2,400): its frames still end as VBlank starts, so its picture
// at frame 2,500 is the interpreter's (it once ended a frame 160 lines early
// from there on, a frame behind).
TEST(LongBridgeRun, PastTheBudgetFramesEndWhereTheInterpretersDo) {
    tova_test::TempDir dir;
    const std::string rom = std::string(TOVA_ROM_DIR) + "/engine_like_overlay.gba";
    const auto play = [&](const char* name, const char* variable, const char* value) {
        const std::string folder = dir / name;
        const auto run = tova_test::run_tova({"--rom", rom, "--rom-sha1", tova_test::sha1_of_file(rom), "--quiet",
                                              "--uncapped", "--frames", "2500", "--dump-png", folder + ".png"},
                                             {{variable, value},
                                              {"HOME", folder},
                                              {"XDG_CACHE_HOME", folder + "/cache"}},
                                             dir.path());
        EXPECT_EQ(run.exit_code, 0) << run.err;
        return tova_test::file_bytes(folder + ".png");
    };
    const auto bridged = play("bridge", "OXBOW_SELFHEAL_ROVEZOILE", "0");
    const auto interpreted = play("interp", "OXBOW_FORCE_INTERP", "1");
    ASSERT_FALSE(interpreted.empty());
    EXPECT_TRUE(bridged == interpreted);
}

}  // namespace
