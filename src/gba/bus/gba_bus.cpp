#include "gba/bus/gba_bus.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gba/bus/guest_memory.h"
#include "gba/cart/gba_bios.h"

namespace gba {

RomReadOverride g_rom_read16_override = nullptr;
RomReadOverride g_rom_read32_override = nullptr;
VideoWriteHook g_before_video_write = nullptr;

namespace {

// The display registers, DISPCNT through BLDY.
constexpr std::uint32_t kDisplayRegisterEnd = 0x56;

constexpr std::uint32_t width_mask(unsigned n) {
    return n == 4 ? 0xFFFFFFFFu : (1u << (8 * n)) - 1u;
}

// Narrow reads of a latched word see the lanes their address selects.
template <unsigned N>
constexpr std::uint32_t lane(std::uint32_t word, std::uint32_t addr) {
    if constexpr (N == 1) return (word >> (8 * (addr & 3))) & 0xFF;
    if constexpr (N == 2) return (word >> (8 * (addr & 2))) & 0xFFFF;
    return word;
}

// Offsets of the cartridge GPIO window an access of N bytes may touch.
template <unsigned N>
constexpr bool in_gpio_window(std::uint32_t offset) {
    return offset >= 0xC4 && offset + (N - 1) <= 0xC9;
}

}  // namespace

GbaBus::GbaBus() {
    io.set_audio(&audio);
    waits_reset(*waits);
}

GbaBus::~GbaBus() {
    release_wait_table_owner();
}

// ---- reads ----------------------------------------------------------------

template <unsigned N>
std::uint32_t GbaBus::read_io(std::uint32_t addr, std::uint32_t offset) {
    if (observer) observer->on_bus_read(addr);
    if ((offset & 0xFFFF) - 0x800u < 4u) return memctl_read(offset, N);
    if constexpr (N == 1) return io.read8(offset);
    if constexpr (N == 2) return io.read16(offset);
    return io.read32(offset);
}

template <unsigned N>
std::uint32_t GbaBus::read_rom(std::uint32_t addr, std::uint32_t offset) {
    if (in_gpio_window<N>(offset) && gpio.read_enable && gpio.active()) {
        std::uint32_t v = 0;
        for (unsigned i = 0; i < N; ++i) v |= std::uint32_t{gpio.read(offset + i)} << (8 * i);
        return v;
    }
    if (save.eeprom_enabled && (addr >> 24) == 0x0D) return save.eeprom_read_bit();
    std::uint64_t pos = 0;
    if (rom && matrix.translate(offset, N, &pos)) {
        std::uint32_t v = 0;
        std::memcpy(&v, rom + pos, N);  // host is little-endian
        if constexpr (N == 2) {
            if (g_rom_read16_override) {
                std::uint32_t o = v;
                if (g_rom_read16_override(addr, v, &o)) v = o & 0xFFFF;
            }
        } else if constexpr (N == 4) {
            if (g_rom_read32_override) {
                std::uint32_t o = v;
                if (g_rom_read32_override(addr, v, &o)) v = o;
            }
        }
        return v;
    }
    // Past the image the cartridge bus returns its own address lines.
    const std::uint32_t h = offset >> 1;
    if constexpr (N == 1) return (h >> (8 * (offset & 1))) & 0xFF;
    if constexpr (N == 2) return h & 0xFFFF;
    return (h & 0xFFFF) | ((h + 1) << 16);
}

template <unsigned N>
std::uint32_t GbaBus::read_save(std::uint32_t addr, std::uint32_t offset) {
    std::uint32_t byte;
    if (save.sram_enabled) {
        byte = save.sram_read(offset);
    } else if (save.flash_enabled) {
        byte = save.flash_read(offset);
    } else {
        // An empty save socket floats high, as the cartridge bus does.
        log_unmapped(addr, 0, false, N);
        return width_mask(N);
    }
    // The 8-bit save bus repeats its byte on every lane.
    return byte * (0xFFFFFFFFu / 0xFF) & width_mask(N);
}

template <unsigned N>
std::uint32_t GbaBus::read_n(std::uint32_t addr) {
    const Region region = classify(addr);
    const std::uint32_t offset = resolve_offset(addr, region);
    switch (region) {
        case Region::BIOS:
            if (bios && bios_readable) {
                if constexpr (N == 1) return bios->read8(offset);
                if constexpr (N == 2) return bios->read16(offset);
                last_bios_word = bios->read32(offset);
                return last_bios_word;
            }
            return lane<N>(bios_latch, addr);
        case Region::EWRAM: return mem::load<N>(ewram.data(), kEwramMask, offset);
        case Region::IWRAM: return mem::load<N>(iwram.data(), kIwramMask, offset);
        case Region::PAL: return mem::load<N>(palette.data(), kPaletteMask, offset);
        case Region::OAM: return mem::load<N>(oam.data(), kOamMask, offset);
        case Region::VRAM: return vram_bitmap_hole(offset) ? 0 : mem::load_vram<N>(vram.data(), offset);
        case Region::IO: return read_io<N>(addr, offset);
        case Region::ROM: return read_rom<N>(addr, offset);
        case Region::SAVE: return read_save<N>(addr, offset);
        default: break;
    }
    const std::uint32_t v = prefetch_word(access_pc, access_thumb);
    log_unmapped(addr, v, false, N);
    return lane<N>(v, addr);
}

std::uint8_t GbaBus::read8(std::uint32_t addr) { return static_cast<std::uint8_t>(read_n<1>(addr)); }
std::uint16_t GbaBus::read16(std::uint32_t addr) {
    return static_cast<std::uint16_t>(read_n<2>(addr));
}
std::uint32_t GbaBus::read32(std::uint32_t addr) { return read_n<4>(addr); }

// ---- writes ---------------------------------------------------------------

std::uint32_t GbaBus::memctl_read(std::uint32_t offset, std::uint8_t width) const {
    return (memctl >> (8 * (offset & 3))) & width_mask(width);
}

void GbaBus::memctl_write(std::uint32_t offset, std::uint32_t value, std::uint8_t width) {
    const unsigned s = 8 * (offset & 3);
    const std::uint32_t mask = width_mask(width) << s;
    memctl = (memctl & ~mask) | ((value << s) & mask);
    if (mask > 0xFFFFFF) waits_apply_memctl(*waits, memctl);
}

void GbaBus::note_io_write(std::uint32_t offset, std::uint8_t width) {
    if (!(offset + width > 0x204 && offset <= 0x205)) return;
    std::uint16_t w = io.reg16(0x204);
    if (w & 0xA000) {
        w &= 0x5FFF;
        io.write16_commit(0x204, w, false);
    }
    waits_apply_waitcnt(*waits, w);
}

template <unsigned N>
void GbaBus::write_io(std::uint32_t offset, std::uint32_t value) {
    if ((offset & 0xFFFF) - 0x800u < 4u) {
        memctl_write(offset, value, N);
        return;
    }
    if constexpr (N == 1) io.write8(offset, static_cast<std::uint8_t>(value));
    if constexpr (N == 2) io.write16(offset, static_cast<std::uint16_t>(value));
    if constexpr (N == 4) io.write32(offset, value);
    note_io_write(offset, N);
}

template <unsigned N>
void GbaBus::write_rom(std::uint32_t addr, std::uint32_t offset, std::uint32_t value) {
    if (matrix.enabled && GbaMatrixMemory::is_register_address(addr)) {
        if constexpr (N == 2) {
            matrix.write16(addr, static_cast<std::uint16_t>(value));
            return;
        } else if constexpr (N == 4) {
            matrix.write32(addr, value);
            return;
        }
    } else if (in_gpio_window<N>(offset) && gpio.active()) {
        gpio.write(offset, static_cast<std::uint8_t>(value));
        return;
    } else if (save.eeprom_enabled && (addr >> 24) == 0x0D) {
        save.eeprom_write_bit(value & 0xFFFF);
        return;
    }
    log_unmapped(addr, value, true, N);
}

template <unsigned N>
void GbaBus::write_save(std::uint32_t addr, std::uint32_t offset, std::uint32_t value) {
    // The 8-bit save bus takes the byte lane the address selects; for an
    // aligned access that is the low byte.
    const auto byte = static_cast<std::uint8_t>(value >> (8 * (addr & (N - 1))));
    if (save.sram_enabled) {
        save.sram_write(offset, byte);
    } else if (save.flash_enabled) {
        save.flash_write(offset, byte);
    } else {
        log_unmapped(addr, value, true, N);
    }
}

// Byte stores to the background area of VRAM fill the whole halfword; the
// object area ignores them. The split moves with the bitmap modes.
void GbaBus::write_vram8(std::uint32_t offset, std::uint8_t value) {
    const std::uint32_t i = mem::vram_index(offset);
    const std::uint32_t obj_start = (io.regs[0] & 7) >= 3 ? 0x14000 : 0x10000;
    if (i >= obj_start) return;
    vram[i & ~1u] = value;
    vram[i | 1u] = value;
}

bool GbaBus::observe_write(Region region, std::uint32_t offset, std::uint32_t addr,
                           std::uint8_t width, std::uint32_t value) {
    std::uint8_t kind = BusWriteObserver::kOther;
    std::uint32_t old = 0;
    const auto old_of = [&](const std::uint8_t* base, std::uint32_t size) {
        std::uint32_t v = 0;
        if (offset + width <= size)
            for (unsigned i = 0; i < width; ++i) v |= std::uint32_t{base[offset + i]} << (8 * i);
        return v;
    };
    switch (region) {
        case Region::EWRAM: kind = BusWriteObserver::kEwram; old = old_of(ewram.data(), kEwramSize); break;
        case Region::IWRAM: kind = BusWriteObserver::kIwram; old = old_of(iwram.data(), kIwramSize); break;
        case Region::PAL: kind = BusWriteObserver::kPal; old = old_of(palette.data(), kPaletteSize); break;
        case Region::VRAM: kind = BusWriteObserver::kVram; old = old_of(vram.data(), kVramSize); break;
        case Region::OAM: kind = BusWriteObserver::kOam; old = old_of(oam.data(), kOamSize); break;
        default: break;
    }
    return observer->on_bus_write(kind, offset, addr, width, old, value);
}

template <unsigned N>
void GbaBus::write_n(std::uint32_t raw_addr, std::uint32_t value) {
    const Region region = classify(raw_addr);
    // Callers pass the address the CPU drives. The 16- and 32-bit memories
    // ignore its low bits; only the 8-bit save bus uses them, to pick a lane.
    const std::uint32_t addr = region == Region::SAVE ? raw_addr : raw_addr & ~(N - 1);
    const std::uint32_t offset = resolve_offset(addr, region);
    if (observer && observe_write(region, offset, addr, N, value)) return;
    if (g_before_video_write && (region == Region::PAL || region == Region::VRAM || region == Region::OAM ||
                                 (region == Region::IO && offset < kDisplayRegisterEnd)))
        g_before_video_write(*this);
    switch (region) {
        case Region::BIOS: return;
        case Region::EWRAM: mem::store<N>(ewram.data(), kEwramMask, offset, value); return;
        case Region::IWRAM: mem::store<N>(iwram.data(), kIwramMask, offset, value); return;
        case Region::PAL:
            if constexpr (N == 1)
                mem::store<2>(palette.data(), kPaletteMask, offset & ~1u, (value & 0xFF) * 0x0101u);
            else
                mem::store<N>(palette.data(), kPaletteMask, offset, value);
            return;
        case Region::OAM:
            if constexpr (N != 1) mem::store<N>(oam.data(), kOamMask, offset, value);
            return;
        case Region::VRAM:
            if (vram_bitmap_hole(offset)) return;
            if constexpr (N == 1)
                write_vram8(offset, static_cast<std::uint8_t>(value));
            else
                mem::store_vram<N>(vram.data(), offset, value);
            return;
        case Region::IO: write_io<N>(offset, value); return;
        case Region::ROM: write_rom<N>(addr, offset, value); return;
        case Region::SAVE: write_save<N>(addr, offset, value); return;
        default: break;
    }
    log_unmapped(addr, value, true, N);
}

void GbaBus::write8(std::uint32_t addr, std::uint8_t value) { write_n<1>(addr, value); }
void GbaBus::write16(std::uint32_t addr, std::uint16_t value) { write_n<2>(addr, value); }
void GbaBus::write32(std::uint32_t addr, std::uint32_t value) { write_n<4>(addr, value); }

// ---- open bus and diagnostics ---------------------------------------------

void GbaBus::log_unmapped(std::uint32_t addr, std::uint32_t value, bool is_write,
                          std::uint8_t width) {
    ++unmapped_count;
    if (std::getenv("OXBOW_LOG_UNMAPPED"))
        std::fprintf(stderr, "[gba:bus] UNMAPPED %s%u @ 0x%08x = 0x%x\n", is_write ? "W" : "R",
                     unsigned{width}, addr, value);
}

std::uint32_t GbaBus::prefetch_word(std::uint32_t pc, bool thumb) const {
    const std::uint32_t f = pc + (thumb ? 4u : 8u);
    const unsigned n = thumb ? 2 : 4;
    if (f <= 0x3FFF) {
        if (bios) return thumb ? bios->read16(f) * 0x10001u : bios->read32(f);
        if (thumb || !native_bios) return 0;
        switch (f) {
            case 0x0E4: return 0xE129F000;
            case 0x13C: return 0xE25EF004;
            case 0x144: return 0xE55EC002;
            case 0x190: return 0xE3A02004;
            case 0x1BC: return 0x03007FA0;
            case 0x350: return 0xE8BD4010;
            default: return bios_latch;
        }
    }
    std::uint64_t pos = 0;
    if (f >= 0x08000000 && f <= 0x0DFFFFFF && rom && matrix.translate(f & kRomMask, n, &pos)) {
        std::uint32_t v = 0;
        for (unsigned i = 0; i < n; ++i) v |= std::uint32_t{rom[pos + i]} << (8 * i);
        return thumb ? v * 0x10001u : v;
    }
    if (const Region r = classify(pc); r == Region::EWRAM || r == Region::IWRAM || r == Region::PAL ||
                                       r == Region::VRAM || r == Region::OAM) {
        const std::uint32_t ahead = ram_code_half(f);
        if (!thumb) return ahead | ram_code_half(f + 2) << 16;
        // Thumb code in IWRAM keeps the older halfword, [$+2], in the other
        // lane; in OAM the lanes are the word the fetch lies in.
        const bool high = (pc & 2) != 0;
        if (r == Region::IWRAM) return high ? ram_code_half(pc + 2) | ahead << 16 : ahead | ram_code_half(pc + 2) << 16;
        if (r == Region::OAM) return high ? ram_code_half(pc + 2) | ahead << 16 : ahead | ram_code_half(f + 2) << 16;
        return ahead * 0x10001u;
    }
    return code_region(pc) ? 0 : open_code_word;
}

// A halfword of code in work RAM, palette, VRAM or OAM, as a fetch reads it.
std::uint32_t GbaBus::ram_code_half(std::uint32_t addr) const {
    const auto at = [addr](const auto& mem, std::uint32_t mask) {
        const std::uint32_t o = addr & mask & ~1u;
        return static_cast<std::uint32_t>(mem[o] | mem[o + 1] << 8);
    };
    switch (classify(addr)) {
        case Region::EWRAM: return at(ewram, kEwramMask);
        case Region::IWRAM: return at(iwram, kIwramMask);
        case Region::PAL: return at(palette, kPaletteMask);
        case Region::OAM: return at(oam, kOamMask);
        case Region::VRAM: {
            std::uint32_t o = addr & 0x1FFFE;
            if (o >= 0x18000) o -= 0x8000;
            return static_cast<std::uint32_t>(vram[o] | vram[o + 1] << 8);
        }
        default: return 0;
    }
}

bool GbaBus::dma_copy_ram(std::uint32_t src, std::uint32_t dst, std::uint32_t len) {
    if (observer || len == 0) return false;
    const auto locate = [&](std::uint32_t addr) -> std::uint8_t* {
        const Region r = classify(addr);
        const std::uint32_t o = resolve_offset(addr, r);
        if (r == Region::EWRAM && o + std::uint64_t{len} <= kEwramSize) return ewram.data() + o;
        if (r == Region::IWRAM && o + std::uint64_t{len} <= kIwramSize) return iwram.data() + o;
        return nullptr;
    };
    std::uint8_t* s = locate(src);
    std::uint8_t* d = locate(dst);
    if (!s || !d) return false;
    const auto sa = reinterpret_cast<std::uintptr_t>(s);
    const auto da = reinterpret_cast<std::uintptr_t>(d);
    if (sa < da + len && da < sa + len) return false;
    std::memcpy(d, s, len);
    return true;
}

}  // namespace gba
