// Cases of the real program's menu window under its own Xvfb: a cartridge
// that went away while the title showed, and the adapter card that makes the
// game draw without the graphics card.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "menu_fixture.h"

namespace fs = std::filesystem;
using menu_test::count;
using menu_test::kDemo;
using menu_test::ini_value;
using menu_test::MenuWindow;
using menu_test::Program;
using menu_test::read_text;
using menu_test::wait_until;

namespace {

constexpr menu_test::Rgb kPlatePink = {240, 60, 137};

// The welcome screen's one big plate, "Choose my ROM", and the title's
// "Quit" plate, which the welcome screen does not have.
bool welcome_shown(const tova::RgbaImage& img) {
    return count(img, 480, 410, 800, 475, kPlatePink) > 2000 && count(img, 520, 545, 760, 575, kPlatePink, 10) < 500;
}

TEST_F(MenuWindow, ACartridgeGoneWhileTheTitleShowsLeadsBackToTheWelcomeScreen) {
    const fs::path rom = home_ / "gorsk.gba";
    fs::copy_file(kDemo, rom);
    Program tova({TOVA_BIN, "--use-rom", rom.string()}, env(), home_ / "menu.log");
    const std::string id = menu_window(tova.pid(), true, false);
    ASSERT_FALSE(id.empty()) << read_text(home_ / "menu.log");
    auto img = desktop_->shot("gone-1-title");
    ASSERT_FALSE(welcome_shown(img));
    fs::remove(rom);
    // "Play alone" checks the cartridge again and starts nothing.
    EXPECT_TRUE(click_until(640, 371, [&] { return welcome_shown(img = desktop_->shot("gone-2-welcome")); }))
        << read_text(home_ / "menu.log");
    EXPECT_EQ(desktop_->window("TOVA", 2000, tova.pid()), id) << "a game window opened";
    EXPECT_EQ(read_text(home_ / "menu.log").find("host_window: open"), std::string::npos) << "a game started";
    desktop_->close(id);
    EXPECT_EQ(tova.wait(15000), 0) << read_text(home_ / "menu.log");
}

// The card chosen in the options: the game that menu starts draws with SDL's
// software renderer, and the tab names the adapter drawing the menu.
TEST_F(MenuWindow, TheSoftwareCardMakesTheGameDrawWithoutTheGraphicsCard) {
    Program tova({TOVA_BIN, "--use-rom", kDemo}, env(), home_ / "menu.log");
    const std::string id = menu_window(tova.pid());
    ASSERT_FALSE(id.empty()) << read_text(home_ / "menu.log");
    // Options; down the display tab past size, full screen, stretch, volume
    // and filter to the card; its list: automatic, integrated, software.
    desktop_->keys("Down Down Return");
    desktop_->shot("card-1-options");
    desktop_->keys("Down Down Down Down Down Down Return");
    desktop_->keys("Down Down Return");
    EXPECT_TRUE(wait_until([&] { return ini_value(read_text(user() / "tova.ini"), "gpu") == "software"; }, 10000))
        << read_text(user() / "tova.ini");
    desktop_->shot("card-2-software-chosen");
    // Back on the title the focus is on "Options": up to "Play alone".
    desktop_->keys("Escape");
    desktop_->keys("Up Up Return");
    std::string game;
    ASSERT_TRUE(wait_until([&] {
        game = desktop_->window("TOVA", 500, tova.pid());
        return !game.empty() && game != id;
    }, 20000)) << read_text(home_ / "menu.log");
    ASSERT_TRUE(wait_until([&] { return read_text(home_ / "menu.log").find("host_window: renderer=") != std::string::npos; },
                           10000));
    desktop_->shot("card-3-game");
    EXPECT_NE(read_text(home_ / "menu.log").find("host_window: renderer=software"), std::string::npos)
        << read_text(home_ / "menu.log");
    desktop_->close(game);
    const std::string child = menu_window(tova.pid(), false);
    ASSERT_FALSE(child.empty()) << read_text(home_ / "menu.log");
    desktop_->close(child);
    EXPECT_EQ(tova.wait(15000), 0) << read_text(home_ / "menu.log");
}

}  // namespace
