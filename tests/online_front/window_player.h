// One player of the online window tests: tova on a display of its own with
// an empty user folder, and what the tests read of it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "build_identity/build_identity.h"
#include "desktop.h"
#include "netns_fabric.h"

namespace online_test {

inline int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// A folder whose "xdg-open" only answers: the browser of a sign-in that the
// lobby server approves by itself. Its PATH entry for Player::start.
inline std::string quiet_browser_path(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "xdg-open") << "#!/bin/sh\nexit 0\n";
    std::filesystem::permissions(dir / "xdg-open", std::filesystem::perms::owner_all);
    return "PATH=" + dir.string() + ":/usr/bin:/bin";
}

// The menu window, 960 by 640, lies centred on the 1280 by 720 screen:
// points are the screen's.
struct Player {
    std::unique_ptr<menu_test::Desktop> desktop;
    std::filesystem::path home;
    std::unique_ptr<menu_test::Program> tova;
    std::string window;
    std::filesystem::path user() const { return home / "config" / "tova"; }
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

    // Starts `prefix` + tova with the demo under home/tag, its own Xvfb and
    // folders, and `extra` added to the environment.
    void start(const std::filesystem::path& root, const std::string& tag, const std::vector<std::string>& prefix,
               const std::vector<std::string>& extra, const std::filesystem::path& shots) {
        home = root / tag;
        for (const char* d : {"config", "cache", "x"}) std::filesystem::create_directories(home / d);
        desktop = std::make_unique<menu_test::Desktop>(home / "x", shots);
        ASSERT_TRUE(desktop->ready());
        std::vector<std::string> args = prefix;
        args.insert(args.end(), {TOVA_BIN, "--use-rom", TOVA_ROM_DIR "/demo.gba"});
        std::vector<std::string> env = {"DISPLAY=" + desktop->display(), "HOME=" + home.string(),
                                        "XDG_CONFIG_HOME=" + (home / "config").string(),
                                        "XDG_CACHE_HOME=" + (home / "cache").string(), "LANG=C.UTF-8",
                                        "OXBOW_AUDIO=0", "SDL_AUDIODRIVER=dummy"};
        env.insert(env.end(), extra.begin(), extra.end());
        if (std::none_of(extra.begin(), extra.end(), [](const std::string& e) { return e.rfind("PATH=", 0) == 0; }))
            env.push_back("PATH=/usr/bin:/bin");
        tova = std::make_unique<menu_test::Program>(args, env, home / "tova.log");
        window = desktop->window("TOVA", 60000);
        ASSERT_FALSE(window.empty()) << out();
        desktop->run("xdotool mousemove 1279 719");
        desktop->focus(window);
        menu_test::pause_ms(800);
    }

    // The title's "Play online" from the keys: its first line in the log.
    bool open_online() const {
        desktop->keys("Down Return");
        return menu_test::wait_until(
            [&] { return log().find("---- TOVA " TOVA_VERSION " online, lobby ?\n") != std::string::npos; }, 15000);
    }
};

// tova in the fabric's peer namespace on a display of its own, with an
// empty user folder at home, LAN rooms on.
inline void start_player(Player& p, const netplay_net::NetnsFabric& fabric, int peer, const std::filesystem::path& home,
                         const std::vector<std::string>& extra = {}) {
    std::vector<std::string> env = {"TOVA_LAN_TEST=1"};
    env.insert(env.end(), extra.begin(), extra.end());
    p.start(home.parent_path(), home.filename().string(), fabric.exec_prefix(peer), env, TOVA_SHOTS);
}

// Keys move the focus, a step at a time, until the yellow arrow that marks
// a focused plate lies in the box; then Return.
struct Box {
    int x0, y0, x1, y1;
};
constexpr Box kCreateRoomArrow = {815, 125, 862, 160};
constexpr Box kCreateArrow = {410, 470, 475, 515};
inline bool focus_to(const Player& p, const std::string& start, const std::string& step, Box b, const std::string& tag) {
    p.desktop->keys(start);
    for (int i = 0; i < 8; ++i) {
        if (menu_test::count(p.shot(tag), b.x0, b.y0, b.x1, b.y1, {255, 242, 155}, 20) > 8) {
            p.desktop->keys("Return");
            menu_test::pause_ms(1200);
            return true;
        }
        p.desktop->keys(step);
    }
    return false;
}

// From one end of the screen towards the other until the plate has the
// focus, then Return.
inline void press_plate(const Player& p, Box arrow, const std::string& tag, bool upwards) {
    p.desktop->keys(upwards ? "Down Down Down Down" : "Up Up Up Up Up Up");
    bool there = false;
    for (int i = 0; i < 7 && !there; ++i) {
        p.desktop->keys(upwards ? "Up" : "Down");
        there = menu_test::count(p.shot(tag), arrow.x0, arrow.y0, arrow.x1, arrow.y1, {255, 242, 155}, 20) > 8;
    }
    ASSERT_TRUE(there) << "no focus on the plate: " << tag;
    p.desktop->keys("Return");
    menu_test::pause_ms(1200);
}

// Signed in from the view, then the list is shown.
inline void sign_in(const Player& p, const std::string& url, const std::string& tag) {
    p.desktop->keys("Down Return");
    ASSERT_TRUE(menu_test::wait_until([&] { return p.log().find("online, lobby " + url) != std::string::npos; }, 15000))
        << p.out();
    menu_test::pause_ms(1500);
    p.desktop->keys("Down Up Up");
    p.desktop->keys("Return");
    menu_test::pause_ms(3000);
    p.shot(tag);
}

}  // namespace online_test
