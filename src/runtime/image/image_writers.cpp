#include "runtime/image/image_writers.h"

#include <algorithm>
#include <array>

#include "net/digest/knet_crc32.h"
#include "runtime/files/rovezo_atomic_file.h"

namespace oxbow {

namespace {

void put_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

void put_le(std::vector<std::uint8_t>& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void put_chunk(std::vector<std::uint8_t>& out, const char type[4], const std::vector<std::uint8_t>& data) {
    put_be32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put_be32(out, knet_crc32(out.data() + start, out.size() - start));
}

bool publish(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    return rovezo_atomic_file_store(path.c_str(), bytes.data(), bytes.size()) == 1;
}

}  // namespace

std::vector<std::uint8_t> encode_png(const std::uint8_t* pixels, int width, int height) {
    const std::size_t row = 1 + 3 * static_cast<std::size_t>(width);
    const std::size_t raw_size = row * static_cast<std::size_t>(height);

    std::vector<std::uint8_t> z;
    z.reserve(raw_size + raw_size / 65535 * 5 + 16);
    z.push_back(0x78);
    z.push_back(0x01);
    std::uint32_t a = 1, b = 0;
    std::size_t done = 0;
    std::size_t y = 0, x = 0;  // position in the raw data, produced on the fly
    do {
        const std::size_t len = std::min<std::size_t>(65535, raw_size - done);
        z.push_back(done + len == raw_size ? 1 : 0);
        put_le(z, static_cast<std::uint32_t>(len), 2);
        put_le(z, static_cast<std::uint32_t>(len ^ 0xFFFF), 2);
        for (std::size_t i = 0; i < len; ++i) {
            const std::uint8_t v = x == 0 ? 0 : pixels[y * (row - 1) + (x - 1)];
            z.push_back(v);
            a = (a + v) % 65521;
            b = (b + a) % 65521;
            if (++x == row) {
                x = 0;
                ++y;
            }
        }
        done += len;
    } while (done < raw_size);
    put_be32(z, (b << 16) | a);

    std::vector<std::uint8_t> out = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<std::uint8_t> ihdr;
    put_be32(ihdr, static_cast<std::uint32_t>(width));
    put_be32(ihdr, static_cast<std::uint32_t>(height));
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
    put_chunk(out, "IHDR", ihdr);
    put_chunk(out, "IDAT", z);
    put_chunk(out, "IEND", {});
    return out;
}

std::vector<std::uint8_t> encode_bmp(const std::uint8_t* pixels, int width, int height) {
    const std::uint32_t stride = (3u * static_cast<std::uint32_t>(width) + 3u) & ~3u;
    const std::uint32_t image = stride * static_cast<std::uint32_t>(height);
    std::vector<std::uint8_t> out;
    out.reserve(54 + image);
    out.push_back('B');
    out.push_back('M');
    put_le(out, 54 + image, 4);
    put_le(out, 0, 4);
    put_le(out, 54, 4);
    put_le(out, 40, 4);
    put_le(out, static_cast<std::uint32_t>(width), 4);
    put_le(out, static_cast<std::uint32_t>(height), 4);
    put_le(out, 1, 2);
    put_le(out, 24, 2);
    put_le(out, 0, 4);
    put_le(out, image, 4);
    put_le(out, 2835, 4);
    put_le(out, 2835, 4);
    put_le(out, 0, 4);
    put_le(out, 0, 4);
    for (int yy = height - 1; yy >= 0; --yy) {
        const std::uint8_t* src = pixels + static_cast<std::size_t>(yy) * 3 * static_cast<std::size_t>(width);
        for (int xx = 0; xx < width; ++xx) {
            out.push_back(src[3 * xx + 2]);
            out.push_back(src[3 * xx + 1]);
            out.push_back(src[3 * xx + 0]);
        }
        for (std::uint32_t pad = 3u * static_cast<std::uint32_t>(width); pad < stride; ++pad) out.push_back(0);
    }
    return out;
}

bool write_png(const std::string& path, const std::uint8_t* pixels, int width, int height) {
    if (width < 0 || height < 0 || (!pixels && width * height != 0)) return false;
    return publish(path, encode_png(pixels, width, height));
}

bool write_bmp(const std::string& path, const std::uint8_t* pixels, int width, int height) {
    if (width < 0 || height < 0 || (!pixels && width * height != 0)) return false;
    return publish(path, encode_bmp(pixels, width, height));
}

}  // namespace oxbow
