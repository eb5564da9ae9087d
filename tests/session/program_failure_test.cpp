// How a session that cannot start, or cannot keep its save, ends: one tagged
// line on the error stream and a non-zero result, never a crash.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <iterator>
#include "gba/cart/sha1.h"
#include "multiplayer/netplay/netplay_launch.h"
#include "runtime/options/run_options.h"
#include "tova_process.h"

namespace {

using tova_test::TempDir;

const std::string kDemo = std::string(TOVA_ROM_DIR) + "/demo.gba";
const std::string kZeros(40, '0');

struct Case {
    const char* name;
    std::vector<std::string> args;  // "@" stands for the temporary folder
    std::vector<std::pair<std::string, std::string>> env;
    int exit_code;
    const char* err_text;
};

std::string expand(const std::string& s, const std::string& dir) {
    return s.rfind("@", 0) == 0 ? dir + s.substr(1) : s;
}

class Failure : public ::testing::TestWithParam<Case> {};

TEST_P(Failure, EndsWithItsTaggedLine) {
    const Case& c = GetParam();
    TempDir dir;
    std::ofstream(dir / "big.sav", std::ios::binary) << std::string(40000, 'x');
    std::ofstream(dir / "file.txt") << "x";
    std::ofstream(dir / "tiny.gba", std::ios::binary) << std::string(100, 'y');
    std::filesystem::create_directory(dir / "folder.toml");
    std::ofstream(dir / "short.sav", std::ios::binary) << std::string(100, 's');
    std::filesystem::copy_file(kDemo, dir / "demo.gba");
    std::filesystem::copy_file(kDemo, dir / "copy.gba");
    std::vector<std::string> args;
    for (const auto& a : c.args) {
        if (a == "SHA1") args.push_back(tova_test::sha1_of_file(kDemo));
        else if (a == "TINY_SHA1") args.push_back(tova_test::sha1_of_file(dir / "tiny.gba"));
        else args.push_back(expand(a, dir.path()));
    }
    const auto run = tova_test::run_tova(args, c.env, dir.path());
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    EXPECT_NE(run.err.find(c.err_text), std::string::npos) << run.err;
}

const Case kCases[] = {
    // The build's digest is only a default: an empty one names none.
    {"no_expected_digest", {"--rom", kDemo, "--rom-sha1", "", "--frames", "1"}, {}, 1,
     "[oxbow:runtime] missing expected ROM SHA-1; refusing to launch (per-game TOML must set [rom].sha1)\n"},
    {"digest_mismatch", {"--rom", kDemo, "--rom-sha1", kZeros, "--frames", "1"}, {}, 1,
     "[oxbow:runtime] ROM SHA-1 mismatch: got "},
    {"no_cartridge_anywhere", {"--rom", "@/missing.gba", "--rom-sha1", kZeros, "--frames", "1"}, {}, 1,
     "[oxbow:runtime] ROM resolution failed: TOVA: no usable file given (--rom) or remembered in "},
    {"image_too_small", {"--rom", "@/tiny.gba", "--rom-sha1", "TINY_SHA1", "--frames", "1"}, {}, 1,
     "[oxbow:runtime] invalid ROM size: 100 bytes\n"},
    {"bad_save_type_switch", {"--rom", kDemo, "--rom-sha1", "SHA1", "--frames", "1", "--save", "@/d.sav"},
     {{"OXBOW_SAVE_TYPE", "flash"}}, 1,
     "[oxbow:runtime] unknown OXBOW_SAVE_TYPE=\"flash\" (expected sram|eeprom|flash512|flash1m)\n"},
    {"save_file_too_large", {"--rom", kDemo, "--rom-sha1", "SHA1", "--frames", "1", "--save", "@/big.sav"}, {}, 1,
     "(40000 bytes, SRAM is 32768 bytes)"},
    {"window_without_display", {"--rom", kDemo, "--rom-sha1", "SHA1", "--window"},
     {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"SDL_VIDEODRIVER", ""}}, 1,
     "host_window: no display for --window (DISPLAY and WAYLAND_DISPLAY are not set); run without --window to "
     "play headless\n"},
    {"config_is_a_folder", {"--config", "@/folder.toml", "--rom", kDemo, "--rom-sha1", "SHA1"}, {}, 1,
     "[oxbow:runtime] "},
    {"save_cannot_be_written", {"--rom", kDemo, "--rom-sha1", "SHA1", "--frames", "30", "--save",
                                "@/file.txt/demo.sav"}, {}, 1,
     "[oxbow:runtime] could not create save directory "},
    {"input_record_and_replay", {"--rom", kDemo, "--rom-sha1", "SHA1", "--frames", "1", "--save", "@/d.sav"},
     {{"OXBOW_INPUT_RECORD", "@/r.trace"}, {"OXBOW_INPUT_REPLAY", "/dev/null"}}, 1,
     "[oxbow:runtime] OXBOW_INPUT_RECORD and OXBOW_INPUT_REPLAY are mutually exclusive\n"},
    {"real_intro_without_firmware", {"--rom", kDemo, "--rom-sha1", "SHA1", "--frames", "1", "--save", "@/d.sav"},
     {{"OXBOW_BIOS_SKIP_INTRO", "0"}}, 1,
     "[oxbow:runtime] The GBA BIOS intro requires a firmware image and linked BIOS code.\n"},
    {"strict_static_refuses_the_interpreter",
     {"--rom", kDemo, "--rom-sha1", "SHA1", "--frames", "1", "--save", "@/d.sav"},
     {{"OXBOW_FORCE_INTERP", "1"}, {"OXBOW_STRICT_STATIC", "1"}}, 1,
     "force_interp=REJECTED strict static mode requires the generated native backend\n"},
    {"internal_resolution_not_enabled",
     {"--rom", kDemo, "--rom-sha1", "SHA1", "--frames", "1", "--internal-resolution", "2"}, {}, 1,
     "This game has not enabled higher internal resolution.\n"},
    // "--screen" picks the colour model; an unknown one is refused with the list.
    {"unknown_screen_model", {"--rom", kDemo, "--rom-sha1", "SHA1", "--frames", "1", "--screen", "bogus"}, {}, 1,
     "[oxbow:runtime] invalid --screen value \"bogus\" (expected raw, unlit, frontlit, backlit, classic)\n"},
    // An option at the end of the line without its value is named.
    {"rom_without_value", {"--rom"}, {}, 1, "[oxbow:runtime] missing value for --rom\n"},
    {"config_without_value", {"--no-menu", "--config"}, {}, 1, "[oxbow:runtime] missing value for --config\n"},
    {"frames_without_value", {"--rom", kDemo, "--rom-sha1", "SHA1", "--frames"}, {}, 1,
     "[oxbow:runtime] missing value for --frames\n"},
    // A battery save path that would overwrite a cartridge is refused.
    {"save_is_the_cartridge", {"--rom", "demo.gba", "--rom-sha1", "SHA1", "--frames", "5", "--save", "@/demo.gba"},
     {}, 1, "[oxbow:runtime] battery save \""},
    {"save_holds_a_cartridge", {"--rom", kDemo, "--rom-sha1", "SHA1", "--frames", "5", "--save", "@/copy.gba"}, {},
     1, "copy.gba\" holds a cartridge image, not a save; refusing to use it (choose another --save)\n"},
    // A short save is padded as erased, with a warning.
    {"short_save_is_padded", {"--rom", kDemo, "--rom-sha1", "SHA1", "--frames", "1", "--save", "@/short.sav"}, {}, 0,
     "short.sav is shorter than the SRAM (100 of 32768 bytes); the rest reads as erased\n"},
    {"exit_picture_unwritable", {"--rom", kDemo, "--rom-sha1", "SHA1", "--frames", "5", "--save", "@/d.sav",
                                 "--dump-png", "@/file.txt/out.png"}, {}, 0,
     "[oxbow:runtime] failed to write "},
};

TEST(Program, StepsZeroRunsNoSlice) {
    TempDir dir;
    const auto run = tova_test::run_tova(
        {"--rom", kDemo, "--rom-sha1", tova_test::sha1_of_file(kDemo), "--steps", "0", "--save", dir / "d.sav"}, {},
        dir.path());
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find(" steps=0 "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("ppu_frames=0 "), std::string::npos) << run.out;
    EXPECT_FALSE(std::filesystem::exists(dir / "d.sav")) << "nothing ran, so nothing was saved";
}

// The cartridge named as its own battery save keeps every byte, however
// the two paths are spelled.
TEST(Program, SaveNamingTheCartridgeLeavesItUnchanged) {
    TempDir dir;
    std::filesystem::copy_file(kDemo, dir / "demo.gba");
    const auto before = tova_test::file_bytes(dir / "demo.gba");
    for (const std::string& save : {std::string("demo.gba"), std::string("./demo.gba"), dir / "demo.gba"}) {
        const auto run = tova_test::run_tova({"--rom", dir / "demo.gba", "--rom-sha1", tova_test::sha1_of_file(kDemo),
                                              "--frames", "120", "--save", save},
                                             {}, dir.path());
        EXPECT_EQ(run.exit_code, 1) << save;
        EXPECT_NE(run.err.find("is the cartridge image; refusing to use it"), std::string::npos) << run.err;
        EXPECT_TRUE(tova_test::file_bytes(dir / "demo.gba") == before) << save;
    }
}

// "--help" prints every option the command line takes and succeeds; a bare
// "tova" prints the same summary and fails.
TEST(Program, HelpListsEveryOption) {
    const auto help = tova_test::run_tova({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.out.rfind("usage: tova", 0), 0u) << help.out;
    // The last nine value options belong to the capture module, not in this build.
    std::vector<std::string> options;
    for (std::size_t i = 0; i + 9 < oxbow::kCliValueFlags.size(); ++i) options.emplace_back(oxbow::kCliValueFlags[i].text);
    for (const char* flag : {"--resize-view", "--no-resize-view", "--touch-emulation", "--view-density",
                             "--start-paused", "--fullscreen", "--quiet", "--bios-hle", "--no-bios-hle",
                             "--bios-hle-keep-intro", "--bios-skip-intro", "--no-bios-skip-intro", "--uncapped",
                             "--window", "--no-window", "-h"})
        options.emplace_back(flag);
    for (const std::string& o : options) {
        const bool listed = help.out.find(" " + o + " ") != std::string::npos ||
                            help.out.find(" " + o + ",") != std::string::npos ||
                            help.out.find(" " + o + "=") != std::string::npos;
        EXPECT_TRUE(listed) << o;
    }
    EXPECT_EQ(tova_test::run_tova({"-h"}).out, help.out);
    EXPECT_EQ(tova_test::run_tova({"--rom", "x.gba", "--help"}).exit_code, 0);

    // A bare command line opens the menu; without a display it cannot.
    const auto bare = tova_test::run_tova({}, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
    EXPECT_EQ(bare.exit_code, 1);
    EXPECT_EQ(bare.err.rfind("TOVA: cannot open the menu: ", 0), 0u) << bare.err;
    EXPECT_EQ(bare.out, "");
}

// The whole summary as a golden: every "--netplay-" option from the netplay
// parser's own table, "--screen" as the colour model. Regenerate with
// "build/bin/tova --help > tests/data/session/help.txt" after a reviewed change.
TEST(Program, HelpMatchesTheGolden) {
    const auto help = tova_test::run_tova({"--help"});
    ASSERT_EQ(help.exit_code, 0);
    std::ifstream in(std::string(TOVA_SOURCE_DIR) + "/tests/data/session/help.txt", std::ios::binary);
    const std::string golden((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(help.out, golden);
    for (const oxbow::GbaNetplayOptionUsage& o : oxbow::gba_netplay_option_usage())
        EXPECT_NE(help.out.find("  " + o.option + " "), std::string::npos) << o.option;
    EXPECT_NE(help.out.find("--screen MODEL"), std::string::npos);
    EXPECT_NE(help.out.find("raw, unlit, frontlit, backlit, classic"), std::string::npos);
}

std::string name_of(const ::testing::TestParamInfo<Case>& p) { return p.param.name; }
INSTANTIATE_TEST_SUITE_P(Program, Failure, ::testing::ValuesIn(kCases), name_of);

}  // namespace
