// Window mask, colour special effects and the 24-bit row output; the
// entry points that run the stages in order, for the native row and for
// the widened view.
#include <algorithm>
#include <cstring>

#include "gba/ppu/scanline_compose.h"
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
    if (dispcnt & 0x8000) {
        mark_obj_window_scanline(s.obj_window, line, dispcnt, vram, oam);
        const auto objwin = static_cast<std::uint8_t>((winout >> 8) & 0x3F);
        for (int x = 0; x < kWidth; ++x)
            if (s.obj_window[x]) screen[x] = objwin;
    }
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
            const CandidateSlot t{s.top[x]};
            // With no effect selected only semi-transparent objects can
            // blend; the second slot is read only for them.
            if (Effect == 0 && !t.semi_transparent()) return compose::kRgb24.v[t.colour() & 0x7FFF];
            return row_rgb24<Effect>(fx, t, CandidateSlot{s.second[x]}, alpha);
        }
        std::uint64_t top = s.top[x];
        std::uint64_t second = s.second[x];
        const std::uint64_t o = (!Windowed || (s.mask[x] & 0x10)) ? s.objects[x] : kSlotNone;
        const std::uint64_t lo = o < top ? o : top;
        const std::uint64_t hi = o < top ? top : o;
        top = lo;
        second = hi < second ? hi : second;
        const CandidateSlot t{top};
        if (Effect == 0 && !t.semi_transparent()) return compose::kRgb24.v[t.colour() & 0x7FFF];
        return row_rgb24<Effect>(fx, t, CandidateSlot{second}, alpha);
    };
    for (int x = from, stop = std::min(to, last); x < stop; ++x) {
        const std::uint32_t v = rgb(x);
        std::memcpy(row + 3 * x, &v, 4);
    }
    if (to <= last) return;
    const std::uint32_t v = rgb(last);
    std::memcpy(row + 3 * last, &v, 3);
}

template <bool Objects, bool Windowed>
void compose_span(const LineState& s, std::uint8_t* row, int from, int to, int last, const compose::Effects& fx,
                  const compose::AlphaTable& alpha) {
    if (from >= to) return;
    switch (fx.effect) {
    case 0: compose_span<Objects, Windowed, 0>(s, row, from, to, last, fx, alpha); break;
    case 1: compose_span<Objects, Windowed, 1>(s, row, from, to, last, fx, alpha); break;
    case 2: compose_span<Objects, Windowed, 2>(s, row, from, to, last, fx, alpha); break;
    default: compose_span<Objects, Windowed, 3>(s, row, from, to, last, fx, alpha); break;
    }
}

template <bool Wide>
void compose_row(const LineState& s, std::uint8_t* row, const std::uint8_t* regs,
                 std::uint16_t dispcnt) {
    const compose::Effects fx = compose::Effects::from(s.bldcnt, rd16(regs, 0x52), rd16(regs, 0x54));
    const compose::AlphaTable& alpha = compose::alpha_table(fx.eva, fx.evb);
    const int first = s.first_column<Wide>();
    const int last = s.end_column<Wide>() - 1;
    const int end = last + 1;
    if (!s.has_objects) {
        compose_span<false, false>(s, row, first, end, last, fx, alpha);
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
    build_window_mask<Wide>(s, line, dispcnt, registers, vram, oam);
    if (Wide && s.frame)
        for (int x = 0; x < s.width; ++x) s.frame->window(static_cast<std::uint32_t>(x), s.mask[x]);
    const std::uint16_t backdrop = rd16(palette, 0);
    const auto backdrop_first = static_cast<std::uint8_t>((s.bldcnt >> 5) & 1);
    const auto backdrop_second = static_cast<std::uint8_t>((s.bldcnt >> 13) & 1);
    constexpr std::uint64_t kEmptySecond = CandidateSlot::make(0, kEmptyKey, kLayerBackdrop, 0, 0, 0).bits;
    for (int x = s.first_column<Wide>(); x < s.end_column<Wide>(); ++x) {
        s.top[x] = CandidateSlot::make(backdrop, kBackdropKey, kLayerBackdrop,
                                       static_cast<std::uint8_t>(backdrop_first & (s.mask[x] >> 5)),
                                       backdrop_second, 1).bits;
        s.second[x] = kEmptySecond;
    }
    draw_backgrounds<Wide>(s, line, dispcnt, registers, vram, palette);
    s.has_objects = false;
    if (dispcnt & 0x1000) draw_objects<Wide>(s, line, dispcnt, vram, oam, palette);
    compose_row<Wide>(s, row, registers, dispcnt);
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
    LineState s;
    s.width = kWidth;
    s.left = 0;
    s.first = static_cast<int>(first);
    s.end = static_cast<int>(end);
    s.frame = nullptr;
    render_columns<false>(s, row, line, dispcnt, registers, vram, oam, palette);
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
