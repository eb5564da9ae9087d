// Background stage: text, affine and bitmap layers offered to the slots.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <type_traits>

#include "gba/ppu/scanline_affine_start.h"
#include "gba/ppu/scanline_lanes.h"
#include "gba/ppu/scanline_line_state.h"
#include "gba/ppu/scanline_text_row_memo.h"
#include "gba/ppu/widescreen_hooks.h"
#include "platform/thread_object.h"

namespace gba::scanline {
namespace {

constexpr std::uint32_t kVramEnd = 0x18000;

struct BgFlags {
    std::uint64_t base;        // key, layer, second-target and filled bits
    std::uint32_t bits;        // object_bits of base
    std::uint32_t first;       // BLDCNT first-target bit; ANDed with mask bit 5 per pixel
    std::uint32_t enable_bit;  // window mask bit of this layer
};

BgFlags bg_flags(const LineState& s, int n, std::int32_t key) {
    const std::uint64_t base = slot_base(key, static_cast<std::uint8_t>(n), (s.bldcnt >> (8 + n)) & 1);
    return BgFlags{base, object_bits(base), static_cast<std::uint32_t>((s.bldcnt >> n) & 1), 1u << n};
}

template <bool Wide, bool Windowed>
inline void put(LineState& s, const BgFlags& f, int x, std::uint16_t colour, bool opaque) {
    if constexpr (Windowed) {
        const std::uint32_t m = s.mask[x];
        const std::uint32_t low = colour | (((m >> 5) & f.first) << 16);
        s.push<Wide>(x, f.base | low, f.bits | low, opaque & ((m & f.enable_bit) != 0));
    } else {
        const std::uint32_t low = colour | (f.first << 16);
        s.push<Wide>(x, f.base | low, f.bits | low, opaque);
    }
}

template <bool Wide>
inline void put(LineState& s, const BgFlags& f, int x, std::uint16_t colour, bool opaque) {
    if (s.windowed)
        put<Wide, true>(s, f, x, colour, opaque);
    else
        put<Wide, false>(s, f, x, colour, opaque);
}

inline std::uint64_t rd64(const std::uint8_t* p, std::uint32_t off) {
    std::uint64_t v;
    std::memcpy(&v, p + off, sizeof v);
    return v;
}

// pixel(i) for i < run; a whole tile row is unrolled.
template <class Pixel>
inline void each_texel(int run, const Pixel& pixel) {
    if (run == 8) {
        for (int i = 0; i < 8; ++i) pixel(i);
    } else {
        for (int i = 0; i < run; ++i) pixel(i);
    }
}

struct TextLayer {
    BgFlags f;
    std::uint32_t char_base, row_base, hofs, wmask, y;
};

// The map entry under output column x and its texel row from that column
// on: `run` columns share them, and `bits` holds their texels from the
// lowest bits up (0 when none is drawn).
struct TextRun {
    int run;
    std::uint16_t entry;
    std::uint64_t bits;
};

template <bool Wide, bool Colour256>
inline TextRun text_run(const LineState& s, const TextLayer& t, const std::uint8_t* vram, int x, int c1) {
    const std::uint32_t xp = (t.hofs + static_cast<std::uint32_t>(x - s.origin<Wide>())) & t.wmask;
    const std::uint32_t col0 = xp & 7;
    int run = 8 - static_cast<int>(col0);
    if (run > c1 - x) run = c1 - x;
    const std::uint16_t entry = rd16(vram, t.row_base + ((xp >> 3) & 31) * 2 + (xp >= 256 ? 0x800u : 0u));
    const std::uint32_t tile = entry & 0x3FF;
    const std::uint32_t trow = (entry & 0x800) ? 7 - (t.y & 7) : (t.y & 7);
    std::uint64_t bits = 0;
    if constexpr (Colour256) {
        const std::uint32_t base = t.char_base + tile * 64 + trow * 8;
        if (base + 7 < kVramEnd) {
            bits = rd64(vram, base);
            if (entry & 0x400) bits = __builtin_bswap64(bits);
            bits >>= 8 * col0;
        }
    } else {
        std::uint32_t word = rd32(vram, t.char_base + tile * 32 + trow * 4);
        if (entry & 0x400) word = mirror_nibbles(word);
        bits = word >> (4 * col0);
    }
    return TextRun{run, entry, bits};
}

// The colours texel values of a run index: the whole palette, or the
// entry's 16-colour bank.
template <bool Colour256>
inline const std::uint8_t* run_colours(const TextRun& r, const std::uint8_t* palette) {
    return Colour256 ? palette : palette + (r.entry >> 12) * 32u;
}

template <bool Wide, bool Windowed, bool Colour256>
inline void put_run(LineState& s, const BgFlags& f, const std::uint8_t* palette, int x, const TextRun& r) {
    const std::uint8_t* colours = run_colours<Colour256>(r, palette);
    const std::uint64_t bits = r.bits;
    constexpr std::uint32_t kBits = Colour256 ? 8 : 4;
    const auto pixel = [&](int i) {
        const auto idx = static_cast<std::uint32_t>((bits >> (kBits * i)) & ((1u << kBits) - 1));
        put<Wide, Windowed>(s, f, x + i, rd16(colours, idx * 2), idx != 0);
    };
    each_texel(r.run, pixel);
}

// Columns c0..c1-1 of a text background, walked in runs that share a map
// entry. The map repeats through the margins with the screen's wrap.
template <bool Wide, bool Windowed, bool Colour256>
void draw_text_runs(LineState& s, const TextLayer& layer, const std::uint8_t* vram,
                    const std::uint8_t* palette, int c0, int c1) {
    // A copy, so the slot stores cannot be taken to change it.
    const TextLayer t = layer;
    for (int x = c0; x < c1;) {
        const TextRun r = text_run<Wide, Colour256>(s, t, vram, x, c1);
        if (r.bits) put_run<Wide, Windowed, Colour256>(s, t.f, palette, x, r);
        x += r.run;
    }
}

// b where a lane of `mask` (all ones or all zeros) is set, else a.
[[gnu::target("avx2")]] inline __m256i blend_lanes(__m256i a, __m256i b, __m256i mask) {
    return _mm256_castps_si256(
        _mm256_blendv_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), _mm256_castsi256_ps(mask)));
}

// The line's backdrop as LineState holds it, copied out so the slot stores
// cannot be taken to change it.
struct Backdrop {
    std::uint32_t slot, first_bit;
};
inline Backdrop backdrop_of(const LineState& s) { return Backdrop{s.backdrop_slot, s.backdrop_first_bit}; }

// The backdrop's slots of eight columns (LineState::backdrop_at), from
// their mask bytes `m` where the line has windows.
template <bool Windowed, bool Firsts = true>
[[gnu::target("avx2")]] inline __m256i backdrop_lanes(Backdrop b, __m256i m) {
    const __m256i slot = _mm256_set1_epi32(static_cast<int>(b.slot));
    // Where neither this layer nor the backdrop is a first target.
    if constexpr (Windowed && !Firsts) return slot;
    // Without windows every mask byte is 0x3F, bit 5 set.
    if constexpr (!Windowed) return _mm256_or_si256(slot, _mm256_set1_epi32(static_cast<int>(b.first_bit)));
    return _mm256_or_si256(slot, _mm256_and_si256(_mm256_slli_epi32(m, 11), _mm256_set1_epi32(static_cast<int>(b.first_bit))));
}

[[gnu::target("avx2")]] inline __m256i mask_lanes(const LineState& s, int x) {
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s.mask + x)));
}

// Columns x..x+7 as the backdrop leaves them.
template <bool Windowed>
[[gnu::target("avx2")]] inline void backdrop_eight_avx2(LineState& s, Backdrop b, int x) {
    const __m256i m = Windowed ? mask_lanes(s, x) : _mm256_setzero_si256();
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(s.top + x), backdrop_lanes<Windowed>(b, m));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(s.second + x), _mm256_set1_epi32(static_cast<int>(kEmptySecond)));
}

[[gnu::target("avx2")]] int fill_backdrop_avx2(LineState& s, int from, int to) {
    const Backdrop b = backdrop_of(s);
    int x = from;
    if (s.windowed)
        for (; x + 8 <= to; x += 8) backdrop_eight_avx2<true>(s, b, x);
    else
        for (; x + 8 <= to; x += 8) backdrop_eight_avx2<false>(s, b, x);
    return x;
}

// Columns from..to-1 as the backdrop leaves them.
void fill_backdrop(LineState& s, int from, int to) {
    if (s.vector) from = fill_backdrop_avx2(s, from, to);
    for (int x = from; x < to; ++x) {
        s.top[x] = s.backdrop_at(x);
        s.second[x] = kEmptySecond;
    }
}

// What eight texels (indices, transparent 0) offer before the window mask:
// which lanes are opaque, and their slots' low bits there.
struct EightTexels {
    __m256i low, opaque;
};

template <bool Windowed>
[[gnu::target("avx2")]] inline EightTexels texel_slots(const BgFlags& f, __m256i idx, const std::uint8_t* colours) {
    const __m256i opaque = _mm256_cmpgt_epi32(idx, _mm256_setzero_si256());
    // Lane i loads the 32 bits that end with colour idx, so only opaque
    // lanes read, and none before the table.
    const auto* before = reinterpret_cast<const int*>(reinterpret_cast<std::uintptr_t>(colours) - 2);
    const __m256i low = _mm256_srli_epi32(_mm256_mask_i32gather_epi32(_mm256_setzero_si256(), before, idx, opaque, 2), 16);
    const std::uint32_t bits = Windowed ? f.bits : f.bits | (f.first << 16);
    return EightTexels{_mm256_or_si256(low, _mm256_set1_epi32(static_cast<int>(bits))), opaque};
}

// Eight texels pushed onto columns x..x+7: as push, without a frame to
// submit to. `Base` lays them on the backdrop `b` instead, for the
// back-most layer, which the backdrop is not laid under. `Part` touches
// only the columns of the lanes set in `in`, which hold every opaque one;
// the mask bytes of all eight columns are read. Without `Firsts` neither
// the layer nor the backdrop is a first target, so the mask adds no
// first-target bit. With `Tops` the second places are left (see
// LineState::tops_only).
template <bool Windowed, bool Base, bool Part = false, bool Firsts = true, bool Tops = false>
[[gnu::target("avx2")]] inline void push_slots(LineState& s, const BgFlags& f, Backdrop b, int x, EightTexels e,
                                               __m256i in = _mm256_setzero_si256()) {
    __m256i low = e.low, opaque = e.opaque;
    __m256i m = _mm256_setzero_si256();
    if constexpr (Windowed) {
        m = mask_lanes(s, x);
        const __m256i hidden = _mm256_cmpeq_epi32(_mm256_and_si256(m, _mm256_set1_epi32(static_cast<int>(f.enable_bit))),
                                                  _mm256_setzero_si256());
        opaque = _mm256_andnot_si256(hidden, opaque);
        if constexpr (Firsts) {
            const __m256i first =
                _mm256_and_si256(_mm256_srli_epi32(m, 5), _mm256_set1_epi32(static_cast<int>(f.first)));
            low = _mm256_or_si256(low, _mm256_slli_epi32(first, 16));
        }
    }
    auto* top = reinterpret_cast<__m256i*>(s.top + x);
    auto* second = reinterpret_cast<__m256i*>(s.second + x);
    if constexpr (Base) {
        const __m256i backdrop = backdrop_lanes<Windowed, Firsts>(b, m);
        const __m256i over = blend_lanes(backdrop, low, opaque);
        if constexpr (Tops && !Part) {
            _mm256_storeu_si256(top, over);
            return;
        }
        const __m256i under = blend_lanes(_mm256_set1_epi32(static_cast<int>(kEmptySecond)), backdrop, opaque);
        if constexpr (Part) {
            _mm256_maskstore_epi32(reinterpret_cast<int*>(second), in, under);
            _mm256_maskstore_epi32(reinterpret_cast<int*>(top), in, over);
        } else {
            _mm256_storeu_si256(second, under);
            _mm256_storeu_si256(top, over);
        }
        return;
    }
    if constexpr (Part) {
        const __m256i t = _mm256_maskload_epi32(reinterpret_cast<const int*>(top), opaque);
        _mm256_maskstore_epi32(reinterpret_cast<int*>(second), opaque, t);
        _mm256_maskstore_epi32(reinterpret_cast<int*>(top), opaque, low);
        return;
    }
    const __m256i t = _mm256_loadu_si256(top);
    if constexpr (!Tops) _mm256_storeu_si256(second, blend_lanes(_mm256_loadu_si256(second), t, opaque));
    _mm256_storeu_si256(top, blend_lanes(t, low, opaque));
}

template <bool Windowed, bool Base = false, bool Tops = false>
[[gnu::target("avx2")]] inline void push_eight_avx2(LineState& s, const BgFlags& f, int x, __m256i idx,
                                                    const std::uint8_t* colours, Backdrop b = {}) {
    push_slots<Windowed, Base, false, true, Tops>(s, f, b, x, texel_slots<Windowed>(f, idx, colours));
}

// The run at output column x; returns its length. `Base` lays the
// backdrop under it (see push_eight_avx2).
template <bool Wide, bool Windowed, bool Colour256, bool Base, bool Noted = false>
[[gnu::target("avx2")]] inline int draw_run_avx2(LineState& s, const TextLayer& t, const std::uint8_t* vram,
                                                 const std::uint8_t* palette, Backdrop b, int x, int c1,
                                                 TextRowNotes* notes) {
    const TextRun r = text_run<Wide, Colour256>(s, t, vram, x, c1);
    if constexpr (Noted) notes->note(r.entry);
    if (r.run == 8) {
        if (r.bits)
            push_eight_avx2<Windowed, Base>(s, t.f, x, texel_lanes<Colour256>(r.bits),
                                            run_colours<Colour256>(r, palette), b);
        else if (Base)
            backdrop_eight_avx2<Windowed>(s, b, x);
        return 8;
    }
    if (x + 8 > kMaxColumns) {
        if (Base) fill_backdrop(s, x, x + r.run);
        if (r.bits) put_run<Wide, Windowed, Colour256>(s, t.f, palette, x, r);
        return r.run;
    }
    // The run's lanes; its texels lie in the lowest.
    const __m256i in = _mm256_cmpgt_epi32(_mm256_set1_epi32(r.run), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    EightTexels e{_mm256_setzero_si256(), _mm256_setzero_si256()};
    if (r.bits)
        e = texel_slots<Windowed>(t.f, _mm256_and_si256(texel_lanes<Colour256>(r.bits), in),
                                  run_colours<Colour256>(r, palette));
    else if (!Base)
        return r.run;
    push_slots<Windowed, Base, true>(s, t.f, b, x, e, in);
    return r.run;
}

// For each pair of an entry's flip bits (entry >> 10 & 3): the order a
// 4-bit row's nibbles are read in (a mirrored tile reads them from the
// highest down), and where the line's texel row starts in a tile at
// character 0. Both tables step 32 bytes, so one offset finds both.
alignas(32) constexpr std::int32_t kNibbleOrder[4][8] = {{0, 4, 8, 12, 16, 20, 24, 28},
                                                         {28, 24, 20, 16, 12, 8, 4, 0},
                                                         {0, 4, 8, 12, 16, 20, 24, 28},
                                                         {28, 24, 20, 16, 12, 8, 4, 0}};
struct FlipRows {
    std::size_t at[4][4];  // at[f][0]

    template <bool Colour256>
    void set(const TextLayer& t) {
        constexpr std::uint32_t kRowBytes = Colour256 ? 8 : 4;
        for (std::uint32_t f = 0; f < 4; ++f)
            at[f][0] = t.char_base + ((f & 2) ? 7 - (t.y & 7) : (t.y & 7)) * kRowBytes;
    }
};
static_assert(sizeof(FlipRows::at[0]) == sizeof kNibbleOrder[0]);

// The texels of the line's row of the tile under map entry `entry`, into
// `e`. False where none is opaque.
template <bool Windowed, bool Colour256>
[[gnu::target("avx2")]] inline bool tile_slots(const BgFlags& f, const std::uint8_t* vram, const std::uint8_t* palette,
                                               const FlipRows& rows, std::uint32_t entry, EightTexels& e) {
    constexpr std::size_t kTileBytes = Colour256 ? 64 : 32;
    const std::size_t flips = (entry >> 10) & 3;
    const std::size_t base = (entry & 0x3FFu) * kTileBytes + rows.at[flips][0];
    __m256i idx;
    if constexpr (Colour256) {
        if (base + 7 >= kVramEnd) return false;
        std::uint64_t bits = rd64(vram + base, 0);
        if (!bits) return false;
        if (entry & 0x400) bits = __builtin_bswap64(bits);
        idx = texel_lanes<true>(bits);
    } else {
        const __m256i word = _mm256_set1_epi32(static_cast<int>(rd32(vram + base, 0)));
        if (_mm256_testz_si256(word, word)) return false;
        const __m256i order = _mm256_load_si256(reinterpret_cast<const __m256i*>(kNibbleOrder[flips]));
        idx = _mm256_and_si256(_mm256_srlv_epi32(word, order), _mm256_set1_epi32(15));
    }
    e = texel_slots<Windowed>(f, idx, Colour256 ? palette : palette + ((entry >> 7) & 0x1E0u));
    return true;
}

// As draw_text_runs, whole tile rows eight texels at a time. Only for
// views without a frame. After the first run every tile starts on its
// first column, so the whole tiles between the ends skip the run
// arithmetic, and a tile under the same map entry as the one before
// offers the same texels. `Base` lays the backdrop under every column on
// the way. `Firsts` and `Tops` as push_slots. With `Noted`, each map
// entry decoded is noted in `notes`.
template <bool Wide, bool Windowed, bool Colour256, bool Base, bool Firsts = true, bool Tops = false,
          bool Noted = false>
[[gnu::target("avx2")]] void draw_text_runs_avx2(LineState& s, const TextLayer& layer, const std::uint8_t* vram,
                                                 const std::uint8_t* palette, int c0, int c1,
                                                 TextRowNotes* notes = nullptr) {
    const TextLayer t = layer;
    const Backdrop b = backdrop_of(s);
    int x = c0;
    if (x < c1) x += draw_run_avx2<Wide, Windowed, Colour256, Base, Noted>(s, t, vram, palette, b, x, c1, notes);
    FlipRows rows;
    rows.set<Colour256>(t);
    // The map entries of one 32-tile block lie in a row: walked in place
    // up to the block's end.
    std::uint32_t xp = (t.hofs + static_cast<std::uint32_t>(x - s.origin<Wide>())) & t.wmask;
    const std::uint8_t* map = vram + t.row_base + ((xp >> 3) & 31) * 2 + (xp >= 256 ? 0x800u : 0u);
    int block_end = x + 8 * static_cast<int>(32 - ((xp >> 3) & 31));
    // The texels of the entries read last, by the entry's two low bits
    // (none yet: entries are 16 bits), none opaque where a row is
    // transparent: maps repeat a few neighbouring tiles.
    std::uint32_t read[4] = {0x10000, 0x10000, 0x10000, 0x10000};
    EightTexels texels[4];
    for (;;) {
        // Whole tiles up to the block's end or the last whole tile.
        const int stop = std::min(block_end, x + ((c1 - x) & ~7));
        for (; x < stop; x += 8, map += 2) {
            const std::uint32_t entry = rd16(map, 0);
            EightTexels& e = texels[entry & 3];
            if (read[entry & 3] != entry) {
                read[entry & 3] = entry;
                if constexpr (Noted) notes->note(static_cast<std::uint16_t>(entry));
                // Where it fails the backdrop shows through every lane.
                if (!tile_slots<Windowed, Colour256>(t.f, vram, palette, rows, entry, e))
                    e = EightTexels{_mm256_setzero_si256(), _mm256_setzero_si256()};
            }
            if (!Base && _mm256_testz_si256(e.opaque, e.opaque)) continue;
            push_slots<Windowed, Base, false, Firsts, Tops>(s, t.f, b, x, e);
        }
        if (x != block_end || x + 8 > c1) break;
        xp = (t.hofs + static_cast<std::uint32_t>(x - s.origin<Wide>())) & t.wmask;
        map = vram + t.row_base + (xp >= 256 ? 0x800u : 0u);
        block_end = x + 8 * 32;
    }
    while (x < c1) x += draw_run_avx2<Wide, Windowed, Colour256, Base, Noted>(s, t, vram, palette, b, x, c1, notes);
}

// draw(a, b) with both flags as std::bool_constant, so each case is its
// own instance.
template <class Draw>
inline void with_flags(bool a, bool b, const Draw& draw) {
    using yes = std::true_type;
    using no = std::false_type;
    if (a)
        b ? draw(yes{}, yes{}) : draw(yes{}, no{});
    else
        b ? draw(no{}, yes{}) : draw(no{}, no{});
}

// The draw a text layer's vector columns take: tops only, or with or
// without the mask's first-target bits, which windows where neither the
// layer nor (for the back-most, `base`) the backdrop is a first target
// skip (asked only off tops-only rows, which never read them). The kept
// back row's key holds it too, so a row is copied only into its own draw.
enum class TextDraw : std::uint32_t { kTops = 1, kFirsts = 2, kNoFirsts = 3 };
inline TextDraw text_draw(const LineState& s, const TextLayer& t, bool base) {
    if (s.tops_only) return TextDraw::kTops;
    return !s.windowed || t.f.first || (base && s.backdrop_first_bit) ? TextDraw::kFirsts : TextDraw::kNoFirsts;
}

// Columns c0..c1-1 of a text layer on the vector paths, in the draw
// text_draw picks; with `Base` the layer is the back-most and lays the
// backdrop under them. `Noted` as draw_text_runs_avx2.
template <bool Wide, bool Windowed, bool Colour256, bool Base, bool Noted = false>
void draw_text_vector(LineState& s, const TextLayer& t, const std::uint8_t* vram, const std::uint8_t* palette,
                      int c0, int c1, TextRowNotes* notes = nullptr) {
    switch (text_draw(s, t, Base)) {
    case TextDraw::kTops:
        draw_text_runs_avx2<Wide, Windowed, Colour256, Base, false, true, Noted>(s, t, vram, palette, c0, c1, notes);
        break;
    case TextDraw::kFirsts:
        draw_text_runs_avx2<Wide, Windowed, Colour256, Base, true, false, Noted>(s, t, vram, palette, c0, c1, notes);
        break;
    case TextDraw::kNoFirsts:
        draw_text_runs_avx2<Wide, true, Colour256, Base, false, false, Noted>(s, t, vram, palette, c0, c1, notes);
        break;
    }
}

// The back-most 16-colour layer of a whole native row on the vector
// paths, copied from the row kept when drawn from the same inputs.
void draw_back_text_row(LineState& s, const TextLayer& t, const std::uint8_t* vram, const std::uint8_t* palette) {
    TextRowMemo& memo = oxbow::thread_object<TextRowMemo>();
    const std::uint32_t variant = static_cast<std::uint32_t>(text_draw(s, t, true)) | (s.windowed ? 4u : 0u);
    const TextRowKey key{t.f.base, t.f.first, t.f.enable_bit, t.char_base, t.hofs, t.wmask, s.backdrop_slot,
                         s.backdrop_first_bit, variant};
    const TextRowPlace at{t.row_base, t.y};
    TextRowNotes notes;
    int c0 = 0, c1 = kWidth;
    const auto draw = [&](auto windowed, auto noted) {
        draw_text_vector<false, windowed.value, false, true, noted.value>(s, t, vram, palette, c0, c1, &notes);
    };
    std::uint32_t redraw = 0;
    if (memo.restore(s, key, at, vram, palette, redraw)) {
        if (!redraw) return;
        // Only the mask changed: the blocks where it did are drawn again,
        // a run of neighbouring ones at a time (a row has 30 blocks).
        for (std::uint32_t left = redraw; left;) {
            const int first = std::countr_zero(left);
            const int run = std::countr_one(left >> first);
            c0 = 8 * first;
            c1 = 8 * (first + run);
            with_flags(s.windowed, false, draw);
            left &= ~(((1u << run) - 1) << first);
        }
        memo.remember_mask(s, redraw);
        return;
    }
    const bool resting = memo.resting();
    with_flags(s.windowed, !resting, draw);
    if (!resting) memo.keep(s, key, at, notes, vram, palette);
}

// With `base`, the layer is the back-most and columns c0..c1-1 have no
// backdrop yet.
template <bool Wide>
void draw_text_columns(LineState& s, const TextLayer& t, bool colour256, const std::uint8_t* vram,
                       const std::uint8_t* palette, int c0, int c1, bool base) {
    const bool vector = s.vector && !(Wide && s.frame);
    if (!Wide && vector && base && !colour256 && c0 == 0 && c1 == kWidth) {
        draw_back_text_row(s, t, vram, palette);
        return;
    }
    if (base && !vector) fill_backdrop(s, c0, c1);
    with_flags(s.windowed, colour256, [&](auto windowed, auto c256) {
        constexpr bool W = windowed.value, C = c256.value;
        if (!vector)
            draw_text_runs<Wide, W, C>(s, t, vram, palette, c0, c1);
        else if (base)
            draw_text_vector<Wide, W, C, true>(s, t, vram, palette, c0, c1);
        else
            draw_text_vector<Wide, W, C, false>(s, t, vram, palette, c0, c1);
    });
}

// Side-margin columns c0..c1-1 one by one, each map entry offered to the
// margin tilemap hook first: 1 takes its entry, 2 keeps the hardware one,
// anything else leaves the pixel transparent.
void draw_text_hooked(LineState& s, const TextLayer& t, int n, std::uint32_t line, bool colour256,
                      const std::uint8_t* vram, const std::uint8_t* palette, int c0, int c1,
                      WsTilemapProvider hook) {
    for (int x = c0; x < c1; ++x) {
        if (!(s.mask[x] & t.f.enable_bit)) continue;
        const std::uint32_t xp = (t.hofs + static_cast<std::uint32_t>(x - s.left)) & t.wmask;
        std::uint16_t entry = rd16(vram, t.row_base + ((xp >> 3) & 31) * 2 + (xp >= 256 ? 0x800u : 0u));
        const int r = hook(n, x - s.left, static_cast<int>(line), &entry);
        if (r != 1 && r != 2) continue;
        const std::uint32_t tile = entry & 0x3FF;
        const std::uint32_t trow = (entry & 0x800) ? 7 - (t.y & 7) : (t.y & 7);
        const std::uint32_t col = (entry & 0x400) ? 7 - (xp & 7) : (xp & 7);
        std::uint32_t idx;
        std::uint16_t colour;
        if (colour256) {
            const std::uint32_t a = t.char_base + tile * 64 + trow * 8 + col;
            idx = a < kVramEnd ? vram[a] : 0;
            colour = rd16(palette, idx * 2);
        } else {
            const std::uint32_t a = t.char_base + tile * 32 + trow * 4 + col / 2;
            idx = a < kVramEnd ? (vram[a] >> ((col & 1) * 4)) & 15u : 0;
            colour = rd16(palette + (entry >> 12) * 32u, idx * 2);
        }
        put<true, true>(s, t.f, x, colour, idx != 0);
    }
}

// `base` as draw_text_columns, for the whole view.
template <bool Wide>
void draw_text(LineState& s, int n, std::uint32_t line, const std::uint8_t* regs,
               const std::uint8_t* vram, const std::uint8_t* palette, bool base) {
    const std::uint16_t cnt = rd16(regs, 0x08 + 2 * n);
    const bool wide = cnt & 0x4000;
    const std::uint32_t hmask = (cnt & 0x8000) ? 511 : 255;
    const std::uint32_t vofs = rd16(regs, 0x12 + 4 * n) & 0x1FF;
    TextLayer t;
    t.f = bg_flags(s, n, (cnt & 3) * 256 + 128 + n);
    t.char_base = ((cnt >> 2) & 3) * 0x4000u;
    t.wmask = wide ? 511 : 255;
    t.hofs = rd16(regs, 0x10 + 4 * n) & 0x1FF;
    t.y = (vofs + line) & hmask;
    t.row_base = ((cnt >> 8) & 31) * 0x800u + ((t.y >> 3) & 31) * 64 +
                 (t.y >= 256 ? (wide ? 2u : 1u) : 0u) * 0x800;
    const bool colour256 = cnt & 0x80;
    const WsTilemapProvider hook = g_ws_tilemap_provider;
    if (!Wide || !hook || s.width == kWidth) {
        draw_text_columns<Wide>(s, t, colour256, vram, palette, s.first_column<Wide>(), s.end_column<Wide>(), base);
        return;
    }
    if (base) fill_backdrop(s, 0, s.width);
    const int screen_end = std::min(s.width, s.left + kWidth);
    draw_text_columns<Wide>(s, t, colour256, vram, palette, s.left, screen_end, false);
    draw_text_hooked(s, t, n, line, colour256, vram, palette, 0, s.left, hook);
    draw_text_hooked(s, t, n, line, colour256, vram, palette, screen_end, s.width, hook);
}

inline std::int32_t wrap_add(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

// Moves the start point to output column x.
inline void advance_to(AffineStart& a, int x) {
    const auto n = static_cast<std::uint32_t>(x);
    a.sx = wrap_add(a.sx, static_cast<std::int32_t>(n * static_cast<std::uint32_t>(a.pa)));
    a.sy = wrap_add(a.sy, static_cast<std::int32_t>(n * static_cast<std::uint32_t>(a.pc)));
}

struct AffineMap {
    std::uint32_t char_base, screen_base, tiles_per_row;
    std::int32_t size;
};

// One walk per window and wrap case, so the loop keeps its values in
// registers.
template <bool Wide, bool Windowed, bool Wrap>
void draw_affine_columns(LineState& s, const BgFlags& f, const AffineMap& map, AffineStart a,
                         const std::uint8_t* vram, const std::uint8_t* palette, int from) {
    const AffineMap m = map;
    advance_to(a, from);
    for (int x = from; x < s.end_column<Wide>(); ++x, a.sx = wrap_add(a.sx, a.pa), a.sy = wrap_add(a.sy, a.pc)) {
        std::int32_t px = a.sx >> 8;
        std::int32_t py = a.sy >> 8;
        if constexpr (Wrap) {
            px &= m.size - 1;
            py &= m.size - 1;
        } else if (static_cast<std::uint32_t>(px) >= static_cast<std::uint32_t>(m.size) ||
                   static_cast<std::uint32_t>(py) >= static_cast<std::uint32_t>(m.size)) {
            continue;
        }
        const auto ux = static_cast<std::uint32_t>(px);
        const auto uy = static_cast<std::uint32_t>(py);
        const std::uint8_t tile = vram[m.screen_base + (uy >> 3) * m.tiles_per_row + (ux >> 3)];
        const std::uint8_t idx = vram[m.char_base + tile * 64u + (uy & 7) * 8 + (ux & 7)];
        put<Wide, Windowed>(s, f, x, rd16(palette, idx * 2u), idx != 0);
    }
}

// As draw_affine_columns from column x, eight columns at a time while
// whole blocks fit, for views without a frame; returns the first column
// not drawn. Lanes off a map that does not wrap read nothing and stay
// transparent. Every address lies below 0x14000, so the four bytes each
// lane loads stay inside VRAM. `Tops` as push_slots: a text layer behind
// may have left the second places unwritten.
template <bool Windowed, bool Wrap, bool Tops>
[[gnu::target("avx2")]] int draw_affine_avx2(LineState& s, const BgFlags& f, const AffineMap& map, AffineStart a,
                                             const std::uint8_t* vram, const std::uint8_t* palette, int x,
                                             int end) {
    const AffineMap m = map;
    advance_to(a, x);
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    __m256i sx = _mm256_add_epi32(_mm256_set1_epi32(a.sx), _mm256_mullo_epi32(_mm256_set1_epi32(a.pa), lane));
    __m256i sy = _mm256_add_epi32(_mm256_set1_epi32(a.sy), _mm256_mullo_epi32(_mm256_set1_epi32(a.pc), lane));
    const __m256i step_x = _mm256_set1_epi32(static_cast<int>(8u * static_cast<std::uint32_t>(a.pa)));
    const __m256i step_y = _mm256_set1_epi32(static_cast<int>(8u * static_cast<std::uint32_t>(a.pc)));
    const __m256i size = _mm256_set1_epi32(m.size);
    const __m256i last = _mm256_set1_epi32(m.size - 1);
    const __m256i screen_base = _mm256_set1_epi32(static_cast<int>(m.screen_base));
    const __m256i char_base = _mm256_set1_epi32(static_cast<int>(m.char_base));
    const __m128i row_shift = _mm_cvtsi32_si128(std::countr_zero(m.tiles_per_row));
    const __m256i byte = _mm256_set1_epi32(0xFF), seven = _mm256_set1_epi32(7);
    const auto* base = reinterpret_cast<const int*>(vram);
    for (; x + 8 <= end; x += 8, sx = _mm256_add_epi32(sx, step_x), sy = _mm256_add_epi32(sy, step_y)) {
        __m256i px = _mm256_srai_epi32(sx, 8);
        __m256i py = _mm256_srai_epi32(sy, 8);
        __m256i on;
        if constexpr (Wrap) {
            px = _mm256_and_si256(px, last);
            py = _mm256_and_si256(py, last);
            on = _mm256_set1_epi32(-1);
        } else {
            const __m256i none = _mm256_set1_epi32(-1);
            on = _mm256_and_si256(_mm256_and_si256(_mm256_cmpgt_epi32(size, px), _mm256_cmpgt_epi32(px, none)),
                                  _mm256_and_si256(_mm256_cmpgt_epi32(size, py), _mm256_cmpgt_epi32(py, none)));
            if (_mm256_testz_si256(on, on)) continue;
        }
        const __m256i map_at = _mm256_add_epi32(
            _mm256_add_epi32(screen_base, _mm256_sll_epi32(_mm256_srli_epi32(py, 3), row_shift)), _mm256_srli_epi32(px, 3));
        const __m256i tile =
            _mm256_and_si256(_mm256_mask_i32gather_epi32(_mm256_setzero_si256(), base, map_at, on, 1), byte);
        const __m256i texel_at = _mm256_add_epi32(
            _mm256_add_epi32(char_base, _mm256_slli_epi32(tile, 6)),
            _mm256_add_epi32(_mm256_slli_epi32(_mm256_and_si256(py, seven), 3), _mm256_and_si256(px, seven)));
        const __m256i idx =
            _mm256_and_si256(_mm256_mask_i32gather_epi32(_mm256_setzero_si256(), base, texel_at, on, 1), byte);
        push_eight_avx2<Windowed, false, Tops>(s, f, x, idx, palette);
    }
    return x;
}

template <bool Wide, bool Windowed, bool Wrap>
void draw_affine_any(LineState& s, const BgFlags& f, const AffineMap& m, const AffineStart& a,
                     const std::uint8_t* vram, const std::uint8_t* palette) {
    int x = s.first_column<Wide>();
    if (s.vector && !(Wide && s.frame))
        x = s.tops_only ? draw_affine_avx2<Windowed, Wrap, true>(s, f, m, a, vram, palette, x, s.end_column<Wide>())
                        : draw_affine_avx2<Windowed, Wrap, false>(s, f, m, a, vram, palette, x, s.end_column<Wide>());
    // Tops-only rows are whole native rows, which the eight-column walk
    // covers, so the per-column push below never reads a second place they left.
    if (x < s.end_column<Wide>()) draw_affine_columns<Wide, Windowed, Wrap>(s, f, m, a, vram, palette, x);
}

// Apart, so rows of text layers alone keep a light frame.
template <bool Wide>
[[gnu::noinline]] void draw_affine(LineState& s, int n, std::uint32_t line, const std::uint8_t* regs,
                                   const std::uint8_t* vram, const std::uint8_t* palette) {
    const std::uint16_t cnt = rd16(regs, 0x08 + 2 * n);
    const BgFlags f = bg_flags(s, n, (cnt & 3) * 256 + 128 + n);
    const std::int32_t size = 128 << ((cnt >> 14) & 3);
    const AffineMap m{((cnt >> 2) & 3) * 0x4000u, ((cnt >> 8) & 31) * 0x800u, static_cast<std::uint32_t>(size) / 8,
                      size};
    const AffineStart a = affine_start(regs, n, line, static_cast<std::uint32_t>(s.origin<Wide>()));
    with_flags(s.windowed, (cnt & 0x2000) != 0, [&](auto windowed, auto wrap) {
        draw_affine_any<Wide, windowed.value, wrap.value>(s, f, m, a, vram, palette);
    });
}

struct BitmapPage {
    std::int32_t width, height;
    std::uint32_t base, bpp;
};

template <bool Wide, bool Windowed>
inline void put_bitmap_pixel(LineState& s, const BgFlags& f, const BitmapPage& b, int x, std::uint32_t px,
                             std::uint32_t py, const std::uint8_t* vram, const std::uint8_t* palette) {
    const std::uint32_t addr = b.base + (py * static_cast<std::uint32_t>(b.width) + px) * b.bpp;
    if (b.bpp == 1) {
        const std::uint8_t idx = vram[addr];
        put<Wide, Windowed>(s, f, x, rd16(palette, idx * 2u), idx != 0);
    } else if (addr + 2 <= kVramEnd) {
        put<Wide, Windowed>(s, f, x, rd16(vram, addr), true);
    }
}

// Columns x..end-1 of an unscaled bitmap row whose column x lies at `row`
// (one byte a pixel: palette indices; two: colours), eight at a time as
// put, then one by one. Only for views without a frame.
template <bool Wide, bool Windowed>
[[gnu::target("avx2")]] void draw_bitmap_span_avx2(LineState& s, const BgFlags& f, std::uint32_t bpp,
                                                   const std::uint8_t* row, const std::uint8_t* palette, int x,
                                                   int end) {
    if (bpp == 1) {
        for (; x + 8 <= end; x += 8, row += 8)
            push_eight_avx2<Windowed>(
                s, f, x, _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row))), palette);
        for (; x < end; ++x, ++row) put<Wide, Windowed>(s, f, x, rd16(palette, *row * 2u), *row != 0);
        return;
    }
    const __m256i enable = _mm256_set1_epi32(static_cast<int>(f.enable_bit));
    const __m256i first = _mm256_set1_epi32(static_cast<int>(f.first));
    const __m256i bits = _mm256_set1_epi32(static_cast<int>(Windowed ? f.bits : f.bits | (f.first << 16)));
    for (; x + 8 <= end; x += 8, row += 16) {
        __m256i low =
            _mm256_or_si256(_mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row))), bits);
        auto* top = reinterpret_cast<__m256i*>(s.top + x);
        auto* second = reinterpret_cast<__m256i*>(s.second + x);
        const __m256i t = _mm256_loadu_si256(top);
        if constexpr (Windowed) {
            const __m256i m = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s.mask + x)));
            const __m256i hidden = _mm256_cmpeq_epi32(_mm256_and_si256(m, enable), _mm256_setzero_si256());
            low = _mm256_or_si256(low, _mm256_slli_epi32(_mm256_and_si256(_mm256_srli_epi32(m, 5), first), 16));
            _mm256_storeu_si256(second, blend_lanes(t, _mm256_loadu_si256(second), hidden));
            _mm256_storeu_si256(top, blend_lanes(low, t, hidden));
        } else {
            _mm256_storeu_si256(second, t);
            _mm256_storeu_si256(top, low);
        }
    }
    for (; x < end; ++x, row += 2) put<Wide, Windowed>(s, f, x, rd16(row, 0), true);
}

template <bool Wide, bool Windowed>
void draw_bitmap_columns(LineState& s, const BgFlags& f, const BitmapPage& b, AffineStart a,
                         const std::uint8_t* vram, const std::uint8_t* palette) {
    const int begin = s.first_column<Wide>();
    const int columns = s.end_column<Wide>();
    // Unscaled and unrotated (the common case): one bitmap row, one pixel
    // per column. Far from the 32-bit wrap, column x reads bitmap column
    // (sx >> 8) + x, so only the visible span is walked.
    constexpr std::int32_t kFar = 1 << 29;
    if (a.pa == 0x100 && a.pc == 0 && a.sx > -kFar && a.sx < kFar) {
        const std::int32_t py = a.sy >> 8;
        if (py < 0 || py >= b.height) return;
        const std::int32_t x0 = a.sx >> 8;
        const int first = std::max(begin, -x0);
        const int end = static_cast<int>(std::min<std::int64_t>(columns, std::int64_t{b.width} - x0));
        if (s.vector && !(Wide && s.frame) && first < end) {
            const std::uint32_t at = b.base + (static_cast<std::uint32_t>(py) * static_cast<std::uint32_t>(b.width) +
                                               static_cast<std::uint32_t>(x0 + first)) * b.bpp;
            draw_bitmap_span_avx2<Wide, Windowed>(s, f, b.bpp, vram + at, palette, first, end);
            return;
        }
        for (int x = first; x < end; ++x)
            put_bitmap_pixel<Wide, Windowed>(s, f, b, x, static_cast<std::uint32_t>(x0 + x),
                                             static_cast<std::uint32_t>(py), vram, palette);
        return;
    }
    advance_to(a, begin);
    for (int x = begin; x < columns; ++x, a.sx = wrap_add(a.sx, a.pa), a.sy = wrap_add(a.sy, a.pc)) {
        const std::int32_t px = a.sx >> 8;
        const std::int32_t py = a.sy >> 8;
        if (px < 0 || px >= b.width || py < 0 || py >= b.height) continue;
        put_bitmap_pixel<Wide, Windowed>(s, f, b, x, static_cast<std::uint32_t>(px), static_cast<std::uint32_t>(py),
                                         vram, palette);
    }
}

template <bool Wide>
void draw_bitmap(LineState& s, std::uint32_t mode, std::uint16_t dispcnt, std::uint32_t line,
                 const std::uint8_t* regs, const std::uint8_t* vram, const std::uint8_t* palette) {
    const std::uint16_t cnt = rd16(regs, 0x0C);
    const BgFlags f = bg_flags(s, 2, (cnt & 3) * 256 + 130);
    const BitmapPage b{mode == 5 ? 160 : 240, mode == 5 ? 128 : 160,
                       (mode != 3 && (dispcnt & 0x10)) ? 0xA000u : 0u, mode == 4 ? 1u : 2u};
    const AffineStart a = affine_start(regs, 2, line, static_cast<std::uint32_t>(s.origin<Wide>()));
    if (s.windowed)
        draw_bitmap_columns<Wide, true>(s, f, b, a, vram, palette);
    else
        draw_bitmap_columns<Wide, false>(s, f, b, a, vram, palette);
}

}  // namespace

// Backgrounds are drawn from the back (largest key) forward, so each one
// only pushes onto the slots; objects, offered after, are sorted per pixel.
template <bool Wide>
void draw_backgrounds(LineState& s, std::uint32_t line, std::uint16_t dispcnt,
                      const std::uint8_t* regs, const std::uint8_t* vram,
                      const std::uint8_t* palette) {
    const std::uint32_t mode = dispcnt & 7;
    if (mode > 5) {
        fill_backdrop(s, s.first_column<Wide>(), s.end_column<Wide>());
        return;
    }
    // Which backgrounds each mode shows, and whether 2 and 3 are affine.
    std::uint32_t shown = 0;
    bool affine2 = false, affine3 = false;
    switch (mode) {
    case 0: shown = 0xF; break;
    case 1: shown = 0x7; affine2 = true; break;
    case 2: shown = 0xC; affine2 = affine3 = true; break;
    default: shown = 0x4; break;
    }
    shown &= (dispcnt >> 8) & 0xFu;
    // Keys differ by n within one priority: back to front is priority
    // then number, both descending.
    int order[4];
    int rank[4];
    int count = 0;
    for (int n = 0; n < 4; ++n) {
        if (!((shown >> n) & 1)) continue;
        const int r = (rd16(regs, 0x08 + 2 * static_cast<std::uint32_t>(n)) & 3) * 4 + n;
        int i = count++;
        for (; i > 0 && rank[i - 1] < r; --i) {
            order[i] = order[i - 1];
            rank[i] = rank[i - 1];
        }
        order[i] = n;
        rank[i] = r;
    }
    // A text layer at the back lays the backdrop under itself.
    const auto is_text = [&](int n) { return mode < 3 && !((n == 2 && affine2) || (n == 3 && affine3)); };
    if (count == 0 || !is_text(order[0])) fill_backdrop(s, s.first_column<Wide>(), s.end_column<Wide>());
    for (int i = 0; i < count; ++i) {
        const int n = order[i];
        if (mode >= 3)
            draw_bitmap<Wide>(s, mode, dispcnt, line, regs, vram, palette);
        else if (!is_text(n))
            draw_affine<Wide>(s, n, line, regs, vram, palette);
        else
            draw_text<Wide>(s, n, line, regs, vram, palette, i == 0);
    }
}

template void draw_backgrounds<false>(LineState&, std::uint32_t, std::uint16_t, const std::uint8_t*,
                                      const std::uint8_t*, const std::uint8_t*);
template void draw_backgrounds<true>(LineState&, std::uint32_t, std::uint16_t, const std::uint8_t*,
                                     const std::uint8_t*, const std::uint8_t*);

}  // namespace gba::scanline
