// The tova program itself with "--frame-blend" and "--flash-guard": the
// hero cartridge in a window (SDL's dummy driver), frames captured around
// the game's first bank swap. The switched-on run shows the byte average of
// each plain frame and the one before (the swap is too small a change for
// the guard), and the state dumped at the end is byte for byte the plain
// run's.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tova_process.h"

namespace {

const std::string kRom = std::string(TOVA_ROM_DIR) + "/hero_looks.gba";
constexpr int kFirst = 60, kLast = 68;  // the game swaps bank 0's colours at frame 64

// The pixels of a binary PPM the capture wrote.
std::vector<unsigned char> ppm_pixels(const std::string& path) {
    const std::vector<unsigned char> bytes = tova_test::file_bytes(path);
    int newlines = 0;
    std::size_t i = 0;
    while (i < bytes.size() && newlines < 3) newlines += bytes[i++] == '\n';
    return {bytes.begin() + static_cast<std::ptrdiff_t>(i), bytes.end()};
}

struct Captured {
    std::vector<std::vector<unsigned char>> frames;  // kFirst..kLast
    std::vector<unsigned char> state;
};

Captured run(const tova_test::TempDir& dir, const std::string& name, const std::vector<std::string>& switches) {
    std::vector<std::string> args = {TOVA_BIN,       "--rom",        kRom,
                                     "--rom-sha1",   tova_test::sha1_of_file(kRom),
                                     "--save",       dir / (name + ".sav"),
                                     "--window",     "--frames",     "70",
                                     "--capture-out", dir / name,    "--capture-format", "ppm",
                                     "--capture-from", std::to_string(kFirst), "--capture-to", std::to_string(kLast),
                                     "--dump-state", dir / (name + ".state")};
    args.insert(args.end(), switches.begin(), switches.end());
    const tova_test::TovaRun r =
        // Overlays finish in the background at times the host decides, and
        // the state's step count follows where they cut the slices: both runs
        // stay on the bridge so the switches are all that differs.
        tova_test::run_tova(args,
                            {{"SDL_VIDEODRIVER", "dummy"},
                             {"SDL_AUDIODRIVER", "dummy"},
                             {"HOME", dir.path()},
                             {"OXBOW_SELFHEAL_ROVEZOILE", "0"}},
                            dir.path());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    Captured out;
    for (int f = kFirst; f <= kLast; ++f) {
        char file[32];
        std::snprintf(file, sizeof file, "/frame_%06d.ppm", f);
        out.frames.push_back(ppm_pixels(dir / name + file));
        EXPECT_EQ(out.frames.back().size(), 720u * 480 * 3) << name << file;
    }
    out.state = tova_test::file_bytes(dir / (name + ".state"));
    return out;
}

TEST(EffectsProgram, SwitchesChangeTheShownFramesAndNotTheState) {
    tova_test::TempDir dir;
    const Captured plain = run(dir, "plain", {});
    const Captured shown = run(dir, "effects", {"--frame-blend", "--flash-guard"});
    ASSERT_FALSE(plain.state.empty());
    EXPECT_TRUE(plain.state == shown.state) << "the dumped states differ";
    int changed = 0;
    for (std::size_t f = 1; f < plain.frames.size(); ++f) {
        const auto& a = plain.frames[f - 1];
        const auto& b = plain.frames[f];
        ASSERT_EQ(a.size(), b.size());
        ASSERT_EQ(shown.frames[f].size(), b.size());
        changed += a != b;
        for (std::size_t i = 0; i < b.size(); ++i)
            ASSERT_EQ(shown.frames[f][i], (a[i] + b[i]) / 2) << "frame " << kFirst + static_cast<int>(f) << " byte " << i;
    }
    EXPECT_GE(changed, 1) << "the game changed nothing in the captured frames";
}

}  // namespace
