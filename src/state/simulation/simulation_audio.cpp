// The sound unit's 339-byte block of the device record.
#include <stdexcept>

#include "gba/audio/audio_state_checks.h"
#include "gba/audio/gba_audio.h"
#include "state/simulation/simulation_state_codec.h"
#include "state/simulation/simulation_fields.h"

namespace gba {

namespace {

using simulation::each;
using simulation::flag;

template <class Archive, class Ch>
void square_channel(Archive& ar, Ch& c) {
    flag(ar, c.enabled);
    ar.value(c.duty);
    ar.value(c.length);
    flag(ar, c.length_enable);
    ar.value(c.initial_volume);
    flag(ar, c.envelope_up);
    ar.value(c.envelope_step);
    ar.value(c.volume);
    ar.value(c.frequency);
    ar.value(c.frequency_timer);
    ar.value(c.duty_position);
    ar.value(c.envelope_counter);
    ar.value(c.length_counter);
}

template <class Archive, class Ch>
void wave_channel(Archive& ar, Ch& c) {
    flag(ar, c.enabled);
    flag(ar, c.dac_on);
    flag(ar, c.two_banks);
    ar.value(c.bank);
    ar.value(c.length);
    flag(ar, c.length_enable);
    ar.value(c.volume_code);
    flag(ar, c.force_75);
    ar.value(c.frequency);
    ar.value(c.frequency_timer);
    ar.value(c.position);
    ar.value(c.length_counter);
}

template <class Archive, class Ch>
void noise_channel(Archive& ar, Ch& c) {
    flag(ar, c.enabled);
    ar.value(c.length);
    flag(ar, c.length_enable);
    ar.value(c.initial_volume);
    flag(ar, c.envelope_up);
    ar.value(c.envelope_step);
    ar.value(c.volume);
    ar.value(c.divisor_code);
    flag(ar, c.width7);
    ar.value(c.shift);
    ar.value(c.shift_register);
    ar.value(c.timer);
    ar.value(c.envelope_counter);
    ar.value(c.length_counter);
}

template <class Archive, class Fifo>
void direct_fifo(Archive& ar, Fifo& q) {
    each(ar, q.words);
    ar.value(q.write_index);
    ar.value(q.read_index);
    ar.value(q.count);
    ar.value(q.current_word);
    ar.value(q.bytes_remaining);
    each(ar, q.slot_samples);
    if (!audio_state::fifo_ok(q)) throw std::invalid_argument("invalid audio FIFO state");
}

template <class Archive, class Control>
void fifo_routing(Archive& ar, Control& c) {
    flag(ar, c.left);
    flag(ar, c.right);
    flag(ar, c.timer);
    flag(ar, c.full_volume);
}

}  // namespace

template <class Archive, class Audio>
void SimulationStateCodec::audio(Archive& ar, Audio& a) {
    static_assert(Archive::loading != std::is_const_v<Audio>);
    // The shadow re-mix lives outside the console.
    if (a.shadow_enabled()) throw std::invalid_argument("audio shadow is not qualified for multiplayer");

    square_channel(ar, a.ch1_);
    square_channel(ar, a.ch2_);
    ar.value(a.ch1_.sweep_shift);
    flag(ar, a.ch1_.sweep_negate);
    ar.value(a.ch1_.sweep_time);
    ar.value(a.ch1_.sweep_counter);
    wave_channel(ar, a.ch3_);
    ar.region(std::span(a.wave_ram_));
    noise_channel(ar, a.ch4_);

    flag(ar, a.master_enable_);
    ar.value(a.left_volume_);
    ar.value(a.right_volume_);
    for (int i = 0; i < 4; ++i) {
        flag(ar, a.enable_left_[i]);
        flag(ar, a.enable_right_[i]);
    }
    ar.value(a.psg_volume_code_);

    direct_fifo(ar, a.fifo_a_);
    direct_fifo(ar, a.fifo_b_);
    fifo_routing(ar, a.ctl_a_);
    fifo_routing(ar, a.ctl_b_);

    ar.value(a.soundbias_);
    ar.value(a.cycles_per_sample_);
    if constexpr (Archive::loading) a.refresh_sample_length();
    ar.value(a.accumulator_);
    for (auto& frame : a.slot_frames_) {
        if constexpr (Archive::loading) {
            std::uint16_t left = 0, right = 0;
            ar.value(left);
            ar.value(right);
            frame = left | (static_cast<std::uint32_t>(right) << 16);
        } else {
            const auto left = static_cast<std::uint16_t>(frame);
            const auto right = static_cast<std::uint16_t>(frame >> 16);
            ar.value(left);
            ar.value(right);
        }
    }
    ar.value(a.slots_mixed_);

    // Every field the unit uses as an index, shift, divisor or counter bound,
    // in the ranges of its own loader.
    const bool ok = audio_state::sweep_ok(a.ch1_) && audio_state::square_ok(a.ch2_) &&
                    audio_state::wave_ok(a.ch3_) && audio_state::noise_ok(a.ch4_) &&
                    a.left_volume_ <= 7 && a.right_volume_ <= 7 && a.psg_volume_code_ <= 3 &&
                    a.slots_mixed_ <= GbaAudio::kMaxSlots &&
                    a.cycles_per_sample_ == (512u >> (a.soundbias_ >> 14)) &&
                    a.accumulator_ <= GbaAudio::kEventCycles;
    if (!ok) throw std::invalid_argument("invalid audio channel state");
}

template void SimulationStateCodec::audio(SimulationArchive<false>&, const GbaAudio&);
template void SimulationStateCodec::audio(SimulationArchive<true>&, GbaAudio&);

}  // namespace gba
