/* A timer interrupt every 300 to 363 cycles lands on every instruction of
   a loop whose flag-setting instructions follow each other with no reader
   between them, and whose read of the timer's counter leaves a run of
   translated code inside one such chain. The handler folds the status each
   interrupt saw into a hash, so every place the loop can stop must show the
   status the instructions before it left. Result 0 counts the interrupts,
   result 1 is their hash, result 2 the loop's own sum. */
#include "gba.h"

static volatile uint32_t g_count, g_hash;

__attribute__((target("arm"), noinline)) void timer_irq(void) {
    uint32_t spsr;
    __asm__ volatile("mrs %0, spsr" : "=r"(spsr));
    g_hash = (g_hash ^ spsr) * 16777619u;
    g_count++;
    /* The next period varies, so the interrupts land all over the loop. */
    REG_TM0CNT_L = (uint16_t)(0x10000u - 300u - ((g_count * 37u) & 63u));
    REG_IF = IRQ_TIMER0;
    REG_BIOS_IF |= IRQ_TIMER0;
}

static uint32_t g_words[4] = {0x80000000u, 7u, 0xFFFFFFFFu, 0u};

/* n passes; the sum of what it computed. r4 points at g_words, r6 at the
   timer's counter. */
__attribute__((noinline)) uint32_t flag_chains(uint32_t n, uint32_t sum) {
    register uint32_t r0 __asm__("r0") = n;
    register uint32_t r1 __asm__("r1") = sum;
    register uint32_t* r4 __asm__("r4") = g_words;
    register uint32_t r6 __asm__("r6") = 0x04000100u;
    __asm__ volatile(
        ".syntax unified\n\t"
        "1:\n\t"
        /* adds, a load, lsls #0 (N, Z only), cmp: the add's carry and
           overflow stay visible up to the compare. */
        "adds r2, r1, r0\n\t"
        "ldr r3, [r4]\n\t"
        "lsls r3, r3, #0\n\t"
        "cmp r2, r3\n\t"
        /* subs, a store, movs, negs. */
        "subs r2, r2, r3\n\t"
        "str r1, [r4, #12]\n\t"
        "movs r5, #0\n\t"
        "negs r5, r2\n\t"
        /* adds, the timer's counter read (a leave), lsls #8 (N, Z, C),
           cmp. */
        "adds r1, r1, r3\n\t"
        "ldrh r3, [r6]\n\t"
        "lsls r5, r1, #8\n\t"
        "cmp r5, r0\n\t"
        "lsrs r3, r3, #1\n\t"
        "movs r2, r3\n\t"
        "str r5, [r4, #8]\n\t"
        "cmp r3, r1\n\t"
        "adcs r1, r1, r2\n\t"
        "subs r0, r0, #1\n\t"
        "bne 1b\n\t"
        ".syntax divided\n\t"
        : "+r"(r0), "+r"(r1), "+r"(r4), "+r"(r6)
        :
        : "r2", "r3", "r5", "cc", "memory");
    return r1;
}

int main(void) {
    REG_IRQ_HANDLER = (uint32_t)timer_irq;
    REG_TM0CNT_L = (uint16_t)(0x10000u - 331u);
    REG_TM0CNT_H = 0x00C0; /* enable, IRQ, every cycle */
    REG_IE = IRQ_TIMER0;
    REG_IME = 1;
    uint32_t sum = 0;
    for (;;) {
        sum = flag_chains(500, sum);
        test_report(0, g_count);
        test_report(1, g_hash);
        test_report(2, sum);
    }
}
