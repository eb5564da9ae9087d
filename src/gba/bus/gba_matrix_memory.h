// Bank mapper of cartridges larger than the 32 MiB the console can address:
// the first 8 KiB of cartridge space is 16 pages of 512 bytes, each pointed
// at any 512-byte position of the image by commands in a register window.
// Disabled, it only bounds-checks cartridge reads.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace oxbow::debug {
class SnapshotWriter;
class SnapshotReader;
}  // namespace oxbow::debug

namespace gba {

// Moves on whenever a mapper takes a new image or changes what its pages
// show (configure, reset, a remap, a state load): a copy of cartridge bytes
// taken under one value is stale under another.
extern std::atomic<std::uint64_t> g_rom_view_generation;
inline std::uint64_t rom_view_generation() { return g_rom_view_generation.load(std::memory_order_relaxed); }
inline void rom_view_changed() { g_rom_view_generation.fetch_add(1, std::memory_order_relaxed); }

class GbaMatrixMemory {
public:
    static constexpr std::size_t kStateSize = 97;
    static constexpr std::uint64_t kMaxPlainRom = 33554432;  // 32 MiB
    static constexpr std::uint32_t kPageSize = 512;
    static constexpr int kPageCount = 16;

    void configure(const std::uint8_t* image, std::uint64_t size);
    void reset();

    // Maps a cartridge offset (address & 0x1FFFFFF) to an image offset for
    // an access of len bytes; false when it does not fit the image.
    bool translate(std::uint32_t offset, std::uint32_t len, std::uint64_t* out) const {
        if (!out || len == 0) return false;
        std::uint64_t o = offset;
        if (enabled && offset < kPageSize * kPageCount)
            o = (offset & (kPageSize - 1)) + std::uint64_t{pages[offset >> 9]};
        if (o > rom_size || rom_size - o < len) return false;
        *out = o;
        return true;
    }

    static bool is_register_address(std::uint32_t addr) {
        return (addr & 0x1FFFF00u) == 0x800100u;
    }

    void write16(std::uint32_t addr, std::uint16_t value);
    void write32(std::uint32_t addr, std::uint32_t value);
    void write_register(std::uint32_t reg, std::uint32_t value);
    void remap();

    // 97 bytes inside the bus section. deserialize is all or nothing: a short
    // block or a flag byte other than 0/1 marks the reader failed and changes
    // nothing.
    void serialize(oxbow::debug::SnapshotWriter& writer) const;
    bool deserialize(oxbow::debug::SnapshotReader& reader);

    bool enabled = false;
    std::uint64_t rom_size = 0;
    std::uint32_t cmd = 0;
    std::uint32_t src = 0;
    std::uint32_t dst = 0;
    std::uint32_t size = 0;
    std::uint32_t map_count = 0;
    std::uint32_t map_high = 0;
    std::uint32_t pages[kPageCount] = {};

private:
    void clear_registers();
    void map_boot_window();
};

}  // namespace gba
