// Object stage: regular and affine sprites, and the object window.
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>
#include <vector>

#include "gba/ppu/gba_ppu.h"
#include "gba/ppu/scanline_lanes.h"
#include "gba/ppu/scanline_line_state.h"
#include "gba/ppu/scanline_sprite_walks.h"
#include "platform/thread_object.h"

namespace gba::scanline {
using namespace sprite_walks;

// A whole tile row of a regular sprite: eight texels from output column x.
struct SpriteRow {
    int x;
    std::uint64_t word;
};

// Constants of one sprite's object bits in AVX2 lanes.
struct SlotLanes {
    __m256i flags;  // object_bits of base
    __m256i first;  // the first-target bit to add where the mask allows effects

    [[gnu::target("avx2")]] SlotLanes(__m256i flag_lanes, __m256i first_lanes) : flags(flag_lanes), first(first_lanes) {}
    [[gnu::target("avx2")]] SlotLanes(std::uint64_t base, std::uint32_t first_bit)
        : flags(_mm256_set1_epi32(static_cast<int>(object_bits(base)))),
          first(_mm256_set1_epi32(static_cast<int>(first_bit))) {}
};

// Eight texels (palette indices, 0 transparent) merged into output columns
// x..x+7 of the object layer: each texel's bits are those of base | colour
// (with the first-target bit where the mask allows effects), kObjectNone
// when transparent, and the smaller one stays. With `Windowed` so are the
// texels of columns whose mask byte hides objects. With `count` below 8
// only columns x..x+count-1 are read or written, and the indices of the
// others must be 0. Without `Firsts` the mask adds no first-target bit.
template <bool Windowed, bool Firsts = true>
[[gnu::target("avx2")]] inline void merge_eight_avx2(std::uint32_t* layer, const std::uint8_t* mask, int x,
                                                     __m256i idx, const std::uint8_t* colours, const SlotLanes& c,
                                                     int count = 8) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i opaque = _mm256_cmpgt_epi32(idx, zero);
    // Lane i loads the 32 bits that end with colour idx, so only opaque
    // lanes read, and none before the table (which never starts the
    // palette, so the base two bytes before it lies inside).
    __m256i bits = _mm256_srli_epi32(
        _mm256_mask_i32gather_epi32(zero, reinterpret_cast<const int*>(colours - 2), idx, opaque, 2), 16);
    if constexpr (Windowed) {
        std::uint64_t bytes = 0;
        std::memcpy(&bytes, mask + x, static_cast<std::size_t>(count));
        const __m256i m = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<long long>(bytes)));
        if constexpr (Firsts)
            bits = _mm256_or_si256(bits, _mm256_slli_epi32(_mm256_and_si256(_mm256_srli_epi32(m, 5), c.first), 16));
        bits = _mm256_or_si256(bits, _mm256_cmpeq_epi32(_mm256_and_si256(m, _mm256_set1_epi32(0x10)),
                                                        _mm256_setzero_si256()));
    }
    bits = _mm256_or_si256(_mm256_or_si256(bits, c.flags), _mm256_cmpeq_epi32(idx, zero));
    auto* p = reinterpret_cast<int*>(layer + x);
    if (count < 8) {
        const __m256i part = _mm256_cmpgt_epi32(_mm256_set1_epi32(count), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        _mm256_maskstore_epi32(p, part, _mm256_min_epu32(_mm256_maskload_epi32(p, part), bits));
        return;
    }
    const __m256i cur = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm256_min_epu32(cur, bits));
}

// Whole tile rows of a regular sprite merged into the object layer.
template <bool Windowed, bool Colour256>
[[gnu::target("avx2")]] void merge_rows_avx2(std::uint32_t* layer, const std::uint8_t* mask, const SpriteRow* rows,
                                             int count, const std::uint8_t* colours, std::uint64_t base,
                                             std::uint32_t first) {
    const SlotLanes c(base, first);
    for (int r = 0; r < count; ++r)
        merge_eight_avx2<Windowed>(layer, mask, rows[r].x, texel_lanes<Colour256>(rows[r].word), colours, c);
}

// A regular sprite's whole row, every tile of it on screen, from output
// column x: tile rows `row` + k x bytes per tile, in reverse when flipped.
template <bool Windowed, bool Colour256, bool Firsts, bool HFlip>
[[gnu::target("avx2"), gnu::always_inline]] inline void merge_tiles_one_way_avx2(
    std::uint32_t* layer, const std::uint8_t* mask, int x, const std::uint8_t* vram, std::uint32_t row, int tiles,
    const std::uint8_t* colours, const SlotLanes& c) {
    constexpr std::uint32_t kTileBytes = Colour256 ? 64 : 32;
    // Stepping down past the first tile wraps far past video memory.
    constexpr std::uint32_t kStep = HFlip ? 0u - kTileBytes : kTileBytes;
    std::uint32_t a = HFlip ? row + static_cast<std::uint32_t>(tiles - 1) * kTileBytes : row;
    for (const int end = x + 8 * tiles; x < end; x += 8, a += kStep) {
        if constexpr (Windowed) {
            // A tile over columns whose mask hides objects merges nothing
            // (windows leave most of a line's sprites partly hidden).
            std::uint64_t shown;
            std::memcpy(&shown, mask + x, 8);
            if (!(shown & 0x1010101010101010ull)) continue;
        }
        if (a >= kVramEnd) continue;
        std::uint64_t word;
        if constexpr (Colour256) {
            word = static_cast<std::uint64_t>(rd32(vram, a)) | (static_cast<std::uint64_t>(rd32(vram, a + 4)) << 32);
            if (HFlip) word = __builtin_bswap64(word);
        } else {
            word = rd32(vram, a);
            if (HFlip) word = mirror_nibbles(static_cast<std::uint32_t>(word));
        }
        if (word) merge_eight_avx2<Windowed, Firsts>(layer, mask, x, texel_lanes<Colour256>(word), colours, c);
    }
}
template <bool Windowed, bool Colour256, bool Firsts = true>
[[gnu::target("avx2"), gnu::always_inline]] inline void merge_tiles_avx2(std::uint32_t* layer, const std::uint8_t* mask,
                                                                         int x, const std::uint8_t* vram,
                                                                         std::uint32_t row, int tiles, bool hflip,
                                                                         const std::uint8_t* colours,
                                                                         const SlotLanes& c) {
    if (hflip)
        merge_tiles_one_way_avx2<Windowed, Colour256, Firsts, true>(layer, mask, x, vram, row, tiles, colours, c);
    else
        merge_tiles_one_way_avx2<Windowed, Colour256, Firsts, false>(layer, mask, x, vram, row, tiles, colours, c);
}
// As merge_tiles_avx2 for a regular sprite's row that the screen's edges
// cut: each tile's columns on screen columns 0..kWidth-1 alone, a part
// tile as a part merge. Output column x is screen column x. Apart, so the
// loop over whole sprites keeps its registers.
template <bool Windowed, bool Colour256, bool Firsts>
[[gnu::target("avx2"), gnu::noinline]] void merge_cut_tiles_avx2(std::uint32_t* layer, const std::uint8_t* mask, int x,
                                                  const std::uint8_t* vram, std::uint32_t row, int tiles, bool hflip,
                                                  const std::uint8_t* colours, const SlotLanes& c) {
    constexpr std::uint32_t kTileBytes = Colour256 ? 64 : 32;
    constexpr int kBits = Colour256 ? 8 : 4;
    for (int k = 0; k < tiles; ++k) {
        const int at = x + 8 * k;
        const int from = std::max(0, -at), to = std::min(8, kWidth - at);
        if (from >= to) continue;
        const std::uint32_t a = row + static_cast<std::uint32_t>(hflip ? tiles - 1 - k : k) * kTileBytes;
        if (a >= kVramEnd) continue;
        std::uint64_t word;
        if constexpr (Colour256) {
            word = static_cast<std::uint64_t>(rd32(vram, a)) | (static_cast<std::uint64_t>(rd32(vram, a + 4)) << 32);
            if (hflip) word = __builtin_bswap64(word);
        } else {
            word = rd32(vram, a);
            if (hflip) word = mirror_nibbles(static_cast<std::uint32_t>(word));
        }
        // The texels from column `from` on, the lanes past `to` none.
        const int count = to - from;
        word >>= kBits * from;
        if (count < 8) word &= (std::uint64_t{1} << (kBits * count)) - 1;
        if (word)
            merge_eight_avx2<Windowed, Firsts>(layer, mask, at + from, texel_lanes<Colour256>(word), colours, c,
                                               count);
    }
}

template <bool Windowed, bool Colour256>
[[gnu::target("avx2")]] void merge_whole_row_avx2(std::uint32_t* layer, const std::uint8_t* mask, int x,
                                                  const std::uint8_t* vram, std::uint32_t row, int tiles, bool hflip,
                                                  const std::uint8_t* colours, std::uint64_t base,
                                                  std::uint32_t first) {
    merge_tiles_avx2<Windowed, Colour256>(layer, mask, x, vram, row, tiles, hflip, colours, SlotLanes(base, first));
}

// The whole walk of an affine sprite eight columns at a time, as
// walk_affine and the merge would; leaves the walk empty. `left` is the
// output column of screen column 0.
template <bool Windowed, bool Colour256>
[[gnu::target("avx2")]] void merge_affine_avx2(std::uint32_t* layer, const std::uint8_t* mask, int left,
                                               const Sprite& sp, const TexelFetch& f, AffineWalk& a,
                                               const std::uint8_t* obj_palette, std::uint64_t base,
                                               std::uint32_t first) {
    const std::int32_t columns = a.end - a.c;
    if (columns <= 0) return;
    const std::int32_t blocks = (columns + 7) / 8;
    const SlotLanes c(base, first);
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    __m256i sx = _mm256_add_epi32(_mm256_set1_epi32(a.sx), _mm256_mullo_epi32(_mm256_set1_epi32(a.pa), lanes));
    __m256i sy = _mm256_add_epi32(_mm256_set1_epi32(a.sy), _mm256_mullo_epi32(_mm256_set1_epi32(a.pc), lanes));
    const __m256i step_x = _mm256_set1_epi32(static_cast<std::int32_t>(static_cast<std::uint32_t>(a.pa) * 8u));
    const __m256i step_y = _mm256_set1_epi32(static_cast<std::int32_t>(static_cast<std::uint32_t>(a.pc) * 8u));
    const __m256i hw = _mm256_set1_epi32(a.hw), hh = _mm256_set1_epi32(a.hh);
    const __m256i w = _mm256_set1_epi32(sp.w), h = _mm256_set1_epi32(sp.h);
    const __m256i minus_one = _mm256_set1_epi32(-1);
    const __m256i seven = _mm256_set1_epi32(7);
    const __m256i vram_end = _mm256_set1_epi32(static_cast<int>(kVramEnd));
    const __m256i tile_base = _mm256_set1_epi32(static_cast<int>(f.base));
    const __m256i stride = _mm256_set1_epi32(static_cast<int>(f.row_stride));
    const __m256i bank = _mm256_set1_epi32(static_cast<int>(f.bank));
    for (std::int32_t b = 0; b < blocks; ++b) {
        const __m256i tx = _mm256_add_epi32(hw, _mm256_srai_epi32(sx, 8));
        const __m256i ty = _mm256_add_epi32(hh, _mm256_srai_epi32(sy, 8));
        const __m256i inside =
            _mm256_and_si256(_mm256_and_si256(_mm256_cmpgt_epi32(tx, minus_one), _mm256_cmpgt_epi32(w, tx)),
                             _mm256_and_si256(_mm256_cmpgt_epi32(ty, minus_one), _mm256_cmpgt_epi32(h, ty)));
        // As TexelFetch: the byte holding the texel.
        __m256i addr = _mm256_add_epi32(tile_base, _mm256_mullo_epi32(_mm256_srli_epi32(ty, 3), stride));
        if constexpr (Colour256) {
            addr = _mm256_add_epi32(addr, _mm256_add_epi32(_mm256_slli_epi32(_mm256_srli_epi32(tx, 3), 6),
                                                           _mm256_slli_epi32(_mm256_and_si256(ty, seven), 3)));
            addr = _mm256_add_epi32(addr, _mm256_and_si256(tx, seven));
        } else {
            addr = _mm256_add_epi32(addr, _mm256_add_epi32(_mm256_slli_epi32(_mm256_srli_epi32(tx, 3), 5),
                                                           _mm256_slli_epi32(_mm256_and_si256(ty, seven), 2)));
            addr = _mm256_add_epi32(addr, _mm256_srli_epi32(_mm256_and_si256(tx, seven), 1));
        }
        const int count = std::min(8, columns - 8 * b);
        const __m256i ok = _mm256_and_si256(_mm256_and_si256(inside, _mm256_cmpgt_epi32(vram_end, addr)),
                                            _mm256_cmpgt_epi32(_mm256_set1_epi32(count), lanes));
        // Aligned words never reach past the end of video memory.
        const __m256i word = _mm256_mask_i32gather_epi32(
            _mm256_setzero_si256(), reinterpret_cast<const int*>(f.vram),
            _mm256_andnot_si256(_mm256_set1_epi32(3), addr), ok, 1);
        __m256i idx = _mm256_and_si256(
            _mm256_srlv_epi32(word, _mm256_slli_epi32(_mm256_and_si256(addr, _mm256_set1_epi32(3)), 3)),
            _mm256_set1_epi32(0xFF));
        if constexpr (!Colour256) {
            idx = _mm256_and_si256(_mm256_srlv_epi32(idx, _mm256_slli_epi32(_mm256_and_si256(tx, _mm256_set1_epi32(1)), 2)),
                                   _mm256_set1_epi32(15));
            idx = _mm256_add_epi32(idx, _mm256_and_si256(_mm256_cmpgt_epi32(idx, _mm256_setzero_si256()), bank));
        }
        merge_eight_avx2<Windowed>(layer, mask, sp.x + a.c + 8 * b + left, idx, obj_palette, c, count);
        sx = _mm256_add_epi32(sx, step_x);
        sy = _mm256_add_epi32(sy, step_y);
    }
    a.skip(columns);
}

// The texels of a regular (unscaled) sprite on screen columns
// xmin..xmax-1 into the object layer, a tile row word at a time: each
// texel's slot is the smaller of its own and the layer's (transparent
// texels offer kObjectNone). `first` is the first-target bit to add where
// the window mask allows effects. With `vector`, a sprite wholly on
// screen is merged by merge_whole_row_avx2; otherwise its whole tile rows
// are gathered and merged together by merge_rows_avx2.
template <bool Windowed>
void draw_regular_sprite(std::uint32_t* layer, const std::uint8_t* mask, int left, const Sprite& sp,
                         const TexelFetch& fetch, const std::uint8_t* obj_palette, std::uint64_t base,
                         std::uint32_t first, std::int32_t xmin, std::int32_t xmax, bool vector) {
    const std::uint8_t* vram = fetch.vram;
    const bool hflip = sp.attr1 & 0x1000;
    const std::int32_t i0 = std::max(0, xmin - sp.x);
    const std::int32_t i1 = std::min(sp.w, xmax - sp.x);
    if (i0 >= i1) return;
    const std::uint32_t tile_bytes = fetch.colour256 ? 64 : 32;
    const std::uint32_t bits = fetch.colour256 ? 8 : 4;
    const std::uint32_t row = sprite_row_address(fetch, sp.dy);
    const std::uint8_t* bank = obj_palette + fetch.bank * 2;
    if (vector && i0 == 0 && i1 == sp.w) {
        if (fetch.colour256)
            merge_whole_row_avx2<Windowed, true>(layer, mask, sp.x + left, vram, row, sp.w / 8, hflip, obj_palette,
                                                 base, first);
        else
            merge_whole_row_avx2<Windowed, false>(layer, mask, sp.x + left, vram, row, sp.w / 8, hflip, bank, base,
                                                  first);
        return;
    }
    // 16-colour sprites look their slots up by texel value; built on the
    // first tile row drawn one by one.
    std::uint32_t slots[16];
    bool slots_built = false;
    SpriteRow rows[8];
    int count = 0;
    const auto put = [&](int x, std::uint32_t slot) {
        if constexpr (Windowed) slot = (mask[x] & 0x10) ? slot | ((mask[x] >> 5) & first) << 16 : kObjectNone;
        layer[x] = slot < layer[x] ? slot : layer[x];
    };
    for (std::int32_t i = i0; i < i1;) {
        // One row word per 8x8 tile; a flipped sprite mirrors the word, so
        // screen order is always word order from the first column drawn.
        const auto tx = static_cast<std::uint32_t>(hflip ? sp.w - 1 - i : i);
        const std::uint32_t a = row + (tx >> 3) * tile_bytes;
        const std::uint32_t col = hflip ? 7 - (tx & 7) : (tx & 7);
        const std::int32_t n = std::min<std::int32_t>(static_cast<std::int32_t>(8 - col), i1 - i);
        const int x0 = sp.x + i + left;
        i += n;
        if (a >= kVramEnd) continue;
        if (fetch.colour256) {
            std::uint64_t word = static_cast<std::uint64_t>(rd32(vram, a)) | (static_cast<std::uint64_t>(rd32(vram, a + 4)) << 32);
            if (hflip) word = __builtin_bswap64(word);
            word >>= col * bits;
            if (!word) continue;
            if (vector && n == 8) {
                rows[count++] = SpriteRow{x0, word};
                continue;
            }
            const auto texel = [&](int k) {
                const auto v = static_cast<std::uint32_t>((word >> (8 * k)) & 0xFF);
                put(x0 + k, v ? object_bits(base | rd16(obj_palette, v * 2)) : kObjectNone);
            };
            if (n == 8) {
                for (int k = 0; k < 8; ++k) texel(k);
            } else {
                for (std::int32_t k = 0; k < n; ++k) texel(k);
            }
        } else {
            std::uint32_t word = rd32(vram, a);
            if (hflip) word = mirror_nibbles(word);
            word >>= col * bits;
            if (!word) continue;
            if (vector && n == 8) {
                rows[count++] = SpriteRow{x0, word};
                continue;
            }
            if (!slots_built) {
                slots[0] = kObjectNone;
                for (std::uint32_t v = 1; v < 16; ++v) slots[v] = object_bits(base | rd16(bank, v * 2));
                slots_built = true;
            }
            if (n == 8) {
                for (int k = 0; k < 8; ++k) put(x0 + k, slots[(word >> (4 * k)) & 15]);
            } else {
                for (std::int32_t k = 0; k < n; ++k, word >>= 4) put(x0 + k, slots[word & 15]);
            }
        }
    }
    if (!count) return;
    if (fetch.colour256)
        merge_rows_avx2<Windowed, true>(layer, mask, rows, count, obj_palette, base, first);
    else
        merge_rows_avx2<Windowed, false>(layer, mask, rows, count, bank, base, first);
}

// The sprites of each line, kept while OAM and the display control bits
// decoding reads stay the same: when either changes, every entry is decoded
// once and listed on the lines its box covers, where each line decoded all
// 128 entries before. A visible line works out its affine walks when first
// drawn and keeps them too. The key is OAM's content,
// so a write by any path (CPU, DMA, a loaded state) is seen on the next line
// drawn, and there is no state to save.
struct ListedSprite {
    Sprite sp;  // all but dy
    TexelFetch fetch;  // without video memory
    std::int32_t key;
    std::uint32_t mode;
    // object_bits of its slot without the colour and BLDCNT's bits.
    std::uint32_t bits;
    std::uint32_t colours;  // byte offset of its colours in the object palette
    std::uint32_t tiles;    // tiles across
    std::int32_t box_end;    // screen column past its box
    std::int32_t whole_end;  // regular: screen column past it; affine: past every column
    bool on_screen;          // regular, and wholly on screen columns 0..kWidth-1
    bool cut;                // regular, and not wholly on them
};

// What a visible line's first draw works out and later draws reuse.
struct LineKept {
    bool known = false;
    std::int32_t lo = 0, hi = 0;  // screen columns the sprites may touch: lo..hi-1
};

class SpriteLineCache {
public:
    // `vector` as LineState's.
    LineSprites line(const std::uint8_t* oam, std::uint32_t line, std::uint16_t dispcnt, bool vector) {
        const auto bits = static_cast<std::uint16_t>((dispcnt & 0x40) | ((dispcnt & 7) > 2 ? 1 : 0));
        if (!valid_ || bits != bits_ ||
            !(vector ? same_bytes_avx2<kOamBytes>(oam_, oam) : std::memcmp(oam_, oam, sizeof oam_) == 0))
            rebuild(oam, dispcnt, bits);
        // Only visible lines are drawn, so only they are listed.
        if (line >= kVisibleLines) return LineSprites{table_, {}, {}, nullptr, nullptr, false};
        const EntryBits colour = colour_[line];
        return LineSprites{table_, colour, window_[line], &kept_[line], walks_.data() + walk_first_[line],
                           (colour & semi_).any()};
    }

private:
    static constexpr std::uint32_t kVisibleLines = 160;

    void rebuild(const std::uint8_t* oam, std::uint16_t dispcnt, std::uint16_t bits) {
        std::memcpy(oam_, oam, sizeof oam_);
        bits_ = bits;
        valid_ = true;
        std::fill(std::begin(kept_), std::end(kept_), LineKept{});
        // Each box covers lines y..end-1 modulo 256: an entry's bit flips
        // where each of its visible stretches starts and ends, so a running
        // XOR down the lines holds the entries on each.
        EntryBits flips[2][kVisibleLines + 1];
        EntryBits affine;
        semi_ = EntryBits{};
        for (int i = 0; i < 128; ++i) {
            ListedSprite& e = table_[i];
            std::int32_t box = 0;
            if (!decode_entry(oam_, i, dispcnt, e.sp, box)) continue;
            e.mode = (e.sp.attr0 >> 10) & 3;
            if (e.mode == 3) continue;
            e.fetch = texel_fetch(e.sp, dispcnt, nullptr);
            e.key = ((e.sp.attr2 >> 10) & 3) * 256 + i;
            e.bits = object_bits(slot_base(e.key, kLayerObj, 0) |
                                 (e.mode == 1 ? kSlotFirstTarget | kSlotSemiTransparent : 0));
            e.colours = e.fetch.colour256 ? 0 : e.fetch.bank * 2;
            e.tiles = static_cast<std::uint32_t>(e.sp.w) / 8;
            e.box_end = e.sp.x + ((e.sp.attr0 & 0x300) == 0x300 ? 2 * e.sp.w : e.sp.w);
            e.whole_end = (e.sp.attr0 & 0x100) ? std::numeric_limits<std::int32_t>::max() : e.sp.x + e.sp.w;
            e.on_screen = e.sp.x >= 0 && e.whole_end <= kWidth;
            e.cut = !e.on_screen && !(e.sp.attr0 & 0x100);
            EntryBits* flip = flips[e.mode == 2];
            const auto stretch = [&](std::uint32_t from, std::uint32_t to) {
                from = std::min(from, kVisibleLines);
                to = std::min(to, kVisibleLines);
                if (from >= to) return;
                flip[from].flip(i);
                flip[to].flip(i);
            };
            // Boxes are under 256 lines, so the stretches never overlap.
            const std::uint32_t y = e.sp.attr0 & 0xFF, end = y + static_cast<std::uint32_t>(box);
            stretch(y, end);
            if (end > 256) stretch(0, end - 256);
            if (e.mode != 2 && (e.sp.attr0 & 0x100)) affine.flip(i);
            if (e.mode == 1) semi_.flip(i);
        }
        EntryBits colour, window;
        std::uint32_t walks = 0;
        // Most tables have no affine entry, and the count's popcount is a
        // library call on hosts built without the instruction.
        const bool affine_listed = affine.any();
        for (std::uint32_t l = 0; l < kVisibleLines; ++l) {
            for (int w = 0; w < 2; ++w) {
                colour.word[w] ^= flips[0][l].word[w];
                window.word[w] ^= flips[1][l].word[w];
            }
            colour_[l] = colour;
            window_[l] = window;
            walk_first_[l] = walks;
            if (!affine_listed) continue;
            const EntryBits a = colour & affine;
            walks += static_cast<std::uint32_t>(std::popcount(a.word[0]) + std::popcount(a.word[1]));
        }
        walks_.resize(walks);
    }

    std::uint8_t oam_[kOamBytes];
    std::uint16_t bits_ = 0;
    bool valid_ = false;
    ListedSprite table_[128];
    EntryBits colour_[kVisibleLines], window_[kVisibleLines];
    EntryBits semi_;
    std::uint32_t walk_first_[kVisibleLines];
    LineKept kept_[kVisibleLines];
    std::vector<AffineWalk> walks_;
};

template <bool Wide>
SpriteLineCache& line_cache() {
    return oxbow::thread_object<SpriteLineCache, std::integral_constant<bool, Wide>>();
}

// The line's listing: OAM is compared on the first ask of a draw, and the
// object window and the objects read the same listing.
template <bool Wide>
[[gnu::noinline]] void check_line_sprites(LineState& s, const std::uint8_t* oam, std::uint32_t line,
                                          std::uint16_t dispcnt) {
    s.sprites = line_cache<Wide>().line(oam, line, dispcnt, s.vector);
    s.sprites_checked = true;
}
// Inline, so the later asks of a line cost a test, not a call.
template <bool Wide>
inline const LineSprites& line_sprites(LineState& s, const std::uint8_t* oam, std::uint32_t line,
                                       std::uint16_t dispcnt) {
    if (!s.sprites_checked) [[unlikely]]
        check_line_sprites<Wide>(s, oam, line, dispcnt);
    return s.sprites;
}

// Calls mark(x, lanes, n) for each stretch of an object-window sprite on
// the line inside one 8x8 tile, with one byte 1 a column from screen
// column x where its texel is opaque, n columns (n < 8 leaves the higher
// bytes 0); and mark_one(x) for each opaque texel of an affine one.
template <class Mark, class MarkOne>
void walk_window_sprite(const ListedSprite& e, std::uint32_t line, const std::uint8_t* vram, const std::uint8_t* oam,
                        const Mark& mark, const MarkOne& mark_one) {
    Sprite sp = e.sp;
    sp.dy = line_in_box(sp.attr0, line);
    TexelFetch fetch = e.fetch;
    fetch.vram = vram;
    if (sp.attr0 & 0x100) {
        walk_affine(sp, fetch, affine_walk(sp, oam, 0, kWidth), [&](std::int32_t x, std::uint32_t idx) {
            if (idx) mark_one(x);
        });
        return;
    }
    // A tile row's texels at once, one byte each.
    walk_regular_rows(sp, fetch, 0, kWidth, [&](std::int32_t x, std::uint64_t word, std::int32_t n) {
        std::uint64_t lanes = opaque_lanes(word, fetch.colour256);
        if (n < 8) lanes &= (std::uint64_t{1} << (8 * n)) - 1;
        if (lanes) mark(x, lanes, n);
    });
}

// The tiles of one line of an object-window sprite from screen column
// `at_left` on: mask bytes under opaque texels become `fill`.
template <bool Colour256, bool HFlip>
[[gnu::target("avx2"), gnu::always_inline]] inline void mark_window_tiles_one_way(std::uint8_t* at_left,
                                                                                  const std::uint8_t* vram,
                                                                                  std::uint32_t row, int tiles,
                                                                                  __m128i fill, __m128i nibble) {
    constexpr std::uint32_t kTileBytes = Colour256 ? 64 : 32;
    // Stepping down past the first tile wraps far past video memory.
    constexpr std::uint32_t kStep = HFlip ? 0u - kTileBytes : kTileBytes;
    std::uint32_t a = HFlip ? row + static_cast<std::uint32_t>(tiles - 1) * kTileBytes : row;
    // Sprites 16 columns wide, the most common: both tiles' 16 mask bytes at once.
    if (tiles == 2 && a < kVramEnd && a + kStep < kVramEnd) {
        __m128i texels;
        if constexpr (Colour256) {
            std::uint64_t w0 = static_cast<std::uint64_t>(rd32(vram, a)) | (static_cast<std::uint64_t>(rd32(vram, a + 4)) << 32);
            std::uint64_t w1 = static_cast<std::uint64_t>(rd32(vram, a + kStep)) |
                               (static_cast<std::uint64_t>(rd32(vram, a + kStep + 4)) << 32);
            if (!(w0 | w1)) return;
            if (HFlip) w0 = __builtin_bswap64(w0), w1 = __builtin_bswap64(w1);
            texels = _mm_set_epi64x(static_cast<long long>(w1), static_cast<long long>(w0));
        } else {
            std::uint32_t w0 = rd32(vram, a), w1 = rd32(vram, a + kStep);
            if (!(w0 | w1)) return;
            if (HFlip) w0 = mirror_nibbles(w0), w1 = mirror_nibbles(w1);
            const __m128i v = _mm_cvtsi64_si128(static_cast<long long>(w0 | (std::uint64_t{w1} << 32)));
            texels = _mm_unpacklo_epi8(_mm_and_si128(v, nibble), _mm_and_si128(_mm_srli_epi16(v, 4), nibble));
        }
        const __m128i clear = _mm_cmpeq_epi8(texels, _mm_setzero_si128());
        const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at_left));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at_left), _mm_blendv_epi8(fill, m, clear));
        return;
    }
    for (std::uint8_t *at = at_left, *end = at_left + 8 * tiles; at < end; at += 8, a += kStep) {
        if (a >= kVramEnd) continue;
        // One byte a texel in screen order, zero where transparent.
        __m128i texels;
        if constexpr (Colour256) {
            std::uint64_t word = static_cast<std::uint64_t>(rd32(vram, a)) | (static_cast<std::uint64_t>(rd32(vram, a + 4)) << 32);
            if (HFlip) word = __builtin_bswap64(word);
            if (!word) continue;
            texels = _mm_cvtsi64_si128(static_cast<long long>(word));
        } else {
            std::uint32_t word = rd32(vram, a);
            if (HFlip) word = mirror_nibbles(word);
            if (!word) continue;
            const __m128i v = _mm_cvtsi32_si128(static_cast<int>(word));
            texels = _mm_unpacklo_epi8(_mm_and_si128(v, nibble), _mm_and_si128(_mm_srli_epi16(v, 4), nibble));
        }
        const __m128i clear = _mm_cmpeq_epi8(texels, _mm_setzero_si128());
        const __m128i m = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(at), _mm_blendv_epi8(fill, m, clear));
    }
}
[[gnu::target("avx2"), gnu::always_inline]] inline void mark_window_tiles(std::uint8_t* at_left, const std::uint8_t* vram,
                                                                          std::uint32_t row, int tiles, bool hflip,
                                                                          bool colour256, __m128i fill,
                                                                          __m128i nibble) {
    if (colour256)
        hflip ? mark_window_tiles_one_way<true, true>(at_left, vram, row, tiles, fill, nibble)
              : mark_window_tiles_one_way<true, false>(at_left, vram, row, tiles, fill, nibble);
    else
        hflip ? mark_window_tiles_one_way<false, true>(at_left, vram, row, tiles, fill, nibble)
              : mark_window_tiles_one_way<false, false>(at_left, vram, row, tiles, fill, nibble);
}

// The line's regular object-window sprites wholly on screen, on the
// vector paths: the screen's mask bytes under their opaque texels become
// `inside`. The others are left in `rest` (their count is returned).
[[gnu::target("avx2")]] int mark_listed_windows_avx2(std::uint8_t* screen, const LineSprites& on, std::uint32_t line,
                                                     const std::uint8_t* vram, std::uint8_t inside,
                                                     std::uint8_t* rest) {
    int left_over = 0;
    const __m128i fill = _mm_set1_epi8(static_cast<char>(inside));
    const __m128i nibble = _mm_set1_epi8(0x0F);
    for (int w = 0; w < 2; ++w)
        for (const int index : on.window.in_word(w)) {
            const ListedSprite& e = on.table[index];
            const Sprite& sp = e.sp;
            if (!e.on_screen) {
                rest[left_over++] = static_cast<std::uint8_t>(index);
                continue;
            }
            const TexelFetch& f = e.fetch;
            const std::uint32_t row = sprite_row_address(f, line_in_box(sp.attr0, line));
            mark_window_tiles(screen + sp.x, vram, row, static_cast<int>(e.tiles), sp.attr1 & 0x1000, f.colour256,
                              fill, nibble);
        }
    return left_over;
}

// The kept walk of columns 0..kWidth-1 narrowed to screen columns
// xmin..xmax-1 within them: the columns whose texel lies inside form one
// run, so this is the walk affine_walk gives for the narrower span.
inline AffineWalk narrow_walk(AffineWalk a, std::int32_t x, std::int32_t xmin, std::int32_t xmax) {
    const std::int32_t c = std::max(a.c, xmin - x);
    const std::int32_t end = std::min(a.end, xmax - x);
    if (c >= end) {
        a.end = a.c;
        return a;
    }
    a.skip(c - a.c);
    a.end = end;
    return a;
}

// The slot lanes of a listed sprite in merge_listed_sprites_avx2: its
// object bits with BLDCNT's, and the first-target bit the mask may add.
template <bool Windowed, bool Firsts>
[[gnu::target("avx2"), gnu::always_inline]] inline SlotLanes listed_lanes(const ListedSprite& e,
                                                                          std::uint32_t second_bit,
                                                                          std::uint32_t first_bit, __m256i first_lanes) {
    // Only the first-target bits depend on it.
    const bool semi = (Firsts || !Windowed) && e.mode == 1;
    // Semi-transparent objects are always first targets, so the mask and
    // BLDCNT add nothing to them.
    return SlotLanes{_mm256_set1_epi32(static_cast<int>(e.bits | second_bit | (semi ? 0u : first_bit))),
                     semi ? _mm256_setzero_si256() : first_lanes};
}

// The line's sprites on the native row and the vector paths: the regular
// ones wholly inside the drawn columns merged here, with the line's
// constants set once; the others left in `rest` for the general paths
// (their count is returned). Objects merge by the smaller slot, so the
// order does not matter. Also notes the columns the sprites may touch
// (unless `known`) and whether one is semi-transparent. `Firsts` as
// merge_eight_avx2. `WholeNew` says the row is drawn whole and the
// columns are not known, as on a line's first draw, so the sprite loop
// tests neither; without `Columns` it does not note them either.
template <bool Windowed, bool Firsts, bool WholeNew, bool Columns = true>
[[gnu::target("avx2")]] int merge_listed_sprites_avx2(LineState& s, std::uint32_t* layer, const LineSprites& sprites,
                                                      std::uint32_t line,
                                                      const std::uint8_t* vram, const std::uint8_t* obj_palette,
                                                      std::uint32_t second, std::uint32_t first, bool known,
                                                      std::int32_t& lo_out, std::int32_t& hi_out, std::uint8_t* rest) {
    int left_over = 0, cuts = 0;
    std::uint8_t cut[128];
    std::int32_t lo = lo_out, hi = hi_out;
    const int drawn_first = s.first, drawn_end = s.end;
    const bool whole_row = WholeNew || (drawn_first == 0 && drawn_end == kWidth);
    if constexpr (WholeNew) known = false;
    const std::uint32_t second_bit = second ? static_cast<std::uint32_t>(kSlotSecondTarget) : 0u;
    const std::uint32_t first_bit = Windowed ? 0u : first << 16;
    const __m256i first_lanes = _mm256_set1_epi32(Windowed ? static_cast<int>(first) : 0);
    for (int w = 0; w < 2; ++w)
        for (const int index : sprites.colour.in_word(w)) {
            const ListedSprite& e = sprites.table[index];
            const Sprite& sp = e.sp;
            if (Columns && !known) {
                lo = std::min(lo, sp.x);
                hi = std::max(hi, e.box_end);
            }
            if (whole_row ? !e.on_screen : sp.x < drawn_first || e.whole_end > drawn_end) [[unlikely]] {
                // A whole row takes a regular sprite the screen's edges cut
                // too, after this loop, which so calls nothing.
                if (whole_row && e.cut)
                    cut[cuts++] = static_cast<std::uint8_t>(index);
                else
                    rest[left_over++] = static_cast<std::uint8_t>(index);
                continue;
            }
            const SlotLanes c = listed_lanes<Windowed, Firsts>(e, second_bit, first_bit, first_lanes);
            const std::uint32_t row = sprite_row_address(e.fetch, line_in_box(sp.attr0, line));
            const bool hflip = sp.attr1 & 0x1000;
            const auto tiles = static_cast<int>(e.tiles);
            if (e.fetch.colour256)
                merge_tiles_avx2<Windowed, true, Firsts>(layer, s.mask, sp.x, vram, row, tiles, hflip, obj_palette, c);
            else
                merge_tiles_avx2<Windowed, false, Firsts>(layer, s.mask, sp.x, vram, row, tiles, hflip,
                                                          obj_palette + e.colours, c);
        }
    for (int k = 0; k < cuts; ++k) {
        const ListedSprite& e = sprites.table[cut[k]];
        const SlotLanes c = listed_lanes<Windowed, Firsts>(e, second_bit, first_bit, first_lanes);
        const std::uint32_t row = sprite_row_address(e.fetch, line_in_box(e.sp.attr0, line));
        const bool hflip = e.sp.attr1 & 0x1000;
        const auto tiles = static_cast<int>(e.tiles);
        if (e.fetch.colour256)
            merge_cut_tiles_avx2<Windowed, true, Firsts>(layer, s.mask, e.sp.x, vram, row, tiles, hflip, obj_palette,
                                                         c);
        else
            merge_cut_tiles_avx2<Windowed, false, Firsts>(layer, s.mask, e.sp.x, vram, row, tiles, hflip,
                                                          obj_palette + e.colours, c);
    }
    lo_out = lo;
    hi_out = hi;
    s.semi_objects |= sprites.semi;
    return left_over;
}

// Every sprite of the line left in `rest` for the general paths (their
// count is returned), noting what merge_listed_sprites_avx2 notes.
inline int list_line_sprites(LineState& s, const LineSprites& sprites, bool known, std::int32_t& lo,
                             std::int32_t& hi, std::uint8_t* rest) {
    int count = 0;
    for (int w = 0; w < 2; ++w)
        for (const int index : sprites.colour.in_word(w)) {
            const ListedSprite& e = sprites.table[index];
            if (!known) {
                lo = std::min(lo, e.sp.x);
                hi = std::max(hi, e.box_end);
            }
            rest[count++] = static_cast<std::uint8_t>(index);
        }
    s.semi_objects |= sprites.semi;
    return count;
}

// merge_listed_sprites_avx2 as the line's mask and BLDCNT ask: on tops-only
// lines the first-target bits are never read.
inline int merge_listed_sprites(LineState& s, std::uint32_t* layer, const LineSprites& sprites, std::uint32_t line,
                                const std::uint8_t* vram, const std::uint8_t* obj_palette, bool windowed,
                                bool into_tops, bool known, std::int32_t& lo, std::int32_t& hi, std::uint8_t* rest) {
    const std::uint32_t second = (s.bldcnt >> 12) & 1, first = (s.bldcnt >> 4) & 1;
    const bool whole_new = !known && s.first == 0 && s.end == kWidth;
    const auto run = [&](auto windowed_case, auto firsts_case) {
        constexpr bool W = decltype(windowed_case)::value, F = decltype(firsts_case)::value;
        // Tops-only rows read no columns (see draw_objects).
        if (whole_new && into_tops)
            return merge_listed_sprites_avx2<W, F, true, false>(s, layer, sprites, line, vram, obj_palette, second,
                                                                first, known, lo, hi, rest);
        return whole_new ? merge_listed_sprites_avx2<W, F, true>(s, layer, sprites, line, vram, obj_palette, second,
                                                                 first, known, lo, hi, rest)
                         : merge_listed_sprites_avx2<W, F, false>(s, layer, sprites, line, vram, obj_palette, second,
                                                                  first, known, lo, hi, rest);
    };
    if (!windowed) return run(std::false_type{}, std::true_type{});
    if (into_tops) return run(std::true_type{}, std::false_type{});
    return run(std::true_type{}, std::true_type{});
}

// An affine sprite on the general paths, along `walk`: eight columns at a
// time on the vector paths, the rest one by one. With `Windowed` columns
// the mask hides objects in are left and `first` is added where it allows
// effects; without, it is already in `base`.
template <bool Windowed>
[[gnu::always_inline]] inline void merge_affine_sprite(std::uint32_t* layer, const std::uint8_t* mask, int left,
                                                       bool vector, const Sprite& sp, const TexelFetch& fetch,
                                                       AffineWalk walk, const std::uint8_t* obj_palette,
                                                       std::uint64_t base, std::uint32_t first) {
    if (vector)
        fetch.colour256
            ? merge_affine_avx2<Windowed, true>(layer, mask, left, sp, fetch, walk, obj_palette, base, first)
            : merge_affine_avx2<Windowed, false>(layer, mask, left, sp, fetch, walk, obj_palette, base, first);
    // A transparent texel would offer kObjectNone, which changes nothing.
    walk_affine(sp, fetch, walk, [&](std::int32_t sx, std::uint32_t idx) {
        const std::int32_t x = sx + left;
        if (idx == 0 || (Windowed && !(mask[x] & 0x10))) return;
        std::uint32_t slot = object_bits(base | rd16(obj_palette, idx * 2));
        if constexpr (Windowed) slot |= ((mask[x] >> 5) & first) << 16;
        layer[x] = slot < layer[x] ? slot : layer[x];
    });
}

template <bool Wide>
bool semi_objects_on_line(LineState& s, std::uint32_t line, std::uint16_t dispcnt, const std::uint8_t* oam) {
    return line_sprites<Wide>(s, oam, line, dispcnt).semi;
}

template bool semi_objects_on_line<false>(LineState&, std::uint32_t, std::uint16_t, const std::uint8_t*);
template bool semi_objects_on_line<true>(LineState&, std::uint32_t, std::uint16_t, const std::uint8_t*);

// Objects form one layer: at each pixel only the front-most object pixel
// (smallest key) takes part in composition, so what lies behind it is the
// next background or the backdrop, never another object. With tops only,
// that is the top itself, so they merge straight into the tops, and the
// window's hidden columns are left out as they merge.
template <bool Wide>
void draw_objects(LineState& s, std::uint32_t line, std::uint16_t dispcnt,
                  const std::uint8_t* vram, const std::uint8_t* oam, const std::uint8_t* palette) {
    const LineSprites& sprites = line_sprites<Wide>(s, oam, line, dispcnt);
    if (!sprites.colour.any()) return;
    const int begin = s.first_column<Wide>();
    const int end = s.end_column<Wide>();
    const int left = s.origin<Wide>();
    const std::uint8_t* obj_palette = palette + 0x200;
    const std::uint32_t second = (s.bldcnt >> 12) & 1;
    const std::uint32_t first = (s.bldcnt >> 4) & 1;
    const bool into_tops = !Wide && s.tops_only;
    std::uint32_t* layer = into_tops ? s.top : s.objects;
    if (!into_tops)
        for (int x = begin; x < end; ++x) layer[x] = kObjectNone;
    // The native row keeps the walks on screen columns 0..kWidth-1 and the
    // columns the sprites may touch, lo..hi-1.
    const bool keep = !Wide && sprites.kept;
    const bool known = keep && sprites.kept->known;
    std::int32_t lo = known ? sprites.kept->lo : std::numeric_limits<std::int32_t>::max();
    std::int32_t hi = known ? sprites.kept->hi : std::numeric_limits<std::int32_t>::min();
    // Apart from hiding columns, which compose_row does for the object
    // layer, the mask only adds first-target bits: without them in BLDCNT
    // the unmasked paths draw the same into the layer.
    const bool windowed = s.windowed && (first || into_tops);
    // The sprites the general paths draw.
    std::uint8_t rest[128];
    int count = 0;
    if (!Wide && s.vector)
        count = merge_listed_sprites(s, layer, sprites, line, vram, obj_palette, windowed, into_tops, known, lo, hi,
                                     rest);
    else
        count = list_line_sprites(s, sprites, known, lo, hi, rest);
    // The affine ones are in listing order, as their kept walks.
    sprite_walks::AffineWalk* kept_walk = sprites.walks;
    for (int k = 0; k < count; ++k) {
        const ListedSprite* e = sprites.table + rest[k];
        Sprite sp = e->sp;
        sp.dy = line_in_box(sp.attr0, line);
        TexelFetch fetch = e->fetch;
        fetch.vram = vram;
        // Semi-transparent objects are always first targets; normal ones when
        // BLDCNT names objects and the window allows effects there.
        const bool semi = e->mode == 1;
        const std::uint64_t base = slot_base(e->key, kLayerObj, second) |
                                   (semi ? kSlotFirstTarget | kSlotSemiTransparent : 0);
        const std::uint32_t normal_first = semi ? 0 : first;
        if (!(sp.attr0 & 0x100)) {
            if (windowed)
                draw_regular_sprite<true>(layer, s.mask, left, sp, fetch, obj_palette, base, normal_first,
                                          begin - left, end - left, s.vector);
            else
                draw_regular_sprite<false>(layer, s.mask, left, sp, fetch, obj_palette,
                                           base | (static_cast<std::uint64_t>(normal_first) << 16), 0,
                                           begin - left, end - left, s.vector);
            continue;
        }
        AffineWalk walk;
        if (keep) {
            if (!known) *kept_walk = affine_walk(sp, oam, 0, kWidth);
            walk = narrow_walk(*kept_walk++, sp.x, begin, end);
        } else {
            walk = affine_walk(sp, oam, begin - left, end - left);
        }
        if (windowed)
            merge_affine_sprite<true>(layer, s.mask, left, s.vector, sp, fetch, walk, obj_palette, base, normal_first);
        else
            merge_affine_sprite<false>(layer, s.mask, left, s.vector, sp, fetch, walk, obj_palette,
                                       base | (static_cast<std::uint64_t>(normal_first) << 16), 0);
    }
    // A tops-only row merges into the tops and reads no columns: a first
    // draw leaves them unnoted, for a later draw of the line to note.
    if (into_tops) return;
    if (keep && !known) *sprites.kept = LineKept{true, lo, hi};
    s.has_objects = true;
    s.objects_first = std::clamp(lo + left, begin, end);
    s.objects_end = std::clamp(hi + left, begin, end);
    if (Wide && s.frame)
        for (int x = s.objects_first; x < s.objects_end; ++x)
            if ((s.mask[x] & 0x10) && layer[x] != kObjectNone)
                s.frame->submit_slot(static_cast<std::uint32_t>(x), object_slot(layer[x]));
}

template void draw_objects<false>(LineState&, std::uint32_t, std::uint16_t, const std::uint8_t*,
                                  const std::uint8_t*, const std::uint8_t*);
template void draw_objects<true>(LineState&, std::uint32_t, std::uint16_t, const std::uint8_t*,
                                 const std::uint8_t*, const std::uint8_t*);

// Screen columns inside the object window take mask byte `inside`.
template <bool Wide>
void mark_object_window(LineState& s, std::uint32_t line, std::uint16_t dispcnt, const std::uint8_t* vram,
                        const std::uint8_t* oam, std::uint8_t inside) {
    const LineSprites& on = line_sprites<Wide>(s, oam, line, dispcnt);
    std::uint8_t* screen = s.mask + s.origin<Wide>();
    const std::uint64_t fill = 0x0101010101010101ull * inside;
    const auto mark = [&](std::int32_t x, std::uint64_t lanes, std::int32_t n) {
        const std::uint64_t bytes = lanes * 0xFF;
        if (x + 8 <= kWidth) {
            std::uint64_t at;
            std::memcpy(&at, screen + x, 8);
            at = (at & ~bytes) | (fill & bytes);
            std::memcpy(screen + x, &at, 8);
            return;
        }
        for (std::int32_t k = 0; k < n; ++k, lanes >>= 8)
            if (lanes & 1) screen[x + k] = inside;
    };
    const auto mark_one = [&](std::int32_t x) { screen[x] = inside; };
    // The sprites the general walk marks.
    std::uint8_t rest[128];
    int count = 0;
    if (s.vector)
        count = mark_listed_windows_avx2(screen, on, line, vram, inside, rest);
    else
        for (int w = 0; w < 2; ++w)
            for (const int index : on.window.in_word(w)) rest[count++] = static_cast<std::uint8_t>(index);
    for (int k = 0; k < count; ++k) walk_window_sprite(on.table[rest[k]], line, vram, oam, mark, mark_one);
}

template void mark_object_window<false>(LineState&, std::uint32_t, std::uint16_t, const std::uint8_t*,
                                        const std::uint8_t*, std::uint8_t);
template void mark_object_window<true>(LineState&, std::uint32_t, std::uint16_t, const std::uint8_t*,
                                       const std::uint8_t*, std::uint8_t);

}  // namespace gba::scanline

namespace gba {

void mark_obj_window_scanline(std::uint8_t* flags, std::uint32_t line, std::uint16_t dispcnt,
                              const std::uint8_t* vram, const std::uint8_t* oam) {
    // The marking the renderer does, on a line of its own, so tests of this
    // function test the mask the pictures use.
    auto s = std::make_unique<scanline::LineState>();
    s->sprites_checked = false;
    s->vector = scanline_vector_paths();
    std::memset(s->mask, 0, scanline::kWidth);
    scanline::mark_object_window<false>(*s, line, dispcnt, vram, oam, 1);
    std::memcpy(flags, s->mask, scanline::kWidth);
}

}  // namespace gba
