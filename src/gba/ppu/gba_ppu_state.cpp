// "PPU0": timing counters, the latched flag and the screen area of the
// latched frame (115,223 bytes), then the internal affine reference points,
// the lines from which mid-frame enabled backgrounds show, the columns of
// the current line already drawn and the live frame's rows drawn so far.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "gba/high_resolution/gba_high_resolution_frame.h"
#include "gba/ppu/gba_ppu.h"
#include "gba/ppu/widescreen_hooks.h"
#include "state/snapshot/snapshot.h"

namespace gba {

void GbaPpu::serialize(oxbow::debug::SnapshotWriter& w) const {
    w.u32(line);
    w.u32(dot);
    w.u32(cycle_remainder);
    w.u16(vcount);
    w.u64(frame_counter);
    w.boolean(latched_flag_);
    if (!has_margins()) {
        w.bytes(latched_.get(), kScreenBytes);
    } else {
        const std::size_t row_bytes = std::size_t{view_width()} * 3;
        for (std::uint32_t l = 0; l < kScreenHeight; ++l)
            w.bytes(latched_.get() + row_bytes * (top_margin + l) + left_margin * 3, kScreenRowBytes);
    }
    for (const AffineReference* ref : {&bg2_ref_, &bg3_ref_}) {
        w.u32(static_cast<std::uint32_t>(ref->x));
        w.u32(static_cast<std::uint32_t>(ref->y));
        w.u8(ref->x_loaded);
        w.u8(ref->y_loaded);
        w.u8(ref->x_written);
        w.u8(ref->y_written);
    }
    // The line from which each background enabled mid-frame shows.
    for (std::uint16_t from : bg_shown_from_) w.u16(from);
    w.u16(drawn_ahead_);
    serialize_live_rows(w);
}

void GbaPpu::serialize_live_rows(oxbow::debug::SnapshotWriter& w) const {
    // In the visible lines the rows above the current one are the live
    // frame's, and the current one once drawn in part or whole; in VBlank
    // the live frame is the latched one. A widened view draws its margin
    // rows with row 0.
    const bool current_drawn = dot >= kHBlankDot || drawn_ahead_ != 0;
    const std::uint32_t rows = line < kScreenHeight ? line + (current_drawn ? 1 : 0) : 0;
    if (rows == 0) {
        // Nothing of its own: the same bytes in every view.
        for (int i = 0; i < 5; ++i) w.u16(0);
        return;
    }
    const bool wide = has_margins();
    w.u16(static_cast<std::uint16_t>(rows));
    w.u16(static_cast<std::uint16_t>(view_width()));
    w.u16(static_cast<std::uint16_t>(wide ? left_margin : 0));
    w.u16(static_cast<std::uint16_t>(wide ? top_margin : 0));
    w.u16(static_cast<std::uint16_t>(wide ? bottom_margin : 0));
    const std::size_t row_bytes = std::size_t{view_width()} * 3;
    if (!wide) {
        // Rows from live_rows_ on are still the latched frame's.
        for (std::uint32_t l = 0; l < rows; ++l)
            w.bytes((l < live_rows_ ? live_ : latched_).get() + l * kScreenRowBytes, kScreenRowBytes);
        return;
    }
    w.bytes(live_.get(), row_bytes * (top_margin + rows));
    w.bytes(live_.get() + row_bytes * (top_margin + kScreenHeight), row_bytes * bottom_margin);
}

void GbaPpu::deserialize_live_rows(oxbow::debug::SnapshotReader& r) {
    if (!r.ok() || r.remaining() == 0) return;
    const std::uint32_t rows = r.u16(), width = r.u16(), left = r.u16(), top = r.u16(), bottom = r.u16();
    const std::size_t row_bytes = std::size_t{width} * 3;
    if (r.ok() && rows == 0) return;
    if (!r.ok() || rows > kScreenHeight || width < kScreenWidth || width > kMaxViewWidth || left > kMaxSideMargin ||
        width - kScreenWidth < left || top > kMaxVerticalMargin || bottom > kMaxVerticalMargin ||
        r.remaining() < row_bytes * (top + rows + bottom)) {
        r.fail();
        return;
    }
    std::vector<std::uint8_t> saved(row_bytes * (top + rows + bottom));
    r.bytes(saved.data(), saved.size());
    const bool same_view = has_margins() && width == view_width() && left == left_margin && top == top_margin &&
                           bottom == bottom_margin;
    if (same_view) {
        const std::size_t upper = row_bytes * (top + rows);
        std::memcpy(live_.get(), saved.data(), upper);
        std::memcpy(live_.get() + row_bytes * (top + kScreenHeight), saved.data() + upper, row_bytes * bottom);
        return;
    }
    // Another view: the screen area of each row is what both share.
    for (std::uint32_t l = 0; l < rows; ++l)
        std::memcpy(screen_row(l), saved.data() + row_bytes * (top + l) + std::size_t{left} * 3, kScreenRowBytes);
}

void GbaPpu::deserialize(oxbow::debug::SnapshotReader& r) {
    if (high_resolution_) high_resolution_->invalidate();
    const std::uint32_t new_line = r.u32();
    const std::uint32_t new_dot = r.u32();
    const std::uint32_t new_remainder = r.u32();
    const std::uint16_t new_vcount = r.u16();
    const std::uint64_t new_frames = r.u64();
    const std::uint8_t new_latched = r.u8();
    // Counters out of range would never wrap (line) or underflow the event
    // horizon (dot, remainder): refuse the payload and keep the old state.
    if (new_line >= kLinesPerFrame || new_dot >= kDotsPerLine || new_remainder >= kCyclesPerDot ||
        new_vcount != new_line || new_latched > 1) {
        r.fail();
        return;
    }
    line = new_line;
    dot = new_dot;
    cycle_remainder = new_remainder;
    vcount = new_vcount;
    frame_counter = new_frames;
    if (r.remaining() < kScreenBytes) r.fail();
    if (!has_margins()) {
        latched_flag_ = new_latched != 0;
        latch_withheld_ = false;
        r.bytes(latched_.get(), kScreenBytes);  // zero-filled when short
        std::memcpy(live_.get(), latched_.get(), kScreenBytes);
        live_rows_ = kScreenHeight;
    } else {
        settle_live(kScreenHeight);
        margins_used_ = true;
        // Into the screen area of both frames (a short picture is black), so
        // a save right after gives the same bytes; the picture is withheld
        // until the next latch, as its margins are stale.
        const bool whole = r.remaining() >= kScreenBytes;
        latched_flag_ = new_latched != 0;
        latch_withheld_ = true;
        const std::size_t row_bytes = std::size_t{view_width()} * 3;
        for (std::uint32_t l = 0; l < kScreenHeight; ++l) {
            const std::size_t at = row_bytes * (top_margin + l) + left_margin * 3;
            std::uint8_t* dst = live_.get() + at;
            if (whole)
                r.bytes(dst, kScreenRowBytes);
            else
                std::memset(dst, 0, kScreenRowBytes);
            std::memcpy(latched_.get() + at, dst, kScreenRowBytes);
        }
        pillarbox.left = 0;
        pillarbox.right = 0;
        pillarbox.both = g_ws_authored_margin_layers == 0 ? 1 : 0;
    }
    // Without the points (an older payload) the next line starts from the
    // registers.
    AffineReference refs[2] = {};
    if (r.ok() && r.remaining()) {
        for (AffineReference& ref : refs) {
            ref.x = static_cast<std::int32_t>(r.u32());
            ref.y = static_cast<std::int32_t>(r.u32());
            ref.x_loaded = r.u8();
            ref.y_loaded = r.u8();
            ref.x_written = r.u8();
            ref.y_written = r.u8();
            if ((ref.x_loaded | ref.y_loaded | ref.x_written | ref.y_written) > 1) r.fail();
        }
        if (!r.ok()) refs[0] = refs[1] = AffineReference{};
    }
    bg2_ref_ = refs[0];
    bg3_ref_ = refs[1];
    // Without them (an older payload) enabled backgrounds show at once.
    std::uint16_t shown_from[4] = {};
    if (r.ok() && r.remaining()) {
        for (std::uint16_t& from : shown_from) {
            from = r.u16();
            if (from > kVisibleLines + 2) r.fail();
        }
        if (!r.ok()) std::fill(std::begin(shown_from), std::end(shown_from), std::uint16_t{0});
    }
    std::copy(std::begin(shown_from), std::end(shown_from), std::begin(bg_shown_from_));
    // Without it (an older payload) the line is drawn whole at HBlank.
    std::uint16_t ahead = 0;
    if (r.ok() && r.remaining()) {
        ahead = r.u16();
        if (ahead > kScreenWidth) r.fail();
        if (!r.ok()) ahead = 0;
    }
    drawn_ahead_ = ahead;
    // Without them (an older payload) the live frame is the latched one.
    deserialize_live_rows(r);
}

}  // namespace gba
