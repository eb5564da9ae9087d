// The back-most 16-colour text layer's native row as last drawn, with
// everything it was drawn from: the next line drawn from the same map row,
// texel rows, colours, window mask and registers is the same row, so it is
// copied instead of drawn (a scene's lines repeat far more often than not).
// Keyed by content, so a write by any path shows on the next line drawn,
// and there is no state to save.
#pragma once

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "gba/ppu/scanline_lanes.h"
#include "gba/ppu/scanline_line_state.h"

namespace gba::scanline {

// The map entries a row's draw decoded; past kMost the row is not kept.
// An entry decoded again is noted again: rows worth keeping decode few,
// and a busy map must not pay for a search per tile.
struct TextRowNotes {
    static constexpr int kMost = 16;
    int count = 0;
    bool overflow = false;
    std::uint16_t entry[kMost];

    void note(std::uint16_t e) {
        if (count < kMost)
            entry[count++] = e;
        else
            overflow = true;
    }
};

// The row's inputs besides video memory, the palette and the mask: the
// layer's decoded registers, the backdrop and which draw ran (which says
// whether the row is tops only). Filled out to a whole number of 16-byte
// steps for same_bytes_avx2.
struct TextRowKey {
    std::uint64_t base;
    std::uint32_t first, enable_bit, char_base, hofs, wmask;
    std::uint32_t backdrop_slot, backdrop_first_bit;
    std::uint32_t variant;
    std::uint64_t unused = 0;
};
static_assert(sizeof(TextRowKey) == 48 && std::has_unique_object_representations_v<TextRowKey>);

[[gnu::target("avx2")]] inline bool same_key(const TextRowKey& a, const TextRowKey& b) {
    return same_bytes_avx2<sizeof(TextRowKey)>(reinterpret_cast<const std::uint8_t*>(&a),
                                               reinterpret_cast<const std::uint8_t*>(&b));
}

// Where the row's map entries lie and which texel row of a tile it shows.
struct TextRowPlace {
    std::uint32_t row_base, y;
};

// A row of kWidth slots, as eight-lane stores the compiler leaves whole.
[[gnu::target("avx2")]] inline void copy_row_avx2(std::uint32_t* to, const std::uint32_t* from) {
    static_assert(kWidth % 8 == 0);
#pragma GCC unroll 30
    for (int x = 0; x < kWidth; x += 8)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + x),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + x)));
}

[[gnu::target("avx2")]] inline void copy_block_avx2(std::uint32_t* to, const std::uint32_t* from) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from)));
}

class TextRowMemo {
public:
    // The 16-colour texel row word of map entry `e` on a line whose tile row is y & 7.
    static std::uint32_t word_of(const std::uint8_t* vram, std::uint32_t char_base, std::uint32_t y,
                                 std::uint16_t e) {
        const std::uint32_t trow = (e & 0x800) ? 7 - (y & 7) : (y & 7);
        return rd32(vram, char_base + (e & 0x3FFu) * 32 + trow * 4);
    }

    // Copies the kept row into s where it was drawn from the same inputs
    // but perhaps the mask; `redraw` gets the 8-column blocks whose mask
    // bytes differ, one bit each, for the caller to draw again (see
    // remember_mask). The kept row stays right for its inputs while rows
    // too busy to keep are drawn, so it may be copied after them.
    [[gnu::target("avx2")]] bool restore(LineState& s, const TextRowKey& key, TextRowPlace at,
                                         const std::uint8_t* vram, const std::uint8_t* palette,
                                         std::uint32_t& redraw) const {
        if (!same_key(key, key_)) return false;
        if (!same_bytes_avx2<64>(map_, vram + at.row_base)) return false;
        if (key.wmask > 255 && !same_bytes_avx2<64>(map_ + 64, vram + at.row_base + 0x800)) return false;
        for (int i = 0; i < entries_; ++i)
            if (word_of(vram, key.char_base, at.y, entry_[i]) != words_[i]) return false;
        for (int i = 0; i < banks_; ++i)
            if (!same_bytes_avx2<32>(colours_[i], palette + bank_[i] * 32u)) return false;
        redraw = mask_blocks_changed(s.mask);
        copy_row_avx2(s.top, top_);
        if (!s.tops_only) copy_row_avx2(s.second, second_);
        return true;
    }

    // After the blocks `redraw` names (as restore gave them) were drawn
    // again: the row in s, from the inputs restore compared, with s's mask.
    // The other blocks are the kept ones already.
    [[gnu::target("avx2")]] void remember_mask(const LineState& s, std::uint32_t redraw) {
        for (; redraw; redraw &= redraw - 1) {
            const int x = 8 * std::countr_zero(redraw);
            std::memcpy(mask_ + x, s.mask + x, 8);
            copy_block_avx2(top_ + x, s.top + x);
            if (!s.tops_only) copy_block_avx2(second_ + x, s.second + x);
        }
    }

    // After a row with too many entries to keep, the next few are drawn
    // without noting any: a busy map stays busy, and noting costs its draw.
    bool resting() {
        if (!rest_) return false;
        --rest_;
        return true;
    }

    // Keeps the row just drawn into s, with what it was drawn from.
    [[gnu::target("avx2")]] void keep(const LineState& s, const TextRowKey& key, TextRowPlace at,
                                      const TextRowNotes& notes, const std::uint8_t* vram,
                                      const std::uint8_t* palette) {
        rest_ = notes.overflow ? 7 : 0;
        if (notes.overflow) return;
        key_ = key;
        // Each entry and each of their colour banks once.
        entries_ = banks_ = 0;
        for (int i = 0; i < notes.count; ++i) {
            const std::uint16_t e = notes.entry[i];
            if (std::find(entry_, entry_ + entries_, e) == entry_ + entries_) entry_[entries_++] = e;
            const auto bank = static_cast<std::uint8_t>(e >> 12);
            if (std::find(bank_, bank_ + banks_, bank) == bank_ + banks_) bank_[banks_++] = bank;
        }
        std::memcpy(map_, vram + at.row_base, 64);
        if (key.wmask > 255) std::memcpy(map_ + 64, vram + at.row_base + 0x800, 64);
        std::memcpy(mask_, s.mask, kWidth);
        for (int i = 0; i < entries_; ++i) words_[i] = word_of(vram, key.char_base, at.y, entry_[i]);
        for (int i = 0; i < banks_; ++i) std::memcpy(colours_[i], palette + bank_[i] * 32u, 32);
        copy_row_avx2(top_, s.top);
        if (!s.tops_only) copy_row_avx2(second_, s.second);
    }

private:
    // Bit b set where mask bytes 8b..8b+7 differ from the kept ones.
    [[gnu::target("avx2")]] std::uint32_t mask_blocks_changed(const std::uint8_t* mask) const {
        static_assert(kWidth == 7 * 32 + 16);
        std::uint32_t same = 0;
        for (int i = 0; i < 7; ++i) {
            const __m256i eq = _mm256_cmpeq_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(mask_ + 32 * i)),
                                                  _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mask + 32 * i)));
            same |= static_cast<std::uint32_t>(_mm256_movemask_pd(_mm256_castsi256_pd(eq))) << (4 * i);
        }
        const __m128i eq = _mm_cmpeq_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(mask_ + 224)),
                                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(mask + 224)));
        same |= static_cast<std::uint32_t>(_mm_movemask_pd(_mm_castsi128_pd(eq))) << 28;
        return ~same & ((1u << (kWidth / 8)) - 1);
    }

    int rest_ = 0;
    // Until a row is kept, a key no draw makes (variants start at 1).
    TextRowKey key_{};
    int entries_ = 0, banks_ = 0;
    std::uint16_t entry_[TextRowNotes::kMost];
    std::uint32_t words_[TextRowNotes::kMost];
    std::uint8_t bank_[TextRowNotes::kMost];
    std::uint8_t colours_[TextRowNotes::kMost][32];
    std::uint8_t map_[128];
    std::uint8_t mask_[kWidth];
    std::uint32_t top_[kWidth];
    std::uint32_t second_[kWidth];
};

}  // namespace gba::scanline
