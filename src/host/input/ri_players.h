// Local players and their input devices: each player uses the keyboard, a
// game controller or both; controllers are matched by path or GUID text and
// reconnected when they come back; one pad input can be captured for a
// binding. The caller hands in the device list and keyboard state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/input/ri_binding.h"

extern "C" {

inline constexpr std::uint32_t kRiKeyboard = 1;
inline constexpr std::uint32_t kRiController = 2;
inline constexpr std::uint32_t kRiMaxPlayers = 8;
inline constexpr std::uint32_t kRiMaxBindings = 24;

typedef struct RovezoInputPlayer {
    std::uint32_t flags;     // kRiKeyboard | kRiController
    std::uint32_t deadzone;  // percent
    std::uint32_t pad[24];
    std::uint16_t keys[24];  // scancodes, 0 none
    char guid[40];
    char path[128];
    char name[64];
    std::uint32_t name_custom;
} RovezoInputPlayer;

// Accepts (non-zero) or refuses a change before it is stored.
typedef int (*RiValidate)(void* user, const RovezoInputPlayer* players, std::uint32_t count);

typedef struct RovezoInput RovezoInput;

RovezoInput* ri_create(std::uint32_t players, std::uint32_t bindings, RiValidate validate, void* user);
void ri_destroy(RovezoInput* input);
void ri_update(RovezoInput* input, const RovezoInputDevice* devices, std::size_t count, const std::uint8_t* keyboard,
               std::size_t keyboard_len);
std::size_t ri_devices(const RovezoInput* input, RovezoInputDevice* out, std::size_t max);
int ri_device_label(const RovezoInput* input, std::int32_t id, char* buffer, std::size_t size);
int ri_assign(RovezoInput* input, std::uint32_t player, std::uint32_t mode, std::int32_t id);
int ri_configure(RovezoInput* input, std::uint32_t player, const RovezoInputPlayer* record);
int ri_get_player(const RovezoInput* input, std::uint32_t player, RovezoInputPlayer* out);
int ri_restore(RovezoInput* input, const RovezoInputPlayer* records, std::uint32_t count);
int ri_connected(const RovezoInput* input, std::uint32_t player);
const char* ri_player_label(const RovezoInput* input, std::uint32_t player);
std::uint32_t ri_sample(const RovezoInput* input, std::uint32_t player);
void ri_gameplay_blocked(RovezoInput* input, int blocked);
int ri_at_rest(const RovezoInput* input, std::uint32_t player);
int ri_capture_begin(RovezoInput* input, std::uint32_t player);
// 0 while nothing is captured; else the pad binding code taken.
std::uint32_t ri_capture_poll(RovezoInput* input, std::uint32_t player);
}
