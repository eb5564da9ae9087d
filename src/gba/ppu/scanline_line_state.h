// Working state of one scanline call, shared by the renderer's stages.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "gba/high_resolution/gba_high_resolution_frame.h"
#include "gba/ppu/scanline_renderer.h"

namespace gba::scanline {

inline constexpr int kWidth = 240;       // screen columns
inline constexpr int kMaxColumns = 1280;  // widest view: screen plus both margins

// Images are little-endian, as is every host this builds for.
static_assert(std::endian::native == std::endian::little);
inline std::uint16_t rd16(const std::uint8_t* p, std::uint32_t off) {
    std::uint16_t v;
    std::memcpy(&v, p + off, sizeof v);
    return v;
}
inline std::uint32_t rd32(const std::uint8_t* p, std::uint32_t off) {
    std::uint32_t v;
    std::memcpy(&v, p + off, sizeof v);
    return v;
}
// The eight 4-bit texels of a tile row word in reverse order.
inline std::uint32_t mirror_nibbles(std::uint32_t v) {
    v = __builtin_bswap32(v);
    return ((v >> 4) & 0x0F0F0F0Fu) | ((v & 0x0F0F0F0Fu) << 4);
}
// Low 28 bits, bit 27 the sign.
inline std::int32_t sign_extend28(std::uint32_t v) {
    return static_cast<std::int32_t>(v << 4) >> 4;
}

// Slot bits of a source without its colour: key, layer, second-target and
// filled flags. The first-target flag is added per pixel where it depends
// on the window mask.
inline std::uint64_t slot_base(std::int32_t key, std::uint8_t layer, std::uint32_t second_target) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(key)) << 32) |
           (static_cast<std::uint64_t>(layer) << 24) | (second_target ? kSlotSecondTarget : 0) |
           kSlotFilled;
}

// A line keeps its slots and its object layer in 32 bits a column: the
// key's rank in bits 22-31 over the slot's low 20 bits, so comparing two
// still compares their keys. Layer and object keys (below 1024) are their
// own rank; the backdrop and the empty second place rank last.
// kObjectNone is an object layer column no sprite covers.
inline constexpr std::uint32_t kObjectNone = ~0u;
inline constexpr std::uint32_t kSlotLowBits = 0xFFFFF;
inline constexpr std::uint32_t kBackdropRank = 1022u << 22;
inline constexpr std::uint32_t kEmptyRank = 1023u << 22;
// For a slot whose key is a layer's or an object's.
inline std::uint32_t object_bits(std::uint64_t slot) {
    return (static_cast<std::uint32_t>(slot >> 32) << 22) | static_cast<std::uint32_t>(slot & kSlotLowBits);
}
inline std::uint64_t object_slot(std::uint32_t o) {
    return o == kObjectNone ? kSlotNone
                            : (std::uint64_t{o >> 22} << 32) | (std::uint64_t{kLayerObj} << 24) | (o & kSlotLowBits);
}
// The flags and colour of a 32-bit slot, as the effects read them.
inline CandidateSlot low_slot(std::uint32_t v) { return CandidateSlot{v & kSlotLowBits}; }
// The second place of a column nothing has been drawn in yet.
inline constexpr std::uint32_t kEmptySecond =
    kEmptyRank | (CandidateSlot::make(0, kEmptyKey, kLayerBackdrop, 0, 0, 0).bits & kSlotLowBits);

struct ListedSprite;
struct LineKept;
namespace sprite_walks {
struct AffineWalk;
}

// OAM entries 0..127, one bit each.
struct EntryBits {
    std::uint64_t word[2] = {0, 0};

    bool any() const { return (word[0] | word[1]) != 0; }
    EntryBits operator&(const EntryBits& o) const { return EntryBits{{word[0] & o.word[0], word[1] & o.word[1]}}; }
    void flip(int i) { word[i >> 6] ^= std::uint64_t{1} << (i & 63); }
    // The entries of one word from 0 up, as `for (int i : word)`.
    struct Word {
        std::uint64_t m;
        int base;  // the entry of bit 0

        struct Iterator {
            std::uint64_t m;
            int base;
            int operator*() const { return base + std::countr_zero(m); }
            Iterator& operator++() {
                m &= m - 1;
                return *this;
            }
            bool operator!=(const Iterator& o) const { return m != o.m; }
        };
        Iterator begin() const { return Iterator{m, base}; }
        Iterator end() const { return Iterator{0, base}; }
    };
    // The entries of word w (0 or 1). Every entry from 0 up is
    // `for (int w = 0; w < 2; ++w) for (int i : bits.in_word(w))`: no
    // callback, so a vector path's loop body stays in that path's target,
    // and the walk keeps a loop per word.
    Word in_word(int w) const { return Word{word[w], 64 * w}; }
};

// The sprites listed on one line (see SpriteLineCache).
struct LineSprites {
    const ListedSprite* table;
    EntryBits colour;  // drawn in colour
    EntryBits window;  // marking the object window
    LineKept* kept;    // null where nothing is kept
    // With kept, the walks of the affine entries of `colour`, in its order.
    sprite_walks::AffineWalk* walks;
    bool semi;  // a semi-transparent sprite is among `colour`
};

// Output column c shows screen column c - left; the native row is the case
// width 240, left 0.
struct LineState {
    std::uint32_t top[kMaxColumns];  // object_bits of the slots
    std::uint32_t second[kMaxColumns];
    std::uint8_t mask[kMaxColumns];
    // The object layer (object_bits), merged into the slots by compose_row;
    // sprites touch only columns objects_first..objects_end-1.
    std::uint32_t objects[kMaxColumns];
    // Whether this draw compared OAM with the sprites listed for it, and
    // then the listing.
    bool sprites_checked;
    LineSprites sprites;
    bool has_objects;
    bool semi_objects;  // a semi-transparent object is on the line
    int objects_first, objects_end;
    int width;
    int left;
    // Native rows may draw only columns first..end-1 (a line drawn in parts).
    int first = 0;
    int end = kWidth;
    bool windowed;  // false: every mask byte is 0x3F
    // Nothing on the line reads a second place or a first-target bit (no
    // effect, no semi-transparent object, a whole native row), so the text
    // layers may write tops only and the objects merge into the tops. The
    // second places are then left unwritten, so no stage may read them.
    bool tops_only = false;
    bool vector;    // the vector paths may run (host support and the switch)
    std::uint16_t bldcnt;
    // The backdrop's slot; its first-target bit is mask bit 5 moved to bit
    // 16 where BLDCNT names the backdrop (backdrop_first_bit).
    std::uint32_t backdrop_slot;
    std::uint32_t backdrop_first_bit;
    GbaHighResolutionFrame* frame;  // receives every opaque candidate; may be null

    // The stages are built twice: for the native row, where the view is
    // 240 columns from 0 with no frame as constants, and for widened views.
    template <bool Wide>
    int columns() const {
        return Wide ? width : kWidth;
    }
    template <bool Wide>
    int origin() const {
        return Wide ? left : 0;
    }
    template <bool Wide>
    int first_column() const {
        return Wide ? 0 : first;
    }
    template <bool Wide>
    int end_column() const {
        return Wide ? width : end;
    }

    std::uint32_t backdrop_at(int x) const {
        return backdrop_slot | ((std::uint32_t{mask[x]} << 11) & backdrop_first_bit);
    }

    // The smaller of the new slot and the top becomes the top; the larger
    // competes for the second place. kSlotNone changes nothing.
    template <bool Wide>
    void offer(int x, std::uint64_t slot) {
        if (slot == kSlotNone) return;
        if (Wide && frame) frame->submit_slot(static_cast<std::uint32_t>(x), slot);
        const std::uint32_t v = object_bits(slot);
        const std::uint32_t t = top[x];
        const std::uint32_t lo = v < t ? v : t;
        const std::uint32_t hi = v < t ? t : v;
        const std::uint32_t s = second[x];
        top[x] = lo;
        second[x] = hi < s ? hi : s;
    }
    // As offer, for a source known to lie in front of everything offered so
    // far (backgrounds drawn from the back): the top moves down to second.
    // `bits` is object_bits(slot).
    template <bool Wide>
    void push(int x, std::uint64_t slot, std::uint32_t bits, bool opaque) {
        if (Wide && frame && opaque) frame->submit_slot(static_cast<std::uint32_t>(x), slot);
        const std::uint32_t t = top[x];
        second[x] = opaque ? t : second[x];
        top[x] = opaque ? bits : t;
    }
};

// Screen columns inside the object window take mask byte `inside`.
template <bool Wide>
void mark_object_window(LineState& s, std::uint32_t line, std::uint16_t dispcnt, const std::uint8_t* vram,
                        const std::uint8_t* oam, std::uint8_t inside);
template <bool Wide>
void build_window_mask(LineState& s, std::uint32_t line, std::uint16_t dispcnt,
                       const std::uint8_t* registers, const std::uint8_t* vram,
                       const std::uint8_t* oam);
// Lays the backdrop under every column and draws the backgrounds over it.
template <bool Wide>
void draw_backgrounds(LineState& s, std::uint32_t line, std::uint16_t dispcnt,
                      const std::uint8_t* registers, const std::uint8_t* vram,
                      const std::uint8_t* palette);
// For columns first..end-1 of a native row on the vector paths with no
// window and no object on the line: where BG2's unscaled bitmap (modes 3
// to 5) over the backdrop is all it shows and no effect changes a colour,
// writes them as compose_row would from the slots and returns true; else
// returns false.
bool draw_bitmap_row(int first, int end, std::uint8_t* row, std::uint32_t line, std::uint16_t dispcnt,
                     const std::uint8_t* registers, const std::uint8_t* vram, const std::uint8_t* palette);
// Columns first..end-1 of a native row, every stage in order.
void render_native_columns(std::uint8_t* row, std::uint32_t line, std::uint16_t dispcnt,
                           const std::uint8_t* registers, const std::uint8_t* vram, const std::uint8_t* oam,
                           const std::uint8_t* palette, std::uint32_t first, std::uint32_t end);
// A native row's columns first..end-1 with no window and no objects in
// modes 3 to 5: the straight row where it may be drawn, else as
// render_native_columns. Apart, so the rows that take the slots keep a
// light frame.
void render_bitmap_columns(std::uint8_t* row, std::uint32_t line, std::uint16_t dispcnt,
                           const std::uint8_t* registers, const std::uint8_t* vram, const std::uint8_t* oam,
                           const std::uint8_t* palette, std::uint32_t first, std::uint32_t end);
// Whether a semi-transparent object is listed on the line.
template <bool Wide>
bool semi_objects_on_line(LineState& s, std::uint32_t line, std::uint16_t dispcnt, const std::uint8_t* oam);
template <bool Wide>
void draw_objects(LineState& s, std::uint32_t line, std::uint16_t dispcnt,
                  const std::uint8_t* vram, const std::uint8_t* oam, const std::uint8_t* palette);
template <bool Wide>
void compose_row(const LineState& s, std::uint8_t* row, const std::uint8_t* registers,
                 std::uint16_t dispcnt);

}  // namespace gba::scanline
