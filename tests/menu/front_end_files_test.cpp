// "tova.ini" and "keybinds.ini" read from hand-written files and written
// back, compared byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "menu/tova_game_menu/front_end_files.h"
#include "menu_files_fixture.h"

namespace {

const std::string kDefaultIni =
    "[tova]\n"
    "name = \n"
    "scale = 3\n"
    "fullscreen = 0\n"
    "stretch = 0\n"
    "volume = 100\n"
    "filter = nearest\n"
    "gpu = auto\n"
    "input_delay = 0\n"
    "gorsk_color = \n"
    "show_names_beta = 0\n"
    "online_to_single_save = 1\n"
    "lan = 0\n"
    "lan_host = \n";

// The default file with the line of one key replaced.
std::string ini_with(const std::string& line)
{
    const std::string key = line.substr(0, line.find(" = ") + 3);
    std::string text = kDefaultIni;
    const std::size_t at = text.find("\n" + key) + 1;
    text.replace(at, text.find('\n', at) - at, line);
    return text;
}

class SettingsFile : public MenuFilesTest {};

TEST_F(SettingsFile, MissingFileGivesTheDefaultsAndTheirBytes)
{
    const tova::Settings s = tova::load_settings(dir);
    EXPECT_TRUE(s.online_to_single_save);
    EXPECT_EQ(s.scale, 3);
    EXPECT_EQ(s.gpu, "auto");
    tova::save_settings(dir, s);
    EXPECT_EQ(read("tova.ini"), kDefaultIni);
}

TEST_F(SettingsFile, EveryFieldRoundTrips)
{
    tova::Settings s;
    s.name = "Ana Belén";
    s.scale = 8;
    s.fullscreen = true;
    s.stretch = true;
    s.volume = 0;
    s.filter = "hq3x";
    s.gpu = "software";
    s.input_delay = 10;
    s.gorsk_color = "3A7BFF";
    s.show_names_beta = true;
    s.online_to_single_save = false;
    s.lan = true;
    s.lan_host = "192.168.1.20:7000";
    tova::save_settings(dir, s);
    const std::string golden =
        "[tova]\nname = Ana Belén\nscale = 8\nfullscreen = 1\nstretch = 1\nvolume = 0\nfilter = hq3x\n"
        "gpu = software\ninput_delay = 10\ngorsk_color = 3A7BFF\nshow_names_beta = 1\n"
        "online_to_single_save = 0\nlan = 1\nlan_host = 192.168.1.20:7000\n";
    EXPECT_EQ(read("tova.ini"), golden);
    const tova::Settings back = tova::load_settings(dir);
    tova::save_settings(dir, back);
    EXPECT_EQ(read("tova.ini"), golden);
    EXPECT_EQ(back.name, s.name);
    EXPECT_EQ(back.lan_host, s.lan_host);
    EXPECT_FALSE(back.online_to_single_save);
}

struct LoadCase {
    const char* name;
    std::string file;
    std::string saved_line;  // the line a save writes for it; the rest is default
};

class SettingsLoad : public SettingsFile, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(SettingsLoad, NormalisesAndSavesTheLine)
{
    const LoadCase& c = GetParam();
    write("tova.ini", c.file);
    tova::save_settings(dir, tova::load_settings(dir));
    EXPECT_EQ(read("tova.ini"), ini_with(c.saved_line));
}

const std::string k15TwoByte = [] {
    std::string s;
    for (int i = 0; i < 15; ++i) s += "\xC3\xA9";  // é
    return s;
}();

std::string repeat(const std::string& s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsLoad,
    ::testing::Values(
        LoadCase{"scale_0", "scale = 0\n", "scale = 1"}, LoadCase{"scale_99", "scale = 99\n", "scale = 8"},
        LoadCase{"scale_abc", "scale = abc\n", "scale = 3"}, LoadCase{"scale_5x", "scale = 5x\n", "scale = 5"},
        LoadCase{"scale_signed_blank", "scale = +4 \n", "scale = 4"},
        LoadCase{"scale_vertical_tab", "scale =\v6\n", "scale = 6"},
        LoadCase{"volume_minus_20", "volume = -20\n", "volume = 0"},
        LoadCase{"volume_250", "volume = 250\n", "volume = 100"},
        LoadCase{"delay_12", "input_delay = 12\n", "input_delay = 10"},
        LoadCase{"delay_out_of_range", "input_delay = 99999999999\n", "input_delay = 0"},
        LoadCase{"int_min_is_in_range", "volume = -2147483648\n", "volume = 0"},
        LoadCase{"past_int_max", "scale = 2147483648\n", "scale = 3"},
        LoadCase{"true_is_not_one", "fullscreen = true\n", "fullscreen = 0"},
        LoadCase{"yes_is_not_one", "stretch = yes\n", "stretch = 0"},
        LoadCase{"one_with_blanks", "fullscreen = 1 \t\r\n", "fullscreen = 1"},
        LoadCase{"zero_turns_off", "online_to_single_save = 0\n", "online_to_single_save = 0"},
        LoadCase{"anything_else_is_off", "online_to_single_save = on\n", "online_to_single_save = 0"},
        LoadCase{"colour_kept", "gorsk_color = 3A7BFF\n", "gorsk_color = 3A7BFF"},
        LoadCase{"colour_five", "gorsk_color = 3A7BF\n", "gorsk_color = "},
        LoadCase{"colour_original", "gorsk_color = original\n", "gorsk_color = "},
        LoadCase{"gpu_dedicated", "gpu = dedicated\n", "gpu = auto"},
        LoadCase{"gpu_software", "gpu = software\n", "gpu = software"},
        LoadCase{"gpu_integrated", "gpu = integrated\n", "gpu = integrated"},
        LoadCase{"gpu_capital", "gpu = Software\n", "gpu = auto"},
        LoadCase{"filter_unchecked", "filter = hq9x\n", "filter = hq9x"},
        LoadCase{"name_30_ascii", "name = " + std::string(30, 'n') + "\n", "name = " + std::string(24, 'n')},
        LoadCase{"name_30_two_byte", "name = " + k15TwoByte + "\n", "name = " + repeat("\xC3\xA9", 12)},
        LoadCase{"name_cut_inside_a_character", "name = x" + repeat("\xC3\xA9", 14) + "y\n",
                 "name = x" + repeat("\xC3\xA9", 11)},
        LoadCase{"name_cut_inside_four_bytes", "name = " + std::string(22, 'n') + "\xF0\x9F\x98\x80\n",
                 "name = " + std::string(22, 'n')},
        LoadCase{"host_70_ascii", "lan_host = " + std::string(70, 'h') + "\n", "lan_host = " + std::string(63, 'h')},
        LoadCase{"host_70_two_byte", "lan_host = " + repeat("\xC3\xA9", 35) + "\n",
                 "lan_host = " + repeat("\xC3\xA9", 31)},
        LoadCase{"bom_before_name", "\xEF\xBB\xBFname = Ana\n", "name = "},
        LoadCase{"key_under_other_section", "[other]\nname = Ana\n", "name = Ana"},
        LoadCase{"hash_comment", "#name = x\n", "name = "},
        LoadCase{"semicolon_line_is_a_key", "; c\nname = Bo;b\n", "name = Bo;b"},
        LoadCase{"no_blanks", "name=Cy\n", "name = Cy"},
        LoadCase{"blanks_dropped", "  \tname   =   Di  \n", "name = Di"},
        LoadCase{"later_wins", "name = A\nname = B\n", "name = B"},
        LoadCase{"keys_are_case_sensitive", "Name = A\nSCALE = 5\n", "name = "},
        LoadCase{"empty_key", " = 5\nname\n", "name = "},
        LoadCase{"value_holds_equals", "name = a=b\n", "name = a=b"}),
    CaseName());

TEST(GpuChoice, OnlyTwoTextsStay)
{
    EXPECT_EQ(tova::gpu_choice("integrated"), "integrated");
    EXPECT_EQ(tova::gpu_choice("software"), "software");
    for (const char* t : {"auto", "", "dedicated", "integrated ", "SOFTWARE"}) EXPECT_EQ(tova::gpu_choice(t), "auto");
}

// keybinds.ini

const std::string kDefaultBlock =
    "[player1]\na = Z\nb = X\nl = C\nr = V\nstart = Return\nselect = Right Shift\nup = Up\ndown = Down\n"
    "left = Left\nright = Right\n";

class KeysFile : public MenuFilesTest {
protected:
    tova::KeyBindings load()
    {
        tova::KeyBindings b;
        tova::load_keys(dir, b);
        return b;
    }
};

TEST_F(KeysFile, MissingFileGivesDefaultsAndSavesTheSection)
{
    const tova::KeyBindings b = load();
    EXPECT_EQ(b[5].key_name, "Right Shift");
    EXPECT_STREQ(b[4].label, "Start");
    tova::save_keys(dir, b);
    EXPECT_EQ(read("keybinds.ini"), kDefaultBlock);
}

struct KeysCase {
    const char* name;
    std::string file;
    std::string a, b;    // key names loaded for "a" and "b"
    std::string golden;  // the file after saving what was loaded, with a = Q
};

class KeysSave : public KeysFile, public ::testing::WithParamInterface<KeysCase> {};

TEST_P(KeysSave, LoadsAndRewritesOnlyItsLines)
{
    const KeysCase& c = GetParam();
    write("keybinds.ini", c.file);
    tova::KeyBindings b = load();
    EXPECT_EQ(b[0].key_name, c.a);
    EXPECT_EQ(b[1].key_name, c.b);
    b[0].key_name = "Q";
    tova::save_keys(dir, b);
    EXPECT_EQ(read("keybinds.ini"), c.golden);
    // What a save wrote loads back the same.
    const tova::KeyBindings again = load();
    for (std::size_t i = 0; i < b.size(); ++i) EXPECT_EQ(again[i].key_name, b[i].key_name) << b[i].key;
}

const std::string kRest = "l = C\nr = V\nstart = Return\nselect = Right Shift\nup = Up\ndown = Down\n"
                          "left = Left\nright = Right\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, KeysSave,
    ::testing::Values(
        KeysCase{"window_sections_kept",
                 "[KeyMap]\nfullscreen = F11\n; the window's\n\n[player1]\na = K\nb = J\n\n# end\n[guncon]\n"
                 "trigger = Mouse1\n",
                 "K", "J",
                 "[KeyMap]\nfullscreen = F11\n; the window's\n\n[player1]\na = Q\nb = J\n\n# end\n" + kRest +
                     "[guncon]\ntrigger = Mouse1\n"},
        KeysCase{"only_a", "[player1]\na = K\n", "K", "X", "[player1]\na = Q\nb = X\n" + kRest},
        KeysCase{"upper_case_a", "[player1]\nA = K\n", "Z", "X", "[player1]\nA = K\na = Q\nb = X\n" + kRest},
        KeysCase{"before_any_header", "a = K\n[player1]\n", "Z", "X", "a = K\n[player1]\na = Q\nb = X\n" + kRest},
        KeysCase{"indented_with_blanks", "  [player1]  \n\tb   =   F5   \n", "Z", "F5",
                 "  [player1]  \nb = F5\na = Q\n" + kRest},
        KeysCase{"blanks_in_brackets", "[ player1 ]\nb = F5\n", "Z", "X",
                 "[ player1 ]\nb = F5\n[player1]\na = Q\nb = X\n" + kRest},
        KeysCase{"capital_p", "[Player1]\nb = F5\n", "Z", "X", "[Player1]\nb = F5\n[player1]\na = Q\nb = X\n" + kRest},
        KeysCase{"empty_value", "[player1]\nb =\n", "Z", "X", "[player1]\nb = X\na = Q\n" + kRest},
        KeysCase{"comment_with_equals", "[player1]\n# b = F5\n", "Z", "X", "[player1]\n# b = F5\na = Q\nb = X\n" + kRest},
        KeysCase{"unknown_key_kept", "[player1]\nturbo = T\nb = F5\n", "Z", "F5",
                 "[player1]\nturbo = T\nb = F5\na = Q\n" + kRest},
        KeysCase{"other_section_closes", "[player1]\nb = F5\n[player2]\na = K\n", "Z", "F5",
                 "[player1]\nb = F5\na = Q\n" + kRest + "[player2]\na = K\n"},
        KeysCase{"two_player1_sections", "[player1]\na = K\n[x]\n[player1]\nb = F5\n", "K", "F5",
                 "[player1]\na = Q\n" + kRest + "[x]\n[player1]\nb = F5\n"},
        KeysCase{"crlf_and_no_final_break", "[player1]\r\nb = F5\r\n[guncon]", "Z", "F5",
                 "[player1]\r\nb = F5\na = Q\n" + kRest + "[guncon]\n"}),
    CaseName());

TEST_F(KeysFile, AnEmptyKeyNameIsWrittenAndLoadsAsTheDefault)
{
    tova::KeyBindings b = load();
    b[1].key_name.clear();
    tova::save_keys(dir, b);
    EXPECT_NE(read("keybinds.ini").find("\nb = \n"), std::string::npos);
    EXPECT_EQ(load()[1].key_name, "X");
}

}  // namespace
