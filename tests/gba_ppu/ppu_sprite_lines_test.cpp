// The renderer keeps each line's sprites while OAM stays the same, and the
// back text layer's row while what it is drawn from stays the same: a
// change between two lines, however small, must show on the next line
// drawn, exactly as a renderer that never drew before would draw it.
#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "gba/ppu/scanline_line_state.h"
#include "gba/ppu/scanline_renderer.h"
#include "scene.h"

namespace ppu_test {
namespace {

std::vector<std::uint8_t> row_of(const Scene& s, std::uint32_t line) {
    std::vector<std::uint8_t> row(240 * 3);
    gba::render_scanline_row(row.data(), line, s.dispcnt, s.regs.data(), s.vram.data(), s.oam.data(), s.pal.data());
    return row;
}

// The line from a thread that has drawn nothing before.
std::vector<std::uint8_t> fresh_row_of(const Scene& s, std::uint32_t line) {
    std::vector<std::uint8_t> row;
    std::thread([&] { row = row_of(s, line); }).join();
    return row;
}

// The line as the plain (non-vector) paths draw it, which keep no tops-only
// rows.
std::vector<std::uint8_t> plain_row_of(const Scene& s, std::uint32_t line) {
    const bool was = gba::scanline_vector_paths();
    gba::set_scanline_vector_paths(false);
    std::vector<std::uint8_t> row = fresh_row_of(s, line);
    gba::set_scanline_vector_paths(was);
    return row;
}

// Regular and affine 16x16 sprites over lines 8..39, 1D mapping, textures
// from tile 0 (16 colours) and tile 8 (256 colours, 2D-sensitive).
Scene sprite_scene() {
    Scene s;
    s.dispcnt = 0x1040;
    s.bg_colour(0, rgb5(2, 2, 4));
    for (unsigned i = 1; i < 16; ++i) s.obj_colour(i, rgb5(2 * i, 31 - 2 * i, i));
    for (unsigned i = 16; i < 256; ++i) s.obj_colour(i, rgb5(i & 31, (i >> 3) & 31, 31 - (i & 31)));
    s.sprite_texture(0, 16, 16, false, true, [](int x, int y) { return static_cast<unsigned>(1 + (x + 2 * y) % 15); });
    s.sprite_texture(8, 32, 16, true, true, [](int x, int y) { return static_cast<unsigned>(16 + x * 7 + y); });
    s.obj(0, 8, static_cast<std::uint16_t>((1u << 14) | 20), 0);                     // regular 16x16
    s.obj(1, 0x0100 | 12, static_cast<std::uint16_t>((1u << 14) | 60), 0);           // affine, group 0
    s.obj(2, 0x2000 | 0x4000 | 16, static_cast<std::uint16_t>((2u << 14) | 100), 8);  // 256-colour 32x16
    s.obj(3, 0x0200 | 10, static_cast<std::uint16_t>((1u << 14) | 140), 0);          // hidden
    s.obj_affine(0, 0xC0, 0x20, -0x20, 0xC0);
    return s;
}

// A line's listing is two 64-bit words of entry bits; every path walks it
// a word at a time, so entries either side of the words' edge and
// at both ends come out once each, from 0 up.
TEST(PpuSpriteLines, AListingWalksEachEntryOnceInOrderAcrossBothWords) {
    const std::vector<std::vector<int>> cases = {
        {}, {0}, {63}, {64}, {127}, {63, 64}, {0, 1, 62, 65, 126, 127}, {5, 100},
    };
    std::vector<int> every(128);
    for (int i = 0; i < 128; ++i) every[static_cast<std::size_t>(i)] = i;
    std::vector<std::vector<int>> all = cases;
    all.push_back(every);
    for (const std::vector<int>& entries : all) {
        gba::scanline::EntryBits bits;
        for (int i : entries) bits.flip(i);
        std::vector<int> walked;
        for (int w = 0; w < 2; ++w)
            for (const int i : bits.in_word(w)) walked.push_back(i);
        EXPECT_EQ(walked, entries) << entries.size() << " entries";
    }
}

struct LineChange {
    const char* what;
    std::function<void(Scene&)> change;
};

// For each change to a scene made by `make`: drawn a few lines, so the lines
// below are kept, then changed, line 20 is as a renderer that never drew
// before draws it, and the scene made anew draws line 20 as before. Before
// and after, line 20 is as the plain paths draw it.
void expect_changes_show_on_the_next_line(Scene (*make)(), const std::vector<LineChange>& changes) {
    for (const LineChange& c : changes) {
        Scene s = make();
        for (std::uint32_t line = 10; line < 20; ++line) row_of(s, line);
        const std::vector<std::uint8_t> before = row_of(s, 20);
        c.change(s);
        const std::vector<std::uint8_t> expected = fresh_row_of(s, 20);
        ASSERT_NE(expected, before) << c.what << ": the change must show on line 20";
        EXPECT_EQ(plain_row_of(make(), 20), before) << c.what << ": before, against the plain paths";
        EXPECT_EQ(plain_row_of(s, 20), expected) << c.what << ": against the plain paths";
        EXPECT_EQ(row_of(s, 20), expected) << c.what;
        EXPECT_EQ(row_of(make(), 20), before) << c.what << ", undone";
    }
}

TEST(PpuSpriteLines, AChangeBetweenLinesShowsOnTheNextLine) {
    expect_changes_show_on_the_next_line(sprite_scene, {
        {"Y moves a sprite off the line", [](Scene& s) { s.oam[0] = 100; }},
        {"X moves a sprite", [](Scene& s) { s.oam[2] = 30; }},
        {"tile number", [](Scene& s) { s.oam[4] = 2; }},
        {"palette bank", [](Scene& s) { s.oam[5] = 0x10; }},
        {"priority behind another", [](Scene& s) { s.oam[5] = 0x0C; s.oam[2] = 60; }},
        {"hidden sprite shown", [](Scene& s) { s.oam[3 * 8 + 1] = 0; }},
        {"sprite hidden", [](Scene& s) { s.oam[1] = 0x02; }},
        {"size byte", [](Scene& s) { s.oam[3] = 0x80; }},
        {"affine parameter of a group", [](Scene& s) { s.oam[6] = 0x40; }},
        {"semi-transparent mode", [](Scene& s) { s.oam[1] = 0x04; s.reg16(0x50, 0x3F00); s.reg16(0x52, 0x0808); }},
        {"one-dimensional mapping off", [](Scene& s) { s.dispcnt = 0x1000; }},
        {"bitmap mode hides low tiles", [](Scene& s) { s.dispcnt = 0x1043; }},
        {"every entry rewritten at once", [](Scene& s) {
             for (unsigned i = 0; i < 4; ++i) s.oam[8 * i + 2] = static_cast<std::uint8_t>(s.oam[8 * i + 2] + 3);
         }},
    });
}

// BG0 under a regular, an affine and an object-window sprite, window 0
// over columns 40..199 and every second target on, but no effect: lines
// whose composition reads only the top layer. Each change below makes
// the line read more (a blend, a brightness step) or hides or shows
// sprites by window, and must show on the next line drawn.
Scene windowed_sprite_scene() {
    Scene s;
    s.dispcnt = 0xB140;  // BG0, objects, 1D, window 0, object window
    s.reg16(0x08, 0x0800);
    s.fill_tile4(32, 1);
    for (std::uint32_t i = 0; i < 32 * 32; ++i) s.vram16(0x4000 + i * 2, static_cast<std::uint16_t>(i & 1));
    s.bg_colour(0, rgb5(2, 2, 4));
    s.bg_colour(1, rgb5(6, 12, 24));
    for (unsigned i = 1; i < 16; ++i) s.obj_colour(i, rgb5(2 * i, 31 - 2 * i, i));
    s.sprite_texture(0, 16, 16, false, true, [](int x, int y) { return static_cast<unsigned>(1 + (x + 3 * y) % 15); });
    s.obj(0, 12, static_cast<std::uint16_t>((1u << 14) | 30), 0);                              // across window 0's edge
    s.obj(1, 0x0800 | 14, static_cast<std::uint16_t>((1u << 14) | 24), 0);                     // object window
    s.obj(2, 0x0100 | 8, static_cast<std::uint16_t>((1u << 14) | (31u << 9) | 150), 0);        // affine, group 31
    s.obj_affine(31, 0x100, 0, 0, 0x100);
    s.reg16(0x40, (40 << 8) | 200);
    s.reg16(0x44, 160);
    s.reg16(0x48, 0x0031);  // inside window 0: BG0, objects, effects
    s.reg16(0x4A, 0x3021);  // outside: BG0 and effects; in the object window: objects and effects
    s.reg16(0x50, 0x3F00);
    s.reg16(0x52, 0x0808);
    return s;
}

TEST(PpuSpriteLines, AChangeToEffectsOrWindowsBetweenLinesShowsOnTheNextLine) {
    expect_changes_show_on_the_next_line(windowed_sprite_scene, {
        {"a sprite turns semi-transparent", [](Scene& s) { s.oam[1] = 0x04; }},
        {"alpha blending selected", [](Scene& s) { s.reg16(0x50, 0x3F50); }},
        {"brightening selected", [](Scene& s) { s.reg16(0x50, 0x3F90); s.reg16(0x54, 8); }},
        {"window 0 hides the objects", [](Scene& s) { s.reg16(0x48, 0x0021); }},
        {"the object window leaves", [](Scene& s) { s.oam[8 + 2] = 90; }},
        {"the last bytes of OAM", [](Scene& s) { s.obj_affine(31, 0x100, 0, 0, 0x80); }},
    });
}

// A row drawn in parts narrows each kept affine walk to the part: the same
// row as drawn whole, for cuts across affine sprites of every kind, whether
// the line was first drawn whole or in parts.
TEST(PpuSpriteLines, PartsOfARowMatchTheWholeAcrossAffineSprites) {
    Scene s = sprite_scene();
    s.obj(4, 0x0300 | 4, static_cast<std::uint16_t>((1u << 14) | (0x1FF & -10)), 0);  // double box, clipped left
    s.obj(5, 0x0100 | 0x2000 | 8, static_cast<std::uint16_t>((2u << 14) | 226), 8);  // 256 colours, clipped right
    const auto in_parts = [&s](std::uint32_t line, std::uint32_t cut) {
        std::vector<std::uint8_t> parts(240 * 3, 0xA5);
        gba::render_scanline_columns(parts.data(), line, s.dispcnt, s.regs.data(), s.vram.data(), s.oam.data(),
                                     s.pal.data(), 0, cut);
        gba::render_scanline_columns(parts.data(), line, s.dispcnt, s.regs.data(), s.vram.data(), s.oam.data(),
                                     s.pal.data(), cut, 240);
        return parts;
    };
    for (std::uint32_t line : {12u, 20u, 30u}) {
        const std::vector<std::uint8_t> whole = fresh_row_of(s, line);
        for (std::uint32_t cut = 1; cut < 240; cut += 3) {
            ASSERT_EQ(in_parts(line, cut), whole) << "line " << line << " cut at " << cut << ", drawn whole before";
            std::vector<std::uint8_t> first_parts, then_whole;
            std::thread([&] {
                first_parts = in_parts(line, cut);
                then_whole = row_of(s, line);
            }).join();
            ASSERT_EQ(first_parts, whole) << "line " << line << " cut at " << cut << ", first drawn in parts";
            ASSERT_EQ(then_whole, whole) << "line " << line << " drawn whole after parts cut at " << cut;
        }
    }
}

// Object-window sprites mark the columns of their opaque texels on every
// line their boxes cover: a box past line 255 wraps onto the top lines,
// columns stop at the screen's edges, a flipped row marks mirrored, and an
// OAM change between two lines shows on the next one.
TEST(PpuSpriteLines, ObjectWindowMarksOpaqueTexelsOnTheLinesItsBoxesCover) {
    Scene s;
    s.dispcnt = 0x9040;  // objects, object window, 1D
    // 16 colours: the first four columns of each tile opaque; 256: odd columns.
    s.sprite_texture(0, 16, 16, false, true, [](int x, int) { return (x % 8) < 4 ? 3u : 0u; });
    s.sprite_texture(16, 16, 16, true, true, [](int x, int) { return (x & 1) ? 40u : 0u; });
    for (unsigned i = 0; i < 128; ++i) s.obj(i, 0x0200, 0, 0);  // hidden
    const std::uint16_t win = 0x0800, size16 = 1u << 14;
    struct Window {
        int y, x;  // top line (mod 256) and left column (signed)
        bool hflip, colour256;
    };
    std::vector<Window> sprites = {{250, 236, false, false}, {20, 100, true, false}, {20, -4, false, true}};
    const auto place = [&](unsigned i, const Window& w) {
        s.obj(i, static_cast<std::uint16_t>(win | (w.colour256 ? 0x2000 : 0) | (w.y & 0xFF)),
              static_cast<std::uint16_t>(size16 | (w.hflip ? 0x1000 : 0) | (w.x & 0x1FF)), w.colour256 ? 16 : 0);
    };
    const auto expected = [&](int line, int column) {
        for (const Window& w : sprites) {
            if (((line - w.y) & 0xFF) >= 16) continue;
            const int i = column - w.x;
            if (i < 0 || i >= 16) continue;
            const int tx = w.hflip ? 15 - i : i;
            if (w.colour256 ? (tx & 1) != 0 : (tx % 8) < 4) return true;
        }
        return false;
    };
    const auto check = [&](const char* when) {
        for (int line : {0, 5, 9, 10, 19, 20, 35, 36, 40, 55, 56, 159}) {
            std::vector<std::uint8_t> flags(240, 0xEE);
            gba::mark_obj_window_scanline(flags.data(), static_cast<std::uint32_t>(line), s.dispcnt, s.vram.data(),
                                          s.oam.data());
            for (int c = 0; c < 240; ++c)
                ASSERT_EQ(flags[static_cast<std::size_t>(c)] != 0, expected(line, c))
                    << when << ": line " << line << " column " << c;
        }
    };
    for (unsigned i = 0; i < sprites.size(); ++i) place(i, sprites[i]);
    check("placed");
    sprites[1].y = 40;
    place(1, sprites[1]);
    check("the flipped one moved down");
}

// Solid sprites show on exactly the visible lines their boxes cover: a
// box past line 255 wraps onto the top lines, one wholly below the screen
// shows nowhere, and moving them between lines lists them again.
TEST(PpuSpriteLines, SpritesShowOnTheVisibleLinesTheirBoxesCover) {
    struct Box {
        int y, x;
        std::uint16_t size;  // attr1 bits 14-15, square shapes
        int h;
    };
    const std::vector<std::vector<Box>> placings = {
        {{150, 0, 1, 16}, {250, 20, 1, 16}, {200, 40, 1, 16}, {200, 60, 3, 64}, {159, 130, 0, 8}, {96, 140, 2, 32}},
        {{240, 0, 3, 64}, {0, 70, 1, 16}, {144, 90, 1, 16}, {255, 110, 0, 8}, {160, 130, 2, 32}, {230, 170, 2, 32}},
    };
    Scene s;
    s.dispcnt = 0x1040;
    s.bg_colour(0, rgb5(2, 2, 4));
    s.obj_colour(1, rgb5(30, 20, 4));
    s.sprite_texture(0, 64, 64, false, true, [](int, int) { return 1u; });
    for (unsigned i = 0; i < 128; ++i) s.obj(i, 0x0200, 0, 0);  // hidden
    for (std::size_t p = 0; p < placings.size(); ++p) {
        const std::vector<Box>& boxes = placings[p];
        for (unsigned i = 0; i < boxes.size(); ++i)
            s.obj(i, static_cast<std::uint16_t>(boxes[i].y), static_cast<std::uint16_t>((boxes[i].size << 14) | boxes[i].x),
                  0);
        for (std::uint32_t line = 0; line < 160; ++line) {
            const std::vector<std::uint8_t> row = row_of(s, line);
            for (int c = 0; c < 240; ++c) {
                bool covered = false;
                for (const Box& b : boxes)
                    covered = covered || (((static_cast<int>(line) - b.y) & 0xFF) < b.h && c >= b.x && c < b.x + b.h);
                const std::uint8_t* px = row.data() + 3 * c;
                ASSERT_EQ(px[0] != row[3 * 239] || px[1] != row[3 * 239 + 1] || px[2] != row[3 * 239 + 2], covered)
                    << "placing " << p << ": line " << line << " column " << c;
            }
        }
    }
}

// BG0 (16 colours, behind a sprite) on lines whose rows repeat, so each is
// copied from the one before: tile 1 in bank 0 with a different texel row
// 5, tile 2 in bank 1 every eighth column, window 0 over columns 40..199
// and the sprite across its left edge.
Scene text_row_scene() {
    Scene s;
    s.dispcnt = 0x3140;  // BG0, objects, 1D, window 0
    s.reg16(0x08, 0x0801);  // priority 1, characters at 0, map at 0x4000
    s.fill_tile4(32, 1);
    for (std::uint32_t i = 0; i < 4; ++i) s.vram[32 + 5 * 4 + i] = 0x33;
    s.fill_tile4(64, 4);
    for (std::uint32_t i = 0; i < 32 * 32; ++i)
        s.vram16(0x4000 + i * 2, static_cast<std::uint16_t>(i % 8 == 3 ? 0x1002 : (i & 1)));
    s.bg_colour(0, rgb5(2, 2, 4));
    s.bg_colour(1, rgb5(6, 12, 24));
    s.bg_colour(3, rgb5(24, 6, 6));
    s.bg_colour(16 + 4, rgb5(10, 30, 2));
    for (unsigned i = 1; i < 16; ++i) s.obj_colour(i, rgb5(2 * i, 31 - 2 * i, i));
    s.sprite_texture(0, 16, 16, false, true, [](int x, int y) { return static_cast<unsigned>(1 + (x + 3 * y) % 15); });
    s.obj(0, 12, static_cast<std::uint16_t>((1u << 14) | 30), 0x0400);  // priority 1, in front of BG0
    s.reg16(0x40, (40 << 8) | 200);
    s.reg16(0x44, 160);
    s.reg16(0x48, 0x0031);  // inside window 0: BG0, objects and effects
    s.reg16(0x4A, 0x0021);  // outside: BG0 and effects
    return s;
}

TEST(PpuTextRows, AChangeToWhatTheBackTextRowIsDrawnFromShowsOnTheNextLine) {
    expect_changes_show_on_the_next_line(text_row_scene, {
        {"a map entry on the line", [](Scene& s) { s.vram16(0x4000 + 2 * 64 + 2 * 5, 0); }},
        {"the texel row the line shows", [](Scene& s) { s.vram[32 + 4 * 4] = 0x33; }},
        {"a colour of bank 0", [](Scene& s) { s.bg_colour(1, rgb5(31, 31, 0)); }},
        {"a colour of bank 1", [](Scene& s) { s.bg_colour(16 + 4, rgb5(0, 0, 31)); }},
        {"the backdrop colour", [](Scene& s) { s.bg_colour(0, rgb5(20, 0, 20)); }},
        {"horizontal scroll", [](Scene& s) { s.reg16(0x10, 3); }},
        {"vertical scroll within the map row", [](Scene& s) { s.reg16(0x12, 1); }},
        {"character base", [](Scene& s) { s.reg16(0x08, 0x0805); }},
        {"map base", [](Scene& s) { s.reg16(0x08, 0x0901); }},
        {"priority in front of the sprite", [](Scene& s) { s.reg16(0x08, 0x0800); }},
        {"512 columns wide, scrolled past 256", [](Scene& s) { s.reg16(0x08, 0x4801); s.reg16(0x10, 200); }},
        {"window 0 hides BG0", [](Scene& s) { s.reg16(0x48, 0x0030); }},
        {"window 0 moves", [](Scene& s) { s.reg16(0x40, (48 << 8) | 200); }},
        {"windows off", [](Scene& s) { s.dispcnt = 0x1140; }},
        {"brightening BG0", [](Scene& s) { s.reg16(0x50, 0x0081); s.reg16(0x54, 8); }},
        {"BG0 a second target under a semi-transparent sprite",
         [](Scene& s) { s.oam[1] = 0x04; s.reg16(0x50, 0x0100); s.reg16(0x52, 0x0808); }},
    });
}

// The same 512 columns wide and scrolled past 256, so the line shows both
// halves of the map; the right half has tile 1 flipped vertically every
// eighth column, showing texel row 3 where the left half's shows row 4.
Scene wide_text_row_scene() {
    Scene s = text_row_scene();
    s.reg16(0x08, 0x4801);
    s.reg16(0x10, 200);
    for (std::uint32_t i = 0; i < 32 * 32; ++i)
        s.vram16(0x4800 + i * 2, static_cast<std::uint16_t>(i % 8 == 6 ? 0x0801 : (i & 1)));
    return s;
}

// The narrow map with tile 1 flipped vertically every eighth column.
Scene flipped_text_row_scene() {
    Scene s = text_row_scene();
    for (std::uint32_t i = 6; i < 32 * 32; i += 8) s.vram16(0x4000 + i * 2, 0x0801);
    return s;
}

TEST(PpuTextRows, AChangeToTheRightHalfOrAFlippedEntryShowsOnTheNextLine) {
    expect_changes_show_on_the_next_line(wide_text_row_scene, {
        {"a map entry in the right half", [](Scene& s) { s.vram16(0x4800 + 2 * 64 + 2 * 5, 0x1002); }},
        {"the texel row a flipped entry shows", [](Scene& s) { s.vram[32 + 3 * 4] = 0x33; }},
    });
    expect_changes_show_on_the_next_line(flipped_text_row_scene, {
        {"the texel row a flipped entry shows, narrow", [](Scene& s) { s.vram[32 + 3 * 4 + 1] = 0x33; }},
    });
}

// The same scrolled three columns, so tiles straddle the 8-column blocks a
// changed mask is drawn again in.
Scene scrolled_text_row_scene() {
    Scene s = text_row_scene();
    s.reg16(0x10, 3);
    return s;
}

// Where only the window mask changes, the columns it changed in are drawn
// again over the kept row.
TEST(PpuTextRows, AChangeToTheMaskAloneShowsOnTheNextLine) {
    const std::vector<LineChange> changes = {
        {"window 0 hides BG0", [](Scene& s) { s.reg16(0x48, 0x0030); }},
        {"window 0 moves by a column", [](Scene& s) { s.reg16(0x40, (41 << 8) | 200); }},
        {"window 0 narrows to columns 44..51", [](Scene& s) { s.reg16(0x40, (44 << 8) | 52); s.reg16(0x48, 0x0030); }},
        {"window 0 hides BG0 over the last columns", [](Scene& s) { s.reg16(0x40, (5 << 8) | 240); s.reg16(0x48, 0x0030); }},
        {"outside window 0 BG0 hidden", [](Scene& s) { s.reg16(0x4A, 0x0020); }},
    };
    for (Scene (*make)() : {text_row_scene, scrolled_text_row_scene}) {
        expect_changes_show_on_the_next_line(make, changes);
        // The row drawn again over is kept in turn: drawn twice more, and
        // the line after, it stays as a fresh renderer draws it.
        for (const LineChange& c : changes) {
            Scene s = make();
            row_of(s, 19);
            c.change(s);
            for (std::uint32_t line : {20u, 20u, 21u})
                EXPECT_EQ(row_of(s, line), fresh_row_of(s, line)) << c.what << ", line " << line;
        }
    }
}

// A map row of 32 different tiles: more than a kept row notes, so each
// row is drawn, whatever the rows before it were.
Scene busy_text_row_scene() {
    Scene s = text_row_scene();
    for (std::uint32_t k = 1; k <= 32; ++k) s.fill_tile4(32 * k, 1 + k % 15);
    for (std::uint32_t i = 0; i < 32 * 32; ++i) s.vram16(0x4000 + i * 2, static_cast<std::uint16_t>(1 + i % 32));
    for (unsigned i = 1; i < 16; ++i) s.bg_colour(i, rgb5(2 * i, i, 31 - i));
    return s;
}

TEST(PpuTextRows, ARowOfManyTilesIsDrawnEveryTime) {
    expect_changes_show_on_the_next_line(busy_text_row_scene, {
        {"the texel row of the twenty-first tile", [](Scene& s) {
             for (std::uint32_t i = 0; i < 4; ++i) s.vram[21 * 32 + 4 * 4 + i] = 0;
         }},
        {"the first entry", [](Scene& s) { s.vram16(0x4000 + 2 * 64, 0); }},
    });
}

// A busy line leaves the row kept before it as it was: once the memo
// has rested, a line drawn from the first inputs again is right.
TEST(PpuTextRows, ARowKeptBeforeABusyLineIsRightAfterIt) {
    Scene s = text_row_scene();
    for (std::uint32_t k = 3; k <= 34; ++k) s.fill_tile4(32 * k, 1 + k % 15);
    for (std::uint32_t line = 10; line < 20; ++line) row_of(s, line);
    for (std::uint32_t c = 0; c < 32; ++c) s.vram16(0x4000 + 2 * (64 + c), static_cast<std::uint16_t>(3 + c));
    EXPECT_EQ(row_of(s, 20), fresh_row_of(s, 20)) << "the busy line";
    for (std::uint32_t c = 0; c < 32; ++c)
        s.vram16(0x4000 + 2 * (64 + c), static_cast<std::uint16_t>(c % 8 == 3 ? 0x1002 : (c & 1)));
    for (std::uint32_t line = 21; line < 30; ++line) EXPECT_EQ(row_of(s, line), fresh_row_of(s, line)) << "line " << line;
}

}  // namespace
}  // namespace ppu_test
