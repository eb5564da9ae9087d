/* A work-RAM loop whose callee rewrites the loop's head (loop_patch.s), many
   times over. Result 0: the checksum of the loops. */
#include "gba.h"

/* In IWRAM: out of a BL's reach from the cartridge. */
__attribute__((long_call)) uint32_t patch_loop(uint32_t seed);

int main(void) {
    uint32_t check = 0;
    for (uint32_t i = 0; i < 200; ++i) check = patch_loop(check + i);
    test_report(0, check);
    test_finish();
    for (;;) {
    }
}
