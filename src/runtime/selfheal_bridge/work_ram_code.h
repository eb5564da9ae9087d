// Code in internal work RAM as the fetch reads it, for runs of steps that
// keep the pipeline's queue word by word.
#pragma once

#include <cstdint>

namespace oxbow::bridge_detail {

// Internal work RAM as fetch_code reads it for code: whether the word at
// addr lies whole in it, and the word (no device, latch or hook).
template <bool Thumb>
inline bool work_ram_code_at(std::uint32_t addr) {
    constexpr std::uint32_t kSize = Thumb ? 2 : 4;
    constexpr std::uint32_t kMask = 0x7FFF;  // GbaBus::kIwramMask
    return (addr >> 24) == 0x03 && (addr & kMask) + (kSize - 1) <= kMask;
}
template <bool Thumb>
inline std::uint32_t work_ram_code(const std::uint8_t* iwram, std::uint32_t addr) {
    std::uint32_t v = 0;
    __builtin_memcpy(&v, iwram + (addr & 0x7FFF), Thumb ? 2 : 4);  // host is little-endian
    return v;
}
// The first pc from an even start on, one instruction at a time, whose
// word two ahead is not whole in internal work RAM: an ahead word on its
// size's boundary stays whole up to the region's end; one off it (ARM, two
// bytes off) first straddles at the top of its 32 KB mirror.
template <bool Thumb>
inline std::uint32_t work_ram_code_end(std::uint32_t start) {
    constexpr std::uint32_t kSize = Thumb ? 2 : 4;
    const std::uint32_t ahead = start + 2 * kSize;
    if (!work_ram_code_at<Thumb>(ahead)) return start;
    const std::uint32_t off = ahead & (kSize - 1);
    if (off == 0) return 0x04000000u - 2 * kSize;
    return start + (0x8000u - kSize + off) - (ahead & 0x7FFF);
}

}  // namespace oxbow::bridge_detail
