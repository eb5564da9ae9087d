// Pictures for the menu: PNG files decoded to 8-bit RGBA and uploaded as
// GL textures.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "frontend/menu_window/front.h"

namespace tova {

struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // width * height * 4, top row first
};

// Empty on any decoding error; pictures larger than 8192 on a side are
// refused before their pixels are allocated.
RgbaImage decode_png(const std::uint8_t* data, std::size_t size);
RgbaImage read_png_file(const std::filesystem::path& path);

// Needs a current GL context; an empty Texture when the file is missing
// or does not decode.
Texture load_png(const std::filesystem::path& path, bool pixelated);
void free_texture(Texture& texture);

}  // namespace tova
