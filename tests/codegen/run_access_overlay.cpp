/* The overlay header's count of a run member's access, built as an overlay
   is, for the test that holds it equal to the program's own. */
#include "overlay_runtime_arm.h"

extern "C" uint32_t overlay_run_access_cycles(uint32_t cyc, uint32_t width, uint32_t extra, uint32_t address,
                                              uint32_t pc, uint32_t thumb, uint32_t run) {
    return ovl_run_access_cycles(cyc, width, extra, address, pc, thumb, run);
}
