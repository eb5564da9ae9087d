#include "runtime/session/save_scheduler.h"

namespace oxbow {

void SaveScheduler::enable_autosave(std::uint64_t first_frame, std::uint64_t interval, AutosaveFn autosave) {
    autosave_ = std::move(autosave);
    autosave_interval_ = interval;
    next_autosave_frame_ = first_frame + interval;
}

void SaveScheduler::autosave(std::uint64_t frame) {
    autosave_(frame);
    next_autosave_frame_ = frame + autosave_interval_;
}

void SaveScheduler::watch(std::uint64_t frame) {
    if (autosave_ && frame >= next_autosave_frame_) autosave(frame);
    if (!save_.dirty) {
        flush_tracking_ = false;
        return;
    }
    const std::uint64_t counter = save_.write_count;
    if (!flush_tracking_) {
        // The first dirty frame only starts the watch.
        flush_tracking_ = true;
        dirty_since_frame_ = last_write_frame_ = frame;
        last_write_counter_ = counter;
        return;
    }
    if (counter != last_write_counter_) {
        last_write_counter_ = counter;
        last_write_frame_ = frame;
        if (frame - dirty_since_frame_ < kMaxDirtyFrames) return;
    } else if (frame - last_write_frame_ < kQuietFrames && frame - dirty_since_frame_ < kMaxDirtyFrames) {
        return;
    }
    flush_();
    last_write_frame_ = dirty_since_frame_ = frame;
    if (autosave_) autosave(frame);
}

}  // namespace oxbow
