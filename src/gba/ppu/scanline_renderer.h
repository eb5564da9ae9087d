// The native scanline renderer: one visible line from register, VRAM, OAM
// and palette images to 240 RGB pixels. Keeps no state between lines.
#pragma once

#include <cstdint>

namespace gba {

class GbaHighResolutionFrame;

// Per-pixel layer record; every pixel has a top and a second slot. The
// fields are packed with the sort key in the high half, so comparing two
// slots compares their keys (all keys differ) and offering a pixel is two
// min/max steps without branches.
struct CandidateSlot {
    std::uint64_t bits;

    static constexpr CandidateSlot make(std::uint16_t colour, std::int32_t key, std::uint8_t layer,
                                        std::uint8_t first_target, std::uint8_t second_target,
                                        std::uint8_t filled) {
        return CandidateSlot{(static_cast<std::uint64_t>(static_cast<std::uint32_t>(key)) << 32) |
                             (static_cast<std::uint64_t>(layer) << 24) |
                             (static_cast<std::uint64_t>(first_target & 1) << 16) |
                             (static_cast<std::uint64_t>(second_target & 1) << 17) |
                             (static_cast<std::uint64_t>(filled & 1) << 18) | colour};
    }
    constexpr std::uint16_t colour() const { return static_cast<std::uint16_t>(bits); }
    constexpr std::int32_t key() const { return static_cast<std::int32_t>(bits >> 32); }
    constexpr std::uint8_t layer() const { return static_cast<std::uint8_t>(bits >> 24); }
    constexpr bool first_target() const { return (bits >> 16) & 1; }
    constexpr bool second_target() const { return (bits >> 17) & 1; }
    constexpr bool filled() const { return (bits >> 18) & 1; }
    // A semi-transparent object: blends whatever the effect field and window say.
    constexpr bool semi_transparent() const { return (bits >> 19) & 1; }
};

inline constexpr std::uint64_t kSlotFirstTarget = 1ull << 16;
inline constexpr std::uint64_t kSlotSecondTarget = 1ull << 17;
inline constexpr std::uint64_t kSlotFilled = 1ull << 18;
inline constexpr std::uint64_t kSlotSemiTransparent = 1ull << 19;
// Offered in place of a transparent pixel: behind everything, changes nothing.
inline constexpr std::uint64_t kSlotNone = ~0ull;

inline constexpr std::int32_t kBackdropKey = 0x70000000;
inline constexpr std::int32_t kEmptyKey = 0x7FFFFFFF;
inline constexpr std::uint8_t kLayerObj = 4;
inline constexpr std::uint8_t kLayerBackdrop = 5;

// Sprite width and height in pixels, by shape then size.
inline constexpr std::int32_t kSpriteWH[3][4][2] = {
    {{8, 8}, {16, 16}, {32, 32}, {64, 64}},
    {{16, 8}, {32, 8}, {32, 16}, {64, 32}},
    {{8, 16}, {8, 32}, {16, 32}, {32, 64}},
};

// Draws `line` into output + line * 720; lines above 159 are left untouched.
void render_scanline_impl(std::uint8_t* output, std::uint32_t line, std::uint16_t dispcnt,
                          const std::uint8_t* registers, const std::uint8_t* vram,
                          const std::uint8_t* oam, const std::uint8_t* palette);

// Draws `line` into one 240-pixel row.
void render_scanline_row(std::uint8_t* row, std::uint32_t line, std::uint16_t dispcnt,
                         const std::uint8_t* registers, const std::uint8_t* vram,
                         const std::uint8_t* oam, const std::uint8_t* palette);

// Draws columns first..end-1 of one 240-pixel row and leaves the others.
void render_scanline_columns(std::uint8_t* row, std::uint32_t line, std::uint16_t dispcnt,
                             const std::uint8_t* registers, const std::uint8_t* vram,
                             const std::uint8_t* oam, const std::uint8_t* palette,
                             std::uint32_t first, std::uint32_t end);

// Draws row `line` (-top .. 159 + bottom) of a widened view of `width`
// columns into output + (top + line) x width x 3, with screen column 0 at
// output column `left`. Margin rows are black. With a frame, the line's
// window masks and layer pixels go to it and it resolves the line.
void render_scanline_wide_impl(std::uint8_t* output, std::int32_t line, std::uint16_t dispcnt,
                               const std::uint8_t* registers, const std::uint8_t* vram,
                               const std::uint8_t* oam, const std::uint8_t* palette,
                               std::uint32_t width, std::uint32_t left, std::uint32_t top,
                               GbaHighResolutionFrame* frame);

// The renderer's vector paths (AVX2) run where the host has them; false
// forces the plain paths, which draw the same pictures. Starts true.
void set_scanline_vector_paths(bool enabled);
// Whether lines drawn now take the vector paths.
bool scanline_vector_paths();

// Sets the 240 object-window flags of a line from mode-2 sprites.
void mark_obj_window_scanline(std::uint8_t* flags, std::uint32_t line, std::uint16_t dispcnt,
                              const std::uint8_t* vram, const std::uint8_t* oam);

}  // namespace gba
