// --hd-gpu in play: a scaled affine background, a blended text layer and
// sprites at internal resolution 2 under Xvfb with Mesa. The GPU run's
// window shows exactly the software resolve's picture of the same frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "runtime/image/png_file.h"
#include "tova_process.h"
#include "xvfb_display.h"

namespace {

using tova_test::TempDir;

struct Played {
    tova_test::TovaRun run;
    std::vector<oxbow::RgbImage> shots;
};

// The cartridge at scale 2, with user and cache folders of its own; the
// window's pictures of presents `from` to `to` are kept.
Played play(const TempDir& dir, const std::string& display, const std::string& leaf, bool gpu, int from, int to) {
    const std::string rom = std::string(TOVA_ROM_DIR) + "/hd_scene.gba";
    std::vector<std::string> args = {"--rom", rom, "--rom-sha1", tova_test::sha1_of_file(rom), "--save",
                                     dir / (leaf + ".sav"), "--window", "--internal-resolution", "2",
                                     "--capture-out", dir / leaf, "--capture-from", std::to_string(from),
                                     "--capture-to", std::to_string(to), "--capture-size", "480x320"};
    if (gpu) args.push_back("--hd-gpu");
    Played p;
    p.run = tova_test::run_program(TOVA_HD_PROGRAM, args,
                                   {{"DISPLAY", display},
                                    {"SDL_VIDEODRIVER", "x11"},
                                    {"SDL_AUDIODRIVER", "dummy"},
                                    {"XDG_CONFIG_HOME", dir / (leaf + "-config")},
                                    {"XDG_CACHE_HOME", dir / (leaf + "-cache")}},
                                   dir.path());
    for (int i = from; i <= to; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/frame_%06d.png", i);
        oxbow::RgbImage shot;
        if (oxbow::read_png(dir / leaf + name, shot)) p.shots.push_back(std::move(shot));
    }
    return p;
}

std::size_t differing(const oxbow::RgbImage& a, const oxbow::RgbImage& b) {
    if (a.width != b.width || a.height != b.height) return a.pixels.size() + b.pixels.size() + 1;
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.pixels.size(); i += 3)
        n += a.pixels[i] != b.pixels[i] || a.pixels[i + 1] != b.pixels[i + 1] || a.pixels[i + 2] != b.pixels[i + 2];
    return n;
}

// The game's picture: sprites (two of their four colours), and the affine
// layer sampled per output pixel, so many 2 x 2 blocks are not one
// upscaled pixel.
void expect_the_scene(const oxbow::RgbImage& s) {
    auto rgb = [&](std::uint32_t px, std::uint32_t py) {
        const std::uint8_t* p = &s.pixels[(std::size_t{py} * s.width + px) * 3];
        return std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
    };
    int sprite = 0, fine = 0;
    std::set<std::uint32_t> colours;
    for (std::uint32_t y = 0; y < s.height; ++y)
        for (std::uint32_t x = 0; x < s.width; ++x) {
            colours.insert(rgb(x, y));
            sprite += rgb(x, y) == 0xFF0000 || rgb(x, y) == 0x0000FF;
            if (x % 2 == 0 && y % 2 == 0)
                fine += rgb(x, y) != rgb(x + 1, y) || rgb(x, y) != rgb(x, y + 1) || rgb(x, y) != rgb(x + 1, y + 1);
        }
    EXPECT_GT(sprite, 4 * 40) << "sprites on screen";
    EXPECT_GT(fine, 10000) << "sub-pixel affine detail";
    EXPECT_GT(colours.size(), 30u);
}

TEST(HdPlay, TheGpuWindowShowsTheSoftwareResolveOfTheSameFrames) {
    TempDir dir;
    tova_test::Xvfb xvfb(dir.path());
    ASSERT_FALSE(xvfb.display().empty());
    // Which guest frame a present shows can differ by one between runs, so
    // the software run keeps a wider stretch and each GPU picture must be
    // one of its pictures; the scene moves every frame.
    const Played soft = play(dir, xvfb.display(), "soft", false, 8, 24);
    const Played gpu = play(dir, xvfb.display(), "gpu", true, 12, 20);
    ASSERT_EQ(soft.run.exit_code, 0) << soft.run.err;
    ASSERT_EQ(gpu.run.exit_code, 0) << gpu.run.err;
    // The GPU composed the high-resolution presents of the run (the first
    // frame's jobs are not recorded yet when it is shown).
    EXPECT_NE(gpu.run.err.find("hd_gpu: available"), std::string::npos) << gpu.run.err;
    const std::size_t at = gpu.run.err.find("hd_gpu: frames=");
    ASSERT_NE(at, std::string::npos) << gpu.run.err;
    EXPECT_GE(std::atoi(gpu.run.err.c_str() + at + 15), 20) << gpu.run.err;
    EXPECT_EQ(soft.run.err.find("hd_gpu:"), std::string::npos) << soft.run.err;
    // The exit report: every present was a high-resolution one; only the
    // GPU run recorded jobs.
    EXPECT_NE(gpu.run.out.find("presentation scale=2 effective=480x320 "), std::string::npos) << gpu.run.out;
    EXPECT_NE(gpu.run.out.find(" hd_presented=21\npresentation_jobs deferred=1 captured_lines="), std::string::npos)
        << gpu.run.out;
    EXPECT_NE(soft.run.out.find(" hd_presented=25\npresentation_jobs deferred=0 captured_lines=0 "), std::string::npos)
        << soft.run.out;
    ASSERT_EQ(soft.shots.size(), 17u);
    ASSERT_EQ(gpu.shots.size(), 9u);
    EXPECT_NE(differing(gpu.shots.front(), gpu.shots.back()), 0u) << "the scene moves";
    for (std::size_t i = 0; i < gpu.shots.size(); ++i) {
        ASSERT_EQ(gpu.shots[i].width, 480u);
        ASSERT_EQ(gpu.shots[i].height, 320u);
        std::size_t best = ~std::size_t{0};
        for (const oxbow::RgbImage& s : soft.shots) best = std::min(best, differing(gpu.shots[i], s));
        EXPECT_EQ(best, 0u) << "GPU present " << 12 + i;
        expect_the_scene(gpu.shots[i]);
    }
}

}  // namespace
