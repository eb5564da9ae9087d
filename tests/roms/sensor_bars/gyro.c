/* Tilt: each frame latches a reading (pin 0), then shifts its 16 bits out
   on pin 2, MSB first, one per falling edge of pin 1; the bar's column
   follows it (0x700 at rest, 0x100..0xD00 at the ends). */
#include "sensors.h"

static uint32_t read_gyro(void) {
    PORT_DATA = 1; /* capture */
    PORT_DATA = 2;
    uint32_t v = 0;
    for (int i = 0; i < 16; ++i) {
        v = (v << 1) | ((PORT_DATA >> 2) & 1u);
        PORT_DATA = 0; /* falling edge: next bit */
        PORT_DATA = 2;
    }
    return v & 0xFFF;
}

int main(void) {
    PORT_CTRL = 1;
    PORT_DIR = 0xB; /* pins 0, 1 and 3 out, 2 in */
    clear_screen();
    int last = -1;
    for (;;) {
        wait_vblank();
        int v = (int)read_gyro();
        if (v < 0x100) v = 0x100;
        if (v > 0xD00) v = 0xD00;
        draw_bar((v - 0x100) * 232 / 0xC00, &last);
        test_report(0, (uint32_t)v);
    }
}
