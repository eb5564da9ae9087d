#include "host/input/ri_players.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

struct RovezoInput {
    std::uint32_t player_count;
    std::uint32_t binding_count;
    RiValidate validate;
    void* user;
    RovezoInputPlayer players[kRiMaxPlayers];
    RovezoInputDevice devices[kRiMaxPlayers];
    std::uint64_t device_count;
    std::int32_t assigned_id[kRiMaxPlayers];
    std::uint32_t connected[kRiMaxPlayers];
    std::uint8_t keyboard[512];
    std::uint8_t capture[kRiMaxPlayers];  // 0 idle, 1 armed, 2 listening
    std::uint32_t gameplay_blocked;
};

namespace {

constexpr const char* kGamepad = "Gamepad";

template <std::size_t N>
bool terminated(const char (&text)[N]) {
    return std::memchr(text, '\0', N) != nullptr;
}

template <std::size_t N>
void copy_text(char (&to)[N], const char* from) {
    std::snprintf(to, N, "%s", from);
}

bool valid_record(const RovezoInput& in, const RovezoInputPlayer& p) {
    if (p.flags > 3 || p.deadzone > 100 || !terminated(p.guid) || !terminated(p.path) || !terminated(p.name))
        return false;
    for (std::uint32_t i = 0; i < in.binding_count; ++i) {
        const std::uint32_t code = p.pad[i];
        if (p.keys[i] > 511 || (code >= 33 && code <= 99) || (code >= 112 && code <= 999)) return false;
    }
    return true;
}

const RovezoInputDevice* listed(const RovezoInput& in, std::int32_t id) {
    for (std::uint64_t i = 0; i < in.device_count; ++i)
        if (in.devices[i].id == id) return &in.devices[i];
    return nullptr;
}

// The player names this device: by path when it has one, else by GUID.
bool names_device(const RovezoInputPlayer& p, const RovezoInputDevice& d) {
    return p.path[0] ? std::strcmp(p.path, d.path) == 0 : std::strcmp(p.guid, d.guid) == 0;
}

void name_from(RovezoInputPlayer& p, const RovezoInputDevice& d) {
    copy_text(p.name, d.name[0] ? d.name : kGamepad);
}

void reconnect(RovezoInput& in) {
    for (std::uint32_t i = 0; i < in.player_count; ++i) {
        RovezoInputPlayer& p = in.players[i];
        if (!(p.flags & kRiController)) {
            in.connected[i] = 0;
            continue;
        }
        if (in.connected[i]) {
            const RovezoInputDevice* d = listed(in, in.assigned_id[i]);
            if (d && names_device(p, *d)) continue;
        }
        in.connected[i] = 0;
        in.capture[i] = 0;
        if (!p.path[0] && !p.guid[0]) continue;
        const RovezoInputDevice* match = nullptr;
        int matches = 0;
        for (std::uint64_t k = 0; k < in.device_count; ++k) {
            const RovezoInputDevice& d = in.devices[k];
            bool taken = false;
            for (std::uint32_t o = 0; o < in.player_count; ++o)
                taken = taken || (o != i && in.connected[o] && in.assigned_id[o] == d.id);
            if (taken || !names_device(p, d)) continue;
            match = &d;
            ++matches;
        }
        if (matches != 1) continue;
        in.connected[i] = 1;
        in.assigned_id[i] = match->id;
        if (!p.name_custom) name_from(p, *match);
    }
}

bool device_idle(const RovezoInputDevice& d) {
    if (d.buttons) return false;
    for (const std::int16_t a : d.axes)
        if (a < -7999 || a > 7999) return false;
    return true;
}

const RovezoInputDevice* player_device(const RovezoInput& in, std::uint32_t player) {
    return in.connected[player] ? listed(in, in.assigned_id[player]) : nullptr;
}

bool accepted(const RovezoInput& in, const RovezoInputPlayer* players) {
    return !in.validate || in.validate(in.user, players, in.player_count) != 0;
}

}  // namespace

extern "C" {

RovezoInput* ri_create(std::uint32_t players, std::uint32_t bindings, RiValidate validate, void* user) {
    if (players < 1 || players > kRiMaxPlayers || bindings < 1 || bindings > kRiMaxBindings) return nullptr;
    auto* in = static_cast<RovezoInput*>(std::calloc(1, sizeof(RovezoInput)));
    if (!in) return nullptr;
    in->player_count = players;
    in->binding_count = bindings;
    in->validate = validate;
    in->user = user;
    for (RovezoInputPlayer& p : in->players) p.deadzone = 25;
    return in;
}

void ri_destroy(RovezoInput* input) { std::free(input); }

void ri_update(RovezoInput* input, const RovezoInputDevice* devices, std::size_t count, const std::uint8_t* keyboard,
               std::size_t keyboard_len) {
    if (!input) return;
    input->device_count = 0;
    for (std::size_t i = 0; devices && i < count && input->device_count < kRiMaxPlayers; ++i) {
        const RovezoInputDevice& d = devices[i];
        if (!terminated(d.name) || !terminated(d.guid) || !terminated(d.path) || listed(*input, d.id)) continue;
        input->devices[input->device_count++] = d;
    }
    std::memset(input->keyboard, 0, sizeof input->keyboard);
    if (keyboard) std::memcpy(input->keyboard, keyboard, keyboard_len < 512 ? keyboard_len : 512);
    reconnect(*input);
}

std::size_t ri_devices(const RovezoInput* input, RovezoInputDevice* out, std::size_t max) {
    if (!input || !out) return 0;
    std::size_t n = 0;
    for (; n < max && n < input->device_count; ++n) out[n] = input->devices[n];
    return n;
}

int ri_device_label(const RovezoInput* input, std::int32_t id, char* buffer, std::size_t size) {
    if (buffer && size) buffer[0] = '\0';
    const RovezoInputDevice* d = input ? listed(*input, id) : nullptr;
    if (!d) return 0;
    unsigned same = 0, position = 0;
    for (std::uint64_t i = 0; i < input->device_count; ++i) {
        if (std::strcmp(input->devices[i].name, d->name) != 0) continue;
        ++same;
        if (&input->devices[i] == d) position = same;
    }
    const char* name = d->name[0] ? d->name : kGamepad;
    if (buffer && size) {
        if (same < 2) std::snprintf(buffer, size, "%s", name);
        else std::snprintf(buffer, size, "%s (%u)", d->name, position);
    }
    return 1;
}

int ri_assign(RovezoInput* input, std::uint32_t player, std::uint32_t mode, std::int32_t id) {
    if (!input || player >= input->player_count || mode > 3) return 0;
    RovezoInputPlayer copy[kRiMaxPlayers];
    std::memcpy(copy, input->players, sizeof copy);
    RovezoInputPlayer& p = copy[player];
    p.flags = mode;
    const RovezoInputDevice* d = nullptr;
    if (mode & kRiController) {
        d = listed(*input, id);
        if (!d) return 0;
        for (std::uint32_t o = 0; o < input->player_count; ++o) {
            if (o == player || !input->connected[o] || input->assigned_id[o] != id) continue;
            copy[o].flags &= ~kRiController;
            copy[o].guid[0] = copy[o].path[0] = copy[o].name[0] = '\0';
        }
        const bool kept_name = p.name_custom && names_device(p, *d);
        copy_text(p.guid, d->guid);
        copy_text(p.path, d->path);
        if (!kept_name) {
            name_from(p, *d);
            p.name_custom = 0;
        }
    } else {
        p.guid[0] = p.path[0] = p.name[0] = '\0';
    }
    if (!accepted(*input, copy)) return 0;
    std::memcpy(input->players, copy, sizeof copy);
    for (std::uint32_t o = 0; o < input->player_count; ++o)
        if (!(input->players[o].flags & kRiController)) input->connected[o] = 0;
    input->connected[player] = d ? 1 : 0;
    if (d) input->assigned_id[player] = d->id;
    input->capture[player] = 0;
    return 1;
}

int ri_configure(RovezoInput* input, std::uint32_t player, const RovezoInputPlayer* record) {
    if (!input || !record || player >= input->player_count || !valid_record(*input, *record)) return 0;
    const RovezoInputPlayer& now = input->players[player];
    const bool same_device = std::strcmp(record->guid, now.guid) == 0 && std::strcmp(record->path, now.path) == 0;
    RovezoInputPlayer copy[kRiMaxPlayers];
    std::memcpy(copy, input->players, sizeof copy);
    copy[player] = *record;
    if (!accepted(*input, copy)) return 0;
    input->players[player] = *record;
    if (!same_device || !(record->flags & kRiController)) input->connected[player] = 0;
    input->capture[player] = 0;
    reconnect(*input);
    return 1;
}

int ri_get_player(const RovezoInput* input, std::uint32_t player, RovezoInputPlayer* out) {
    if (!input || !out || player >= input->player_count) return 0;
    *out = input->players[player];
    return 1;
}

int ri_restore(RovezoInput* input, const RovezoInputPlayer* records, std::uint32_t count) {
    if (!input || !records || count != input->player_count) return 0;
    for (std::uint32_t i = 0; i < count; ++i)
        if (!valid_record(*input, records[i])) return 0;
    for (std::uint32_t i = 0; i < count; ++i) input->players[i] = records[i];
    std::memset(input->capture, 0, sizeof input->capture);
    std::memset(input->connected, 0, sizeof input->connected);
    reconnect(*input);
    return 1;
}

int ri_connected(const RovezoInput* input, std::uint32_t player) {
    if (!input || player >= input->player_count) return 0;
    return (input->players[player].flags & kRiKeyboard) || input->connected[player];
}

const char* ri_player_label(const RovezoInput* input, std::uint32_t player) {
    if (!input || player >= input->player_count) return "None";
    const RovezoInputPlayer& p = input->players[player];
    if (p.flags & kRiController) {
        if (p.name[0]) return p.name;
        return input->connected[player] ? kGamepad : "Disconnected gamepad";
    }
    return (p.flags & kRiKeyboard) ? "Keyboard" : "None";
}

std::uint32_t ri_sample(const RovezoInput* input, std::uint32_t player) {
    if (!input || player >= input->player_count || input->gameplay_blocked) return 0;
    const RovezoInputPlayer& p = input->players[player];
    const RovezoInputDevice* d = player_device(*input, player);
    const auto threshold = static_cast<std::int32_t>(p.deadzone * 32767u / 100u);
    std::uint32_t mask = 0;
    for (std::uint32_t i = 0; i < input->binding_count; ++i) {
        const bool key = (p.flags & kRiKeyboard) && p.keys[i] && p.keys[i] < 512 && input->keyboard[p.keys[i]];
        const bool pad = (p.flags & kRiController) && d && p.pad[i] && ri_binding_held(d, p.pad[i], threshold);
        if (key || pad) mask |= 1u << i;
    }
    return mask;
}

void ri_gameplay_blocked(RovezoInput* input, int blocked) {
    if (input) input->gameplay_blocked = blocked ? 1 : 0;
}

int ri_at_rest(const RovezoInput* input, std::uint32_t player) {
    if (!input || player >= input->player_count) return 1;
    const RovezoInputDevice* d = player_device(*input, player);
    return !d || device_idle(*d);
}

int ri_capture_begin(RovezoInput* input, std::uint32_t player) {
    if (!input || player >= input->player_count) return 0;
    input->capture[player] = 1;
    return 1;
}

std::uint32_t ri_capture_poll(RovezoInput* input, std::uint32_t player) {
    if (!input || player >= input->player_count) return 0;
    std::uint8_t& state = input->capture[player];
    const RovezoInputDevice* d = player_device(*input, player);
    if (state == 1) {
        // Inputs already held when capture began are not taken.
        if (d && !device_idle(*d)) return 0;
        state = 2;
        return 0;
    }
    if (state != 2 || !d) return 0;
    for (std::uint32_t b = 0; b < 32; ++b)
        if (d->buttons & (1u << b)) {
            state = 0;
            return b + 1;
        }
    for (std::uint32_t a = 0; a < 6; ++a)
        if (d->axes[a] < -20000 || d->axes[a] > 20000) {
            state = 0;
            return 100 + 2 * a + (d->axes[a] > 0 ? 1 : 0);
        }
    return 0;
}
}
