#include "diagnostics/replay_hash.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace rovezo::diagnostics {

namespace {
std::uint64_t load_le64(const std::uint8_t* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
    return w;
}
}  // namespace

void ReplayHash::mix(std::uint64_t word) { acc_ = std::rotl(acc_ + word * kP2, 31) * kP1; }

void ReplayHash::update(const void* data, std::uint64_t size) {
    if (size == 0) return;
    const auto* p = static_cast<const std::uint8_t*>(data);
    length_ += size;
    if (tail_count_ > 0) {
        const std::uint64_t take = std::min<std::uint64_t>(8 - tail_count_, size);
        std::memcpy(tail_ + tail_count_, p, static_cast<std::size_t>(take));
        tail_count_ += static_cast<std::uint32_t>(take);
        p += take;
        size -= take;
        if (tail_count_ < 8) return;
        mix(load_le64(tail_));
        tail_count_ = 0;
    }
    for (; size >= 8; size -= 8, p += 8) mix(load_le64(p));
    std::memcpy(tail_, p, static_cast<std::size_t>(size));
    tail_count_ = static_cast<std::uint32_t>(size);
}

std::uint64_t ReplayHash::finish() const {
    std::uint64_t h = (length_ * kP1) ^ acc_;
    for (std::uint32_t i = 0; i < tail_count_; ++i) h = std::rotl(h ^ (std::uint64_t{tail_[i]} * kP3), 11) * kP1;
    h ^= h >> 33;
    h *= kP2;
    h ^= h >> 29;
    h *= kP3;
    h ^= h >> 32;
    return h;
}

std::uint32_t replay_fnv32(const void* data, std::uint64_t size, std::uint32_t h) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    for (std::uint64_t i = 0; i < size; ++i) h = (h ^ p[i]) * 0x01000193u;
    return h;
}

std::uint64_t replay_hash(const void* data, std::uint64_t size) {
    ReplayHash h;
    h.update(data, size);
    return h.finish();
}

}  // namespace rovezo::diagnostics
