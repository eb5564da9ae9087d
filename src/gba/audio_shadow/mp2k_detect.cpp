#include "gba/audio_shadow/mp2k_detect.h"

#include <algorithm>

#include "gba/audio_shadow/mem_view.h"
#include "net/digest/knet_crc32.h"

namespace gba {
namespace {

#ifdef TOVA_MP2K_MAIN_CRC
constexpr std::optional<std::uint32_t> kMainRoutineCrc = std::uint32_t{TOVA_MP2K_MAIN_CRC};
#else
constexpr std::optional<std::uint32_t> kMainRoutineCrc = std::nullopt;
#endif

constexpr std::size_t kPoolBytes = 20;
constexpr std::size_t kWindowBytes = 48;
constexpr std::size_t kWindowStride = 52;
constexpr std::size_t kRoutineWordOffset = 116;

bool pool_matches(const std::uint8_t* p, std::uint32_t& routine) {
    if (load_le32(p) != kSoundInfoPointer || load_le32(p + 4) != kMp2kIdent) return false;
    const std::uint32_t w2 = load_le32(p + 8);
    if (!is_work_ram(w2)) return false;
    // Thumb entry, or a word-aligned ARM entry.
    if ((w2 & 1) == 0 && (w2 & 2) != 0) return false;
    if (load_le32(p + 12) != 0x04000006 || load_le32(p + 16) != 0x00000350) return false;
    routine = w2;
    return true;
}

}  // namespace

std::uint32_t crc32_window(const std::uint8_t* window) {
    // The engine's fingerprint is the register before the closing inversion.
    return ~knet_crc32(window, kWindowBytes);
}

namespace detail {

std::vector<Mp2kSig> mp2k_detect(const std::uint8_t* image, std::size_t size,
                                 std::optional<std::uint32_t> main_routine_crc) {
    std::vector<Mp2kSig> sigs;
    if (image == nullptr || size < kPoolBytes) return sigs;

    for (std::size_t off = 0; off + kPoolBytes <= size; off += 4) {
        std::uint32_t routine = 0;
        if (!pool_matches(image + off, routine)) continue;
        if (sigs.size() >= kMp2kMaxSigs) continue;
        const bool seen = std::any_of(sigs.begin(), sigs.end(), [&](const Mp2kSig& s) {
            return s.sound_main_ram == routine;
        });
        if (!seen) sigs.push_back(Mp2kSig{off, routine});
    }
    if (!sigs.empty() || !main_routine_crc || size < kWindowStride) return sigs;

    for (std::size_t w = 0; w + kWindowStride <= size; w += 2) {
        if (crc32_window(image + w) != *main_routine_crc) continue;
        if (w + kRoutineWordOffset + 4 <= size) {
            const std::uint32_t routine = load_le32(image + w + kRoutineWordOffset);
            if (is_work_ram(routine)) sigs.push_back(Mp2kSig{w, routine});
        }
        break;
    }
    return sigs;
}

}  // namespace detail

std::vector<Mp2kSig> mp2k_detect(const std::uint8_t* image, std::size_t size) {
    return detail::mp2k_detect(image, size, kMainRoutineCrc);
}

}  // namespace gba
