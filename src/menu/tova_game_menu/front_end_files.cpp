#include "menu/tova_game_menu/front_end_files.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <mutex>
#include <set>

#include "runtime/files/rovezo_atomic_file.h"
#include "runtime/options/run_options.h"

namespace tova {

std::string trim_text(const std::string& text)
{
    const char* blanks = " \t\r\n";
    std::size_t a = text.find_first_not_of(blanks);
    if (a == std::string::npos) return {};
    std::size_t b = text.find_last_not_of(blanks);
    return text.substr(a, b - a + 1);
}

std::string lower_text(std::string text)
{
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string cut_utf8(const std::string& text, std::size_t max)
{
    if (text.size() <= max) return text;
    // Back over the continuation bytes of the character the cut falls in; a
    // character is at most four bytes, so more than three is not UTF-8.
    std::size_t cut = max;
    for (int back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++back) --cut;
    if ((static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) cut = max;
    return text.substr(0, cut);
}

std::string utf8(const std::filesystem::path& path)
{
    return path.string();
}

std::vector<std::string> read_lines(const std::filesystem::path& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

bool write_lines(const std::filesystem::path& path, const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    const std::string p = path.string();
    if (rovezo_atomic_file_store(p.c_str(), text.data(), text.size())) return true;
    static std::mutex mutex;
    static std::set<std::string> reported;
    std::lock_guard<std::mutex> lock(mutex);
    if (reported.insert(p).second) std::fprintf(stderr, "tova: could not write %s\n", p.c_str());
    return false;
}

namespace {

// The key and value of a line holding "=", split at the first one.
bool split_key_line(const std::string& line, std::string& key, std::string& value)
{
    std::size_t eq = line.find('=');
    if (eq == std::string::npos) return false;
    key = trim_text(line.substr(0, eq));
    value = trim_text(line.substr(eq + 1));
    return true;
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Decimal as std::stoi reads it (leading white space, a sign, digits up to
// the first other character), without its exceptions: no digit or a number
// past 32 bits gives the fallback.
int to_int(const std::string& v, int fallback)
{
    std::size_t i = 0;
    while (i < v.size() && v[i] != '\0' && std::strchr(" \t\n\v\f\r", v[i]) != nullptr) ++i;
    bool negative = false;
    if (i < v.size() && (v[i] == '+' || v[i] == '-')) negative = v[i++] == '-';
    if (i >= v.size() || !is_digit(v[i])) return fallback;
    long long n = 0;
    for (; i < v.size() && is_digit(v[i]); ++i) {
        n = n * 10 + (v[i] - '0');
        if (n > 2147483648LL) return fallback;
    }
    if (negative) n = -n;
    if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max()) return fallback;
    return static_cast<int>(n);
}

const char* bool_text(bool b)
{
    return b ? "1" : "0";
}

void set_setting(Settings& s, const std::string& k, const std::string& v)
{
    if (k == "name") s.name = cut_utf8(v, 24);
    else if (k == "scale") s.scale = std::clamp(to_int(v, 3), 1, oxbow::kMaxWindowScale);
    else if (k == "fullscreen") s.fullscreen = v == "1";
    else if (k == "stretch") s.stretch = v == "1";
    else if (k == "volume") s.volume = std::clamp(to_int(v, 100), 0, 100);
    else if (k == "filter") s.filter = v;
    else if (k == "gpu") s.gpu = gpu_choice(v);
    else if (k == "input_delay") s.input_delay = std::clamp(to_int(v, 0), 0, 10);
    else if (k == "gorsk_color") s.gorsk_color = v.size() == 6 ? v : std::string();
    else if (k == "show_names_beta") s.show_names_beta = v == "1";
    else if (k == "online_to_single_save") s.online_to_single_save = v == "1";
    else if (k == "lan") s.lan = v == "1";
    else if (k == "lan_host") s.lan_host = cut_utf8(v, 63);
}

const KeyBindings& default_keys()
{
    static const KeyBindings keys{{{"a", "A", "Z"},
                                   {"b", "B", "X"},
                                   {"l", "L", "C"},
                                   {"r", "R", "V"},
                                   {"start", "Start", "Return"},
                                   {"select", "Select", "Right Shift"},
                                   {"up", "Up", "Up"},
                                   {"down", "Down", "Down"},
                                   {"left", "Left", "Left"},
                                   {"right", "Right", "Right"}}};
    return keys;
}

std::string binding_line(const KeyBinding& kb)
{
    return std::string(kb.key) + " = " + kb.key_name;
}

}  // namespace

std::string gpu_choice(std::string_view text)
{
    if (text == "integrated" || text == "software") return std::string(text);
    return "auto";
}

Settings load_settings(const std::filesystem::path& dir)
{
    Settings s;
    // Headers and comments mean nothing here: a "#name" key matches no field
    // and a header holds no "=".
    for (const std::string& line : read_lines(dir / "tova.ini")) {
        std::string k, v;
        if (split_key_line(line, k, v)) set_setting(s, k, v);
    }
    return s;
}

void save_settings(const std::filesystem::path& dir, const Settings& s)
{
    write_lines(dir / "tova.ini", {
        "[tova]",
        "name = " + s.name,
        "scale = " + std::to_string(s.scale),
        std::string("fullscreen = ") + bool_text(s.fullscreen),
        std::string("stretch = ") + bool_text(s.stretch),
        "volume = " + std::to_string(s.volume),
        "filter = " + s.filter,
        "gpu = " + s.gpu,
        "input_delay = " + std::to_string(s.input_delay),
        "gorsk_color = " + s.gorsk_color,
        std::string("show_names_beta = ") + bool_text(s.show_names_beta),
        std::string("online_to_single_save = ") + bool_text(s.online_to_single_save),
        std::string("lan = ") + bool_text(s.lan),
        "lan_host = " + s.lan_host,
    });
}

void load_keys(const std::filesystem::path& dir, KeyBindings& b)
{
    b = default_keys();
    bool inside = false;
    for (const std::string& line : read_lines(dir / "keybinds.ini")) {
        const std::string t = trim_text(line);
        if (t.empty() || t[0] == '#') continue;
        if (t[0] == '[') {
            inside = t == "[player1]";
            continue;
        }
        std::string k, v;
        if (!inside || !split_key_line(t, k, v) || v.empty()) continue;
        for (KeyBinding& kb : b)
            if (k == kb.key) kb.key_name = v;
    }
}

void save_keys(const std::filesystem::path& dir, const KeyBindings& b)
{
    std::vector<std::string> lines = read_lines(dir / "keybinds.ini");
    std::array<bool, std::tuple_size_v<KeyBindings>> written{};
    bool inside = false, found = false;
    std::size_t insert_at = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string t = trim_text(lines[i]);
        std::string k, v;
        if (!t.empty() && t[0] == '[') {
            if (inside) insert_at = i;
            inside = t == "[player1]";
            found = found || inside;
        } else if (inside && !t.empty() && t[0] != '#' && split_key_line(t, k, v)) {
            for (std::size_t n = 0; n < b.size(); ++n) {
                if (k != b[n].key) continue;
                lines[i] = binding_line(b[n]);
                written[n] = true;
            }
        }
    }
    if (!found) {
        lines.emplace_back("[player1]");
        insert_at = lines.size();
    }
    std::vector<std::string> missing;
    for (std::size_t n = 0; n < b.size(); ++n)
        if (!written[n]) missing.push_back(binding_line(b[n]));
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insert_at), missing.begin(), missing.end());
    write_lines(dir / "keybinds.ini", lines);
}

}  // namespace tova
