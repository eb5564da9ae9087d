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

}  // namespace
