// Battery save files: loading at start-up and the flush that never loses
// the old file, not even when the process dies in the middle of it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/session/battery_save.h"
#include "tova_process.h"

namespace {

namespace fs = std::filesystem;
using oxbow::BatterySave;
using oxbow::FlushResult;
using tova_test::TempDir;

void write_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> read_bytes(const std::string& path) {
    const auto b = tova_test::file_bytes(path);
    return std::vector<std::uint8_t>(b.begin(), b.end());
}

TEST(BatteryLoad, NoFileKeepsTheErasedMemory) {
    TempDir dir;
    gba::GbaSave save;
    save.configure_sram(32768);
    BatterySave battery(save, dir / "game.sav", true);
    std::string error;
    ASSERT_TRUE(battery.load(&error)) << error;
    EXPECT_EQ(save.sram_bytes(), std::vector<std::uint8_t>(32768, 0xFF));
}

TEST(BatteryLoad, ShortFileLeavesTheTailErased) {
    TempDir dir;
    write_bytes(dir / "game.sav", std::vector<std::uint8_t>(1000, 0x5A));
    gba::GbaSave save;
    save.configure_sram(32768);
    save.dirty = true;
    BatterySave battery(save, dir / "game.sav", true);
    std::string error;
    ASSERT_TRUE(battery.load(&error)) << error;
    const auto image = save.sram_bytes();
    EXPECT_EQ(image[999], 0x5A);
    EXPECT_EQ(image[1000], 0xFF);
    EXPECT_EQ(image[32767], 0xFF);
    EXPECT_FALSE(save.dirty);
}

TEST(BatteryLoad, LargerFileIsRefusedAndLeftAlone) {
    TempDir dir;
    const std::vector<std::uint8_t> big(40000, 0x11);
    write_bytes(dir / "game.sav", big);
    gba::GbaSave save;
    save.configure_sram(32768);
    BatterySave battery(save, dir / "game.sav", true);
    std::string error;
    EXPECT_FALSE(battery.load(&error));
    EXPECT_EQ(error, "save file too large: " + (dir / "game.sav") + " (40000 bytes, SRAM is 32768 bytes)");
    EXPECT_EQ(read_bytes(dir / "game.sav"), big);
}

TEST(BatteryLoad, SmallEepromGrowsForAnEightKilobyteFile) {
    TempDir dir;
    write_bytes(dir / "game.sav", std::vector<std::uint8_t>(8192, 0x22));
    gba::GbaSave save;
    save.configure_eeprom(512);
    BatterySave battery(save, dir / "game.sav", true);
    std::string error;
    ASSERT_TRUE(battery.load(&error)) << error;
    EXPECT_EQ(save.eeprom_size, 8192u);
    EXPECT_EQ(save.eeprom_bytes(), std::vector<std::uint8_t>(8192, 0x22));
}

TEST(BatteryLoad, UnreadableFileEndsTheLoadWithTheReadersText) {
    TempDir dir;
    fs::create_directory(dir / "game.sav");  // a folder where the file should be
    gba::GbaSave save;
    save.configure_flash(65536);
    BatterySave battery(save, dir / "game.sav", true);
    std::string error;
    EXPECT_FALSE(battery.load(&error));
    EXPECT_FALSE(error.empty());
}

TEST(BatteryFlush, WritesOnlyWhenDirtyAndClearsTheFlag) {
    TempDir dir;
    gba::GbaSave save;
    save.configure_sram(32768);
    BatterySave battery(save, dir / "sub/game.sav", true);
    EXPECT_EQ(battery.flush(), FlushResult::Nothing);
    save.sram_write(0x0E000010, 0x42);
    ASSERT_TRUE(save.dirty);
    EXPECT_EQ(battery.flush(), FlushResult::Written);  // the folder is created too
    EXPECT_FALSE(save.dirty);
    const auto file = read_bytes(dir / "sub/game.sav");
    ASSERT_EQ(file.size(), 32768u);
    EXPECT_EQ(file[0x10], 0x42);
    EXPECT_FALSE(fs::exists(dir / "sub/game.sav.tmp"));
    EXPECT_EQ(battery.flush(), FlushResult::Nothing);
}

TEST(BatteryFlush, NoPathOrNoMemoryWritesNothing) {
    gba::GbaSave save;
    save.dirty = true;
    BatterySave no_memory(save, "/nonexistent/x.sav", true);
    EXPECT_EQ(no_memory.flush(), FlushResult::Nothing);
    save.configure_sram(32768);
    save.dirty = true;
    BatterySave no_path(save, "", true);
    EXPECT_EQ(no_path.flush(), FlushResult::Nothing);
}

TEST(BatteryFlush, ShrinkingKeepsTheOldestLargerFileOnce) {
    TempDir dir;
    const std::string path = dir / "game.sav";
    const std::vector<std::uint8_t> old(32768, 0x33);
    write_bytes(path, old);
    gba::GbaSave save;
    save.configure_eeprom(8192);
    save.dirty = true;
    BatterySave battery(save, path, true);
    EXPECT_EQ(battery.flush(), FlushResult::Written);
    EXPECT_EQ(read_bytes(path + ".prev-size.bak"), old);
    EXPECT_EQ(read_bytes(path).size(), 8192u);
    // A later shrink (here over a file written by hand) leaves that backup alone.
    write_bytes(path, std::vector<std::uint8_t>(16384, 0x44));
    save.dirty = true;
    EXPECT_EQ(battery.flush(), FlushResult::Written);
    EXPECT_EQ(read_bytes(path + ".prev-size.bak"), old);
}

TEST(BatteryFlush, GrowingKeepsTheSmallerOldFileAsBak) {
    TempDir dir;
    const std::string path = dir / "notes.txt";
    const std::vector<std::uint8_t> text = {'m', 'y', ' ', 'n', 'o', 't', 'e', 's', '\n'};
    write_bytes(path, text);
    write_bytes(path + ".bak", {1, 2, 3});  // an older backup is not replaced either
    gba::GbaSave save;
    save.configure_sram(32768);
    save.dirty = true;
    BatterySave battery(save, path, true);
    EXPECT_EQ(battery.flush(), FlushResult::Written);
    EXPECT_EQ(read_bytes(path + ".bak.1"), text);
    EXPECT_EQ(read_bytes(path + ".bak"), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(read_bytes(path).size(), 32768u);
    // The file is the save now: later writes make no more copies.
    save.dirty = true;
    EXPECT_EQ(battery.flush(), FlushResult::Written);
    EXPECT_FALSE(std::filesystem::exists(path + ".bak.2"));
}

TEST(BatteryFlush, FailedPublicationKeepsTheOldFileAndTheDirtyFlag) {
    TempDir dir;
    const std::string path = dir / "game.sav";
    const std::vector<std::uint8_t> old(32768, 0x55);
    write_bytes(path, old);
    fs::create_directory(path + ".tmp");  // the staging name is taken by a folder
    fs::create_directory(path + ".tmp/x");
    gba::GbaSave save;
    save.configure_sram(32768);
    save.sram_write(0x0E000000, 0x01);
    BatterySave battery(save, path, true);
    EXPECT_EQ(battery.flush(), FlushResult::Failed);
    EXPECT_EQ(battery.last_error(), "could not publish save file " + path + ".tmp");
    EXPECT_TRUE(save.dirty) << "a failed flush is tried again later";
    EXPECT_EQ(read_bytes(path), old);
}

// A child process flushes new images as fast as it can and is killed at a
// random moment; whatever moment that is, the file on disk is one whole image.
TEST(BatteryFlush, KilledMidFlushLeavesAWholeImage) {
    TempDir dir;
    const std::string path = dir / "game.sav";
    write_bytes(path, std::vector<std::uint8_t>(32768, 0x00));
    for (int round = 0; round < 25; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            gba::GbaSave save;
            save.configure_sram(32768);
            BatterySave battery(save, path, true);
            for (std::uint8_t v = 1;; ++v) {
                for (std::uint32_t a = 0; a < 32768; ++a) save.sram_write(0x0E000000 + a, v);
                save.dirty = true;
                (void)battery.flush();
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(1000 + 733 * round));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        const auto file = read_bytes(path);
        ASSERT_EQ(file.size(), 32768u) << "round " << round;
        for (std::size_t i = 1; i < file.size(); ++i)
            ASSERT_EQ(file[i], file[0]) << "torn image at byte " << i << " in round " << round;
    }
}

}  // namespace
