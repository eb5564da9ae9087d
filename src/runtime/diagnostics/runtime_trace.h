/* The runtime's own diagnostics on the guest thread: a ring of recent
   runtime events with abort tripwires, the per-instruction register
   fingerprint ring, and the IRQ and SWI logs. All are switched by
   environment variables and cost a flag test when off. */
#ifndef TOVA_RUNTIME_DIAGNOSTICS_RUNTIME_TRACE_H
#define TOVA_RUNTIME_DIAGNOSTICS_RUNTIME_TRACE_H

#include <stdint.h>

#include "runtime/diagnostics/runtime_switches.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    kTraceDispatch = 1,
    kTraceExchange = 2,
    kTraceSwi = 3,
    kTraceMemWrite = 4,
    kTraceBranch = 5,
    kTraceIrq = 6,
    kTraceCall = 7,
    kTraceMemRead = 8,
    kTraceCodeMismatch = 9,
};

#define RUNTIME_TRACE_CAPACITY 4096u
#define RUNTIME_FP_CAPACITY 0x800000u
#define RUNTIME_EXCEPTION_LOG_CAPACITY 0x20000u

typedef struct RuntimeTraceRecord {
    uint32_t seq;
    uint64_t cycles;
    uint32_t kind;
    uint32_t pc;
    uint32_t cpsr;
    uint32_t address;
    uint32_t value;
    uint32_t aux;
    uint32_t r0, r1, r2, r3, r4, r5, r12, r13, r14;
} RuntimeTraceRecord;

/* One fingerprint: 80 bytes, the "GFP1" file's record. */
typedef struct RuntimeFpRecord {
    uint64_t cycles;
    uint32_t pc;
    uint32_t cpsr;
    uint32_t r[16];
} RuntimeFpRecord;

typedef struct RuntimeIrqLogRecord {
    uint64_t cycle;
    uint32_t source;
    uint32_t ret;
    uint32_t cpsr;
    uint32_t from_halt;
} RuntimeIrqLogRecord;

typedef struct RuntimeSwiLogRecord {
    uint64_t cycle;
    uint32_t comment;
    uint32_t ret;
    uint32_t r0, r1, r2;
    uint32_t lr;
    uint32_t iwflags;
} RuntimeSwiLogRecord;

extern oxbow::RuntimeSwitch<int, oxbow::kSwitchTraceEnabled> g_runtime_trace_enabled;
extern oxbow::RuntimeSwitch<uint32_t, oxbow::kSwitchInsnTrace> g_runtime_insn_trace;
extern oxbow::RuntimeSwitch<uint32_t, oxbow::kSwitchBreakPc> g_runtime_break_pc;

void runtime_trace_event(uint32_t kind, uint32_t pc, uint32_t address, uint32_t value, uint32_t aux);
void runtime_trace_dump_recent(uint32_t n);
uint32_t runtime_trace_copy_recent(RuntimeTraceRecord* out, uint32_t n);
void runtime_trace_reset(void);

/* Records R15, CPSR, the cycle count and R0-R15; returns the ring's count. */
uint32_t runtime_insn_fp(void);
void runtime_fp_reset(void);
uint32_t runtime_fp_count(void);
uint32_t runtime_fp_save_file(const char* path);
uint32_t runtime_fp_save_tail_csv(const char* path, uint32_t n);
uint32_t runtime_fp_query_pc(uint32_t pc, uint32_t max, uint64_t* out);

void runtime_irq_log_record(uint32_t source, uint32_t ret, uint32_t cpsr, uint32_t from_halt);
uint32_t runtime_irq_log_count(void);
uint32_t runtime_irq_log_copy_recent(RuntimeIrqLogRecord* out, uint32_t n);
uint32_t runtime_irq_log_save_file(const char* path);
/* Called by SWI entry with the comment and return address. */
void runtime_swi_log_record(uint32_t comment, uint32_t ret);
uint32_t runtime_swi_log_count(void);
uint32_t runtime_swi_log_save_file(const char* path);

typedef struct GbaSymbol {
    uint32_t address;
    uint32_t size;
    const char* name;
} GbaSymbol;

const char* gba_symbol_lookup(uint32_t pc, uint32_t* offset);
const char* gba_data_symbol_lookup(uint32_t address, uint32_t* offset);
void gba_symbol_register_cart(const GbaSymbol* symbols, uint32_t count);
void gba_symbol_register_bios(const GbaSymbol* symbols, uint32_t count);
void gba_data_symbol_register_cart(const GbaSymbol* symbols, uint32_t count);

#ifdef __cplusplus
}

#include <cstddef>
#include <cstdint>

namespace oxbow {
// Ring sizes for tests: the fingerprint ring's capacity (1 to the default;
// frees the ring) and its allocator (null: calloc).
void runtime_fp_set_capacity(std::uint32_t records);
void runtime_fp_set_allocator(void* (*allocate)(std::size_t count, std::size_t size));
// Re-reads OXBOW_SWI_LOG at the next SWI and empties the IRQ and SWI logs.
void runtime_exception_logs_reset();
}  // namespace oxbow
#endif

#endif
