// The four hardware timers and the serial port's own transfer timing.
#include "gba/audio/gba_audio.h"
#include "gba/io/gba_io.h"
#include "gba/io/gba_serial_device.h"

namespace gba {
namespace {

constexpr std::uint8_t kPrescaleShift[4] = {0, 6, 8, 10};  // 1, 64, 256, 1024 cycles
constexpr std::uint16_t kTimerEnable = 0x0080;
constexpr std::uint16_t kTimerCountUp = 0x0004;
constexpr std::uint16_t kTimerIrq = 0x0040;

}  // namespace

void GbaIo::write_timer_control(int timer, std::uint16_t value) {
    const std::uint16_t old = timer_ctl[timer];
    timer_ctl[timer] = value;
    const std::uint32_t base = 0x100 + 4 * static_cast<std::uint32_t>(timer);
    store16(base + 2, value);
    if ((old & kTimerEnable) == 0 && (value & kTimerEnable) != 0) {
        timer_cnt[timer] = timer_rld[timer];
        timer_acc[timer] = 0;
        store16(base, timer_rld[timer]);
    }
}

// The full walk from timer `first` on, where an overflow may chain into the
// counting-up neighbours. `carried` is the overflows of the timer before
// this one in this walk (the ones before `first` overflowed nothing).
void GbaIo::tick_timers_from(int first, std::uint32_t cycles) {
    std::uint32_t carried = 0;
    for (int x = first; x < 4; ++x) {
        const std::uint16_t ctl = timer_ctl[x];
        std::uint64_t increments;
        if ((ctl & kTimerEnable) == 0) {
            increments = 0;
        } else if (x > 0 && (ctl & kTimerCountUp) != 0) {
            increments = carried;
        } else {
            const unsigned shift = kPrescaleShift[ctl & 3];
            const std::uint64_t total = std::uint64_t{timer_acc[x]} + cycles;
            increments = total >> shift;
            timer_acc[x] = static_cast<std::uint32_t>(total & ((1u << shift) - 1u));
        }
        carried = 0;
        if (increments == 0) {
            // Nothing carries on, and no free-running timer is left: the
            // rest count up and stay as they are.
            if ((timer_plan().free_running >> (x + 1)) == 0) break;
            continue;
        }
        while (increments > 0) {
            const std::uint32_t to_overflow = 0x10000u - timer_cnt[x];
            if (increments < to_overflow) {
                timer_cnt[x] = static_cast<std::uint16_t>(timer_cnt[x] + increments);
                break;
            }
            increments -= to_overflow;
            timer_cnt[x] = timer_rld[x];
            ++carried;
            if (ctl & kTimerIrq) request_irq(static_cast<std::uint16_t>(0x08 << x));
            if (x < 2) sound_overflow(x);
        }
        store16(0x100 + 4 * static_cast<std::uint32_t>(x), timer_cnt[x]);
        if (carried == 0 && (timer_plan().free_running >> (x + 1)) == 0) break;
    }
}

// Each overflow of timer 0 or 1 clocks the direct-sound FIFOs that run on
// it, and refills a FIFO that is running low.
void GbaIo::sound_overflow(int timer) {
    if (audio_ == nullptr) return;
    const std::uint16_t soundcnt_h = reg16(0x082);
    const int timer_a = (soundcnt_h >> 10) & 1;
    const int timer_b = (soundcnt_h >> 14) & 1;
    const bool need_a = timer_a == timer && audio_->fifo_needs_dma(0);
    const bool need_b = timer_b == timer && audio_->fifo_needs_dma(1);
    audio_->timer_overflow(timer);
    if (need_a) run_sound_fifo_dma(1);
    if (need_b) run_sound_fifo_dma(2);
}

void GbaIo::replan_timers(std::uint64_t ctl_key) const noexcept {
    TimerPlan p;
    p.ctl_key = ctl_key;
    for (int x = 0; x < 4; ++x) {
        const std::uint16_t ctl = timer_ctl[x];
        p.shift[x] = kPrescaleShift[ctl & 3];
        // A counting-up timer moves only with its neighbour.
        if ((ctl & kTimerEnable) != 0 && (x == 0 || (ctl & kTimerCountUp) == 0))
            p.free_running = static_cast<std::uint8_t>(p.free_running | (1u << x));
    }
    timer_plan_ = p;
}

std::uint32_t GbaIo::sio_transfer_distance() const {
    if (serial_device_ != nullptr) return serial_device_->cycles_until_event();
    if (!sio_active) return 0xFFFFFFFFu;
    return sio_remaining != 0 ? sio_remaining : 1;
}

void GbaIo::tick_sio_transfer(std::uint32_t cycles) {
    if (serial_device_ != nullptr) {
        serial_device_->tick(cycles);
        return;
    }
    if (!sio_active) return;
    if (cycles < sio_remaining) {
        sio_remaining -= cycles;
        return;
    }
    // Nobody answered: the shifted-in data is all ones.
    clear_internal_sio();
    const std::uint16_t siocnt = static_cast<std::uint16_t>(reg16(0x128) & ~0x0080);
    for (std::uint32_t i = 0x120; i < 0x124; ++i) regs[i] = 0xFF;
    if ((siocnt & 0x1000) == 0) regs[0x12A] = 0xFF;  // SIODATA8 of an 8-bit transfer
    store16(0x128, siocnt);
    if (siocnt & 0x4000) request_irq(0x0080);
}

void GbaIo::write_siocnt(std::uint16_t value) {
    // 8 or 32 bits at 256 kHz or 2 MHz, indexed by (bit 12) * 2 + (bit 1).
    static constexpr std::uint32_t kSioCycles[4] = {512, 64, 2048, 256};
    const bool was_started = (reg16(0x128) & 0x0080) != 0;
    store16(0x128, value);
    if (!was_started && (value & 0x0081) == 0x0081 && !sio_active) {
        sio_active = 1;
        sio_remaining = kSioCycles[((value >> 12) & 1) * 2 + ((value >> 1) & 1)];
    }
}

}  // namespace gba
