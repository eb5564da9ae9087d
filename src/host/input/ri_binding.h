// Pad binding codes on one sampled controller: 1-32 a button (code - 1),
// 100-111 an axis half (axis code/2 - 50, odd positive, even negative),
// 1000 + m every button of mask m.
#pragma once

#include <cstdint>

extern "C" {

typedef struct RovezoInputDevice {
    std::int32_t id;
    std::uint32_t buttons;   // bit b: button b held
    char name[64];
    char guid[40];
    char path[128];          // tells one device from others of its model
    std::int16_t axes[6];
} RovezoInputDevice;

int ri_binding_held(const RovezoInputDevice* device, std::uint32_t code, std::int32_t threshold);
}
