/*
 * Reads a picture file into memory, decodes it with stb_image and uploads the pixels to OpenGL.
 * Each failure on the way comes back as an empty result, which the next step tests for, so callers
 * check the result and catch no decoding error.
 */
#include "frontend/menu_window/png_texture.h"

#include <GL/gl.h>
#include <stb_image.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace tova {

namespace {
// At this limit a picture takes 8192 * 8192 * 4 = 268435456 bytes, which still fits an int.
constexpr int kMaxSide = 8192;
}

RgbaImage decode_png(const std::uint8_t* data, std::size_t size) {
    RgbaImage out;
    if (!data || size == 0 || size > 0x7FFFFFFF) return out;
    const int n = static_cast<int>(size);
    int w = 0, h = 0, channels = 0;
    if (!stbi_info_from_memory(data, n, &w, &h, &channels) || w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide)
        return out;
    // The final 4 forces RGBA output, while channels still reports the file's own count; the copy
    // below must therefore use 4.
    unsigned char* pixels = stbi_load_from_memory(data, n, &w, &h, &channels, 4);
    if (!pixels) return out;
    out.width = w;
    out.height = h;
    out.pixels.assign(pixels, pixels + static_cast<std::size_t>(w) * h * 4);
    stbi_image_free(pixels);
    return out;
}

RgbaImage read_png_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return decode_png(bytes.data(), bytes.size());
}

Texture load_png(const std::filesystem::path& path, bool pixelated) {
    const RgbaImage image = read_png_file(path);
    if (image.pixels.empty()) return {};
    GLuint id = 0;
    glGenTextures(1, &id);
    if (id == 0) return {};
    const GLint filter = pixelated ? GL_NEAREST : GL_LINEAR;
    glBindTexture(GL_TEXTURE_2D, id);
    // GL's default minifying filter expects mipmaps, and only level 0 is uploaded, so the texture
    // would be incomplete without this.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, image.width, image.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 image.pixels.data());
    return {id, image.width, image.height};
}

void free_texture(Texture& t) {
    if (t.id != 0) {
        const GLuint id = t.id;
        glDeleteTextures(1, &id);
    }
    // Clearing the id makes a second call harmless.
    t = {};
}

}  // namespace tova
