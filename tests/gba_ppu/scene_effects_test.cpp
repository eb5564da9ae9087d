// Windows 0/1 and outside, alpha blending, brightness up and down, the
// colour arithmetic's edge cases, and mosaic settings.
#include <gtest/gtest.h>

#include "scene.h"

namespace ppu_test {
namespace {

// BG0 red checker (priority 0), BG1 green stripes (1), BG2 blue grid (2) over a grey backdrop.
void three_layers(Scene& s) {
    const char* const stripes[8] = {"22000000", "22000000", "22000000", "22000000",
                                    "22000000", "22000000", "22000000", "22000000"};
    const char* const grid[8] = {"33333333", "30000000", "30000000", "30000000",
                                 "30000000", "30000000", "30000000", "30000000"};
    s.tile4(0x20, kCheckerTile);
    s.tile4(0x40, stripes);
    s.tile4(0x60, grid);
    s.bg_colour(0, rgb5(12, 12, 12));
    s.bg_colour(1, rgb5(31, 0, 0));
    s.bg_colour(2, rgb5(0, 31, 0));
    s.bg_colour(3, rgb5(0, 0, 31));
    for (unsigned n = 0; n < 3; ++n) {
        s.reg16(0x08 + 2 * n, static_cast<std::uint16_t>(n | ((29 + n) << 8)));
        for (unsigned i = 0; i < 1024; ++i) s.vram16((29 + n) * 0x800 + i * 2, static_cast<std::uint16_t>(n + 1));
    }
}

std::uint16_t win_h(unsigned l, unsigned r) { return static_cast<std::uint16_t>((l << 8) | r); }

TEST(PpuWindows, BothWindowsAndOutside) {
    Scene s;
    s.dispcnt = 0x6700;
    three_layers(s);
    s.reg16(0x40, win_h(20, 120));
    s.reg16(0x44, win_h(20, 100));
    s.reg16(0x42, win_h(80, 200));
    s.reg16(0x46, win_h(60, 140));
    s.reg16(0x48, 0x2201);  // window 0: BG0; window 1: BG1 + effects
    s.reg16(0x4A, 0x0004);  // outside: BG2
    s.reg16(0x50, 0x00C2);  // darken BG1
    s.reg16(0x54, 8);
    const RgbImage img = s.render();
    expect_picture(img, "windows");
    EXPECT_EQ(pixel(img, 96, 80)[0], 0xFF);  // overlap: window 0 (red checker)
    EXPECT_EQ(pixel(img, 144, 100)[1], expand5((62 - ((62 * 8 + 7) >> 4)) >> 1));  // darkened green (6-bit)
}

TEST(PpuWindows, EdgesBeyondTheScreenDoNotWrap) {
    struct Case { std::uint16_t h, v; int x, y; bool inside; };
    const Case cases[] = {
        {win_h(200, 40), win_h(0, 160), 200, 10, true},   // right < left: to the right edge
        {win_h(200, 40), win_h(0, 160), 20, 10, false},
        {win_h(200, 40), win_h(0, 160), 199, 10, false},
        {win_h(10, 250), win_h(0, 160), 239, 10, true},   // right > 240
        {win_h(0, 240), win_h(100, 200), 5, 159, true},   // bottom > 160: to the last line
        {win_h(0, 240), win_h(100, 200), 5, 99, false},
        {win_h(0, 240), win_h(100, 50), 5, 120, true},    // bottom < top
        {win_h(0, 240), win_h(100, 50), 5, 20, false},
        {win_h(0, 240), win_h(30, 30), 5, 30, false},    // top == bottom: empty
        {win_h(50, 50), win_h(0, 160), 50, 5, false},    // empty span
    };
    for (const Case& c : cases) {
        Scene s;
        s.dispcnt = 0x2100;
        three_layers(s);
        s.reg16(0x40, c.h);
        s.reg16(0x44, c.v);
        s.reg16(0x48, 0x0000);  // nothing inside
        s.reg16(0x4A, 0x003F);
        const RgbImage img = s.render();
        // Inside shows the backdrop, outside BG0 (the checker's corner texels are red).
        const int x = c.x & ~7, y = c.y & ~7;
        const bool shows_backdrop = pixel(img, x, y)[0] == expand5(12);
        EXPECT_EQ(shows_backdrop, c.inside) << "WINH " << c.h << " WINV " << c.v << " at " << c.x << "," << c.y;
    }
}

TEST(PpuBlending, AlphaBetweenTargetsAndSemiTransparentObjects) {
    Scene s;
    s.dispcnt = 0x1340;  // BG0, BG1, objects
    three_layers(s);
    // BG0 only on the left half, so it blends with BG1 there and BG1 shows on the right.
    for (unsigned ty = 0; ty < 32; ++ty)
        for (unsigned tx = 15; tx < 32; ++tx) s.vram16(29 * 0x800 + (ty * 32 + tx) * 2, 0);
    s.reg16(0x50, 0x2241);  // alpha; first BG0; second BG1 + backdrop
    s.reg16(0x52, 0x060A);  // EVA 10, EVB 6
    // Sprites: semi-transparent over BG1 (blends), normal (not a first target
    // here), and semi-transparent in front of a normal object.
    s.sprite_texture(0, 32, 32, false, true, [](int, int) { return 1u; });
    s.obj_colour(1, rgb5(31, 31, 31));
    s.obj(0, static_cast<std::uint16_t>(0x0400 | 100), 0x8000 | 140, 0);  // semi, 32x32
    s.obj_colour(16 + 1, rgb5(8, 8, 31));
    s.obj(1, static_cast<std::uint16_t>(0x0400 | 40), 0x8000 | 200, 0);    // semi, in front of entry 2
    s.obj(2, 30, 0x8000 | 190, 1 << 12);                                  // normal, bank 1
    const RgbImage img = s.render();
    expect_picture(img, "alpha_blend");
    auto mix = [](unsigned a, unsigned b) { return expand5(std::min(31u, (a * 10 + b * 6 + 8) >> 4)); };
    // BG0 red texel over BG1 green stripe column: red 31 over 0, green 0 over 31.
    EXPECT_EQ(pixel(img, 0, 0)[0], mix(31, 0));
    EXPECT_EQ(pixel(img, 0, 0)[1], expand5(((0 * 10 + 62 * 6 + 8) >> 4) >> 1));
    // BG0 over the backdrop (BG1 transparent at x 2): blends with grey.
    EXPECT_EQ(pixel(img, 2, 0)[0], mix(31, 12));
    // Semi-transparent white over BG1's green stripe (x 144 is a stripe column).
    EXPECT_EQ(pixel(img, 144, 110)[0], mix(31, 0));
    // Normal object over BG1: unchanged.
    EXPECT_EQ(pixel(img, 192, 32)[0], expand5(8));
    EXPECT_EQ(pixel(img, 192, 32)[2], 0xFF);
    // Semi-transparent over the normal object: objects are one layer, so the
    // object behind is hidden and the blend takes the backdrop under the layer.
    for (int c = 0; c < 3; ++c) EXPECT_EQ(pixel(img, 205, 45)[c], mix(31, 12)) << c;
}

TEST(PpuBlending, BrightnessUpAndDown) {
    for (std::uint16_t effect : {2, 3}) {
        Scene s;
        s.dispcnt = 0x3340;  // BG0, BG1, objects, window 0
        three_layers(s);
        s.reg16(0x50, static_cast<std::uint16_t>((effect << 6) | 0x21));  // BG0 and backdrop
        s.reg16(0x54, 10);
        // Window 0 switches effects off in a box.
        s.reg16(0x40, win_h(140, 220));
        s.reg16(0x44, win_h(90, 150));
        s.reg16(0x48, 0x001F);
        s.reg16(0x4A, 0x003F);
        // A semi-transparent object with no second target under it is brightened too.
        s.sprite_texture(0, 32, 32, false, true, [](int, int) { return 1u; });
        s.obj_colour(1, rgb5(16, 16, 16));
        s.obj(0, static_cast<std::uint16_t>(0x0400 | 20), 0x8000 | 180, 0);
        const RgbImage img = s.render();
        expect_picture(img, effect == 2 ? "brightness_up" : "brightness_down");
        const unsigned red = effect == 2 ? 31 : 31 - ((31 * 10 + 7) >> 4);
        const unsigned grey = effect == 2 ? 12 + (((31 - 12) * 10 + 8) >> 4) : 12 - ((12 * 10 + 7) >> 4);
        const unsigned obj = effect == 2 ? 16 + (((31 - 16) * 10 + 8) >> 4) : 16 - ((16 * 10 + 7) >> 4);
        EXPECT_EQ(pixel(img, 0, 0)[0], expand5(red));
        EXPECT_EQ(pixel(img, 4, 1)[0], expand5(grey));   // backdrop: BG0 and BG1 transparent at x 4
        EXPECT_EQ(pixel(img, 185, 25)[0], expand5(obj));
        EXPECT_EQ(pixel(img, 144, 96)[0], 0xFF);  // inside window 0: red unchanged
    }
}

// Hardware: a normal object is a first target when BLDCNT bit 4 names
// objects, so full-screen fades take sprites along (AGB programming manual,
// colour special effects: "processing is executed for all OBJs").
TEST(PpuBlending, NormalObjectsFollowTheObjectFirstTargetBit) {
    struct Case {
        const char* what;
        std::uint16_t bldcnt, bldalpha, bldy;
        bool effects_window_off;
        std::uint8_t r, g, b;
    };
    const auto half = [](unsigned a, unsigned b) { return expand5(std::min(31u, (a * 8 + b * 8 + 8) >> 4)); };
    const Case cases[] = {
        {"fade to black takes the sprite", 0x00FF, 0, 16, false, 0, 0, 0},
        {"fade to white takes the sprite", 0x00BF, 0, 16, false, 0xFF, 0xFF, 0xFF},
        {"alpha with BG1 behind", 0x0250, 0x0808, 0, false, half(31, 0), expand5(((62 * 8 + 20 * 2 * 8 + 8) >> 4) >> 1), half(31, 0)},
        {"bit 4 clear: unchanged", 0x00EF, 0, 16, false, expand5(31), expand5(31), expand5(31)},
        {"window without effects: unchanged", 0x00FF, 0, 16, true, expand5(31), expand5(31), expand5(31)},
    };
    for (const Case& c : cases) {
        Scene s;
        s.dispcnt = 0x1200;  // BG1 + objects
        s.reg16(0x0A, static_cast<std::uint16_t>(1 | (31 << 8)));
        s.fill_tile4(0x20, 1);
        for (unsigned i = 0; i < 1024; ++i) s.vram16(0xF800 + i * 2, 1);
        s.bg_colour(1, rgb5(0, 20, 0));
        s.sprite_texture(0, 16, 16, false, false, [](int, int) { return 1u; });
        s.obj_colour(1, rgb5(31, 31, 31));
        s.obj(0, 60, static_cast<std::uint16_t>(0x4000 | 100), 0);
        s.reg16(0x50, c.bldcnt);
        s.reg16(0x52, c.bldalpha);
        s.reg16(0x54, c.bldy);
        if (c.effects_window_off) {
            s.dispcnt |= 0x2000;
            s.reg16(0x40, static_cast<std::uint16_t>((90 << 8) | 130));
            s.reg16(0x44, static_cast<std::uint16_t>((50 << 8) | 90));
            s.reg16(0x48, 0x001F);
            s.reg16(0x4A, 0x003F);
        }
        const RgbImage img = s.render();
        EXPECT_EQ(pixel(img, 105, 65)[0], c.r) << c.what;
        EXPECT_EQ(pixel(img, 105, 65)[1], c.g) << c.what;
        EXPECT_EQ(pixel(img, 105, 65)[2], c.b) << c.what;
    }
}

// One BG0 pixel of colour `top` over the backdrop `bottom`; the output of x 0.
struct MathCase {
    const char* what;
    std::uint16_t top, bottom, bldcnt, bldalpha, bldy;
    std::uint8_t r, g, b;
};

TEST(PpuBlending, ColourArithmetic) {
    const std::uint16_t white = 0x7FFF;
    const MathCase cases[] = {
        {"EVA 8 EVB 8: red 31 over 0 gives 16", rgb5(31, 0, 0), 0, 0x2041, 0x0808, 0, expand5(16), 0, 0},
        {"EVA = EVB = 16 on white clamps", white, white, 0x2041, 0x1010, 0, 0xFF, 0xFF, 0xFF},
        {"coefficients above 16 act as 16", white, white, 0x2041, 0x1F1F, 0, 0xFF, 0xFF, 0xFF},
        {"green 1 with bit 15 over 0 gives 1", static_cast<std::uint16_t>(0x8000 | rgb5(0, 1, 0)), 0, 0x2041, 0x0808, 0, 0, expand5(1), 0},
        {"green 1 without bit 15 gives 0", rgb5(0, 1, 0), 0, 0x2041, 0x0808, 0, 0, 0, 0},
        {"BLDY 20 brightens to white", rgb5(3, 9, 27), 0, 0x0081, 0, 20, 0xFF, 0xFF, 0xFF},
        {"BLDY 20 darkens to black", rgb5(3, 9, 27), 0, 0x00C1, 0, 20, 0, 0, 0},
        {"darken EVY 8 keeps red 1", rgb5(1, 0, 0), 0, 0x00C1, 0, 8, expand5(1), 0, 0},
        {"brighten EVY 8 rounds halves up", rgb5(30, 0, 0), 0, 0x0081, 0, 8, expand5(31), expand5(16), expand5(16)},
        {"not a first target: unchanged", rgb5(20, 10, 5), 0, 0x2042, 0x0808, 0, expand5(20), expand5(10), expand5(5)},
        {"no second target: unchanged", rgb5(20, 10, 5), 0, 0x0041, 0x0808, 0, expand5(20), expand5(10), expand5(5)},
        {"effect 1, not first: no brightness", rgb5(20, 10, 5), 0, 0x2040, 0x0808, 16, expand5(20), expand5(10), expand5(5)},
        {"bit 15 ignored without effects", static_cast<std::uint16_t>(0x8000 | rgb5(0, 1, 0)), 0, 0, 0, 0, 0, expand5(1), 0},
    };
    for (const MathCase& c : cases) {
        Scene s;
        s.dispcnt = 0x0100;
        s.reg16(0x08, 31 << 8);
        s.fill_tile4(0x20, 1);
        s.vram16(0xF800, 1);
        s.bg_colour(1, c.top);
        s.bg_colour(0, c.bottom);
        s.reg16(0x50, c.bldcnt);
        s.reg16(0x52, c.bldalpha);
        s.reg16(0x54, c.bldy);
        const RgbImage img = s.render();
        EXPECT_EQ(pixel(img, 0, 0)[0], c.r) << c.what;
        EXPECT_EQ(pixel(img, 0, 0)[1], c.g) << c.what;
        EXPECT_EQ(pixel(img, 0, 0)[2], c.b) << c.what;
    }
}

TEST(PpuMosaic, SettingsChangeNothing) {
    Scene s;
    s.dispcnt = 0x1740;
    three_layers(s);
    s.sprite_texture(0, 32, 32, false, true, [](int x, int y) { return marked_texel(x, y, 32, 32); });
    for (unsigned i = 1; i <= 4; ++i) s.obj_colour(i, rgb5(i * 7, 31 - i * 7, 9));
    s.obj(0, 40, 0x8000 | 60, 0);
    const RgbImage plain = s.render();
    for (unsigned n = 0; n < 3; ++n) s.reg16(0x08 + 2 * n, static_cast<std::uint16_t>(s.regs[0x08 + 2 * n] | (s.regs[0x09 + 2 * n] << 8) | 0x40));
    s.obj(0, 0x1000 | 40, 0x8000 | 60, 0);
    s.reg16(0x4C, 0x3333);
    EXPECT_TRUE(s.render().pixels == plain.pixels);
}

}  // namespace
}  // namespace ppu_test
