// The program on our cartridges that do what hardware allows and a careless
// runtime stops at, on each way of running guest code: a pc loaded from open
// bus and the open-bus word run there, a BX to unmapped memory, a BX to an
// ARM address with bit 1 set, and an interrupt handler that never returns.
// Each runs to "--frames 600" with exit 0 (each once stopped the session).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tova_process.h"

namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

struct Way {
    const char* name;
    const char* suffix;  // the cartridge translated into the build, or its "_b" twin that is not
    Env env;
};

const std::vector<Way>& ways() {
    static const std::vector<Way> all = {
        {"translated", "", {}},
        {"bridge with overlays", "_b", {}},
        {"bridge alone", "_b", {{"OXBOW_SELFHEAL_ROVEZOILE", "0"}}},
        {"interpreted", "_b", {{"OXBOW_FORCE_INTERP", "1"}}},
    };
    return all;
}

tova_test::TovaRun run_600(const std::string& name, const Way& way, tova_test::TempDir& dir) {
    const std::string rom = std::string(TOVA_ROM_DIR) + "/" + name + way.suffix + ".gba";
    Env env = way.env;
    env.push_back({"OXBOW_HEAL_CACHE", dir / "cache"});
    env.push_back({"HOME", dir.path()});
    return tova_test::run_tova({"--rom", rom, "--rom-sha1", tova_test::sha1_of_file(rom), "--frames", "600",
                                "--save", dir / "battery.sav"},
                               env, dir.path());
}

std::uint32_t u32_at(const std::vector<unsigned char>& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

TEST(OddFetches, RunAsTheConsoleDoesOnEveryWay) {
    for (const Way& way : ways()) {
        SCOPED_TRACE(way.name);
        tova_test::TempDir dir;
        const auto run = run_600("rt_odd_fetch", way, dir);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_NE(run.out.find("bounded_run start_frame=0 end_frame=600 "), std::string::npos) << run.out;
        const auto save = tova_test::file_bytes(dir / "battery.sav");
        ASSERT_GE(save.size(), 24u);
        EXPECT_EQ(std::string(save.begin(), save.begin() + 3), "ODD");
        // A load from open bus gives the word two instructions on ("mov r4,
        // #0xBA0"); the pc loaded the same way runs "bx r8" from open bus.
        EXPECT_EQ(u32_at(save, 4), 0xE3A04EBAu) << "open bus";
        // Thumb at 0x1B018884 runs the halfword the BX had prefetched.
        EXPECT_EQ(u32_at(save, 8), 0x5Au) << "unmapped target";
        // ARM at word + 2 runs the word.
        EXPECT_EQ(u32_at(save, 12), 0x42u) << "ARM target with bit 1 set";
        // Code in IWRAM after a branch there: the bus holds what the pipeline
        // refilled, [$+8] in ARM ("mov r2, #0x5C0"); in Thumb at a word-aligned
        // load, [$+4] ("movs r0, #0x5C") below the older [$+2] ("bx lr").
        EXPECT_EQ(u32_at(save, 16), 0xE3A02D17u) << "open bus from ARM in IWRAM";
        EXPECT_EQ(u32_at(save, 20), 0x4770205Cu) << "open bus from Thumb in IWRAM";
    }
}

TEST(OddFetches, AHandlerThatNeverReturnsRunsToTheFrameLimitOnEveryWay) {
    for (const Way& way : ways()) {
        SCOPED_TRACE(way.name);
        tova_test::TempDir dir;
        const auto run = run_600("rt_irq_noreturn", way, dir);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_NE(run.out.find("bounded_run start_frame=0 end_frame=600 "), std::string::npos) << run.out;
        EXPECT_NE(run.out.find(" ppu_frames=600 "), std::string::npos) << run.out;
    }
}

}  // namespace
