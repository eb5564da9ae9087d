/* The firmware's sound driver calls, each frame: SoundDriverInit (0x1A),
   SoundDriverMode (0x1B), SoundDriverMain (0x1C), SoundDriverVSync (0x1D),
   SoundChannelClear (0x1E) and SoundGetJumpList (0x2A).
   Results: 0 frames with all six calls made. */
#include "gba.h"

static uint32_t g_work[0x400];      /* the driver's work area */
static uint32_t g_jump_list[0x24];  /* where GetJumpList writes */

#define SWI_R0(n, arg)                                                             \
    do {                                                                           \
        register uint32_t r0 __asm__("r0") = (uint32_t)(arg);                      \
        __asm__ volatile("swi %1" : "+r"(r0) : "i"(n) : "r1", "r2", "r3", "memory"); \
    } while (0)

int main(void) {
    uint32_t frames = 0, last_line = REG_VCOUNT;
    SWI_R0(0x1A, g_work);
    for (;;) {
        const uint32_t line = REG_VCOUNT;
        if (line >= last_line) {
            last_line = line;
            continue;
        }
        last_line = line;
        SWI_R0(0x1B, 0x0094F800);
        SWI_R0(0x1D, 0);
        SWI_R0(0x1C, 0);
        SWI_R0(0x1E, 0);
        SWI_R0(0x2A, g_jump_list);
        test_report(0, ++frames);
        if (frames == 10) test_finish();
    }
}
