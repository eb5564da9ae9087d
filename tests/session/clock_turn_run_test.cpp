// The program on a cartridge that reads its clock every frame, started two
// seconds before the end of year 9999: the clock turns over as the chip's
// does, and the state written 180 frames on loads again (it once ran past
// 9999 and wrote a state its own loader refused).
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tova_process.h"

namespace {

TEST(ClockTurnOver, AStateWrittenPastTheLastSecondOfYear9999Loads) {
    tova_test::TempDir dir;
    const std::string rom = std::string(TOVA_ROM_DIR) + "/state_eeprom_clock.gba";
    const std::vector<std::pair<std::string, std::string>> env = {
        {"ROVEZO_RTC_EPOCH", "253402300798"},  // 9999-12-31 23:59:58
        {"HOME", dir.path()}};
    const auto play = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = {"--rom", rom, "--rom-sha1", tova_test::sha1_of_file(rom), "--quiet",
                                         "--save", dir / "battery.sav"};
        args.insert(args.end(), extra.begin(), extra.end());
        return tova_test::run_tova(args, env, dir.path());
    };
    const auto first = play({"--frames", "180", "--dump-state", dir / "past"});
    ASSERT_EQ(first.exit_code, 0) << first.err;
    const auto again = play({"--load-state", dir / "past", "--frames", "1", "--dump-state", dir / "again"});
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(again.err.find("invalid"), std::string::npos) << again.err;
}

}  // namespace
