// The three readers of the front end's files on random and mutated files
// (byte-order marks, NULs, lone CRs, 64 KiB lines, broken UTF-8): they end
// with normalised values or a UTF-8 path, and what they read saves and reads
// back the same. Unit-labelled so the sanitizer pass runs it.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "menu/tova_game_menu/front_end_files.h"
#include "menu/tova_game_menu/rom_file.h"
#include "menu_files_fixture.h"
#include "platform/utf8.h"

namespace {

const std::vector<std::string> kPieces = {
    "[player1]", "[tova]", "[KeyMap]", "[ player1 ]", "name", "scale", "volume", "gpu", "input_delay", "lan_host",
    "gorsk_color", "fullscreen", "a", "b", "start", "select", "A", " = ", "=", "==", " ", "\t", "\v", "\f",
    std::string("\xEF\xBB\xBF"), std::string(1, '\0'), "\r", "\n", "\r\n", "#", ";", "Right Shift", "F5", "1", "0",
    "true", "-", "+", "2147483647", "-2147483648", "2147483648", "99999999999", "5x", "3A7BFF", "software",
    "integrated", "\xC3", "\xE6\x9C", "\xF0\x9F\x98\x80", "\xC3\xA9", "\xFF", "\xC0\xAF", "\xED\xA0\x80", "/tmp/x.gba",
};

class Fuzz : public MenuFilesTest {
protected:
    std::mt19937 rng{20260613};

    std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); }

    std::string random_file()
    {
        std::string text;
        const std::size_t pieces = below(60);
        for (std::size_t i = 0; i < pieces; ++i) {
            if (below(200) == 0) {
                std::string line(64 * 1024 + below(16), 'x');
                for (char& c : line) c = static_cast<char>(below(256));
                text += line;
            } else {
                text += kPieces[below(kPieces.size())];
            }
        }
        return text;
    }

    std::string mutate(std::string text)
    {
        const std::size_t edits = 1 + below(8);
        for (std::size_t i = 0; i < edits; ++i) {
            const std::size_t at = text.empty() ? 0 : below(text.size() + 1);
            switch (below(4)) {
            case 0:
                if (at < text.size()) text[at] = static_cast<char>(below(256));
                break;
            case 1:
                if (at < text.size()) text.erase(at, 1 + below(4));
                break;
            default: text.insert(at, kPieces[below(kPieces.size())]);
            }
        }
        return text;
    }

    std::string next_file(const std::string& seed) { return below(2) ? random_file() : mutate(seed); }
};

bool trimmed(const std::string& s)
{
    return tova::trim_text(s) == s && s.find('\n') == std::string::npos;
}

TEST_F(Fuzz, SettingsAreAlwaysNormalised)
{
    tova::Settings seed;
    seed.name = "Ana";
    seed.lan_host = "10.0.0.2";
    seed.gorsk_color = "3A7BFF";
    tova::save_settings(dir, seed);
    const std::string valid = read("tova.ini");
    for (int i = 0; i < 800; ++i) {
        write("tova.ini", next_file(valid));
        const tova::Settings s = tova::load_settings(dir);
        ASSERT_TRUE(s.scale >= 1 && s.scale <= 8);
        ASSERT_TRUE(s.volume >= 0 && s.volume <= 100);
        ASSERT_TRUE(s.input_delay >= 0 && s.input_delay <= 10);
        ASSERT_TRUE(s.gpu == "auto" || s.gpu == "integrated" || s.gpu == "software") << s.gpu;
        ASSERT_TRUE(s.gorsk_color.empty() || s.gorsk_color.size() == 6);
        ASSERT_LE(s.name.size(), 24u);
        ASSERT_LE(s.lan_host.size(), 63u);
        ASSERT_TRUE(trimmed(s.filter));
        // A cut can end on a blank, which the next read drops.
        tova::save_settings(dir, s);
        const tova::Settings back = tova::load_settings(dir);
        ASSERT_EQ(back.name, tova::trim_text(s.name));
        ASSERT_EQ(back.lan_host, tova::trim_text(s.lan_host));
        ASSERT_EQ(back.filter, s.filter);
        ASSERT_EQ(back.gorsk_color, s.gorsk_color);
        ASSERT_EQ(back.scale, s.scale);
        ASSERT_EQ(back.fullscreen, s.fullscreen);
    }
}

TEST_F(Fuzz, KeyNamesAreTrimmedAndSurviveASave)
{
    tova::KeyBindings keys;
    tova::load_keys(dir, keys);
    tova::save_keys(dir, keys);
    const std::string valid = "[KeyMap]\nx = F1\n" + read("keybinds.ini") + "[guncon]\n";
    for (int i = 0; i < 800; ++i) {
        write("keybinds.ini", next_file(valid));
        tova::KeyBindings b;
        tova::load_keys(dir, b);
        for (std::size_t k = 0; k < b.size(); ++k) {
            ASSERT_FALSE(b[k].key_name.empty());
            ASSERT_TRUE(trimmed(b[k].key_name));
        }
        tova::save_keys(dir, b);
        tova::KeyBindings back;
        tova::load_keys(dir, back);
        for (std::size_t k = 0; k < b.size(); ++k) ASSERT_EQ(back[k].key_name, b[k].key_name);
    }
}

TEST_F(Fuzz, RomPathIsEmptyOrWholeUtf8)
{
    const std::string valid = "\xEF\xBB\xBF/games/Gorsk \xC3\xB1.gba\r\n/second\n";
    for (int i = 0; i < 2000; ++i) {
        write("rom.cfg", next_file(valid));
        const std::string p = tova::load_rom_path(dir).string();
        if (p.empty()) continue;
        ASSERT_TRUE(platform_utf8_valid(p.data(), p.size()));
        ASSERT_TRUE(trimmed(p));
    }
}

}  // namespace
