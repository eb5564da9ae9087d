/* Fetches the console answers from its pipeline: a pc loaded from open bus
   and run there, a BX to unmapped memory, a BX to an ARM address with bit 1
   set. The battery save and the result words record what each returned
   ("ODD" at 0, then the five u32s), and VBlankIntrWait then runs every
   frame. Results: 0 open bus (the pc loaded), 1 unmapped, 2 bit 1, 3
   frames, 4 and 5 open bus read by ARM and Thumb code in IWRAM. */
#include "rt.h"

__attribute__((used, aligned(4))) const char kSaveTag[32] = "SRAM_V113";

uint32_t open_bus_arm(void);
uint32_t unmapped_thumb(void);
uint32_t bx_arm_bit1(void);
uint32_t open_bus_iwram_arm(void);
uint32_t open_bus_iwram_thumb(void);

static void sram_put_u32(uint32_t at, uint32_t v) {
    for (uint32_t i = 0; i < 4; ++i) MEM_SRAM[at + i] = (uint8_t)(v >> (8 * i));
}

int main(void) {
    const uint32_t results[5] = {open_bus_arm(), unmapped_thumb(), bx_arm_bit1(), open_bus_iwram_arm(),
                                 open_bus_iwram_thumb()};
    for (uint32_t i = 0; i < 5; ++i) {
        test_report(i < 3 ? i : i + 1, results[i]);
        sram_put_u32(4 + 4 * i, results[i]);
    }
    MEM_SRAM[0] = 'O';
    MEM_SRAM[1] = 'D';
    MEM_SRAM[2] = 'D';
    test_finish();
    rt_install_irq_handler();
    REG_DISPSTAT = 0x0008;
    REG_IE = IRQ_VBLANK;
    REG_IME = 1;
    for (uint32_t frames = 1;; ++frames) {
        rt_vblank_intr_wait();
        test_report(3, frames);
    }
}
