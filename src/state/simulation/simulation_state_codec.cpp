#include "state/simulation/simulation_state_codec.h"

#include <stdexcept>

#include "gba/bus/gba_bus.h"
#include "gba/ppu/gba_ppu.h"
#include "state/simulation/simulation_fields.h"

namespace gba {

namespace {

constexpr std::uint32_t kMaxTimerRemainder = 1024;  // largest prescale
constexpr std::uint32_t kMaxSioCycles = 2048;       // 32 bits at 256 kHz
constexpr std::uint64_t kEepromSmall = 512;
constexpr std::uint64_t kSram32K = 0x8000;
constexpr std::uint64_t kSram64K = 0x10000;
constexpr std::uint64_t kFlash64K = 0x10000;
constexpr std::uint64_t kFlash128K = 0x20000;
constexpr std::uint32_t kEepromReadBits = 68;

void refuse(const char* message) { throw std::invalid_argument(message); }

void check_qualified(const GbaBus& bus, const GbaPpu& ppu) {
    if (bus.matrix.enabled || bus.gyro.enabled || bus.solar.enabled)
        refuse("cartridge peripheral is not qualified for multiplayer");
    if (ppu.left_margin || ppu.right_margin || ppu.top_margin || ppu.bottom_margin)
        refuse("expanded view is not qualified for multiplayer");
}

// The timer, DMA and serial ranges the "IO_0" loader accepts.
void check_io(const GbaIo& io) {
    bool ok = true;
    for (auto v : io.timer_acc) ok = ok && v < kMaxTimerRemainder;
    for (auto v : io.dma_src) ok = ok && v <= 0x0FFFFFFFu;
    for (auto v : io.dma_dst) ok = ok && v <= 0x0FFFFFFFu;
    ok = ok && (io.sio_active ? io.sio_remaining >= 1 && io.sio_remaining <= kMaxSioCycles
                              : io.sio_remaining == 0);
    if (!ok) refuse("invalid I/O state");
}

bool sram_ok(const GbaSave& s) {
    const bool size_ok = s.sram_size == 0 ? !s.sram_enabled
                                          : s.sram_size == kSram32K || s.sram_size == kSram64K;
    return size_ok && s.sram.size() == s.sram_size;
}

bool eeprom_ok(const GbaSave& s) {
    const std::uint64_t size = s.eeprom_size;
    const bool geometry =
        (size == 0 && s.eeprom_address_bits == 0 && s.eeprom_address_mask == 0 && !s.eeprom_enabled) ||
        (size == kEepromSmall && s.eeprom_address_bits == 6 && s.eeprom_address_mask == 63) ||
        (size == GbaSave::kEepromStorage && s.eeprom_address_bits == 14 &&
         s.eeprom_address_mask == 1023);
    // The 8-byte block being read lies inside the array.
    const bool read = s.eeprom_read_offset % 8 == 0 &&
                      (size == 0 ? s.eeprom_read_offset == 0
                                 : std::uint64_t{s.eeprom_read_offset} + 8 <= size) &&
                      s.eeprom_read_index <= kEepromReadBits &&
                      !(s.eeprom_reading && s.eeprom_read_index >= kEepromReadBits);
    // An unfinished request, as the chip keeps them: a read ends at n + 3
    // bits, a write at n + 67.
    const auto& q = s.eeprom_request;
    bool request = q.size() <= std::uint64_t{s.eeprom_address_bits} + 66;
    for (std::uint8_t bit : q) request = request && bit <= 1;
    if (q.size() >= 2 && (q[0] != 1 || (q[1] == 1 && q.size() > s.eeprom_address_bits + 2u)))
        request = false;
    return geometry && read && request;
}

bool flash_ok(const GbaSave& s) {
    bool geometry = false;
    if (s.flash_size == 0) {
        geometry = !s.flash_enabled && s.flash_banks == 1;
    } else if (s.flash_size == kFlash64K) {
        geometry = s.flash_banks == 1 && s.flash_maker_id == 0xC2 && s.flash_device_id == 0x1C;
    } else if (s.flash_size == kFlash128K) {
        geometry = s.flash_banks == 2 && s.flash_maker_id == 0xC2 && s.flash_device_id == 0x09;
    }
    return geometry && s.flash_bank < s.flash_banks && s.flash_state <= 7 &&
           s.flash.size() == s.flash_size;
}

// Only states the save media can really be in, whatever medium is selected.
void check_save_chip(const GbaSave& s) {
    if (!sram_ok(s) || !eeprom_ok(s) || !flash_ok(s)) refuse("invalid cartridge save state");
}

bool rtc_length_ok(std::uint64_t n) { return n == 0 || n == 1 || n == 3 || n == 7; }

// The ranges of the clock's own block, on the emulated clock only.
void check_rtc(const GbaRtc& rtc) {
    const std::int64_t now = rtc.unfolded_seconds();
    const bool ok = rtc.emulated_clock && rtc.transfer_state <= GbaRtc::kWrite &&
                    rtc.bit_index <= 7 && rtc.register_index <= 7 &&
                    rtc_length_ok(rtc.byte_count) && rtc.byte_index <= rtc.byte_count &&
                    now >= GbaRtc::kMinSeconds && now <= GbaRtc::kMaxSeconds;
    if (!ok) refuse("invalid emulated RTC state");
}

void check_gpio(const GpioPort& gpio) {
    // Driven bits exist only on input pins.
    if (gpio.data_latch > 0xF || gpio.driven_bits > 0xF || gpio.direction > 0xF ||
        (gpio.driven_bits & gpio.direction) != 0)
        refuse("invalid GPIO state");
}

void check_ppu_phase(const GbaPpu& ppu) {
    if (ppu.line >= kLinesPerFrame || ppu.dot >= kDotsPerLine || ppu.cycle_remainder >= kCyclesPerDot ||
        ppu.vcount != ppu.line)
        refuse("invalid PPU phase");
}

template <class Archive, class Ref>
void affine_reference(Archive& ar, Ref& ref) {
    ar.value(ref.x);
    ar.value(ref.y);
    simulation::flag(ar, ref.x_loaded);
    simulation::flag(ar, ref.y_loaded);
    simulation::flag(ar, ref.x_written);
    simulation::flag(ar, ref.y_written);
}

template <class Archive, class Save>
void save_chip(Archive& ar, Save& s) {
    using simulation::each;
    ar.value(s.sram_enabled);
    ar.value(s.sram_size);
    ar.vector(s.sram, SimulationStateCodec::kSaveImageBound);
    ar.value(s.eeprom_enabled);
    ar.value(s.dirty);
    ar.value(s.eeprom_size);
    ar.value(s.eeprom_address_bits);
    ar.value(s.eeprom_address_mask);
    each(ar, s.eeprom);
    ar.vector(s.eeprom_request, SimulationStateCodec::kEepromRequestBound);
    ar.value(s.eeprom_reading);
    ar.value(s.eeprom_read_offset);
    ar.value(s.eeprom_read_index);
    ar.value(s.flash_enabled);
    ar.value(s.flash_size);
    ar.value(s.flash_banks);
    ar.value(s.flash_maker_id);
    ar.value(s.flash_device_id);
    ar.value(s.flash_state);
    ar.value(s.flash_id_mode);
    ar.value(s.flash_bank);
    ar.vector(s.flash, SimulationStateCodec::kSaveImageBound);
    check_save_chip(s);
}

template <class Archive, class Rtc>
void rtc_items(Archive& ar, Rtc& rtc) {
    ar.value(rtc.enabled);
    ar.value(rtc.sck_level);
    ar.value(rtc.cs_level);
    simulation::flag(ar, rtc.output_bit);
    ar.value(rtc.transfer_state);
    ar.value(rtc.command_shift);
    ar.value(rtc.bit_index);
    ar.value(rtc.byte_index);
    ar.value(rtc.byte_count);
    // Eight transfer bytes: the seven-byte buffer, then the register the
    // command selected (the write commits into it).
    simulation::each(ar, rtc.buffer);
    ar.value(rtc.register_index);
    ar.value(rtc.lsb_first);
    ar.value(rtc.status);
    ar.value(rtc.offset_seconds);
    ar.value(rtc.clock_started);
    ar.value(rtc.base_seconds);
    ar.value(rtc.emulated_clock);
    ar.value(rtc.emulated_cycles);
    check_rtc(rtc);
}

}  // namespace

template <class Archive, class Bus, class Ppu>
void SimulationStateCodec::visit(Archive& ar, Bus& bus, Ppu& ppu) {
    using simulation::each;
    using simulation::flag;
    static_assert(Archive::loading != std::is_const_v<Bus>);
    check_qualified(bus, ppu);

    ar.region(std::span(bus.ewram));
    ar.region(std::span(bus.iwram));
    ar.region(std::span(bus.palette));
    ar.region(std::span(bus.vram));
    ar.region(std::span(bus.oam));
    ar.value(bus.last_bios_word);
    ar.value(bus.bios_readable);
    ar.value(bus.bios_latch);
    ar.value(bus.access_pc);
    ar.value(bus.access_thumb);
    ar.value(bus.memctl);
    ar.value(bus.waits->n16[2]);
    ar.value(bus.waits->prefetch_head);
    if (bus.waits->n16[2] < 1 || bus.waits->n16[2] > 15) refuse("invalid EWRAM wait state");

    auto& io = bus.io;
    ar.region(std::span(io.regs));
    flag(ar, io.halted);
    ar.value(io.keys_host);
    ar.value(io.keys_synth);
    each(ar, io.timer_rld);
    each(ar, io.timer_cnt);
    each(ar, io.timer_ctl);
    each(ar, io.timer_acc);
    each(ar, io.dma_src);
    each(ar, io.dma_dst);
    flag(ar, io.sio_active);
    ar.value(io.sio_remaining);
    ar.value(io.dma_steal);
    check_io(io);

    audio(ar, bus.audio);
    save_chip(ar, bus.save);
    rtc_items(ar, bus.rtc);

    ar.value(bus.gpio.data_latch);
    ar.value(bus.gpio.driven_bits);
    ar.value(bus.gpio.direction);
    flag(ar, bus.gpio.read_enable);
    check_gpio(bus.gpio);

    ar.value(ppu.line);
    ar.value(ppu.dot);
    ar.value(ppu.cycle_remainder);
    ar.value(ppu.vcount);
    ar.value(ppu.frame_counter);
    ar.value(ppu.latched_flag_);
    affine_reference(ar, ppu.bg2_ref_);
    affine_reference(ar, ppu.bg3_ref_);
    check_ppu_phase(ppu);
    // The buffers are sized for the widest view; the record keeps the screen.
    ppu.settle_live(kScreenHeight);
    ar.region(std::span(ppu.live_.get(), kScreenBytes));
    ar.region(std::span(ppu.latched_.get(), kScreenBytes));

    ar.value(io.dma_latch);
    each(ar, ppu.bg_shown_from_);
    for (std::uint16_t from : ppu.bg_shown_from_)
        if (from > kVisibleLines + 2) refuse("invalid PPU phase");
    ar.value(ppu.drawn_ahead_);
    if (ppu.drawn_ahead_ > kScreenWidth) refuse("invalid PPU phase");
}

template void SimulationStateCodec::visit(SimulationArchive<false>&, const GbaBus&, const GbaPpu&);
template void SimulationStateCodec::visit(SimulationArchive<true>&, GbaBus&, GbaPpu&);

void append_device_state(SimulationArchive<false>& archive, const GbaBus& bus, const GbaPpu& ppu) {
    SimulationStateCodec::visit(archive, bus, ppu);
}

std::vector<std::uint8_t> save_device_state(const GbaBus& bus, const GbaPpu& ppu) {
    SimulationArchive<false> archive;
    archive.output.reserve(SimulationStateCodec::kFixedRecordBytes + SimulationStateCodec::kHardwareTailBytes +
                           bus.save.sram.size() +
                           bus.save.eeprom_request.size() + bus.save.flash.size());
    append_device_state(archive, bus, ppu);
    return std::move(archive.output);
}

bool load_device_state(GbaBus& bus, GbaPpu& ppu, std::span<const std::uint8_t> record, bool check_only) {
    SimulationArchive<true> archive(record);
    archive.check_only = check_only;
    try {
        SimulationStateCodec::visit(archive, bus, ppu);
    } catch (const std::invalid_argument&) {
        return false;
    }
    if (archive.cursor != record.size()) return false;
    bus.io.end_transfers();
    bus.refresh_waitstates();
    return true;
}

}  // namespace gba
