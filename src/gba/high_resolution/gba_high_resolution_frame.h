// The picture kept at s times the view's resolution: per-line layer
// candidates from the widened renderer, decoded affine background images,
// and the per-sub-pixel resolve that resamples BG2/BG3 between them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "gba/ppu/scanline_renderer.h"

namespace gba {

class GbaHighResolutionFrame {
public:
    // The scanline renderers' candidate slot.
    using Pixel = CandidateSlot;
    using AffineResolutionTest = bool (*)(int background, int line);

    static constexpr std::uint32_t kMinScale = 2;
    static constexpr std::uint32_t kMaxScale = 128;
    // Work and presented surfaces together; a larger view or scale is refused
    // rather than left to the allocator.
    static constexpr std::uint64_t kMaxSurfaceBytes = std::uint64_t{1} << 30;
    // Whether a w x h view at this scale stays within kMaxSurfaceBytes.
    static constexpr bool fits(std::uint32_t w, std::uint32_t h, std::uint32_t scale) {
        return 2 * (std::uint64_t{w} * h * scale * scale * 3) <= kMaxSurfaceBytes;
    }

    struct AffineLineRecord {
        std::uint8_t valid = 0;
        std::uint16_t bgcnt = 0;
        std::uint32_t surface_index = 0;
        std::int32_t line = -2;
        std::int64_t x = 0, y = 0;
        std::int64_t pa = 0, pc = 0;
        std::int64_t dx = 0, dy = 0;
        std::int64_t dpa = 0, dpc = 0;
    };

    struct Surface {
        std::int32_t key = -1;  // BGCNT & 0xDF0C of the decoded image
        std::uint32_t size = 0;
        std::array<std::uint8_t, 0x4000> character{};
        std::vector<std::uint8_t> map;
        std::vector<std::uint8_t> pixels;  // size x size palette indices
        std::uint32_t redrawn_cells = 0;   // map cells the last update decoded
        std::uint64_t generation = 0;      // grows whenever pixels change

        void update(std::uint16_t bgcnt, const std::uint8_t* vram);
    };

    // Deferred per-line jobs for a separate presenter (draw_frame.h), kept
    // beside the software resolve while deferred rendering is on.
    struct IndexedSurface;
    struct LineJob;
    struct DrawFrame;
    // The software renderer of a DrawFrame: (scale x width) x (scale x height) RGB24.
    static void render_jobs(const DrawFrame& frame, std::vector<std::uint8_t>& rgb);
    // The job of the line begun by begin_line, once its candidates are in
    // and its surfaces decoded (after resolve).
    void capture_line_job(LineJob& job) const;

    explicit GbaHighResolutionFrame(std::uint32_t scale);

    void configure(std::uint32_t w, std::uint32_t h);
    void begin_frame();
    bool begin_line(std::int32_t line, std::uint32_t left, std::uint32_t top, std::uint16_t dispcnt,
                    const std::uint8_t* registers, const std::uint8_t* vram,
                    const std::uint8_t* palette, AffineResolutionTest test, bool filter);

    void window(std::uint32_t column, std::uint8_t mask) {
        window_masks_[column] = mask;
        std::uint64_t& t = top_[column].bits;
        t = (t & ~kSlotFirstTarget) |
            (static_cast<std::uint64_t>((mask >> 5) & (bldcnt_ >> 5) & 1) << 16);
    }
    void submit(std::uint32_t column, std::uint16_t colour, std::int32_t key, std::uint8_t layer,
                bool first_target, bool second_target) {
        if ((layer_mask_ >> layer) & 1) return;
        insert(top_[column], second_[column],
               Pixel::make(colour, key, layer, first_target, second_target, 1));
    }
    // The renderer's packed slot, semi-transparent flag included.
    void submit_slot(std::uint32_t column, std::uint64_t slot) {
        if ((layer_mask_ >> ((slot >> 24) & 0xFF)) & 1) return;
        insert(top_[column], second_[column], Pixel{slot});
    }
    static void insert(Pixel& top, Pixel& second, const Pixel& candidate) {
        if (candidate.key() < top.key()) {
            second = top;
            top = candidate;
        } else if (candidate.key() < second.key()) {
            second = candidate;
        }
    }
    void set_blank(std::uint32_t column) { blank_[column] = 1; }

    void resolve();
    void prepare_surfaces_palette();
    void resolve_prepared();
    void write_color(std::uint8_t* output, const Pixel& top, const Pixel& second) const;

    void upscale_line(std::uint32_t row, const std::uint8_t* source);
    void wrote_line(std::uint32_t row);
    void latch();
    const std::uint8_t* pixels() const { return presentable_ ? presented_.data() : nullptr; }
    void invalidate();
    // On: every line also becomes a job, and each complete frame's jobs are
    // published at its latch (jobs()). The software resolve goes on as before.
    void set_deferred_rendering(bool on);
    bool deferred_rendering() const { return deferred_; }
    // The jobs of the latched frame, or null when deferred rendering is off
    // or the latched frame was not recorded whole.
    std::shared_ptr<const DrawFrame> jobs() const { return latched_jobs_; }
    static const char* sampler_implementation() { return "HLE (cached indexed affine surface)"; }

    const std::uint8_t* work_surface() const { return work_.data(); }
    std::size_t surface_bytes() const { return work_.size(); }
    std::uint32_t layer_mask() const { return layer_mask_; }
    const AffineLineRecord& current_record(int index) const { return current_[index]; }
    const Surface& surface(int index) const { return surfaces_[index]; }
    const Pixel& top_pixel(std::uint32_t column) const { return top_[column]; }
    const Pixel& second_pixel(std::uint32_t column) const { return second_[column]; }
    std::uint32_t rows_written() const { return rows_written_; }
    bool presentable() const { return presentable_; }

    // Presenters read these to size `pixels`: (width x scale) x (height x scale).
    const std::uint32_t scale;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t complete_frames = 0;
    std::uint64_t affine_lines = 0;
    std::uint64_t samples = 0;
    std::uint64_t captured_lines = 0;

private:
    struct Sampler;
    void clear_previous(int index) { previous_[index] = AffineLineRecord{}; }
    void fill_line_job(LineJob& job) const;
    void begin_jobs();
    void record_composed_row();
    void record_direct_row(std::uint32_t row, const std::uint8_t* source);

    std::uint32_t left_ = 0;
    std::int32_t output_row_ = 0;
    std::uint16_t bldcnt_ = 0;
    std::uint16_t bldalpha_ = 0;
    std::uint32_t evy_ = 0;
    std::uint32_t layer_mask_ = 0;
    bool filter_ = false;
    bool presentable_ = false;
    bool deferred_ = false;
    const std::uint8_t* vram_ = nullptr;
    const std::uint8_t* palette_ = nullptr;
    AffineLineRecord previous_[2];
    AffineLineRecord current_[2];
    Surface surfaces_[2];
    std::uint16_t palette_copy_[256] = {};
    std::uint64_t expanded_[256] = {};
    std::vector<Pixel> top_;
    std::vector<Pixel> second_;
    std::vector<std::uint8_t> window_masks_;
    std::vector<std::uint8_t> blank_;
    std::vector<std::uint8_t> row_written_;
    std::vector<std::uint8_t> work_;
    std::vector<std::uint8_t> presented_;
    std::uint32_t rows_written_ = 0;
    // Deferred jobs: the frame being recorded, the rows it holds, the latched
    // one, and each affine slot's last shared surface with its generation.
    std::shared_ptr<DrawFrame> building_;
    std::vector<std::uint8_t> job_row_;
    std::uint32_t job_rows_ = 0;
    std::shared_ptr<const DrawFrame> latched_jobs_;
    std::shared_ptr<const IndexedSurface> shared_surface_[2];
    std::uint64_t shared_generation_[2] = {};
};

}  // namespace gba
