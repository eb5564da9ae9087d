/* The bus bridge: the C entries through which translated code reaches guest
   memory and cycle counts, and the active-machine pointers behind them. */
#ifndef TOVA_RUNTIME_BRIDGE_BUS_BRIDGE_H
#define TOVA_RUNTIME_BRIDGE_BUS_BRIDGE_H

#include <stdint.h>

#include "runtime/diagnostics/runtime_switches.h"

#include "gba/bus/runtime_wait_table.h"

#ifdef __cplusplus
extern "C" {
#endif

extern uint64_t g_runtime_cycles;
extern RuntimeWaitTable g_runtime_waits;
extern uint64_t g_idle_disturb_epoch;
extern uint32_t g_last_mmio_read_pc;
extern uint32_t g_last_mmio_read_addr;
extern uint32_t g_last_mmio_read_width;
extern oxbow::RuntimeSwitch<int, oxbow::kSwitchSessionExecution> g_session_execution;
extern oxbow::RuntimeSwitch<int, oxbow::kSwitchShadowTick> g_runtime_shadow_tick;
extern uint64_t g_runtime_shadow_cycles;

typedef int (*RuntimeBusReadOverride)(uint32_t pc, uint32_t address, uint32_t width,
                                      uint32_t value, uint32_t* out);
extern oxbow::RuntimeSwitch<RuntimeBusReadOverride, oxbow::kSwitchBusReadOverride> g_runtime_bus_read_override;

uint32_t bus_read_u32(uint32_t address);
uint32_t bus_read_u16(uint32_t address);
uint32_t bus_read_u8(uint32_t address);
void bus_write_u32(uint32_t address, uint32_t value);
void bus_write_u16(uint32_t address, uint32_t value);
void bus_write_u8(uint32_t address, uint32_t value);

uint32_t runtime_mem_cycles(uint32_t address, uint32_t width, int sequential);
uint32_t runtime_mul_cycles(uint32_t rs, int is_signed, uint32_t base);
int32_t runtime_prefetch_stall_delta(int32_t data_cycles, uint32_t pc, int thumb);

#ifdef __cplusplus
// Whether the active console serves its firmware natively (no image to run).
int runtime_firmware_is_native(void);
// Leaves the active console's firmware-read flag as a fetch at pc does, for
// code that hands the CPU over at pc without fetching there.
void runtime_note_fetch_pc(uint32_t pc);
}

namespace gba {
class BusWriteObserver;
class GbaBus;
class GbaIo;
class GbaPpu;
}  // namespace gba

namespace oxbow {
// Works out again g_active_whole_io from the three parts below.
void runtime_active_machine_update();
template <class T>
using ActiveMachinePart = RuleInput<T, runtime_active_machine_update>;

// The active machine's I/O and picture processor, for the inline fast paths
// of translated code (null when no machine is active).
extern ActiveMachinePart<gba::GbaIo*> g_active_io;
extern ActiveMachinePart<gba::GbaPpu*> g_active_ppu_ptr;
// The active machine's bus; set only by set_active_bus.
extern gba::GbaBus* g_active_bus_ptr;
// Where the active machine keeps its wait table pointer; without a machine,
// a table of no waits (every access one cycle). Never null.
extern RuntimeWaitTable* const* g_active_waits_slot;
// Where the active machine keeps its bus observer (null without a machine).
extern ActiveMachinePart<gba::BusWriteObserver* const*> g_active_observer_slot;
// g_active_io while the picture processor and the observer slot are set too,
// otherwise null: the fronts' one test for a whole machine.
extern gba::GbaIo* g_active_whole_io;
// The active machine's work RAM (null without one) and the code view the
// bridge installs, which reads it.
extern const uint8_t* g_active_ewram;
extern const uint8_t* g_active_iwram;
extern const uint8_t* (*const g_bridge_code_view)(uint32_t address, uint32_t length);

// A store to I/O (region 4) made by the instruction at pc, on the bus as
// bus_write_u*. One that rewrites the waits changes the wait of the fetch
// after the instruction, which its cycles counted at the old ones: the
// difference is returned (modulo 2^32), for the instruction's own tick.
template <unsigned N>
uint32_t bus_code_store_io(uint32_t address, uint32_t value, uint32_t pc);
// That difference (signed) onto the cycle counters, as a tick of it would
// count it, for an instruction whose cycles were counted before its store.
// Only while no other access of the instruction follows.
void runtime_tick_owed(uint32_t n);

void set_active_bus(gba::GbaBus* bus);
void set_active_ppu(gba::GbaPpu* ppu);
inline gba::GbaBus* active_bus() { return g_active_bus_ptr; }
inline gba::GbaPpu* active_ppu() { return g_active_ppu_ptr; }
}  // namespace oxbow
#endif

#endif
