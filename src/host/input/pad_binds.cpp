#include "host/input/pad_binds.h"

#include <SDL.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/input/key_bindings.h"
#include "runtime/files/rovezo_atomic_file.h"

namespace {

constexpr int kMaxKeys = 24;
constexpr int kMaxMaps = 16;
constexpr int kMaxStores = 4;

constexpr const char* kGbaKeys[] = {"up",     "down",     "left",     "right",     "a",      "b",       "l",
                                    "r",      "start",    "select",   "up_alt",    "down_alt", "left_alt",
                                    "right_alt", "a_alt", "b_alt",    "l_alt",     "r_alt",  "start_alt", "select_alt"};

using Bindings = std::array<std::string, kMaxKeys>;

struct PadMap {
    std::string guid, name;
    bool name_custom = false;
    int deadzone = 0;
    Bindings bindings;
    bool in_use = false;
};

struct Store {
    const VyxPadSpec* spec = nullptr;
    Bindings default_bindings;
    std::array<PadMap, kMaxMaps> maps;
    bool loaded = false;
    std::string path;
};

std::array<Store, kMaxStores> g_stores;

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

int key_count(const VyxPadSpec* spec) { return std::clamp(spec->count, 0, kMaxKeys); }

Bindings spec_defaults(const VyxPadSpec* spec) {
    Bindings b;
    for (int i = 0; i < key_count(spec); ++i) b[i] = spec->defaults[i];
    return b;
}

PadMap* find_map(Store& s, const std::string& guid) {
    for (PadMap& m : s.maps)
        if (m.in_use && m.guid == guid) return &m;
    return nullptr;
}

PadMap* alloc_map(Store& s, const std::string& guid) {
    if (PadMap* m = find_map(s, guid)) return m;
    for (PadMap& m : s.maps) {
        if (m.in_use) continue;
        m = PadMap{};
        m.in_use = true;
        m.deadzone = s.spec->default_deadzone;
        m.guid = guid.substr(0, 39);
        m.bindings = spec_defaults(s.spec);
        for (int i = 0; i < key_count(s.spec); ++i)
            if (!s.default_bindings[i].empty()) m.bindings[i] = s.default_bindings[i];
        return &m;
    }
    return nullptr;
}

void parse_mapping_line(const VyxPadSpec* spec, Bindings& b, const std::string& key, const std::string& value) {
    const std::string k = lower(key.substr(0, 31));
    for (int i = 0; i < key_count(spec); ++i) {
        if (k != spec->keys[i]) continue;
        std::string v = value.substr(0, 47);
        v = lower(trim(v.substr(0, v.find(','))));
        if (v == "none" || v == "disabled") v.clear();
        b[i] = v;
        return;
    }
}

void load_ini(Store& s) {
    s.default_bindings = spec_defaults(s.spec);
    for (PadMap& m : s.maps) m = PadMap{};
    std::FILE* f = std::fopen(s.path.c_str(), "r");
    if (!f) return;
    char buf[256];
    std::string section;
    while (std::fgets(buf, sizeof buf, f)) {
        const std::string line = trim(buf);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            section = lower(line.substr(1, std::min<std::size_t>(line.find(']') - 1, 95)));
            if (section.rfind("mapping.", 0) == 0 && section.size() > 8) (void)alloc_map(s, section.substr(8));
            continue;
        }
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = trim(line.substr(0, eq));
        const std::string value = trim(line.substr(eq + 1));
        if (section == "mapping") {
            parse_mapping_line(s.spec, s.default_bindings, key, value);
        } else if (section.rfind("mapping.", 0) == 0 && section.size() > 8) {
            PadMap* m = find_map(s, section.substr(8));
            if (!m) continue;
            const std::string k = lower(key.substr(0, 31));
            if (k == "deadzone") m->deadzone = std::clamp(std::atoi(value.c_str()), 0, 100);
            else if (k == "name_custom") m->name_custom = std::atoi(value.c_str()) != 0;
            else if (k == "name") {
                if (m->name.empty()) m->name = value.substr(0, 63);
            } else parse_mapping_line(s.spec, m->bindings, key, value);
        } else if (section == "gamepads") {
            if (PadMap* m = alloc_map(s, lower(key.substr(0, 39)))) m->name = value.substr(0, 63);
        }
    }
    std::fclose(f);
}

bool heal_cardinals(const VyxPadSpec* spec, Bindings& b) {
    const int first = std::max(spec->first_cardinal, 0);
    const int end = std::min({first + spec->cardinal_count, key_count(spec), kMaxKeys});
    bool repaired = false;
    for (int i = first; i < end; ++i) {
        if (b[i].empty() || b[i] == spec->defaults[i]) continue;
        for (int j = first; j < end; ++j) {
            if (j != i && b[i] == spec->defaults[j] && b[j] == spec->defaults[j]) {
                b[i] = spec->defaults[i];
                repaired = true;
                break;
            }
        }
    }
    return repaired;
}

int key_width(const VyxPadSpec* spec) {
    if (spec->key_width > 0) return spec->key_width;
    int w = 11;
    for (int i = 0; i < key_count(spec); ++i) w = std::max(w, static_cast<int>(std::strlen(spec->keys[i])));
    return w;
}

std::string padded(const std::string& key, int width) {
    return key + std::string(key.size() < static_cast<std::size_t>(width) ? width - key.size() : 0, ' ');
}

bool store_section(const std::string& name) {
    const std::string n = lower(name);
    return n == "gamepads" || n == "mapping" || n.rfind("mapping.", 0) == 0;
}

void write_ini(Store& s) {
    std::string out, kept;
    if (std::FILE* f = std::fopen(s.path.c_str(), "r")) {
        char buf[256];
        bool dropping = false;
        while (std::fgets(buf, sizeof buf, f)) {
            const std::string line = trim(buf);
            if (line.empty()) continue;
            if (line[0] == '[') dropping = store_section(line.substr(1, line.find(']') - 1));
            if (!dropping) kept += std::string(buf).substr(0, std::string(buf).find_last_not_of("\r\n") + 1) + "\n";
        }
        std::fclose(f);
    }
    out = kept.empty() && s.spec->header ? std::string(s.spec->header) : kept;
    const int w = key_width(s.spec);
    bool named = false;
    for (const PadMap& m : s.maps) named = named || (m.in_use && !m.name.empty());
    if (named) {
        out += "[gamepads]\n";
        for (const PadMap& m : s.maps)
            if (m.in_use && !m.name.empty()) out += m.guid + " = " + m.name + "\n";
        out += "\n";
    }
    out += "[mapping]\n";
    for (int i = 0; i < key_count(s.spec); ++i)
        out += padded(s.spec->keys[i], w) + " = " + (s.default_bindings[i].empty() ? "none" : s.default_bindings[i]) + "\n";
    out += "\n";
    for (const PadMap& m : s.maps) {
        if (!m.in_use) continue;
        out += "[mapping." + m.guid + "]\n";
        out += padded("deadzone", w) + " = " + std::to_string(std::clamp(m.deadzone, 0, 100)) + "\n";
        out += padded("name_custom", w) + " = " + (m.name_custom ? "1" : "0") + "\n";
        for (int i = 0; i < key_count(s.spec); ++i)
            out += padded(s.spec->keys[i], w) + " = " + (m.bindings[i].empty() ? "none" : m.bindings[i]) + "\n";
        out += "\n";
    }
    if (rovezo_atomic_file_store(s.path.c_str(), out.data(), out.size()) != 1) {
        static bool reported = false;
        if (!reported) std::fprintf(stderr, "[pad_binds] \"%s\" not written; the old file stays\n", s.path.c_str());
        reported = true;
    }
}

bool has_marker(const Store& s) {
    std::FILE* f = std::fopen(s.path.c_str(), "r");
    if (!f) return false;
    char buf[256];
    bool found = false;
    while (!found && std::fgets(buf, sizeof buf, f)) {
        const char* p = buf;
        while (*p == ' ' || *p == '\t') ++p;
        for (const char* const* m = s.spec->markers; *m && !found; ++m) found = std::strncmp(p, *m, std::strlen(*m)) == 0;
    }
    std::fclose(f);
    return found;
}

Store* ensure_init(const VyxPadSpec* spec, const char* path, bool reload = false) {
    Store* s = nullptr;
    for (Store& st : g_stores)
        if (st.spec == spec) s = &st;
    if (!s) {
        for (Store& st : g_stores)
            if (!st.spec && !s) s = &st;
        if (!s) {
            std::fprintf(stderr, "[pad_binds] no free store for spec %p \xE2\x80\x94 raise VYX_PAD_MAX_STORES\n",
                         static_cast<const void*>(spec));
            return nullptr;
        }
        *s = Store{};
        s->spec = spec;
    }
    const std::string want = path ? std::string(path).substr(0, 1023) : "input.ini";
    if (!reload && s->loaded && path && !s->path.empty() && s->path == want) return s;
    s->path = want;
    load_ini(*s);
    bool repaired = heal_cardinals(spec, s->default_bindings);
    for (PadMap& m : s->maps)
        if (m.in_use) repaired = heal_cardinals(spec, m.bindings) || repaired;
    std::FILE* f = std::fopen(s->path.c_str(), "r");
    const bool exists = f != nullptr;
    if (f) std::fclose(f);
    if (!exists || repaired || (spec->markers && !has_marker(*s))) write_ini(*s);
    s->loaded = true;
    return s;
}

void copy_out(const std::string& text, char* buffer, std::size_t size) {
    const std::size_t n = std::min(text.size(), size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

}  // namespace

const VyxPadSpec kVyxGbaPadSpec = {kGbaKeys, oxbow::kVyxGbaPadDefaults, 20, 4, 20, 0, nullptr, nullptr, 0};

void vyx_pad_binds_init(const VyxPadSpec* spec, const char* path) { (void)ensure_init(spec, path, true); }

void vyx_pad_binds_label(const VyxPadSpec* spec, const char* path, const char* guid, int key, char* buffer,
                         std::size_t size) {
    if (!buffer || size < 1) return;
    buffer[0] = '\0';
    Store* s = ensure_init(spec, path);
    std::string text = "(unbound)";
    if (s && key >= 0 && key < key_count(spec)) {
        const PadMap* m = guid && guid[0] ? find_map(*s, guid) : nullptr;
        if (m && !m->bindings[key].empty()) text = m->bindings[key];
        else if (!s->default_bindings[key].empty()) text = s->default_bindings[key];
        else if (spec->defaults[key][0]) text = spec->defaults[key];
    }
    copy_out(text, buffer, size);
}

int vyx_pad_binds_deadzone(const VyxPadSpec* spec, const char* path, const char* guid) {
    Store* s = ensure_init(spec, path);
    const PadMap* m = s && guid && guid[0] ? find_map(*s, guid) : nullptr;
    return m ? std::clamp(m->deadzone, 0, 100) : spec->default_deadzone;
}

void vyx_pad_binds_remember(const VyxPadSpec* spec, const char* path, const char* guid, const char* name,
                            int deadzone) {
    Store* s = ensure_init(spec, path);
    if (!s || !guid || !guid[0]) return;
    PadMap* m = alloc_map(*s, guid);
    if (!m) return;
    if (name && name[0] && std::strcmp(name, "Gamepad") != 0 && !(m->name_custom && !m->name.empty()))
        m->name = std::string(name).substr(0, 63);
    if (deadzone >= 0) m->deadzone = std::min(deadzone, 100);
    write_ini(*s);
}

void vyx_pad_binds_set(const VyxPadSpec* spec, const char* path, const char* guid, int key, int kind, int input,
                       int sign) {
    Store* s = ensure_init(spec, path);
    if (!s || !guid || !guid[0] || key < 0 || key >= key_count(spec)) return;
    PadMap* m = alloc_map(*s, guid);
    if (!m) return;
    std::string& b = m->bindings[key];
    b.clear();
    if (kind == 1) {
        const char* n = SDL_GameControllerGetStringForButton(static_cast<SDL_GameControllerButton>(input));
        b = n ? n : "";
    } else if (kind == 2) {
        const char* n = SDL_GameControllerGetStringForAxis(static_cast<SDL_GameControllerAxis>(input));
        b = std::string(n ? n : "axis") + (sign < 0 ? "-" : "+");
    }
    write_ini(*s);
}

void vyx_pad_binds_reset(const VyxPadSpec* spec, const char* path, const char* guid) {
    Store* s = ensure_init(spec, path);
    if (!s || !guid || !guid[0]) return;
    PadMap* m = alloc_map(*s, guid);
    if (!m) return;
    m->bindings = spec_defaults(spec);
    write_ini(*s);
}

void vyx_pad_binds_delete(const VyxPadSpec* spec, const char* path, const char* guid) {
    Store* s = ensure_init(spec, path);
    PadMap* m = s && guid ? find_map(*s, guid) : nullptr;
    if (!m) return;
    *m = PadMap{};
    write_ini(*s);
}

int vyx_pad_binds_known_count(const VyxPadSpec* spec, const char* path) {
    Store* s = ensure_init(spec, path);
    if (!s) return 0;
    return static_cast<int>(std::count_if(s->maps.begin(), s->maps.end(), [](const PadMap& m) { return m.in_use; }));
}

void vyx_pad_binds_save_profile(const VyxPadSpec* spec, const char* path, const char* guid, const char* name,
                                int custom, int deadzone) {
    Store* s = ensure_init(spec, path);
    if (!s || !guid || !guid[0]) return;
    PadMap* m = alloc_map(*s, guid);
    if (!m) return;
    if (name && name[0]) m->name = std::string(name).substr(0, 63);
    m->name_custom = custom != 0;
    m->deadzone = std::clamp(deadzone < 0 ? spec->default_deadzone : deadzone, 0, 100);
    write_ini(*s);
}

void vyx_pad_binds_rename(const VyxPadSpec* spec, const char* path, const char* guid, const char* name) {
    Store* s = ensure_init(spec, path);
    if (!s || !guid || !guid[0] || !name || !name[0]) return;
    PadMap* m = alloc_map(*s, guid);
    if (!m) return;
    m->name = std::string(name).substr(0, 63);
    m->name_custom = true;
    write_ini(*s);
}

int vyx_pad_binds_known_at(const VyxPadSpec* spec, const char* path, int index, char* guid, std::size_t guid_size,
                           char* name, std::size_t name_size) {
    Store* s = ensure_init(spec, path);
    if (!s || index < 0) return 0;
    for (const PadMap& m : s->maps) {
        if (!m.in_use || index-- > 0) continue;
        if (guid && guid_size > 0) copy_out(m.guid, guid, guid_size);
        if (name && name_size > 0) {
            std::string shown = m.name;
            // Unnamed pads are told apart by the end of their GUID.
            if (shown.empty() || shown == "Gamepad")
                shown = m.guid.size() >= 8 ? "Controller \xE2\x80\xA6" + m.guid.substr(m.guid.size() - 8) : "Controller";
            copy_out(shown, name, name_size);
        }
        return 1;
    }
    return 0;
}

void vyx_pad_binds_name(const VyxPadSpec* spec, const char* path, const char* guid, char* buffer, std::size_t size) {
    if (!buffer || size < 1) return;
    buffer[0] = '\0';
    Store* s = ensure_init(spec, path);
    const PadMap* m = s && guid && guid[0] ? find_map(*s, guid) : nullptr;
    if (m) copy_out(m->name, buffer, size);
}

int vyx_pad_binds_name_is_custom(const VyxPadSpec* spec, const char* path, const char* guid) {
    Store* s = ensure_init(spec, path);
    const PadMap* m = s && guid && guid[0] ? find_map(*s, guid) : nullptr;
    return m && m->name_custom ? 1 : 0;
}

void vyx_pad_binds_sibling_path(const char* reference, const char* file, char* buffer, std::size_t size) {
    if (!buffer || size < 1) return;
    buffer[0] = '\0';
    if (!file || !file[0]) return;
    std::string dir;
    if (reference) {
        const std::string ref = reference;
        const std::size_t cut = ref.find_last_of("/\\");
        if (cut != std::string::npos) dir = ref.substr(0, cut + 1);
    }
    copy_out(dir + file, buffer, size);
}
