// The display choices of tova.ini as options before the user's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "frontend/saved_display.h"
#include "menu/tova_game_menu/front_end_files.h"
#include "tova_process.h"

namespace {

using Options = std::vector<std::string>;

TEST(SavedDisplay, EachFilterAndFullScreenBecomeOptions) {
    struct Case {
        const char* filter;
        bool fullscreen;
        Options tail;  // after scale, stretch and volume
    } cases[] = {
        {"nearest", false, {"--fullscreen=0", "--linear-filter", "0"}},
        {"smooth", true, {"--fullscreen=1", "--linear-filter", "1"}},
        {"hq3x", false, {"--fullscreen=0", "--linear-filter", "1", "--hqx", "3"}},
        {"bogus", false, {"--fullscreen=0", "--linear-filter", "0"}},
    };
    for (const Case& c : cases) {
        tova::Settings s;
        s.scale = 4;
        s.stretch = true;
        s.volume = 35;
        s.filter = c.filter;
        s.fullscreen = c.fullscreen;
        Options want = {"--scale", "4", "--stretch", "1", "--volume", "35"};
        want.insert(want.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(tova::saved_display_options(s), want) << c.filter;
    }
}

// Only a windowed start takes them, right after the program name, so every
// option of the user's comes later and wins.
TEST(SavedDisplay, OnlyAWindowedStartTakesThemBeforeTheUsersOptions) {
    tova_test::TempDir dir;
    std::ofstream(dir / "tova.ini") << "[tova]\nscale = 5\nvolume = 20\n";
    Options headless = {"tova", "--frames", "10"};
    tova::insert_saved_display_options(headless, dir.path());
    EXPECT_EQ(headless, (Options{"tova", "--frames", "10"}));
    Options windowed = {"tova", "--window", "--scale", "2"};
    tova::insert_saved_display_options(windowed, dir.path());
    EXPECT_EQ(windowed, (Options{"tova", "--scale", "5", "--stretch", "0", "--volume", "20", "--fullscreen=0",
                                 "--linear-filter", "0", "--window", "--scale", "2"}));
}

}  // namespace
