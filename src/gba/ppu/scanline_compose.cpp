// Window mask, colour special effects and the 24-bit row output; the
// entry points that run the stages in order, for the native row and for
// the widened view.
#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "gba/ppu/scanline_compose.h"
#include "gba/ppu/scanline_lanes.h"
#include "gba/ppu/scanline_line_state.h"
#include "gba/ppu/widescreen_hooks.h"

namespace gba::scanline {
namespace {

struct WindowSpan {
    bool covers;
    std::int32_t left, right;
};

WindowSpan window_span(std::uint16_t h, std::uint16_t v, std::uint32_t line) {
    const std::uint32_t top = v >> 8, bottom = v & 0xFF;
    bool covers = line >= top;
    if (covers && !(bottom > 160 || bottom < top)) covers = line < bottom;
    const std::int32_t left = h >> 8;
    std::int32_t right = h & 0xFF;
    if (right > 240 || right < left) right = 240;
    return WindowSpan{covers, left, right};
}

// As Effects::rgb24 with the effect a constant. Objects form one layer, so
// the top and second slots of a row are never both objects.
template <std::uint32_t Effect>
inline std::uint32_t row_rgb24(const compose::Effects& fx, CandidateSlot t, CandidateSlot b,
                               const compose::AlphaTable& alpha) {
    const auto out = [](std::uint16_t c) { return compose::kRgb24.v[c & 0x7FFF]; };
    if (!t.first_target()) return out(t.colour());
    if (b.filled() && b.second_target() && (Effect == 1 || t.semi_transparent()))
        return alpha.rgb24(t.colour(), b.colour());
    if (Effect == 2) return out(compose::brighten(t.colour(), fx.evy));
    if (Effect == 3) return out(compose::darken(t.colour(), fx.evy));
    return out(t.colour());
}

}  // namespace

// Margin columns are never inside window 0, window 1 or the object window.
template <bool Wide>
void build_window_mask(LineState& s, std::uint32_t line, std::uint16_t dispcnt,
                       const std::uint8_t* regs, const std::uint8_t* vram,
                       const std::uint8_t* oam) {
    const auto width = static_cast<std::size_t>(s.columns<Wide>());
    if (!(dispcnt & 0xE000)) {
        s.windowed = false;
        std::memset(s.mask, 0x3F, width);
        return;
    }
    s.windowed = true;
    const std::uint16_t winin = rd16(regs, 0x48), winout = rd16(regs, 0x4A);
    const auto outside = static_cast<std::uint8_t>(winout & 0x3F);
    std::memset(s.mask, outside, width);
    std::uint8_t* screen = s.mask + s.origin<Wide>();
    if (dispcnt & 0x8000)
        mark_object_window<Wide>(s, line, dispcnt, vram, oam, static_cast<std::uint8_t>((winout >> 8) & 0x3F));
    // Window 1 then window 0, so window 0 wins where both are inside.
    for (int w = 1; w >= 0; --w) {
        if (!(dispcnt & (0x2000 << w))) continue;
        const WindowSpan span = window_span(rd16(regs, 0x40 + 2 * w), rd16(regs, 0x44 + 2 * w), line);
        if (!span.covers) continue;
        const auto inside = static_cast<std::uint8_t>((winin >> (8 * w)) & 0x3F);
        for (std::int32_t x = span.left; x < span.right; ++x) screen[x] = inside;
    }
    if (Wide && g_ws_tilemap_provider && s.width > kWidth) {
        // With the margin hook, margins follow a uniform screen mask and
        // otherwise show only the backdrop.
        const std::uint8_t first = screen[0];
        const bool uniform = std::all_of(screen, screen + kWidth, [first](std::uint8_t m) { return m == first; });
        const std::uint8_t margin = uniform ? first : 0;
        std::memset(s.mask, margin, static_cast<std::size_t>(s.left));
        std::memset(screen + kWidth, margin, width - static_cast<std::size_t>(s.left) - kWidth);
    }
}

// Columns from..to-1 of a row whose last column is `last`, written left to
// right: every pixel but the row's last in one store that also writes the
// next pixel's first byte. The object layer is merged here, as offer would,
// so the slots are not stored and read back once more; outside the columns
// the sprites touch it holds only kSlotNone. One function per case, so each
// pixel loop is compiled on its own.
template <bool Objects, bool Windowed, std::uint32_t Effect>
[[gnu::noinline]] void compose_span(const LineState& s, std::uint8_t* row, int from, int to, int last,
                                    const compose::Effects& fx, const compose::AlphaTable& alpha) {
    const auto rgb = [&s, &fx, &alpha](int x) {
        if constexpr (!Objects) {
            const CandidateSlot t = low_slot(s.top[x]);
            // With no effect selected only semi-transparent objects can
            // blend; the second slot is read only for them.
            if (Effect == 0 && !t.semi_transparent()) return compose::kRgb24.v[t.colour() & 0x7FFF];
            return row_rgb24<Effect>(fx, t, low_slot(s.second[x]), alpha);
        }
        const std::uint32_t top = s.top[x];
        const std::uint32_t o = (!Windowed || (s.mask[x] & 0x10)) ? s.objects[x] : kObjectNone;
        const CandidateSlot t = low_slot(o < top ? o : top);
        // The second place is read only where it can show (see tops_only).
        if (Effect == 0 && !t.semi_transparent()) return compose::kRgb24.v[t.colour() & 0x7FFF];
        const std::uint32_t hi = o < top ? top : o;
        const std::uint32_t second = s.second[x];
        return row_rgb24<Effect>(fx, t, low_slot(hi < second ? hi : second), alpha);
    };
    for (int x = from, stop = std::min(to, last); x < stop; ++x) {
        const std::uint32_t v = rgb(x);
        std::memcpy(row + 3 * x, &v, 4);
    }
    if (to <= last) return;
    const std::uint32_t v = rgb(last);
    std::memcpy(row + 3 * last, &v, 3);
}

// One channel in 32-bit lanes, as compose::alpha_blend, brighten and
// darken compute it; `most` is the channel's largest value.
[[gnu::target("avx2")]] inline __m256i alpha_lanes(__m256i t, __m256i b, __m256i most, __m256i eva, __m256i evb) {
    const __m256i sum = _mm256_add_epi32(_mm256_mullo_epi32(t, eva), _mm256_mullo_epi32(b, evb));
    return _mm256_min_epi32(most, _mm256_srli_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(8)), 4));
}
[[gnu::target("avx2")]] inline __m256i brighten_lanes(__m256i v, __m256i most, __m256i evy) {
    const __m256i up = _mm256_mullo_epi32(_mm256_sub_epi32(most, v), evy);
    return _mm256_add_epi32(v, _mm256_srli_epi32(_mm256_add_epi32(up, _mm256_set1_epi32(8)), 4));
}
[[gnu::target("avx2")]] inline __m256i darken_lanes(__m256i v, __m256i evy) {
    const __m256i down = _mm256_mullo_epi32(v, evy);
    return _mm256_sub_epi32(v, _mm256_srli_epi32(_mm256_add_epi32(down, _mm256_set1_epi32(7)), 4));
}

// The top slots of columns x..x+7 with the objects merged where the mask
// shows them.
template <bool Objects, bool Windowed>
[[gnu::target("avx2")]] inline __m256i top_with_objects(const LineState& s, int x) {
    const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s.top + x));
    if constexpr (!Objects) return t;
    __m256i o = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s.objects + x));
    if constexpr (Windowed) {
        const __m256i m = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s.mask + x)));
        o = _mm256_or_si256(o, _mm256_cmpeq_epi32(_mm256_and_si256(m, _mm256_set1_epi32(0x10)), _mm256_setzero_si256()));
    }
    return _mm256_min_epu32(o, t);
}

// The output bytes of the top colours of columns x..x+15.
template <bool Objects, bool Windowed>
[[gnu::target("avx2")]] inline SixteenRgb top_colours_sixteen(const LineState& s, int x) {
    const __m256i low16 = _mm256_set1_epi32(0xFFFF);
    const __m256i a = top_with_objects<Objects, Windowed>(s, x);
    const __m256i b = top_with_objects<Objects, Windowed>(s, x + 8);
    return rgb24_sixteen(_mm256_packus_epi32(_mm256_and_si256(a, low16), _mm256_and_si256(b, low16)));
}

// The output bytes of columns x..x+7 as compose_span computes them: the
// first twelve of each 128-bit half are four pixels, the rest zero.
template <bool Objects, bool Windowed, std::uint32_t Effect>
[[gnu::target("avx2")]] inline __m256i compose_eight_avx2(const LineState& s, int x, __m256i eva, __m256i evb,
                                                          __m256i evy) {
    const __m256i c31 = _mm256_set1_epi32(31), c63 = _mm256_set1_epi32(63);
    const __m256i first_bit = _mm256_set1_epi32(static_cast<int>(kSlotFirstTarget));
    const __m256i semi_bit = _mm256_set1_epi32(static_cast<int>(kSlotSemiTransparent));
    const __m256i below_bits = _mm256_set1_epi32(static_cast<int>(kSlotFilled | kSlotSecondTarget));
    // Bytes 0-2 of each 32-bit lane, packed to the front of each 128-bit half.
    const __m256i pack24 = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5,
                                            6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    // The top and second slots, with the objects merged: the smaller of
    // an object and the top is the top, the larger competes for second.
    // Without either nothing blends, and a tops-only row (no object layer,
    // no effect) may have left the second places unwritten.
    __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s.top + x));
    __m256i b = _mm256_setzero_si256();
    if constexpr (Objects || Effect != 0) b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s.second + x));
    if constexpr (Objects) {
        __m256i o = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s.objects + x));
        if constexpr (Windowed) {
            // Columns whose mask hides objects see no object.
            const __m256i m = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s.mask + x)));
            o = _mm256_or_si256(o, _mm256_cmpeq_epi32(_mm256_and_si256(m, _mm256_set1_epi32(0x10)),
                                                      _mm256_setzero_si256()));
        }
        b = _mm256_min_epu32(b, _mm256_max_epu32(o, t));
        t = _mm256_min_epu32(o, t);
    }
    // The channels out: red, green and blue in bytes 0-2.
    __m256i v;
    if constexpr (!Objects && Effect == 0) {
        // Only objects are semi-transparent, so nothing blends.
        v = _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(t, c31),
                                            _mm256_and_si256(_mm256_slli_epi32(t, 3), _mm256_set1_epi32(0x1F00))),
                            _mm256_and_si256(_mm256_slli_epi32(t, 6), _mm256_set1_epi32(0x1F0000)));
    } else {
        const __m256i tr = _mm256_and_si256(t, c31);
        const __m256i tg6 = _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi32(t, 4), _mm256_set1_epi32(0x3E)),
                                            _mm256_and_si256(_mm256_srli_epi32(t, 15), _mm256_set1_epi32(1)));
        const __m256i tb = _mm256_and_si256(_mm256_srli_epi32(t, 10), c31);
        __m256i r = tr, g6 = tg6, bl = tb;
        const __m256i first = _mm256_cmpeq_epi32(_mm256_and_si256(t, first_bit), first_bit);
        __m256i blend = _mm256_and_si256(first, _mm256_cmpeq_epi32(_mm256_and_si256(b, below_bits), below_bits));
        if constexpr (Effect != 1) blend = _mm256_and_si256(blend, _mm256_cmpeq_epi32(_mm256_and_si256(t, semi_bit), semi_bit));
        if constexpr (Effect == 2 || Effect == 3) {
            const __m256i shade = _mm256_andnot_si256(blend, first);
            __m256i sr, sg, sb;
            if constexpr (Effect == 2) {
                sr = brighten_lanes(tr, c31, evy), sg = brighten_lanes(tg6, c63, evy), sb = brighten_lanes(tb, c31, evy);
            } else {
                sr = darken_lanes(tr, evy), sg = darken_lanes(tg6, evy), sb = darken_lanes(tb, evy);
            }
            r = _mm256_blendv_epi8(r, sr, shade);
            g6 = _mm256_blendv_epi8(g6, sg, shade);
            bl = _mm256_blendv_epi8(bl, sb, shade);
        }
        if (!_mm256_testz_si256(blend, blend)) {
            const __m256i br = _mm256_and_si256(b, c31);
            const __m256i bg6 = _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi32(b, 4), _mm256_set1_epi32(0x3E)),
                                                _mm256_and_si256(_mm256_srli_epi32(b, 15), _mm256_set1_epi32(1)));
            const __m256i bb = _mm256_and_si256(_mm256_srli_epi32(b, 10), c31);
            r = _mm256_blendv_epi8(r, alpha_lanes(tr, br, c31, eva, evb), blend);
            g6 = _mm256_blendv_epi8(g6, alpha_lanes(tg6, bg6, c63, eva, evb), blend);
            bl = _mm256_blendv_epi8(bl, alpha_lanes(tb, bb, c31, eva, evb), blend);
        }
        v = _mm256_or_si256(_mm256_or_si256(r, _mm256_slli_epi32(_mm256_srli_epi32(g6, 1), 8)),
                            _mm256_slli_epi32(bl, 16));
    }
    // Output bytes: each 5-bit channel v as (v << 3) | (v >> 2).
    return _mm256_shuffle_epi8(
        _mm256_or_si256(_mm256_slli_epi32(v, 3), _mm256_and_si256(_mm256_srli_epi32(v, 2), _mm256_set1_epi32(0x070707))),
        pack24);
}

// A whole native row of top colours (no effect, no semi-transparent
// object), in steps the compiler lays out without a loop.
template <bool Objects, bool Windowed>
[[gnu::target("avx2")]] inline void compose_top_row_avx2(const LineState& s, std::uint8_t* row) {
    static_assert(kWidth % 16 == 0);
#pragma GCC unroll 15
    for (int k = 0; k + 32 <= kWidth; k += 16) store_sixteen_loose(row + 3 * k, top_colours_sixteen<Objects, Windowed>(s, k));
    store_sixteen_exact(row + 3 * (kWidth - 16), top_colours_sixteen<Objects, Windowed>(s, kWidth - 16));
}
namespace {
[[gnu::target("avx2"), gnu::noinline]] void compose_tops_avx2(const LineState& s, std::uint8_t* row) {
    compose_top_row_avx2<false, false>(s, row);
}
}  // namespace

// As compose_span, eight columns at a time while whole blocks fit: the
// stores (16 bytes per four columns) stay before column `last`, which a
// later store rewrites, and a block ending on `last` is stored exactly.
// Returns the first column not written.
template <bool Objects, bool Windowed, std::uint32_t Effect>
[[gnu::target("avx2")]] int compose_span_avx2(const LineState& s, std::uint8_t* row, int from, int to, int last,
                                              const compose::Effects& fx) {
    const __m256i eva = _mm256_set1_epi32(fx.eva), evb = _mm256_set1_epi32(fx.evb), evy = _mm256_set1_epi32(fx.evy);
    int x = from;
    if constexpr (Effect == 0) {
        // With no semi-transparent object nothing blends and only the top
        // colours show: sixteen columns to one vector.
        if (!Objects || !s.semi_objects) {
            if (from == 0 && to == kWidth && last == kWidth - 1) {
                compose_top_row_avx2<Objects, Windowed>(s, row);
                return kWidth;
            }
            for (const int stop = std::min(to - 16, last - 17); x <= stop; x += 16)
                store_sixteen_loose(row + 3 * x, top_colours_sixteen<Objects, Windowed>(s, x));
            // Up to sixteen columns left at the row's end: its last sixteen
            // stored exactly, some a second time with the same bytes.
            if (x < to && to - x <= 16 && to == last + 1 && to - from >= 16) {
                store_sixteen_exact(row + 3 * (to - 16), top_colours_sixteen<Objects, Windowed>(s, to - 16));
                return to;
            }
        }
    }
    for (const int stop = std::min(to - 8, last - 9); x <= stop; x += 8) {
        const __m256i rgb = compose_eight_avx2<Objects, Windowed, Effect>(s, x, eva, evb, evy);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 3 * x), _mm256_castsi256_si128(rgb));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 3 * x + 12), _mm256_extracti128_si256(rgb, 1));
    }
    if (x + 8 == to && to == last + 1) {
        const __m256i rgb = compose_eight_avx2<Objects, Windowed, Effect>(s, x, eva, evb, evy);
        const __m128i high = _mm256_extracti128_si256(rgb, 1);
        const auto tail = static_cast<std::uint32_t>(_mm_extract_epi32(high, 2));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 3 * x), _mm256_castsi256_si128(rgb));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(row + 3 * x + 12), high);
        std::memcpy(row + 3 * x + 20, &tail, 4);
        x += 8;
    }
    return x;
}

template <bool Objects, bool Windowed, std::uint32_t Effect>
void compose_span_any(const LineState& s, std::uint8_t* row, int from, int to, int last, const compose::Effects& fx,
                      const compose::AlphaTable& alpha) {
    if (s.vector) from = compose_span_avx2<Objects, Windowed, Effect>(s, row, from, to, last, fx);
    if (from < to) compose_span<Objects, Windowed, Effect>(s, row, from, to, last, fx, alpha);
}

template <bool Objects, bool Windowed>
void compose_span(const LineState& s, std::uint8_t* row, int from, int to, int last, const compose::Effects& fx,
                  const compose::AlphaTable& alpha) {
    if (from >= to) return;
    switch (fx.effect) {
    case 0: compose_span_any<Objects, Windowed, 0>(s, row, from, to, last, fx, alpha); break;
    case 1: compose_span_any<Objects, Windowed, 1>(s, row, from, to, last, fx, alpha); break;
    case 2: compose_span_any<Objects, Windowed, 2>(s, row, from, to, last, fx, alpha); break;
    default: compose_span_any<Objects, Windowed, 3>(s, row, from, to, last, fx, alpha); break;
    }
}

template <bool Wide>
void compose_row(const LineState& s, std::uint8_t* row, const std::uint8_t* regs,
                 std::uint16_t dispcnt) {
    // A whole native row with no object layer and no effect shows its top
    // colours: straight there, past the span cases.
    if (!Wide && !s.has_objects && s.vector && !(s.bldcnt & 0xC0) && s.first == 0 && s.end == kWidth) {
        compose_tops_avx2(s, row);
        return;
    }
    const compose::Effects fx = compose::Effects::from(s.bldcnt, rd16(regs, 0x52), rd16(regs, 0x54));
    // Only alpha blending and semi-transparent objects read the table.
    static const compose::AlphaTable kUnread{};
    const compose::AlphaTable& alpha =
        fx.effect == 1 || s.semi_objects ? compose::alpha_table(fx.eva, fx.evb) : kUnread;
    const int first = s.first_column<Wide>();
    const int last = s.end_column<Wide>() - 1;
    const int end = last + 1;
    if (!s.has_objects) {
        compose_span<false, false>(s, row, first, end, last, fx, alpha);
    } else if (s.vector && fx.effect == 0 && !s.semi_objects) {
        // Only the top colours show, at nearly the same cost with objects
        // as without: one span, so its ends are not drawn pixel by pixel.
        if (s.windowed)
            compose_span<true, true>(s, row, first, end, last, fx, alpha);
        else
            compose_span<true, false>(s, row, first, end, last, fx, alpha);
    } else {
        compose_span<false, false>(s, row, first, s.objects_first, last, fx, alpha);
        if (s.windowed)
            compose_span<true, true>(s, row, s.objects_first, s.objects_end, last, fx, alpha);
        else
            compose_span<true, false>(s, row, s.objects_first, s.objects_end, last, fx, alpha);
        compose_span<false, false>(s, row, s.objects_end, end, last, fx, alpha);
    }
    // Pillarboxing blanks the side margins while any background is on.
    if (!Wide || s.width == kWidth || !(dispcnt & 0x0F00)) return;
    const bool blank_left = g_ws_pillarbox || g_ws_pillarbox_left;
    const bool blank_right = g_ws_pillarbox || g_ws_pillarbox_right;
    auto blank = [&](int c0, int c1) {
        std::memset(row + 3 * c0, 0, 3 * static_cast<std::size_t>(c1 - c0));
        if (s.frame)
            for (int c = c0; c < c1; ++c) s.frame->set_blank(static_cast<std::uint32_t>(c));
    };
    if (blank_left) blank(0, s.left);
    if (blank_right) blank(s.left + kWidth, s.width);
}

// Every column from the backdrop up: windows, backgrounds, objects, effects.
template <bool Wide>
void render_columns(LineState& s, std::uint8_t* row, std::uint32_t line, std::uint16_t dispcnt,
                    const std::uint8_t* registers, const std::uint8_t* vram,
                    const std::uint8_t* oam, const std::uint8_t* palette) {
    s.bldcnt = rd16(registers, 0x50);
    s.vector = scanline_vector_paths();
    s.sprites_checked = false;
    const std::uint32_t mode = dispcnt & 7;
    // A bitmap row with no window may not need the slots (see below); with
    // no objects either, render_scanline_columns tried it before the state.
    const bool bitmap = !Wide && s.vector && !(dispcnt & 0xE000) && mode >= 3 && mode <= 5;
    const bool objects = dispcnt & 0x1000;
    build_window_mask<Wide>(s, line, dispcnt, registers, vram, oam);
    if (Wide && s.frame)
        for (int x = 0; x < s.width; ++x) s.frame->window(static_cast<std::uint32_t>(x), s.mask[x]);
    const std::uint16_t backdrop = rd16(palette, 0);
    const auto backdrop_first = static_cast<std::uint8_t>((s.bldcnt >> 5) & 1);
    const auto backdrop_second = static_cast<std::uint8_t>((s.bldcnt >> 13) & 1);
    s.backdrop_slot =
        kBackdropRank |
        static_cast<std::uint32_t>(CandidateSlot::make(backdrop, kBackdropKey, kLayerBackdrop, 0, backdrop_second, 1).bits &
                                   kSlotLowBits);
    s.backdrop_first_bit = backdrop_first ? static_cast<std::uint32_t>(kSlotFirstTarget) : 0u;
    s.has_objects = false;
    s.semi_objects = false;
    s.tops_only = false;
    const bool objects_first = bitmap && objects;
    if (objects_first) {
        // Objects and backgrounds write different parts of the state, so
        // objects may go first, to learn whether the row needs the slots.
        draw_objects<Wide>(s, line, dispcnt, vram, oam, palette);
        if (!s.has_objects && draw_bitmap_row(s.first, s.end, row, line, dispcnt, registers, vram, palette)) return;
    }
    s.tops_only = !Wide && s.vector && !objects_first && !(s.bldcnt & 0xC0) && s.first == 0 && s.end == kWidth &&
                  !(objects && semi_objects_on_line<Wide>(s, line, dispcnt, oam));
    draw_backgrounds<Wide>(s, line, dispcnt, registers, vram, palette);
    if (objects && !objects_first) draw_objects<Wide>(s, line, dispcnt, vram, oam, palette);
    compose_row<Wide>(s, row, registers, dispcnt);
}

void render_native_columns(std::uint8_t* row, std::uint32_t line, std::uint16_t dispcnt,
                           const std::uint8_t* registers, const std::uint8_t* vram, const std::uint8_t* oam,
                           const std::uint8_t* palette, std::uint32_t first, std::uint32_t end) {
    LineState s;
    s.width = kWidth;
    s.left = 0;
    s.first = static_cast<int>(first);
    s.end = static_cast<int>(end);
    s.frame = nullptr;
    render_columns<false>(s, row, line, dispcnt, registers, vram, oam, palette);
}

}  // namespace gba::scanline

namespace gba {

void render_scanline_columns(std::uint8_t* row, std::uint32_t line, std::uint16_t dispcnt,
                             const std::uint8_t* registers, const std::uint8_t* vram,
                             const std::uint8_t* oam, const std::uint8_t* palette,
                             std::uint32_t first, std::uint32_t end) {
    using namespace scanline;
    end = std::min<std::uint32_t>(end, kWidth);
    if (line > 159 || first >= end) return;
    if (dispcnt & 0x80) {
        std::memset(row + 3 * first, 0xFF, std::size_t{end - first} * 3);
        return;
    }
    // A bitmap row with no window and no objects may need neither the
    // slots nor the mask.
    const std::uint32_t mode = dispcnt & 7;
    if (!(dispcnt & 0xF000) && mode >= 3 && mode <= 5)
        render_bitmap_columns(row, line, dispcnt, registers, vram, oam, palette, first, end);
    else
        render_native_columns(row, line, dispcnt, registers, vram, oam, palette, first, end);
}

void render_scanline_row(std::uint8_t* row, std::uint32_t line, std::uint16_t dispcnt,
                         const std::uint8_t* registers, const std::uint8_t* vram,
                         const std::uint8_t* oam, const std::uint8_t* palette) {
    render_scanline_columns(row, line, dispcnt, registers, vram, oam, palette, 0, scanline::kWidth);
}

void render_scanline_wide_impl(std::uint8_t* output, std::int32_t line, std::uint16_t dispcnt,
                               const std::uint8_t* registers, const std::uint8_t* vram,
                               const std::uint8_t* oam, const std::uint8_t* palette,
                               std::uint32_t width, std::uint32_t left, std::uint32_t top,
                               GbaHighResolutionFrame* frame) {
    using namespace scanline;
    std::uint8_t* row = output + (static_cast<std::int64_t>(top) + line) * std::int64_t{width} * 3;
    if (line < 0 || line > 159) {
        std::memset(row, 0, std::size_t{width} * 3);
        return;
    }
    if (dispcnt & 0x80) {
        std::memset(row, 0xFF, std::size_t{width} * 3);
        return;
    }
    LineState s;
    s.width = static_cast<int>(width);
    s.left = static_cast<int>(left);
    s.frame = frame;
    render_columns<true>(s, row, static_cast<std::uint32_t>(line), dispcnt, registers, vram, oam, palette);
    if (frame) frame->resolve();
}

void render_scanline_impl(std::uint8_t* output, std::uint32_t line, std::uint16_t dispcnt,
                          const std::uint8_t* registers, const std::uint8_t* vram,
                          const std::uint8_t* oam, const std::uint8_t* palette) {
    if (line > 159) return;
    render_scanline_row(output + line * 720u, line, dispcnt, registers, vram, oam, palette);
}

}  // namespace gba
