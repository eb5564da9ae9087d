// Streaming 64-bit hash of replay fingerprints and checkpoints: one lane,
// 8-byte words, then a short finaliser. Any split of the input gives the
// same value as the one-shot form.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rovezo::diagnostics {

class ReplayHash {
public:
    static constexpr std::uint64_t kP1 = 0x9E3779B185EBCA87ull;
    static constexpr std::uint64_t kP2 = 0xC2B2AE3D27D4EB4Full;
    static constexpr std::uint64_t kP3 = 0x165667B19E3779F9ull;

    void update(const void* data, std::uint64_t size);
    std::uint64_t finish() const;

private:
    void mix(std::uint64_t word);

    std::uint64_t acc_ = kP1;
    std::uint64_t length_ = 0;
    std::uint8_t tail_[8] = {};
    std::uint32_t tail_count_ = 0;
};

std::uint64_t replay_hash(const void* data, std::uint64_t size);

// 32-bit FNV-1a, continued from `h` (a split input gives the same value):
// the short checkpoint and fingerprint hash of the older replay formats.
inline constexpr std::uint32_t kFnv32Start = 0x811C9DC5u;
std::uint32_t replay_fnv32(const void* data, std::uint64_t size, std::uint32_t h = kFnv32Start);

}  // namespace rovezo::diagnostics
