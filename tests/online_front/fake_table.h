// A netplay table whose entries record what the online screens ask of it.
#pragma once

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "net/netplay_iface/rovezo_netplay_table.h"

namespace online_test {

inline std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Up to n bytes of text; a text of n bytes or more fills the field without a NUL.
template <std::size_t N>
void put(char (&field)[N], const std::string& text) {
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), text.size() < N ? text.size() : N);
}

struct Fake {
    RovezoLauncherCNetplayCallbacks table{};
    std::string error;
    int clears = 0;
    std::vector<std::string> addresses;
    int max_slots = 4;
    int create_result = 0;
    int join_result = 0;
    std::string created_bind, created_name, created_password;
    int created_lan = -1, created_seats = -1;
    std::string joined_id, joined_password, joined_bind;
    std::string player_name;
    std::vector<RovezoLauncherCNetplayLobby> rows;

    Fake() {
        table.context = this;
        table.last_error = [](void* c) -> const char* {
            auto* f = static_cast<Fake*>(c);
            return f->error.empty() ? nullptr : f->error.c_str();
        };
        table.clear_last_error = [](void* c) {
            auto* f = static_cast<Fake*>(c);
            f->error.clear();
            ++f->clears;
        };
        table.local_address_get = [](void* c, int i, RovezoLauncherCNetplayAddress* out) -> int {
            auto* f = static_cast<Fake*>(c);
            std::memset(out, 0, sizeof *out);
            if (i < 0 || i >= static_cast<int>(f->addresses.size())) return 0;
            put(out->address, f->addresses[static_cast<std::size_t>(i)]);
            put(out->interface_name, "eth0");
            return 1;
        };
        table.create_max_slots = [](void* c, int) { return static_cast<Fake*>(c)->max_slots; };
        table.set_player_name = [](void* c, const char* n) { static_cast<Fake*>(c)->player_name = n; };
        table.create = [](void* c, const char* name, char* bind, int, const char* password,
                          const RovezoLauncherCSettings*, int lan, int seats) -> int {
            auto* f = static_cast<Fake*>(c);
            f->created_name = name;
            f->created_bind = bind;
            f->created_password = password;
            f->created_lan = lan;
            f->created_seats = seats;
            return f->create_result;
        };
        table.join = [](void* c, const char* id, const char* password, const char* bind) -> int {
            auto* f = static_cast<Fake*>(c);
            f->joined_id = id;
            f->joined_password = password;
            f->joined_bind = bind;
            return f->join_result;
        };
        table.list_count = [](void* c) { return static_cast<int>(static_cast<Fake*>(c)->rows.size()); };
        table.list_get = [](void* c, int i, RovezoLauncherCNetplayLobby* out) -> int {
            auto* f = static_cast<Fake*>(c);
            if (i < 0 || i >= static_cast<int>(f->rows.size())) return 0;
            *out = f->rows[static_cast<std::size_t>(i)];
            return 1;
        };
    }
    Fake(const Fake&) = delete;
    Fake& operator=(const Fake&) = delete;
};

inline RovezoLauncherCNetplayLobby row(const char* id, const char* name, const char* game, const char* version,
                                        int players, int seats, int password = 0) {
    RovezoLauncherCNetplayLobby r;
    std::memset(&r, 0, sizeof r);
    put(r.id, id);
    put(r.name, name);
    put(r.game, game);
    put(r.version, version);
    r.players = players;
    r.seats = seats;
    r.has_password = password;
    r.latency_ms = -1;
    return r;
}

}  // namespace online_test
