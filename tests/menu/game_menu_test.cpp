#include <string>

#include "menu/tova_game_menu/front_end_files.h"
#include "menu_files_fixture.h"

namespace {

using GameMenu = MenuFilesTest;

TEST_F(GameMenu, SetupFillsTheRunOptionsWithTheTwentyOneRows)
{
    oxbow::RunOptions options;
    tova::setup_game_menu(options, dir);
    ASSERT_EQ(options.menu_item_count, 21u);
    EXPECT_EQ(options.menu_get, &tova::menu_get);
    EXPECT_EQ(options.menu_changed, &tova::menu_changed);
    const RovezoRuntimeUiItem* rows = options.menu_items;
    EXPECT_STREQ(rows[0].id, "input.tova.key.a");
    EXPECT_STREQ(rows[5].id, "input.tova.key.select");
    EXPECT_STREQ(rows[6].id, "input.tova.pad.a");
    EXPECT_STREQ(rows[7].section, "Gamepad");
    EXPECT_EQ(rows[6].choice_count, 11u);
    EXPECT_STREQ(rows[6].choices[10], "Other");
    EXPECT_EQ(rows[0].max, 16);
    EXPECT_STREQ(rows[0].choices[11], "Enter");
    EXPECT_STREQ(rows[12].id, "input.tova.reset");
    EXPECT_STREQ(rows[12].section, "Gamepad");
    EXPECT_STREQ(rows[20].label, "F");
    EXPECT_EQ(rows[20].kind, ROVEZO_RUNTIME_UI_ACTION);
    // The translator is installed: the action badge is hidden in both languages.
    EXPECT_STREQ(rovezo_runtime_ui_translate("OPEN"), "");
    EXPECT_STREQ(rovezo_runtime_ui_translate("F1 / Esc"), "F1 / Esc");
    rovezo_runtime_ui_set_translator(nullptr);
    EXPECT_STREQ(rovezo_runtime_ui_translate("OPEN"), "OPEN");
}

TEST_F(GameMenu, KeyboardRowsReadAndWriteKeybinds)
{
    ASSERT_TRUE(tova::menu_set("input.tova.key.a", 10));
    const std::string text = read("keybinds.ini");
    EXPECT_EQ(text.find("[player1]\na = Space\nb = X\n"), 0u) << text;
    int v = -1;
    ASSERT_TRUE(tova::menu_get("input.tova.key.a", &v));
    EXPECT_EQ(v, 10);

    // Other sections and lines survive; Return in any case shows as Enter.
    write("keybinds.ini", "# mine\n[player2]\na = K\n\n[player1]\nstart = rEtUrN\nb = F5\n");
    ASSERT_TRUE(tova::menu_get("input.tova.key.start", &v));
    EXPECT_EQ(v, 11);
    ASSERT_TRUE(tova::menu_get("input.tova.key.b", &v));
    EXPECT_EQ(v, 16);
    ASSERT_TRUE(tova::menu_set("input.tova.key.l", 0));  // the same key as A: accepted
    const std::string kept = read("keybinds.ini");
    EXPECT_EQ(kept.find("# mine\n[player2]\na = K\n\n[player1]\nstart = rEtUrN\nb = F5\na = Z\nl = Z\n"), 0u) << kept;

    // "Other" and out-of-range values keep the file as it is.
    const std::string before = read("keybinds.ini");
    EXPECT_TRUE(tova::menu_set("input.tova.key.b", 16));
    EXPECT_TRUE(tova::menu_set("input.tova.key.b", -1));
    EXPECT_EQ(read("keybinds.ini"), before);
}

TEST_F(GameMenu, IdsThatAreNotProductRows)
{
    int v = 7;
    for (const char* id : {"input.tova.key.up", "input.tova.pad.x", "input.tova.key.A", "input.tova.pad.",
                           "display.fullscreen"}) {
        EXPECT_FALSE(tova::menu_get(id, &v)) << id;
        EXPECT_FALSE(tova::menu_set(id, 1)) << id;
    }
    EXPECT_FALSE(tova::menu_get(nullptr, &v));
    EXPECT_FALSE(tova::menu_get("input.tova.key.a", nullptr));
    EXPECT_EQ(v, 7);
    EXPECT_TRUE(tova::menu_action("tova.shortcut.fps"));
    EXPECT_FALSE(tova::menu_action("system.quit"));
    EXPECT_FALSE(tova::menu_action(nullptr));
    EXPECT_FALSE(exists("keybinds.ini"));
    EXPECT_FALSE(exists("input.ini"));
}

struct ChangeCase {
    const char* id;
    int value;
    const char* line;
};

TEST_F(GameMenu, ChangedSettingsAreClampedIntoTovaIni)
{
    const ChangeCase cases[] = {
        {"display.window_scale", 0, "scale = 1"},  {"display.window_scale", 9, "scale = 8"},
        {"display.window_scale", 5, "scale = 5"},  {"audio.volume", -5, "volume = 0"},
        {"audio.volume", 150, "volume = 100"},     {"display.image_filter", 7, "filter = hq4x"},
        {"display.image_filter", -1, "filter = nearest"}, {"display.image_filter", 1, "filter = smooth"},
        {"display.fullscreen", 2, "fullscreen = 1"}, {"display.stretch", 1, "stretch = 1"},
    };
    for (const ChangeCase& c : cases) {
        tova::menu_changed(c.id, c.value);
        EXPECT_NE(read("tova.ini").find(std::string("\n") + c.line + "\n"), std::string::npos) << c.id << c.value;
    }
    const std::string text = read("tova.ini");
    EXPECT_EQ(text.rfind("[tova]\nname = \nscale = 5\nfullscreen = 1\nstretch = 1\nvolume = 100\n", 0), 0u) << text;
    for (const char* id : {"audio.enabled", "input.tova.key.a", "tova.shortcut.fps"}) tova::menu_changed(id, 3);
    tova::menu_changed(nullptr, 3);
    EXPECT_EQ(read("tova.ini"), text);
}

TEST_F(GameMenu, SettingsRoundTripAndKeepUnknownDefaults)
{
    write("tova.ini", "[tova]\nname = Ana\ngpu = opengl\nlan = 1\nlan_host = 10.0.0.2\ninput_delay = 2\n");
    tova::menu_changed("audio.volume", 40);
    tova::Settings s = tova::load_settings(dir);
    EXPECT_EQ(s.name, "Ana");
    EXPECT_EQ(s.gpu, "auto");  // not an adapter choice
    EXPECT_TRUE(s.lan);
    EXPECT_EQ(s.lan_host, "10.0.0.2");
    EXPECT_EQ(s.input_delay, 2);
    EXPECT_EQ(s.volume, 40);
    EXPECT_EQ(s.scale, 3);
    EXPECT_TRUE(s.online_to_single_save);
}

TEST_F(GameMenu, AFailedWriteLeavesNoPartialFileAndIsLoggedOnce)
{
    // A folder in the file's place: the publication cannot rename over it.
    std::filesystem::create_directories(dir / "tova.ini" / "kept");
    testing::internal::CaptureStderr();
    tova::menu_changed("audio.volume", 70);
    tova::menu_changed("audio.volume", 80);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "tova: could not write " + (dir / "tova.ini").string() + "\n");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "tova.ini" / "kept"));
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) entries += e.path().filename() != "tova.ini";
    EXPECT_EQ(entries, 0);  // no temporary file left beside it
}

TEST_F(GameMenu, NoTemporaryFilesAreLeftBehind)
{
    tova::menu_set("input.tova.key.a", 3);
    tova::menu_set("input.tova.pad.b", 2);
    tova::menu_changed("audio.volume", 10);
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        (void)e;
        ++files;
    }
    EXPECT_EQ(files, 3);
}

}  // namespace
