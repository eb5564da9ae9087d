// Decides once per frame end when the battery save is written: 60 quiet
// frames after the last write, or at the latest 600 frames after the memory
// became dirty, so a game that saves every frame is still written regularly.
#pragma once

#include <cstdint>
#include <functional>

#include "gba/save/gba_save.h"

namespace oxbow {

class SaveScheduler {
public:
    static constexpr std::uint64_t kQuietFrames = 60;
    static constexpr std::uint64_t kMaxDirtyFrames = 600;

    using FlushFn = std::function<void()>;
    using AutosaveFn = std::function<void(std::uint64_t frame)>;

    SaveScheduler(const gba::GbaSave& save, FlushFn flush) : save_(save), flush_(std::move(flush)) {}

    // Autosave every `interval` frames from `first_frame`, and right after
    // every flush. Off until this is called.
    void enable_autosave(std::uint64_t first_frame, std::uint64_t interval, AutosaveFn autosave);

    // Asked after every slice. Without autosave, a clean save and a watched
    // one with no new write and nothing due are answered in place.
    void step(std::uint64_t frame) {
        if (!autosave_) {
            if (!save_.dirty) {
                flush_tracking_ = false;
                return;
            }
            if (flush_tracking_ && save_.write_count == last_write_counter_ &&
                frame - last_write_frame_ < kQuietFrames && frame - dirty_since_frame_ < kMaxDirtyFrames)
                return;
        }
        watch(frame);
    }

    bool tracking() const noexcept { return flush_tracking_; }

private:
    void watch(std::uint64_t frame);
    void autosave(std::uint64_t frame);

    const gba::GbaSave& save_;
    FlushFn flush_;
    AutosaveFn autosave_;
    std::uint64_t autosave_interval_ = 0;
    std::uint64_t next_autosave_frame_ = 0;
    bool flush_tracking_ = false;
    std::uint64_t dirty_since_frame_ = 0;
    std::uint64_t last_write_frame_ = 0;
    std::uint64_t last_write_counter_ = 0;
};

}  // namespace oxbow
