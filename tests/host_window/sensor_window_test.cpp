// The tilt and light cartridges in a real window under Xvfb: dragging the
// mouse tilts the gyro, the light keys step the light sensor, and each
// cartridge's bar moves on screen (screenshots before and after).
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <filesystem>
#include <map>
#include <optional>
#include <vector>

#include "runtime/image/png_file.h"
#include "tova_process.h"
#include "window_child.h"
#include "xvfb_display.h"

namespace {

using window_test::Child;

bool have(const char* tool) { return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0; }

using Dir = tova_test::TempDir;

// The white bar's mean column in guest pixels (0..239), measured inside
// the game's picture wherever the window stands; -1 when not found.
double bar_x(const std::string& png) {
    oxbow::RgbImage image;
    if (!oxbow::read_png(png, image)) return -1;
    double sum = 0;
    long n = 0;
    long left = -1, right = -1;
    for (std::uint32_t y = 0; y < image.height; ++y)
        for (std::uint32_t x = 0; x < image.width; ++x) {
            const std::uint8_t* p = &image.pixels[(y * image.width + x) * 3];
            const bool white = p[0] > 240 && p[1] > 240 && p[2] > 240;
            const bool blue = p[0] < 30 && p[1] < 30 && p[2] > 60;
            if (white) sum += x, ++n;
            if (white || blue) {
                if (left < 0 || x < left) left = x;
                if (static_cast<long>(x) > right) right = x;
            }
        }
    if (!n || right <= left) return -1;
    return (sum / static_cast<double>(n) - static_cast<double>(left)) * 240.0 / static_cast<double>(right - left + 1);
}

struct Session {
    Session(const Dir& dir, const std::string& rom, std::map<std::string, std::string> env,
            std::vector<std::string> extra)
        : x(dir.path()) {
        env["DISPLAY"] = x.display();
        env["XDG_CONFIG_HOME"] = dir / "config";
        std::vector<std::string> args = {TOVA_BIN, "--rom", rom, "--rom-sha1", tova_test::sha1_of_file(rom), "--save",
                                         dir / "s.sav", "--window"};
        args.insert(args.end(), extra.begin(), extra.end());
        tova.emplace(args, env, dir.path());
    }
    std::string shot(const Dir& dir, const std::string& name) const {
        const std::string path = dir / name;
        const std::string cmd = "DISPLAY=" + x.display() + " import -window root -depth 8 PNG24:" + path;
        return std::system(cmd.c_str()) == 0 ? path : std::string();
    }
    std::string xdo(const std::string& what) const { return "DISPLAY=" + x.display() + " xdotool " + what; }
    tova_test::Xvfb x;
    std::optional<Child> tova;
};

TEST(SensorWindow, DraggingTheMouseTiltsTheGyroCartridge) {
    if (!have("Xvfb") || !have("xdotool") || !have("import")) GTEST_SKIP() << "Xvfb, xdotool or import missing";
    Dir dir;
    Session s(dir, std::string(TOVA_ROM_DIR) + "/gyro_bar.gba", {}, {"--gyro-sensitivity", "2"});
    ASSERT_FALSE(s.x.display().empty());
    ASSERT_TRUE(s.tova->wait_for_err("host_window: presentation drawable=", 30)) << s.tova->err();
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    const std::string before = s.shot(dir, "gyro-before.png");
    ASSERT_FALSE(before.empty());
    // A drag to the right with the left button held: the tilt follows the
    // mouse's speed, so the pictures are taken while it still moves, and
    // the one with the bar farthest right counts (a pump without motion
    // shows the bar at rest again).
    std::string drag = "mousemove 300 300 mousedown 1";
    for (int i = 0; i < 300; ++i) drag += " mousemove_relative -- 2 0 sleep 0.005";
    drag += " mouseup 1";
    ASSERT_EQ(std::system((s.xdo(drag) + " &").c_str()), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    double tilted = -1;
    std::string during;
    for (int i = 0; i < 4; ++i) {
        const std::string shot = s.shot(dir, "gyro-during" + std::to_string(i) + ".png");
        if (bar_x(shot) > tilted) tilted = bar_x(shot), during = shot;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    kill(s.tova->pid(), SIGTERM);
    EXPECT_EQ(s.tova->wait(), 0) << s.tova->err();
    const double rest = bar_x(before);
    // At rest the bar stands mid-screen (guest column 116 + 4).
    EXPECT_NEAR(rest, 120, 3) << before;
    EXPECT_GT(tilted, rest + 20) << "the bar follows the tilt; see " << during;
}

TEST(SensorWindow, LightKeysStepTheSolarCartridge) {
    if (!have("Xvfb") || !have("xdotool") || !have("import")) GTEST_SKIP() << "Xvfb, xdotool or import missing";
    Dir dir;
    std::filesystem::create_directories(dir / "config/tova");
    std::ofstream(dir / "config/tova/config.ini") << "[KeyMap]\nSolarDimmer = K\nSolarBrighter = L\nSolarLive = J\n";
    Session s(dir, std::string(TOVA_ROM_DIR) + "/solar_bar.gba", {{"OXBOW_SOLAR", "1"}}, {});
    ASSERT_FALSE(s.x.display().empty());
    ASSERT_TRUE(s.tova->wait_for_err("host_window: presentation drawable=", 30)) << s.tova->err();
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    const std::string before = s.shot(dir, "solar-before.png");
    // No light source: the sensor reads full light, the bar at the right.
    ASSERT_EQ(std::system(s.xdo("mousemove 360 240 key k").c_str()), 0);
    const auto wait_out = [&](const std::string& text) {
        for (int i = 0; i < 100; ++i) {
            if (s.tova->out().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    };
    ASSERT_TRUE(wait_out("solar_level=9/9 brightness=159 (override; SolarLive releases)")) << s.tova->out();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const std::string dimmed = s.shot(dir, "solar-dimmed.png");
    ASSERT_EQ(std::system(s.xdo("key l").c_str()), 0);  // brighter from 9/9 stays at the top
    // One step a pump: each press waits for the step before it, so a busy
    // machine's slow pumps cannot fold two presses into one.
    for (int level = 8; level >= 1; --level) {
        ASSERT_EQ(std::system(s.xdo("key k").c_str()), 0);
        ASSERT_TRUE(wait_out("solar_level=" + std::to_string(level) + "/9 ")) << level << "\n" << s.tova->out();
    }
    ASSERT_TRUE(wait_out("solar_level=1/9 brightness=0 ")) << s.tova->out();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const std::string dark = s.shot(dir, "solar-dark.png");
    ASSERT_EQ(std::system(s.xdo("key j").c_str()), 0);
    ASSERT_TRUE(wait_out("solar_override=off (no provider, sensor dark)")) << s.tova->out();
    kill(s.tova->pid(), SIGTERM);
    EXPECT_EQ(s.tova->wait(), 0) << s.tova->err();
    const double full = bar_x(before), mid = bar_x(dimmed), none = bar_x(dark);
    EXPECT_NEAR(full, 232 + 4, 3) << before;  // light 255: the right edge
    EXPECT_NEAR(mid, 159 * 232 / 255 + 4, 3) << dimmed;
    EXPECT_NEAR(none, 4, 3) << dark;          // light 0: the left edge
}

}  // namespace
