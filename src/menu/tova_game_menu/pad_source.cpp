#include "menu/tova_game_menu/pad_source.h"

#include <vector>

#include "menu/tova_game_menu/front_end_files.h"

namespace tova {
namespace {

const char kCommon[] = "[mapping]";
const char kDevicePrefix[] = "[mapping.";

bool is_device_section(const std::string& s)
{
    return s.rfind(kDevicePrefix, 0) == 0;
}

// Key of a trimmed key line, or false for a line without "=".
bool line_key(const std::string& t, std::string& key, std::string* value = nullptr)
{
    std::size_t eq = t.find('=');
    if (eq == std::string::npos) return false;
    key = trim_text(t.substr(0, eq));
    if (value) *value = trim_text(t.substr(eq + 1));
    return true;
}

std::string mapping_line(const std::string& key, const std::string& name)
{
    std::string line = key;
    line.resize(key.size() + 1 > 12 ? key.size() + 1 : 12, ' ');
    return line + "= " + name;
}

}  // namespace

std::string read_pad_source(const std::filesystem::path& dir, std::uint64_t control)
{
    const GameControl& b = kControls[control % 6];
    std::string section, common, device;
    for (const std::string& line : read_lines(dir / "input.ini")) {
        std::string t = trim_text(line), key, value;
        if (t.empty() || t[0] == '#' || t[0] == ';') continue;
        if (t[0] == '[') {
            section = t;
            continue;
        }
        if (!line_key(t, key, &value) || key != b.key) continue;
        value = lower_text(value);
        if (section == kCommon) common = value;
        else if (is_device_section(section) && device.empty()) device = value;
    }
    if (!device.empty()) return device;
    if (!common.empty()) return common;
    return b.default_pad;
}

void set_pad_source(const std::filesystem::path& dir, std::uint64_t control, const std::string& name)
{
    const GameControl& b = kControls[control % 6];
    std::vector<std::string> lines = read_lines(dir / "input.ini");
    const std::string fresh = mapping_line(b.key, name);
    std::string section;
    bool in_common = false, saw_common = false, found = false;
    std::size_t insert_at = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string t = trim_text(lines[i]), key;
        if (t.empty()) continue;
        if (t[0] == '[') {
            if (in_common) insert_at = i;
            section = t;
            in_common = t == kCommon;
            saw_common = saw_common || in_common;
            continue;
        }
        if (!line_key(t, key) || key != b.key) continue;
        if (section == kCommon || is_device_section(section)) {
            lines[i] = fresh;
            found = found || section == kCommon;
        }
    }
    if (!found) {
        if (!saw_common) {
            lines.emplace_back(kCommon);
            lines.push_back(fresh);
        } else {
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insert_at), fresh);
        }
    }
    write_lines(dir / "input.ini", lines);
}

void reset_controls(const std::filesystem::path& dir)
{
    KeyBindings keys;
    load_keys(dir, keys);
    for (KeyBinding& kb : keys)
        for (const GameControl& c : kControls)
            if (std::string(kb.key) == c.key) kb.key_name = c.default_key;
    save_keys(dir, keys);
    for (std::uint64_t i = 0; i < 6; ++i) set_pad_source(dir, i, kControls[i].default_pad);
}

}  // namespace tova
