// A LAN room of this game hosted without a window, for the online screens'
// list: room_driver VERSION NAME PASSWORD ENDPOINT DIR hosts a four-seat room
// ("-" for no password) with that version text, prints "created RC" and
// pumps until DIR/stop appears or a minute has passed.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "build_identity/build_identity.h"
#include "net/netplay_iface/rovezo_netplay_host.h"

namespace {

std::string g_dir;

int resolve(void*, const char* name, char* out, uint64_t size) {
    const std::string full = g_dir + "/" + name;
    if (full.size() >= size) return 0;
    std::memcpy(out, full.c_str(), full.size() + 1);
    return 1;
}

const RovezoNetplaySessionVariant kVariants[2] = {{0, "Link Cable"}, {1, "Wireless Adapter"}};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) return 2;
    const std::string version = argv[1], password = std::strcmp(argv[3], "-") == 0 ? "" : argv[3];
    g_dir = argv[5];
    RovezoNetplayHostConfig c{};
    c.game_name = TOVA_GAME_ID;
    c.game_version = version.c_str();
    c.platform = "gba";
    c.fallback_max_slots = 2;
    c.engine_mode = -1;
    c.resolve_path = resolve;
    c.variants = kVariants;
    c.variant_count = 2;
    c.max_slots = 4;
    c.lan_room_seats = 4;
    if (rovezo_netplay_host_init(&c) != 0) return 3;
    RovezoLauncherCNetplayCallbacks* t = rovezo_netplay_host_callbacks();
    t->set_player_name(t->context, "Driver");
    char bind[64];
    std::snprintf(bind, sizeof bind, "%s", argv[4]);
    const int rc = t->create(t->context, argv[2], bind, sizeof bind, password.c_str(), nullptr, 1, 4);
    std::printf("created %d\n", rc);
    std::fflush(stdout);
    const std::string stop = g_dir + "/stop";
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (rc == 0 && access(stop.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < end) {
        t->pump(t->context);
        if (const char* e = t->last_error(t->context); e && *e) {
            std::printf("error %s\n", e);
            std::fflush(stdout);
            t->clear_last_error(t->context);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    rovezo_netplay_host_shutdown();
    return rc == 0 ? 0 : 1;
}
