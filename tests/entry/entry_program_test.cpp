// The real program: a rejected netplay option, a run on the build's
// cartridge digest with saves in the user folder, and the parent's side of
// the menu-and-game cycle with its children steered by a preloaded object.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "entry_fixture.h"
#include "tova_process.h"

namespace {

namespace fs = std::filesystem;
using entry_test::read_text;
using entry_test::write_text;
using tova_test::TempDir;

const std::string kDemo = std::string(TOVA_ROM_DIR) + "/demo.gba";

TEST(EntryProgram, BadNetplayOptionExitsTwoBeforeAnyWindow) {
    TempDir dir;
    const auto run = tova_test::run_tova({"--window", "--netplay-players", "many"},
                                         {{"XDG_CONFIG_HOME", dir / "config"}, {"DISPLAY", ":9999"}}, dir.path());
    EXPECT_EQ(run.exit_code, 2) << run.err;
    EXPECT_EQ(run.err.rfind("TOVA: invalid value for --netplay-players\n", 0), 0u) << run.err;
    EXPECT_EQ(run.err.find("window"), std::string::npos) << run.err;
}

// Neither --rom-sha1 nor --config: the build's digest checks the cartridge,
// and the save and the savestates go into the user folder.
TEST(EntryProgram, RunsOnTheBuildsDigestWithSavesInTheUserFolder) {
    TempDir dir;
    const fs::path app = fs::path(dir.path()) / "config" / "tova";
    const auto run = tova_test::run_tova({"--no-menu", "--rom", kDemo, "--frames", "60"},
                                         {{"XDG_CONFIG_HOME", dir / "config"}}, dir.path());
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const fs::path save = app / "saves" / "gorsk-hollow-lantern.sav";
    EXPECT_NE(run.out.find("save_flushed path=\"" + save.string() + "\""), std::string::npos) << run.out;
    EXPECT_EQ(fs::file_size(save), 32768u);
    EXPECT_TRUE(fs::is_directory(app / "saves" / "states"));
    EXPECT_TRUE(fs::is_empty(dir.path() + "/config/tova/saves/states"));

    // Another image is refused against the same digest.
    std::string image = read_text(kDemo);
    image[0x200] ^= 1;
    write_text(dir / "other.gba", image);
    const auto other = tova_test::run_tova({"--rom", dir / "other.gba", "--frames", "1"},
                                           {{"XDG_CONFIG_HOME", dir / "config"}}, dir.path());
    EXPECT_EQ(other.exit_code, 1);
    EXPECT_NE(other.err.find("ROM SHA-1 mismatch"), std::string::npos) << other.err;
}

// A sanitized program refuses a preloaded object ahead of its runtime
// unless told it may have one.
std::string asan_options() {
    const char* own = std::getenv("ASAN_OPTIONS");
    return std::string(own && own[0] ? own + std::string(":") : "") + "verify_asan_link_order=0";
}

// A parent that played (here: an online start that found no cartridge)
// keeps starting menu children while they end with 42.
class ProgramCycle : public testing::Test {
protected:
    TempDir dir;
    fs::path app = fs::path(dir.path()) / "config" / "tova";
    tova_test::TovaRun run(const std::string& steps) {
        write_text(dir / "script", steps);
        return tova_test::run_tova({"--netplay-bind", "127.0.0.1:0", "--netplay-peer", "127.0.0.1:9",
                                    "--netplay-seat", "1", "--netplay-session", "5"},
                                   {{"XDG_CONFIG_HOME", dir / "config"},
                                    {"LD_PRELOAD", TOVA_CYCLE_CHILD_SHIM},
                                    {"ASAN_OPTIONS", asan_options()},
                                    {"TOVA_TEST_CHILD_SCRIPT", dir / "script"}},
                                   dir.path());
    }
};

TEST_F(ProgramCycle, ChildrenEnding42And42And0GiveZero) {
    // The real menu child would open the menu window, which needs a
    // display: the third child ends 0 as a closed menu does.
    const auto r = run("42\n42\n0\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_text(dir / "script.seen"), "...");
    EXPECT_FALSE(fs::exists(app / "netplay" / "crash.log"));
}

TEST_F(ProgramCycle, ChildKilledBySegvIsNotSuccess) {
    const auto r = run("42\nsegv\n");
    EXPECT_EQ(r.exit_code, 139) << r.err;
    const std::string log = read_text(app / "netplay" / "crash.log");
    EXPECT_NE(log.find(": TOVA closed unexpectedly (exit code 0x0000008B)\n"), std::string::npos) << log;
    EXPECT_NE(r.err.find("TOVA crash: TOVA closed unexpectedly (exit code 0x0000008B)\n"), std::string::npos)
        << r.err;
}

}  // namespace
