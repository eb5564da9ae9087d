// The fixture of the real program's menu window tests: one private Xvfb per
// test binary, a fresh home folder per test, the menu's window once drawn,
// and zenity's chooser driven with the keyboard.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "desktop.h"

namespace menu_test {

inline const fs::path kShots = TOVA_SHOTS;
inline const std::string kDemo = TOVA_ROM_DIR "/demo.gba";

// A "key = value" line's value in a settings file's text.
inline std::string ini_value(const std::string& text, const std::string& key) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + " = ", 0) == 0) return line.substr(key.size() + 3);
    return "";
}

class MenuWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root_ = fs::temp_directory_path() / ("tova-menu-window-" + std::to_string(::getpid()));
        fs::create_directories(root_);
        desktop_ = new Desktop(root_, kShots);
    }
    static void TearDownTestSuite() {
        delete desktop_;
        desktop_ = nullptr;
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    void SetUp() override {
        if (!desktop_->ready() || desktop_->run("command -v xdotool") != 0 || desktop_->run("command -v import") != 0)
            GTEST_SKIP() << "no Xvfb, xdotool or ImageMagick";
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        home_ = root_ / name;
        fs::create_directories(home_ / "config");
        fs::create_directories(home_ / "cache");
    }
    std::vector<std::string> env(const std::vector<std::string>& extra = {}) const {
        std::vector<std::string> e = {"DISPLAY=" + desktop_->display(), "HOME=" + home_.string(),
                                      "XDG_CONFIG_HOME=" + (home_ / "config").string(),
                                      "XDG_CACHE_HOME=" + (home_ / "cache").string(), "PATH=/usr/bin:/bin",
                                      "LANG=C.UTF-8", "OXBOW_AUDIO=0", "SDL_AUDIODRIVER=dummy"};
        // A variable given again replaces the default.
        for (const std::string& x : extra) {
            const std::string key = x.substr(0, x.find('=') + 1);
            auto same = std::find_if(e.begin(), e.end(), [&](const std::string& v) { return v.rfind(key, 0) == 0; });
            if (same != e.end()) *same = x;
            else e.push_back(x);
        }
        return e;
    }
    fs::path user() const { return home_ / "config" / "tova"; }
    // The menu's window, once it has drawn. Focused for the keyboard, or
    // not: a focused SDL window takes its pointer from a cache that
    // xdotool's pointer does not refresh under Xvfb, so clicks go unfocused.
    std::string menu_window(pid_t pid, bool same_pid = true, bool focus = true) const {
        const std::string id = desktop_->window("TOVA", 15000, pid, same_pid);
        if (!id.empty()) {
            desktop_->run("xdotool mousemove 1279 719");
            if (focus) desktop_->focus(id);
            // The first frames after the window maps: the top of the window
            // (centred, from y 40) is no longer black.
            menu_test::wait_until([&] {
                const auto img = desktop_->shot("probe");
                return count(img, 600, 40, 680, 80, {0, 0, 0}, 0) < 3200;
            }, 5000);
        }
        return id;
    }
    // Clicks at (x, y) until effect shows. Under Xvfb with no window manager
    // the menu window does not take every press xdotool makes (it ignores
    // some right after the pointer came in), so a press without an effect is
    // made again, a few times at most. For an unfocused window.
    bool click_until(int x, int y, const std::function<bool()>& effect) const {
        desktop_->run("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y));
        for (int attempt = 0; attempt < 4; ++attempt) {
            pause_ms(300);
            desktop_->run("xdotool mousedown 1");
            pause_ms(120);
            desktop_->run("xdotool mouseup 1");
            if (wait_until(effect, 4000)) return true;
        }
        return false;
    }
    // zenity's chooser: a typed path goes into its location field.
    void choose_in_dialog(const std::string& path, const std::string& menu_id) const {
        const std::string dialog = desktop_->window("Choose your Gorsk & The Hollow Lantern ROM", 15000);
        ASSERT_FALSE(dialog.empty()) << "zenity did not open";
        desktop_->focus(dialog);
        menu_test::pause_ms(600);
        desktop_->keys("ctrl+l");
        desktop_->type(path);
        desktop_->keys("Return");
        ASSERT_TRUE(menu_test::wait_until([&] { return desktop_->output("xdotool search --name '^Choose your'").empty(); },
                                          10000));
        desktop_->focus(menu_id);
        menu_test::pause_ms(300);
    }

    inline static fs::path root_;
    inline static Desktop* desktop_ = nullptr;
    fs::path home_;
};

}  // namespace menu_test
