/* The overlay header's in-place forms, built as an overlay is (its own
   headers only), for the test that holds them to the runtime's answers. */
#include "overlay_runtime_arm.h"

const GbaOverlayCallbacks* g_ovl = 0;

extern "C" {
uint32_t ovlf_read(uint32_t address, uint32_t n) { return ovl_read(address, n); }
void ovlf_write(uint32_t address, uint32_t value, uint32_t n) { ovl_write(address, value, n); }
/* A block transfer in the overlay's form, and in its word-by-word one. */
uint32_t ovlf_block(uint32_t load, uint32_t address, uint32_t list, uint32_t pc, uint32_t* cyc) {
    const uint32_t cart = (pc >> 24) >= 8u;
    return ovl_block(load, address, list, pc, 1u, cart, cyc);
}
uint32_t ovlf_block_words(uint32_t load, uint32_t address, uint32_t list, uint32_t pc, uint32_t* cyc) {
    const uint32_t cart = (pc >> 24) >= 8u;
    return runtime_block_c(load, address, list, pc, 1u, cart, cyc);
}
/* Whether each front answers in place (a tick that does moves the counters). */
int ovlf_tick_in_place(uint32_t n) { return ovl_tick_in_place(g_ovl->work_ram->tick_switches, n); }
int ovlf_yield_in_place(void) { return ovl_yield_in_place(); }
int ovlf_step_in_place(uint32_t n, uint32_t next) { return ovl_step_in_place(n, next); }
}
