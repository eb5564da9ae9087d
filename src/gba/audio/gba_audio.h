// The console's sound unit: four PSG tone channels, two DirectSound FIFOs,
// a 1024-cycle sample clock with an integer mixer, and the rings that carry
// finished frames to the host and the debug server.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gba/audio_shadow/mem_view.h"
#include "gba/audio_shadow/mp2k_detect.h"
#include "gba/audio_shadow/mp2k_shadow.h"

namespace oxbow::debug {
class SnapshotWriter;
class SnapshotReader;
}  // namespace oxbow::debug

namespace gba {

namespace psg {
struct UnitPeriods;
}  // namespace psg

class GbaAudio {
public:
    // Left sample in the low 16 bits, right in the high 16 bits, both signed.
    using StereoFrame = std::uint32_t;

    static constexpr std::uint32_t kCpuHz = 16'777'216;
    static constexpr std::uint32_t kEventCycles = 1024;
    static constexpr std::uint32_t kMaxSlots = 16;
    static constexpr std::size_t kOutputRingFrames = 16'384;
    static constexpr std::size_t kCaptureRingFrames = 262'144;
    static constexpr std::size_t kFifoTraceEntries = 1024;
    static constexpr std::size_t kStatePayloadBytes = 65'926;

    struct SquareChannel {
        std::uint8_t enabled = 0;
        std::uint8_t duty = 0;
        std::uint8_t length = 0;
        std::uint8_t length_enable = 0;
        std::uint8_t initial_volume = 0;
        std::uint8_t envelope_up = 0;
        std::uint8_t envelope_step = 0;
        std::uint8_t volume = 0;
        std::uint16_t frequency = 0;
        std::uint32_t frequency_timer = 0;
        std::uint8_t duty_position = 0;
        std::uint32_t envelope_counter = 0;
        std::uint32_t length_counter = 0;
    };

    struct SweepSquareChannel : SquareChannel {
        std::uint8_t sweep_shift = 0;
        std::uint8_t sweep_negate = 0;
        std::uint8_t sweep_time = 0;
        std::uint32_t sweep_counter = 0;
    };

    struct WaveChannel {
        std::uint8_t enabled = 0;
        std::uint8_t dac_on = 0;
        std::uint8_t two_banks = 0;
        std::uint8_t bank = 0;
        std::uint16_t length = 0;
        std::uint8_t length_enable = 0;
        std::uint8_t volume_code = 0;
        std::uint8_t force_75 = 0;
        std::uint16_t frequency = 0;
        std::uint32_t frequency_timer = 0;
        std::uint8_t position = 0;
        std::uint32_t length_counter = 0;
    };

    struct NoiseChannel {
        std::uint8_t enabled = 0;
        std::uint8_t length = 0;
        std::uint8_t length_enable = 0;
        std::uint8_t initial_volume = 0;
        std::uint8_t envelope_up = 0;
        std::uint8_t envelope_step = 0;
        std::uint8_t volume = 0;
        std::uint8_t divisor_code = 0;
        std::uint8_t width7 = 0;
        std::uint8_t shift = 0;
        std::uint16_t shift_register = 0;
        std::uint32_t timer = 0;
        std::uint32_t envelope_counter = 0;
        std::uint32_t length_counter = 0;
    };

    struct DirectFifo {
        std::uint32_t words[8] = {};
        std::uint8_t write_index = 0;
        std::uint8_t read_index = 0;
        std::uint8_t count = 0;
        std::uint32_t current_word = 0;
        std::uint8_t bytes_remaining = 0;
        std::int8_t slot_samples[kMaxSlots] = {};
    };

    struct FifoControl {
        std::uint8_t left = 0;
        std::uint8_t right = 0;
        std::uint8_t timer = 0;
        std::uint8_t full_volume = 0;
    };

    struct FifoDebugState {
        std::uint8_t write_index = 0;
        std::uint8_t read_index = 0;
        std::uint8_t count = 0;
        std::uint32_t current_word = 0;
        std::uint8_t bytes_remaining = 0;
        std::int8_t slot_samples[kMaxSlots] = {};
    };

    struct FifoTraceEntry {
        std::uint64_t base = 0;
        std::uint8_t fifo = 0;
        std::uint32_t until = 0;
        std::uint32_t start = 0;
        std::uint32_t slots = 0;
        std::uint8_t count = 0;
        std::uint8_t remaining = 0;
        std::int8_t sample = 0;
    };

    struct ChannelTap {
        std::int16_t ch[4] = {};
        std::int16_t fifo_a = 0;
        std::int16_t fifo_b = 0;
    };

    struct CapSample {
        std::int16_t mono = 0;
        std::int16_t ch[4] = {};
        std::int16_t fifo_a = 0;
        std::int16_t fifo_b = 0;
    };

    struct PsgLowPass {
        std::int32_t rate = 0;
        float b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
        float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        std::uint8_t primed = 0;
    };

    // Power-on state. Allocates the rings; may throw std::bad_alloc.
    GbaAudio();
    ~GbaAudio();
    GbaAudio(const GbaAudio&) = delete;
    GbaAudio& operator=(const GbaAudio&) = delete;

    // --- register side (offsets are I/O offsets 0x60-0xAF) ---
    void write_io8(std::uint32_t offset, std::uint8_t value);
    void write_io16(std::uint32_t offset, std::uint16_t value);
    void write_io32(std::uint32_t offset, std::uint32_t value);
    // Read-back of a sound register byte/halfword whose stored image value is
    // `stored`: SOUNDCNT_X (0x84) reports the channels' live enable flags in
    // bits 0-3; every other offset returns `stored` unchanged.
    std::uint8_t read_io8(std::uint32_t offset, std::uint8_t stored) const;
    std::uint16_t read_io16(std::uint32_t offset, std::uint16_t stored) const;
    // Bits 0-3: channels 1-4 playing; bit 7: master enable.
    std::uint8_t soundcnt_x_status() const;
    void update_soundbias(std::uint16_t value);
    void ch1_trigger();
    void ch2_trigger();
    void ch3_trigger();
    void ch4_trigger();

    // --- DirectSound FIFOs ---
    // Asked on every overflow of timers 0 and 1: inline.
    void timer_overflow(int timer) {
        if (timer != 0 && timer != 1) return;
        fifo_timer_steps(ctl_a_.timer == timer, ctl_b_.timer == timer);
    }
    bool fifo_needs_dma(int fifo) const { return this->fifo(fifo).count < 4; }
    FifoDebugState debug_fifo_state(int fifo) const;
    bool debug_fifo_trace_enabled() const { return trace_enabled_; }
    FifoTraceEntry debug_trace_entry(std::uint32_t i) const;
    // FIFO trace entries held (the ring keeps the last 1,024); entry 0 is the oldest.
    std::uint32_t debug_trace_count() const { return trace_count_; }
    void fifo_push_word(int fifo, std::uint32_t word);
    void fifo_timer_step(int fifo);
    void fifo_clear_queue(int fifo);
    void fifo_reset(int fifo);
    // Test hook: switches the FIFO trace on or off regardless of the environment.
    void set_fifo_trace_enabled(bool on) { trace_enabled_ = on; }

    // --- sample clock and mixer ---
    // Between events only the count moves: answered in place.
    void tick(std::uint32_t cycles) {
        const std::uint64_t acc = std::uint64_t{accumulator_} + cycles;
        if (acc < kEventCycles) {
            accumulator_ = static_cast<std::uint32_t>(acc);
            return;
        }
        run_due_events(acc);
    }
    std::uint32_t cycles_until_next_shared_event() const {
        return accumulator_ >= kEventCycles ? 1 : kEventCycles - accumulator_;
    }
    std::uint32_t cycles_until_next_sample() const { return cycles_until_next_shared_event(); }
    std::uint32_t cycles_until_next_sample_event() const { return cycles_until_next_shared_event(); }
    // Asked on every sample event and FIFO step: kept with the sample length.
    std::uint32_t samples_per_event() const { return event_slots_; }
    void sample_until_current_time();
    StereoFrame mix_one_sample(std::uint32_t slot, bool with_fifo, ChannelTap* tap);
    void mix_slot(std::uint32_t slot);
    void run_sample_event();
    std::int32_t psg_low_pass(float x, PsgLowPass& filter);
    void ring_push(StereoFrame frame, std::uint8_t code) {
        ring_store(ring_.get(), ring_codes_.get(), ring_write_, ring_read_, frame, code);
    }
    void push_silence(std::uint64_t frames, std::uint8_t code);
    void cap_push(const CapSample& sample) {
        if (capture_) capture_[frames_produced_ % kCaptureRingFrames] = sample;
    }

    // Drains of the output ring. `out` holds interleaved L,R int16 pairs
    // (stereo) or one int16 per frame (mono). Rates are in Hz.
    std::size_t drain_stereo_sample_block(std::int16_t* out, std::size_t max_frames,
                                          std::uint32_t* rate_out);
    std::size_t drain_sample_block(std::int16_t* out, std::size_t max_samples,
                                   std::uint32_t* rate_out);
    std::size_t drain_output(std::int16_t* out, std::size_t count, bool stereo,
                             std::uint32_t* rate_out);
    std::size_t drain_stereo_samples(std::int16_t* out, std::size_t count);
    std::size_t drain_samples(std::int16_t* out, std::size_t count);
    std::uint64_t query_capture(std::uint64_t start, std::uint64_t max, CapSample* out,
                                std::uint64_t* first_out) const;
    // Drops every unread output frame (read index := write index).
    void discard_pending_output() { ring_read_ = ring_write_; }

    // --- sound-engine shadow re-mixer ---
    // Stores the views (guest memory is only ever read through them) and the
    // detected engine, and decides whether the shadow runs.
    void configure_shadow(const std::vector<Mp2kSig>& sigs, const std::uint8_t* rom,
                          std::size_t rom_size, const std::uint8_t* ewram, std::size_t ewram_size,
                          const std::uint8_t* iwram, std::size_t iwram_size, bool requested);
    // The player's switch; switching on starts the shadow afresh.
    void set_shadow_enabled(bool wanted);
    bool shadow_enabled() const { return shadow_enabled_ != 0; }
    std::size_t shadow_hook_pcs(std::uint32_t* out, std::size_t capacity) const;
    // One entry into the engine's main routine (address with bit 0 clear).
    void shadow_driver_tick(std::uint32_t pc, bool thumb);
    void log_shadow_summary(const char* tag) const;
    // The summary line, or empty when there is nothing to report.
    std::string shadow_summary(const char* tag) const;
    const Mp2kShadow& shadow() const { return shadow_; }

    // --- "AUD0" savestate payload ---
    void serialize(oxbow::debug::SnapshotWriter& writer) const;
    // Leaves the unit untouched and the reader failed when the payload is
    // not acceptable.
    void deserialize(oxbow::debug::SnapshotReader& reader);

    // --- state inspection ---
    const SweepSquareChannel& ch1() const { return ch1_; }
    const SquareChannel& ch2() const { return ch2_; }
    const WaveChannel& ch3() const { return ch3_; }
    const NoiseChannel& ch4() const { return ch4_; }
    const std::uint8_t* wave_ram() const { return wave_ram_; }
    const DirectFifo& fifo(int f) const { return f == 0 ? fifo_a_ : fifo_b_; }
    const FifoControl& fifo_control(int f) const { return f == 0 ? ctl_a_ : ctl_b_; }
    bool master_enable() const { return master_enable_ != 0; }
    std::uint16_t soundbias() const { return soundbias_; }
    std::uint32_t cycles_per_sample() const { return cycles_per_sample_; }
    std::uint32_t cycle_accumulator() const { return accumulator_; }
    std::uint32_t slots_mixed() const { return slots_mixed_; }
    std::uint64_t frames_produced() const { return frames_produced_; }
    std::uint64_t output_write_index() const { return ring_write_; }
    std::uint64_t output_read_index() const { return ring_read_; }
    std::size_t output_pending() const;
    std::uint64_t shadow_clock() const { return shadow_clock_; }
    std::uint64_t shadow_frames() const { return shadow_frames_; }
    std::uint64_t shadow_live_frames() const { return shadow_live_frames_; }

private:
    void run_due_events(std::uint64_t acc);
    void sample_event();
    struct FifoStepSlots;
    FifoStepSlots fifo_step_slots() const;
    template <bool kTraced>
    void fifo_step_at(int fifo, const FifoStepSlots& t);
    template <bool kTraced>
    void fifo_steps(bool a, bool b);
    void fifo_timer_steps_traced(bool a, bool b);
    // fifo_timer_step(0) when `a`, then fifo_timer_step(1) when `b`.
    void fifo_timer_steps(bool a, bool b);
    // The machine-state record reads and restores the private state.
    friend class SimulationStateCodec;
    struct Staged;
    void reset();
    static bool trace_switch_from_environment();
    std::uint8_t current_rate_code() const;
    // Every store of cycles_per_sample_ is followed by this.
    void refresh_sample_length() {
        const std::uint32_t c = cycles_per_sample_;
        const std::uint32_t s = kEventCycles / (c ? c : 1);
        event_slots_ = s < 1 ? 1 : s > kMaxSlots ? kMaxSlots : s;
        sample_rate_ = c ? kCpuHz / c : 0;
    }
    void apply_soundcnt_h_high(std::uint8_t value);
    void trace_append(const FifoTraceEntry& entry);
    void trace_fifo_step(int fifo, std::uint32_t until, std::uint32_t start, std::uint32_t slots,
                         std::int8_t sample);
    DirectFifo& fifo_ref(int f) { return f == 0 ? fifo_a_ : fifo_b_; }
    // One frame into the output ring at w; a full ring drops its oldest frame.
    static void ring_store(StereoFrame* ring, std::uint8_t* codes, std::uint64_t& w, std::uint64_t& r,
                           StereoFrame frame, std::uint8_t code) {
        ring[w] = frame;
        codes[w] = code;
        w = (w + 1) % kOutputRingFrames;
        if (w == r) r = (w + 1) % kOutputRingFrames;
    }
    // The ring's pointers and indices held in locals while an event pushes
    // its frames: the byte stores of the codes would otherwise make every
    // member a fresh load.
    struct RingCursor {
        StereoFrame* ring;
        std::uint8_t* codes;
        CapSample* capture;
        std::uint64_t w, r, n;
    };
    RingCursor ring_cursor() {
        return {ring_.get(), ring_codes_.get(), capture_.get(), ring_write_, ring_read_, frames_produced_};
    }
    void ring_cursor_done(const RingCursor& c) {
        ring_write_ = c.w;
        ring_read_ = c.r;
        frames_produced_ = c.n;
    }
    static void cursor_push(RingCursor& c, StereoFrame frame, std::uint8_t code, const CapSample& cap) {
        if (c.capture) c.capture[c.n % kCaptureRingFrames] = cap;
        ring_store(c.ring, c.codes, c.w, c.r, frame, code);
        ++c.n;
    }
    // Sets all slots to b with two 8-byte stores (a memset call costs more
    // than the sixteen bytes it writes).
    static void fill_slots(std::int8_t (&slots)[kMaxSlots], std::int8_t b) {
        static_assert(kMaxSlots == 16);
        const std::uint64_t fill = 0x0101010101010101u * static_cast<std::uint8_t>(b);
        const std::uint64_t w[2] = {fill, fill};
        std::memcpy(slots, w, sizeof w);
    }
    std::size_t drain_block(std::int16_t* out, std::size_t max, bool stereo,
                            std::uint32_t* rate_out);
    std::size_t drain_any(std::int16_t* out, std::size_t max, bool stereo);

    // Members in the unit's order.
    SweepSquareChannel ch1_;
    SquareChannel ch2_;
    WaveChannel ch3_;
    std::uint8_t wave_ram_[32] = {};
    NoiseChannel ch4_;

    std::uint8_t master_enable_ = 0;
    std::uint8_t left_volume_ = 7;
    std::uint8_t right_volume_ = 7;
    std::uint8_t enable_left_[4] = {};
    std::uint8_t enable_right_[4] = {};
    std::uint8_t psg_volume_code_ = 1;

    DirectFifo fifo_a_;
    DirectFifo fifo_b_;
    FifoControl ctl_a_;
    FifoControl ctl_b_;

    std::uint16_t soundbias_ = 0x200;
    std::uint32_t cycles_per_sample_ = 512;
    // Derived from cycles_per_sample_: slots in an event, and kCpuHz over it.
    std::uint32_t event_slots_ = 2;
    std::uint32_t sample_rate_ = kCpuHz / 512;
    std::uint32_t accumulator_ = kEventCycles;

    std::unique_ptr<StereoFrame[]> ring_;
    std::unique_ptr<std::uint8_t[]> ring_codes_;
    std::uint64_t ring_write_ = 0;
    std::uint64_t ring_read_ = 0;
    std::uint64_t frames_produced_ = 0;

    std::unique_ptr<CapSample[]> capture_;

    StereoFrame slot_frames_[kMaxSlots] = {};
    std::uint8_t slot_codes_[kMaxSlots] = {};
    CapSample slot_caps_[kMaxSlots] = {};

    PsgLowPass lp_left_;
    PsgLowPass lp_right_;

    std::uint32_t slots_mixed_ = 0;

    std::unique_ptr<FifoTraceEntry[]> trace_;
    std::uint32_t trace_write_ = 0;
    std::uint32_t trace_count_ = 0;
    bool trace_enabled_ = false;

    StereoFrame mix_shadow_slot(std::uint32_t slot, ChannelTap& tap);
    StereoFrame mix_sample(std::uint32_t slot, bool with_fifo, ChannelTap* tap);
    // The mix with the unit on.
    StereoFrame mix_tones_and_fifos(const psg::UnitPeriods& periods, std::uint32_t c, std::uint32_t slot,
                                    bool with_fifo, ChannelTap* tap);
    void store_slot(std::uint32_t slot, StereoFrame frame, std::uint8_t code, const ChannelTap& tap);
    void mix_slot_in_range(std::uint32_t slot);
    void mix_whole_event(std::uint32_t s);
    void silent_event(std::uint32_t s);
    void push_slots(std::uint32_t s);

    Mp2kShadow shadow_;
    std::vector<Mp2kSig> shadow_sigs_;
    MemView shadow_view_;
    std::uint8_t shadow_enabled_ = 0;
    std::uint64_t shadow_clock_ = 0;
    std::uint64_t shadow_frames_ = 0;
    std::uint64_t shadow_live_frames_ = 0;
};

}  // namespace gba
