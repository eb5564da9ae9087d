/* An H-blank DMA rewrites one instruction of an IWRAM loop while the loop
   runs: every H-blank it copies a word into the loop's shift, and between
   calls the word flips between two shift amounts. The loop must go on with
   the new instruction from its next pass, however long it has been running.
   Result 0 counts the calls, result 1 is their checksum. */
#include "gba.h"

#define N_WORDS 1024

static uint32_t table[N_WORDS];
static volatile uint32_t patch;

/* A hash of the words: a shift, a multiply and a load a word. */
__attribute__((target("arm"), section(".iwram"), noinline)) uint32_t fold(const uint32_t* words, uint32_t count,
                                                                        uint32_t h) {
    for (const uint32_t* end = words + count; words != end; ++words) h = (h ^ (h >> 13)) * 16777619u + *words;
    return h;
}

/* Any eor rd, rn, rm, lsr #13; the patch makes it lsr #11. */
#define EOR_LSR13_MASK 0x0FE00FF0u
#define EOR_LSR13 0x002006A0u
#define TO_LSR11 0x300u

int main(void) {
    for (int i = 0; i < N_WORDS; ++i) table[i] = (uint32_t)i * 2654435761u;
    volatile uint32_t* code = (volatile uint32_t*)((uint32_t)fold & ~1u);
    uint32_t at = 0;
    while (at < 64 && (code[at] & EOR_LSR13_MASK) != EOR_LSR13) ++at;
    const uint32_t shift13 = code[at];
    patch = shift13;
    REG_DMA0SAD = (uint32_t)&patch;
    REG_DMA0DAD = (uint32_t)&code[at];
    /* One word at every H-blank, both addresses fixed, repeated. */
    REG_DMA0CNT = 0xA7400001u;
    uint32_t calls = 0, check = 0;
    for (;;) {
        check = fold(table, N_WORDS, check);
        patch = (calls & 1u) ? shift13 : shift13 ^ TO_LSR11;
        ++calls;
        test_report(0, calls);
        test_report(1, check);
    }
}
