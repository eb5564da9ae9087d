/* An H-blank DMA rewrites one instruction of an IWRAM loop while the loop
   runs: every H-blank it copies a word into the loop's shift, and between
   calls the word flips between two shift amounts. The loop must go on with
   the new instruction from its next pass, however long it has been running.
   A second DMA flips an instruction in the middle of the loop, which the
   CPU has often fetched already when the DMA runs: that pass still runs
   the word it fetched. Result 0 counts the calls, result 1 is their
   checksum, result 2 the answer of a function that stores over its own
   next instructions. */
#include "gba.h"

#define N_WORDS 1024

static uint32_t table[N_WORDS];
static volatile uint32_t patch;
static volatile uint32_t patch2;

/* A hash of the words: a shift, a multiply and a load a word. */
__attribute__((target("arm"), section(".iwram"), noinline)) uint32_t fold(const uint32_t* words, uint32_t count,
                                                                        uint32_t h) {
    for (const uint32_t* end = words + count; words != end; ++words) h = (h ^ (h >> 13)) * 16777619u + *words;
    return h;
}

/* Stores over the next instruction and over the one after the next: both
   are already fetched, so they still run and the answer is 15. */
__attribute__((target("arm"), section(".iwram"), noinline)) uint32_t store_ahead(uint32_t word) {
    uint32_t r;
    __asm__ volatile(
        "mov %0, #1\n\t"
        "str %1, [pc, #-4]\n\t"
        "add %0, %0, #2\n\t"
        "str %1, [pc]\n\t"
        "add %0, %0, #4\n\t"
        "add %0, %0, #8\n\t"
        : "=&r"(r)
        : "r"(word)
        : "memory");
    return r;
}
#define ARM_NOP 0xE1A00000u /* mov r0, r0 */
#define STORE_AHEAD_WORDS 16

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
    /* The fifth instruction after the shift: an add whose shift the flip
       moves from lsl #3 to lsl #2. */
    const uint32_t mid = at + 5;
    const uint32_t add_lsl3 = code[mid];
    patch2 = add_lsl3;
    REG_DMA1SAD = (uint32_t)&patch2;
    REG_DMA1DAD = (uint32_t)&code[mid];
    REG_DMA1CNT = 0xA7400001u;
    volatile uint32_t* own = (volatile uint32_t*)((uint32_t)store_ahead & ~1u);
    uint32_t kept[STORE_AHEAD_WORDS];
    for (int i = 0; i < STORE_AHEAD_WORDS; ++i) kept[i] = own[i];
    uint32_t calls = 0, check = 0;
    for (;;) {
        test_report(2, store_ahead(ARM_NOP));
        /* Put back the two words it stored over. */
        for (int i = 0; i < STORE_AHEAD_WORDS; ++i)
            if (own[i] == ARM_NOP && kept[i] != ARM_NOP) own[i] = kept[i];
        check = fold(table, N_WORDS, check);
        patch = (calls & 1u) ? shift13 : shift13 ^ TO_LSR11;
        patch2 = (calls & 1u) ? add_lsl3 : add_lsl3 ^ 0x80u;
        ++calls;
        test_report(0, calls);
        test_report(1, check);
    }
}
