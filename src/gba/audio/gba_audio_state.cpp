// The "AUD0" savestate payload of the sound unit.
#include <algorithm>
#include <cstring>
#include <vector>

#include "gba/audio/audio_state_checks.h"
#include "gba/audio/gba_audio.h"
#include "gba/audio/psg_channels.h"
#include "state/snapshot/snapshot.h"

namespace gba {
namespace {

constexpr std::size_t kSquareBytes = 28;
constexpr std::size_t kSweepBytes = 36;
constexpr std::size_t kWaveBytes = 24;
constexpr std::size_t kNoiseBytes = 24;
constexpr std::size_t kFifoBytes = 60;
constexpr std::uint32_t kRingBytes = GbaAudio::kOutputRingFrames * 4;
// Everything after the ring entry count.
constexpr std::size_t kTailBytes = kRingBytes + 8 + 8 + 8 + GbaAudio::kMaxSlots * 4 + 4;

// Upper bounds of the unit counters over every sample rate (R = 262,144).
constexpr std::uint32_t kMaxEnvelopePeriod = (262'144u >> 6) * 7;
constexpr std::uint32_t kMaxLengthPeriod = 262'144u >> 8;
constexpr std::uint32_t kMaxSweepPeriod = (262'144u >> 7) * 7;

// Byte images of the fixed blocks: one field list serves both directions.
struct BlockWriter {
    std::uint8_t* p;
    void operator()(std::size_t at, const std::uint8_t& v) const { p[at] = v; }
    void operator()(std::size_t at, const std::uint16_t& v) const {
        for (int i = 0; i < 2; ++i) p[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
    void operator()(std::size_t at, const std::uint32_t& v) const {
        for (int i = 0; i < 4; ++i) p[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
    void operator()(std::size_t at, const std::int8_t (&v)[GbaAudio::kMaxSlots]) const {
        std::memcpy(p + at, v, GbaAudio::kMaxSlots);
    }
};

struct BlockReader {
    const std::uint8_t* p;
    void operator()(std::size_t at, std::uint8_t& v) const { v = p[at]; }
    void operator()(std::size_t at, std::uint16_t& v) const {
        v = static_cast<std::uint16_t>(p[at] | (p[at + 1] << 8));
    }
    void operator()(std::size_t at, std::uint32_t& v) const {
        v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(p[at + i]) << (8 * i);
    }
    void operator()(std::size_t at, std::int8_t (&v)[GbaAudio::kMaxSlots]) const {
        std::memcpy(v, p + at, GbaAudio::kMaxSlots);
    }
};

std::uint32_t get32(const std::uint8_t* p) {
    std::uint32_t v = 0;
    BlockReader{p}(0, v);
    return v;
}

template <typename Ch, typename F>
void square_fields(Ch& c, F&& f) {
    f(0, c.enabled);
    f(1, c.duty);
    f(2, c.length);
    f(3, c.length_enable);
    f(4, c.initial_volume);
    f(5, c.envelope_up);
    f(6, c.envelope_step);
    f(7, c.volume);
    f(8, c.frequency);
    f(12, c.frequency_timer);
    f(16, c.duty_position);
    f(20, c.envelope_counter);
    f(24, c.length_counter);
}

template <typename Ch, typename F>
void sweep_fields(Ch& c, F&& f) {
    square_fields(c, f);
    f(28, c.sweep_shift);
    f(29, c.sweep_negate);
    f(30, c.sweep_time);
    f(32, c.sweep_counter);
}

template <typename Ch, typename F>
void wave_fields(Ch& c, F&& f) {
    f(0, c.enabled);
    f(1, c.dac_on);
    f(2, c.two_banks);
    f(3, c.bank);
    f(4, c.length);
    f(6, c.length_enable);
    f(7, c.volume_code);
    f(8, c.force_75);
    f(10, c.frequency);
    f(12, c.frequency_timer);
    f(16, c.position);
    f(20, c.length_counter);
}

template <typename Ch, typename F>
void noise_fields(Ch& c, F&& f) {
    f(0, c.enabled);
    f(1, c.length);
    f(2, c.length_enable);
    f(3, c.initial_volume);
    f(4, c.envelope_up);
    f(5, c.envelope_step);
    f(6, c.volume);
    f(7, c.divisor_code);
    f(8, c.width7);
    f(9, c.shift);
    f(10, c.shift_register);
    f(12, c.timer);
    f(16, c.envelope_counter);
    f(20, c.length_counter);
}

template <typename Fifo, typename F>
void fifo_fields(Fifo& q, F&& f) {
    for (std::size_t i = 0; i < 8; ++i) f(4 * i, q.words[i]);
    f(32, q.write_index);
    f(33, q.read_index);
    f(34, q.count);
    f(36, q.current_word);
    f(40, q.bytes_remaining);
    f(41, q.slot_samples);
}

// Appends one block; padding stays 0.
template <typename T, typename Fields>
void put_block(oxbow::debug::SnapshotWriter& w, const T& v, std::size_t size, Fields fields) {
    std::uint8_t block[kFifoBytes] = {};
    fields(v, BlockWriter{block});
    w.bytes(block, size);
}

// Reads one block; a short payload zero-fills it and fails the reader.
template <typename T, typename Fields>
void get_block(oxbow::debug::SnapshotReader& r, T& v, std::size_t size, Fields fields) {
    std::uint8_t block[kFifoBytes];
    r.bytes(block, size);
    fields(v, BlockReader{block});
}

}  // namespace

// Shared with the machine-state record, which must refuse what this refuses.
namespace audio_state {

bool flag_ok(std::uint8_t v) { return v <= 1; }

template <typename Ch>
bool envelope_ok(const Ch& c) {
    return flag_ok(c.enabled) && c.length <= 64 && flag_ok(c.length_enable) &&
           c.initial_volume <= 15 && flag_ok(c.envelope_up) && c.envelope_step <= 7 &&
           c.volume <= 15 && c.envelope_counter < kMaxEnvelopePeriod &&
           c.length_counter < kMaxLengthPeriod;
}

bool square_ok(const GbaAudio::SquareChannel& c) {
    return envelope_ok(c) && c.duty <= 3 && c.frequency <= 2047 &&
           c.frequency_timer < psg::square_period(0) && c.duty_position <= 7;
}

bool sweep_ok(const GbaAudio::SweepSquareChannel& c) {
    return square_ok(c) && c.sweep_shift <= 7 && flag_ok(c.sweep_negate) && c.sweep_time <= 7 &&
           c.sweep_counter < kMaxSweepPeriod;
}

bool wave_ok(const GbaAudio::WaveChannel& c) {
    return flag_ok(c.enabled) && flag_ok(c.dac_on) && flag_ok(c.two_banks) && flag_ok(c.bank) &&
           c.length <= 256 && flag_ok(c.length_enable) && c.volume_code <= 3 &&
           flag_ok(c.force_75) && c.frequency <= 2047 && c.frequency_timer < psg::wave_period(0) &&
           c.position <= 63 && c.length_counter < kMaxLengthPeriod;
}

bool noise_ok(const GbaAudio::NoiseChannel& c) {
    return envelope_ok(c) && c.divisor_code <= 7 && flag_ok(c.width7) && c.shift <= 15 &&
           c.shift_register <= 0x7FFF && c.timer < psg::noise_period(7, 15);
}

bool fifo_ok(const GbaAudio::DirectFifo& f) {
    return f.write_index <= 7 && f.read_index <= 7 && f.count <= 8 &&
           ((f.read_index + f.count) & 7) == f.write_index && f.bytes_remaining <= 4;
}

}  // namespace audio_state

using namespace audio_state;

// Everything the payload carries, decoded but not yet applied.
struct GbaAudio::Staged {
    SweepSquareChannel ch1;
    SquareChannel ch2;
    WaveChannel ch3;
    std::uint8_t wave_ram[32] = {};
    NoiseChannel ch4;
    std::uint8_t master_enable = 0;
    std::uint8_t left_volume = 0;
    std::uint8_t right_volume = 0;
    std::uint8_t enables[8] = {};
    std::uint8_t psg_volume_code = 0;
    DirectFifo fifo_a;
    DirectFifo fifo_b;
    std::uint8_t fifo_ctl[8] = {};
    std::uint16_t soundbias = 0;
    std::uint32_t cycles_per_sample = 0;
    std::uint32_t accumulator = 0;
    std::vector<std::uint8_t> ring;
    std::uint64_t ring_write = 0;
    std::uint64_t ring_read = 0;
    std::uint64_t frames_produced = 0;
    std::uint8_t slot_frames[kMaxSlots * 4] = {};
    std::uint32_t slots_mixed = 0;
};

void GbaAudio::serialize(oxbow::debug::SnapshotWriter& w) const {
    w.data.reserve(w.data.size() + kStatePayloadBytes);
    put_block(w, ch1_, kSweepBytes, [](auto& c, auto f) { sweep_fields(c, f); });
    put_block(w, ch2_, kSquareBytes, [](auto& c, auto f) { square_fields(c, f); });
    put_block(w, ch3_, kWaveBytes, [](auto& c, auto f) { wave_fields(c, f); });
    put_block(w, ch4_, kNoiseBytes, [](auto& c, auto f) { noise_fields(c, f); });
    w.bytes(wave_ram_, sizeof wave_ram_);

    w.u8(master_enable_);
    w.u8(left_volume_);
    w.u8(right_volume_);
    for (int i = 0; i < 4; ++i) {
        w.u8(enable_left_[i]);
        w.u8(enable_right_[i]);
    }
    w.u8(psg_volume_code_);

    for (const DirectFifo* q : {&fifo_a_, &fifo_b_})
        put_block(w, *q, kFifoBytes, [](auto& c, auto f) { fifo_fields(c, f); });
    for (const FifoControl* c : {&ctl_a_, &ctl_b_}) {
        w.u8(c->left);
        w.u8(c->right);
        w.u8(c->timer);
        w.u8(c->full_volume);
    }

    w.u16(soundbias_);
    w.u32(cycles_per_sample_);
    w.u32(accumulator_);
    w.u32(static_cast<std::uint32_t>(kOutputRingFrames));
    for (std::size_t i = 0; i < kOutputRingFrames; ++i) w.u32(ring_[i]);
    w.u64(ring_write_);
    // How far the host has drained the ring is the host's, not the
    // machine's: the read position travels as "nothing pending", so the
    // state does not depend on when the host output ran.
    w.u64(ring_write_);
    w.u64(frames_produced_);
    for (StereoFrame f : slot_frames_) w.u32(f);
    w.u32(slots_mixed_);
}

void GbaAudio::deserialize(oxbow::debug::SnapshotReader& r) {
    if (!r.ok()) return;
    Staged st;
    get_block(r, st.ch1, kSweepBytes, [](auto& c, auto f) { sweep_fields(c, f); });
    get_block(r, st.ch2, kSquareBytes, [](auto& c, auto f) { square_fields(c, f); });
    get_block(r, st.ch3, kWaveBytes, [](auto& c, auto f) { wave_fields(c, f); });
    get_block(r, st.ch4, kNoiseBytes, [](auto& c, auto f) { noise_fields(c, f); });
    r.bytes(st.wave_ram, sizeof st.wave_ram);

    st.master_enable = r.u8() != 0 ? 1 : 0;
    st.left_volume = r.u8();
    st.right_volume = r.u8();
    for (std::uint8_t& e : st.enables) e = r.u8() != 0 ? 1 : 0;
    st.psg_volume_code = r.u8();

    for (DirectFifo* q : {&st.fifo_a, &st.fifo_b})
        get_block(r, *q, kFifoBytes, [](auto& c, auto f) { fifo_fields(c, f); });
    for (std::uint8_t& c : st.fifo_ctl) c = r.u8() != 0 ? 1 : 0;

    st.soundbias = r.u16();
    st.cycles_per_sample = r.u32();
    st.accumulator = r.u32();
    const std::uint32_t ring_count = r.u32();
    if (!r.ok() || ring_count != kOutputRingFrames || r.remaining() < kTailBytes) {
        r.fail();
        return;
    }
    st.ring.resize(kRingBytes);
    r.bytes(st.ring.data(), kRingBytes);
    st.ring_write = r.u64();
    st.ring_read = r.u64();
    st.frames_produced = r.u64();
    r.bytes(st.slot_frames, sizeof st.slot_frames);
    st.slots_mixed = r.u32();

    const bool valid =
        r.ok() && st.ring_write < kOutputRingFrames && st.ring_read < kOutputRingFrames &&
        st.slots_mixed <= kMaxSlots && st.left_volume <= 7 && st.right_volume <= 7 &&
        st.psg_volume_code <= 3 && st.cycles_per_sample == (512u >> (st.soundbias >> 14)) &&
        st.accumulator <= kEventCycles && sweep_ok(st.ch1) && square_ok(st.ch2) &&
        wave_ok(st.ch3) && noise_ok(st.ch4) && fifo_ok(st.fifo_a) && fifo_ok(st.fifo_b);
    if (!valid) {
        r.fail();
        return;
    }

    ch1_ = st.ch1;
    ch2_ = st.ch2;
    ch3_ = st.ch3;
    std::memcpy(wave_ram_, st.wave_ram, sizeof wave_ram_);
    ch4_ = st.ch4;
    master_enable_ = st.master_enable;
    left_volume_ = st.left_volume;
    right_volume_ = st.right_volume;
    for (int i = 0; i < 4; ++i) {
        enable_left_[i] = st.enables[2 * i];
        enable_right_[i] = st.enables[2 * i + 1];
    }
    psg_volume_code_ = st.psg_volume_code;
    fifo_a_ = st.fifo_a;
    fifo_b_ = st.fifo_b;
    FifoControl* ctls[2] = {&ctl_a_, &ctl_b_};
    for (int i = 0; i < 2; ++i) {
        ctls[i]->left = st.fifo_ctl[4 * i];
        ctls[i]->right = st.fifo_ctl[4 * i + 1];
        ctls[i]->timer = st.fifo_ctl[4 * i + 2];
        ctls[i]->full_volume = st.fifo_ctl[4 * i + 3];
    }
    soundbias_ = st.soundbias;
    cycles_per_sample_ = st.cycles_per_sample;
    refresh_sample_length();
    accumulator_ = st.accumulator;
    for (std::size_t i = 0; i < kOutputRingFrames; ++i) ring_[i] = get32(st.ring.data() + 4 * i);
    // Frames from before the load carry no rate, so the drains skip them.
    std::fill_n(ring_codes_.get(), kOutputRingFrames, std::uint8_t{0});
    ring_write_ = st.ring_write;
    ring_read_ = st.ring_read;
    frames_produced_ = st.frames_produced;
    for (std::size_t i = 0; i < kMaxSlots; ++i) slot_frames_[i] = get32(st.slot_frames + 4 * i);
    std::fill_n(slot_codes_, kMaxSlots, std::uint8_t{0});
    slots_mixed_ = st.slots_mixed;
}

}  // namespace gba
