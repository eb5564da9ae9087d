#include "gba/audio/gba_audio.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "gba/audio/psg_channels.h"

namespace gba {

GbaAudio::GbaAudio()
    : ring_(new StereoFrame[kOutputRingFrames]()),
      ring_codes_(new std::uint8_t[kOutputRingFrames]()),
      capture_(new CapSample[kCaptureRingFrames]()) {
    reset();
}

GbaAudio::~GbaAudio() = default;

void GbaAudio::reset() {
    ch1_ = SweepSquareChannel{};
    ch2_ = SquareChannel{};
    ch3_ = WaveChannel{};
    ch4_ = NoiseChannel{};
    ch1_.duty = 2;
    ch1_.length = 64;
    ch2_.duty = 2;
    ch2_.length = 64;
    ch3_.length = 256;
    ch4_.length = 64;
    ch4_.shift_register = 0x7FFF;
    std::memset(wave_ram_, 0, sizeof wave_ram_);

    master_enable_ = 0;
    left_volume_ = 7;
    right_volume_ = 7;
    std::memset(enable_left_, 0, sizeof enable_left_);
    std::memset(enable_right_, 0, sizeof enable_right_);
    psg_volume_code_ = 1;

    fifo_a_ = DirectFifo{};
    fifo_b_ = DirectFifo{};
    ctl_a_ = FifoControl{};
    ctl_b_ = FifoControl{};

    soundbias_ = 0x200;
    cycles_per_sample_ = 512;
    refresh_sample_length();
    accumulator_ = kEventCycles;

    std::fill_n(ring_.get(), kOutputRingFrames, StereoFrame{0});
    std::fill_n(ring_codes_.get(), kOutputRingFrames, std::uint8_t{0});
    std::fill_n(capture_.get(), kCaptureRingFrames, CapSample{});
    ring_write_ = 0;
    ring_read_ = 0;
    frames_produced_ = 0;

    std::memset(slot_frames_, 0, sizeof slot_frames_);
    std::memset(slot_codes_, 0, sizeof slot_codes_);
    std::fill_n(slot_caps_, kMaxSlots, CapSample{});
    lp_left_ = PsgLowPass{};
    lp_right_ = PsgLowPass{};
    slots_mixed_ = 0;

    trace_write_ = 0;
    trace_count_ = 0;
    trace_enabled_ = trace_switch_from_environment();
}


bool GbaAudio::trace_switch_from_environment() {
    static const bool on = [] {
        const char* v = std::getenv("OXBOW_AUDIO_FIFO_TRACE");
        return v != nullptr && v[0] != '\0' && v[0] != '0';
    }();
    return on;
}

std::uint8_t GbaAudio::current_rate_code() const {
    return static_cast<std::uint8_t>((soundbias_ >> 14) + 1);
}

void GbaAudio::sample_until_current_time() {
    const std::uint32_t due = std::min(samples_per_event(), accumulator_ / cycles_per_sample_);
    for (std::uint32_t p = slots_mixed_; p < due; ++p) mix_slot(p);
}

namespace {

// One side's share of a channel: its output when the side takes it.
// The enable bytes only ever hold 0 or 1, so a product stands in for the choice.
inline std::int32_t if_on(std::uint8_t on, std::int32_t v) { return on * v; }

}  // namespace

// The mixer's body, inline in both of its callers: a sample event mixes a
// slot or two, and two calls a slot cost more than the mixing.
inline __attribute__((always_inline)) GbaAudio::StereoFrame GbaAudio::mix_sample(std::uint32_t slot,
                                                                                 bool with_fifo,
                                                                                 ChannelTap* tap) {
    if (!master_enable_) return 0;
    return mix_tones_and_fifos(psg::UnitPeriods(sample_rate_), cycles_per_sample_, slot, with_fifo, tap);
}

inline __attribute__((always_inline)) GbaAudio::StereoFrame GbaAudio::mix_tones_and_fifos(
    const psg::UnitPeriods& periods, std::uint32_t c, std::uint32_t slot, bool with_fifo, ChannelTap* tap) {
    psg::square_advance(ch1_, periods, c);
    psg::sweep_advance(ch1_, periods);
    psg::square_advance(ch2_, periods, c);
    // A stopped channel gives 0 and adds nothing to either side: only a
    // playing one is routed (a wave or noise step of a stopped channel
    // changes nothing).
    std::int32_t ls = 0;
    std::int32_t rs = 0;
    const auto route = [&](int i, std::int32_t o) {
        ls += if_on(enable_left_[i], o);
        rs += if_on(enable_right_[i], o);
        return o;
    };
    const std::int32_t o0 = ch1_.enabled ? route(0, psg::square_output(ch1_)) : 0;
    const std::int32_t o1 = ch2_.enabled ? route(1, psg::square_output(ch2_)) : 0;
    const std::int32_t o2 =
        ch3_.enabled && ch3_.dac_on ? route(2, psg::wave_step(ch3_, wave_ram_, periods, c)) : 0;
    const std::int32_t o3 = ch4_.enabled ? route(3, psg::noise_step(ch4_, periods, c)) : 0;
    std::int32_t left = 0;
    std::int32_t right = 0;
    // Silent tone channels (the usual case while the FIFOs play) give 0
    // whatever the volumes.
    if ((ls | rs) != 0 && psg_volume_code_ != 3) {
        // Codes 0, 1, 2: a quarter, a half, all of it.
        const unsigned shift = 2u - psg_volume_code_;  // codes are at most 3
        left = psg::div_pow2((ls * left_volume_) / 7, shift) * 600;
        right = psg::div_pow2((rs * right_volume_) / 7, shift) * 600;
    }

    std::int32_t sa = 0;
    std::int32_t sb = 0;
    if (with_fifo) {
        const std::uint32_t s = slot < kMaxSlots ? slot : kMaxSlots - 1;
        sa = fifo_a_.slot_samples[s];
        sb = fifo_b_.slot_samples[s];
        // Each FIFO's weight on a side (0, 96 or 192) depends on no slot, so
        // a whole event's slots share it.
        const std::int32_t wa = (ctl_a_.full_volume ? 4 : 2) * 48;
        const std::int32_t wb = (ctl_b_.full_volume ? 4 : 2) * 48;
        left += sa * if_on(ctl_a_.left, wa) + sb * if_on(ctl_b_.left, wb);
        right += sa * if_on(ctl_a_.right, wa) + sb * if_on(ctl_b_.right, wb);
    }
    left = std::clamp(left, -32767, 32767);
    right = std::clamp(right, -32767, 32767);

    if (tap) {
        tap->ch[0] = static_cast<std::int16_t>(o0);
        tap->ch[1] = static_cast<std::int16_t>(o1);
        tap->ch[2] = static_cast<std::int16_t>(o2);
        tap->ch[3] = static_cast<std::int16_t>(o3);
        tap->fifo_a = static_cast<std::int16_t>(sa);
        tap->fifo_b = static_cast<std::int16_t>(sb);
    }
    return (static_cast<std::uint32_t>(static_cast<std::uint16_t>(right)) << 16) |
           static_cast<std::uint16_t>(left);
}

GbaAudio::StereoFrame GbaAudio::mix_one_sample(std::uint32_t slot, bool with_fifo, ChannelTap* tap) {
    return mix_sample(slot, with_fifo, tap);
}

inline __attribute__((always_inline)) void GbaAudio::store_slot(std::uint32_t slot, StereoFrame frame,
                                                                std::uint8_t code, const ChannelTap& tap) {
    slot_frames_[slot] = frame;
    slot_codes_[slot] = code;
    CapSample& cap = slot_caps_[slot];
    const auto l = static_cast<std::int16_t>(frame & 0xFFFF);
    const auto r = static_cast<std::int16_t>(frame >> 16);
    cap.mono = static_cast<std::int16_t>((static_cast<std::int32_t>(l) + r) / 2);
    for (int i = 0; i < 4; ++i) cap.ch[i] = tap.ch[i];
    cap.fifo_a = tap.fifo_a;
    cap.fifo_b = tap.fifo_b;
}

inline __attribute__((always_inline)) void GbaAudio::mix_slot_in_range(std::uint32_t slot) {
    ChannelTap tap;
    StereoFrame frame = 0;
    if (shadow_enabled_ && kCpuHz / cycles_per_sample_ == Mp2kShadow::kOutputRate) {
        frame = mix_shadow_slot(slot, tap);
    } else {
        frame = mix_sample(slot, true, &tap);
        lp_left_.primed = 0;
        lp_right_.primed = 0;
    }

    store_slot(slot, frame, current_rate_code(), tap);
    slots_mixed_ = slot + 1;
}

void GbaAudio::mix_slot(std::uint32_t slot) {
    if (slot < kMaxSlots) mix_slot_in_range(slot);
}

// An event of the unit switched off with no slot mixed ahead: every slot is
// the silence the mixer gives then, and no channel steps.
inline __attribute__((always_inline)) void GbaAudio::silent_event(std::uint32_t s) {
    const std::uint8_t code = current_rate_code();
    RingCursor c = ring_cursor();
    for (std::uint32_t i = 0; i < s; ++i) {  // s <= kMaxSlots
        slot_frames_[i] = 0;
        slot_codes_[i] = code;
        slot_caps_[i] = CapSample{};
        cursor_push(c, 0, code, CapSample{});
    }
    ring_cursor_done(c);
    lp_left_.primed = 0;
    lp_right_.primed = 0;
}

// An event's slots when none was mixed ahead and the shadow is off: no
// register write splits them, so the sample length and the unit periods
// are taken once.
inline __attribute__((always_inline)) void GbaAudio::mix_whole_event(std::uint32_t s) {
    const std::uint8_t code = current_rate_code();
    const std::uint32_t c = cycles_per_sample_;
    const psg::UnitPeriods periods(sample_rate_);
    for (std::uint32_t p = 0; p < s; ++p) {  // s <= kMaxSlots
        ChannelTap tap;
        store_slot(p, mix_tones_and_fifos(periods, c, p, true, &tap), code, tap);
    }
    lp_left_.primed = 0;
    lp_right_.primed = 0;
}

// cap_push, ring_push and the frame count of each slot.
inline __attribute__((always_inline)) void GbaAudio::push_slots(std::uint32_t s) {
    RingCursor c = ring_cursor();
    for (std::uint32_t i = 0; i < s; ++i) {  // s <= kMaxSlots
        cursor_push(c, slot_frames_[i], slot_codes_[i], slot_caps_[i]);
    }
    ring_cursor_done(c);
}

// The event's body, inline in the clock's loop: its call cost more than the
// bookkeeping around two slots.
inline __attribute__((always_inline)) void GbaAudio::sample_event() {
    const std::uint32_t s = samples_per_event();
    const bool whole = (slots_mixed_ | shadow_enabled_) == 0;
    if (whole && !master_enable_) {
        silent_event(s);
    } else {
        if (whole) {
            mix_whole_event(s);
        } else {
            for (std::uint32_t p = slots_mixed_; p < s; ++p) mix_slot_in_range(p);  // s <= kMaxSlots
        }
        push_slots(s);
        slots_mixed_ = 0;
    }
    for (DirectFifo* f : {&fifo_a_, &fifo_b_}) {
        fill_slots(f->slot_samples, f->slot_samples[s - 1]);
    }
}

void GbaAudio::run_sample_event() { sample_event(); }

// With the unit off and nothing mixed ahead, a silent event leaves the
// slots as the one before it left them: the events after the first only
// put out their frames of silence.
void GbaAudio::run_due_events(std::uint64_t acc) {
    while (acc >= kEventCycles) {
        acc -= kEventCycles;
        sample_event();
        if (acc >= kEventCycles && (slots_mixed_ | shadow_enabled_ | master_enable_) == 0) {
            const std::uint64_t frames = acc / kEventCycles * samples_per_event();
            acc %= kEventCycles;
            push_silence(frames, current_rate_code());
        }
    }
    accumulator_ = static_cast<std::uint32_t>(acc);
}

// As `frames` pushes of a silent frame, in spans: a push onto a full ring
// drops the oldest frame, so the ring then holds its last N - 1.
void GbaAudio::push_silence(std::uint64_t frames, std::uint8_t code) {
    const auto fill = [frames](auto* ring, std::uint64_t size, std::uint64_t at, auto value) {
        const std::uint64_t n = std::min<std::uint64_t>(frames, size);
        const std::uint64_t first = std::min<std::uint64_t>(n, size - at);
        std::fill_n(ring + at, first, value);
        std::fill_n(ring, n - first, value);
    };
    if (capture_) fill(capture_.get(), kCaptureRingFrames, frames_produced_ % kCaptureRingFrames, CapSample{});
    fill(ring_.get(), kOutputRingFrames, ring_write_, StereoFrame{0});
    fill(ring_codes_.get(), kOutputRingFrames, ring_write_, code);
    const std::uint64_t held = (ring_write_ + kOutputRingFrames - ring_read_) % kOutputRingFrames;
    const std::uint64_t now_held = std::min<std::uint64_t>(held + frames, kOutputRingFrames - 1);
    ring_write_ = (ring_write_ + frames) % kOutputRingFrames;
    ring_read_ = (ring_write_ + kOutputRingFrames - now_held) % kOutputRingFrames;
    frames_produced_ += frames;
}

std::int32_t GbaAudio::psg_low_pass(float x, PsgLowPass& f) {
    const auto rate = static_cast<std::int32_t>(kCpuHz / cycles_per_sample_);
    if (f.rate != rate) {
        const float w0 = 50265.484f / static_cast<float>(rate);
        const float c = std::cos(w0);
        const float s = std::sin(w0);
        const float alpha = s / 1.4142135f;
        const float a0 = 1.0f + alpha;
        f.b0 = 0.5f * (1.0f - c) / a0;
        f.b2 = f.b0;
        f.b1 = (1.0f - c) / a0;
        f.a1 = -2.0f * c / a0;
        f.a2 = (1.0f - alpha) / a0;
        f.rate = rate;
        f.x1 = f.x2 = f.y1 = f.y2 = x;
        f.primed = 1;
    } else if (!f.primed) {
        f.x1 = f.x2 = f.y1 = f.y2 = x;
        f.primed = 1;
    }
    const float y = f.b0 * x + f.b1 * f.x1 + f.b2 * f.x2 - f.a1 * f.y1 - f.a2 * f.y2;
    f.x2 = f.x1;
    f.x1 = x;
    f.y2 = f.y1;
    f.y1 = y;
    return static_cast<std::int32_t>(std::lround(std::clamp(y, -32767.0f, 32767.0f)));
}

}  // namespace gba
