// The real program's menu window under its own Xvfb at 1280 by 720, driven
// as a user would with xdotool, the real zenity on the same display, and
// screenshots kept in the build folder for a person to look at.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "menu_fixture.h"

namespace fs = std::filesystem;
using menu_test::count;
using menu_test::Desktop;
using menu_test::kDemo;
using menu_test::kShots;
using menu_test::ini_value;
using menu_test::MenuWindow;
using menu_test::near;
using menu_test::pixel;
using menu_test::Program;
using menu_test::read_text;
using menu_test::Rgb;

namespace {

// The menu opens 960 by 640, centred on the 1280 by 720 screen at (160, 40).
// Where the title's plates lie (the art box's sums): the centres of Play
// alone, Play online, Options, Quit.
constexpr int kPlateX = 640;
constexpr int kPlateY[4] = {371, 434, 497, 560};
// The focus arrow left of a plate, in the night look's arrow colour.
constexpr Rgb kArrow = {255, 242, 155};
constexpr int kArrowX = 487;
// Options tabs and the "Up" key's cell.
constexpr int kTabY = 166;
constexpr int kTabX[6] = {300, 436, 539, 635, 738, 837};

TEST_F(MenuWindow, NewUserChoosesTheCartridgeSetsOptionsAndPlays) {
    if (desktop_->run("command -v zenity") != 0) GTEST_SKIP() << "no zenity";
    const fs::path wrong = home_ / "not-the-game.gba";
    std::ofstream(wrong) << std::string(4096, 'x');
    Program tova({TOVA_BIN}, env(), home_ / "tova.log");
    const std::string id = menu_window(tova.pid());
    ASSERT_FALSE(id.empty()) << read_text(home_ / "tova.log");
    auto img = desktop_->shot("walk-1-welcome");
    // The welcome screen's one big plate, "Choose my ROM".
    EXPECT_GT(count(img, 480, 410, 800, 475, {240, 60, 137}), 2000);

    // "Choose my ROM" from the keyboard, a file of another game.
    desktop_->keys("Down Return");
    choose_in_dialog(wrong.string(), id);
    img = desktop_->shot("walk-2-wrong-file");
    EXPECT_GT(count(img, 160, 440, 1120, 560, {255, 122, 138}, 30), 100) << "no error notice";
    EXPECT_FALSE(fs::exists(user() / "rom.cfg"));

    desktop_->keys("Return");
    choose_in_dialog(kDemo, id);
    EXPECT_TRUE(menu_test::wait_until([&] {
        img = desktop_->shot("walk-3-title-verified");
        return count(img, 500, 340, 780, 590, {240, 60, 137}, 10) > 4000;
    }, 5000)) << "no title plates";
    EXPECT_EQ(read_text(user() / "rom.cfg").rfind(kDemo, 0), 0u);

    // Options from the keyboard: the title came from a key, so focus sits
    // on "Play alone".
    desktop_->keys("Down Down Return");
    img = desktop_->shot("walk-4-options");
    // From the keys: the open tab has the focus; each value is typed.
    desktop_->keys("Down Return");
    desktop_->type("4");
    desktop_->keys("Return");
    EXPECT_EQ(ini_value(read_text(user() / "tova.ini"), "scale"), "4");
    desktop_->keys("Down Down Down Return");
    desktop_->type("50");
    desktop_->keys("Return");
    EXPECT_EQ(ini_value(read_text(user() / "tova.ini"), "volume"), "50");
    desktop_->keys("Down Return");
    desktop_->keys("Down Return");
    const std::string ini = read_text(user() / "tova.ini");
    EXPECT_EQ(ini_value(ini, "filter"), "smooth") << ini;
    desktop_->shot("walk-5-options-set");

    // Up to the tabs, over to "Controls", down to the "Up" key's cell.
    desktop_->keys("Up Up Up Up Up Right Return");
    const std::string keys_before = read_text(user() / "keybinds.ini");
    desktop_->keys("Down Down Down Down Down Down Down");
    // The cell shows the key until the capture starts; a loaded machine may
    // draw that some frames after the key press, so F5 waits for it.
    const auto cell = [](const tova::RgbaImage& i) { return count(i, 410, 525, 520, 562, {255, 249, 223}, 40); };
    const int cell_before = cell(desktop_->shot("walk-6-before-capture"));
    desktop_->keys("Return");
    int prompt = cell_before;
    EXPECT_TRUE(menu_test::wait_until([&] { return (prompt = cell(desktop_->shot("walk-6-press-a-key"))) != cell_before; },
                                      10000))
        << "the capture did not start";
    desktop_->keys("F5");
    EXPECT_TRUE(menu_test::wait_until(
        [&] { return ini_value(read_text(user() / "keybinds.ini"), "up") == "F5"; }, 10000));
    const std::string keys_f5 = read_text(user() / "keybinds.ini");
    EXPECT_TRUE(menu_test::wait_until([&] { return cell(desktop_->shot("walk-6-f5")) != prompt; }, 10000));
    // The same cell again, then Escape: the capture ends, the key stays.
    desktop_->keys("Return");
    EXPECT_TRUE(menu_test::wait_until([&] { return cell(desktop_->shot("walk-6-press-a-key-again")) == prompt; }, 10000));
    desktop_->keys("Escape");
    EXPECT_EQ(read_text(user() / "keybinds.ini"), keys_f5);
    EXPECT_NE(keys_f5, keys_before);
    img = desktop_->shot("walk-7-capture-cancelled");
    EXPECT_GT(count(img, 410, 525, 520, 562, {255, 249, 223}, 40), 10) << "the screen should still show the key";
    // Escape again, no capture: back to the title, focus on "Options".
    desktop_->keys("Escape");
    img = desktop_->shot("walk-8-back-on-options");
    EXPECT_TRUE(near(pixel(img, kArrowX, kPlateY[2]), kArrow, 20));
    EXPECT_FALSE(near(pixel(img, kArrowX, kPlateY[0]), kArrow, 20));

    // "Play alone": the demo runs in this same process at scale 4.
    desktop_->keys("Up Up Return");
    std::string game;
    ASSERT_TRUE(menu_test::wait_until([&] {
        game = desktop_->window("TOVA", 500, tova.pid());
        return !game.empty() && game != id;
    }, 15000)) << desktop_->output("xdotool getwindowgeometry " + game) << read_text(home_ / "tova.log");
    menu_test::pause_ms(1500);
    desktop_->shot("walk-9-game-scale-4");
    // Scale 4 of the 240 by 160 picture.
    EXPECT_NE(desktop_->output("xdotool getwindowgeometry " + game).find("960x640"), std::string::npos);

    // F1, Display, Window scale: Right gives 5; Left and Right again show
    // the selection stayed on the row (on "Stretch" they would toggle it).
    auto geometry = [&](const std::string& window, const std::string& size) {
        return menu_test::wait_until(
            [&] { return desktop_->output("xdotool getwindowgeometry " + window).find(size) != std::string::npos; },
            10000);
    };
    const std::string stretch_before = ini_value(read_text(user() / "tova.ini"), "stretch");
    desktop_->focus(game);
    desktop_->keys("F1");
    desktop_->keys("Return Down");
    desktop_->keys("Right");
    EXPECT_TRUE(geometry(game, "1200x800")) << desktop_->output("xdotool getwindowgeometry " + game);
    desktop_->keys("Left");
    EXPECT_TRUE(geometry(game, "960x640")) << desktop_->output("xdotool getwindowgeometry " + game);
    desktop_->keys("Right");
    EXPECT_TRUE(geometry(game, "1200x800")) << desktop_->output("xdotool getwindowgeometry " + game);
    desktop_->shot("walk-9b-game-scale-5");
    EXPECT_TRUE(menu_test::wait_until([&] { return ini_value(read_text(user() / "tova.ini"), "scale") == "5"; }, 5000))
        << read_text(user() / "tova.ini");
    EXPECT_EQ(ini_value(read_text(user() / "tova.ini"), "stretch"), stretch_before);
    desktop_->keys("Escape Escape");

    // Closing the game starts a menu child in a new process, whose "Play
    // alone" opens the game at scale 5.
    desktop_->close(game);
    const std::string child = menu_window(tova.pid(), false);
    ASSERT_FALSE(child.empty()) << read_text(home_ / "tova.log");
    desktop_->shot("walk-10-menu-child");
    desktop_->keys("Down Down Up Up Return");
    std::string game5;
    ASSERT_TRUE(menu_test::wait_until([&] {
        game5 = desktop_->window("TOVA", 500);
        return !game5.empty() && game5 != child && game5 != game;
    }, 20000)) << read_text(home_ / "tova.log");
    EXPECT_TRUE(geometry(game5, "1200x800")) << desktop_->output("xdotool getwindowgeometry " + game5);
    desktop_->shot("walk-11-child-game-scale-5");
    // Closing that game starts another menu child; closing it ends the parent with 0.
    desktop_->close(game5);
    EXPECT_TRUE(menu_test::wait_until(
        [&] { return desktop_->output("xdotool search --name '^TOVA$'").find(game5) == std::string::npos; }, 10000));
    const std::string menu3 = menu_window(tova.pid(), false);
    ASSERT_FALSE(menu3.empty()) << read_text(home_ / "tova.log");
    desktop_->close(menu3);
    EXPECT_EQ(tova.wait(15000), 0) << read_text(home_ / "tova.log");
}

// Every screen family from one process each: the title in both looks, each
// options tab, the title and a tab in Spanish, a notice in each colour.
TEST_F(MenuWindow, ScreensInBothLooksAndLanguages) {
    auto look = [&](const fs::path& program, const std::string& lang, const std::string& notice,
                    const std::string& name, bool tabs) {
        fs::create_directories(user() / "netplay");
        std::ofstream(user() / "netplay" / "online-save.txt") << notice;
        Program tova({program.string(), "--use-rom", kDemo}, env({"LANG=" + lang, "LANGUAGE=" + lang}),
                     home_ / (name + ".log"));
        const std::string id = menu_window(tova.pid());
        ASSERT_FALSE(id.empty()) << read_text(home_ / (name + ".log"));
        desktop_->shot(name + "-title");
        EXPECT_FALSE(fs::exists(user() / "netplay" / "online-save.txt"));
        if (tabs) {
            desktop_->keys("Down Down Return");
            for (int t = 0; t < 6; ++t) {
                if (t > 0) desktop_->keys("Right Return");
                desktop_->shot(name + "-tab-" + std::to_string(t + 1));
            }
        }
        desktop_->close(id);
        EXPECT_EQ(tova.wait(10000), 0);
    };
    look(TOVA_BIN, "C.UTF-8", "copied", "night", true);
    const auto night = tova::read_png_file(kShots / "night-title.png");
    EXPECT_GT(count(night, 160, 440, 1120, 680, {255, 249, 223}, 10), 50) << "success notice";
    look(TOVA_BIN, "es_ES.UTF-8", "kept", "spanish", true);

    // The plain look: a program folder without the title pictures.
    const fs::path plain = home_ / "plain";
    fs::create_directories(plain / "assets" / "tova");
    fs::copy_file(TOVA_BIN, plain / "tova");
    fs::copy(fs::path(TOVA_BIN).parent_path() / "assets" / "fonts", plain / "assets" / "fonts");
    fs::copy_file(fs::path(TOVA_BIN).parent_path() / "assets" / "tova" / "logo.png", plain / "assets" / "tova" / "logo.png");
    look(plain / "tova", "C.UTF-8", "kept", "plain", false);
    const auto img = tova::read_png_file(kShots / "plain-title.png");
    // Day look: pink buttons on the light window, the error notice in kBad.
    EXPECT_GT(count(img, 160, 40, 1120, 680, {255, 232, 241}, 2), 100000);
    EXPECT_GT(count(img, 160, 40, 1120, 680, {214, 54, 72}, 30), 50);
}

// An installed copy runs as the build tree does, and without a display
// ends with 1 and the menu's line.
TEST_F(MenuWindow, InstalledCopyShowsTheIllustratedTitle) {
    const fs::path prefix = home_ / "installed";
    ASSERT_EQ(std::system(("cmake --install " TOVA_BUILD_DIR " --prefix " + prefix.string() + " >/dev/null").c_str()), 0);
    const fs::path program = prefix / "bin" / "tova";
    ASSERT_TRUE(fs::exists(prefix / "bin" / "liboxbow-hqx.so"));
    ASSERT_TRUE(fs::exists(prefix / "bin" / "assets" / "tova" / "menu" / "button.png"));
    ASSERT_TRUE(fs::exists(prefix / "bin" / "assets" / "fonts" / "Lato-Bold.ttf"));
    Program tova({program.string(), "--use-rom", kDemo}, env(), home_ / "installed.log");
    const std::string id = menu_window(tova.pid());
    ASSERT_FALSE(id.empty());
    const auto img = desktop_->shot("installed-title");
    EXPECT_GT(count(img, 500, 340, 780, 590, {240, 60, 137}, 10), 4000) << "no title plates";
    desktop_->close(id);
    EXPECT_EQ(tova.wait(10000), 0);

    std::vector<std::string> no_display;
    for (const std::string& e : env())
        if (e.rfind("DISPLAY=", 0) != 0) no_display.push_back(e);
    Program headless({program.string()}, no_display, home_ / "no-display.log");
    EXPECT_EQ(headless.wait(10000), 1);
    EXPECT_EQ(read_text(home_ / "no-display.log").rfind("TOVA: cannot open the menu: ", 0), 0u)
        << read_text(home_ / "no-display.log");
}

}  // namespace
