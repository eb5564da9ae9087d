// The pad in a real window under Xvfb: the demo with touch controls on shows
// the pad over the picture, and a finger on A (the mouse standing in for a
// finger through SDL's mouse-to-touch events) clears KEYINPUT bit 0 in the
// running game, as its recorded key word shows.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/touch/pad_layout.h"
#include "runtime/image/png_file.h"
#include "tova_process.h"
#include "window_child.h"
#include "xvfb_display.h"

namespace {

using tova_test::TempDir;
using window_test::Child;
using window_test::have;
using window_test::read_text;
using tova_test::Xvfb;

const std::string kDemo = std::string(TOVA_ROM_DIR) + "/demo.gba";

struct Rgb {
    int r, g, b;
};

Rgb pixel(const oxbow::RgbImage& img, int x, int y) {
    const std::size_t i = (static_cast<std::size_t>(y) * img.width + static_cast<std::size_t>(x)) * 3;
    return {img.pixels[i], img.pixels[i + 1], img.pixels[i + 2]};
}

TEST(TouchWindowProgram, PadShowsAndAFingerOnAClearsKeyinputBitZero) {
    if (!have("Xvfb") || !have("import") || !have("xdotool"))
        GTEST_SKIP() << "Xvfb, ImageMagick import or xdotool missing (scripts/deps.sh)";
    TempDir dir;
    Xvfb x(dir.path());
    ASSERT_FALSE(x.display().empty());
    const std::string on = "DISPLAY=" + x.display() + " ";
    bool ready = false;
    for (int i = 0; i < 60 && !ready; ++i) {
        ready = std::system((on + "import -window root PNG24:" + (dir / "probe.png") + " >/dev/null 2>&1").c_str()) == 0;
        if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    ASSERT_TRUE(ready) << read_text(dir / "xvfb.err");
    const std::string record = dir / "keys.trace";
    Child tova({TOVA_BIN, "--rom", kDemo, "--rom-sha1", tova_test::sha1_of_file(kDemo), "--save", dir / "demo.sav",
                "--window", "--frames", "480"},
               {{"DISPLAY", x.display()}, {"OXBOW_TOUCH_CONTROLS", "1"}, {"OXBOW_TOUCH_DPI", "101.6"},
                {"SDL_MOUSE_TOUCH_EVENTS", "1"}, {"OXBOW_INPUT_RECORD", record}},
               dir.path());
    ASSERT_TRUE(tova.wait_for_err("host_window: presentation drawable=720x480", 30)) << tova.err();

    // The window is centred on the 1280x800 root; the pad at 4 px/mm over a
    // 720x480 picture that fills it.
    oxbow::PadGeometry g;
    g.px_per_mm = 4;
    g.drawable_w = g.game_w = 720;
    g.drawable_h = g.game_h = 480;
    const oxbow::PadLayout pad = oxbow::compute_pad_layout(g);
    const int ox = (1280 - 720) / 2, oy = (800 - 480) / 2;
    const int ax = ox + static_cast<int>(pad.a_center_x), ay = oy + static_cast<int>(pad.a_center_y);
    const int bx = ox + static_cast<int>(pad.b_center_x), by = oy + static_cast<int>(pad.b_center_y);
    // The fills are read beside the buttons' letters, half a radius right of the centres.
    const int afx = ax + static_cast<int>(pad.a_radius / 2), bfx = bx + static_cast<int>(pad.b_radius / 2);

    std::this_thread::sleep_for(std::chrono::seconds(2));
    const std::string shown = dir / "pad.png";
    ASSERT_EQ(std::system((on + "import -window root -depth 8 PNG24:" + shown).c_str()), 0);
    ASSERT_EQ(std::system((on + "xdotool mousemove " + std::to_string(ax) + " " + std::to_string(ay) +
                           " mousedown 1").c_str()),
              0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const std::string pressed = dir / "pressed.png";
    ASSERT_EQ(std::system((on + "import -window root -depth 8 PNG24:" + pressed).c_str()), 0);
    ASSERT_EQ(std::system((on + "xdotool mouseup 1").c_str()), 0);
    ASSERT_EQ(tova.wait(), 0) << tova.err();
    if (const char* keep = std::getenv("TOVA_KEEP_SCREENSHOTS")) {
        std::filesystem::copy_file(shown, std::string(keep) + "/pad.png", std::filesystem::copy_options::overwrite_existing);
        std::filesystem::copy_file(pressed, std::string(keep) + "/pressed.png",
                                   std::filesystem::copy_options::overwrite_existing);
    }

    oxbow::RgbImage before, after;
    ASSERT_TRUE(oxbow::read_png(shown, before));
    ASSERT_TRUE(oxbow::read_png(pressed, after));
    // A's fill (0xC4, 0x34, 0x40 at alpha 190) and B's (0x28, 0x78, 0xC8) over the picture.
    const Rgb a0 = pixel(before, afx, ay), b0 = pixel(before, bfx, by);
    EXPECT_GT(a0.r, a0.g + 60) << a0.r << "," << a0.g << "," << a0.b;
    EXPECT_GT(b0.b, b0.r + 60) << b0.r << "," << b0.g << "," << b0.b;
    // Held: the pressed fill (0xFF, 0xD6, 0x4A at alpha 230).
    const Rgb a1 = pixel(after, afx, ay);
    EXPECT_GT(a1.r, 200);
    EXPECT_GT(a1.g, 160);
    EXPECT_LT(a1.b, 120);
    // Outside the window the root stays black.
    const Rgb corner = pixel(before, 5, 5);
    EXPECT_EQ(corner.r + corner.g + corner.b, 0);

    // The game's key word, recorded at each change: A (bit 0) held for a
    // stretch of frames, then released, and no other key.
    std::ifstream in(record);
    std::string line;
    unsigned long long down_at = 0, up_at = 0;
    int other = 0;
    while (std::getline(in, line)) {
        unsigned long long frame = 0;
        unsigned keys = 0;
        if (std::sscanf(line.c_str(), "%llu,0x%x", &frame, &keys) != 2) continue;
        if (keys == 0x3FE && !down_at) down_at = frame;
        else if (keys == 0x3FF && down_at && !up_at) up_at = frame;
        else if (keys != 0x3FF && keys != 0x3FE) ++other;
    }
    ASSERT_GT(down_at, 0u) << read_text(record);
    ASSERT_GT(up_at, down_at) << read_text(record);
    const auto held = static_cast<int>(up_at - down_at);
    EXPECT_GT(held, 30) << read_text(record);
    EXPECT_EQ(other, 0);
    std::printf("frames with A held: %d\n", held);
}

}  // namespace
