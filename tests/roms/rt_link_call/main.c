/* Calls made the way ARM code calls code of either set (link_call.s), many
   times over. Result 0: the checksum of the calls. */
#include "gba.h"

/* In IWRAM: out of a BL's reach from the cartridge. */
__attribute__((long_call)) uint32_t link_calls(uint32_t seed);

int main(void) {
    uint32_t check = 0;
    for (uint32_t i = 0; i < 200; ++i) check = link_calls(check + i);
    test_report(0, check);
    test_finish();
    for (;;) {
    }
}
