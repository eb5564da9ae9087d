// The menu window's tables, without a window.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "frontend/menu_window/menu_layout.h"
#include "menu/tova_gorsk/tova_gorsk.h"

namespace fs = std::filesystem;
using tova::Settings;

namespace {

using Args = std::vector<std::string>;

// Each row goes through normalise_filter and then game_arguments, as a stored setting would. The
// whole list is compared, so an extra argument or another order fails too. An unknown name, a
// different case ("HQ2X") and an empty one all add nothing after the volume.
TEST(MenuHandOff, EveryFilterRowNormalisedWithTheOtherSettings) {
    struct Case {
        std::string filter;
        bool hqx;
        Args tail;
    } cases[] = {
        {"nearest", true, {}},
        {"smooth", false, {"--linear-filter", "1"}},
        {"hq2x", true, {"--linear-filter", "1", "--hqx", "2"}},
        {"hq3x", true, {"--linear-filter", "1", "--hqx", "3"}},
        {"hq4x", true, {"--linear-filter", "1", "--hqx", "4"}},
        // Without the scaler library an HQx setting plays smooth.
        {"hq3x", false, {"--linear-filter", "1"}},
        {"original", true, {}},
        {"", false, {}},
        {"HQ2X", true, {}},
    };
    for (const Case& c : cases) {
        Settings s;
        s.scale = 4;
        s.volume = 50;
        s.filter = tova::normalise_filter(c.filter, c.hqx);
        // Full screen and stretch are left at their defaults here, and then no argument for them
        // is expected.
        Args want = {"--rom", "/r/g.gba", "--scale", "4", "--volume", "50"};
        want.insert(want.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(tova::game_arguments(s, "/r/g.gba"), want) << c.filter << " hqx " << c.hqx;
    }
    Settings s;
    s.fullscreen = true;
    s.stretch = true;
    s.scale = 8;
    s.volume = 0;
    s.filter = "smooth";
    // The path stays one argument, with its space and non-ASCII letter and without quotes. A
    // volume of 0 is still passed on, and full screen is a single "--fullscreen=1" where the
    // others take two arguments.
    EXPECT_EQ(tova::game_arguments(s, "/a b/ñ.gba"),
              (Args{"--rom", "/a b/ñ.gba", "--scale", "8", "--volume", "0", "--fullscreen=1", "--stretch", "1",
                    "--linear-filter", "1"}));
}

TEST(MenuHandOff, FilterComboItems) {
    EXPECT_EQ(tova::filter_item("smooth", false), 1);
    EXPECT_EQ(tova::filter_item("hq3x", true), 3);
    // The name comes in raw here, not through normalise_filter: an HQx name without the scaler
    // library shows item 0, just as an unknown name does.
    EXPECT_EQ(tova::filter_item("hq3x", false), 0);
    EXPECT_EQ(tova::filter_item("junk", true), 0);
}

// The page fills the window up to 1100 by 860 and is centred beyond that, rounded down to whole
// pixels: for 1920 by 1080, (1920 - 1100) / 2 = 410 and (1080 - 860) / 2 = 110; for 1281 by 861,
// 90.5 becomes 90 and 0.5 becomes 0.
TEST(MenuLayout, PageRectangle) {
    struct Case {
        float w, h;
        tova::Box page;
    } cases[] = {
        {820, 600, {0, 0, 820, 600}},
        {1100, 860, {0, 0, 1100, 860}},
        {1920, 1080, {410, 110, 1100, 860}},
        {1281, 861, {90, 0, 1100, 860}},
    };
    for (const Case& c : cases) {
        const tova::Box b = tova::page_rect(c.w, c.h);
        EXPECT_EQ(b.x, c.page.x) << c.w;
        EXPECT_EQ(b.y, c.page.y) << c.w;
        EXPECT_EQ(b.w, c.page.w) << c.w;
        EXPECT_EQ(b.h, c.page.h) << c.w;
    }
}

TEST(MenuLayout, ArtBoxAndPlates) {
    // 960 by 640: the art is height-bound, 568 wide, centred with room for wings.
    tova::TitleArt t = tova::title_art(0, 0, 960, 640);
    EXPECT_EQ(t.art.w, 568);
    EXPECT_EQ(t.art.h, 639);
    // Half of the width left over: (960 - 568) / 2 = 196.
    EXPECT_EQ(t.art.x, 196);
    EXPECT_EQ(t.art.y, 0);
    EXPECT_TRUE(t.wings);
    EXPECT_EQ(t.scene_top, 294);
    EXPECT_EQ(t.plates[0].x, 340);
    EXPECT_EQ(t.plates[0].y, 300);
    EXPECT_EQ(t.plates[0].w, 281);
    EXPECT_EQ(t.plates[0].h, 62);
    EXPECT_EQ(t.gap, 1);
    EXPECT_EQ(t.plates[1].y, 363);
    // Plates are one height plus one gap apart, 62 + 1 = 63, so the fourth starts at 300 + 3 * 63
    // = 489.
    EXPECT_EQ(t.plates[3].y, 489);
    // A twentieth of the art's width: 568 / 20 = 28.4, which a float cannot hold exactly, hence
    // the tolerant comparison.
    EXPECT_FLOAT_EQ(t.label_size, 28.4f);

    t = tova::title_art(0, 0, 1280, 720);
    EXPECT_EQ(t.art.w, 639);
    EXPECT_EQ(t.art.h, 719);
    // (1280 - 639) / 2 = 320.5, rounded down.
    EXPECT_EQ(t.art.x, 320);
    EXPECT_EQ(t.plates[0].w, 316);
    EXPECT_EQ(t.plates[0].h, 70);
    EXPECT_EQ(t.gap, 1);
    EXPECT_EQ(t.plates[0].y, 337);
    EXPECT_EQ(t.plates[2].y, 337 + 2 * 71);

    // Narrower than the art: the art takes the window's width, no wings.
    t = tova::title_art(10, 20, 500, 1000);
    EXPECT_EQ(t.art.w, 500);
    // The art starts at the left edge that was passed in, not at 0, as there is no spare width to
    // share out.
    EXPECT_EQ(t.art.x, 10);
    EXPECT_FALSE(t.wings);
    EXPECT_EQ(t.label_size, 25);
}

// Gives each test an empty netplay folder. The folder's name depends on the process alone, so
// tests run in one process share it and TearDown has to clear it for the next.
class OnlineSaveNotice : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("tova-notice-" + std::to_string(::getpid()));
        fs::create_directories(dir_ / "netplay");
    }
    void TearDown() override { fs::remove_all(dir_); }
    // Replaces what the file held before. It needs the netplay folder from SetUp: a stream that
    // fails to open drops the text without a word.
    void write(const std::string& text) { std::ofstream(dir_ / "netplay" / "online-save.txt") << text; }
    fs::path dir_;
};

// The rows show that leading blanks and anything after the first word are ignored, while the case
// of the word counts.
TEST_F(OnlineSaveNotice, EachWordItsNoticeAndTheFileIsGone) {
    struct Case {
        std::string text;
        bool has;
        bool error;
        std::string begins;
    } cases[] = {
        {"copied\n", true, false, "Your online progress was copied"},
        {"  kept  trailing", true, true, "Your online progress was not copied"},
        {"failed", true, true, "Your online progress could not be copied"},
        {"unchanged", false, false, ""},
        {"COPIED", false, false, ""},
        {"", false, false, ""},
    };
    for (const Case& c : cases) {
        write(c.text);
        const auto n = tova::take_online_save_notice(dir_, false);
        EXPECT_EQ(n.has_value(), c.has) << c.text;
        if (n) {
            EXPECT_EQ(n->is_error, c.error) << c.text;
            // rfind from position 0 can match only at the start, so this checks the beginning of
            // the text and leaves the rest open.
            EXPECT_EQ(n->text.rfind(c.begins, 0), 0u) << n->text;
        }
        // The file must go even when its word gives no notice, or it would be read again at the
        // next start.
        EXPECT_FALSE(fs::exists(dir_ / "netplay" / "online-save.txt")) << c.text;
    }
    EXPECT_FALSE(tova::take_online_save_notice(dir_, false).has_value());
}

TEST_F(OnlineSaveNotice, FailedNamesTheLogUnderHomeAsTilde) {
    const auto n = tova::online_save_notice("failed", false, "~/.config/tova/netplay/online.log");
    ASSERT_TRUE(n);
    EXPECT_EQ(n->text,
              "Your online progress could not be copied to your single-player save (details in "
              "~/.config/tova/netplay/online.log).");
    // The second argument picks Spanish.
    const auto es = tova::online_save_notice("copied", true, "");
    ASSERT_TRUE(es);
    EXPECT_EQ(es->text.rfind("Tu progreso online se copió", 0), 0u);
    // getenv returns null for an unset variable, and a std::string must not be built from null.
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    if (!home.empty() && home != "/") {
        EXPECT_EQ(tova::home_text(fs::path(home) / "x" / "y.log"), "~/x/y.log");
    }
    EXPECT_EQ(tova::home_text("/elsewhere/y.log"), "/elsewhere/y.log");
}

TEST(MenuDelayCombo, ItemsAndStoredValues) {
    struct Case {
        int delay, item;
    } shown[] = {{0, 0}, {1, 0}, {2, 1}, {8, 7}, {9, 8}, {10, 9}};
    // Delays 0 and 1 share item 0; from 2 on the item is the delay less one, so 8 shows item 7.
    for (const Case& c : shown) EXPECT_EQ(tova::delay_item(c.delay), c.item) << c.delay;
    // 9 and 10 (items 8 and 9) are past the eight items: no item shows.
    EXPECT_EQ(tova::delay_from_item(0), 0);
    // The way back is the item plus one, except that item 0 stores 0. A stored 1 therefore never
    // comes out of the list.
    EXPECT_EQ(tova::delay_from_item(1), 2);
    EXPECT_EQ(tova::delay_from_item(7), 8);
}

TEST(MenuPuff, TintedGoldAndOriginal) {
    struct Case {
        char role;
        std::uint32_t tint;
        tova::Rgb want;
    } cases[] = {
        {'p', tova::kGorskUnset, {255, 160, 196}},
        {'k', tova::kGorskUnset, {84, 32, 70}},
        {'R', tova::kGorskUnset, {168, 22, 52}},
        // Gold 0xFFC83A: body = the colour; highlight = x1.35 + 0.12, capped.
        {'p', 0xFFC83A, {255, 200, 58}},
        {'l', 0xFFC83A, {255, 255, 108}},
        {'c', 0xFFC83A, {204, 160, 46}},
        {'r', 0xFFC83A, {158, 124, 35}},
        {'R', 0xFFC83A, {114, 90, 26}},
        // Fixed roles keep their colour.
        {'k', 0xFFC83A, {84, 32, 70}},
        {'w', 0xFFC83A, {255, 255, 255}},
        {'b', 0xFFC83A, {40, 28, 96}},
    };
    // The other tinted roles are plain fractions of the gold, cut to whole numbers: 'c' is x0.8
    // (200 gives 160), 'r' x0.62 (58 gives 35.96, so 35) and 'R' x0.45 (255 gives 114.75, so 114).
    // For 'l', 58 * 1.35 + 0.12 * 255 = 108.9 gives 108, and the other two channels reach the cap.
    for (const Case& c : cases) {
        tova::Rgb got{};
        // Stops at a refused role, since got would then hold no colour worth comparing.
        ASSERT_TRUE(tova::puff_cell_color(c.role, c.tint, got)) << c.role;
        EXPECT_EQ(got, c.want) << c.role << " " << std::hex << c.tint << " got " << int(got.r) << "," << int(got.g)
                               << "," << int(got.b);
    }
    tova::Rgb unused{};
    // False means there is nothing to draw: '.' is refused even with a tint, and so is a letter
    // that is no role.
    EXPECT_FALSE(tova::puff_cell_color('.', 0xFFC83A, unused));
    EXPECT_FALSE(tova::puff_cell_color('z', tova::kGorskUnset, unused));
    // The second frame is the first raised by one row.
    for (int r = 0; r + 1 < tova::kPuffSize; ++r) EXPECT_STREQ(tova::kPuff[1][r], tova::kPuff[0][r + 1]);
    // The bottom row has no row below it to copy, so the loop above leaves it out and it has to be
    // blank.
    EXPECT_STREQ(tova::kPuff[1][15], "................");
}

}  // namespace
