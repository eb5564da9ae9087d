/* Light: a reset (pin 1) takes the light level, then clocks on pin 0 count
   until pin 3 goes high: the more light, the fewer clocks. The bar's
   column follows the light (left dark, right bright). */
#include "sensors.h"

static uint32_t read_light(void) {
    PORT_DATA = 2; /* reset, sampling the light */
    PORT_DATA = 0;
    uint32_t n = 0;
    while (n < 255 && !(PORT_DATA & 8)) {
        PORT_DATA = 1;
        PORT_DATA = 0;
        ++n;
    }
    return 255 - n;
}

int main(void) {
    PORT_CTRL = 1;
    PORT_DIR = 0x7; /* pins 0 to 2 out, 3 in */
    clear_screen();
    int last = -1;
    for (;;) {
        wait_vblank();
        const uint32_t light = read_light();
        draw_bar((int)(light * 232 / 255), &last);
        test_report(0, light);
    }
}
