/* An H-blank DMA rewrites one instruction of an IWRAM loop while the loop
   runs: every H-blank it copies a word into the loop's shift, and between
   calls the word flips between two shift amounts. The loop must go on with
   the new instruction from its next pass, however long it has been running.
   A second DMA flips an instruction in the middle of the loop, which the
   CPU has often fetched already when the DMA runs: that pass still runs
   the word it fetched. Result 0 counts the calls, result 1 is their
   checksum, result 2 the answer of a function that stores over its own
   next instructions, result 3 that of one that stores, through a register,
   over an instruction it has not fetched yet among plain computing ones,
   result 4 that of one whose DMA does so before a jump into the line,
   result 5 that of one that stores over the two words after its store and
   the one after them, where another work-RAM function has those words. */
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
/* Stores over the fourth instruction after the store, which it has not
   fetched yet: the new word runs. With the add of 16 made an add of 32 the
   answer is 51, else 35. */
__attribute__((target("arm"), section(".iwram"), noinline)) uint32_t store_in_line(uint32_t word) {
    uint32_t r, at;
    __asm__ volatile(
        "mov %0, #1\n\t"
        "adr %1, 2f\n\t"
        "add %0, %0, #2\n\t"
        "str %2, [%1]\n\t"
        "add %0, %0, %0\n\t"
        "add %0, %0, #4\n\t"
        "add %0, %0, #8\n\t"
        "2: add %0, %0, #16\n\t"
        "add %0, %0, #1\n\t"
        : "=&r"(r), "=&r"(at)
        : "r"(word)
        : "memory");
    return r;
}
/* Starts DMA 3 (set up to copy one word over the add of 16), then jumps
   into a line of computing instructions that runs the new word: 40 with the
   add of 16 made an add of 32, else 24. */
__attribute__((target("arm"), section(".iwram"), noinline)) uint32_t dma_in_line(uint32_t cnt) {
    uint32_t r, io;
    __asm__ volatile(
        "mov %0, #1\n\t"
        "mov %1, #0x04000000\n\t"
        "str %2, [%1, #0xDC]\n\t"
        "b 1f\n\t"
        "1: add %0, %0, #2\n\t"
        "add %0, %0, #4\n\t"
        "add %0, %0, #1\n\t"
        "add %0, %0, #16\n\t"
        "add %0, %0, #0\n\t"
        : "=&r"(r), "=&r"(io)
        : "r"(cnt)
        : "memory");
    return r;
}

/* Stores three words over the ones after its store: the first two are
   already fetched and run as they were, the third runs as stored. With
   the words of stm_twin the answer is 1+2+4+128+16 = 151; 241 would be
   the twin's own answer, the fetched words run as stored. */
__attribute__((target("arm"), section(".iwram"), naked, noinline)) uint32_t stm_over_fetched(uint32_t a, uint32_t b,
                                                                                         uint32_t c) {
    __asm__(
        "mov r3, #1\n\t"
        "adr r12, 1f\n\t"
        "stmia r12, {r0, r1, r2}\n\t"
        "1: add r3, r3, #2\n\t"
        "add r3, r3, #4\n\t"
        "add r3, r3, #8\n\t"
        "add r3, r3, #16\n\t"
        "mov r0, r3\n\t"
        "bx lr\n\t");
}
/* stm_over_fetched with the three words it stores: where they are stored
   over it, this function's words are the words there. */
__attribute__((target("arm"), section(".iwram"), naked, noinline)) uint32_t stm_twin(uint32_t a, uint32_t b,
                                                                                 uint32_t c) {
    __asm__(
        "mov r3, #1\n\t"
        "adr r12, 1f\n\t"
        "stmia r12, {r0, r1, r2}\n\t"
        "1: add r3, r3, #32\n\t"
        "add r3, r3, #64\n\t"
        "add r3, r3, #128\n\t"
        "add r3, r3, #16\n\t"
        "mov r0, r3\n\t"
        "bx lr\n\t");
}
#define STM_FIRST 3 /* the first word stored over */

/* The first add rd, rd, #16 (rd = rn) of a function's words. */
#define ADD16_MASK 0xFFF00FFFu
#define ADD16 0xE2800010u
static uint32_t add16_at(volatile const uint32_t* code) {
    uint32_t i = 0;
    while (i < 32 && ((code[i] & ADD16_MASK) != ADD16 || ((code[i] >> 12) & 15u) != ((code[i] >> 16) & 15u))) ++i;
    return i;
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
    volatile uint32_t* line = (volatile uint32_t*)((uint32_t)store_in_line & ~1u);
    const uint32_t add16 = add16_at(line);
    const uint32_t add16_word = line[add16];
    volatile uint32_t* dma_line = (volatile uint32_t*)((uint32_t)dma_in_line & ~1u);
    const uint32_t dma_add16 = add16_at(dma_line);
    const uint32_t dma_add16_word = dma_line[dma_add16];
    static volatile uint32_t dma_word;
    volatile uint32_t* over = (volatile uint32_t*)((uint32_t)stm_over_fetched & ~1u);
    volatile uint32_t* twin = (volatile uint32_t*)((uint32_t)stm_twin & ~1u);
    uint32_t over_kept[3], twin_words[3];
    for (int i = 0; i < 3; ++i) {
        over_kept[i] = over[STM_FIRST + i];
        twin_words[i] = twin[STM_FIRST + i];
    }
    uint32_t calls = 0, check = 0;
    for (;;) {
        test_report(2, store_ahead(ARM_NOP));
        test_report(3, store_in_line(add16_word ^ 0x30u));
        line[add16] = add16_word;
        dma_word = dma_add16_word ^ 0x30u;
        REG_DMA3SAD = (uint32_t)&dma_word;
        REG_DMA3DAD = (uint32_t)&dma_line[dma_add16];
        /* One word, now. */
        test_report(4, dma_in_line(0x84000001u));
        dma_line[dma_add16] = dma_add16_word;
        test_report(5, stm_over_fetched(twin_words[0], twin_words[1], twin_words[2]));
        for (int i = 0; i < 3; ++i) over[STM_FIRST + i] = over_kept[i];
        /* Stores its own words: nothing changes. */
        stm_twin(twin_words[0], twin_words[1], twin_words[2]);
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
