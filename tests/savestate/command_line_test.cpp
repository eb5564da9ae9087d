// The program itself with the demo cartridge: a state dumped at frame 60
// and loaded for 40 more frames ends where 100 frames straight end, and a
// bad state file stops the session with the loader's message.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

#include "container_edit.h"
#include "gba/cart/sha1.h"

namespace fs = std::filesystem;
using savestate_test::Container;

namespace {

class CommandLine : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("tova_cli_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        rom = (dir / "demo.gba").string();
        fs::copy_file(std::string(TOVA_ROM_DIR) + "/demo.gba", rom);
        const auto image = read(rom);
        sha = gba::sha1(image.data(), image.size()).hex();
    }
    void TearDown() override { fs::remove_all(dir); }

    static std::vector<std::uint8_t> read(const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    std::string file(const char* name) const { return (dir / name).string(); }
    // Runs the program headless on a fresh battery save; returns its exit code.
    int run(const std::string& extra, const std::string& env = "") {
        fs::remove(dir / "demo.sav");
        // The battery save beside the cartridge, the program's user folder in the test's folder.
        const std::string cmd = "cd '" + dir.string() + "' && XDG_CONFIG_HOME='" + (dir / "config").string() + "' " +
                                env + " '" TOVA_PROGRAM "' --rom demo.gba --rom-sha1 " + sha +
                                " --save demo.sav --bios-hle --no-window --quiet " + extra + " >out.txt 2>err.txt";
        const int status = std::system(cmd.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string text(const char* name) const {
        const auto b = read(file(name));
        return std::string(b.begin(), b.end());
    }

    fs::path dir;
    std::string rom, sha;
};

TEST_F(CommandLine, DumpedStateLoadsAndRunsOnAsIfUninterrupted) {
    ASSERT_EQ(run("--frames 60 --dump-state s60.state"), 0) << text("err.txt");
    ASSERT_EQ(run("--frames 100 --dump-state s100.state --dump-png s100.png"), 0) << text("err.txt");
    ASSERT_EQ(run("--load-state s60.state --frames 40 --dump-state l100.state --dump-png l100.png"), 0)
        << text("err.txt");
    EXPECT_NE(text("out.txt").find("savestate_loaded path=\"s60.state\""), std::string::npos) << text("out.txt");

    // Every section, the session's counters and the master clock included.
    const Container straight = Container::parse(read(file("s100.state")));
    const Container resumed = Container::parse(read(file("l100.state")));
    ASSERT_EQ(straight.sections.size(), resumed.sections.size());
    for (std::size_t i = 0; i < straight.sections.size(); ++i) {
        const std::uint32_t tag = straight.sections[i].tag;
        ASSERT_EQ(tag, resumed.sections[i].tag);
        EXPECT_TRUE(straight.sections[i].payload == resumed.sections[i].payload)
            << std::string(reinterpret_cast<const char*>(&tag), 4) << " differs";
    }
    EXPECT_TRUE(read(file("s100.state")) == read(file("l100.state")));
    EXPECT_TRUE(read(file("s100.png")) == read(file("l100.png")));
}

// A state loaded by another process and saved again before anything runs
// (--steps 0) is the same file, byte for byte, at any frame.
TEST_F(CommandLine, LoadThenSaveInAnotherProcessIsByteIdentical) {
    for (const char* frames : {"1", "37", "90"}) {
        ASSERT_EQ(run(std::string("--frames ") + frames + " --dump-state a.state"), 0) << text("err.txt");
        ASSERT_EQ(run("--load-state a.state --steps 0 --dump-state b.state"), 0) << text("err.txt");
        EXPECT_TRUE(read(file("a.state")) == read(file("b.state"))) << "frame " << frames;
    }
}

// Eight runs started together, each in another time zone, write the same
// bytes: nothing of the host's clock reaches the state.
TEST_F(CommandLine, RunsInAnyTimeZoneGiveIdenticalStates) {
    const char* zones[] = {"UTC", "America/New_York", "Asia/Tokyo", "Australia/Adelaide",
                           "Europe/Berlin", "Pacific/Kiritimati", "America/St_Johns", "XST+11:30"};
    std::string cmd = "cd '" + dir.string() + "' && (";
    for (int i = 0; i < 8; ++i) {
        cmd += "TZ=" + std::string(zones[i]) + " '" TOVA_PROGRAM "' --rom demo.gba --rom-sha1 " + sha +
               " --bios-hle --no-window --quiet --frames 75 --save run" + std::to_string(i) +
               ".sav --dump-state run" + std::to_string(i) + ".state >/dev/null 2>&1 & ";
    }
    cmd += "wait)";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const auto first = read(file("run0.state"));
    ASSERT_GT(first.size(), 500000u);
    for (int i = 1; i < 8; ++i)
        EXPECT_TRUE(read(file(("run" + std::to_string(i) + ".state").c_str())) == first) << zones[i];
}

// With the loop presenting each frame itself, a run stopped by its frame
// limit (halted slices run back to back there) stops in the slice that
// starts its last frame, in the same state as a run stopped after as many
// slices, each taken through the loop on its own.
TEST_F(CommandLine, AFrameLimitedRunEndsWhereAStepLimitedRunOfItsSlicesEnds) {
    const struct {
        const char* env;
        const char* frames;
    } cases[] = {{"", "1"}, {"", "45"}, {"OXBOW_FORCE_INTERP=1", "30"}};
    for (const auto& c : cases) {
        const std::string env = std::string("OXBOW_PRESENT_IN_PLACE=0 ") + c.env;
        ASSERT_EQ(run(std::string("--frames ") + c.frames + " --dump-state f.state", env), 0) << text("err.txt");
        const std::string out = text("out.txt");
        const std::size_t at = out.find(" steps=");
        ASSERT_NE(at, std::string::npos) << out;
        EXPECT_NE(out.find(std::string(" ppu_vcount=0 ppu_frames=") + c.frames + " "), std::string::npos)
            << c.env << " " << out;
        const std::string steps = std::to_string(std::stoull(out.substr(at + 7)));
        ASSERT_EQ(run("--steps " + steps + " --dump-state s.state", env), 0) << text("err.txt");
        EXPECT_EQ(savestate_test::first_difference(read(file("f.state")), read(file("s.state"))), "")
            << c.env << " frames " << c.frames << " steps " << steps;
    }
}

TEST_F(CommandLine, BadStateFileEndsTheSession) {
    std::ofstream(file("bad.state"), std::ios::binary) << "GBAX and more";
    EXPECT_EQ(run("--load-state bad.state --frames 10"), 1);
    EXPECT_NE(text("err.txt").find("[oxbow:runtime] --load-state \"bad.state\" failed: snapshot: bad magic (not a "
                                   "GBAS file)"),
              std::string::npos)
        << text("err.txt");
}

}  // namespace
