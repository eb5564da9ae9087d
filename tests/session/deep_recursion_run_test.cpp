// The program on a cartridge that recurses 1,000, 2,000 and 10,000 guest
// levels, ARM then Thumb, on each way of running guest code: translated,
// the bridge with overlays (built in the background, or at the first miss),
// the bridge alone and forced interpretation. A run either finishes with
// the interpreter's results or, past the call-return stack, stops cleanly;
// it never dies of a signal, and the battery save is written either way.
// (The bridge with overlays once ran out of host stack at 1,000 levels.)
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tova_process.h"

namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

std::uint32_t expected_result(std::uint32_t depth) {
    std::uint32_t r = 0;
    for (std::uint32_t n = 1; n <= depth; ++n) r = 3 * r + n;
    return r;
}

// The save the cartridge reads its depth from.
void write_depth_save(const std::string& path, std::uint32_t depth) {
    std::vector<char> bytes(32768, static_cast<char>(0xFF));
    std::memcpy(bytes.data(), "DEPTH", 5);
    for (int i = 0; i < 4; ++i) bytes[8 + i] = static_cast<char>(depth >> (8 * i));
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool text_at(const std::vector<unsigned char>& save, std::size_t at, const char* text) {
    return save.size() >= at + std::strlen(text) && std::memcmp(save.data() + at, text, std::strlen(text)) == 0;
}

std::uint32_t u32_at(const std::vector<unsigned char>& save, std::size_t at) {
    return static_cast<std::uint32_t>(save[at]) | static_cast<std::uint32_t>(save[at + 1]) << 8 |
           static_cast<std::uint32_t>(save[at + 2]) << 16 | static_cast<std::uint32_t>(save[at + 3]) << 24;
}

struct Way {
    const char* name;
    const char* rom;  // rt_recurse is translated into the build, rt_recurse_b is not
    Env env;
    bool may_stop;    // calls nest on the host: past the call-return stack it stops
};

TEST(DeepGuestRecursion, EveryWayFinishesOrStopsCleanlyWithTheSaveWritten) {
    const std::vector<Way> ways = {
        {"translated", "rt_recurse", {}, true},
        {"bridge with background overlays", "rt_recurse_b", {}, true},
        {"bridge with overlays at the first miss", "rt_recurse_b", {{"OXBOW_SYNC_OVERLAY_HEAL", "1"}}, true},
        {"bridge alone", "rt_recurse_b", {{"OXBOW_SELFHEAL_ROVEZOILE", "0"}}, false},
        {"interpreted", "rt_recurse_b", {{"OXBOW_FORCE_INTERP", "1"}}, false},
    };
    for (const std::uint32_t depth : {1000u, 2000u, 10000u}) {
        const std::uint32_t expected = expected_result(depth);
        for (const Way& way : ways) {
            SCOPED_TRACE(std::string(way.name) + " depth " + std::to_string(depth));
            tova_test::TempDir dir;
            const std::string rom = std::string(TOVA_ROM_DIR) + "/" + way.rom + ".gba";
            const std::string save = dir / "battery.sav";
            write_depth_save(save, depth);
            Env env = way.env;
            env.push_back({"OXBOW_HEAL_CACHE", dir / "cache"});
            env.push_back({"HOME", dir.path()});
            const auto run = tova_test::run_tova(
                {"--rom", rom, "--rom-sha1", tova_test::sha1_of_file(rom), "--frames", "30", "--save", save}, env,
                dir.path());
            ASSERT_NE(run.exit_code, -1) << "died of a signal\n" << run.err;
            const auto bytes = tova_test::file_bytes(save);
            ASSERT_EQ(bytes.size(), 32768u);
            EXPECT_TRUE(text_at(bytes, 16, "START")) << "the battery save was not written";
            if (run.exit_code == 0) {
                EXPECT_TRUE(text_at(bytes, 32, "DONE"));
                EXPECT_EQ(u32_at(bytes, 24), expected) << "ARM";
                EXPECT_EQ(u32_at(bytes, 28), expected) << "Thumb";
            } else {
                EXPECT_TRUE(way.may_stop) << run.err;
                EXPECT_GT(depth, 1024u) << "stopped within the call-return stack\n" << run.err;
                EXPECT_EQ(run.exit_code, 1);
                EXPECT_NE(run.err.find("guest stopped: runtime_arm: guest calls nest deeper"), std::string::npos)
                    << run.err;
            }
        }
    }
}

}  // namespace
