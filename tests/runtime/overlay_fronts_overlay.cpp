/* The overlay header's forms, built as an overlay is (its own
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
/* The tick, the step and a frame's opening as generated code names them. */
void ovlf_tick(uint32_t n) { runtime_tick(n); }
int ovlf_step(uint32_t n, uint32_t next) { return tova_gen_step(n, next); }
int ovlf_open(uint32_t pc) { return tova_gen_open(pc); }
/* A cartridge function's entry as its lines make it (run: its first frame
   opens a run), and as the unit joins them: out is -2 where the function
   returned at once, else what the run has left (0: none). */
void ovlf_entry_lines(uint32_t pc, uint32_t thumb, uint32_t run, int64_t* out) {
    uint32_t _run = 0u;
    int64_t _racc = 0;
    *out = -2;
    if (gba_mod_function_entry(pc, thumb, &g_cpu)) return;
    if (g_runtime_fn_entry_hook) g_runtime_fn_entry_hook(pc);
    if (run) {
        g_cpu.R[15] = pc;
        RUNTIME_RUN_OPEN(_run, _racc);
    } else if (tova_gen_open(pc)) {
        return;
    }
    *out = _run ? _racc : 0;
}
void ovlf_entry_joined(uint32_t pc, uint32_t thumb, uint32_t run, int64_t* out) {
    uint32_t _run = 0u;
    int64_t _racc = 0;
    *out = -2;
    if (gba_mod_function_entry(pc, thumb, &g_cpu)) return;
    if (run) {
        RUNTIME_RUN_ENTER(_run, _racc, pc);
    } else if (tova_ovl_enter(pc)) {
        return;
    }
    *out = _run ? _racc : 0;
}
/* A run opened as a member opens it, then a member's store of value at
   address and its load from load, then the run left (ran: 0 where none). */
void ovlf_run_store_load(uint32_t address, uint32_t value, uint32_t load, uint32_t* ran, uint32_t* loaded) {
    uint32_t _run = 0u;
    int64_t _racc = 0;
    *ran = 0u;
    RUNTIME_RUN_OPEN(_run, _racc);
    if (!_run) return;
    runtime_run_store(4u, address, value, g_cpu.R[15], _run);
    *loaded = runtime_run_load(RUNTIME_LDR, load, _run);
    RUNTIME_RUN_LEAVE(_run, _racc);
    *ran = 1u;
}
}
