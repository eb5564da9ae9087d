// Output ring, capture ring and their drains.
#include "gba/audio/gba_audio.h"

namespace gba {
namespace {

inline std::int16_t left_of(GbaAudio::StereoFrame f) { return static_cast<std::int16_t>(f & 0xFFFF); }
inline std::int16_t right_of(GbaAudio::StereoFrame f) { return static_cast<std::int16_t>(f >> 16); }

inline void store_frame(std::int16_t* out, std::size_t i, GbaAudio::StereoFrame f, bool stereo) {
    if (stereo) {
        out[2 * i] = left_of(f);
        out[2 * i + 1] = right_of(f);
    } else {
        out[i] = static_cast<std::int16_t>((static_cast<std::int32_t>(left_of(f)) + right_of(f)) / 2);
    }
}

}  // namespace

std::size_t GbaAudio::output_pending() const {
    return static_cast<std::size_t>((ring_write_ + kOutputRingFrames - ring_read_) % kOutputRingFrames);
}

std::size_t GbaAudio::drain_block(std::int16_t* out, std::size_t max, bool stereo,
                                  std::uint32_t* rate_out) {
    if (out == nullptr || max == 0) return 0;
    std::size_t n = 0;
    std::uint8_t rate_code = 0;
    while (n < max && ring_read_ != ring_write_) {
        const std::uint8_t code = ring_codes_[ring_read_];
        const bool valid = code >= 1 && code <= 4;
        if (rate_code == 0) {
            if (!valid) {
                ring_read_ = (ring_read_ + 1) % kOutputRingFrames;
                continue;
            }
            rate_code = code;
            if (rate_out) *rate_out = 32'768u << (code - 1);
        } else if (code != rate_code) {
            break;
        }
        store_frame(out, n++, ring_[ring_read_], stereo);
        ring_read_ = (ring_read_ + 1) % kOutputRingFrames;
    }
    return n;
}

std::size_t GbaAudio::drain_any(std::int16_t* out, std::size_t max, bool stereo) {
    if (out == nullptr || max == 0) return 0;
    std::size_t n = 0;
    while (n < max && ring_read_ != ring_write_) {
        store_frame(out, n++, ring_[ring_read_], stereo);
        ring_read_ = (ring_read_ + 1) % kOutputRingFrames;
    }
    return n;
}

std::size_t GbaAudio::drain_stereo_sample_block(std::int16_t* out, std::size_t max_frames,
                                                std::uint32_t* rate_out) {
    return drain_block(out, max_frames, true, rate_out);
}

std::size_t GbaAudio::drain_sample_block(std::int16_t* out, std::size_t max_samples,
                                         std::uint32_t* rate_out) {
    return drain_block(out, max_samples, false, rate_out);
}

std::size_t GbaAudio::drain_output(std::int16_t* out, std::size_t count, bool stereo,
                                   std::uint32_t* rate_out) {
    return rate_out ? drain_block(out, count, stereo, rate_out) : drain_any(out, count, stereo);
}

std::size_t GbaAudio::drain_stereo_samples(std::int16_t* out, std::size_t count) {
    return drain_any(out, count, true);
}

std::size_t GbaAudio::drain_samples(std::int16_t* out, std::size_t count) {
    return drain_any(out, count, false);
}

std::uint64_t GbaAudio::query_capture(std::uint64_t start, std::uint64_t max, CapSample* out,
                                      std::uint64_t* first_out) const {
    if (!capture_ || max == 0 || out == nullptr) {
        if (first_out) *first_out = start;
        return 0;
    }
    const std::uint64_t oldest =
        frames_produced_ > kCaptureRingFrames ? frames_produced_ - kCaptureRingFrames : 0;
    const std::uint64_t s = start > oldest ? start : oldest;
    if (first_out) *first_out = s;
    if (s >= frames_produced_) return 0;
    const std::uint64_t n = max < frames_produced_ - s ? max : frames_produced_ - s;
    for (std::uint64_t i = 0; i < n; ++i) out[i] = capture_[(s + i) % kCaptureRingFrames];
    return n;
}

}  // namespace gba
