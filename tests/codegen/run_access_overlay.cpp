/* The overlay header's count of a run member's access, built as an overlay
   is, for the test that holds it equal to the program's own. */
#include "overlay_runtime_arm.h"

extern "C" uint32_t overlay_run_access_cycles(uint32_t cyc, uint32_t width, uint32_t extra, uint32_t address,
                                              uint32_t pc, uint32_t thumb, uint32_t run) {
    return ovl_run_access_cycles(cyc, width, extra, address, pc, thumb, run);
}

/* The same count in a cartridge line, the prefetcher's setting known. */
extern "C" uint32_t overlay_line_access_cycles(uint32_t cyc, uint32_t width, uint32_t extra, uint32_t address,
                                               uint32_t pc, uint32_t thumb, uint32_t prefetch) {
    return runtime_line_access_cycles(cyc, width, extra, address, pc, thumb, prefetch);
}

/* The same header's load of cartridge bytes inside a run. */
extern "C" uint32_t overlay_run_keeps_rom(uint32_t address, uint32_t n) {
    return (uint32_t)ovl_run_keeps_rom(address, n);
}
extern "C" uint32_t overlay_run_rom_load(uint32_t kind, uint32_t address) { return ovl_run_rom_load(kind, address); }
