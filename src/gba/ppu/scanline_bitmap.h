// The bitmap pages and an unscaled row's span, for the straight bitmap
// rows.
#pragma once

#include <algorithm>
#include <cstdint>

#include "gba/ppu/scanline_affine_start.h"

namespace gba::scanline {

struct BitmapPage {
    std::int32_t width, height;
    std::uint32_t base, bpp;
};

inline BitmapPage bitmap_page(std::uint32_t mode, std::uint16_t dispcnt) {
    return BitmapPage{mode == 5 ? 160 : 240, mode == 5 ? 128 : 160, (mode != 3 && (dispcnt & 0x10)) ? 0xA000u : 0u,
                      mode == 4 ? 1u : 2u};
}

// Unscaled and unrotated (the common case): one bitmap row, one pixel per
// column. Far from the 32-bit wrap, column x reads bitmap column x0 + x of
// row py, so only columns first..end-1 of begin..columns-1 show it.
struct UnscaledSpan {
    bool unscaled;
    int first, end;  // empty where the row lies off the bitmap
    std::int32_t x0, py;

    // The address of column `first`, where the span is not empty.
    std::uint32_t at(const BitmapPage& b) const {
        return b.base + (static_cast<std::uint32_t>(py) * static_cast<std::uint32_t>(b.width) +
                         static_cast<std::uint32_t>(x0 + first)) * b.bpp;
    }
};

inline UnscaledSpan unscaled_span(const BitmapPage& b, const AffineStart& a, int begin, int columns) {
    constexpr std::int32_t kFar = 1 << 29;
    if (a.pa != 0x100 || a.pc != 0 || a.sx <= -kFar || a.sx >= kFar) return UnscaledSpan{false, 0, 0, 0, 0};
    const std::int32_t py = a.sy >> 8;
    const std::int32_t x0 = a.sx >> 8;
    if (py < 0 || py >= b.height) return UnscaledSpan{true, begin, begin, x0, py};
    const int first = std::max(begin, -x0);
    const int end = static_cast<int>(std::min<std::int64_t>(columns, std::int64_t{b.width} - x0));
    return UnscaledSpan{true, first, std::max(first, end), x0, py};
}

}  // namespace gba::scanline
