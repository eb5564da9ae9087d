// Sound register writes and channel triggers.
#include "gba/audio/gba_audio.h"

namespace gba {
namespace {

template <typename Ch>
void write_length_duty(Ch& ch, std::uint8_t v) {
    ch.length = static_cast<std::uint8_t>(64 - (v & 0x3F));
    ch.duty = static_cast<std::uint8_t>(v >> 6);
}

template <typename Ch>
void write_envelope(Ch& ch, std::uint8_t v) {
    ch.envelope_step = v & 7;
    ch.envelope_up = (v >> 3) & 1;
    ch.initial_volume = v >> 4;
}

template <typename Ch>
void write_freq_low(Ch& ch, std::uint8_t v) {
    ch.frequency = static_cast<std::uint16_t>((ch.frequency & 0x700) | v);
}

// Returns whether the write asks for a trigger.
template <typename Ch>
bool write_freq_high(Ch& ch, std::uint8_t v) {
    ch.frequency = static_cast<std::uint16_t>((ch.frequency & 0xFF) | ((v & 7) << 8));
    ch.length_enable = (v >> 6) & 1;
    return (v & 0x80) != 0;
}

// Shared part of the channel 1, 2 and 4 triggers.
template <typename Ch>
void restart_enveloped(Ch& ch) {
    ch.enabled = 1;
    if (ch.length == 0) ch.length = 64;
    ch.volume = ch.initial_volume;
    ch.envelope_counter = 0;
    ch.length_counter = 0;
}

template <typename Ch>
void stop_if_output_off(Ch& ch) {
    if (ch.initial_volume == 0 && ch.envelope_up == 0) ch.enabled = 0;
}

}  // namespace

void GbaAudio::ch1_trigger() {
    restart_enveloped(ch1_);
    ch1_.frequency_timer = 0;
    ch1_.sweep_counter = 0;
    ch1_.duty_position = 0;
    stop_if_output_off(ch1_);
}

void GbaAudio::ch2_trigger() {
    restart_enveloped(ch2_);
    ch2_.frequency_timer = 0;
    ch2_.duty_position = 0;
    stop_if_output_off(ch2_);
}

void GbaAudio::ch3_trigger() {
    if (!ch3_.dac_on) {
        ch3_.enabled = 0;
        return;
    }
    ch3_.enabled = 1;
    if (ch3_.length == 0) ch3_.length = 256;
    ch3_.position = 0;
    ch3_.frequency_timer = 0;
    ch3_.length_counter = 0;
}

void GbaAudio::ch4_trigger() {
    restart_enveloped(ch4_);
    ch4_.timer = 0;
    ch4_.shift_register = 0x7FFF;
    stop_if_output_off(ch4_);
}

void GbaAudio::update_soundbias(std::uint16_t value) {
    soundbias_ = value;
    cycles_per_sample_ = 512u >> (value >> 14);
    refresh_sample_length();
}

void GbaAudio::apply_soundcnt_h_high(std::uint8_t v) {
    ctl_a_.right = v & 1;
    ctl_a_.left = (v >> 1) & 1;
    ctl_a_.timer = (v >> 2) & 1;
    if (v & 0x08) fifo_clear_queue(0);
    ctl_b_.right = (v >> 4) & 1;
    ctl_b_.left = (v >> 5) & 1;
    ctl_b_.timer = (v >> 6) & 1;
    if (v & 0x80) fifo_clear_queue(1);
}

void GbaAudio::write_io8(std::uint32_t offset, std::uint8_t v) {
    // SOUNDCNT_H only changes routing and FIFO state; it does not split
    // the samples already due. Unassigned offsets and the FIFO ports are
    // ignored for byte writes.
    if (offset == 0x82) {
        psg_volume_code_ = v & 3;
        ctl_a_.full_volume = (v >> 2) & 1;
        ctl_b_.full_volume = (v >> 3) & 1;
        return;
    }
    if (offset == 0x83) {
        apply_soundcnt_h_high(v);
        return;
    }
    switch (offset) {
        case 0x60: case 0x62: case 0x63: case 0x64: case 0x65:
        case 0x68: case 0x69: case 0x6C: case 0x6D:
        case 0x70: case 0x72: case 0x73: case 0x74: case 0x75:
        case 0x78: case 0x79: case 0x7C: case 0x7D:
        case 0x80: case 0x81: case 0x84: case 0x88: case 0x89:
            break;
        default:
            if (offset >= 0x90 && offset <= 0x9F) break;
            return;
    }
    sample_until_current_time();

    switch (offset) {
        case 0x60:
            ch1_.sweep_shift = v & 7;
            ch1_.sweep_negate = (v >> 3) & 1;
            ch1_.sweep_time = (v >> 4) & 7;
            break;
        case 0x62: write_length_duty(ch1_, v); break;
        case 0x63: write_envelope(ch1_, v); break;
        case 0x64: write_freq_low(ch1_, v); break;
        case 0x65:
            if (write_freq_high(ch1_, v)) ch1_trigger();
            break;
        case 0x68: write_length_duty(ch2_, v); break;
        case 0x69: write_envelope(ch2_, v); break;
        case 0x6C: write_freq_low(ch2_, v); break;
        case 0x6D:
            if (write_freq_high(ch2_, v)) ch2_trigger();
            break;
        case 0x70:
            ch3_.two_banks = (v >> 5) & 1;
            ch3_.bank = (v >> 6) & 1;
            ch3_.dac_on = (v >> 7) & 1;
            if (!ch3_.dac_on) ch3_.enabled = 0;
            break;
        case 0x72: ch3_.length = static_cast<std::uint16_t>(256 - v); break;
        case 0x73:
            ch3_.volume_code = (v >> 5) & 3;
            ch3_.force_75 = (v >> 7) & 1;
            break;
        case 0x74: write_freq_low(ch3_, v); break;
        case 0x75:
            if (write_freq_high(ch3_, v)) ch3_trigger();
            break;
        case 0x78: ch4_.length = static_cast<std::uint8_t>(64 - (v & 0x3F)); break;
        case 0x79: write_envelope(ch4_, v); break;
        case 0x7C:
            ch4_.divisor_code = v & 7;
            ch4_.width7 = (v >> 3) & 1;
            ch4_.shift = v >> 4;
            break;
        case 0x7D:
            ch4_.length_enable = (v >> 6) & 1;
            if (v & 0x80) ch4_trigger();
            break;
        case 0x80:
            right_volume_ = v & 7;
            left_volume_ = (v >> 4) & 7;
            break;
        case 0x81:
            for (int i = 0; i < 4; ++i) {
                enable_right_[i] = (v >> i) & 1;
                enable_left_[i] = (v >> (4 + i)) & 1;
            }
            break;
        case 0x84:
            master_enable_ = (v >> 7) & 1;
            if (!master_enable_) {
                ch1_.enabled = 0;
                ch2_.enabled = 0;
                ch3_.enabled = 0;
                ch4_.enabled = 0;
            }
            break;
        case 0x88:
            update_soundbias(static_cast<std::uint16_t>((soundbias_ & 0xFF00) | v));
            break;
        case 0x89:
            update_soundbias(static_cast<std::uint16_t>((soundbias_ & 0x00FF) | (v << 8)));
            break;
        default: {
            // Wave RAM: the CPU reaches the bank that is not being played.
            const std::uint32_t i = offset - 0x90;
            wave_ram_[ch3_.bank ? i : 16 + i] = v;
            break;
        }
    }
}

void GbaAudio::write_io16(std::uint32_t offset, std::uint16_t value) {
    write_io8(offset, static_cast<std::uint8_t>(value));
    write_io8(offset + 1, static_cast<std::uint8_t>(value >> 8));
}

void GbaAudio::write_io32(std::uint32_t offset, std::uint32_t value) {
    if (offset == 0xA0 || offset == 0xA4) {
        fifo_push_word(offset == 0xA0 ? 0 : 1, value);
        return;
    }
    for (std::uint32_t i = 0; i < 4; ++i) write_io8(offset + i, static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint8_t GbaAudio::soundcnt_x_status() const {
    return static_cast<std::uint8_t>((ch1_.enabled ? 1 : 0) | (ch2_.enabled ? 2 : 0) |
                                     (ch3_.enabled ? 4 : 0) | (ch4_.enabled ? 8 : 0) |
                                     (master_enable_ ? 0x80 : 0));
}

std::uint8_t GbaAudio::read_io8(std::uint32_t offset, std::uint8_t stored) const {
    if (offset != 0x84) return stored;
    return static_cast<std::uint8_t>((stored & 0xF0) | (soundcnt_x_status() & 0x0F));
}

std::uint16_t GbaAudio::read_io16(std::uint32_t offset, std::uint16_t stored) const {
    if (offset != 0x84) return stored;
    return static_cast<std::uint16_t>((stored & 0xFFF0) | (soundcnt_x_status() & 0x0F));
}

}  // namespace gba
