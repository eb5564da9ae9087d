// Inline fronts of the two calls translated code makes around every guest
// instruction. Each answers only when the plain state shows the full
// function would do nothing beyond what it does here; otherwise it calls the
// full function, so the result is always the full function's.
#pragma once

#include <stdint.h>

#include <bit>
#include <cstring>

#include "gba/bus/gba_waitstates.h"
#include "gba/io/gba_io.h"
#include "runtime/arm/cpu_helpers.h"
#include "runtime/arm/dispatch.h"
#include "runtime/bridge/bus_bridge.h"
#include "runtime/bridge/device_tick.h"
#include "runtime/bridge/yield.h"
#include "runtime/diagnostics/cycle_probe.h"
#include "runtime/diagnostics/pc_sampler.h"
#include "runtime/diagnostics/runtime_trace.h"

namespace oxbow {

static_assert(std::endian::native == std::endian::little, "guest words are read in place");

template <class T>
inline uint64_t runtime_switch_bits(T* p) { return reinterpret_cast<uintptr_t>(p); }

// runtime_should_yield: no sampler to publish to, no stop, no session slice,
// no firmware latch to refresh, no forced-interpretation hook, no frame
// boundary pending, no watchdog or break address, not halted. The switches
// are one word's bits (runtime_switches.h).
// extra: more switch bits a caller needs off too, asked on the same read.
inline uint64_t runtime_yield_switches(uint32_t extra = 0) {
    return runtime_switches_on(kYieldSwitches | extra) | (g_runtime_vblank_starts ^ g_runtime_yielded_vblank_start);
}

inline bool runtime_yield_answers_in_place(uint32_t extra = 0) {
    const gba::GbaIo* io = g_active_io;
    return runtime_yield_switches(extra) == 0 && g_cpu.R[15] > 0x3FFFu && !(io && io->halted);
}

inline int runtime_should_yield_inline() {
    if (runtime_yield_answers_in_place()) return 0;
    return runtime_should_yield();
}

// runtime_tick: a plain machine whose event budget outlasts n, with no DMA
// debt, no interrupt to take and no halt to end, only moves its counters.
// Its tests come in two parts, the machine's (the tick switches and the
// cycle probe) and the step's (debt, halt, budget, interrupt), so a tick
// that is due on a plain machine can skip the first part's work.
inline uint64_t runtime_tick_machine_switches() { return runtime_switches_on(kTickSwitches) | g_cycle_probe_hi; }
inline uint32_t runtime_tick_step_switches(const gba::GbaIo& io) { return io.dma_steal | io.halted; }
inline bool runtime_tick_budget_in_place(const gba::GbaIo& io, uint64_t n) {
    return g_event_budget > static_cast<int64_t>(n) && ((g_cpu.cpsr & CPSR_I_BIT) || !io.irq_pending());
}

inline uint64_t runtime_tick_switches(const gba::GbaIo& io) {
    return runtime_tick_machine_switches() | runtime_tick_step_switches(io);
}

inline bool runtime_tick_answers_in_place(uint64_t n) {
    const gba::GbaIo* io = g_active_whole_io;
    return io && runtime_tick_switches(*io) == 0 && !g_host_service_hook && runtime_tick_budget_in_place(*io, n);
}

inline void runtime_tick_counters(uint64_t n) {
    g_runtime_cycles += n;
    g_pending_cycles += n;
    g_event_budget -= static_cast<int64_t>(n);
}

inline void runtime_tick_inline(uint32_t n) {
    if (runtime_tick_answers_in_place(n)) {
        runtime_tick_counters(n);
        return;
    }
    runtime_tick(n);
}

// A run of instructions that compute on registers and reach only work RAM
// changes none of the state the two checks above read, except the budget
// the ticks spend. When both answer in place at the run's start, with no
// trace, read override or bus observer to call, every later check of the run
// answers in place as long as the budget outlasts the cycles charged so far:
// the run skips the checks and charges its cycles once, when it ends or
// leaves (before any other access, or where the budget would run out).
// Out of line: a copy at every run's start would cost more code than the call
// (the body apart, for the one out-of-line opening that makes it inline).
template <bool WaitsLent = false>
inline int runtime_run_fits_body() {
    const gba::GbaIo* io = g_active_whole_io;
    if (!io) return 0;
    gba::BusWriteObserver* const* observer = g_active_observer_slot;
    const uint64_t off = runtime_switches_on(kRunFitsSwitches) | io->dma_steal | io->halted |
                         (g_runtime_vblank_starts ^ g_runtime_yielded_vblank_start) |
                         runtime_switch_bits(*observer) |
                         (WaitsLent ? runtime_switch_bits(*g_active_waits_slot) ^ runtime_switch_bits(&g_runtime_waits) : 0);
    return off == 0 && g_cpu.R[15] > 0x3FFFu && g_event_budget > 0 &&
           ((g_cpu.cpsr & CPSR_I_BIT) || !io->irq_pending());
}
__attribute__((noinline)) inline int runtime_run_fits_inline() { return runtime_run_fits_body(); }

// A generated run's members read the waits from g_runtime_waits, so one
// starts only while the active machine's table is lent there (set_active_bus
// lends it; nothing a run does can move the loan): runtime_run_fits_body<true>.
inline bool runtime_run_waits_lent() { return *g_active_waits_slot == &g_runtime_waits; }

// The two fronts out of line, for run members, which mostly skip them.
int runtime_should_yield_front();
void runtime_tick_front(uint32_t n);

// Generated code's tick: one of no cycles changes nothing in any of the
// tick's forms, so none is made (the tick after a call's return has none left).
inline void gen_tick(uint32_t n) {
    if (n) runtime_tick_front(n);
}

// Work RAM: the accesses a run keeps its skipped checks across.
inline bool runtime_run_keeps(uint32_t address) { return (address >> 24) - 2u < 2u; }

// runtime_mem_cycles: the active machine's wait table, 1 without a machine.
inline uint32_t runtime_mem_cycles_inline(uint32_t address, uint32_t width, int sequential) {
    return gba::waits_access_cycles(**g_active_waits_slot, address, static_cast<uint8_t>(width), sequential != 0);
}

// The head after an access that takes one slot, whose next fetch is at
// fetch: fetch + 2 * buffered, which is where it was for an even distance,
// one lower for an odd one, at fetch beyond 15.
inline void runtime_prefetch_one_slot_head(uint32_t fetch) {
    const uint32_t distance = g_runtime_waits.prefetch_head - fetch;
    if (distance > 15)
        g_runtime_waits.prefetch_head = fetch;
    else if (distance & 1u)
        g_runtime_waits.prefetch_head -= 1;
}

// runtime_prefetch_stall_delta itself. A shadow tick reads the table but
// leaves the prefetcher's head where it was. With OneSlot, an access that
// would take more than one of the prefetcher's slots (data cycles above one
// sequential wait plus one) is left to the out-of-line count, so only the
// common case is inline where it is used. With NoShadow the caller knows no
// shadow tick runs. The charge form adds the correction to base, so a
// caller whose base and data cycles differ by a constant gets the one-slot
// sum without the wait in it.
template <bool OneSlot = false, bool NoShadow = false>
inline int32_t runtime_prefetch_charge_inline(int32_t base, int32_t data_cycles, uint32_t pc, int thumb) {
    const RuntimeWaitTable* t = &g_runtime_waits;
    const uint32_t region = pc >> 24;
    if (region < 8 || region > 13 || !t->prefetch_enabled) return base;
    const int32_t s = t->s16[region];
    // One slot: the access ends before the prefetcher's next halfword would.
    const bool one_slot = data_cycles <= s + 1;
    if constexpr (OneSlot)
        if (!one_slot) return base + (runtime_prefetch_stall_delta)(data_cycles, pc, thumb);
    const uint32_t fetch = pc + (thumb ? 4u : 8u);
    const uint32_t distance = t->prefetch_head - fetch;
    const uint32_t buffered = distance < 16 ? distance / 2 : 0;
    const int32_t n = t->n16[region];
    uint32_t k = 1;
    int32_t used = data_cycles;
    if (!OneSlot && !one_slot) {
        const uint32_t free_slots = 8 - buffered;
        int32_t g = s + 1;
        while (k < free_slots && data_cycles > g) {
            ++k;
            g = static_cast<int32_t>(k) * s + 1;
        }
        if (data_cycles > g) used = g;
    }
    if (NoShadow || !g_runtime_shadow_tick) {
        if (OneSlot || one_slot) {
            runtime_prefetch_one_slot_head(fetch);
        } else {
            g_runtime_waits.prefetch_head = fetch + 2 * (buffered + k - 1);
        }
    }
    return (base - used) + (s - n);
}

template <bool OneSlot = false, bool NoShadow = false>
inline int32_t runtime_prefetch_stall_delta_inline(int32_t data_cycles, uint32_t pc, int thumb) {
    return runtime_prefetch_charge_inline<OneSlot, NoShadow>(0, data_cycles, pc, thumb);
}

// With the bridge's own code view, bytes that lie whole inside one work RAM
// mirror are read in place; null otherwise.
__attribute__((always_inline)) inline const uint8_t* runtime_native_ram_code_in_place(uint32_t address,
                                                                                     uint32_t length) {
    const uint32_t page = address >> 24;
    const uint8_t* ram = page == 3 ? g_active_iwram : page == 2 ? g_active_ewram : nullptr;
    if (!ram || g_runtime_ram_code_view != g_bridge_code_view) return nullptr;
    const uint32_t mask = page == 3 ? 0x7FFFu : 0x3FFFFu;
    const uint32_t o = address & mask;
    return o + length <= mask + 1 ? ram + o : nullptr;
}

// The word of Length bytes at at, one load: guest memory is little-endian
// like the host.
template <uint32_t Length>
__attribute__((always_inline)) inline uint32_t runtime_native_ram_word(const uint8_t* at) {
    static_assert(Length == 2 || Length == 4, "instructions are halfwords or words");
    if constexpr (Length == 2) {
        uint16_t v;
        std::memcpy(&v, at, 2);
        return v;
    } else {
        uint32_t v;
        std::memcpy(&v, at, 4);
        return v;
    }
}

// A work-RAM block's bytes in place, looked up once on entry for the checks
// of all its instructions: null where the checks must ask the full function.
// The lookup holds while the takeover generation stands, since every change
// of the active machine or the code view moves it. The checks run before
// every instruction of work-RAM code: a call and a byte loop there were a
// fifth of such a game's frame.
// Each check is one compare: a view without bytes holds a generation the
// counter never reaches, and the bytes' host address less the block's guest
// one, so a guest address is one add away from its byte.
struct RuntimeRamBlockView {
    uintptr_t origin;
    uint64_t generation;
};

inline constexpr uint64_t kRuntimeRamNoView = ~uint64_t{0};

__attribute__((always_inline)) inline RuntimeRamBlockView runtime_ram_block_view(uint32_t base, uint32_t length) {
    const uint8_t* code = runtime_native_ram_code_in_place(base, length);
    if (!code) return {0, kRuntimeRamNoView};
    return {reinterpret_cast<uintptr_t>(code) - base, g_runtime_takeover_generation};
}

// Whether the view answers: its generation still stands. Its checks test
// this alone, not the byte pointer (never null for a view that answers).
__attribute__((always_inline)) inline bool runtime_ram_block_view_stands(const RuntimeRamBlockView& v) {
    return v.generation == g_runtime_takeover_generation;
}

__attribute__((always_inline)) inline const uint8_t* runtime_ram_block_view_bytes(const RuntimeRamBlockView& v,
                                                                                  uint32_t address) {
    return reinterpret_cast<const uint8_t*>(v.origin + address);
}

template <uint32_t Length>
__attribute__((always_inline)) inline int runtime_ram_block_view_matches(const RuntimeRamBlockView& v,
                                                                         uint32_t address, uint32_t expected) {
    if (__builtin_expect(runtime_ram_block_view_stands(v), 1))
        return runtime_native_ram_word<Length>(runtime_ram_block_view_bytes(v, address)) == expected;
    return runtime_native_ram_instruction_matches(address, expected, Length);
}

// The Words words of Length bytes from at against first, second, third.
template <uint32_t Length, uint32_t Words>
__attribute__((always_inline)) inline int runtime_native_ram_words_match(const uint8_t* at, uint32_t first,
                                                                        uint32_t second, uint32_t third) {
    static_assert(Words >= 1 && Words <= 3, "a refill fetches one to three words");
    uint32_t differ = runtime_native_ram_word<Length>(at) ^ first;
    if constexpr (Words > 1) differ |= runtime_native_ram_word<Length>(at + Length) ^ second;
    if constexpr (Words > 2) differ |= runtime_native_ram_word<Length>(at + 2 * Length) ^ third;
    return differ == 0;
}

// n bytes of the block from address against expect, in one compare: a run
// checks the words its members fetch once where it starts. False where the
// view cannot answer; the members then check their own words.
__attribute__((always_inline)) inline int runtime_ram_block_view_span_matches(const RuntimeRamBlockView& v,
                                                                             uint32_t address, const uint8_t* expect,
                                                                             uint32_t n) {
    if (!runtime_ram_block_view_stands(v)) return 0;
    const uint8_t* at = runtime_ram_block_view_bytes(v, address);
    // n is a constant in the emitted text: the compiler unrolls the pieces.
    // Pieces of 16 bytes, the last one ending at n (it may overlap the one
    // before: bytes compared twice compare the same).
    if (n >= 16) {
        typedef uint64_t Piece __attribute__((vector_size(16)));
        Piece a, b;
        std::memcpy(&a, at + n - 16, 16);
        std::memcpy(&b, expect + n - 16, 16);
        Piece differ = a ^ b;
#pragma GCC unroll 16
        for (uint32_t i = 0; i + 16 < n; i += 16) {
            std::memcpy(&a, at + i, 16);
            std::memcpy(&b, expect + i, 16);
            differ |= a ^ b;
        }
        return (differ[0] | differ[1]) == 0;
    }
    uint64_t differ = 0;
    uint32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t a = 0, b = 0;
        std::memcpy(&a, at + i, 8);
        std::memcpy(&b, expect + i, 8);
        differ |= a ^ b;
    }
    for (; i + 2 <= n; i += 2) {
        uint16_t a = 0, b = 0;
        std::memcpy(&a, at + i, 2);
        std::memcpy(&b, expect + i, 2);
        differ |= static_cast<uint16_t>(a ^ b);
    }
    return differ == 0;
}

// A store a work-RAM block's run keeps its checked words across: one to work
// RAM that can write no byte of the block [base, base + length), in any of
// its mirrors. Any other store leaves the run, so the words are checked
// again at each fetch after it.
__attribute__((always_inline)) inline bool runtime_ram_run_keeps_store(uint32_t address, uint32_t base,
                                                                   uint32_t length) {
    if (!runtime_run_keeps(address)) return false;
    if ((address >> 24) != (base >> 24)) return true;
    const uint32_t mask = (base >> 24) == 3u ? 0x7FFFu : 0x3FFFFu;
    // Work RAM drops the low address bits of halfwords and words: every
    // width writes inside the aligned word [address & ~3, +4), and that word
    // reaches the block when it starts less than 4 below the block's start.
    return (((address & ~3u) - base + 3u) & mask) >= length + 3u;
}

template <uint32_t Length, uint32_t Words>
__attribute__((always_inline)) inline int runtime_ram_block_view_refill_matches(const RuntimeRamBlockView& v,
                                                                                uint32_t address, uint32_t first,
                                                                                uint32_t second, uint32_t third) {
    if (__builtin_expect(runtime_ram_block_view_stands(v), 1))
        return runtime_native_ram_words_match<Length, Words>(runtime_ram_block_view_bytes(v, address), first, second,
                                                             third);
    return runtime_native_ram_refill_matches(address, Length, Words, first, second, third);
}

}  // namespace oxbow
