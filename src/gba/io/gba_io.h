// I/O register file of one console (guest 0x04000000-0x040003FF): register
// store with its side effects, interrupt flags, keypad, DMA, timers and the
// serial port's own transfer timing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace armv4t {
class Bus;
}
namespace oxbow::debug {
class SnapshotWriter;
class SnapshotReader;
}  // namespace oxbow::debug

namespace gba {

class GbaSerialDevice;
class GbaPpu;
class GbaAudio;

// One captured I/O write.
struct MmioCapEntry {
    std::uint64_t cycle;
    std::uint32_t addr;
    std::uint32_t value;
    std::uint32_t size;
    std::uint32_t pc;
};

// Process-wide capture ring of I/O writes (OXBOW_MMIO_CAP / OXBOW_MMIO_DUMP).
bool gba_mmio_cap_enabled();
std::uint64_t gba_mmio_cap_total();
std::uint64_t gba_mmio_cap_oldest();
std::size_t gba_mmio_cap_query(std::uint64_t start, std::size_t max_count, MmioCapEntry* out,
                               std::uint64_t* out_start);

// Label printed in the run loop's start-up summary.
const char* dma_ram_implementation();

class GbaIo {
public:
    static constexpr std::size_t kRegBytes = 0x400;
    // Bytes of the "IO_0" payload this build writes.
    static constexpr std::size_t kPayloadBytes = 1178;
    // Bytes of the older payload without the DMA bus value.
    static constexpr std::size_t kSerialPayloadBytes = 1174;
    // Bytes of the oldest payload, without the serial transfer either.
    static constexpr std::size_t kLegacyPayloadBytes = 1169;

    GbaIo();
    ~GbaIo();
    GbaIo(const GbaIo&) = delete;
    GbaIo& operator=(const GbaIo&) = delete;

    // Machine assembly. The bus given here carries DMA; when it is a
    // gba::GbaBus its wait model prices transfers and its save media see
    // channel 3's EEPROM requests.
    void set_ppu(GbaPpu* ppu) noexcept { ppu_ = ppu; }
    void set_bus(armv4t::Bus* bus) noexcept;
    // Explicit form for buses that are not a gba::GbaBus.
    void set_bus(armv4t::Bus* bus, bool has_wait_model) noexcept;
    void set_audio(GbaAudio* audio) noexcept { audio_ = audio; }
    GbaPpu* ppu() const noexcept { return ppu_; }
    armv4t::Bus* bus() const noexcept { return bus_; }
    GbaAudio* audio() const noexcept { return audio_; }

    // Serial port: plug in a device, replace it, or unplug (null).
    // Throws std::logic_error when the device already belongs to a console.
    void set_serial_device(GbaSerialDevice* device);
    GbaSerialDevice* serial_device() const noexcept { return serial_device_; }

    // Register access by I/O offset.
    std::uint8_t read8(std::uint32_t offset);
    std::uint16_t read16(std::uint32_t offset);
    std::uint32_t read32(std::uint32_t offset);
    void write8(std::uint32_t offset, std::uint8_t value);
    void write16(std::uint32_t offset, std::uint16_t value) { write16_commit(offset, value, true); }
    void write16_commit(std::uint32_t offset, std::uint16_t value, bool record);
    void write32(std::uint32_t offset, std::uint32_t value);

    // Interrupts.
    void request_irq(std::uint16_t bits) noexcept;
    bool irq_pending() const noexcept { return (ie() & if_reg()) != 0 && ime(); }
    std::uint16_t ie() const noexcept { return reg16(0x200); }
    std::uint16_t if_reg() const noexcept { return reg16(0x202); }
    bool ime() const noexcept { return (regs[0x208] & 1) != 0; }
    std::uint16_t dispstat() const noexcept { return reg16(0x004); }
    // DISPCNT as read16(0) answers it, without the call.
    std::uint16_t dispcnt() const noexcept { return reg16(0x000); }

    // Keypad, active low, 10 bits; a key reads pressed when either source
    // presses it.
    void set_keyinput(std::uint16_t bits) noexcept;
    void set_synthesized_keyinput(std::uint16_t bits) noexcept;

    // Counts (and optionally reports) an access outside the register file.
    void warn_unhandled(std::uint32_t offset, std::uint32_t value, bool is_write,
                        std::uint32_t width);

    // "IO_0" payload. deserialize refuses a damaged payload (returns false,
    // marks the reader failed) and then changes nothing.
    void serialize(oxbow::debug::SnapshotWriter& writer) const;
    bool deserialize(oxbow::debug::SnapshotReader& reader);

    // DMA.
    void run_immediate_dma(int channel);
    // Asked at every HBlank and VBlank, and mostly finds no channel waiting
    // for that timing: inline.
    void run_timed_dma(int mode) {
        // Special timing is served by the sound FIFO path (or never, on DMA0/3).
        if (bus_ == nullptr || mode == 3) return;
        // The four control words' high bytes side by side, one a byte: a
        // byte whose enable and timing bits differ from the wanted ones in
        // nothing is a channel waiting for this timing.
        const std::uint32_t high = regs[0x0BB] | std::uint32_t{regs[0x0C7]} << 8 | std::uint32_t{regs[0x0D3]} << 16 |
                                   std::uint32_t{regs[0x0DF]} << 24;
        const std::uint32_t want = (kTimedDmaEnable | static_cast<std::uint32_t>(mode) << 12) >> 8;
        const std::uint32_t differ = (high & ((kTimedDmaEnable | kTimedDmaTiming) >> 8) * 0x01010101u) ^
                                     want * 0x01010101u;
        if (((differ - 0x01010101u) & ~differ & 0x80808080u) != 0) run_armed_timed_dma(mode);
    }
    static constexpr std::uint32_t kTimedDmaEnable = 0x8000;
    static constexpr std::uint32_t kTimedDmaTiming = 0x3000;
    // Asked on every FIFO-feeding overflow, and mostly refused: inline.
    void run_sound_fifo_dma(int channel) {
        if ((channel != 1 && channel != 2) || bus_ == nullptr) return;
        const std::uint16_t cnt_h = reg16(fifo_dma_cnt_h_offset(channel));
        if ((cnt_h & kFifoDmaMode) == kFifoDmaMode) transfer_sound_fifo(channel, cnt_h);
    }
    // Enabled, sound FIFO timing, 32-bit units.
    static constexpr std::uint16_t kFifoDmaMode = 0xB400;
    static constexpr std::uint32_t fifo_dma_cnt_h_offset(int channel) {
        return 0x0BA + 12 * static_cast<std::uint32_t>(channel);
    }
    std::uint32_t dma_transfer_cost(std::uint32_t src, std::uint32_t dst, bool word,
                                    std::uint32_t count) const;
    // Hands the DMA cycle debt to the caller and clears it.
    // A transfer cut short by an exception stays entered; a loaded state has none.
    void end_transfers() noexcept {
        dma_active_ = false;
        dma_pending_ = 0;
    }
    std::uint32_t take_dma_steal() noexcept {
        const std::uint32_t debt = dma_steal;
        dma_steal = 0;
        return debt;
    }

    // Timers and serial timing.
    // Inline: asked on every device step.
    void tick_timers(std::uint32_t cycles) {
        if (!any_timer_enabled()) return;
        // Most steps end before any overflow: then only the free-running
        // timers move (a counting-up one waits for its neighbour's overflow),
        // each by its own prescaled count. The first timer that would
        // overflow hands the step, from itself on, to the full walk; the ones
        // before it are done and overflowed nothing.
        const TimerPlan& plan = timer_plan();
        int first = 4;
        for (unsigned m = plan.free_running; m != 0; m &= m - 1) {
            const int x = __builtin_ctz(m);
            const unsigned shift = plan.shift[x];
            const std::uint64_t total = std::uint64_t{timer_acc[x]} + cycles;
            const std::uint64_t increments = total >> shift;
            if (increments >= 0x10000u - timer_cnt[x]) {
                first = x;
                break;
            }
            timer_acc[x] = static_cast<std::uint32_t>(total & ((1u << shift) - 1u));
            if (increments == 0) continue;
            timer_cnt[x] = static_cast<std::uint16_t>(timer_cnt[x] + increments);
            store16(0x100 + 4 * static_cast<std::uint32_t>(x), timer_cnt[x]);
        }
        if (first < 4) tick_timers_from(first, cycles);
    }
    std::uint32_t cycles_until_next_timer_event() const noexcept {
        if (!any_timer_enabled()) return 0xFFFFFFFFu;
        const TimerPlan& p = timer_plan();
        std::uint32_t best = 0xFFFFFFFFu;
        for (unsigned m = p.free_running; m != 0; m &= m - 1) {
            const unsigned x = static_cast<unsigned>(__builtin_ctz(m));
            // At most 0x10000 << 10: fits 32 bits.
            const std::uint32_t distance = (0x10000u - timer_cnt[x]) << p.shift[x];
            const std::uint32_t candidate = timer_acc[x] < distance ? distance - timer_acc[x] : 1;
            if (candidate < best) best = candidate;
        }
        return best;
    }
    // No timer runs and no DMA channel is enabled: then nothing the devices
    // do by themselves reaches the sound unit.
    bool timers_and_dma_idle() const noexcept {
        return !any_timer_enabled() && ((regs[0x0BB] | regs[0x0C7] | regs[0x0D3] | regs[0x0DF]) & 0x80) == 0;
    }
    // No serial device and no transfer running, the usual case, is answered
    // in place.
    void tick_sio(std::uint32_t cycles) {
        if (serial_device_ != nullptr || sio_active) tick_sio_transfer(cycles);
    }
    std::uint32_t cycles_until_next_sio_event() const {
        return serial_device_ != nullptr || sio_active ? sio_transfer_distance() : 0xFFFFFFFFu;
    }

    std::uint16_t reg16(std::uint32_t offset) const noexcept {
        return static_cast<std::uint16_t>(regs[offset] | (regs[offset + 1] << 8));
    }
    std::uint32_t reg32(std::uint32_t offset) const noexcept {
        return reg16(offset) | (static_cast<std::uint32_t>(reg16(offset + 2)) << 16);
    }

    // Machine state; the runtime reads `regs`, `halted` and `dma_steal`.
    std::array<std::uint8_t, kRegBytes> regs{};
    std::uint8_t halted = 0;
    std::uint16_t keys_host = 0x3FF;
    std::uint16_t keys_synth = 0x3FF;
    std::uint64_t io_unhandled = 0;
    std::array<std::uint64_t, 4> dma_runs{};
    std::array<std::uint64_t, 4> dma_units{};
    std::array<std::uint16_t, 4> timer_rld{};
    std::array<std::uint16_t, 4> timer_cnt{};
    std::array<std::uint16_t, 4> timer_ctl{};
    std::array<std::uint32_t, 4> timer_acc{};
    std::array<std::uint32_t, 4> dma_src{};
    std::array<std::uint32_t, 4> dma_dst{};
    std::uint8_t sio_active = 0;
    std::uint32_t sio_remaining = 0;
    std::uint32_t dma_steal = 0;
    // Last value the DMA bus carried (what an unreadable source gives).
    std::uint32_t dma_latch = 0;

private:
    void store16(std::uint32_t offset, std::uint16_t value) noexcept {
        regs[offset] = static_cast<std::uint8_t>(value);
        regs[offset + 1] = static_cast<std::uint8_t>(value >> 8);
    }
    void write8_register(std::uint32_t offset, std::uint8_t value);
    void write16_register(std::uint32_t offset, std::uint16_t value);
    std::uint16_t read16_register(std::uint32_t offset) const;
    std::uint8_t read8_register(std::uint32_t offset) const;
    void write_dma_control(int channel, std::uint16_t value);
    // Transfers never nest: a start made while one runs is latched (channel
    // >= 0) and run by leave_dma. enter_dma returns true for the outermost.
    bool enter_dma(int channel);
    void leave_dma();
    void transfer_immediate(int channel);
    void run_armed_timed_dma(int mode);
    __attribute__((noinline)) void transfer_sound_fifo(int channel, std::uint16_t cnt_h);
    void write_timer_control(int timer, std::uint16_t value);
    void tick_timers_from(int first, std::uint32_t cycles);
    void write_siocnt(std::uint16_t value);
    void tick_sio_transfer(std::uint32_t cycles);
    std::uint32_t sio_transfer_distance() const;
    void update_keyinput() noexcept;
    void check_keypad_irq() noexcept;
    void sound_overflow(int timer);
    void observe_eeprom_request(std::uint32_t dst, std::uint32_t count);
    void clear_internal_sio() noexcept {
        sio_active = 0;
        sio_remaining = 0;
    }

    // The free-running timers (enabled, not counting up) and their prescale
    // shifts, worked out from the control words they were taken from; asked
    // twice per device step, so kept until the control words change.
    struct TimerPlan {
        std::uint64_t ctl_key = 0;  // timer_ctl as one word
        std::uint8_t free_running = 0;
        std::uint8_t shift[4] = {};
    };
    // No timer runs, the usual case, read from the control words at once.
    bool any_timer_enabled() const noexcept {
        std::uint64_t key;
        std::memcpy(&key, timer_ctl.data(), sizeof key);
        return (key & 0x0080'0080'0080'0080u) != 0;
    }
    const TimerPlan& timer_plan() const noexcept {
        std::uint64_t key;
        static_assert(sizeof key == sizeof timer_ctl);
        std::memcpy(&key, timer_ctl.data(), sizeof key);
        if (key != timer_plan_.ctl_key) replan_timers(key);
        return timer_plan_;
    }
    void replan_timers(std::uint64_t ctl_key) const noexcept;
    mutable TimerPlan timer_plan_{};

    GbaSerialDevice* serial_device_ = nullptr;
    GbaPpu* ppu_ = nullptr;
    armv4t::Bus* bus_ = nullptr;
    GbaAudio* audio_ = nullptr;
    bool bus_wait_model_ = false;
    bool bus_is_gba_ = false;
    bool dma_active_ = false;
    std::uint8_t dma_pending_ = 0;
};

}  // namespace gba
