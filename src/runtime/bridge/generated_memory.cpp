// Generated code's loads, stores and block transfers outside runs
// (overlay_memory.h): the wait, the prefetcher's correction, a store's
// trace and the access in one call, in the order the separate steps made
// them.
#define TOVA_GEN_MEMORY_IN_RUNTIME 1
#include "selfheal/codegen/overlay_memory.h"

#include <bit>

#include "runtime/bridge/inline_fast_paths.h"
#include "selfheal/codegen/overlay_prefetch.h"

namespace oxbow {
namespace {

constexpr uint32_t kThumb = 1u;
constexpr uint32_t kCart = 2u;

constexpr uint32_t load_width(uint32_t kind) {
    return kind == RUNTIME_LDR ? 4u : (kind == RUNTIME_LDRB || kind == RUNTIME_LDRSB) ? 1u : 2u;
}

// The prefetcher's correction of an access of `cycles` whose address test
// reads `address` (a block's lowest), added to them: runtime_prefetch_adjust
// of overlay_runtime_arm.h, for cartridge code only (Extra: a load's
// internal cycle).
template <uint32_t Extra, uint32_t Flags>
inline uint32_t corrected(uint32_t cycles, uint32_t address, uint32_t pc) {
    if (!(Flags & kCart) || address > 0x07FFFFFFu || !g_runtime_waits.prefetch_enabled) return cycles;
    return cycles + static_cast<uint32_t>(gen_prefetch_stall_delta(static_cast<int32_t>(cycles + Extra), pc, Flags & kThumb));
}

template <uint32_t Width, uint32_t Extra, uint32_t Flags>
inline uint32_t access_cycles(uint32_t address, uint32_t pc) {
    return corrected<Extra, Flags>(runtime_mem_cycles_inline(address, Width, 0), address, pc);
}

// A store with no run: its trace, then bus_write_u*'s own steps (its
// work-RAM case first), one to I/O as the instruction's own
// (bus_code_store_io). What the fetch after it waits more.
template <uint32_t Width>
inline uint32_t plain_store(uint32_t address, uint32_t value, uint32_t pc) {
    const uint32_t v = Width == 4 ? value : Width == 2 ? (value & 0xFFFFu) : (value & 0xFFu);
    if (g_runtime_trace_enabled) runtime_trace_event(kTraceMemWrite, pc, address, v, Width);
    if (bus_write_work_ram<Width>(address, v)) return 0;
    if ((address >> 24) == 4u) return bus_code_store_io<Width>(address, v, pc);
    if constexpr (Width == 1) bus_write_u8(address, v);
    if constexpr (Width == 2) bus_write_u16(address, v);
    if constexpr (Width == 4) bus_write_u32(address, v);
    return 0;
}

}  // namespace

template <uint32_t Kind, uint32_t Flags>
uint64_t gen_load(uint32_t address, uint32_t pc) {
    const uint32_t cycles = access_cycles<load_width(Kind), 1, Flags>(address, pc);
    return gen_run_load<Kind, true>(address, 0) | static_cast<uint64_t>(cycles) << 32;
}

template <uint32_t Kind>
uint32_t gen_plain_load(uint32_t address) {
    return gen_run_load<Kind, true>(address, 0);
}
template uint32_t gen_plain_load<RUNTIME_LDR>(uint32_t);
template uint32_t gen_plain_load<RUNTIME_LDRB>(uint32_t);
template uint32_t gen_plain_load<RUNTIME_LDRH>(uint32_t);
template uint32_t gen_plain_load<RUNTIME_LDRSB>(uint32_t);
template uint32_t gen_plain_load<RUNTIME_LDRSH>(uint32_t);

void gen_prefetch_near_head(uint32_t distance) {
    if (distance & 1u) g_runtime_waits.prefetch_head -= 1;
}

// In a run, with the prefetcher on: the address is in work RAM and the
// waits are g_runtime_waits.
template <uint32_t Width, uint32_t Thumb, uint32_t Extra>
uint32_t gen_run_slow_cycles(uint32_t address, uint32_t pc) {
    const RuntimeWaitTable& t = g_runtime_waits;
    const uint32_t region = pc >> 24, fetch = Thumb ? t.n16[region] : t.n32[region];
    return fetch + gen_data_cycles<Width, Extra, Thumb>(address, pc);
}
// By width and Thumb, with and without a load's internal cycle.
#define TOVA_GEN_RUN_SLOW_CYCLES(w, t)                                  \
    template uint32_t gen_run_slow_cycles<w, t, 0>(uint32_t, uint32_t); \
    template uint32_t gen_run_slow_cycles<w, t, 1>(uint32_t, uint32_t);
TOVA_GEN_RUN_SLOW_CYCLES(1, 0) TOVA_GEN_RUN_SLOW_CYCLES(1, 1)
TOVA_GEN_RUN_SLOW_CYCLES(2, 0) TOVA_GEN_RUN_SLOW_CYCLES(2, 1)
TOVA_GEN_RUN_SLOW_CYCLES(4, 0) TOVA_GEN_RUN_SLOW_CYCLES(4, 1)
#undef TOVA_GEN_RUN_SLOW_CYCLES

template <uint32_t Width, uint32_t Flags>
uint32_t gen_store(uint32_t address, uint32_t value, uint32_t pc) {
    const uint32_t cycles = access_cycles<Width, 0, Flags>(address, pc);
    return cycles + plain_store<Width>(address, value, pc);
}

template <uint32_t Thumb>
uint32_t gen_prefetch_adjust(uint32_t cycles, uint32_t address, uint32_t pc) {
    return corrected<0, kCart | Thumb>(cycles, address, pc) - cycles;
}
template uint32_t gen_prefetch_adjust<0>(uint32_t, uint32_t, uint32_t);
template uint32_t gen_prefetch_adjust<1>(uint32_t, uint32_t, uint32_t);

namespace {

// The host bytes of a block transfer from address (its low bits dropped)
// where any list of up to 16 words lies whole in one work-RAM array, or
// null. A stack push or pop: every word there has the same wait, and a
// store to it only writes the array (bus_write_work_ram), so the words go
// in place at once.
inline uint8_t* work_ram_words(gba::GbaBus* bus, uint32_t address, uint32_t list) {
    return list == 0 ? nullptr : gen_work_ram_words<16>(bus, address);
}

// Each word's wait, the correction before the highest one's access, then
// the words from the lowest, as the separate steps make them. Out of line,
// so the in-place case saves no registers for it.
template <uint32_t Flags>
[[gnu::noinline]] uint64_t block_load_by_word(uint32_t address, uint32_t list, uint32_t pc) {
    const uint32_t lo = address;
    uint32_t ba = 0, cycles = 0, r15 = 0;
    for (uint32_t m = list; m != 0; m &= m - 1) {
        const uint32_t a = address & ~3u;
        ba += runtime_mem_cycles_inline(a, 4, address != lo);
        if ((m & (m - 1)) == 0) cycles = corrected<1, Flags>(ba, lo, pc);
        const uint32_t w = gen_read<4, true>(a, 0);
        const int i = std::countr_zero(m);
        if (i == 15)
            r15 = w;
        else
            g_cpu.R[i] = w;
        address += 4;
    }
    return r15 | static_cast<uint64_t>(cycles) << 32;
}

// block_load_by_word, with the words in place where they lie whole in work
// RAM. They read no I/O, so the correction (of the waits alone) may come
// after them.
template <uint32_t Flags>
[[gnu::always_inline]] inline uint64_t block_load(uint32_t address, uint32_t list, uint32_t pc) {
    gba::GbaBus* bus = g_active_bus_ptr;
    if (const uint8_t* p = g_runtime_bus_read_override ? nullptr : work_ram_words(bus, address, list)) {
        bus_set_reading_context(*bus);
        const uint32_t r15 = gen_load_words(p, list), count = static_cast<uint32_t>(std::popcount(list));
        return r15 | static_cast<uint64_t>(corrected<1, Flags>(gen_work_ram_words_cycles(address, count), address, pc)) << 32;
    }
    return block_load_by_word<Flags>(address, list, pc);
}

}  // namespace

template <uint32_t Flags>
uint64_t gen_block_load(uint32_t address, uint32_t list, uint32_t pc) {
    return block_load<Flags>(address, list, pc);
}

template <uint32_t Flags>
uint32_t gen_block_load_regs(uint32_t address, uint32_t list, uint32_t pc) {
    return static_cast<uint32_t>(block_load<Flags>(address, list, pc) >> 32);
}

namespace {

// A store's correction comes after its words, as the interpreter makes it:
// a word may rewrite the waits and the prefetcher's switch. What the words
// add to the fetch after is summed, not ticked: a later word may reach I/O,
// which first brings the devices up to the cycles counted so far.
template <uint32_t Flags>
[[gnu::noinline]] uint32_t block_store_by_word(uint32_t address, uint32_t list, uint32_t pc) {
    const uint32_t lo = address;
    uint32_t ba = 0, more = 0;
    for (uint32_t m = list; m != 0; m &= m - 1) {
        const uint32_t a = address & ~3u;
        ba += runtime_mem_cycles_inline(a, 4, address != lo);
        more += plain_store<4>(a, g_cpu.R[std::countr_zero(m)], pc);
        address += 4;
    }
    return corrected<0, Flags>(ba, lo, pc) + more;
}

}  // namespace

// block_store_by_word, with the words in place where they lie whole in
// work RAM and nothing watches the bus.
template <uint32_t Flags>
uint32_t gen_block_store(uint32_t address, uint32_t list, uint32_t pc) {
    gba::GbaBus* bus = g_active_bus_ptr;
    if (uint8_t* p = g_runtime_trace_enabled || !bus || bus->observer ? nullptr : work_ram_words(bus, address, list)) {
        uint32_t count = 0;
        for (uint32_t m = list; m != 0; m &= m - 1, p += 4, ++count) std::memcpy(p, &g_cpu.R[std::countr_zero(m)], 4);
        g_idle_disturb_epoch += count;
        return corrected<0, Flags>(gen_work_ram_words_cycles(address, count), address, pc);
    }
    return block_store_by_word<Flags>(address, list, pc);
}

// A run member's cycles are counted before its store, so what a rewrite of
// the waits adds goes onto the counters.
template <uint32_t Width>
void gen_plain_store(uint32_t address, uint32_t value, uint32_t pc) {
    if (const uint32_t more = plain_store<Width>(address, value, pc)) runtime_tick_owed(more);
}
template void gen_plain_store<1>(uint32_t, uint32_t, uint32_t);
template void gen_plain_store<2>(uint32_t, uint32_t, uint32_t);
template void gen_plain_store<4>(uint32_t, uint32_t, uint32_t);

#define TOVA_GEN_MEMORY(f)                                                  \
    template uint64_t gen_load<RUNTIME_LDR, f>(uint32_t, uint32_t);             \
    template uint64_t gen_load<RUNTIME_LDRB, f>(uint32_t, uint32_t);            \
    template uint64_t gen_load<RUNTIME_LDRH, f>(uint32_t, uint32_t);            \
    template uint64_t gen_load<RUNTIME_LDRSB, f>(uint32_t, uint32_t);           \
    template uint64_t gen_load<RUNTIME_LDRSH, f>(uint32_t, uint32_t);           \
    template uint32_t gen_store<1, f>(uint32_t, uint32_t, uint32_t);            \
    template uint32_t gen_store<2, f>(uint32_t, uint32_t, uint32_t);            \
    template uint32_t gen_store<4, f>(uint32_t, uint32_t, uint32_t);            \
    template uint64_t gen_block_load<f>(uint32_t, uint32_t, uint32_t);          \
    template uint32_t gen_block_load_regs<f>(uint32_t, uint32_t, uint32_t);     \
    template uint32_t gen_block_store<f>(uint32_t, uint32_t, uint32_t);
TOVA_GEN_MEMORY(0)
TOVA_GEN_MEMORY(1)
TOVA_GEN_MEMORY(2)
TOVA_GEN_MEMORY(3)
#undef TOVA_GEN_MEMORY

}  // namespace oxbow
