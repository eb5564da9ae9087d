/* Shaped like a game others write: a few hundred small behaviour functions
   in cartridge ROM reached through a table, the frame loop in IWRAM (copied
   there at start), 96 sprites of which some draw an object window, window 0
   over the middle of the screen, the shadow OAM sent by DMA in VBlank, and
   VBlankIntrWait once a frame. Frame counter and checksum go to EWRAM. */
#include "gba.h"

#define N_SPRITES 96
#define N_BEHAVIOURS 256
#define N_PASSES 12

#define REG_WIN0H   REG16(0x04000040)
#define REG_WIN0V   REG16(0x04000044)
#define REG_WININ   REG16(0x04000048)
#define REG_WINOUT  REG16(0x0400004A)

struct Actor {
    int32_t x, y, vx, vy;
    uint32_t state;
    uint16_t behaviour;
};

typedef uint32_t (*Behaviour)(struct Actor*, uint32_t);

static struct Actor actors[N_SPRITES];
static uint16_t shadow_oam[N_SPRITES * 4];
static volatile uint32_t vblanks;

__attribute__((target("arm"), section(".iwram"), noinline)) void irq_handler(void) {
    const uint16_t f = REG_IF;
    if (f & IRQ_VBLANK) ++vblanks;
    REG_IF = f;
    REG_BIOS_IF |= f;
}

/* Four shapes of behaviour, each stamped out 64 times with its own constant,
   as an engine's many small scripts are. */
#define BEHAVIOUR_SET(n)                                                                            \
    __attribute__((noinline)) static uint32_t move_x_##n(struct Actor* a, uint32_t k) {            \
        a->x += a->vx;                                                                              \
        if (a->x > (232 << 8) || a->x < 0) a->vx = -a->vx;                                          \
        return (uint32_t)a->x ^ (k + n);                                                            \
    }                                                                                               \
    __attribute__((noinline)) static uint32_t move_y_##n(struct Actor* a, uint32_t k) {            \
        a->y += a->vy;                                                                              \
        if (a->y > (152 << 8) || a->y < 0) a->vy = -a->vy;                                          \
        return (uint32_t)a->y + (k ^ n);                                                            \
    }                                                                                               \
    __attribute__((noinline)) static uint32_t think_##n(struct Actor* a, uint32_t k) {             \
        a->state = a->state * (2u * n + 3u) + k;                                                    \
        return a->state;                                                                            \
    }                                                                                               \
    __attribute__((noinline)) static uint32_t drift_##n(struct Actor* a, uint32_t k) {             \
        a->vy += (int32_t)(k & (n | 1u)) - (int32_t)((n | 1u) >> 1);                                \
        a->x += a->vx >> 1;                                                                         \
        return (uint32_t)a->vy ^ a->state;                                                          \
    }
#define SET8(b) BEHAVIOUR_SET(b##0) BEHAVIOUR_SET(b##1) BEHAVIOUR_SET(b##2) BEHAVIOUR_SET(b##3) \
    BEHAVIOUR_SET(b##4) BEHAVIOUR_SET(b##5) BEHAVIOUR_SET(b##6) BEHAVIOUR_SET(b##7)
SET8(1) SET8(2) SET8(3) SET8(4) SET8(5) SET8(6) SET8(7) SET8(8)

#define ENTRY(n) move_x_##n, move_y_##n, think_##n, drift_##n,
#define ENTRY8(b) ENTRY(b##0) ENTRY(b##1) ENTRY(b##2) ENTRY(b##3) ENTRY(b##4) ENTRY(b##5) ENTRY(b##6) ENTRY(b##7)
static const Behaviour behaviours[N_BEHAVIOURS] = {ENTRY8(1) ENTRY8(2) ENTRY8(3) ENTRY8(4) ENTRY8(5) ENTRY8(6)
                                                       ENTRY8(7) ENTRY8(8)};

__attribute__((noinline, target("thumb"))) static void vblank_intr_wait(void) { __asm__ volatile("swi 0x05" : : : "r0", "r1", "r2", "r3", "memory"); }

/* Sprites drawn nearest the top first: the order sorted by y each frame,
   as engines sort their sprite lists. */
__attribute__((target("arm"), section(".iwram"), noinline)) static void sort_by_y(uint8_t* order) {
    for (int i = 1; i < N_SPRITES; ++i) {
        const uint8_t k = order[i];
        const int32_t y = actors[k].y;
        int j = i - 1;
        while (j >= 0 && actors[order[j]].y > y) {
            order[j + 1] = order[j];
            --j;
        }
        order[j + 1] = k;
    }
}

/* The frame loop, run from IWRAM as engines place theirs: wait for VBlank,
   send the sprites, run every actor's behaviours (a few scripts a frame
   each), sort the sprites and write them. */
__attribute__((target("arm"), section(".iwram"), noinline)) void frame_loop(void) {
    static uint8_t order[N_SPRITES];
    for (int i = 0; i < N_SPRITES; ++i) order[i] = (uint8_t)i;
    uint32_t frame = 0, check = 0;
    for (;;) {
        vblank_intr_wait();
        REG_DMA3SAD = (uint32_t)shadow_oam;
        REG_DMA3DAD = 0x07000000u;
        REG_DMA3CNT = 0x84000000u | (N_SPRITES * 2);
        for (int pass = 0; pass < N_PASSES; ++pass)
            for (int i = 0; i < N_SPRITES; ++i) {
                struct Actor* a = &actors[i];
                check += behaviours[(a->behaviour + pass * 61) % N_BEHAVIOURS](a, frame + (uint32_t)i);
                if ((a->state & 63u) == 0) a->behaviour = (uint16_t)((a->behaviour + 5u + frame) % N_BEHAVIOURS);
            }
        sort_by_y(order);
        for (int s = 0; s < N_SPRITES; ++s) {
            const int i = order[s];
            const struct Actor* a = &actors[i];
            uint16_t* o = &shadow_oam[s * 4];
            /* Every fourth sprite draws the object window instead of colour. */
            const uint16_t mode = (i & 3) == 0 ? 0x0800 : 0;
            o[0] = (uint16_t)(((uint32_t)a->y >> 8) & 0xFF) | mode;
            o[1] = (uint16_t)(((uint32_t)a->x >> 8) & 0x1FF) | 0x4000; /* 16x16 */
            o[2] = (uint16_t)(i & 7);
        }
        ++frame;
        test_report(0, frame);
        test_report(1, check);
    }
}

int main(void) {
    for (int i = 0; i < N_SPRITES; ++i) {
        actors[i].x = (i * 37 % 232) << 8;
        actors[i].y = (i * 11 % 152) << 8;
        actors[i].vx = (i & 7) * 40 - 140;
        actors[i].vy = (i & 3) * 50 - 75;
        actors[i].state = (uint32_t)i * 977u;
        actors[i].behaviour = (uint16_t)((i * 13) % N_BEHAVIOURS);
    }
    /* Sprite tiles: eight solid 16-colour tiles in object VRAM, a palette. */
    for (int i = 0; i < 8 * 16; ++i) ((volatile uint32_t*)0x06010000u)[i] = 0x11111111u * (uint32_t)(1 + (i >> 4));
    for (int i = 0; i < 16; ++i) MEM_PALETTE[256 + i] = (uint16_t)(i * 0x0842u);
    /* A tiled background: BG0 from char block 0, map at block 8. */
    for (int i = 0; i < 16; ++i) ((volatile uint32_t*)0x06000000u)[8 + i] = 0x12345678u;
    for (int i = 0; i < 32 * 32; ++i) MEM_VRAM[0x2000 + i] = (uint16_t)(i & 1);
    MEM_PALETTE[1] = 0x7C00;
    MEM_PALETTE[2] = 0x03E0;
    for (int i = 0; i < 128; ++i) MEM_OAM[i * 4] = 0x0200; /* hidden */
    REG_BG0CNT = 0x0800;
    REG_WIN0H = (40 << 8) | 200;
    REG_WIN0V = (30 << 8) | 130;
    REG_WININ = 0x0011;  /* inside window 0: BG0 and sprites */
    REG_WINOUT = 0x1001; /* outside: BG0; inside the object window: sprites */
    REG_DISPCNT = 0x0100 | 0x1000 | 0x0040 | 0x2000 | 0x8000; /* BG0, OBJ, 1D, WIN0, OBJWIN */

    REG_IRQ_HANDLER = (uint32_t)irq_handler;
    REG_DISPSTAT = 1u << 3;
    REG_IE = IRQ_VBLANK;
    REG_IME = 1;
    frame_loop();
}
