/*
 * Stands in for the mod runtime, the online room and the mod transfer behind the tables of
 * function pointers that the module calls. Three global fakes hold the answers to give and the
 * calls received, so a test sets fields, drives the module and then reads the records. reset must
 * come first, as it clears the fakes and wires them into a fresh module; guest_in_room then
 * changes the room state that the online table reads.
 */
#include "room_mods_fake.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace mods_test {

FakeMods g_mods;
FakeRoom g_room;
FakeTransfer g_xfer;

namespace {

// Long text is cut and still terminated. A size of 0 or less leaves the buffer untouched.
void put(char* out, int size, const std::string& text) {
    if (size > 0) std::snprintf(out, static_cast<size_t>(size), "%s", text.c_str());
}

// Returns the number of rows copied, not the number held: three rows with a capacity of two give
// 2.
int rows_out(const std::vector<KNetLobbyModPkg>& rows, KNetLobbyModPkg* out, int capacity) {
    const int n = std::min(static_cast<int>(rows.size()), capacity);
    for (int i = 0; i < n; ++i) out[i] = rows[static_cast<size_t>(i)];
    return n;
}

// The lambdas capture nothing, which is what lets them become plain function pointers. Their state
// therefore has to live in the globals.
RovezoNetplayModOps full_ops() {
    RovezoNetplayModOps m{};
    m.list_plan = [](void*, KNetLobbyModPkg* rows, int capacity) { return rows_out(g_mods.plan, rows, capacity); };
    m.list_offers = [](void*, KNetLobbyModPkg* rows, int capacity) { return rows_out(g_mods.offers, rows, capacity); };
    m.mod_set = [](void*, char* out, int size) {
        put(out, size, g_mods.mod_set);
        // With -2 the full length is returned even when the buffer cut the text, so the default
        // "(none)\n" gives 7. Another value is returned as it stands, to play a failure.
        return g_mods.mod_set_answer == -2 ? static_cast<int>(g_mods.mod_set.size()) : g_mods.mod_set_answer;
    };
    // Null is recorded as "(reset)" so that a test can tell it from an empty text.
    m.set_cosmetic_allow = [](void*, const char* text) { g_mods.allowed.emplace_back(text ? text : "(reset)"); };
    m.check_mod_set = [](void*, const char* set, char*, int) {
        g_mods.checked.emplace_back(set);
        return g_mods.check_answer;
    };
    m.apply_mod_set = [](void*, const char* set, char* reason, int size) {
        g_mods.applied.emplace_back(set);
        put(reason, size, g_mods.apply_reason);
        return g_mods.apply_answer;
    };
    // An unknown id gives 0 and leaves the name alone. A known id fills in the name even if the
    // version differs, and a null version matches whichever is installed.
    m.installed = [](void*, const char* id, const char* version, char* name, int size) {
        auto it = g_mods.installed.find(id);
        if (it == g_mods.installed.end()) return 0;
        put(name, size, it->second.second);
        return !version || it->second.first == version ? 1 : 0;
    };
    m.unapproved = [](void*, char* out, int size) {
        put(out, size, g_mods.unapproved);
        return static_cast<int>(g_mods.unapproved.size());
    };
    m.mod_exempt = [](void*, char* out, int size) {
        put(out, size, g_mods.exempt);
        return static_cast<int>(g_mods.exempt.size());
    };
    m.install_mod = [](void*, const char*, const char*, const uint8_t*, uint64_t) { return 0; };
    m.offer_files = [](void*, const KNetLobbyModPkg* row, char* out, int size) {
        // Looking up an unlisted id adds an empty entry, so the caller gets an empty text.
        put(out, size, g_mods.offer_files[row->id]);
    };
    return m;
}

// Static storage, because the module's configuration takes its address and reset returns while the
// module lives on.
RovezoNetplayModOps g_ops;

RovezoNetplayOnline fake_online() {
    RovezoNetplayOnline o{};
    o.in_lobby = [] { return g_room.in_lobby; };
    o.is_host = [] { return g_room.is_host; };
    o.local_is_spectator = [] { return g_room.spectator; };
    o.local_ready = [] { return g_room.local_ready; };
    // The flag is only recorded. local_ready stays as the test set it, so a test that wants the
    // room to follow must change it.
    o.set_ready = [](int ready) {
        g_room.ready_sent.push_back(ready);
        return 0;
    };
    o.match_caps = []() -> const KNetLobbyMatchCaps* { return &g_room.caps; };
    o.set_match_caps = [](const KNetLobbyMatchCaps* caps) {
        // The caps are copied into pushed and not into caps, so match_caps keeps giving the old
        // ones.
        ++g_room.caps_pushed;
        g_room.pushed = *caps;
        return 0;
    };
    return o;
}

}  // namespace

RovezoLauncherCNetplayCallbacks* reset(bool with_mods, const std::vector<std::string>& without) {
    g_mods = FakeMods{};
    g_room = FakeRoom{};
    g_xfer = FakeTransfer{};
    // Filled again each time, so entries removed for an earlier test come back.
    g_ops = full_ops();
    for (const std::string& name : without) {
        if (name == "check_mod_set") g_ops.check_mod_set = nullptr;
        if (name == "apply_mod_set") g_ops.apply_mod_set = nullptr;
        if (name == "installed") g_ops.installed = nullptr;
        if (name == "install_mod") g_ops.install_mod = nullptr;
        if (name == "offer_files") g_ops.offer_files = nullptr;
    }
    RovezoNetplayHostConfig cfg = nph_test::config();
    cfg.mods = with_mods ? &g_ops : nullptr;
    cfg.mod_cosmetic_allow = "palettes";
    auto* t = nph_test::reset(cfg);
    const RovezoNetplayOnline online = fake_online();
    // The online and lobby seams are set after the module's own reset, so they belong to the fresh
    // module.
    rovezo_netplay_host_set_online(&online);
    RovezoRoomModsLobby lobby{};
    lobby.mod_request = [](const char* id, const char*) {
        g_xfer.requested.emplace_back(id);
        // The request is recorded whatever the answer. Answers of {-1, 1} give -1, then 1, then 0
        // from there on.
        if (g_xfer.answers.empty()) return 0;
        const int rc = g_xfer.answers.front();
        g_xfer.answers.erase(g_xfer.answers.begin());
        return rc;
    };
    lobby.mod_in_flight = [] { return g_xfer.in_flight.c_str(); };
    lobby.mod_progress = [] { return g_xfer.progress; };
    lobby.host_player_id = [] { return g_xfer.host_id.c_str(); };
    rovezo_room_mods_set_lobby(&lobby);
    return t;
}

void pump(RovezoLauncherCNetplayCallbacks* t, int n) {
    for (int i = 0; i < n; ++i) t->pump(t->context);
}

KNetLobbyModPkg pkg(const char* id, const char* ver, const char* name, const char* files) {
    KNetLobbyModPkg p{};
    std::snprintf(p.id, sizeof p.id, "%s", id);
    std::snprintf(p.ver, sizeof p.ver, "%s", ver);
    std::snprintf(p.name, sizeof p.name, "%s", name);
    std::snprintf(p.files, sizeof p.files, "%s", files);
    return p;
}

void guest_in_room(const std::vector<KNetLobbyModPkg>& plan, const char* mod_set) {
    g_room.in_lobby = 1;
    g_room.is_host = 0;
    // Starting from empty caps keeps rows of an earlier plan out. The plan must fit the fixed
    // mod_plan array.
    g_room.caps = KNetLobbyMatchCaps{};
    g_room.caps.valid = 1;
    g_room.caps.mod_plan_count = static_cast<int32_t>(plan.size());
    for (size_t i = 0; i < plan.size(); ++i) g_room.caps.mod_plan[i] = plan[i];
    std::snprintf(g_room.caps.mod_set, sizeof g_room.caps.mod_set, "%s", mod_set);
}

}  // namespace mods_test
