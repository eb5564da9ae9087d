// The s output rows of one line: affine backgrounds resampled per sub-pixel
// from their decoded images, merged with the line's other candidates by
// sort key, and composed with the line's colour effects.
#include <bit>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#include "gba/high_resolution/gba_high_resolution_frame.h"
#include "gba/ppu/scanline_compose.h"

namespace gba {

// One affine background during one sub-row.
struct GbaHighResolutionFrame::Sampler {
    bool valid = false;
    const std::uint8_t* texels = nullptr;
    std::uint32_t shift = 0;  // log2 of the image's side
    std::int64_t mask = 0;    // side - 1
    bool wrap = false;
    std::int32_t key = 0;
    std::uint8_t layer = 0;
    std::uint32_t enable_bit = 0;
    bool first = false;   // BLDCNT first-target bit of the layer
    bool second = false;  // BLDCNT second-target bit of the layer
    std::int64_t x0 = 0, y0 = 0, pa = 0, pc = 0;
    std::int64_t off_x[kMaxScale];
    std::int64_t off_y[kMaxScale];

    std::uint32_t index(std::int64_t tx, std::int64_t ty) const {
        return texels[(ty << shift) + tx];
    }
};

namespace {

constexpr std::uint64_t kHalfInEachLane = (1ull << 57) + (1ull << 36) + (1ull << 15);

}  // namespace

void GbaHighResolutionFrame::prepare_surfaces_palette() {
    for (int i = 0; i < 2; ++i)
        if (current_[i].valid) surfaces_[current_[i].surface_index].update(current_[i].bgcnt, vram_);
    for (std::uint32_t c = 0; c < 256; ++c) {
        std::uint16_t v;
        std::memcpy(&v, palette_ + 2 * c, sizeof v);
        palette_copy_[c] = v;
        expanded_[c] = std::uint64_t{v & 31u} + (std::uint64_t{(v >> 5) & 31u} << 21) +
                       (std::uint64_t{(v >> 10) & 31u} << 42);
    }
}

void GbaHighResolutionFrame::resolve() {
    prepare_surfaces_palette();
    resolve_prepared();
    if (deferred_) record_composed_row();
}

void GbaHighResolutionFrame::write_color(std::uint8_t* output, const Pixel& top,
                                         const Pixel& second) const {
    compose::write_pixel_computed(output, compose::Effects::from(bldcnt_, bldalpha_, static_cast<std::uint16_t>(evy_))
                                     .colour(top, second));
}

void GbaHighResolutionFrame::resolve_prepared() {
    const std::uint32_t s = scale;
    const std::int64_t ss = s;
    if (output_row_ < 0 || static_cast<std::uint32_t>(output_row_) >= height) return;
    Sampler bg[2];
    for (int b = 0; b < 2; ++b) {
        const AffineLineRecord& r = current_[b];
        if (!r.valid) continue;
        const Surface& surf = surfaces_[r.surface_index];
        const int n = b + 2;
        bg[b].valid = true;
        bg[b].texels = surf.pixels.data();
        bg[b].shift = static_cast<std::uint32_t>(std::countr_zero(surf.size));
        bg[b].mask = std::int64_t{surf.size} - 1;
        bg[b].wrap = r.bgcnt & 0x2000;
        bg[b].key = (r.bgcnt & 3) * 256 + 128 + n;
        bg[b].layer = static_cast<std::uint8_t>(n);
        bg[b].enable_bit = 1u << n;
        bg[b].first = (bldcnt_ >> n) & 1;
        bg[b].second = (bldcnt_ >> (8 + n)) & 1;
    }
    const compose::Effects fx = compose::Effects::from(bldcnt_, bldalpha_, static_cast<std::uint16_t>(evy_));
    const compose::AlphaTable& alpha = compose::alpha_table(fx.eva, fx.evb);
    const bool alpha_mode = fx.effect == 1;
    const std::size_t out_row_bytes = std::size_t{width} * s * 3;
    std::uint64_t sample_count = 0;

    const std::uint16_t* const palette = palette_copy_;
    const std::uint64_t* const expanded = expanded_;
    // Nearest texel, or the rounded bilinear mean of four opaque texels.
    // The tables are locals: the output stores could alias members.
    const auto sample = [palette, expanded](const Sampler& b, std::int64_t x, std::int64_t y, bool filter,
                                            std::uint16_t& colour) {
        std::int64_t tx = x >> 8, ty = y >> 8;
        const std::int64_t m = b.mask;
        if (b.wrap) {
            tx &= m;
            ty &= m;
        } else if (static_cast<std::uint64_t>(tx) > static_cast<std::uint64_t>(m) ||
                   static_cast<std::uint64_t>(ty) > static_cast<std::uint64_t>(m)) {
            return false;
        }
        const std::uint32_t idx = b.index(tx, ty);
        if (!idx) return false;
        colour = palette[idx];
        if (!filter) return true;
        std::int64_t tx1 = tx + 1, ty1 = ty + 1;
        if (b.wrap) {
            tx1 &= m;
            ty1 &= m;
        } else if (tx1 > m || ty1 > m) {
            return true;
        }
        const std::uint32_t right = b.index(tx1, ty), below = b.index(tx, ty1),
                            diagonal = b.index(tx1, ty1);
        if (!right || !below || !diagonal) return true;
        // Four equal texels: the mean is the colour, without bit 15 like every filtered sample.
        if ((idx == right) & (idx == below) & (idx == diagonal)) {
            colour &= 0x7FFF;
            return true;
        }
        const std::uint64_t fxw = static_cast<std::uint64_t>(x & 0xFF);
        const std::uint64_t fyw = static_cast<std::uint64_t>(y & 0xFF);
        const std::uint64_t sum = expanded[idx] * ((256 - fxw) * (256 - fyw)) +
                                  expanded[right] * (fxw * (256 - fyw)) +
                                  expanded[below] * ((256 - fxw) * fyw) +
                                  expanded[diagonal] * (fxw * fyw) + kHalfInEachLane;
        colour = static_cast<std::uint16_t>(((sum >> 16) & 31) | (((sum >> 37) & 31) << 5) |
                                            (((sum >> 58) & 31) << 10));
        return true;
    };
    const bool filter = filter_;
    const Pixel* const tops = top_.data();
    const Pixel* const seconds = second_.data();
    const std::uint8_t* const masks = window_masks_.data();
    const std::uint8_t* const blanks = blank_.data();
    const std::uint32_t columns = width;
    std::uint32_t rgb[kMaxScale];

    // Each sub-row's sampling of each layer; a column's own work is then
    // done once for all its sub-rows.
    thread_local std::vector<Sampler> rows;
    if (rows.size() < 2 * std::size_t{s}) rows.resize(2 * std::size_t{s});
    for (std::uint32_t i = 0; i < s; ++i) {
        const std::int64_t ii = i;
        for (int b = 0; b < 2; ++b) {
            if (!bg[b].valid) continue;
            const AffineLineRecord& r = current_[b];
            Sampler& sm = rows[2 * i + static_cast<std::uint32_t>(b)];
            sm = bg[b];
            sm.pa = r.pa + (ii * r.dpa) / ss;
            sm.pc = r.pc + (ii * r.dpc) / ss;
            // Native column `left` is screen column 0, the line's reference point.
            sm.x0 = r.x + (ii * r.dx) / ss - std::int64_t{left_} * sm.pa;
            sm.y0 = r.y + (ii * r.dy) / ss - std::int64_t{left_} * sm.pc;
            for (std::uint32_t k = 0; k < s; ++k) {
                sm.off_x[k] = (std::int64_t{k} * sm.pa) / ss;
                sm.off_y[k] = (std::int64_t{k} * sm.pc) / ss;
            }
        }
    }
    std::uint8_t* const first_row =
        work_.data() + std::size_t{static_cast<std::uint32_t>(output_row_)} * s * out_row_bytes;
    // The usual scale as a constant, so the sub-pixel loops unroll.
    const auto resolve_columns = [&](auto fixed_scale) {
        constexpr std::uint32_t kFixed = decltype(fixed_scale)::value;
        const std::uint32_t sc = kFixed ? kFixed : s;
        for (std::uint32_t j = 0; j < columns; ++j) {
            std::uint8_t* const out = first_row + std::size_t{j} * 3 * sc;
            const Pixel t = tops[j];
            const Pixel sec = seconds[j];
            const std::uint32_t mask = masks[j];
            if (blanks[j]) {
                for (std::uint32_t i = 0; i < sc; ++i) std::memset(out + i * out_row_bytes, 0, 3 * std::size_t{sc});
                continue;
            }
            // Each sub-pixel but the row's last is stored with the next one's first byte.
            const std::uint32_t whole = j + 1 < columns ? sc : sc - 1;
            const auto store = [&](std::uint8_t* row_out) {
                for (std::uint32_t k = 0; k < whole; ++k) std::memcpy(row_out + 3 * k, &rgb[k], 4);
                if (whole < sc) std::memcpy(row_out + 3 * (sc - 1), &rgb[sc - 1], 3);
            };
            const bool fine = ((alpha_mode || t.semi_transparent()) && t.first_target()) ||
                              (bg[0].valid && (mask & 4) && bg[0].key < t.key()) ||
                              (bg[1].valid && (mask & 8) && bg[1].key < t.key());
            if (!fine) {
                // One colour for every sub-pixel.
                const std::uint32_t one = fx.rgb24<true>(t, sec, alpha);
                for (std::uint32_t k = 0; k < sc; ++k) rgb[k] = one;
                for (std::uint32_t i = 0; i < sc; ++i) store(out + i * out_row_bytes);
                continue;
            }
            // The layers this column's window shows, with their slot bits.
            int shown[2];
            std::uint64_t slot[2];
            int count = 0;
            for (int b = 0; b < 2; ++b) {
                if (!bg[b].valid || !(mask & bg[b].enable_bit)) continue;
                shown[count] = b;
                slot[count] = Pixel::make(0, bg[b].key, bg[b].layer, ((mask >> 5) & 1) && bg[b].first, bg[b].second, 1).bits;
                ++count;
            }
            // Front layer first, so a sub-pixel can stop at the first layer that decides it.
            if (count == 2 && slot[1] < slot[0]) {
                std::swap(shown[0], shown[1]);
                std::swap(slot[0], slot[1]);
            }
            sample_count += static_cast<std::uint64_t>(count) * sc * sc;
            for (std::uint32_t i = 0; i < sc; ++i) {
                const Sampler* layer[2];
                std::int64_t cx[2], cy[2];
                for (int n = 0; n < count; ++n) {
                    layer[n] = &rows[2 * i + static_cast<std::uint32_t>(shown[n])];
                    cx[n] = layer[n]->x0 + std::int64_t{j} * layer[n]->pa;
                    cy[n] = layer[n]->y0 + std::int64_t{j} * layer[n]->pc;
                }
                for (std::uint32_t k = 0; k < sc; ++k) {
                    // Slots order by their keys, which all differ: the two-slot
                    // insert as min and max, a transparent sample behind everything.
                    std::uint64_t top = t.bits, second = sec.bits;
                    for (int n = 0; n < count; ++n) {
                        // Layers behind both slots change nothing; behind a top that
                        // is no first target, nothing that shows.
                        if (second < slot[n] || (top < slot[n] && !(top & kSlotFirstTarget))) break;
                        const Sampler& b = *layer[n];
                        std::uint16_t colour = 0;
                        const std::uint64_t c =
                            sample(b, cx[n] + b.off_x[k], cy[n] + b.off_y[k], filter, colour) ? slot[n] | colour : ~0ull;
                        const std::uint64_t lo = c < top ? c : top;
                        const std::uint64_t hi = c < top ? top : c;
                        top = lo;
                        second = hi < second ? hi : second;
                    }
                    rgb[k] = fx.rgb24<true>(Pixel{top}, Pixel{second}, alpha);
                }
                store(out + i * out_row_bytes);
            }
        }
    };
    if (s == 4)
        resolve_columns(std::integral_constant<std::uint32_t, 4>{});
    else
        resolve_columns(std::integral_constant<std::uint32_t, 0>{});
    samples += sample_count;
    wrote_line(static_cast<std::uint32_t>(output_row_));
}

}  // namespace gba
