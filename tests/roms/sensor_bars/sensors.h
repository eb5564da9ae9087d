/* A bar across a bitmap screen whose place shows one sensor reading: the
   tilt sensor and the light sensor of the cartridge's I/O port. */
#ifndef TOVA_TEST_ROM_SENSORS_H
#define TOVA_TEST_ROM_SENSORS_H

#include "gba.h"

#define PORT_DATA REG16(0x080000C4)
#define PORT_DIR  REG16(0x080000C6)
#define PORT_CTRL REG16(0x080000C8)

static inline void wait_vblank(void) {
    while (REG_VCOUNT >= 160) {
    }
    while (REG_VCOUNT < 160) {
    }
}

/* Mode 3: a white bar 8 pixels wide at column x on a dark blue screen. */
static inline void draw_bar(int x, int* last) {
    volatile uint16_t* screen = MEM_VRAM;
    if (*last >= 0)
        for (int y = 0; y < 160; ++y)
            for (int i = 0; i < 8; ++i) screen[y * 240 + *last + i] = 0x2800;
    for (int y = 0; y < 160; ++y)
        for (int i = 0; i < 8; ++i) screen[y * 240 + x + i] = 0x7FFF;
    *last = x;
}

static inline void clear_screen(void) {
    volatile uint32_t* screen = (volatile uint32_t*)MEM_VRAM;
    for (int i = 0; i < 240 * 160 / 2; ++i) screen[i] = 0x28002800u;
    REG_DISPCNT = 3 | (1 << 10);
}

#endif
