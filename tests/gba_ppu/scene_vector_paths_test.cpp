// The vector paths draw unscaled bitmap rows in spans (or straight to the
// row where nothing else shows), affine rows eight columns at a time and
// text rows a tile at a time: each case must give the picture the plain
// per-pixel paths give, drawn as a whole row, as a row in parts and as a
// widened view.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "gba/ppu/scanline_compose.h"
#include "gba/ppu/scanline_lanes.h"
#include "gba/ppu/scanline_renderer.h"
#include "scene.h"

namespace ppu_test {
namespace {

struct Random {
    std::uint32_t seed;
    std::uint32_t operator()() {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    }
};

// The first `bytes` of VRAM random (one in five zero, so indexed pixels can
// be transparent), and random colours.
Scene random_scene(std::uint16_t dispcnt, Random& next, std::uint32_t bytes) {
    Scene s;
    s.dispcnt = dispcnt;
    for (std::uint32_t i = 0; i < bytes; ++i) s.vram[i] = static_cast<std::uint8_t>(next() % 5 ? next() : 0);
    for (auto& v : s.pal) v = static_cast<std::uint8_t>(next());
    return s;
}

// Random bitmap, map and tile bytes and colours, and sprites from the upper
// tiles on a few lines.
Scene bitmap_scene(std::uint16_t dispcnt) {
    Random next{99};
    Scene s = random_scene(dispcnt, next, 0x14000);
    s.sprite_texture(512, 32, 32, false, false, [](int x, int y) { return static_cast<unsigned>((x + y) % 16); });
    // BG2 takes priority 1: sprite 0 shares it and lies in front, the
    // semi-transparent sprite 1 lies behind.
    s.reg16(0x0C, 1);
    s.obj(0, 20, static_cast<std::uint16_t>((2u << 14) | 33), 512 | 0x0400);
    s.obj(1, 0x0400 | 90, static_cast<std::uint16_t>((2u << 14) | 150), 512 | 0x0800);
    return s;
}

struct LayerCase {
    const char* what;
    std::uint16_t dispcnt;
    std::int16_t pa, pc;
    std::int32_t x, y;  // reference point in 1/256 texels
    void (*more)(Scene&);
};

void nothing(Scene&) {}
// Window 0 shows BG2 with effects, window 1 without; outside, BG2 is
// hidden and the backdrop blends with whatever lies under it.
void windows(Scene& s) {
    s.reg16(0x40, (17 << 8) | 203);  // columns 17..202, lines 10..99
    s.reg16(0x44, (10 << 8) | 100);
    s.reg16(0x42, (100 << 8) | 240);  // columns 100..239, lines 50..159
    s.reg16(0x46, (50 << 8) | 160);
    s.reg16(0x48, 0x1434);
    s.reg16(0x4A, 0x0030);
    s.reg16(0x50, 0x3F64);
    s.reg16(0x52, 0x0906);
}
void alpha(Scene& s) {
    s.reg16(0x50, 0x3044);  // BG2 over the backdrop and objects
    s.reg16(0x52, 0x0909);
}
void brighten(Scene& s) {
    s.reg16(0x50, 0x00A4);
    s.reg16(0x54, 9);
}
void behind_objects(Scene& s) { s.reg16(0x0C, 3); }
// An effect whose only first targets are objects: lines without sprites
// keep the bitmap's colours.
void objects_darkened(Scene& s) {
    s.reg16(0x50, 0x00D0);
    s.reg16(0x54, 11);
}
// BG2 affine maps: 128 texels from screen block 8, 256 wrapped from
// block 12, 1024 from block 16 with tiles from 0x4000.
void map_of_128(Scene& s) { s.reg16(0x0C, 0x0801); }
void wrapped_map_of_256(Scene& s) { s.reg16(0x0C, 0x6C01); }
void map_of_1024(Scene& s) { s.reg16(0x0C, 0xD005); }
void windowed_map_of_128(Scene& s) {
    windows(s);
    map_of_128(s);
}
void blended_wrapped_map(Scene& s) {
    alpha(s);
    wrapped_map_of_256(s);
}

const LayerCase kCases[] = {
    {"mode 3", 0x1403, 0x100, 0, 0, 0, nothing},
    {"mode 3 scrolled right by a texel fraction", 0x1403, 0x100, 0, -(37 << 8) - 0x80, 5 << 8, nothing},
    {"mode 3 scrolled left", 0x1403, 0x100, 0, 13 << 8, -(3 << 8), nothing},
    {"mode 3 off the bitmap's left", 0x1403, 0x100, 0, 300 << 8, 0, nothing},
    {"mode 3 off the bitmap's top", 0x1403, 0x100, 0, 0, 170 << 8, nothing},
    {"mode 3 far right of the bitmap", 0x1403, 0x100, 0, 0x7FFFF00, 0, nothing},
    {"mode 3 far left of the bitmap", 0x1403, 0x100, 0, -0x8000000, 0, nothing},
    {"mode 3 scaled", 0x1403, 0xC0, 0, 0, 0, nothing},
    {"mode 3 sheared", 0x1403, 0x100, 0x10, 0, 0, nothing},
    {"mode 3 windowed", 0x7403, 0x100, 0, -(5 << 8), 0, windows},
    {"mode 3 alpha", 0x1403, 0x100, 0, 3 << 8, 0, alpha},
    {"mode 3 brightened", 0x1403, 0x100, 0, 0, 0, brighten},
    {"mode 3 behind objects", 0x1403, 0x100, 0, 0, 0, behind_objects},
    {"mode 3 with only objects darkened", 0x1403, 0x100, 0, -(2 << 8), 0, objects_darkened},
    {"mode 3 with BG2 off", 0x1003, 0x100, 0, 0, 0, nothing},
    {"mode 4 frame 0", 0x1404, 0x100, 0, 0, 0, nothing},
    {"mode 4 frame 1 scrolled", 0x1414, 0x100, 0, -(11 << 8), 2 << 8, nothing},
    {"mode 4 frame 1 windowed", 0x7414, 0x100, 0, 7 << 8, 0, windows},
    {"mode 4 alpha", 0x1404, 0x100, 0, 0, 0, alpha},
    {"mode 4 frame 1 with only objects darkened", 0x1414, 0x100, 0, 9 << 8, 0, objects_darkened},
    {"mode 4 rotated", 0x1404, 0xF0, -0x30, 0, 0, nothing},
    {"mode 5 frame 0", 0x1405, 0x100, 0, 0, 0, nothing},
    {"mode 5 frame 1 scrolled", 0x1415, 0x100, 0, -(45 << 8), -(20 << 8), nothing},
    {"mode 5 cut on the right", 0x1405, 0x100, 0, 5 << 8, 0, alpha},
    {"mode 5 windowed", 0x7405, 0x100, 0, 3 << 8, 0, windows},
    {"mode 5 scaled", 0x1405, 0x80, 0, 0, 0, nothing},
    {"mode 2 map of 128 from above its top-left", 0x1402, 0x100, 0, -(20 << 8), -(30 << 8), map_of_128},
    {"mode 2 map of 128 left on the right", 0x1402, 0x1C0, 0x40, 0, 8 << 8, map_of_128},
    {"mode 2 wrapped map rotated", 0x1402, 0xF0, -0x30, -(50 << 8), 0x1234, wrapped_map_of_256},
    {"mode 2 wrapped map far away", 0x1402, 0x100, 0, -0x7000000, 0x5000000, wrapped_map_of_256},
    {"mode 1 map of 1024 shrunk", 0x1401, 0x300, 0x20, 100 << 8, -(2 << 8), map_of_1024},
    {"mode 1 map of 1024 flipped", 0x1401, -0x100, 0, 500 << 8, 0, map_of_1024},
    {"mode 2 windowed", 0x7402, 0x100, 0, -(7 << 8), 0, windowed_map_of_128},
    {"mode 2 blended", 0x1402, 0xE0, 0x10, 3 << 8, 0, blended_wrapped_map},
};

std::vector<std::uint8_t> frame_of(const Scene& s, bool in_parts) {
    std::vector<std::uint8_t> out(gba::kScreenBytes, 0xA5);
    for (std::uint32_t l = 0; l < gba::kScreenHeight; ++l) {
        std::uint8_t* row = out.data() + l * gba::kScreenRowBytes;
        const auto draw = [&](std::uint32_t first, std::uint32_t end) {
            gba::render_scanline_columns(row, l, s.dispcnt, s.regs.data(), s.vram.data(), s.oam.data(), s.pal.data(),
                                         first, end);
        };
        if (!in_parts) {
            draw(0, 240);
            continue;
        }
        const std::uint32_t cut = 1 + (l * 29) % 239;
        draw(cut, 240);
        draw(0, cut);
    }
    return out;
}

std::vector<std::uint8_t> widened_of(const Scene& s) {
    gba::GbaPpu ppu;
    ppu.set_view_margins(19, 21, 0, 0);
    for (std::uint32_t l = 0; l < gba::kScreenHeight; ++l)
        ppu.render_scanline(l, s.dispcnt, s.regs.data(), s.vram.data(), s.oam.data(), s.pal.data());
    ppu.mark_framebuffer_latched();
    const std::uint8_t* p = ppu.latched_framebuffer();
    return std::vector<std::uint8_t>(p, p + std::size_t{ppu.view_width()} * ppu.view_height() * 3);
}

// The scene as the vector paths draw it, as a whole row, as a row in parts
// and as a widened view, against the plain paths.
void expect_plain_pictures(const Scene& s, const char* what) {
    const bool was = gba::scanline_vector_paths();
    gba::set_scanline_vector_paths(false);
    const std::vector<std::uint8_t> row = frame_of(s, false), parts = frame_of(s, true), wide = widened_of(s);
    gba::set_scanline_vector_paths(was);
    EXPECT_EQ(frame_of(s, false), row) << what;
    EXPECT_EQ(frame_of(s, true), parts) << what << ", in parts";
    EXPECT_EQ(widened_of(s), wide) << what << ", widened";
}

TEST(PpuVectorPaths, BitmapAndAffineRowsMatchThePlainPaths) {
    for (const LayerCase& c : kCases) {
        Scene s = bitmap_scene(c.dispcnt);
        s.reg16(0x20, static_cast<std::uint16_t>(c.pa));
        s.reg16(0x24, static_cast<std::uint16_t>(c.pc));
        s.reg16(0x26, 0x100);
        s.reg32(0x28, static_cast<std::uint32_t>(c.x));
        s.reg32(0x2C, static_cast<std::uint32_t>(c.y));
        c.more(s);
        expect_plain_pictures(s, c.what);
    }
}

// Text layers: random tiles, every seventh wholly transparent, under maps
// whose entries come in short runs of one entry, each run differing from
// the last in one flip bit, the palette bank or the tile. BG3 (8 bits a
// texel) lies at the back, BG0 and BG1 (4 bits) over it, BG2 in front.
Scene text_scene(std::uint16_t dispcnt) {
    Random next{7};
    Scene s = random_scene(dispcnt, next, 0x10000);
    for (std::uint32_t t = 0; t < 0x10000 / 32; t += 7)
        for (std::uint32_t i = 0; i < 32; ++i) s.vram[t * 32 + i] = 0;
    constexpr std::uint16_t kChanges[] = {0x0400, 0x0800, 0x1000, 0x0007};
    for (std::uint32_t block = 24; block < 32; ++block) {
        std::uint16_t entry = 0;
        for (std::uint32_t i = 0; i < 1024;) {
            entry = static_cast<std::uint16_t>(next() % 3 ? entry ^ kChanges[next() % 4] : next());
            for (std::uint32_t n = 1 + next() % 3; n > 0 && i < 1024; --n, ++i)
                s.vram16(block * 0x800 + i * 2, entry);
        }
    }
    for (std::uint32_t n = 0; n < 4; ++n)
        s.reg16(0x08 + 2 * n, static_cast<std::uint16_t>((n == 3 ? 3 : n == 2 ? 0 : 1 + n % 2) | ((n & 1) << 2) |
                                                         (n == 3 ? 0x80 : 0) | ((24 + 2 * n) << 8) | (1 << 14)));
    return s;
}

struct TextCase {
    const char* what;
    std::uint16_t dispcnt;
    std::uint16_t hofs[4], vofs[4];
    void (*more)(Scene&);
};

// BG3 and BG0 inside window 0, BG0 and BG2 without effects inside
// window 1, BG3 alone outside; every layer and the backdrop brightened.
void text_windows(Scene& s) {
    windows(s);
    s.reg16(0x48, 0x0529);
    s.reg16(0x4A, 0x0028);
    s.reg16(0x50, 0x00BF);
    s.reg16(0x54, 9);
}
// Every layer over every layer below it.
void text_alpha(Scene& s) {
    s.reg16(0x50, 0x3F4F);
    s.reg16(0x52, 0x0709);
}

const TextCase kTextCases[] = {
    {"four layers on tile edges", 0x1F00, {0, 8, 16, 256}, {0, 3, 7, 8}, nothing},
    {"four layers between tile edges", 0x1F00, {3, 13, 6, 259}, {5, 1, 2, 6}, nothing},
    {"the back layer alone, scrolled", 0x1800, {0, 0, 0, 501}, {0, 0, 0, 300}, nothing},
    {"a 4-bit back layer", 0x1300, {7, 9, 0, 0}, {0, 0, 0, 0}, nothing},
    {"windows", 0x7F00, {1, 250, 12, 5}, {0, 4, 2, 6}, text_windows},
    {"alpha", 0x1F00, {4, 2, 300, 1}, {1, 2, 3, 4}, text_alpha},
    {"brightened", 0x1F00, {6, 6, 6, 6}, {0, 0, 0, 0}, brighten},
};

TEST(PpuVectorPaths, TextRowsMatchThePlainPaths) {
    for (const TextCase& c : kTextCases) {
        Scene s = text_scene(c.dispcnt);
        for (std::uint32_t n = 0; n < 4; ++n) {
            s.reg16(0x10 + 4 * n, c.hofs[n]);
            s.reg16(0x12 + 4 * n, c.vofs[n]);
        }
        c.more(s);
        expect_plain_pictures(s, c.what);
    }
}

}  // namespace
}  // namespace ppu_test

namespace ppu_test {
namespace {

// The lanes rgb24_sixteen takes hold columns 0-3 and 8-11, then 4-7 and
// 12-15; each column's output must be the table's bytes for its colour.
[[gnu::target("avx2")]] int sixteen_mismatches() {
    int bad = 0;
    for (std::uint32_t base = 0; base < 0x10000; base += 16) {
        alignas(32) std::uint16_t lanes[16];
        for (std::uint32_t j = 0; j < 16; ++j) {
            const std::uint32_t column = j < 4 || j >= 12 ? j : (j < 8 ? j + 4 : j - 4);
            lanes[j] = static_cast<std::uint16_t>(base + column);
        }
        std::uint8_t out[48];
        gba::scanline::store_sixteen_exact(
            out, gba::scanline::rgb24_sixteen(_mm256_load_si256(reinterpret_cast<const __m256i*>(lanes))));
        for (std::uint32_t x = 0; x < 16; ++x) {
            const std::uint32_t want = gba::compose::kRgb24.v[(base + x) & 0x7FFF];
            const std::uint32_t got = out[3 * x] | (out[3 * x + 1] << 8) | (std::uint32_t{out[3 * x + 2]} << 16);
            bad += got != want;
        }
    }
    return bad;
}

// Every colour, bit 15 set or not, as the one-pixel table converts it.
TEST(PpuVectorPaths, SixteenColumnConversionMatchesTheTableForEveryColour) {
    if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2 on this host";
    EXPECT_EQ(sixteen_mismatches(), 0);
}

// A game's busy sprite frame: one text layer of two alternating tiles, the
// second transparent, under 96 sprites of 16x16, every fourth marking the
// object window, some flipped, of 256 colours, semi-transparent, affine
// (rotated or scaled, some in a double box), off an edge or wrapping from
// the bottom; window 0 and the object window on, effects allowed in each.
Scene sprite_frame_scene() {
    Random next{31};
    Scene s = random_scene(0xB140, next, 0x18000);  // BG0, objects, 1D, window 0, object window
    for (std::uint32_t i = 0; i < 32; ++i) s.vram[i] = 0;  // tile 0 transparent
    for (std::uint32_t i = 0; i < 32 * 32; ++i) s.vram16(0x4000 + i * 2, static_cast<std::uint16_t>(i & 1));
    s.reg16(0x08, 0x0800);
    s.reg16(0x40, (40 << 8) | 200);
    s.reg16(0x44, (30 << 8) | 130);
    s.reg16(0x48, 0x0031);  // inside window 0: BG0, objects, effects
    s.reg16(0x4A, 0x3021);  // outside: BG0 and effects; in the object window: objects and effects
    for (unsigned i = 0; i < 96; ++i) {
        const bool window = i % 4 == 0, c256 = i % 5 == 0, semi = i % 7 == 3;
        // Affine ones take group i % 8 in place of the flip bits.
        const std::uint16_t affine = i % 9 == 2 ? 0x0100 : i % 9 == 6 ? 0x0300 : 0;
        const int x = static_cast<int>(next() % 260) - 10;
        const auto y = static_cast<std::uint16_t>(i % 11 == 0 ? 250 : next() % 160);
        const unsigned flips = affine ? (i % 8) << 9 : (i % 3 == 1 ? 0x1000 : 0) | (i % 6 == 2 ? 0x2000 : 0);
        s.obj(i, static_cast<std::uint16_t>(y | affine | (window ? 0x0800 : semi ? 0x0400 : 0) | (c256 ? 0x2000 : 0)),
              static_cast<std::uint16_t>((1u << 14) | flips | (static_cast<unsigned>(x) & 0x1FF)),
              static_cast<std::uint16_t>((i * 8) % 1024 | ((i % 4) << 10) | ((i % 16) << 12)));
    }
    for (unsigned g = 0; g < 8; ++g) {
        const auto scale = static_cast<std::int16_t>(0x80 + 0x20 * g), shear = static_cast<std::int16_t>(0x18 * g);
        s.obj_affine(g, scale, static_cast<std::int16_t>(-shear), shear, scale);
    }
    return s;
}

struct SpriteFrameCase {
    const char* what;
    std::uint16_t bldcnt, bldalpha, bldy;
};

const SpriteFrameCase kSpriteFrameCases[] = {
    {"no effect", 0x0000, 0, 0},
    {"BG0 and the backdrop brightened", 0x00A1, 0, 9},
    {"objects over BG0", 0x0150, 0x0808, 0},
    {"BG0 over the objects", 0x1041, 0x0808, 0},
    {"the backdrop darkened", 0x00E0, 0, 5},
};

TEST(PpuVectorPaths, BusySpriteFramesWithWindowsMatchThePlainPaths) {
    for (const SpriteFrameCase& c : kSpriteFrameCases) {
        Scene s = sprite_frame_scene();
        s.reg16(0x50, c.bldcnt);
        s.reg16(0x52, c.bldalpha);
        s.reg16(0x54, c.bldy);
        expect_plain_pictures(s, c.what);
    }
}

// Regular sprites the screen's edges cut, merged a tile at a time from
// their first column on screen: cuts on both edges, flipped or not, 16 or
// 256 colours, over BG0, through window 0: once hiding the objects in the
// four columns at either edge, once showing them everywhere (the part tiles
// at the edges show), as the plain paths draw them.
TEST(PpuVectorPaths, SpritesTheScreenEdgesCutMatchThePlainPaths) {
    struct Cut {
        int x, size;  // left column; square size 0-3 (8 to 64 columns)
        bool hflip, colour256;
    };
    const Cut cuts[] = {
        {-1, 1, false, false}, {-5, 1, true, false},  {-13, 1, false, true}, {-20, 2, true, true},
        {-63, 3, false, false}, {233, 1, false, false}, {239, 1, true, true}, {228, 2, false, true},
        {236, 0, true, false},  {-7, 0, false, true},
    };
    for (const Cut& c : cuts)
        for (const bool edges_hidden : {true, false}) {
        Scene s;
        s.dispcnt = 0x3140;  // BG0, objects, 1D, window 0
        s.reg16(0x08, 0x0800);
        s.fill_tile4(32, 1);
        for (std::uint32_t i = 0; i < 32 * 32; ++i) s.vram16(0x4000 + i * 2, static_cast<std::uint16_t>(i & 1));
        s.bg_colour(0, rgb5(2, 2, 4));
        s.bg_colour(1, rgb5(6, 12, 24));
        for (unsigned i = 1; i < 256; ++i) s.obj_colour(i, rgb5(i & 31, (i * 3) & 31, 31 - (i & 31)));
        const int w = 8 << c.size;
        // Every column its own texels, some transparent.
        s.sprite_texture(0, w, w, c.colour256, true, [&c](int x, int y) {
            if ((x + y) % 7 == 3) return 0u;
            return static_cast<unsigned>(c.colour256 ? 16 + (x * 5 + y) % 200 : 1 + (x * 3 + y) % 15);
        });
        s.obj(0, static_cast<std::uint16_t>((c.colour256 ? 0x2000 : 0) | 20),
              static_cast<std::uint16_t>((static_cast<unsigned>(c.size) << 14) | (c.hflip ? 0x1000 : 0) |
                                         (static_cast<unsigned>(c.x) & 0x1FF)),
              0);
        s.reg16(0x40, (4 << 8) | 236);
        s.reg16(0x44, 160);
        s.reg16(0x48, 0x0011);  // inside window 0: BG0 and objects
        s.reg16(0x4A, edges_hidden ? 0x0001 : 0x0011);  // outside: BG0, and objects where the edges show
        const std::string what = "x " + std::to_string(c.x) + ", " + std::to_string(w) + " columns" +
                                 (c.hflip ? ", flipped" : "") + (c.colour256 ? ", 256 colours" : "") +
                                 (edges_hidden ? ", edges hidden" : ", edges shown");
        expect_plain_pictures(s, what.c_str());
        }
}

}  // namespace
}  // namespace ppu_test

namespace ppu_test {
namespace {

// A window edge anywhere across a sprite's tiles: the tiles whose columns
// the mask hides wholly merge nothing, and a tile with one column shown
// still shows it. Window 0 alone shows the objects, from column 40 + cut
// or up to it, over tops-only rows and rows with an effect, as the plain
// paths draw them.
TEST(PpuVectorPaths, SpritesAWindowEdgeCrossesMatchThePlainPaths) {
    for (const bool colour256 : {false, true})
        for (const bool hflip : {false, true})
            for (const bool right : {true, false})
                for (const std::uint16_t bldcnt : {std::uint16_t{0}, std::uint16_t{0x0090}})
                    for (const int cut : {0, 1, 4, 7, 8, 9, 15, 16}) {
                        Scene s;
                        s.dispcnt = 0x3140;  // BG0, objects, 1D, window 0
                        s.reg16(0x08, 0x0800);
                        s.fill_tile4(32, 1);
                        for (std::uint32_t i = 0; i < 32 * 32; ++i)
                            s.vram16(0x4000 + i * 2, static_cast<std::uint16_t>(i & 1));
                        s.bg_colour(0, rgb5(2, 2, 4));
                        s.bg_colour(1, rgb5(6, 12, 24));
                        for (unsigned i = 1; i < 256; ++i) s.obj_colour(i, rgb5(i & 31, (i * 3) & 31, 31 - (i & 31)));
                        s.sprite_texture(0, 16, 16, colour256, true, [colour256](int x, int y) {
                            return static_cast<unsigned>(colour256 ? 16 + (x * 5 + y) % 200 : 1 + (x * 3 + y) % 15);
                        });
                        s.obj(0, static_cast<std::uint16_t>((colour256 ? 0x2000 : 0) | 20),
                              static_cast<std::uint16_t>((1u << 14) | (hflip ? 0x1000 : 0) | 40), 0);
                        const int edge = 40 + cut;
                        s.reg16(0x40, static_cast<std::uint16_t>(right ? (edge << 8) | 200 : (8 << 8) | edge));
                        s.reg16(0x44, 160);
                        s.reg16(0x48, 0x0031);  // inside window 0: BG0, objects and effects
                        s.reg16(0x4A, 0x0021);  // outside: BG0 and effects
                        s.reg16(0x50, bldcnt);
                        s.reg16(0x54, 6);
                        const std::string what = std::string(colour256 ? "256 colours" : "16 colours") +
                                                 (hflip ? ", flipped" : "") +
                                                 (right ? ", shown from " : ", shown up to ") +
                                                 std::to_string(edge) + (bldcnt ? ", brightened" : "");
                        expect_plain_pictures(s, what.c_str());
                    }
}

}  // namespace
}  // namespace ppu_test
