// The overlay loader's answers for the keys asked last, kept where the
// dispatcher reads them in place: an overlay call on the plain path runs its
// callee from here without a call into the loader. The loader fills the rows
// and moves the generation with every change to its installed set, so a row
// of the current generation holds what a look-up would find.
#pragma once

#include <cstdint>

namespace oxbow {

struct OverlayCallRow {
    std::uint64_t generation = 0;  // 0: empty (the generation starts at 1)
    std::uint64_t key = 0;         // overlay_key: (pc << 1) | thumb
    void* entry = nullptr;         // the loader's entry, null for none
    // Set where the loader would only count the call and run this: code
    // outside work RAM, no build waiting for its hot count.
    void (*plain)() = nullptr;
    std::uint64_t* calls = nullptr;  // the entry's count
    std::uint64_t* total = nullptr;  // the loader's count of all
    // The dispatcher's: the takeover generation under which it found no
    // table row, template or RAM entry for the key (0: not yet). The
    // loader's refill clears it.
    std::uint64_t settled = 0;
};

constexpr std::uint32_t kOverlayCallRows = 2048;
extern OverlayCallRow g_overlay_call_rows[kOverlayCallRows];
extern std::uint64_t g_overlay_call_generation;

// Key of an overlay: ((entry with bit 0 clear) << 1) | thumb.
inline std::uint64_t overlay_call_key(std::uint32_t pc, std::uint32_t thumb) {
    return (std::uint64_t(pc & ~1u) << 1) | (thumb & 1u);
}

// A program's functions lie a few bytes apart, so the row is the entry's
// halfword (the state bit left out) folded once: neighbours take
// neighbouring rows, and a repeated call finds its own row.
inline OverlayCallRow& overlay_call_row(std::uint64_t key) {
    return g_overlay_call_rows[((key >> 2) ^ (key >> 13)) & (kOverlayCallRows - 1)];
}

}  // namespace oxbow
