// Per-pixel composition of a top and a second candidate slot: alpha
// blending, brightness and the 24-bit output. Shared by the scanline
// renderers and the high-resolution line resolve.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "gba/ppu/scanline_renderer.h"
#include "platform/thread_object.h"

namespace gba::compose {

struct Expand5 {
    std::uint8_t v[32];
    constexpr Expand5() : v() {
        for (int c = 0; c < 32; ++c) v[c] = static_cast<std::uint8_t>((c << 3) | (c >> 2));
    }
};
inline constexpr Expand5 kExpand5;

// Colour channels as red, 6-bit green and blue.
struct Channels {
    std::int32_t r, g6, b;
};
inline Channels split(std::uint16_t c) {
    return Channels{c & 31, static_cast<std::int32_t>(((c >> 4) & 0x3E) | (c >> 15)),
                    (c >> 10) & 31};
}
inline std::uint16_t pack(std::int32_t r, std::int32_t g6, std::int32_t b) {
    return static_cast<std::uint16_t>(r | ((g6 >> 1) << 5) | (b << 10));
}

inline std::uint16_t alpha_blend(std::uint16_t top, std::uint16_t bottom, std::int32_t eva,
                                 std::int32_t evb) {
    const Channels t = split(top), s = split(bottom);
    return pack(std::min(31, (t.r * eva + s.r * evb + 8) >> 4),
                std::min(63, (t.g6 * eva + s.g6 * evb + 8) >> 4),
                std::min(31, (t.b * eva + s.b * evb + 8) >> 4));
}
inline std::uint16_t brighten(std::uint16_t c, std::int32_t evy) {
    const Channels t = split(c);
    return pack(t.r + (((31 - t.r) * evy + 8) >> 4), t.g6 + (((63 - t.g6) * evy + 8) >> 4),
                t.b + (((31 - t.b) * evy + 8) >> 4));
}
inline std::uint16_t darken(std::uint16_t c, std::int32_t evy) {
    const Channels t = split(c);
    return pack(t.r - ((t.r * evy + 7) >> 4), t.g6 - ((t.g6 * evy + 7) >> 4),
                t.b - ((t.b * evy + 7) >> 4));
}

// Every 15-bit colour as its three output bytes, red lowest.
struct Rgb24Table {
    std::uint32_t v[32768];
    Rgb24Table() {
        for (std::uint32_t c = 0; c < 32768; ++c)
            v[c] = kExpand5.v[c & 31] | (std::uint32_t{kExpand5.v[(c >> 5) & 31]} << 8) |
                   (std::uint32_t{kExpand5.v[(c >> 10) & 31]} << 16);
    }
};
inline const Rgb24Table kRgb24;

inline void write_pixel(std::uint8_t* px, std::uint16_t c) {
    const std::uint32_t v = kRgb24.v[c & 0x7FFF];
    px[0] = static_cast<std::uint8_t>(v);
    px[1] = static_cast<std::uint8_t>(v >> 8);
    px[2] = static_cast<std::uint8_t>(v >> 16);
}

// As write_pixel without the table: for the high-resolution resolve, whose
// millions of blended colours a frame would miss the table's cache lines.
inline std::uint32_t rgb24_computed(std::uint16_t c) {
    return kExpand5.v[c & 31] | (std::uint32_t{kExpand5.v[(c >> 5) & 31]} << 8) |
           (std::uint32_t{kExpand5.v[(c >> 10) & 31]} << 16);
}
inline void write_pixel_computed(std::uint8_t* px, std::uint16_t c) {
    const std::uint32_t v = rgb24_computed(c);
    px[0] = static_cast<std::uint8_t>(v);
    px[1] = static_cast<std::uint8_t>(v >> 8);
    px[2] = static_cast<std::uint8_t>(v >> 16);
}
// Both in one store that also writes the next pixel's first byte.
inline void write_pixel_computed_before_another(std::uint8_t* px, std::uint16_t c) {
    const std::uint32_t v = rgb24_computed(c);
    std::memcpy(px, &v, 4);
}

// As write_pixel, in one store that also writes the next pixel's first
// byte: for every pixel of a row but its last, which the next one rewrites.
inline void write_pixel_before_another(std::uint8_t* px, std::uint16_t c) {
    const std::uint32_t v = kRgb24.v[c & 0x7FFF];
    std::memcpy(px, &v, 4);
}

// Alpha blends of one (eva, evb) pair straight to output bytes: red and
// blue looked up by their 5-bit pair, green by its 6-bit pair.
struct AlphaTable {
    std::int32_t eva = -1, evb = -1;
    std::uint8_t rb[32 * 32];
    std::uint8_t g[64 * 64];

    void build(std::int32_t a, std::int32_t b) {
        eva = a;
        evb = b;
        for (std::int32_t t = 0; t < 32; ++t)
            for (std::int32_t s = 0; s < 32; ++s)
                rb[t << 5 | s] = kExpand5.v[std::min(31, (t * a + s * b + 8) >> 4)];
        for (std::int32_t t = 0; t < 64; ++t)
            for (std::int32_t s = 0; s < 64; ++s)
                g[t << 6 | s] = kExpand5.v[std::min(63, (t * a + s * b + 8) >> 4) >> 1];
    }
    // As rgb24 of alpha_blend(top, bottom, eva, evb).
    std::uint32_t rgb24(std::uint16_t top, std::uint16_t bottom) const {
        const Channels t = split(top), s = split(bottom);
        return rb[t.r << 5 | s.r] | (std::uint32_t{g[t.g6 << 6 | s.g6]} << 8) |
               (std::uint32_t{rb[t.b << 5 | s.b]} << 16);
    }
};

// A few tables per thread, so lines that change the factors do not
// rebuild one every line.
struct AlphaTables {
    AlphaTable tables[4];
    unsigned next = 0;
};
inline const AlphaTable& alpha_table(std::int32_t eva, std::int32_t evb) {
    AlphaTables& kept = oxbow::thread_object<AlphaTables>();
    for (const AlphaTable& t : kept.tables)
        if (t.eva == eva && t.evb == evb) return t;
    AlphaTable& t = kept.tables[kept.next++ & 3];
    t.build(eva, evb);
    return t;
}

// The effect settings of one line.
struct Effects {
    std::uint32_t effect;  // BLDCNT bits 6-7
    std::int32_t eva, evb, evy;

    static Effects from(std::uint16_t bldcnt, std::uint16_t bldalpha, std::uint16_t bldy) {
        return Effects{static_cast<std::uint32_t>((bldcnt >> 6) & 3), std::min(bldalpha & 31, 16),
                       std::min((bldalpha >> 8) & 31, 16), std::min(bldy & 31, 16)};
    }

    std::uint16_t colour(CandidateSlot t, CandidateSlot b) const {
        if (!t.first_target()) return t.colour();
        const bool t_obj = t.layer() == kLayerObj;
        const bool alpha_ok = b.filled() && b.second_target() && !(t_obj && b.layer() == kLayerObj);
        // A semi-transparent object blends whatever the effect field says.
        if (alpha_ok && (t.semi_transparent() || effect == 1))
            return alpha_blend(t.colour(), b.colour(), eva, evb);
        if (effect == 2) return brighten(t.colour(), evy);
        if (effect == 3) return darken(t.colour(), evy);
        return t.colour();
    }
    // As rgb24 of colour(t, b); `alpha` is the table of eva and evb. The
    // computed form is for the high-resolution resolve (see rgb24_computed).
    template <bool Computed>
    std::uint32_t rgb24(CandidateSlot t, CandidateSlot b, const AlphaTable& alpha) const {
        const auto out = [](std::uint16_t c) { return Computed ? rgb24_computed(c) : kRgb24.v[c & 0x7FFF]; };
        if (!t.first_target()) return out(t.colour());
        const bool t_obj = t.layer() == kLayerObj;
        const bool alpha_ok = b.filled() && b.second_target() && !(t_obj && b.layer() == kLayerObj);
        if (alpha_ok && (t.semi_transparent() || effect == 1)) return alpha.rgb24(t.colour(), b.colour());
        if (effect == 2) return out(brighten(t.colour(), evy));
        if (effect == 3) return out(darken(t.colour(), evy));
        return out(t.colour());
    }
};

}  // namespace gba::compose
