// The host interface configured as the front end does, with its files in a
// temporary user folder of this process.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "net/netplay_iface/netplay_internal.h"
#include "room_fixture.h"

namespace nph_test {

// The process's user folder; made once, removed at exit.
const std::string& user_dir();
// Joins onto user_dir(), or onto the folder override() names when set.
int resolve(void* context, const char* name, char* out, uint64_t size);
extern std::string g_resolve_override;

extern const RovezoNetplaySessionVariant kVariants[2];

RovezoNetplayHostConfig config(int lan_room_seats = 0);
// Shuts the module down, empties the online seam and configures it anew
// with the input delay preference at its first value.
RovezoLauncherCNetplayCallbacks* reset(const RovezoNetplayHostConfig& cfg);
RovezoLauncherCNetplayCallbacks* reset(int lan_room_seats = 0);

// Fills a record with a canary byte; all_zero tells whether a filler
// cleared every byte.
template <class T>
void canary(T& record) {
    std::memset(&record, 0xA5, sizeof record);
}
template <class T>
bool all_zero(const T& record) {
    const auto* p = reinterpret_cast<const unsigned char*>(&record);
    for (size_t i = 0; i < sizeof record; ++i)
        if (p[i] != 0) return false;
    return true;
}

// Four-seat rooms: the module configured for them with its own beacon
// port, and one round on the stepped clock (the module's pump, then the
// test's rooms).
RovezoLauncherCNetplayCallbacks* four_seat_module();
void settle();
void round(RovezoLauncherCNetplayCallbacks* t, const std::vector<KNetLanRoom*>& rooms);

}  // namespace nph_test
