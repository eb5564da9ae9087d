// What the run loop hands the online match runner: the checked cartridge,
// the save hardware, the player's files and the window settings.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/options/run_options.h"
#include "runtime/session/save_config.h"

namespace gba {
class GbaBios;
}

namespace oxbow {

struct GbaNetplayBoot {
    const gba::GbaBios* bios = nullptr;
    const std::vector<std::uint8_t>* rom = nullptr;
    std::string expected_rom_sha1;
    std::string title = "GBA";
    std::string screen;
    SaveConfiguration save{};
    std::filesystem::path save_path;
    std::filesystem::path base_dir;
    std::filesystem::path rom_path;
    std::filesystem::path bios_path;
    std::uint32_t window_scale = 3;
    std::uint32_t fullscreen = 0;
    std::uint32_t volume = 100;
    std::uint32_t audio_rate = 65536;
    std::uint32_t internal_resolution = 1;
    std::uint32_t frame_limit = 0;
    std::uint8_t linear_filter = 0;
    std::uint8_t sharp_scaling = 0;
    std::uint8_t fps_readout = 0;
    std::uint8_t affine_filter = 0;
    std::uint8_t stretch = 0;
    std::uint8_t hd_gpu = 0;
    std::uint8_t software_menu = 0;
    const RovezoRuntimeUiItem* menu_items = nullptr;
    std::uint64_t menu_item_count = 0;
    MenuChangedFn menu_changed = nullptr;
    MenuGetFn menu_get = nullptr;
    MenuSetFn menu_set = nullptr;
    MenuActionFn menu_action = nullptr;
};

}  // namespace oxbow
