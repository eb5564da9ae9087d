// Every exit output of the program aimed at a file the session reads (the
// cartridge, the battery save, through a link too) or
// at something that is not a regular file (a device, a FIFO, a folder):
// refused before the run with one line naming both, exit 1, and every file
// as it was. (They once replaced the cartridge or the save with exit 0.)
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tova_process.h"

namespace {

namespace fs = std::filesystem;

TEST(OutputPaths, AimedAtAnInputOrANonRegularFileAreRefusedBeforeTheRun) {
    tova_test::TempDir dir;
    const std::string rom = dir / "game.gba";
    fs::copy_file(std::string(TOVA_ROM_DIR) + "/demo.gba", rom);
    const std::string save = dir / "game.sav";
    std::ofstream(save, std::ios::binary) << std::string(32768, '\x5A');
    // The product runs on its built-in firmware services (it drops a
    // --bios the user names), so no firmware image is among its inputs.
    fs::create_symlink(rom, dir / "link.gba");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir / "folder");

    struct Target {
        std::string path;
        std::string named;  // what the refusal says it is
    };
    const std::vector<Target> targets = {
        {rom, "is the cartridge"},
        {dir / "link.gba", "is the cartridge"},
        {save, "is the battery save"},
        {"/dev/null", "is not a regular file"},
        {dir / "fifo", "is not a regular file"},
        {dir / "folder", "is not a regular file"},
    };
    const std::vector<std::string> files = {rom, save};
    std::vector<std::string> before;
    for (const auto& f : files) before.push_back(tova_test::sha1_of_file(f));

    for (const char* option : {"--dump-state", "--dump-png", "--dump-bmp"}) {
        for (const Target& t : targets) {
            SCOPED_TRACE(std::string(option) + " " + t.path);
            const auto run = tova_test::run_tova(
                {"--rom", rom, "--rom-sha1", before[0], "--save", save, "--frames", "2", option, t.path},
                {{"HOME", dir.path()}}, dir.path());
            EXPECT_EQ(run.exit_code, 1) << run.err;
            EXPECT_NE(run.err.find(std::string(option) + " \"" + t.path + "\" " + t.named), std::string::npos)
                << run.err;
            EXPECT_EQ(run.out.find("bounded_run"), std::string::npos) << "the run started";
            for (std::size_t i = 0; i < files.size(); ++i)
                EXPECT_EQ(tova_test::sha1_of_file(files[i]), before[i]) << files[i] << " changed";
            EXPECT_TRUE(fs::is_fifo(dir / "fifo"));
            EXPECT_TRUE(fs::is_directory(dir / "folder"));
            EXPECT_TRUE(fs::is_symlink(dir / "link.gba"));
        }
    }
    // The same options aimed at new files are written.
    const auto run = tova_test::run_tova({"--rom", rom, "--rom-sha1", before[0], "--save", save, "--frames", "2",
                                          "--dump-state", dir / "end.gbas", "--dump-png", dir / "end.png"},
                                         {{"HOME", dir.path()}}, dir.path());
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(fs::is_regular_file(dir / "end.gbas"));
    EXPECT_TRUE(fs::is_regular_file(dir / "end.png"));
}

}  // namespace
