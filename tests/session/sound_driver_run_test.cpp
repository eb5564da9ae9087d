// A cartridge that calls the firmware's sound driver (SWI 0x1A-0x1E and
// 0x2A) every frame, played without a firmware image: it runs its 600
// frames with result 0 and one line per call saying it did nothing (the
// session once ended at frame 0).
#include <gtest/gtest.h>

#include <string>

#include "tova_process.h"

namespace {

TEST(SoundDriverCalls, RunOnWithoutAFirmwareImage) {
    const std::string rom = std::string(TOVA_ROM_DIR) + "/rt_sound_swi.gba";
    for (const char* forced : {"0", "1"}) {
        SCOPED_TRACE(std::string("OXBOW_FORCE_INTERP=") + forced);
        tova_test::TempDir dir;
        const auto run = tova_test::run_tova(
            {"--rom", rom, "--rom-sha1", tova_test::sha1_of_file(rom), "--frames", "600"},
            {{"OXBOW_FORCE_INTERP", forced}, {"OXBOW_HEAL_CACHE", dir / "cache"}, {"HOME", dir.path()}}, dir.path());
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_NE(run.out.find("bounded_run start_frame=0 end_frame=600 "), std::string::npos) << run.out;
        for (const char* swi : {"0x1A", "0x1B", "0x1C", "0x1D", "0x1E", "0x2A"}) {
            const std::string line = std::string("[oxbow:bios] sound driver call SWI ") + swi;
            const std::size_t at = run.err.find(line);
            EXPECT_NE(at, std::string::npos) << swi << "\n" << run.err;
            EXPECT_EQ(run.err.find(line, at + 1), std::string::npos) << swi << " said twice";
        }
    }
}

}  // namespace
