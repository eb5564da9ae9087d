// The program started on a cartridge named on its command line leaves the
// remembered cartridge alone: the front end is the only writer of rom.cfg.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "tova_process.h"

namespace {

namespace fs = std::filesystem;

std::map<std::string, std::string> rom_cfgs_under(const fs::path& root)
{
    std::map<std::string, std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (e.path().filename() != "rom.cfg") continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        found[e.path().string()] = s.str();
    }
    return found;
}

TEST(RomCfgProgram, ACartridgeOnTheCommandLineIsNotRemembered)
{
    tova_test::TempDir root;
    const fs::path r = root.path();
    // The program's folder (a link to the program stands in it) and the
    // user's folders each hold a remembered cartridge.
    for (const char* folder : {"bin", "home/.config/tova", "config/tova", "data/tova", "work"}) {
        fs::create_directories(r / folder);
        std::ofstream(r / folder / "rom.cfg", std::ios::binary) << "/elsewhere/the other.gba\r\n";
    }
    fs::create_symlink(TOVA_BIN, r / "bin" / "tova");
    const std::string rom = std::string(TOVA_SHARED_TESTROMS) + "/jsmolka-gba-tests/arm/arm.gba";
    const auto before = rom_cfgs_under(r);
    const auto run = tova_test::run_program(
        (r / "bin" / "tova").string(), {"--rom", rom, "--rom-sha1", tova_test::sha1_of_file(rom), "--frames", "1"},
        {{"HOME", (r / "home").string()},
         {"XDG_CONFIG_HOME", (r / "config").string()},
         {"XDG_DATA_HOME", (r / "data").string()},
         {"XDG_CACHE_HOME", (r / "cache").string()},
         {"SDL_VIDEODRIVER", "dummy"},
         {"SDL_AUDIODRIVER", "dummy"}},
        (r / "work").string());
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(rom_cfgs_under(r), before);
}

}  // namespace
