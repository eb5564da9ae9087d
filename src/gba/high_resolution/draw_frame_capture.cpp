// A line of the resolve as a deferred job: the same candidates, registers,
// steps and decoded surfaces, for a presenter that composes elsewhere.
#include <algorithm>
#include <cstring>
#include <memory>

#include "gba/high_resolution/draw_frame.h"

namespace gba {

void GbaHighResolutionFrame::fill_line_job(LineJob& job) const {
    job.kind = LineJob::kComposed;
    job.origin = left_;
    job.bldcnt = bldcnt_;
    job.bldalpha = bldalpha_;
    job.brightness = evy_;
    job.filtering = filter_ ? 1 : 0;
    for (int i = 0; i < 2; ++i) {
        job.bg[i] = LineJob::Affine{};
        job.surfaces[i].reset();
        const AffineLineRecord& r = current_[i];
        if (!r.valid) continue;
        job.bg[i] = {true, r.bgcnt, i, r.x, r.y, r.pa, r.pc, r.dx, r.dy, r.dpa, r.dpc};
    }
    std::copy(std::begin(palette_copy_), std::end(palette_copy_), job.palette.begin());
    job.top = top_;
    job.second = second_;
    job.window = window_masks_;
    job.force_black = blank_;
    job.rgb.clear();
}

void GbaHighResolutionFrame::capture_line_job(LineJob& job) const {
    job = LineJob{};
    fill_line_job(job);
    for (int i = 0; i < 2; ++i) {
        if (!job.bg[i].on) continue;
        const Surface& s = surfaces_[current_[i].surface_index];
        auto copy = std::make_shared<IndexedSurface>();
        copy->side = s.size;
        copy->indices = s.pixels;
        job.surfaces[i] = std::move(copy);
    }
}

void GbaHighResolutionFrame::set_deferred_rendering(bool on) {
    if (on == deferred_) return;
    deferred_ = on;
    latched_jobs_.reset();
    building_.reset();
    shared_surface_[0].reset();
    shared_surface_[1].reset();
    if (on) begin_jobs();
}

void GbaHighResolutionFrame::begin_jobs() {
    // Nothing recorded yet: the frame begun at the last latch still serves.
    if (building_ && job_rows_ == 0 && building_->lines.size() == height && building_->width == width) return;
    building_ = std::make_shared<DrawFrame>();
    building_->width = width;
    building_->height = height;
    building_->scale = scale;
    building_->lines.resize(height);
    job_row_.assign(height, 0);
    job_rows_ = 0;
}

// One row of the frame being recorded: counted once however often it is drawn.
static void note_row(std::vector<std::uint8_t>& seen, std::uint32_t& count, std::uint32_t row) {
    if (!seen[row]) {
        seen[row] = 1;
        ++count;
    }
}

void GbaHighResolutionFrame::record_composed_row() {
    if (!building_ || output_row_ < 0 || static_cast<std::uint32_t>(output_row_) >= height) return;
    const auto row = static_cast<std::uint32_t>(output_row_);
    LineJob& job = building_->lines[row];
    fill_line_job(job);
    // A surface is shared by every line and frame until its pixels change.
    for (int i = 0; i < 2; ++i) {
        if (!job.bg[i].on) continue;
        const Surface& s = surfaces_[current_[i].surface_index];
        std::shared_ptr<const IndexedSurface>& shared = shared_surface_[i];
        if (!shared || shared_generation_[i] != s.generation || shared->side != s.size) {
            auto copy = std::make_shared<IndexedSurface>();
            copy->side = s.size;
            copy->indices = s.pixels;
            shared = std::move(copy);
            shared_generation_[i] = s.generation;
        }
        job.surfaces[i] = shared;
    }
    note_row(job_row_, job_rows_, row);
    ++captured_lines;
}

void GbaHighResolutionFrame::record_direct_row(std::uint32_t row, const std::uint8_t* source) {
    if (!building_ || row >= height) return;
    LineJob& job = building_->lines[row];
    job = LineJob{};
    job.kind = LineJob::kDirectColour;
    job.rgb.assign(source, source + std::size_t{width} * 3);
    note_row(job_row_, job_rows_, row);
    ++captured_lines;
}

}  // namespace gba
