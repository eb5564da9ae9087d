// The cartridge and save files a player names: a FIFO or an oversized file
// given as --rom is refused before a byte is read (the FIFO once blocked the
// program for ever); a --rom that cannot be used plays the remembered
// cartridge with a line saying so; a --save that is not a save of this size
// is kept as ".bak" before the first write replaces it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tova_process.h"

namespace {

namespace fs = std::filesystem;

TEST(CartridgeInput, FifoAndHugeFilesAreRefusedBeforeTheyAreRead) {
    tova_test::TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo.gba").c_str(), 0600), 0);
    {
        std::ofstream big(dir / "big.gba", std::ios::binary);
        big.seekp(300ll * 1024 * 1024 - 1);
        big.put('\0');  // sparse: 300 MB on paper
    }
    const struct {
        const char* file;
        const char* says;
    } cases[] = {
        {"fifo.gba", "is not a regular file"},
        {"big.gba", "[oxbow:runtime] invalid ROM size: 314572800 bytes\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto run = tova_test::run_tova(
            {"--rom", dir / c.file, "--rom-sha1", "0000000000000000000000000000000000000000", "--frames", "1"},
            {{"HOME", dir.path()}}, dir.path());
        EXPECT_EQ(run.exit_code, 1) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_EQ(run.out.find("rom_loaded"), std::string::npos);
    }
}

TEST(CartridgeInput, AMistypedRomPlaysTheRememberedOneAndSaysSo) {
    tova_test::TempDir dir;
    const std::string program = dir / "tova";
    fs::create_symlink(TOVA_BIN, program);
    const std::string rom = dir / "demo.gba";
    fs::copy_file(std::string(TOVA_ROM_DIR) + "/demo.gba", rom);
    const std::string sha1 = tova_test::sha1_of_file(rom);
    // Only the front end remembers a cartridge (a checked one): put it there.
    const std::string config = dir / "config";
    fs::create_directories(fs::path(config) / "tova");
    std::ofstream(fs::path(config) / "tova" / "rom.cfg") << rom << "\n";
    const auto typo = tova_test::run_program(program, {"--rom", dir / "dmeo.gba", "--rom-sha1", sha1, "--frames", "1"},
                                             {{"HOME", dir.path()}, {"XDG_CONFIG_HOME", config}}, dir.path());
    EXPECT_EQ(typo.exit_code, 0) << typo.err;
    EXPECT_NE(typo.err.find("[oxbow:runtime] --rom \"" + dir / "dmeo.gba" + "\" was not found; playing the cartridge "
                            "remembered in "),
              std::string::npos)
        << typo.err;
    EXPECT_NE(typo.err.find(": \"" + rom + "\"\n"), std::string::npos) << typo.err;
}

TEST(CartridgeInput, ATextFileGivenAsTheSaveIsKeptAsBak) {
    tova_test::TempDir dir;
    const std::string rom = std::string(TOVA_ROM_DIR) + "/demo.gba";
    const std::string save = dir / "notes.txt";
    const std::string text = "twenty-six bytes of notes\n";
    std::ofstream(save, std::ios::binary) << text;
    const auto run = tova_test::run_tova(
        {"--rom", rom, "--rom-sha1", tova_test::sha1_of_file(rom), "--frames", "30", "--save", save},
        {{"HOME", dir.path()}}, dir.path());
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const auto kept = tova_test::file_bytes(save + ".bak");
    EXPECT_EQ(std::string(kept.begin(), kept.end()), text);
    EXPECT_EQ(fs::file_size(save), 32768u);
}

}  // namespace
