#include "gba/bus/gba_matrix_memory.h"

#include <algorithm>
#include <iterator>

namespace gba {

std::atomic<std::uint64_t> g_rom_view_generation{1};

void GbaMatrixMemory::clear_registers() {
    cmd = src = dst = 0;
    size = 0x1000;
    map_count = map_high = 0;
    std::fill(std::begin(pages), std::end(pages), 0u);
}

// The state one command (src 0x200, dst 0x1000, size 0x1000) would leave,
// without counting it.
void GbaMatrixMemory::map_boot_window() {
    src = 0x200;
    dst = 0x1000;
    map_high = 0x1200;
    for (int i = 0; i < 8; ++i) pages[i] = kPageSize * static_cast<std::uint32_t>(i);
    for (int i = 8; i < 16; ++i) pages[i] = kPageSize * static_cast<std::uint32_t>(i - 7);
}

void GbaMatrixMemory::configure(const std::uint8_t* image, std::uint64_t n) {
    rom_size = n;
    clear_registers();
    enabled = image && n > kMaxPlainRom && image[0xAC] == 'M';
    if (enabled) map_boot_window();
    rom_view_changed();
}

void GbaMatrixMemory::reset() {
    clear_registers();
    if (enabled) map_boot_window();
    rom_view_changed();
}

void GbaMatrixMemory::write16(std::uint32_t addr, std::uint16_t value) {
    if (!enabled || !is_register_address(addr)) return;
    switch (addr & 0x3C) {
        case 0x00:
            cmd = (cmd & 0xFFFF0000u) | value;
            if ((cmd & ~0x10u) == 1) remap();
            break;
        case 0x04: src = (src & 0x03FF0000u) | value; break;
        case 0x08: dst = (dst & 0x007F0000u) | value; break;
        case 0x0C: {
            const std::uint32_t t = (size & 0xFFFF0000u) | value;
            if (t != 0) size = t << 9;
            break;
        }
        default: break;
    }
}

void GbaMatrixMemory::write32(std::uint32_t addr, std::uint32_t value) {
    if (!enabled || !is_register_address(addr)) return;
    write_register(addr & 0x3C, value);
}

void GbaMatrixMemory::write_register(std::uint32_t reg, std::uint32_t value) {
    switch (reg) {
        case 0x00:
            cmd = value;
            if ((value & ~0x10u) == 1) remap();
            break;
        case 0x04: src = value & 0x3FFFFFFu; break;
        case 0x08: dst = value & 0x7FFFFFu; break;
        case 0x0C:
            if (value != 0) size = value << 9;
            break;
        default: break;
    }
}

void GbaMatrixMemory::remap() {
    if (((dst | size) & ~0x1E00u) != 0 || size == 0 || ((dst + size - 1) & ~0x1FFFu) != 0) return;
    const std::uint32_t count = size / kPageSize;
    for (std::uint32_t i = 0; i < count; ++i)
        pages[((dst >> 9) + i) & 15] = src + kPageSize * i;
    const std::uint64_t high = std::uint64_t{src} + size;
    map_high = static_cast<std::uint32_t>(
        std::max<std::uint64_t>(map_high, std::min<std::uint64_t>(high, 0xFFFFFFFFu)));
    ++map_count;
    rom_view_changed();
}

}  // namespace gba
