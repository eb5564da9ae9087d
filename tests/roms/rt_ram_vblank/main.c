/* A VBlank DMA rewrites every add of an IWRAM loop while the loop runs,
   so a frame mostly ends with the CPU in the loop and the DMA's words at
   and just after its pc: the two it had fetched still run the old way.
   Between calls the program puts the old words back. Result 0 counts the
   calls, result 1 is their checksum. */
#include "gba.h"

#define ADDS 24
#define TEXT_OF(x) #x
#define NUMBER_TEXT(x) TEXT_OF(x)

/* ADDS adds of one, n times. */
__attribute__((target("arm"), section(".iwram"), noinline)) uint32_t count_up(uint32_t n, uint32_t h) {
    __asm__ volatile(
        "1:\n\t"
        ".rept " NUMBER_TEXT(ADDS) "\n\t"
        "add %0, %0, #1\n\t"
        ".endr\n\t"
        "subs %1, %1, #1\n\t"
        "bne 1b\n\t"
        : "+r"(h), "+r"(n)
        :
        : "cc");
    return h;
}

/* Any add rd, rn, #1. */
#define ADD_ONE_MASK 0xFFF00FFFu
#define ADD_ONE 0xE2800001u

static volatile uint32_t add_two;

int main(void) {
    volatile uint32_t* code = (volatile uint32_t*)((uint32_t)count_up & ~1u);
    uint32_t at = 0;
    while (at < 64 && (code[at] & ADD_ONE_MASK) != ADD_ONE) ++at;
    const uint32_t add_one = code[at];
    add_two = add_one + 1u;
    REG_DMA3SAD = (uint32_t)&add_two;
    REG_DMA3DAD = (uint32_t)&code[at];
    /* ADDS words at every VBlank, the source fixed, the destination
       counting up from the first add each time, repeated. */
    REG_DMA3CNT = 0x97600000u | ADDS;
    uint32_t calls = 0, check = 0;
    for (;;) {
        check = count_up(1500, check) * 2654435761u;
        for (int i = 0; i < ADDS; ++i) code[at + i] = add_one;
        ++calls;
        test_report(0, calls);
        test_report(1, check);
    }
}
