// Picture processor of one console: video timing in dots and lines, the
// scanline renderer's driver, live and latched frames, affine reference
// points and the "PPU0" savestate payload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace oxbow::debug {
class SnapshotWriter;
class SnapshotReader;
}  // namespace oxbow::debug

namespace gba {

class GbaHighResolutionFrame;

// Video timing.
inline constexpr std::uint32_t kCyclesPerDot = 4;
inline constexpr std::uint32_t kDotsPerLine = 308;
inline constexpr std::uint32_t kHBlankDot = 252;
inline constexpr std::uint32_t kLinesPerFrame = 228;
inline constexpr std::uint32_t kVisibleLines = 160;
inline constexpr std::uint32_t kCyclesPerLine = kCyclesPerDot * kDotsPerLine;    // 1,232
inline constexpr std::uint32_t kCyclesPerFrame = kCyclesPerLine * kLinesPerFrame;  // 280,896

inline constexpr std::uint32_t kScreenWidth = 240;
inline constexpr std::uint32_t kScreenHeight = 160;
inline constexpr std::size_t kScreenRowBytes = kScreenWidth * 3;
inline constexpr std::size_t kScreenBytes = kScreenRowBytes * kScreenHeight;  // 115,200

// Widened view limits; the buffers are sized for the largest view.
inline constexpr std::uint32_t kMaxSideMargin = 520;
inline constexpr std::uint32_t kMaxVerticalMargin = 352;
inline constexpr std::uint32_t kMaxViewWidth = kScreenWidth + 2 * kMaxSideMargin;       // 1280
inline constexpr std::uint32_t kMaxViewHeight = kScreenHeight + 2 * kMaxVerticalMargin;  // 864
inline constexpr std::size_t kFrameBufferBytes = std::size_t{kMaxViewWidth} * kMaxViewHeight * 3;

inline constexpr std::size_t kPpuStateBytes = 23 + kScreenBytes;  // 115,223
// Followed by the internal affine reference points of backgrounds 2 and 3,
// so a state saved mid-frame draws its remaining rows from the same points.
// Payloads without them still load (the points start from the registers).
inline constexpr std::size_t kPpuAffineBlockBytes = 2 * 12;
// Then the line from which each background enabled mid-frame shows.
inline constexpr std::size_t kPpuShownFromBytes = 4 * 2;
// Then the columns of the current line already drawn.
inline constexpr std::size_t kPpuDrawnAheadBytes = 2;
inline constexpr std::size_t kPpuPayloadBytes =
    kPpuStateBytes + kPpuAffineBlockBytes + kPpuShownFromBytes + kPpuDrawnAheadBytes;
// Then the rows the live frame holds of its own in the visible lines (the
// screen rows up to the current line, and the margin rows in a widened
// view): a header of five u16 (screen rows, view width, left, top and
// bottom margin) and the rows, view width by 3 bytes each. A payload
// without it loads the live frame from the latched one.
inline constexpr std::size_t kPpuLiveHeaderBytes = 5 * 2;

// Event bits returned by GbaPpu::tick, one byte each.
inline constexpr std::uint32_t kPpuEventVBlank = 0x1;
inline constexpr std::uint32_t kPpuEventHBlank = 0x100;
inline constexpr std::uint32_t kPpuEventVCountMatch = 0x10000;
inline constexpr std::uint32_t kPpuEventNewFrame = 0x1000000;

// Size of the images the renderer reads.
inline constexpr std::size_t kDisplayRegisterBytes = 0x60;
inline constexpr std::size_t kVramBytes = 0x18000;
inline constexpr std::size_t kOamBytes = 0x400;
inline constexpr std::size_t kPaletteBytes = 0x400;

class GbaPpu {
public:
    class PresentationObserver {
    public:
        virtual ~PresentationObserver() = default;
        virtual void scanline(const GbaPpu& ppu, unsigned line, std::uint16_t dispcnt,
                              const std::uint8_t* registers, const std::uint8_t* vram,
                              const std::uint8_t* oam, const std::uint8_t* palette) = 0;
        virtual void frame_ready() = 0;
        virtual void restored() = 0;
    };

    // Asked whether affine background 2 or 3 may be drawn at high resolution on a line.
    using AffineResolutionTest = bool (*)(int background, int line);

    struct AffineReference {
        std::int32_t x = 0;
        std::int32_t y = 0;
        std::uint8_t x_loaded = 0;
        std::uint8_t y_loaded = 0;
        std::uint8_t x_written = 0;
        std::uint8_t y_written = 0;
    };

    GbaPpu();
    ~GbaPpu();
    GbaPpu(const GbaPpu&) = delete;
    GbaPpu& operator=(const GbaPpu&) = delete;

    // Advances video time; returns the ORed kPpuEvent* bits of everything crossed.
    // A step inside the drawn part of a line, or one ending on HBlank, the
    // most common, is answered in place.
    std::uint32_t tick(std::uint32_t cycles, std::uint16_t vcount_target) {
        const std::uint64_t n = std::uint64_t{cycle_remainder} + cycles;  // no wrap near 2^32
        const std::uint64_t dots = n / kCyclesPerDot;
        if (dot < kHBlankDot) {
            if (dots <= kHBlankDot - dot) {
                dot += static_cast<std::uint32_t>(dots);
                cycle_remainder = static_cast<std::uint32_t>(n % kCyclesPerDot);
                return dot == kHBlankDot ? kPpuEventHBlank : 0;
            }
        } else if (dot < kDotsPerLine) {
            const std::uint32_t to_line = kDotsPerLine - dot;
            if (dots < to_line) {
                // Inside HBlank, short of the next line.
                dot += static_cast<std::uint32_t>(dots);
                cycle_remainder = static_cast<std::uint32_t>(n % kCyclesPerDot);
                return 0;
            }
            // Onto the start of a line that neither blanks nor ends the frame.
            if (dots == to_line && line != kVisibleLines - 1 && line != kLinesPerFrame - 1) {
                cycle_remainder = static_cast<std::uint32_t>(n % kCyclesPerDot);
                return start_ordinary_line(vcount_target);
            }
        }
        return tick_across(cycles, vcount_target);
    }
    // Cycles until the next HBlank or line start; at least 1.
    std::uint32_t cycles_until_next_event() const {
        const std::uint32_t target = dot < kHBlankDot ? kHBlankDot : kDotsPerLine;
        const std::uint32_t until = (target - dot) * kCyclesPerDot - cycle_remainder;
        return until ? until : 1;
    }

    void render_scanline(std::uint32_t line, std::uint16_t dispcnt, const std::uint8_t* registers,
                         const std::uint8_t* vram, const std::uint8_t* oam,
                         const std::uint8_t* palette);
    // Before a write that may change the picture: draws the columns of the
    // current line the beam has passed, from the images as they still are.
    // `lag` is the cycles the caller has run beyond video time; the beam
    // shows column c at dot c. The rest of the line is drawn at HBlank.
    void catch_up(std::uint64_t lag, std::uint16_t dispcnt, const std::uint8_t* registers,
                  const std::uint8_t* vram, const std::uint8_t* oam, const std::uint8_t* palette);
    // Columns of the current line already drawn by catch_up.
    std::uint32_t columns_drawn_ahead() const { return drawn_ahead_; }
    // One whole picture from one set of images into a W x H x 3 caller buffer.
    void render(std::uint8_t* output, std::uint16_t dispcnt, const std::uint8_t* registers,
                const std::uint8_t* vram, const std::uint8_t* oam,
                const std::uint8_t* palette) const;

    void mark_framebuffer_latched();
    // The picture to show: drawn with the object palette overrides while any
    // are active. The machine's own picture (what savestates and hashes
    // carry) is always drawn with the game's palette.
    const std::uint8_t* latched_framebuffer() const {
        return showing_overrides_ ? shown_latched_.get() : latched_.get();
    }
    const std::uint8_t* machine_latched_framebuffer() const { return latched_.get(); }
    const std::uint8_t* live_framebuffer() const {
        settle_live(kScreenHeight);
        return live_.get();
    }
    // A load into a widened view withholds the picture until the next latch:
    // its margins are not part of the state.
    bool latched() const { return latched_flag_ && !latch_withheld_; }

    void set_view_margins(std::uint32_t left, std::uint32_t right, std::uint32_t top,
                          std::uint32_t bottom);
    std::uint32_t view_width() const { return kScreenWidth + left_margin + right_margin; }
    std::uint32_t view_height() const { return kScreenHeight + top_margin + bottom_margin; }

    void set_obj_palette_override(std::uint32_t bank, const std::uint16_t* colours);
    // Overrides are presentation only: no savestate or hash carries them.
    bool obj_palette_override_active(std::uint32_t bank) const {
        return bank < 16 && ((obj_override_mask_ >> bank) & 1u) != 0;
    }
    const std::uint8_t* presentation_palette(const std::uint8_t* palette);

    void render_presentation_scanline(const GbaPpu& source, std::uint32_t line,
                                      std::uint16_t dispcnt, const std::uint8_t* registers,
                                      const std::uint8_t* vram, const std::uint8_t* oam,
                                      const std::uint8_t* palette);

    void set_rasterization_enabled(bool on);
    bool rasterization_enabled() const { return rasterization_enabled_; }
    void set_internal_resolution(std::uint32_t scale, AffineResolutionTest test);

    // From the I/O register file on writes to BG2X/BG2Y (0x028-0x02F) and BG3X/BG3Y (0x038-0x03F).
    void note_affine_reference_write(std::uint32_t background, bool y_half);
    // From the I/O register file on DISPCNT writes: a background enabled
    // while the picture is drawn shows from the third line after the write;
    // one enabled in VBlank shows at once.
    void note_display_control_write(std::uint16_t old_value, std::uint16_t new_value);
    const AffineReference& affine_reference(int background) const {
        return background == 3 ? bg3_ref_ : bg2_ref_;
    }

    void serialize(oxbow::debug::SnapshotWriter& w) const;
    void deserialize(oxbow::debug::SnapshotReader& r);

    GbaHighResolutionFrame* high_resolution_frame() const { return high_resolution_.get(); }

    // Read directly by the owner (DISPSTAT and VCOUNT are built from them).
    std::uint32_t line = 0;
    std::uint32_t dot = 0;
    std::uint32_t cycle_remainder = 0;
    std::uint16_t vcount = 0;
    std::uint64_t frame_counter = 0;
    std::uint32_t left_margin = 0;
    std::uint32_t right_margin = 0;
    std::uint32_t top_margin = 0;
    std::uint32_t bottom_margin = 0;
    // Set directly by the console's owner; not owned.
    PresentationObserver* observer = nullptr;
    // This machine's pillarbox flags, added to the process-wide ones for its
    // own lines; a load into a widened view sets them.
    struct Pillarbox {
        int both = 0;
        int left = 0;
        int right = 0;
    } pillarbox;

private:
    std::uint32_t tick_across(std::uint32_t cycles, std::uint16_t vcount_target);
    // Dot 0 of the next line, when it neither blanks nor ends the frame.
    std::uint32_t start_ordinary_line(std::uint16_t vcount_target) {
        dot = 0;
        vcount = static_cast<std::uint16_t>(++line);
        return vcount == vcount_target ? kPpuEventVCountMatch : 0;
    }
    // The machine-state record reads and restores the private state.
    friend class SimulationStateCodec;
    bool has_margins() const { return (left_margin | right_margin | top_margin | bottom_margin) != 0; }
    static void place_affine_reference(const AffineReference& ref, std::uint8_t* image, std::uint32_t x_off,
                                       std::uint32_t y_off, std::uint32_t pb_off, std::uint32_t pd_off,
                                       std::uint32_t line_no, std::int32_t& x, std::int32_t& y);
    void update_affine_reference(AffineReference& ref, std::uint8_t* image, std::uint32_t x_off,
                                 std::uint32_t y_off, std::uint32_t pb_off, std::uint32_t pd_off,
                                 std::uint32_t line_no);
    std::uint16_t shown_layers(std::uint32_t line_no, std::uint16_t dispcnt) const;
    std::uint8_t* screen_row(std::uint32_t line_no) const;
    void draw_line(std::uint32_t line_no, std::uint16_t dispcnt, const std::uint8_t* image,
                   const std::uint8_t* vram, const std::uint8_t* oam, const std::uint8_t* palette);
    // Draws the line twice while overrides are active: the game's palette
    // into the machine picture, the overridden one into the shown picture.
    void draw_line_presented(std::uint32_t line_no, std::uint16_t dispcnt, const std::uint8_t* image,
                             const std::uint8_t* vram, const std::uint8_t* oam,
                             const std::uint8_t* palette, const std::uint8_t* shown_palette);
    void latch_presented();
    // Brings the live rows below `rows` up from the latched frame (see live_rows_).
    void settle_live(std::uint32_t rows) const {
        if (live_rows_ < rows) bring_live_rows(rows);
    }
    void bring_live_rows(std::uint32_t rows) const;
    // The live frame's rows in a state (see kPpuLiveHeaderBytes).
    void serialize_live_rows(oxbow::debug::SnapshotWriter& w) const;
    void deserialize_live_rows(oxbow::debug::SnapshotReader& r);
    void draw_margin_rows(std::uint16_t dispcnt, const std::uint8_t* registers,
                          const std::uint8_t* vram, const std::uint8_t* oam,
                          const std::uint8_t* palette);

    std::unique_ptr<GbaHighResolutionFrame> high_resolution_;  // present at scale 2 and above
    AffineResolutionTest affine_resolution_test_ = nullptr;
    bool rasterization_enabled_ = true;
    std::uint16_t obj_override_mask_ = 0;
    std::uint16_t obj_overrides_[16][16] = {};
    std::uint8_t presentation_palette_[kPaletteBytes] = {};
    std::unique_ptr<std::uint8_t[]> shown_live_;     // made on the first override
    std::unique_ptr<std::uint8_t[]> shown_latched_;
    std::uint32_t override_lines_ = 0;  // lines of this frame drawn with overrides
    bool showing_overrides_ = false;
    std::unique_ptr<std::uint8_t[]> live_;
    std::unique_ptr<std::uint8_t[]> latched_;
    // A latch hands the drawn frame over by swapping the buffers. The live
    // frame then still holds the latched one's picture: its screen rows from
    // live_rows_ on are read from latched_ until drawn or settled. Only
    // frames that never had margins are swapped, so the bytes past the
    // screen are zero in both buffers.
    mutable std::uint32_t live_rows_ = kScreenHeight;
    bool margins_used_ = false;
    bool latched_flag_ = false;
    bool latch_withheld_ = false;
    AffineReference bg2_ref_;
    AffineReference bg3_ref_;
    // First line each background shows on this frame after being enabled.
    std::uint16_t bg_shown_from_[4] = {};
    // Columns of the current line drawn ahead of HBlank (0..240).
    std::uint16_t drawn_ahead_ = 0;
};

}  // namespace gba
