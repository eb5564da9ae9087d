/* Drives the save chip and the clock as a game does, every frame: frames
   0-39 write and read back 8-byte blocks of an 8 KiB EEPROM (14-bit
   requests), later frames those of a 512-byte EEPROM (6-bit requests, which
   resize the chip), and every frame reads the clock's date and time over the
   GPIO port. Results: 0 frames run, 1 EEPROM read-backs that matched,
   2 the last clock seconds byte (BCD), 3 how often the seconds changed,
   4 hour, minute and second, 5 year, month and day (BCD, a byte each). */
#include "../common/gba.h"

/* Tags the cartridge header scan looks for, on word boundaries and clear of the image's end. */
__attribute__((used, aligned(4))) static const char kSaveTag[32] = "EEPROM_V124";
__attribute__((used, aligned(4))) static const char kClockTag[32] = "SIIRTC_V001";

#define EEPROM ((volatile uint16_t*)0x0D000000)
#define GPIO_DATA REG16(0x080000C4)
#define GPIO_DIR  REG16(0x080000C6)
#define GPIO_CTRL REG16(0x080000C8)

static uint16_t bits[96];

static void dma3(const volatile void* src, volatile void* dst, uint32_t count) {
    REG_DMA3SAD = (uint32_t)src;
    REG_DMA3DAD = (uint32_t)dst;
    REG_DMA3CNT = count | 0x80000000u;
    while (REG_DMA3CNT & 0x80000000u) {
    }
    __asm__ volatile("" ::: "memory"); /* the transfer wrote memory behind the compiler's back */
}

static uint32_t put_address(uint32_t at, uint32_t block, uint32_t width) {
    for (uint32_t i = 0; i < width; ++i) bits[at++] = (uint16_t)((block >> (width - 1 - i)) & 1);
    return at;
}

static void eeprom_write(uint32_t block, uint32_t width, const uint8_t* data) {
    uint32_t n = 0;
    bits[n++] = 1;
    bits[n++] = 0;
    n = put_address(n, block, width);
    for (uint32_t b = 0; b < 64; ++b) bits[n++] = (uint16_t)((data[b / 8] >> (7 - b % 8)) & 1);
    bits[n++] = 0;
    dma3(bits, EEPROM, n);
}

static void eeprom_read(uint32_t block, uint32_t width, uint8_t* out) {
    uint32_t n = 0;
    bits[n++] = 1;
    bits[n++] = 1;
    n = put_address(n, block, width);
    bits[n++] = 0;
    dma3(bits, EEPROM, n);
    dma3(EEPROM, bits, 68);
    for (uint32_t i = 0; i < 8; ++i) out[i] = 0;
    for (uint32_t b = 0; b < 64; ++b) out[b / 8] = (uint8_t)(out[b / 8] | ((bits[4 + b] & 1) << (7 - b % 8)));
}

/* Pins: 0 SCK, 1 SIO, 2 CS. */
static void rtc_send_bit(uint32_t bit) {
    GPIO_DATA = (uint16_t)(4 | (bit << 1));
    GPIO_DATA = (uint16_t)(5 | (bit << 1));
}

static uint32_t rtc_read_bit(void) {
    GPIO_DATA = 4;
    GPIO_DATA = 5;
    return (GPIO_DATA >> 1) & 1;
}

static void rtc_read_datetime(uint8_t* out) {
    GPIO_CTRL = 1;
    GPIO_DIR = 7;
    GPIO_DATA = 1;
    GPIO_DATA = 5;
    const uint32_t command = 0x65; /* date and time, read */
    for (int i = 7; i >= 0; --i) rtc_send_bit((command >> i) & 1);
    GPIO_DIR = 5;
    for (int byte = 0; byte < 7; ++byte) {
        uint32_t v = 0;
        for (int b = 0; b < 8; ++b) v |= rtc_read_bit() << b;
        out[byte] = (uint8_t)v;
    }
    GPIO_DATA = 1;
}

static void wait_vblank(void) {
    while (REG_VCOUNT >= 160) {
    }
    while (REG_VCOUNT < 160) {
    }
}

int main(void) {
    uint32_t matched = 0, changes = 0, last_seconds = 0xFF;
    for (uint32_t frame = 0;; ++frame) {
        const uint32_t width = frame < 40 ? 14 : 6;
        const uint32_t block = (frame * 37) & (width == 14 ? 1023 : 63);
        uint8_t data[8], back[8];
        for (int i = 0; i < 8; ++i) data[i] = (uint8_t)(frame * 8 + i);
        eeprom_write(block, width, data);
        eeprom_read(block, width, back);
        int same = 1;
        for (int i = 0; i < 8; ++i) same &= back[i] == data[i];
        matched += (uint32_t)same;

        uint8_t now[7];
        rtc_read_datetime(now);
        if (now[6] != last_seconds) ++changes;
        last_seconds = now[6];

        test_report(0, frame + 1);
        test_report(1, matched);
        test_report(2, last_seconds);
        test_report(3, changes);
        test_report(4, (uint32_t)now[4] | ((uint32_t)now[5] << 8) | ((uint32_t)now[6] << 16));
        test_report(5, (uint32_t)now[0] | ((uint32_t)now[1] << 8) | ((uint32_t)now[2] << 16));
        test_finish();
        wait_vblank();
    }
}
