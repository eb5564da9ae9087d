#include "gba/high_resolution/gba_high_resolution_frame.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace gba {
namespace {

std::uint16_t rd16(const std::uint8_t* p, std::uint32_t off) {
    std::uint16_t v;
    std::memcpy(&v, p + off, sizeof v);
    return v;
}
std::int64_t sext28(std::int64_t v) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(v) << 4) >> 4;
}

constexpr std::uint64_t kEmptySecond = CandidateSlot::make(0, kEmptyKey, kLayerBackdrop, 0, 0, 0).bits;

}  // namespace

GbaHighResolutionFrame::GbaHighResolutionFrame(std::uint32_t s) : scale(s) {
    if (s < kMinScale || s > kMaxScale)
        throw std::invalid_argument("high-resolution frame scale must be from 2 through 128");
}

void GbaHighResolutionFrame::configure(std::uint32_t w, std::uint32_t h) {
    if (w == width && h == height) return;
    if (w < 240 || w > 1280 || h < 160 || h > 864)
        throw std::invalid_argument("invalid high-resolution presentation dimensions");
    const std::uint64_t surface_bytes = std::uint64_t{w} * h * scale * scale * 3;
    if (!fits(w, h, scale))
        throw std::length_error("high-resolution RGB surface exceeds host allocation limits");
    // Allocate first, so a failed allocation leaves the frame as it was.
    std::vector<std::uint8_t> work(surface_bytes), presented(surface_bytes);
    work_.swap(work);
    presented_.swap(presented);
    width = w;
    height = h;
    top_.assign(w, Pixel{kEmptySecond});
    second_.assign(w, Pixel{kEmptySecond});
    window_masks_.assign(w, 0);
    blank_.assign(w, 0);
    row_written_.assign(h, 0);
    presentable_ = false;
    surfaces_[0].key = surfaces_[1].key = -1;
    latched_jobs_.reset();
    begin_frame();
}

void GbaHighResolutionFrame::begin_frame() {
    clear_previous(0);
    clear_previous(1);
    std::fill(row_written_.begin(), row_written_.end(), 0);
    rows_written_ = 0;
    if (deferred_) begin_jobs();
}

bool GbaHighResolutionFrame::begin_line(std::int32_t line, std::uint32_t left, std::uint32_t top,
                                        std::uint16_t dispcnt, const std::uint8_t* registers,
                                        const std::uint8_t* vram, const std::uint8_t* palette,
                                        AffineResolutionTest test, bool filter) {
    layer_mask_ = 0;
    current_[0] = current_[1] = AffineLineRecord{};
    if (!test || line < 0 || line > 159 || (dispcnt & 0x80)) {
        clear_previous(0);
        clear_previous(1);
        return false;
    }
    const std::uint32_t mode = dispcnt & 7;
    for (int index = 0; index < 2; ++index) {
        const int n = index + 2;
        const bool eligible = ((dispcnt >> (8 + n)) & 1) && (mode == 2 || (mode == 1 && n == 2)) &&
                              test(n, line);
        if (!eligible) {
            clear_previous(index);
            continue;
        }
        const std::uint32_t b = 0x20 + 16u * static_cast<std::uint32_t>(index);
        AffineLineRecord& cur = current_[index];
        cur.valid = 1;
        cur.bgcnt = rd16(registers, 0x0C + 2u * static_cast<std::uint32_t>(index));
        cur.surface_index = static_cast<std::uint32_t>(index);
        cur.line = line;
        cur.pa = static_cast<std::int16_t>(rd16(registers, b));
        cur.dx = static_cast<std::int16_t>(rd16(registers, b + 2));
        cur.pc = static_cast<std::int16_t>(rd16(registers, b + 4));
        cur.dy = static_cast<std::int16_t>(rd16(registers, b + 6));
        std::uint32_t xr, yr;
        std::memcpy(&xr, registers + b + 8, 4);
        std::memcpy(&yr, registers + b + 12, 4);
        cur.x = sext28(xr) + std::int64_t{line} * cur.dx;
        cur.y = sext28(yr) + std::int64_t{line} * cur.dy;
        const AffineLineRecord& prev = previous_[index];
        if (prev.valid && prev.line == line - 1 && prev.bgcnt == cur.bgcnt) {
            // What the game really did between the lines, mid-frame writes included.
            cur.dx = sext28(cur.x - prev.x);
            cur.dy = sext28(cur.y - prev.y);
            cur.dpa = cur.pa - prev.pa;
            cur.dpc = cur.pc - prev.pc;
        }
        previous_[index] = cur;
        layer_mask_ |= 1u << n;
    }
    if (!layer_mask_) return false;
    ++affine_lines;
    output_row_ = line + static_cast<std::int32_t>(top);
    left_ = left;
    vram_ = vram;
    palette_ = palette;
    filter_ = filter;
    bldcnt_ = rd16(registers, 0x50);
    bldalpha_ = rd16(registers, 0x52);
    const std::uint16_t bldy = rd16(registers, 0x54);
    evy_ = (bldy & 0x10) ? 16 : (bldy & 15);
    const Pixel backdrop = Pixel::make(rd16(palette, 0), kBackdropKey, kLayerBackdrop,
                                       (bldcnt_ >> 5) & 1, (bldcnt_ >> 13) & 1, 1);
    std::fill(top_.begin(), top_.end(), backdrop);
    std::fill(second_.begin(), second_.end(), Pixel{kEmptySecond});
    std::fill(window_masks_.begin(), window_masks_.end(), 0x3F);
    std::fill(blank_.begin(), blank_.end(), 0);
    return true;
}

void GbaHighResolutionFrame::upscale_line(std::uint32_t row, const std::uint8_t* source) {
    if (row >= height) return;
    if (deferred_) record_direct_row(row, source);
    const std::size_t out_row_bytes = std::size_t{width} * scale * 3;
    std::uint8_t* dst = work_.data() + std::size_t{row} * scale * out_row_bytes;
    std::uint8_t* p = dst;
    for (std::uint32_t c = 0; c < width; ++c, source += 3)
        for (std::uint32_t k = 0; k < scale; ++k, p += 3) std::memcpy(p, source, 3);
    for (std::uint32_t i = 1; i < scale; ++i) std::memcpy(dst + i * out_row_bytes, dst, out_row_bytes);
    wrote_line(row);
}

void GbaHighResolutionFrame::wrote_line(std::uint32_t row) {
    if (row < height && !row_written_[row]) {
        row_written_[row] = 1;
        ++rows_written_;
    }
}

void GbaHighResolutionFrame::latch() {
    if (rows_written_ != height) {
        presentable_ = false;  // an incomplete frame is never shown
        latched_jobs_.reset();
        return;
    }
    std::memcpy(presented_.data(), work_.data(), work_.size());
    ++complete_frames;
    presentable_ = true;
    if (!deferred_) return;
    // The jobs go out only with the whole frame they describe.
    if (building_ && job_rows_ == height) latched_jobs_ = std::move(building_);
    else latched_jobs_.reset();
    begin_jobs();
}

void GbaHighResolutionFrame::invalidate() {
    presentable_ = false;
    surfaces_[0].key = surfaces_[1].key = -1;
    latched_jobs_.reset();
    begin_frame();
}

void GbaHighResolutionFrame::Surface::update(std::uint16_t bgcnt, const std::uint8_t* vram) {
    redrawn_cells = 0;
    const std::uint32_t new_size = 128u << (bgcnt >> 14);
    const std::uint32_t tiles = new_size / 8;
    const std::uint8_t* block = vram + ((bgcnt >> 2) & 3) * 0x4000u;
    const std::uint8_t* screen = vram + ((bgcnt >> 8) & 31) * 0x800u;
    const std::size_t cells = std::size_t{tiles} * tiles;
    const bool same = key == (bgcnt & 0xDF0C);
    if (same && std::memcmp(block, character.data(), character.size()) == 0 &&
        std::memcmp(screen, map.data(), cells) == 0)
        return;
    bool changed[256];
    for (std::uint32_t t = 0; t < 256; ++t)
        changed[t] = !same || std::memcmp(block + t * 64, character.data() + t * 64, 64) != 0;
    map.resize(cells);
    pixels.resize(std::size_t{new_size} * new_size);
    size = new_size;
    for (std::size_t i = 0; i < cells; ++i) {
        const std::uint8_t tile = screen[i];
        if (same && tile == map[i] && !changed[tile]) continue;
        ++redrawn_cells;
        const std::uint8_t* src = block + tile * 64u;
        std::uint8_t* dst = pixels.data() + (i / tiles) * 8 * new_size + (i % tiles) * 8;
        for (int r = 0; r < 8; ++r) std::memcpy(dst + r * new_size, src + r * 8, 8);
    }
    if (redrawn_cells || !same) ++generation;
    std::memcpy(character.data(), block, character.size());
    std::memcpy(map.data(), screen, cells);
    key = bgcnt & 0xDF0C;
}

}  // namespace gba
