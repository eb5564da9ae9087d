// The four DMA channels. Transfers run to completion through the bus; their
// cost is owed to the CPU through dma_steal.
#include <cstdio>
#include <optional>
#include <typeinfo>

#include "armv4t/bus.h"
#include "gba/bus/gba_bus.h"
#include "gba/bus/gba_region.h"
#include "gba/bus/guest_memory.h"
#include "gba/io/gba_io.h"
#include "gba/io/io_env.h"

namespace gba {
namespace {

constexpr std::uint16_t kDmaEnable = 0x8000;
constexpr std::uint16_t kDmaIrq = 0x4000;
constexpr std::uint16_t kDmaWord = 0x0400;
constexpr std::uint16_t kDmaRepeat = 0x0200;

constexpr std::uint32_t sad_offset(int ch) { return 0x0B0 + 12 * static_cast<std::uint32_t>(ch); }
constexpr std::uint32_t dad_offset(int ch) { return sad_offset(ch) + 4; }
constexpr std::uint32_t cnt_l_offset(int ch) { return sad_offset(ch) + 8; }
constexpr std::uint32_t cnt_h_offset(int ch) { return sad_offset(ch) + 10; }

// Address lines of each channel: DMA0 reaches internal memory only, and only
// DMA3 can write the cartridge bus.
constexpr std::uint32_t src_mask(int ch) { return ch == 0 ? 0x07FFFFFFu : 0x0FFFFFFFu; }
constexpr std::uint32_t dst_mask(int ch) { return ch == 3 ? 0x0FFFFFFFu : 0x07FFFFFFu; }

// DMA0-2 count with 14 bits, DMA3 with 16; 0 means the full range.
constexpr std::uint32_t unit_count(int ch, std::uint16_t cnt_l) {
    if (ch == 3) return cnt_l != 0 ? cnt_l : 0x10000u;
    const std::uint32_t n = cnt_l & 0x3FFFu;
    return n != 0 ? n : 0x4000u;
}

// Address step for control bits 0 increment, 1 decrement, 2 fixed, 3 (per caller).
constexpr std::int32_t step_for(unsigned control, std::uint32_t size, bool three_increments) {
    switch (control) {
        case 0: return static_cast<std::int32_t>(size);
        case 1: return -static_cast<std::int32_t>(size);
        case 2: return 0;
        default: return three_increments ? static_cast<std::int32_t>(size) : 0;
    }
}

std::optional<std::uint64_t> read_watch() { return detail::env_address("OXBOW_DMA_WATCH_ADDR"); }

// The firmware area and the unmapped space below work RAM are not readable
// by DMA: such a read gives the value the DMA bus last carried.
constexpr bool dma_readable(std::uint32_t source) { return source >= 0x02000000u; }

// The top address byte every unit of a walk sees after masking, or -1 when
// the walk crosses into another one.
int walk_top_byte(std::uint32_t start, std::int32_t step, std::uint32_t count, std::uint32_t mask) {
    const std::int64_t last = std::int64_t{start} + std::int64_t{step} * (count - 1);
    if (last < 0 || last > 0xFFFFFFFF || (static_cast<std::uint32_t>(last) >> 24) != (start >> 24)) return -1;
    return static_cast<int>((start & mask) >> 24);
}

// One unit into VRAM as the bus stores it: the bitmap hole drops it and the
// object area's repeat folds it back.
template <unsigned N>
void store_vram_unit(GbaBus& bus, std::uint32_t address, std::uint32_t value) {
    const std::uint32_t offset = address & ~(N - 1) & kVramMask;
    if (!bus.vram_bitmap_hole(offset)) mem::store_vram<N>(bus.vram.data(), offset, value);
}

// Work RAM into palette, VRAM or object memory on the console's own bus with
// no write observer: every unit is a plain load and store. Time stands still
// while the transfer runs, so the video hook the bus asks before each store
// draws the columns the beam has passed at the first one and nothing after:
// it is asked once. False, with nothing moved, for any other transfer.
bool copy_ram_to_video(GbaBus& bus, int ch, bool word, std::uint32_t& src, std::uint32_t& dst,
                       std::int32_t src_step, std::int32_t dst_step, std::uint32_t count,
                       std::uint32_t& latch) {
    if (bus.observer != nullptr || count == 0) return false;
    const std::uint8_t* from;
    std::uint32_t from_mask;
    switch (walk_top_byte(src, src_step, count, src_mask(ch))) {
        case 0x02: from = bus.ewram.data(); from_mask = kEwramMask; break;
        case 0x03: from = bus.iwram.data(); from_mask = kIwramMask; break;
        default: return false;
    }
    std::uint8_t* to;
    switch (walk_top_byte(dst, dst_step, count, dst_mask(ch))) {
        case 0x05: to = bus.palette.data(); break;
        case 0x06: to = nullptr; break;
        case 0x07: to = bus.oam.data(); break;
        default: return false;
    }
    static_assert(kPaletteMask == kOamMask);
    if (g_before_video_write) g_before_video_write(bus);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t s = src & src_mask(ch);
        const std::uint32_t d = dst & dst_mask(ch);
        if (word) {
            latch = mem::load<4>(from, from_mask, s);
            if (to) mem::store<4>(to, kOamMask, d, latch);
            else store_vram_unit<4>(bus, d, latch);
        } else {
            const std::uint32_t v = mem::load<2>(from, from_mask, s);
            latch = v | (v << 16);
            if (to) mem::store<2>(to, kOamMask, d, latch >> (8 * (d & 2)));
            else store_vram_unit<2>(bus, d, latch >> (8 * (d & 2)));
        }
        src += static_cast<std::uint32_t>(src_step);
        dst += static_cast<std::uint32_t>(dst_step);
    }
    return true;
}

// Moves count units, stepping both addresses; on_hit(unit, source, dest,
// value read back) runs when the watched address is written. latch holds the
// last value the DMA bus carried.
template <class OnHit>
void copy_units(armv4t::Bus& bus, int ch, bool word, std::uint32_t& src, std::uint32_t& dst,
                std::int32_t src_step, std::int32_t dst_step, std::uint32_t count,
                std::uint32_t& latch, const std::optional<std::uint64_t>& watch, OnHit on_hit) {
    if (!watch && typeid(bus) == typeid(GbaBus) &&
        copy_ram_to_video(static_cast<GbaBus&>(bus), ch, word, src, dst, src_step, dst_step, count, latch))
        return;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t s = src & src_mask(ch);
        const std::uint32_t d = dst & dst_mask(ch);
        if (word) {
            if (dma_readable(s)) latch = bus.read32(s);
            bus.write32(d, latch);
        } else {
            if (dma_readable(s)) {
                const std::uint32_t v = bus.read16(s);
                latch = v | (v << 16);
            }
            bus.write16(d, static_cast<std::uint16_t>(latch >> (8 * (d & 2))));
        }
        if (watch && d == *watch) on_hit(i, s, d, word ? bus.read32(d) : bus.read16(d));
        src += static_cast<std::uint32_t>(src_step);
        dst += static_cast<std::uint32_t>(dst_step);
    }
}

}  // namespace

const char* dma_ram_implementation() { return "LLE (per-unit DMA bus service)"; }

void GbaIo::write_dma_control(int channel, std::uint16_t value) {
    const std::uint32_t cnt_h = cnt_h_offset(channel);
    const std::uint16_t old = reg16(cnt_h);
    store16(cnt_h, value);
    if ((value & kDmaEnable) == 0 || (old & kDmaEnable) != 0) return;
    dma_src[channel] = reg32(sad_offset(channel)) & src_mask(channel);
    dma_dst[channel] = reg32(dad_offset(channel)) & dst_mask(channel);
    if (((value >> 12) & 3) == 0) run_immediate_dma(channel);
}

bool GbaIo::enter_dma(int channel) {
    if (!dma_active_) {
        dma_active_ = true;
        return true;
    }
    // A transfer is running (this start came from its own writes): latch it.
    if (channel >= 0) dma_pending_ = static_cast<std::uint8_t>(dma_pending_ | (1u << channel));
    return false;
}

void GbaIo::leave_dma() {
    // Starts latched while transfers ran go in priority order, each after the
    // one before has finished. Channels that keep restarting each other would
    // never let the CPU run again; after a bound the rest are dropped.
    constexpr int kMaxChained = 4096;
    for (int runs = 0; dma_pending_ != 0 && runs < kMaxChained; ++runs) {
        int channel = 0;
        while ((dma_pending_ & (1u << channel)) == 0) ++channel;
        dma_pending_ = static_cast<std::uint8_t>(dma_pending_ & ~(1u << channel));
        const std::uint16_t cnt_h = reg16(cnt_h_offset(channel));
        if ((cnt_h & kDmaEnable) != 0 && ((cnt_h >> 12) & 3) == 0) transfer_immediate(channel);
    }
    // A start dropped at the bound ends as a finished immediate transfer
    // does: enable clear, so the channel does not look busy for ever.
    for (int channel = 0; channel < 4; ++channel) {
        if ((dma_pending_ & (1u << channel)) == 0) continue;
        const std::uint16_t cnt_h = reg16(cnt_h_offset(channel));
        if (((cnt_h >> 12) & 3) == 0) store16(cnt_h_offset(channel), static_cast<std::uint16_t>(cnt_h & ~kDmaEnable));
    }
    dma_pending_ = 0;
    dma_active_ = false;
}

std::uint32_t GbaIo::dma_transfer_cost(std::uint32_t src, std::uint32_t dst, bool word,
                                       std::uint32_t count) const {
    if (bus_ == nullptr || count == 0) return 0;
    if (!bus_wait_model_) return 4 + 2 * (count - 1);
    const std::uint8_t w = word ? 4 : 2;
    const auto n = static_cast<std::uint32_t>(bus_->access_cycles(src, w, false) +
                                              bus_->access_cycles(dst, w, false));
    const auto s = static_cast<std::uint32_t>(bus_->access_cycles(src, w, true) +
                                              bus_->access_cycles(dst, w, true));
    return n + 2 + s * (count - 1);
}

void GbaIo::run_immediate_dma(int channel) {
    if (bus_ == nullptr || !enter_dma(channel)) return;
    transfer_immediate(channel);
    leave_dma();
}

void GbaIo::transfer_immediate(int channel) {
    static const std::optional<std::uint64_t> watch = read_watch();
    const std::uint16_t cnt_h = reg16(cnt_h_offset(channel));
    const bool word = (cnt_h & kDmaWord) != 0;
    const std::uint32_t size = word ? 4 : 2;
    const std::uint32_t start_src = reg32(sad_offset(channel)) & src_mask(channel) & ~(size - 1);
    const std::uint32_t dad = reg32(dad_offset(channel));
    const std::uint32_t start_dst = dad & dst_mask(channel) & ~(size - 1);
    const std::uint32_t count = unit_count(channel, reg16(cnt_l_offset(channel)));
    ++dma_runs[channel];
    dma_units[channel] += count;
    if (channel == 3) observe_eeprom_request(start_dst, count);

    const std::int32_t src_step = step_for((cnt_h >> 7) & 3, size, true);
    const std::int32_t dst_step = step_for((cnt_h >> 5) & 3, size, true);
    std::uint32_t src = start_src;
    std::uint32_t dst = start_dst;
    copy_units(*bus_, channel, word, src, dst, src_step, dst_step, count, dma_latch, watch,
               [&](std::uint32_t i, std::uint32_t s, std::uint32_t d, std::uint32_t val) {
                   std::fprintf(stderr,
                                "[dma-watch] ch=%d dad=0x%08X (hit 0x%08X) src=0x%08X val=0x%08X "
                                "size=%u word=%u/%u cnt_h=0x%04X\n",
                                channel, dad, d, s, val, size, i, count, cnt_h);
               });
    dma_steal += dma_transfer_cost(start_src, start_dst, word, count);
    // The transfer may have rewritten its own control register; what it left
    // stays, less the enable bit (repeat means nothing to an immediate start)
    // unless it started itself anew.
    if ((dma_pending_ & (1u << channel)) == 0)
        store16(cnt_h_offset(channel), static_cast<std::uint16_t>(reg16(cnt_h_offset(channel)) & ~kDmaEnable));
    if (cnt_h & kDmaIrq) request_irq(static_cast<std::uint16_t>(1u << (8 + channel)));
}

static_assert(GbaIo::kTimedDmaEnable == kDmaEnable && cnt_h_offset(0) == 0x0BA && cnt_h_offset(3) == 0x0DE);

// A channel waits for this timing: with none, entering and leaving the
// transfer state would change nothing.
void GbaIo::run_armed_timed_dma(int mode) {
    const bool outer = enter_dma(-1);
    static const std::optional<std::uint64_t> watch = read_watch();
    for (int channel = 0; channel < 4; ++channel) {
        const std::uint16_t cnt_h = reg16(cnt_h_offset(channel));
        if ((cnt_h & kDmaEnable) == 0 || ((cnt_h >> 12) & 3) != static_cast<unsigned>(mode)) continue;
        const bool word = (cnt_h & kDmaWord) != 0;
        const std::uint32_t size = word ? 4 : 2;
        const std::uint32_t count = unit_count(channel, reg16(cnt_l_offset(channel)));
        std::uint32_t src = dma_src[channel] & ~(size - 1);
        std::uint32_t dst = dma_dst[channel] & ~(size - 1);
        if (channel == 3) observe_eeprom_request(dst, count);
        dma_steal += dma_transfer_cost(src, dst, word, count);

        const unsigned dst_control = (cnt_h >> 5) & 3;
        const std::int32_t src_step = step_for((cnt_h >> 7) & 3, size, false);
        const std::int32_t dst_step = step_for(dst_control, size, true);
        copy_units(*bus_, channel, word, src, dst, src_step, dst_step, count, dma_latch, watch,
                   [&](std::uint32_t i, std::uint32_t s, std::uint32_t d, std::uint32_t val) {
                       std::fprintf(stderr,
                                    "[dma-watch:timed] mode=%d ch=%d dad=0x%08X src=0x%08X "
                                    "val=0x%08X size=%u word=%u/%u cnt_h=0x%04X\n",
                                    mode, channel, d, s, val, size, i, count, cnt_h);
                   });
        ++dma_runs[channel];
        dma_units[channel] += count;
        dma_src[channel] = src & src_mask(channel);
        if (cnt_h & kDmaRepeat) {
            dma_dst[channel] = dst_control == 3 ? reg32(dad_offset(channel)) & dst_mask(channel)
                                                : dst & dst_mask(channel);
        } else {
            dma_dst[channel] = dst & dst_mask(channel);
            store16(cnt_h_offset(channel),
                    static_cast<std::uint16_t>(reg16(cnt_h_offset(channel)) & ~kDmaEnable));
        }
        if (cnt_h & kDmaIrq) request_irq(static_cast<std::uint16_t>(1u << (8 + channel)));
    }
    if (outer) leave_dma();
}

// Asked on every overflow of a FIFO's timer while that FIFO runs low, also
// for a FIFO no channel feeds: the refusal stays out of the transfer's frame.
static_assert(GbaIo::kFifoDmaMode == (kDmaEnable | 0x3000 | kDmaWord));
static_assert(GbaIo::fifo_dma_cnt_h_offset(1) == cnt_h_offset(1));

void GbaIo::transfer_sound_fifo(int channel, std::uint16_t cnt_h) {
    const bool outer = enter_dma(-1);
    std::uint32_t src = dma_src[channel] != 0 ? dma_src[channel]
                                              : reg32(sad_offset(channel)) & src_mask(channel);
    const std::uint32_t dst =
        (dma_dst[channel] != 0 ? dma_dst[channel] : reg32(dad_offset(channel)) & dst_mask(channel)) &
        ~3u;
    src &= ~3u;
    ++dma_runs[channel];
    dma_units[channel] += 4;
    dma_steal += dma_transfer_cost(src, dst, true, 4);
    const unsigned src_control = (cnt_h >> 7) & 3;
    const std::int32_t src_step = src_control == 2 ? 0 : src_control == 1 ? -4 : 4;
    for (int i = 0; i < 4; ++i) {
        const std::uint32_t s = src & src_mask(channel);
        if (dma_readable(s)) dma_latch = bus_->read32(s);
        bus_->write32(dst, dma_latch);
        src += static_cast<std::uint32_t>(src_step);
    }
    dma_src[channel] = src & src_mask(channel);
    dma_dst[channel] = dst;
    if (cnt_h & kDmaIrq) request_irq(static_cast<std::uint16_t>(1u << (8 + channel)));
    if (outer) leave_dma();
}

}  // namespace gba
