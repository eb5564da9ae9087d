// Bitmap rows straight to the output, for rows that show nothing else.
#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "gba/ppu/scanline_bitmap.h"
#include "gba/ppu/scanline_lanes.h"
#include "gba/ppu/scanline_line_state.h"

namespace gba::scanline {

AffineStart affine_start(const std::uint8_t* regs, int n, std::uint32_t line, std::uint32_t left) {
    const std::uint32_t b = 0x20 + 0x10 * static_cast<std::uint32_t>(n - 2);
    const std::int32_t pa = static_cast<std::int16_t>(rd16(regs, b + 0));
    const std::int32_t pb = static_cast<std::int16_t>(rd16(regs, b + 2));
    const std::int32_t pc = static_cast<std::int16_t>(rd16(regs, b + 4));
    const std::int32_t pd = static_cast<std::int16_t>(rd16(regs, b + 6));
    const std::int32_t x0 = sign_extend28(rd32(regs, b + 8));
    const std::int32_t y0 = sign_extend28(rd32(regs, b + 12));
    // 32-bit wrapping arithmetic, done unsigned to stay defined.
    // Output column 0 lies `left` columns before screen column 0.
    const auto sx = static_cast<std::int32_t>(static_cast<std::uint32_t>(x0) +
                                              line * static_cast<std::uint32_t>(pb) -
                                              left * static_cast<std::uint32_t>(pa));
    const auto sy = static_cast<std::int32_t>(static_cast<std::uint32_t>(y0) +
                                              line * static_cast<std::uint32_t>(pd) -
                                              left * static_cast<std::uint32_t>(pc));
    return AffineStart{sx, sy, pa, pc};
}

namespace {

// The colours a row straight from the bitmap shows: the bitmap's in
// columns first..end-1 (column first at `at`), the backdrop's elsewhere.
struct BitmapRow {
    const std::uint8_t* vram;
    const std::uint8_t* palette;
    std::uint32_t bpp, at;
    int first, end;
    std::uint16_t backdrop;

    // Index 0 of a paletted bitmap is transparent and shows the backdrop,
    // which is palette colour 0.
    std::uint16_t colour(int x) const {
        if (x < first || x >= end) return backdrop;
        const std::uint32_t i = at + static_cast<std::uint32_t>(x - first) * bpp;
        return bpp == 2 ? rd16(vram, i) : rd16(palette, vram[i] * 2u);
    }
};

// The colours of columns x..x+15 where only some lie in the bitmap's
// span, in the lane order rgb24_sixteen takes.
[[gnu::target("avx2"), gnu::noinline]] void mixed_sixteen(const BitmapRow r, int x, std::uint16_t* out) {
    alignas(32) std::uint16_t one[16];
    for (int i = 0; i < 16; ++i) one[i] = r.colour(x + i);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                        _mm256_permute4x64_epi64(_mm256_load_si256(reinterpret_cast<const __m256i*>(one)), 0xD8));
}

// The colours of sixteen columns inside the bitmap's span, the first at
// `at`, in the lane order rgb24_sixteen takes.
template <bool Paletted>
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i span_sixteen(const std::uint8_t* at,
                                                                        const std::uint8_t* palette) {
    if constexpr (!Paletted)
        return _mm256_permute4x64_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)), 0xD8);
    // Each lane reads 32 bits from its colour on; palette colour 255 is
    // still two bytes short of the palette's end.
    const auto* colours = reinterpret_cast<const int*>(palette);
    const __m256i low16 = _mm256_set1_epi32(0xFFFF);
    const __m256i lo =
        _mm256_i32gather_epi32(colours, _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at))), 2);
    const __m256i hi = _mm256_i32gather_epi32(
        colours, _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at + 8))), 2);
    return _mm256_packus_epi32(_mm256_and_si256(lo, low16), _mm256_and_si256(hi, low16));
}

// The output bytes of columns x..x+15; `back` is the backdrop's.
template <bool Paletted>
[[gnu::target("avx2"), gnu::always_inline]] inline SixteenRgb bitmap_sixteen(const BitmapRow& r, int x,
                                                                             const SixteenRgb& back) {
    if (x >= r.end || x + 16 <= r.first) return back;
    if (x >= r.first && x + 16 <= r.end)
        return rgb24_sixteen(span_sixteen<Paletted>(r.vram + r.at + static_cast<std::uint32_t>(x - r.first) * r.bpp,
                                                    r.palette));
    alignas(32) std::uint16_t mixed[16];
    mixed_sixteen(r, x, mixed);
    return rgb24_sixteen(_mm256_load_si256(reinterpret_cast<const __m256i*>(mixed)));
}

// Takes `r` by value: the row's stores cannot be taken to change it.
template <bool Paletted>
[[gnu::target("avx2")]] void write_bitmap_row(std::uint8_t* row, const BitmapRow r, int first, int end) {
    const SixteenRgb back = rgb24_sixteen(_mm256_set1_epi16(static_cast<short>(r.backdrop)));
    int x = first;
    if (end - x < 16) {
        std::uint8_t out[52];
        store_sixteen_loose(out, bitmap_sixteen<Paletted>(r, x, back));
        std::memcpy(row + 3 * x, out, 3 * static_cast<std::size_t>(end - x));
        return;
    }
    // A loose block's last four bytes land on columns x + 16 and x + 17,
    // which later blocks write again. Blocks wholly inside the span go
    // straight from the bitmap.
    constexpr std::uint32_t kBytes = Paletted ? 1 : 2;
    const int stop = std::min(r.end - 16, end - 18);
    while (end - x >= 18) {
        if (x >= r.first && x <= stop) {
            const std::uint8_t* at = r.vram + r.at + static_cast<std::uint32_t>(x - r.first) * kBytes;
            for (; x <= stop; x += 16, at += 16 * kBytes)
                store_sixteen_loose(row + 3 * x, rgb24_sixteen(span_sixteen<Paletted>(at, r.palette)));
            continue;
        }
        store_sixteen_loose(row + 3 * x, bitmap_sixteen<Paletted>(r, x, back));
        x += 16;
    }
    if (end - x >= 16) {
        store_sixteen_exact(row + 3 * x, bitmap_sixteen<Paletted>(r, x, back));
        x += 16;
    }
    // Writes the columns before again, with the same bytes.
    if (x < end) store_sixteen_exact(row + 3 * (end - 16), bitmap_sixteen<Paletted>(r, end - 16, back));
}

// As write_bitmap_row where the bitmap covers all of at least sixteen
// columns, the first at `at`: the same stores, with no backdrop.
template <bool Paletted>
[[gnu::target("avx2")]] void write_covered_row(std::uint8_t* row, const std::uint8_t* at, const std::uint8_t* palette,
                                               int first, int end) {
    constexpr std::uint32_t kBytes = Paletted ? 1 : 2;
    int x = first;
    for (; end - x >= 18; x += 16, at += 16 * kBytes)
        store_sixteen_loose(row + 3 * x, rgb24_sixteen(span_sixteen<Paletted>(at, palette)));
    if (end - x >= 16) {
        store_sixteen_exact(row + 3 * x, rgb24_sixteen(span_sixteen<Paletted>(at, palette)));
        x += 16;
        at += 16 * kBytes;
    }
    if (x < end)
        store_sixteen_exact(row + 3 * (end - 16),
                            rgb24_sixteen(span_sixteen<Paletted>(at - static_cast<std::uint32_t>(16 - (end - x)) * kBytes,
                                                                 palette)));
}

}  // namespace

bool draw_bitmap_row(int first, int end, std::uint8_t* row, std::uint32_t line, std::uint16_t dispcnt,
                     const std::uint8_t* regs, const std::uint8_t* vram, const std::uint8_t* palette) {
    const std::uint32_t mode = dispcnt & 7;
    const std::uint16_t bldcnt = rd16(regs, 0x50);
    // BG2 and the backdrop are the only possible first targets.
    if (mode < 3 || mode > 5 || (((bldcnt >> 6) & 3) != 0 && (bldcnt & 0x24) != 0)) return false;
    const BitmapPage b = bitmap_page(mode, dispcnt);
    BitmapRow r{vram, palette, b.bpp, 0, first, first, rd16(palette, 0)};
    if (dispcnt & 0x400) {
        const UnscaledSpan u = unscaled_span(b, affine_start(regs, 2, line, 0), first, end);
        if (!u.unscaled) return false;
        if (u.first < u.end) {
            r.at = u.at(b);
            r.first = u.first;
            r.end = u.end;
        }
    }
    if (r.first == first && r.end >= end && end - first >= 16) {
        if (b.bpp == 1)
            write_covered_row<true>(row, vram + r.at, palette, first, end);
        else
            write_covered_row<false>(row, vram + r.at, palette, first, end);
        return true;
    }
    if (b.bpp == 1)
        write_bitmap_row<true>(row, r, first, end);
    else
        write_bitmap_row<false>(row, r, first, end);
    return true;
}

void render_bitmap_columns(std::uint8_t* row, std::uint32_t line, std::uint16_t dispcnt,
                           const std::uint8_t* registers, const std::uint8_t* vram, const std::uint8_t* oam,
                           const std::uint8_t* palette, std::uint32_t first, std::uint32_t end) {
    if (scanline_vector_paths() &&
        draw_bitmap_row(static_cast<int>(first), static_cast<int>(end), row, line, dispcnt, registers, vram, palette))
        return;
    render_native_columns(row, line, dispcnt, registers, vram, oam, palette, first, end);
}

}  // namespace gba::scanline
