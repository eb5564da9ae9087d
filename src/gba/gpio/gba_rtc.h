// Serial real-time clock on the cartridge port (pins: 0 SCK, 1 SIO, 2 CS).
// The console sends a command byte, then reads or writes the status, time
// or date-and-time register in BCD. The time comes from the host clock, a
// fixed epoch, a cycle-driven emulated clock or a replay's pinned value,
// plus the offset the game sets by writing the time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gba/gpio/gba_gpio.h"

namespace gba {

class GbaRtc final : public GpioDevice {
public:
    struct Civil {
        std::int32_t year = 1970;
        std::uint8_t month = 1;    // 1-12
        std::uint8_t day = 1;      // 1-31
        std::uint8_t weekday = 4;  // 0 = Sunday
        std::uint8_t hour = 0;
        std::uint8_t minute = 0;
        std::uint8_t second = 0;
    };

    enum TransferState : std::uint32_t {
        kIdle = 0,
        kCommand = 1,
        kRead = 2,
        kWrite = 3,
    };

    static constexpr std::size_t kStateSize = 42;
    // The emulated clock's own block, at the end of the bus section: the
    // source flag and the cycle count, so a load keeps the place within
    // the current second.
    static constexpr std::size_t kClockStateSize = 9;
    static constexpr std::uint8_t kStatus24Hour = 0x40;
    static constexpr std::uint64_t kCyclesPerSecondShift = 24;
    // Times a payload may carry: years 1 to 9999.
    static constexpr std::int64_t kMinSeconds = -62135596800LL;
    static constexpr std::int64_t kMaxSeconds = 253402300799LL;

    // Reads ROVEZO_RTC_EPOCH and ROVEZO_TRACE_RTC.
    GbaRtc();

    // Enables the clock when the image holds "SIIRTC_V" (and ROVEZO_RTC_OFF
    // is unset); fixes the clock's base unless it was started before.
    void configure(const std::uint8_t* rom, std::size_t size);
    // Refuses (false, nothing changed) a base whose time, with the cycles,
    // lies outside years 1-9999: the payload could not be loaded again.
    bool set_emulated_clock(std::int64_t base_seconds, std::uint64_t cycles);
    // Called by device ticking with every step of emulated time.
    void advance_emulated_clock(std::uint32_t cycles) {
        if (emulated_clock) emulated_cycles += cycles;
    }

    std::int64_t current_seconds() const;
    // The time before it is turned over at the year-9999 edge: a stored
    // state past the edge is a damaged one, not a clock that ran on.
    std::int64_t unfolded_seconds() const;
    Civil now() const;
    Civil host_now() const;
    static std::int64_t linear_seconds(const Civil& civil);
    static Civil civil_from_seconds(std::int64_t seconds);
    void set_offset_from(const Civil& civil);

    bool gpio_active() const override { return enabled; }
    void gpio_write(std::uint8_t pins) override;
    int gpio_drive(int pin) const override;

    // 42-byte block inside the bus section. deserialize is all or nothing:
    // a short or out-of-range block marks the reader failed and changes
    // nothing.
    // A clock the cartridge does not have, or one not started, writes the
    // time 0, so the payload never holds the host's clock.
    void serialize(oxbow::debug::SnapshotWriter& writer) const;
    bool deserialize(oxbow::debug::SnapshotReader& reader);
    // The 9-byte emulated-clock block; deserialize_clock also rebases the
    // clock so it shows the time the 42-byte block restored.
    void serialize_clock(oxbow::debug::SnapshotWriter& writer) const;
    bool deserialize_clock(oxbow::debug::SnapshotReader& reader);

    // Protocol steps, each usable on its own.
    void decode_command();
    void clock_bit(std::uint8_t bit);
    void advance_byte();
    void commit_write();
    void load_time();
    void load_datetime();
    void reset_clock();
    void seed_boot_time();
    std::uint8_t bit_pos() const;

    bool emulated_clock = false;
    std::uint64_t emulated_cycles = 0;
    bool enabled = false;
    bool sck_level = false;
    bool cs_level = false;
    std::uint8_t output_bit = 0;
    std::uint32_t transfer_state = kIdle;
    std::uint8_t command_shift = 0;
    std::uint8_t bit_index = 0;
    std::uint64_t byte_index = 0;
    std::uint64_t byte_count = 0;
    std::uint8_t buffer[7] = {};
    std::uint8_t register_index = 0;
    bool lsb_first = false;
    std::uint8_t status = 0;
    std::int64_t offset_seconds = 0;
    bool clock_started = false;
    std::int64_t base_seconds = 0;
    std::int64_t start_steady_seconds = 0;
    bool epoch_given = false;
    bool pinned = false;
    std::int64_t pinned_seconds = 0;
    std::int64_t epoch_seconds = 0;
    bool trace = false;

private:
    // Host steady clock in whole seconds.
    static std::int64_t steady_seconds_now();
    // The source time without the game's offset.
    std::int64_t source_seconds() const;
};

}  // namespace gba
