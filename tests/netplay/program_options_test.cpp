// The program's entry with "--netplay-" options: parse errors end it with
// code 2, the game's identity comes from its configuration file, and an
// online launch reaches the match runner.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "../session/tova_process.h"

namespace {

const std::string kDemo = std::string(TOVA_ROM_DIR) + "/demo.gba";
const std::string kDemoToml = std::string(TOVA_SOURCE_DIR) + "/tests/roms/demo/game.toml";

TEST(NetplayProgramOptions, EntryResults) {
    tova_test::TempDir dir;
    const std::string bare_toml = dir / "bare.toml";
    // Without [netplay] the build's identity holds; a file's own wins, and a bad one is refused.
    std::ofstream(bare_toml) << "[game]\nshort_name = \"bare\"\n[netplay]\nidentity_digest = \"00\"\n";
    const std::vector<std::string> online = {"--netplay-bind", "127.0.0.1:0", "--netplay-seat", "0",
                                             "--netplay-session", "5", "--rom", kDemo};
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int exit_code;
        const char* err;
    };
    auto with = [](std::vector<std::string> head, const std::vector<std::string>& tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    const Case cases[] = {
        {"value missing", {"--rom", kDemo, "--netplay-seat"}, 2, "TOVA: missing value for --netplay-seat\n"},
        {"unknown option", {"--netplay-colour", "red", "--rom", kDemo}, 2, "TOVA: unknown option --netplay-colour\n"},
        {"bad identity in the file", with({bare_toml}, online), 2, "TOVA: invalid GBA multiplayer launch\n"},
        // The runner refuses a paired file over the cartridge before it opens anything.
        {"online launch", with({kDemoToml, "--netplay-checkpoint", kDemo}, online), 1,
         "[oxbow:netplay] paired checkpoint must not replace a cartridge save, ROM or BIOS\n"},
        {"frame limit 0", with({kDemoToml, "--frames", "0"}, online), 1, "[oxbow:netplay] invalid netplay frame limit\n"},
    };
    for (const Case& c : cases) {
        const auto run = tova_test::run_tova(c.args, {}, dir.path());
        EXPECT_EQ(run.exit_code, c.exit_code) << c.what << "\n" << run.err;
        EXPECT_NE(run.err.find(c.err), std::string::npos) << c.what << "\n" << run.err;
    }
    // Options that do not enable a match leave the list and the run plays.
    const auto plain = tova_test::run_tova(
        {kDemoToml, "--netplay-resume", dir / "x.paired", "--rom", kDemo, "--frames", "3"}, {}, dir.path());
    EXPECT_EQ(plain.exit_code, 0) << plain.err;
}

}  // namespace
