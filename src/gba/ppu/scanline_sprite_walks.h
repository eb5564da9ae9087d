// One sprite on one line: its OAM entry decoded, where its texels lie, and
// the walks along its columns, for the object stage's paths.
#pragma once

#include <algorithm>
#include <cstdint>
#include <type_traits>

#include "gba/ppu/scanline_line_state.h"

namespace gba::scanline::sprite_walks {

constexpr std::uint32_t kObjBase = 0x10000;
constexpr std::uint32_t kVramEnd = 0x18000;

struct Sprite {
    std::uint16_t attr0, attr1, attr2;
    std::int32_t x, w, h;
    std::int32_t dy;  // line within the bounding box
};

// Decodes entry i but for the line; false when it is hidden, of shape 3 or
// below tile 512 in a bitmap mode. `box` is the height of its box.
inline bool decode_entry(const std::uint8_t* oam, int i, std::uint16_t dispcnt, Sprite& sp, std::int32_t& box) {
    const std::uint8_t* e = oam + i * 8;
    sp.attr0 = rd16(e, 0);
    if ((sp.attr0 & 0x300) == 0x200) return false;  // hidden
    const std::uint32_t shape = sp.attr0 >> 14;
    if (shape == 3) return false;
    sp.attr2 = rd16(e, 4);
    if ((dispcnt & 7) > 2 && !(sp.attr2 & 0x200)) return false;
    sp.attr1 = rd16(e, 2);
    const std::uint32_t size = sp.attr1 >> 14;
    sp.w = kSpriteWH[shape][size][0];
    sp.h = kSpriteWH[shape][size][1];
    box = (sp.attr0 & 0x300) == 0x300 ? 2 * sp.h : sp.h;
    sp.x = static_cast<std::int32_t>(static_cast<std::uint32_t>(sp.attr1) << 23) >> 23;
    return true;
}

// The line within the box of a sprite whose top is attr0's Y: Y counts
// modulo 256, so a box near the bottom also covers the top lines, as does
// any Y of 160 or more.
inline std::int32_t line_in_box(std::uint16_t attr0, std::uint32_t line) {
    return static_cast<std::int32_t>((line - (attr0 & 0xFFu)) & 0xFFu);
}

// Decodes entry i; false when decode_entry refuses it or it is not on this line.
inline bool decode_sprite(const std::uint8_t* oam, int i, std::uint32_t line, std::uint16_t dispcnt, Sprite& sp) {
    std::int32_t box = 0;
    if (!decode_entry(oam, i, dispcnt, sp, box)) return false;
    sp.dy = line_in_box(sp.attr0, line);
    return sp.dy < box;
}

// Texel (tx, ty) of a sprite as a palette index into the object palette; 0 = transparent.
struct TexelFetch {
    const std::uint8_t* vram;
    std::uint32_t base;  // 0x10000 + T x 32
    std::uint32_t row_stride;  // bytes per row of 8x8 tiles
    std::uint32_t bank;  // bank x 16 for 16-colour sprites
    // For regular sprites: bytes per texel row of a tile, and h - 1 where
    // flipped vertically (heights are powers of two, so the flipped row of
    // dy is dy ^ (h - 1)), else 0.
    std::uint32_t row_bytes, row_flip;
    bool colour256;

    inline std::uint32_t operator()(std::uint32_t tx, std::uint32_t ty) const {
        if (colour256) {
            const std::uint32_t a =
                base + (ty >> 3) * row_stride + (tx >> 3) * 64 + (ty & 7) * 8 + (tx & 7);
            return a < kVramEnd ? vram[a] : 0;
        }
        const std::uint32_t a =
            base + (ty >> 3) * row_stride + (tx >> 3) * 32 + (ty & 7) * 4 + (tx & 7) / 2;
        if (a >= kVramEnd) return 0;
        const std::uint32_t nib = (vram[a] >> ((tx & 1) * 4)) & 15;
        return nib ? bank + nib : 0;
    }
};

inline TexelFetch texel_fetch(const Sprite& sp, std::uint16_t dispcnt, const std::uint8_t* vram) {
    TexelFetch f;
    f.vram = vram;
    f.colour256 = sp.attr0 & 0x2000;
    std::uint32_t tile = sp.attr2 & 0x3FFu;
    // Two-dimensional 256-colour sprites ignore the tile number's low bit.
    if (f.colour256 && !(dispcnt & 0x40)) tile &= ~1u;
    f.base = kObjBase + tile * 32;
    const std::uint32_t tile_bytes = f.colour256 ? 64 : 32;
    f.row_stride = (dispcnt & 0x40) ? static_cast<std::uint32_t>(sp.w / 8) * tile_bytes : 1024;
    f.bank = (sp.attr2 >> 12) * 16u;
    f.row_bytes = tile_bytes / 8;
    f.row_flip = !(sp.attr0 & 0x100) && (sp.attr1 & 0x2000) ? static_cast<std::uint32_t>(sp.h - 1) : 0u;
    return f;
}

// The first tile's row word address of line dy of a regular sprite's box.
inline std::uint32_t sprite_row_address(const TexelFetch& f, std::int32_t dy) {
    const std::uint32_t ty = static_cast<std::uint32_t>(dy) ^ f.row_flip;
    return f.base + (ty >> 3) * f.row_stride + (ty & 7) * f.row_bytes;
}

inline std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Narrows steps [k0, k1) to those with lo <= start + k * step < hi.
inline void inside_steps(std::int64_t start, std::int64_t step, std::int64_t lo, std::int64_t hi,
                         std::int64_t& k0, std::int64_t& k1) {
    if (step == 0) {
        if (start < lo || start >= hi) k1 = k0;
        return;
    }
    std::int64_t first, end;
    if (step > 0) {
        first = -floor_div(start - lo, step);   // ceil((lo - start) / step)
        end = -floor_div(start - hi, step);     // ceil((hi - start) / step)
    } else {
        first = floor_div(hi - start, step) + 1;
        end = floor_div(lo - start, step) + 1;
    }
    k0 = std::max(k0, first);
    k1 = std::min(k1, end);
}

// The box columns c..end-1 of an affine sprite whose texel can lie inside
// it, with the texel coordinates (8.8, from the centre) at column c.
struct AffineWalk {
    std::int32_t c, end;
    std::int32_t sx, sy, pa, pc;
    std::int32_t hw, hh;  // half width and height

    void skip(std::int32_t n) {
        c += n;
        sx += pa * n;
        sy += pc * n;
    }
};

// The walk of an affine sprite on screen columns xmin..xmax-1; empty (c ==
// end) when no column can show a texel.
inline AffineWalk affine_walk(const Sprite& sp, const std::uint8_t* oam, std::int32_t xmin, std::int32_t xmax) {
    const bool dbl = sp.attr0 & 0x200;
    const std::int32_t bw = dbl ? 2 * sp.w : sp.w;
    const std::int32_t bh = dbl ? 2 * sp.h : sp.h;
    const std::uint8_t* grp = oam + ((sp.attr1 >> 9) & 31) * 32;
    const std::int32_t pa = static_cast<std::int16_t>(rd16(grp, 6));
    const std::int32_t pb = static_cast<std::int16_t>(rd16(grp, 14));
    const std::int32_t pc = static_cast<std::int16_t>(rd16(grp, 22));
    const std::int32_t pd = static_cast<std::int16_t>(rd16(grp, 30));
    const std::int32_t iy = sp.dy - bh / 2;
    const std::int32_t c0 = std::max(0, xmin - sp.x);  // first column of the box that is drawn
    const std::int32_t c1 = std::min(bw, xmax - sp.x);
    const std::int32_t hw = sp.w / 2, hh = sp.h / 2;
    AffineWalk a{0, 0, 0, 0, pa, pc, hw, hh};
    if (c0 >= c1) return a;
    const std::int32_t ix0 = -bw / 2 + c0;
    // Only the columns whose texel lies inside the sprite are walked.
    std::int64_t k0 = 0, k1 = c1 - c0;
    inside_steps(pa * ix0 + pb * iy, pa, -hw * 256, hw * 256, k0, k1);
    inside_steps(pc * ix0 + pd * iy, pc, -hh * 256, hh * 256, k0, k1);
    if (k0 >= k1) return a;
    a.c = c0 + static_cast<std::int32_t>(k0);
    a.end = c0 + static_cast<std::int32_t>(k1);
    a.sx = pa * (ix0 + static_cast<std::int32_t>(k0)) + pb * iy;
    a.sy = pc * (ix0 + static_cast<std::int32_t>(k0)) + pd * iy;
    return a;
}

// Calls emit(screen_x, palette_index) for each column of the walk whose
// texel lies inside the sprite.
template <class Emit>
inline void walk_affine(const Sprite& sp, const TexelFetch& fetch, AffineWalk a, Emit&& emit) {
    // One loop per colour depth, so the depth is not tested per texel.
    const auto walk = [&](auto colour256) {
        TexelFetch f = fetch;
        f.colour256 = colour256;
        for (; a.c < a.end; ++a.c, a.sx += a.pa, a.sy += a.pc) {
            const std::int32_t tx = a.hw + (a.sx >> 8);
            const std::int32_t ty = a.hh + (a.sy >> 8);
            if (static_cast<std::uint32_t>(tx) >= static_cast<std::uint32_t>(sp.w) ||
                static_cast<std::uint32_t>(ty) >= static_cast<std::uint32_t>(sp.h))
                continue;
            emit(sp.x + a.c, f(static_cast<std::uint32_t>(tx), static_cast<std::uint32_t>(ty)));
        }
    };
    if (fetch.colour256)
        walk(std::true_type{});
    else
        walk(std::false_type{});
}

// Calls row(screen_x, word, n) for each stretch of a regular sprite's line
// inside one 8x8 tile on screen columns xmin..xmax-1: n texels from
// screen_x, the first in word's low bits (4 or 8 a texel).
template <class Row>
inline void walk_regular_rows(const Sprite& sp, const TexelFetch& fetch, std::int32_t xmin, std::int32_t xmax,
                              Row&& row_of) {
    const bool hflip = sp.attr1 & 0x1000;
    const std::int32_t i0 = std::max(0, xmin - sp.x);
    const std::int32_t i1 = std::min(sp.w, xmax - sp.x);
    // One row word per 8x8 tile; a flipped sprite mirrors the word, so
    // screen order is always word order from the first column drawn.
    const std::uint32_t tile_bytes = fetch.colour256 ? 64 : 32;
    const std::uint32_t bits = fetch.colour256 ? 8 : 4;
    const std::uint32_t row = sprite_row_address(fetch, sp.dy);
    for (std::int32_t i = i0; i < i1;) {
        const auto tx = static_cast<std::uint32_t>(hflip ? sp.w - 1 - i : i);
        const std::uint32_t a = row + (tx >> 3) * tile_bytes;
        std::uint64_t word = 0;
        if (a < kVramEnd) {
            word = fetch.colour256 ? static_cast<std::uint64_t>(rd32(fetch.vram, a)) |
                                         (static_cast<std::uint64_t>(rd32(fetch.vram, a + 4)) << 32)
                                   : rd32(fetch.vram, a);
            if (hflip) word = fetch.colour256 ? __builtin_bswap64(word) : mirror_nibbles(static_cast<std::uint32_t>(word));
        }
        const std::uint32_t col = hflip ? 7 - (tx & 7) : (tx & 7);
        const std::int32_t n = std::min<std::int32_t>(static_cast<std::int32_t>(8 - col), i1 - i);
        row_of(sp.x + i, word >> (col * bits), n);
        i += n;
    }
}

// One byte a texel of a tile row's word, 1 where the texel is not
// transparent: eight texels of 4 or 8 bits from the low ones.
inline std::uint64_t opaque_lanes(std::uint64_t word, bool colour256) {
    std::uint64_t x = word;
    if (!colour256) {
        // Nibble k to byte k.
        x &= 0xFFFFFFFFu;
        x = (x | (x << 16)) & 0x0000FFFF0000FFFFull;
        x = (x | (x << 8)) & 0x00FF00FF00FF00FFull;
        x = (x | (x << 4)) & 0x0F0F0F0F0F0F0F0Full;
    }
    x |= x >> 4;
    x |= x >> 2;
    x |= x >> 1;
    return x & 0x0101010101010101ull;
}

}  // namespace gba::scanline::sprite_walks
