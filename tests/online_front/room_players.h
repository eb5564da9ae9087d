// The players of the room tests: a tova menu in a namespace of the fabric
// with its own Xvfb and user folder, and the plates it is driven through.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "build_identity/build_identity.h"
#include "desktop.h"
#include "netns_fabric.h"

namespace online_test {

namespace fs = std::filesystem;

// The menu window, 960 by 640, lies centred on the 1280 by 720 screen:
// the points below are the screen's.
struct Player {
    std::unique_ptr<menu_test::Desktop> desktop;
    fs::path home;
    std::unique_ptr<menu_test::Program> tova;
    std::string window;
    fs::path user() const { return home / "config" / "tova"; }
    std::string log() const { return menu_test::read_text(user() / "netplay" / "online.log"); }
    std::string out() const { return menu_test::read_text(home / "tova.log"); }
    // A click at a point of the screen, the button held for a few frames
    // of a loaded machine.
    void click(int x, int y) const {
        const std::string at = std::to_string(x) + " " + std::to_string(y);
        desktop->run("xdotool mousemove " + std::to_string(x - 20) + " " + std::to_string(y));
        menu_test::pause_ms(100);
        desktop->run("xdotool mousemove " + at);
        menu_test::pause_ms(300);
        desktop->run("xdotool mousedown 1");
        menu_test::pause_ms(300);
        desktop->run("xdotool mouseup 1");
        menu_test::pause_ms(400);
    }
    tova::RgbaImage shot(const std::string& name) const { return desktop->shot(name); }
    // The title's "Play online" from the keys: its first line in the log.
    bool open_online() const {
        desktop->keys("Down Return");
        return menu_test::wait_until(
            [&] { return log().find("---- TOVA " TOVA_VERSION " online, lobby ?\n") != std::string::npos; }, 15000);
    }
};

// tova in the fabric's peer namespace on a display of its own, with an
// empty user folder under home.
inline void start_player(Player& p, const netplay_net::NetnsFabric& fabric, int peer, const fs::path& home,
                         const std::vector<std::string>& extra = {}) {
    p.home = home;
    fs::create_directories(p.home / "config");
    fs::create_directories(p.home / "cache");
    fs::create_directories(p.home / "x");
    p.desktop = std::make_unique<menu_test::Desktop>(p.home / "x", TOVA_SHOTS);
    ASSERT_TRUE(p.desktop->ready());
    std::vector<std::string> args = fabric.exec_prefix(peer);
    args.insert(args.end(), {TOVA_BIN, "--use-rom", TOVA_ROM_DIR "/demo.gba"});
    std::vector<std::string> env = {"DISPLAY=" + p.desktop->display(), "HOME=" + p.home.string(),
                                    "XDG_CONFIG_HOME=" + (p.home / "config").string(),
                                    "XDG_CACHE_HOME=" + (p.home / "cache").string(), "PATH=/usr/bin:/bin",
                                    "LANG=C.UTF-8", "OXBOW_AUDIO=0", "SDL_AUDIODRIVER=dummy", "TOVA_LAN_TEST=1"};
    env.insert(env.end(), extra.begin(), extra.end());
    p.tova = std::make_unique<menu_test::Program>(args, env, p.home / "tova.log");
    p.window = p.desktop->window("TOVA", 20000);
    ASSERT_FALSE(p.window.empty()) << p.out();
    p.desktop->run("xdotool mousemove 1279 719");
    p.desktop->focus(p.window);
    menu_test::pause_ms(800);
}

// The yellow arrow left of a focused plate: the list's "Create a room",
// the create screen's "Create".
struct Box {
    int x0, y0, x1, y1;
};
constexpr Box kCreateRoomArrow = {815, 125, 862, 160};
constexpr Box kCreateArrow = {410, 470, 475, 515};
bool arrow_in(const tova::RgbaImage& img, Box b) { return menu_test::count(img, b.x0, b.y0, b.x1, b.y1, {255, 242, 155}, 20) > 8; }

// From one end of the screen towards the other until the plate has the
// focus, then Return.
void press_plate(const Player& p, Box arrow, const std::string& tag, bool upwards) {
    p.desktop->keys(upwards ? "Down Down Down Down" : "Up Up Up Up Up Up");
    bool there = false;
    for (int i = 0; i < 7 && !there; ++i) {
        p.desktop->keys(upwards ? "Up" : "Down");
        there = arrow_in(p.shot(tag), arrow);
    }
    ASSERT_TRUE(there) << "no focus on the plate: " << tag;
    p.desktop->keys("Return");
    menu_test::pause_ms(1200);
}

}  // namespace online_test
