/*
 * Puts the host interface into a known state and then drives it by hand. reset shuts the module
 * down before it hands over a configuration, so tests do not inherit a running one, and a refused
 * configuration comes back as null. The module finds its files through resolve. round steps the
 * test clock before it pumps the module and then the test's rooms.
 */
#include "host_fixture.h"

#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <thread>
#include <unistd.h>

#include "tova_process.h"

namespace nph_test {

std::string g_resolve_override;

const RovezoNetplaySessionVariant kVariants[2] = {{0, "Link Cable"}, {1, "Wireless Adapter"}};

const std::string& user_dir() {
    // tmpfs where there is one: the fuzz rewrites the room file often
    static const tova_test::TempDir folder("/dev/shm");
    return folder.path();
}

int resolve(void*, const char* name, char* out, uint64_t size) {
    const std::string full = (g_resolve_override.empty() ? user_dir() : g_resolve_override) + "/" + name;
    // The terminator needs a byte too: 63 characters fit a size of 64, while 64 are refused.
    if (full.size() >= size) return 0;
    std::memcpy(out, full.c_str(), full.size() + 1);
    return 1;
}

RovezoNetplayHostConfig config(int lan_room_seats) {
    RovezoNetplayHostConfig c{};
    c.game_name = "TOVA";
    c.game_version = "1.0";
    c.platform = "gba";
    c.fallback_max_slots = 2;
    c.engine_mode = -1;
    c.resolve_path = resolve;
    c.variants = kVariants;
    c.variant_count = 2;
    c.default_variant = 0;
    c.max_slots = 4;
    c.rollback_below_players = 3;
    c.lan_room_seats = lan_room_seats;
    return c;
}

RovezoLauncherCNetplayCallbacks* reset(const RovezoNetplayHostConfig& cfg) {
    rovezo_netplay_host_shutdown();
    rovezo_netplay_host_set_online(nullptr);
    g_nph.input_delay = 6;  // the one preference an init keeps; tests start from its first value
    if (rovezo_netplay_host_init(&cfg) != 0) return nullptr;
    return rovezo_netplay_host_callbacks();
}

RovezoLauncherCNetplayCallbacks* reset(int lan_room_seats) { return reset(config(lan_room_seats)); }

// The clock is stepped, but packets travel in real time, so this short sleep lets loopback
// datagrams arrive between pumps.
void settle() { std::this_thread::sleep_for(std::chrono::microseconds(300)); }

void round(RovezoLauncherCNetplayCallbacks* t, const std::vector<KNetLanRoom*>& rooms) {
    lan_room_test::g_now += 20;
    t->pump(t->context);
    settle();
    for (KNetLanRoom* r : rooms) (void)knet_lan_room_pump(r);
    settle();
}

RovezoLauncherCNetplayCallbacks* four_seat_module() {
    auto* t = reset(4);
    nph_test_set_beacon_port(knet_udp_find_free_port(47000 + (getpid() % 2000) * 2, 400));
    return t;
}

}  // namespace nph_test
