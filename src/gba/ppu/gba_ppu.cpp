#include "gba/ppu/gba_ppu.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <utility>

#include "gba/high_resolution/gba_high_resolution_frame.h"
#include "gba/ppu/scanline_line_state.h"
#include "gba/ppu/widescreen_hooks.h"

namespace gba {
namespace {

using scanline::rd32;
using scanline::sign_extend28;

void wr32(std::uint8_t* p, std::uint32_t off, std::uint32_t v) { std::memcpy(p + off, &v, sizeof v); }

}  // namespace

GbaPpu::GbaPpu()
    : live_(std::make_unique<std::uint8_t[]>(kFrameBufferBytes)),
      latched_(std::make_unique<std::uint8_t[]>(kFrameBufferBytes)) {}

GbaPpu::~GbaPpu() = default;

// The rest of tick: a step that stays short of a dot, crosses an edge, or
// runs in HBlank.
std::uint32_t GbaPpu::tick_across(std::uint32_t cycles, std::uint16_t vcount_target) {
    const std::uint64_t n = std::uint64_t{cycle_remainder} + cycles;  // no wrap near 2^32
    if (n < kCyclesPerDot) {
        cycle_remainder = static_cast<std::uint32_t>(n);
        return 0;
    }
    // The beam passes the last dot of a line: the line count moves on.
    const auto start_line = [this, vcount_target] {
        if (line != kVisibleLines - 1 && line != kLinesPerFrame - 1) return start_ordinary_line(vcount_target);
        dot = 0;
        std::uint32_t bits = kPpuEventVBlank;
        if (line == kVisibleLines - 1) {
            line = kVisibleLines;
        } else {
            line = 0;
            std::fill(std::begin(bg_shown_from_), std::end(bg_shown_from_), std::uint16_t{0});
            ++frame_counter;
            bits = kPpuEventNewFrame;
        }
        vcount = static_cast<std::uint16_t>(line);
        if (vcount == vcount_target) bits |= kPpuEventVCountMatch;
        return bits;
    };
    std::uint32_t events = 0;
    auto dots = static_cast<std::uint32_t>(n / kCyclesPerDot);
    cycle_remainder = static_cast<std::uint32_t>(n % kCyclesPerDot);
    // Device steps end on the next edge at the latest: a step that stays in
    // its part of the line, or ends on HBlank or the new line, is done here.
    if (dot < kHBlankDot) {
        if (dots <= kHBlankDot - dot) {
            dot += dots;
            return dot == kHBlankDot ? kPpuEventHBlank : 0;
        }
    } else if (dot < kDotsPerLine) {
        const std::uint32_t to_line = kDotsPerLine - dot;
        if (dots < to_line) {
            dot += dots;
            return 0;
        }
        if (dots == to_line) return start_line();
    }
    while (dots) {
        if (dot < kHBlankDot) {
            const std::uint32_t step = std::min(dots, kHBlankDot - dot);
            dot += step;
            dots -= step;
            if (dot == kHBlankDot) events |= kPpuEventHBlank;
        } else if (dot < kDotsPerLine - 1) {
            const std::uint32_t step = std::min(dots, kDotsPerLine - 1 - dot);
            dot += step;
            dots -= step;
        } else {
            // The last dot of the line: the next one starts a new line.
            --dots;
            events |= start_line();
        }
    }
    return events;
}

const std::uint8_t* GbaPpu::presentation_palette(const std::uint8_t* palette) {
    if (!obj_override_mask_ || !palette) return palette;
    std::memcpy(presentation_palette_, palette, kPaletteBytes);
    for (std::uint32_t bank = 0; bank < 16; ++bank) {
        if (!(obj_override_mask_ & (1u << bank))) continue;
        std::uint8_t* dst = presentation_palette_ + 0x200 + 32 * bank;
        for (std::uint32_t c = 1; c < 16; ++c) {
            dst[2 * c] = static_cast<std::uint8_t>(obj_overrides_[bank][c]);
            dst[2 * c + 1] = static_cast<std::uint8_t>(obj_overrides_[bank][c] >> 8);
        }
    }
    return presentation_palette_;
}

void GbaPpu::set_obj_palette_override(std::uint32_t bank, const std::uint16_t* colours) {
    if (bank > 15) return;
    if (colours) {
        std::memcpy(obj_overrides_[bank], colours, sizeof obj_overrides_[bank]);
        obj_override_mask_ = static_cast<std::uint16_t>(obj_override_mask_ | (1u << bank));
    } else {
        obj_override_mask_ = static_cast<std::uint16_t>(obj_override_mask_ & ~(1u << bank));
    }
}

// The line's reference point, reloaded from the register on line 0, before
// the first load and after a write; the image gets it as the renderers read it.
void GbaPpu::place_affine_reference(const AffineReference& ref, std::uint8_t* image,
                                    std::uint32_t x_off, std::uint32_t y_off,
                                    std::uint32_t pb_off, std::uint32_t pd_off,
                                    std::uint32_t line_no, std::int32_t& x, std::int32_t& y) {
    x = line_no == 0 || !ref.x_loaded || ref.x_written ? sign_extend28(rd32(image, x_off)) : ref.x;
    y = line_no == 0 || !ref.y_loaded || ref.y_written ? sign_extend28(rd32(image, y_off)) : ref.y;
    // PB and PD as signed 16-bit, in wrapping 32-bit arithmetic.
    const auto pb = static_cast<std::uint32_t>(static_cast<std::int16_t>(scanline::rd16(image, pb_off)));
    const auto pd = static_cast<std::uint32_t>(static_cast<std::int16_t>(scanline::rd16(image, pd_off)));
    // The renderers add line x PB back on, landing on the internal point.
    wr32(image, x_off, (static_cast<std::uint32_t>(x) - line_no * pb) & 0x0FFFFFFF);
    wr32(image, y_off, (static_cast<std::uint32_t>(y) - line_no * pd) & 0x0FFFFFFF);
}

void GbaPpu::update_affine_reference(AffineReference& ref, std::uint8_t* image,
                                     std::uint32_t x_off, std::uint32_t y_off,
                                     std::uint32_t pb_off, std::uint32_t pd_off,
                                     std::uint32_t line_no) {
    std::int32_t x = 0, y = 0;
    place_affine_reference(ref, image, x_off, y_off, pb_off, pd_off, line_no, x, y);
    ref.x_loaded = 1;
    ref.y_loaded = 1;
    ref.x_written = 0;
    ref.y_written = 0;
    ref.x = static_cast<std::int32_t>(static_cast<std::uint32_t>(x) +
                                      static_cast<std::uint32_t>(static_cast<std::int16_t>(scanline::rd16(image, pb_off))));
    ref.y = static_cast<std::int32_t>(static_cast<std::uint32_t>(y) +
                                      static_cast<std::uint32_t>(static_cast<std::int16_t>(scanline::rd16(image, pd_off))));
}

void GbaPpu::note_affine_reference_write(std::uint32_t background, bool y_half) {
    if (background != 2 && background != 3) return;
    AffineReference& ref = background == 2 ? bg2_ref_ : bg3_ref_;
    (y_half ? ref.y_written : ref.x_written) = 1;
}

void GbaPpu::note_display_control_write(std::uint16_t old_value, std::uint16_t new_value) {
    for (std::uint32_t bg = 0; bg < 4; ++bg) {
        const std::uint16_t bit = static_cast<std::uint16_t>(0x100u << bg);
        if ((new_value & bit) && !(old_value & bit))
            bg_shown_from_[bg] = static_cast<std::uint16_t>(line < kVisibleLines ? line + 3 : 0);
    }
}

std::uint16_t GbaPpu::shown_layers(std::uint32_t line_no, std::uint16_t dispcnt) const {
    // Usually no background waits to be shown: all four are zero.
    std::uint64_t waiting;
    static_assert(sizeof waiting == sizeof bg_shown_from_);
    std::memcpy(&waiting, bg_shown_from_, sizeof waiting);
    if (!waiting) return dispcnt;
    for (std::uint32_t bg = 0; bg < 4; ++bg)
        if (line_no < bg_shown_from_[bg]) dispcnt = static_cast<std::uint16_t>(dispcnt & ~(0x100u << bg));
    return dispcnt;
}

// The screen area of a line in the live frame, margins or not.
std::uint8_t* GbaPpu::screen_row(std::uint32_t line_no) const {
    return live_.get() + (std::size_t{top_margin} + line_no) * view_width() * 3 + std::size_t{left_margin} * 3;
}

void GbaPpu::catch_up(std::uint64_t lag, std::uint16_t dispcnt, const std::uint8_t* registers,
                      const std::uint8_t* vram, const std::uint8_t* oam, const std::uint8_t* palette) {
    if (line >= kVisibleLines || dot >= kHBlankDot || !rasterization_enabled_) return;
    const std::uint64_t beam = dot + (cycle_remainder + lag) / kCyclesPerDot;
    const auto column = static_cast<std::uint32_t>(std::min<std::uint64_t>(beam, kScreenWidth));
    if (column <= drawn_ahead_) return;
    settle_live(has_margins() ? kScreenHeight : line + 1);
    // The image as the line will see it at HBlank, without moving the
    // affine reference points on.
    std::uint8_t image[kDisplayRegisterBytes];
    std::memcpy(image, registers, sizeof image);
    std::int32_t x = 0, y = 0;
    place_affine_reference(bg2_ref_, image, 0x28, 0x2C, 0x22, 0x26, line, x, y);
    place_affine_reference(bg3_ref_, image, 0x38, 0x3C, 0x32, 0x36, line, x, y);
    // The live frame is the machine's picture: the game's own colours.
    render_scanline_columns(screen_row(line), line, shown_layers(line, dispcnt), image, vram, oam, palette,
                            drawn_ahead_, column);
    drawn_ahead_ = static_cast<std::uint16_t>(column);
}

void GbaPpu::render_scanline(std::uint32_t line_no, std::uint16_t dispcnt,
                             const std::uint8_t* registers, const std::uint8_t* vram,
                             const std::uint8_t* oam, const std::uint8_t* palette) {
    dispcnt = shown_layers(line_no, dispcnt);
    const std::uint8_t* game_palette = palette;
    palette = presentation_palette(palette);
    if (high_resolution_) {
        high_resolution_->configure(view_width(), view_height());
        if (line_no == 0) high_resolution_->begin_frame();
    }
    if (observer) observer->scanline(*this, line_no, dispcnt, registers, vram, oam, palette);
    std::uint8_t image[kDisplayRegisterBytes];
    std::memcpy(image, registers, sizeof image);
    update_affine_reference(bg2_ref_, image, 0x28, 0x2C, 0x22, 0x26, line_no);
    update_affine_reference(bg3_ref_, image, 0x38, 0x3C, 0x32, 0x36, line_no);
    const std::uint32_t ahead = line_no < kVisibleLines ? std::exchange(drawn_ahead_, std::uint16_t{0}) : 0u;
    if (!rasterization_enabled_) return;
    const bool row_by_row = line_no < kScreenHeight && !has_margins() && !(obj_override_mask_ || override_lines_);
    settle_live(row_by_row ? line_no : kScreenHeight);
    // Columns drawn ahead keep what they showed; the line is drawn whole,
    // so margins and the high-resolution frame see it as before.
    std::uint8_t kept[kScreenRowBytes];
    if (ahead) std::memcpy(kept, screen_row(line_no), std::size_t{ahead} * 3);
    if (obj_override_mask_ || override_lines_)
        draw_line_presented(line_no, dispcnt, image, vram, oam, game_palette, palette);
    else
        draw_line(line_no, dispcnt, image, vram, oam, palette);
    if (ahead) std::memcpy(screen_row(line_no), kept, std::size_t{ahead} * 3);
    if (row_by_row && live_rows_ == line_no) live_rows_ = line_no + 1;
}

namespace {

// Adds one machine's pillarbox flags to the renderer's for one line.
struct PillarboxScope {
    PillarboxScope(const GbaPpu::Pillarbox& own, bool wide)
        : active(wide && (own.both | own.left | own.right) != 0),
          both(g_ws_pillarbox), left(g_ws_pillarbox_left), right(g_ws_pillarbox_right) {
        if (!active) return;
        g_ws_pillarbox = both | own.both;
        g_ws_pillarbox_left = left | own.left;
        g_ws_pillarbox_right = right | own.right;
    }
    ~PillarboxScope() {
        if (!active) return;
        g_ws_pillarbox = both;
        g_ws_pillarbox_left = left;
        g_ws_pillarbox_right = right;
    }
    PillarboxScope(const PillarboxScope&) = delete;
    PillarboxScope& operator=(const PillarboxScope&) = delete;
    bool active;
    int both, left, right;
};

}  // namespace

void GbaPpu::draw_line(std::uint32_t line_no, std::uint16_t dispcnt, const std::uint8_t* image,
                       const std::uint8_t* vram, const std::uint8_t* oam,
                       const std::uint8_t* palette) {
    if (line_no > 159) return;
    // The native view: no margin to note, no pillarbox, no frame.
    if (!high_resolution_ && !has_margins()) {
        render_scanline_impl(live_.get(), line_no, dispcnt, image, vram, oam, palette);
        return;
    }
    const auto line = static_cast<std::int32_t>(line_no);
    const std::uint32_t w = view_width();
    margins_used_ = margins_used_ || has_margins();
    const PillarboxScope own_pillarbox(pillarbox, has_margins());
    GbaHighResolutionFrame* frame = high_resolution_.get();
    if (!frame) {
        if (!has_margins()) {
            render_scanline_impl(live_.get(), line_no, dispcnt, image, vram, oam, palette);
            return;
        }
        if (line_no == 0) draw_margin_rows(dispcnt, image, vram, oam, palette);
        render_scanline_wide_impl(live_.get(), line, dispcnt, image, vram, oam, palette, w,
                                  left_margin, top_margin, nullptr);
        return;
    }
    const bool draw = frame->begin_line(line, left_margin, top_margin, dispcnt, image, vram, palette,
                                        affine_resolution_test_, g_ws_affine_filter_enabled != 0);
    if (!has_margins()) {
        // A 240-column widened row is the native row, so one pass feeds both.
        if (draw)
            render_scanline_wide_impl(live_.get(), line, dispcnt, image, vram, oam, palette, w, 0, 0, frame);
        else {
            render_scanline_impl(live_.get(), line_no, dispcnt, image, vram, oam, palette);
            frame->upscale_line(line_no, live_.get() + std::size_t{line_no} * kScreenRowBytes);
        }
        return;
    }
    if (line_no == 0) draw_margin_rows(dispcnt, image, vram, oam, palette);
    render_scanline_wide_impl(live_.get(), line, dispcnt, image, vram, oam, palette, w, left_margin,
                              top_margin, draw ? frame : nullptr);
    if (!draw) {
        const std::uint32_t row = top_margin + line_no;
        frame->upscale_line(row, live_.get() + std::size_t{row} * w * 3);
    }
}

// The rows above and below the screen, black, and with a frame upscaled.
void GbaPpu::draw_margin_rows(std::uint16_t dispcnt, const std::uint8_t* registers,
                              const std::uint8_t* vram, const std::uint8_t* oam,
                              const std::uint8_t* palette) {
    const std::uint32_t w = view_width();
    const auto first = -static_cast<std::int32_t>(top_margin);
    const auto last = static_cast<std::int32_t>(kScreenHeight - 1 + bottom_margin);
    for (std::int32_t i = first; i <= last; ++i) {
        if (i == 0) i = static_cast<std::int32_t>(kScreenHeight);
        if (i > last) break;
        render_scanline_wide_impl(live_.get(), i, dispcnt, registers, vram, oam, palette, w,
                                  left_margin, top_margin, nullptr);
        if (high_resolution_) {
            const auto row = static_cast<std::uint32_t>(static_cast<std::int32_t>(top_margin) + i);
            high_resolution_->upscale_line(row, live_.get() + std::size_t{row} * w * 3);
        }
    }
}

void GbaPpu::render(std::uint8_t* output, std::uint16_t dispcnt, const std::uint8_t* registers,
                    const std::uint8_t* vram, const std::uint8_t* oam,
                    const std::uint8_t* palette) const {
    if (!has_margins()) {
        for (std::uint32_t l = 0; l < kScreenHeight; ++l)
            render_scanline_impl(output, l, dispcnt, registers, vram, oam, palette);
        return;
    }
    const PillarboxScope own_pillarbox(pillarbox, true);
    const auto last = static_cast<std::int32_t>(kScreenHeight - 1 + bottom_margin);
    for (auto i = -static_cast<std::int32_t>(top_margin); i <= last; ++i)
        render_scanline_wide_impl(output, i, dispcnt, registers, vram, oam, palette, view_width(),
                                  left_margin, top_margin, nullptr);
}

void GbaPpu::render_presentation_scanline(const GbaPpu& source, std::uint32_t line_no,
                                          std::uint16_t dispcnt, const std::uint8_t* registers,
                                          const std::uint8_t* vram, const std::uint8_t* oam,
                                          const std::uint8_t* palette) {
    bg2_ref_ = source.bg2_ref_;
    bg3_ref_ = source.bg3_ref_;
    render_scanline(line_no, dispcnt, registers, vram, oam, palette);
}

void GbaPpu::bring_live_rows(std::uint32_t rows) const {
    const std::size_t from = std::size_t{live_rows_} * kScreenRowBytes;
    std::memcpy(live_.get() + from, latched_.get() + from, std::size_t{rows} * kScreenRowBytes - from);
    live_rows_ = rows;
}

void GbaPpu::mark_framebuffer_latched() {
    if (rasterization_enabled_) {
        settle_live(kScreenHeight);
        margins_used_ = margins_used_ || has_margins();
        if (!margins_used_) {
            live_.swap(latched_);
            live_rows_ = 0;
        } else {
            std::memcpy(latched_.get(), live_.get(), std::size_t{view_width()} * view_height() * 3);
        }
    }
    latch_presented();
    latched_flag_ = true;
    latch_withheld_ = false;
    if (high_resolution_) high_resolution_->latch();
    if (observer) observer->frame_ready();
}

void GbaPpu::set_view_margins(std::uint32_t left, std::uint32_t right, std::uint32_t top,
                              std::uint32_t bottom) {
    left = std::min(left, kMaxSideMargin);
    right = std::min(right, kMaxSideMargin);
    top = std::min(top, kMaxVerticalMargin);
    bottom = std::min(bottom, kMaxVerticalMargin);
    // A view the high-resolution frame could not hold at its scale is refused
    // here, before any line is drawn: the margins stay as they were.
    if (high_resolution_ && !GbaHighResolutionFrame::fits(kScreenWidth + left + right, kScreenHeight + top + bottom,
                                                           high_resolution_->scale))
        return;
    if (left != left_margin || right != right_margin || top != top_margin ||
        bottom != bottom_margin) {
        settle_live(kScreenHeight);
        margins_used_ = margins_used_ || (left | right | top | bottom) != 0;
        latched_flag_ = false;
        if (high_resolution_) high_resolution_->invalidate();
    }
    left_margin = left;
    right_margin = right;
    top_margin = top;
    bottom_margin = bottom;
}

void GbaPpu::set_rasterization_enabled(bool on) {
    rasterization_enabled_ = on;
    if (!on) {
        std::memset(live_.get(), 0, kFrameBufferBytes);
        std::memset(latched_.get(), 0, kFrameBufferBytes);
        live_rows_ = kScreenHeight;
    }
}

void GbaPpu::set_internal_resolution(std::uint32_t scale, AffineResolutionTest test) {
    if (scale < 1 || scale > 128)
        throw std::invalid_argument("internal resolution scale must be 1 to 128");
    if (scale == 1) {
        affine_resolution_test_ = test;
        high_resolution_.reset();
        return;
    }
    if (high_resolution_ && high_resolution_->scale == scale) {
        affine_resolution_test_ = test;
        return;
    }
    // Built and sized before anything changes, so a refused size leaves the
    // processor as it was.
    auto frame = std::make_unique<GbaHighResolutionFrame>(scale);
    frame->set_deferred_rendering(false);
    frame->configure(view_width(), view_height());
    high_resolution_ = std::move(frame);
    affine_resolution_test_ = test;
}

}  // namespace gba
