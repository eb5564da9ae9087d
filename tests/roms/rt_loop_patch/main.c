/* Work-RAM loops whose code changes under them, many times over: a callee
   rewrites its loop's head (loop_patch.s), a DMA rewrites a word of the loop
   it falls into (dma_fall_in.s), a store rewrites the head of the loop right
   after it (head_store.s). Results 0-2: each one's checksum. */
#include "gba.h"

/* In IWRAM: out of a BL's reach from the cartridge. */
__attribute__((long_call)) uint32_t patch_loop(uint32_t seed);
__attribute__((long_call)) uint32_t dma_fall_loop(uint32_t seed);
__attribute__((long_call)) uint32_t head_store_loop(uint32_t seed);

int main(void) {
    uint32_t check = 0;
    for (uint32_t i = 0; i < 200; ++i) check = patch_loop(check + i);
    test_report(0, check);
    check = 0;
    for (uint32_t i = 0; i < 4; ++i) check = dma_fall_loop(check + i);
    test_report(1, check);
    check = 0;
    for (uint32_t i = 0; i < 20; ++i) check = head_store_loop(check + i);
    test_report(2, check);
    test_finish();
    for (;;) {
    }
}
