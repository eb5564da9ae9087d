/* Deep guest recursion, ARM then Thumb. The depth comes from the battery
   save ("DEPTH" and a u32 at 8), 1,000 without one. The save records the
   run: "START" at 16 before the first call, then the two results and
   "DONE" (so a stopped run leaves START without DONE).
   Results: 0 depth, 1 ARM result, 2 Thumb result, 3 frames after the end. */
#include "gba.h"

/* Padded: the loader looks for the tag with 16 bytes after it. */
__attribute__((used, aligned(4))) const char kSaveTag[32] = "SRAM_V113";

uint32_t recurse_arm(uint32_t n);
uint32_t recurse_thumb(uint32_t n);
uint32_t on_big_stack(uint32_t n, uint32_t (*f)(uint32_t));

static int sram_is(uint32_t at, const char* text) {
    for (uint32_t i = 0; text[i]; ++i)
        if (MEM_SRAM[at + i] != (uint8_t)text[i]) return 0;
    return 1;
}

static void sram_text(uint32_t at, const char* text) {
    for (uint32_t i = 0; text[i]; ++i) MEM_SRAM[at + i] = (uint8_t)text[i];
}

static uint32_t sram_u32(uint32_t at) {
    return (uint32_t)MEM_SRAM[at] | ((uint32_t)MEM_SRAM[at + 1] << 8) | ((uint32_t)MEM_SRAM[at + 2] << 16) |
           ((uint32_t)MEM_SRAM[at + 3] << 24);
}

static void sram_put_u32(uint32_t at, uint32_t v) {
    for (uint32_t i = 0; i < 4; ++i) MEM_SRAM[at + i] = (uint8_t)(v >> (8 * i));
}

int main(void) {
    uint32_t depth = sram_is(0, "DEPTH") ? sram_u32(8) : 1000;
    if (depth > 20000) depth = 1000;
    test_report(0, depth);
    sram_text(16, "START");
    const uint32_t arm = on_big_stack(depth, recurse_arm);
    test_report(1, arm);
    sram_put_u32(24, arm);
    const uint32_t thumb = on_big_stack(depth, recurse_thumb);
    test_report(2, thumb);
    sram_put_u32(28, thumb);
    sram_text(32, "DONE");
    test_finish();
    uint32_t frames = 0, last_line = REG_VCOUNT;
    for (;;) {
        const uint32_t line = REG_VCOUNT;
        if (line < last_line) test_report(3, ++frames);
        last_line = line;
    }
}
