/* Mode 1: BG2 an affine 256 x 256 map of 8-bit tiles whose scale and
   shear change every frame, BG0 a striped text layer alpha-blended over
   it, and four opaque 16 x 16 sprites in front that move. */
#include "gba.h"

#define REG_BG2CNT   REG16(0x0400000C)
#define REG_BG2PA    REG16(0x04000020)
#define REG_BG2PB    REG16(0x04000022)
#define REG_BG2PC    REG16(0x04000024)
#define REG_BG2PD    REG16(0x04000026)
#define REG_BG2X     REG32(0x04000028)
#define REG_BG2Y     REG32(0x0400002C)
#define REG_BLDCNT   REG16(0x04000050)
#define REG_BLDALPHA REG16(0x04000052)

static void wait_vblank(void) {
    while (REG_VCOUNT >= 160) {
    }
    while (REG_VCOUNT < 160) {
    }
}

static void put_tiles(void) {
    volatile uint16_t* vram = MEM_VRAM;
    /* BG2: sixteen 8-bit tiles at char block 0, index 0 left clear here and there. */
    for (int t = 0; t < 16; ++t)
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; x += 2) {
                int a = ((x ^ y) + t) % 17, b = ((x + 1) * y + t) % 19;
                vram[(t * 64 + y * 8 + x) / 2] = (uint16_t)(a | b << 8);
            }
    /* BG2 map at screen block 24: 32 x 32 bytes. */
    volatile uint16_t* map2 = vram + 0xC000 / 2;
    for (int i = 0; i < 32 * 32; i += 2) {
        int mx = i % 32, my = i / 32;
        map2[i / 2] = (uint16_t)(((mx * 3 + my * 5) & 15) | (((mx + 1) * 3 + my * 5) & 15) << 8);
    }
    /* BG0: one 4-bit striped tile (tile 1) at char block 1, a map at screen block 28. */
    volatile uint16_t* tiles0 = vram + 0x4000 / 2;
    for (int y = 0; y < 8; ++y)
        for (int q = 0; q < 2; ++q) {
            uint16_t v = 0;
            for (int n = 0; n < 4; ++n) v |= (uint16_t)((((q * 4 + n + y) & 7) < 3 ? 1 : 0) << (4 * n));
            tiles0[16 + y * 2 + q] = v;
        }
    volatile uint16_t* map0 = vram + 0xE000 / 2;
    for (int i = 0; i < 32 * 32; ++i) map0[i] = (uint16_t)(((i % 32) < 12 && (i / 32) < 14) ? 1 : 0);
    /* Sprites: one 16 x 16 4-bit shape (four tiles) at object tile 0. */
    volatile uint16_t* obj = vram + 0x10000 / 2;
    for (int t = 0; t < 4; ++t)
        for (int y = 0; y < 8; ++y)
            for (int q = 0; q < 2; ++q) {
                uint16_t v = 0;
                for (int n = 0; n < 4; ++n) {
                    int x = q * 4 + n, gx = (t & 1) * 8 + x, gy = (t >> 1) * 8 + y;
                    int dx = gx - 8, dy = gy - 8;
                    int c = dx * dx + dy * dy < 49 ? 1 + ((gx + gy) & 3) : 0;
                    v |= (uint16_t)(c << (4 * n));
                }
                obj[t * 16 + y * 2 + q] = v;
            }
}

static void put_palettes(void) {
    volatile uint16_t* pal = MEM_PALETTE;
    pal[0] = 0x0C63;
    for (int i = 1; i < 256; ++i) pal[i] = (uint16_t)(((i * 7) & 31) | ((i * 13) & 31) << 5 | ((i * 3 + 10) & 31) << 10);
    pal[1] = 0x7FE0; /* BG0's stripe colour (palette row 0, index 1) */
    volatile uint16_t* opal = MEM_PALETTE + 256;
    opal[1] = 0x001F;
    opal[2] = 0x03FF;
    opal[3] = 0x7C00;
    opal[4] = 0x7FFF;
}

int main(void) {
    REG_DISPCNT = 0x80; /* blank while loading */
    put_tiles();
    put_palettes();
    volatile uint16_t* oam = MEM_OAM;
    for (int i = 0; i < 128; ++i) oam[i * 4] = 0x0200; /* hidden */
    REG_BG0CNT = (uint16_t)(0 | 1 << 2 | 28 << 8);
    REG_BG2CNT = (uint16_t)(2 | 0 << 2 | 1 << 7 | 24 << 8 | 1 << 13 | 1 << 14);
    REG_BLDCNT = (uint16_t)(1 | 1 << 6 | 1 << 10 | 1 << 13);
    REG_BLDALPHA = (uint16_t)(9 | 7 << 8);
    REG_DISPCNT = (uint16_t)(1 | 1 << 6 | 1 << 8 | 1 << 10 | 1 << 12);
    for (uint32_t frame = 0;; ++frame) {
        wait_vblank();
        int k = (int)(frame & 63);
        REG_BG2PA = (uint16_t)(150 + k);
        REG_BG2PB = (uint16_t)(40 - k / 2);
        REG_BG2PC = (uint16_t)(-30 + k / 3);
        REG_BG2PD = (uint16_t)(170 - k);
        REG_BG2X = (uint32_t)(frame * 37) & 0x0FFFFFFF;
        REG_BG2Y = (uint32_t)(frame * 23) & 0x0FFFFFFF;
        for (int i = 0; i < 4; ++i) {
            int x = (int)((20 + i * 50 + frame * (uint32_t)(i + 1)) % 224), y = 20 + i * 30;
            oam[i * 4] = (uint16_t)y;                    /* square, 4-bit */
            oam[i * 4 + 1] = (uint16_t)(x | 1 << 14);    /* 16 x 16 */
            oam[i * 4 + 2] = 0;                          /* tile 0, priority 0, palette 0 */
        }
        test_report(0, frame);
    }
}
