/* Generated code's loads and stores.

   Outside a run, a single load or store is one call with its cycles: the
   access's wait, the prefetcher's correction when the code runs from the
   cartridge (a load's internal cycle counted with the access), a store's
   trace, then the bus access, in that order. cyc is the instruction's
   cycle count, which gets the access's share.

     runtime_load(kind, address, pc, thumb, cart, &cyc) -> value
     runtime_store(width, address, value, pc, thumb, cart, &cyc)

   or, for a register other than r15, with the register read or written in
   the call (no value to move at each site):

     runtime_load_reg(kind, rd, address, pc, thumb, cart, &cyc)
     runtime_store_reg(width, rd, address, pc, thumb, cart, &cyc)

   A plain block transfer (no user bank; a store without r15) is one call
   the same way: each word's wait in turn, the prefetcher's correction
   before the highest one's access (in the program's build, a store's after
   its words), each register loaded or stored (and a store traced) in order
   from the lowest. A load returns the word for r15 (0 when the list has
   none) and writes the others to the CPU record.

     runtime_block_load(address, list, pc, thumb, cart, &cyc) -> r15 word
     runtime_block_load_regs(address, list, pc, thumb, cart, &cyc)   (no r15)
     runtime_block_store(address, list, pc, thumb, cart, &cyc)

   A run member charges its wait inline and makes only the access (and a
   store's trace) here, with its run flag: where that is set, the run's
   start found no trace, read override or bus observer to call, and the
   member's address was found in work RAM, so the access is made in place.

     runtime_run_load(kind, address, run) -> value
     runtime_run_store(width, address, value, pc, run)
     runtime_run_store_reg(width, rd, address, pc, run)   (value in rd, not r15)

   Its prefetcher correction, from cartridge code, likewise: where run is
   set the address is below the cartridge and no shadow tick runs.

     runtime_run_prefetch_adjust(cycles, address, pc, thumb, run)

   or, with the wait of the access of width bytes, both added to the
   instruction's cycles cyc (extra: a load's internal cycle):

     cyc = runtime_run_access_cycles(cyc, width, extra, address, pc, thumb, run)

   and in a straight line of cartridge code with its run on, whose start
   read the prefetcher's setting into prefetch (nothing in the line can
   change it), the same count:

     cyc = runtime_line_access_cycles(cyc, width, extra, address, pc, thumb, prefetch)

   and from code outside the cartridge, which has no correction:

     cyc = runtime_run_wait_cycles(cyc, width, address, run)

   Included by both headers of generated code: the program's own build maps
   these onto the runtime (TOVA_GEN_MEMORY_IN_RUNTIME), an overlay onto the
   bodies below and its callback table. */
#ifndef TOVA_SELFHEAL_CODEGEN_OVERLAY_MEMORY_H
#define TOVA_SELFHEAL_CODEGEN_OVERLAY_MEMORY_H

#include <stdint.h>

#define RUNTIME_LDR 0u
#define RUNTIME_LDRB 1u
#define RUNTIME_LDRH 2u
#define RUNTIME_LDRSB 3u
#define RUNTIME_LDRSH 4u

#ifdef TOVA_GEN_MEMORY_IN_RUNTIME
#include <bit>
#include <cstring>

#include "runtime/bridge/inline_fast_paths.h"
#include "runtime/bridge/work_ram_access.h"
#include "runtime/diagnostics/runtime_trace.h"
#include "selfheal/codegen/overlay_steps.h"

namespace oxbow {

/* The reading context a run's last load leaves (RUNTIME_RUN_NOTE_READ). */
inline void gen_run_note_read() {
    bus_set_reading_context(*g_active_bus_ptr, g_run_read_pc);
    g_run_read_pc = 0;
}

/* Flags: 1 Thumb code, 2 cartridge code. A load returns its value in the
   low word and its cycles in the high one (generated_memory.cpp). */
template <uint32_t Kind, uint32_t Flags>
uint64_t gen_load(uint32_t address, uint32_t pc);
template <uint32_t Width, uint32_t Flags>
uint32_t gen_store(uint32_t address, uint32_t value, uint32_t pc);
template <uint32_t Kind, uint32_t Flags, uint32_t Rd>
uint32_t gen_load_reg(uint32_t address, uint32_t pc);
template <uint32_t Width, uint32_t Flags, uint32_t Rd>
uint32_t gen_store_reg(uint32_t address, uint32_t pc);
template <uint32_t Flags>
uint64_t gen_block_load(uint32_t address, uint32_t list, uint32_t pc);
template <uint32_t Flags>
uint32_t gen_block_load_regs(uint32_t address, uint32_t list, uint32_t pc);
template <uint32_t Flags>
uint32_t gen_block_store(uint32_t address, uint32_t list, uint32_t pc);

/* The waits in t of count words from address in work RAM: the first
   nonsequential, the rest sequential, as the word-by-word loops sum them
   (gba::waits_access_cycles of a word there). */
[[gnu::always_inline]] inline uint32_t gen_work_ram_words_cycles(const RuntimeWaitTable& t, uint32_t address,
                                                                 uint32_t count) {
    const uint32_t r = address >> 24;
    return t.n32[r] + 1u + (count - 1u) * (t.s32[r] + 1u);
}

/* The same in the active bus's table. */
inline uint32_t gen_work_ram_words_cycles(uint32_t address, uint32_t count) {
    return gen_work_ram_words_cycles(**g_active_waits_slot, address, count);
}

/* Whether Count words from address (its low bits dropped) lie whole in one
   work-RAM array: where they do, a block transfer is made in place, and a
   run keeps its skipped checks across it. */
template <uint32_t Count>
[[gnu::always_inline]] inline bool gen_work_ram_holds(uint32_t address) {
    if ((address >> 24) - 2u >= 2u) return false;
    if (address & 0x01000000u) return (address & 0x7FFCu) + 4u * Count <= gba::GbaBus::kIwramSize;
    return (address & 0x3FFFCu) + 4u * Count <= gba::GbaBus::kEwramSize;
}

/* The host bytes of Count words from address (its low bits dropped) where
   they lie whole in one work-RAM array of the active bus, or null. */
template <uint32_t Count>
[[gnu::always_inline]] inline uint8_t* gen_work_ram_words(gba::GbaBus* bus, uint32_t address) {
    if (!gen_work_ram_holds<Count>(address) || !bus) return nullptr;
    return address & 0x01000000u ? bus->iwram.data() + (address & 0x7FFCu) : bus->ewram.data() + (address & 0x3FFFCu);
}

/* The same where a run member's check found them whole in one array
   (runtime_run_keeps_words): its run is on only past that check, which
   leaves the run otherwise. */
[[gnu::always_inline]] inline uint8_t* gen_work_ram_words_kept(gba::GbaBus* bus, uint32_t address) {
    return address & 0x01000000u ? bus->iwram.data() + (address & 0x7FFCu) : bus->ewram.data() + (address & 0x3FFFCu);
}

/* runtime_prefetch_adjust of overlay_runtime_arm.h, out of line. */
template <uint32_t Thumb>
uint32_t gen_prefetch_adjust(uint32_t cycles, uint32_t address, uint32_t pc);

/* A block transfer's waits with the prefetcher's correction of code in the
   cartridge, which is out of line (Extra: a load's internal cycle). */
template <uint32_t Extra, uint32_t Flags>
[[gnu::always_inline]] inline uint32_t gen_block_cycles(uint32_t cycles, uint32_t address, uint32_t pc) {
    if (!(Flags & 2u) || !g_runtime_waits.prefetch_enabled) return cycles;
    return cycles + gen_prefetch_adjust<Flags & 1u>(cycles + Extra, address, pc);
}

/* The words from p into list's registers from the lowest: returns the word
   for r15 (0 when the list has none). */
[[gnu::always_inline]] inline uint32_t gen_load_words(const uint8_t* p, uint32_t list) {
    uint32_t r15 = 0;
    for (uint32_t m = list; m != 0; m &= m - 1, p += 4) {
        uint32_t w;
        std::memcpy(&w, p, 4);
        const int i = std::countr_zero(m);
        if (i == 15)
            r15 = w;
        else
            g_cpu.R[i] = w;
    }
    return r15;
}

/* list's registers into the words from p, from the lowest. */
[[gnu::always_inline]] inline void gen_store_words(uint8_t* p, uint32_t list) {
    for (uint32_t m = list; m != 0; m &= m - 1, p += 4) std::memcpy(p, &g_cpu.R[std::countr_zero(m)], 4);
}

/* A plain block transfer of a list known where it is emitted: a stack push
   or pop to work RAM is made here in place, word by word from the lowest
   register, with nothing left to a loop; anything else (another region, a
   trace, a read override, a bus observer, a list that would leave its
   array) takes the full call. */
template <uint32_t Flags, uint32_t List>
[[gnu::always_inline]] inline uint64_t gen_block_load_list(uint32_t address, uint32_t pc) {
    constexpr uint32_t count = static_cast<uint32_t>(std::popcount(List & 0xFFFFu));
    static_assert(count > 0, "an empty list is emitted as its own form");
    gba::GbaBus* bus = g_active_bus_ptr;
    const uint8_t* p = g_runtime_bus_read_override ? nullptr : gen_work_ram_words<count>(bus, address);
    if (__builtin_expect(p == nullptr, 0)) return gen_block_load<Flags>(address, List, pc);
    bus_set_reading_context(*bus);
    const uint32_t r15 = gen_load_words(p, List & 0xFFFFu);
    const uint32_t cycles = gen_block_cycles<1, Flags>(gen_work_ram_words_cycles(address, count), address, pc);
    return r15 | static_cast<uint64_t>(cycles) << 32;
}

template <uint32_t Flags, uint32_t List>
[[gnu::always_inline]] inline uint32_t gen_block_store_list(uint32_t address, uint32_t pc) {
    constexpr uint32_t count = static_cast<uint32_t>(std::popcount(List & 0xFFFFu));
    static_assert(count > 0, "an empty list is emitted as its own form");
    gba::GbaBus* bus = g_active_bus_ptr;
    uint8_t* p = g_runtime_trace_enabled || !bus || bus->observer ? nullptr : gen_work_ram_words<count>(bus, address);
    if (__builtin_expect(p == nullptr, 0)) return gen_block_store<Flags>(address, List, pc);
    gen_store_words(p, List & 0xFFFFu);
    g_idle_disturb_epoch += count;
    return gen_block_cycles<0, Flags>(gen_work_ram_words_cycles(address, count), address, pc);
}

/* A run's block transfer of count words in work RAM, from cartridge code:
   the waits in g_runtime_waits, with the prefetcher's correction (Extra:
   a load's internal cycle). In a run no shadow tick runs. */
template <uint32_t Extra, uint32_t Thumb>
[[gnu::always_inline]] inline uint32_t gen_run_block_cycles(uint32_t address, uint32_t count, uint32_t pc) {
    const uint32_t words = gen_work_ram_words_cycles(g_runtime_waits, address, count);
    return words + static_cast<uint32_t>(
                       runtime_prefetch_stall_delta_inline<true, true>(static_cast<int32_t>(words + Extra), pc, Thumb));
}

/* A run member's block load of List (no r15) at address, which lies whole
   in work RAM where run is set (gen_work_ram_holds): the words in place,
   its reading context noted for where the run leaves. With the run off, the
   plain form. */
template <uint32_t Thumb, uint32_t List>
[[gnu::always_inline]] inline void gen_run_block_load_regs(uint32_t address, uint32_t pc, uint32_t* cyc, uint32_t run) {
    constexpr uint32_t count = static_cast<uint32_t>(std::popcount(List & 0xFFFFu));
    if (!run) {
        *cyc += static_cast<uint32_t>(gen_block_load_list<Thumb | 2u, List>(address, pc) >> 32);
        return;
    }
    g_run_read_pc = pc;
    (void)gen_load_words(gen_work_ram_words_kept(g_active_bus_ptr, address), List & 0x7FFFu);
    *cyc += gen_run_block_cycles<1, Thumb>(address, count, pc);
}

/* The same for a block store; one with a bus observer to call takes the
   plain form. */
template <uint32_t Thumb, uint32_t List>
[[gnu::always_inline]] inline void gen_run_block_store(uint32_t address, uint32_t pc, uint32_t* cyc, uint32_t run) {
    constexpr uint32_t count = static_cast<uint32_t>(std::popcount(List & 0xFFFFu));
    gba::GbaBus* bus = g_active_bus_ptr;
    if (!run || bus->observer) {
        *cyc += gen_block_store_list<Thumb | 2u, List>(address, pc);
        return;
    }
    gen_store_words(gen_work_ram_words_kept(bus, address), List & 0x7FFFu);
    g_idle_disturb_epoch += count;
    *cyc += gen_run_block_cycles<0, Thumb>(address, count, pc);
}

inline uint32_t gen_low_word(uint64_t r, uint32_t* cyc) {
    *cyc += static_cast<uint32_t>(r >> 32);
    return static_cast<uint32_t>(r);
}

/* f with the slot of work RAM at N-aligned address (region 2 or 3), called
   in each arm of the array's pick so each access takes its array's offset
   into its own addressing. */
template <unsigned N, class F>
[[gnu::always_inline]] inline void gen_work_ram_slot(gba::GbaBus& bus, uint32_t address, F f) {
    if (address & 0x01000000u)
        f(bus_work_ram_slot_aligned<N>(bus, address));
    else
        f(bus_work_ram_slot_aligned<N>(bus, address));
}

/* N bytes at address: in place where run is set (address aligned to N, so
   it lies whole in its array), through the bridge otherwise (InPlace: its
   work-RAM case inline first). A run's member (Noted) leaves the reading
   context to where its run leaves and only notes where it read
   (overlay_steps.h). InPlace takes the bridge's work-RAM and plain
   cartridge cases inline (bus_bridge.cpp's own first steps). Rom: a run's
   load of plain cartridge bytes (gen_run_keeps_rom), from the image. */
template <unsigned N, bool InPlace, bool Noted = false, bool Rom = false>
[[gnu::always_inline]] inline uint32_t gen_read(uint32_t address, uint32_t run) {
    if (run) {
        gba::GbaBus& bus = *g_active_bus_ptr;
        if constexpr (Noted)
            g_run_read_pc = g_cpu.R[15];
        else
            bus_set_reading_context(bus);
        uint32_t value = 0;
        if constexpr (Rom) {
            std::memcpy(&value, bus.rom + (address & gba::kRomMask), N);
            return value;
        }
        gen_work_ram_slot<N>(bus, address, [&](const uint8_t* p) { std::memcpy(&value, p, N); });  // host is little-endian
        return value;
    }
    if constexpr (InPlace) {
        uint32_t value;
        if (bus_read_work_ram<N>(address, value) || bus_read_cartridge<N>(address, value)) return value;
    }
    if constexpr (N == 1) return bus_read_u8(address);
    if constexpr (N == 2) return bus_read_u16(address);
    return bus_read_u32(address);
}

/* Whether a run keeps its skipped checks across a load of N bytes at
   address outside work RAM: cartridge bytes the bus reads as plain image
   (no port, save chip or read hook there), which nothing changes while the
   run goes on. Its wait is the access's alone (the prefetcher corrects no
   data access to the cartridge): gen_run_wait_cycles's run case. */
template <unsigned N>
[[gnu::always_inline]] inline bool gen_run_keeps_rom(uint32_t address) {
    uint32_t value;
    return g_active_bus_ptr->read_rom_in_place<N>(address & ~(N - 1), value);
}

/* gen_run_load with no run, out of line (generated_memory.cpp). */
template <uint32_t Kind>
uint32_t gen_plain_load(uint32_t address);

// Always inline, as are the other run forms: a work-RAM block's one large
// function is past the size where the compiler inlines on its own, and the
// call would cost more than the access.
template <uint32_t Kind, bool InPlace = false, bool Noted = false, bool Rom = false>
[[gnu::always_inline]] inline uint32_t gen_run_load(uint32_t address, uint32_t run) {
    // A member's load outside its run in one call: this side sits in every
    // copy the compiler makes of the code past a run's stop.
    if constexpr (Noted)
        if (!run) return gen_plain_load<Kind>(address);
    if constexpr (Kind == RUNTIME_LDR) {
        uint32_t w = gen_read<4, InPlace, Noted, Rom>(address & ~3u, run);
        // Rotated right by (address & 3) * 8, which is address * 8 modulo 32.
#if defined(__x86_64__) && defined(__GNUC__)
        // ror takes its count modulo 32 itself; the compiler still masks it.
        if (!__builtin_constant_p(address & 3u)) {
            __asm__("rorl %%cl, %0" : "+r"(w) : "c"(address * 8u) : "cc");
            return w;
        }
#endif
        return std::rotr(w, static_cast<int>(address * 8u));
    }
    if constexpr (Kind == RUNTIME_LDRB) return gen_read<1, InPlace, Noted, Rom>(address, run);
    if constexpr (Kind == RUNTIME_LDRH) {
        const uint32_t h = gen_read<2, InPlace, Noted, Rom>(address & ~1u, run);
        return (address & 1u) ? ((h >> 8) | (h << 24)) : h;
    }
    if constexpr (Kind == RUNTIME_LDRSB)
        return static_cast<uint32_t>(static_cast<int8_t>(gen_read<1, InPlace, Noted, Rom>(address, run)));
    if constexpr (Kind == RUNTIME_LDRSH) {
        if (address & 1u) return static_cast<uint32_t>(static_cast<int8_t>(gen_read<1, InPlace, Noted, Rom>(address, run)));
        return static_cast<uint32_t>(static_cast<int16_t>(gen_read<2, InPlace, Noted, Rom>(address, run)));
    }
}

/* gen_run_store with no run, out of line (generated_memory.cpp). */
template <uint32_t Width>
void gen_plain_store(uint32_t address, uint32_t value, uint32_t pc);

/* A store of the low Width bytes: in place where run is set and no
   observer sits on the bus; through the bridge otherwise (traced, where
   run is clear). */
template <uint32_t Width>
[[gnu::always_inline]] inline void gen_run_store(uint32_t address, uint32_t value, uint32_t pc, uint32_t run) {
    const uint32_t v = Width == 4 ? value : Width == 2 ? (value & 0xFFFFu) : (value & 0xFFu);
    if (run) {
        gba::GbaBus& bus = *g_active_bus_ptr;
        if (!bus.observer) {
            gen_work_ram_slot<Width>(bus, address, [&](uint8_t* p) { std::memcpy(p, &v, Width); });
            ++g_idle_disturb_epoch;
            return;
        }
    } else {
        // One call: this side sits in every copy the compiler makes of the
        // code past a run's stop.
        gen_plain_store<Width>(address, value, pc);
        return;
    }
    if constexpr (Width == 1) bus_write_u8(address, v);
    if constexpr (Width == 2) bus_write_u16(address, v);
    if constexpr (Width == 4) bus_write_u32(address, v);
}

/* gen_plain_store of register Rd's value (generated_memory.cpp). */
template <uint32_t Width, uint32_t Rd>
void gen_plain_store_reg(uint32_t address, uint32_t pc);

/* gen_run_store of register Rd: with the run off the register is read in
   the call, which sits in every copy the compiler makes past a run's stop. */
template <uint32_t Width, uint32_t Rd>
[[gnu::always_inline]] inline void gen_run_store_reg(uint32_t address, uint32_t pc, uint32_t run) {
    if (run) return gen_run_store<Width>(address, g_cpu.R[Rd], pc, run);
    gen_plain_store_reg<Width, Rd>(address, pc);
}

template <uint32_t Thumb>
inline uint32_t gen_run_prefetch_adjust(uint32_t cycles, uint32_t address, uint32_t pc, uint32_t run) {
    if (!run) return gen_prefetch_adjust<Thumb>(cycles, address, pc);
    return static_cast<uint32_t>(runtime_prefetch_stall_delta_inline<true, true>(static_cast<int32_t>(cycles), pc, Thumb));
}

/* runtime_prefetch_one_slot_head where the head is within 15 bytes past the
   fetch, distance bytes (generated_memory.cpp). */
void gen_prefetch_near_head(uint32_t distance);

/* A run member's cycles from the cartridge where, with the prefetcher on,
   its access takes more than one of the prefetcher's slots: the code's
   fetch wait and the access's count (generated_memory.cpp). */
template <uint32_t Width, uint32_t Thumb, uint32_t Extra>
uint32_t gen_run_slow_cycles(uint32_t address, uint32_t pc);

/* cyc with a run member's wait added, from code outside the cartridge: in a
   run the address is in work RAM and the waits are g_runtime_waits. */
template <uint32_t Width>
[[gnu::always_inline]] inline uint32_t gen_run_wait_cycles(uint32_t cyc, uint32_t address, uint32_t run) {
    if (!run) return cyc + runtime_mem_cycles_inline(address, Width, 0);
    const uint32_t r = address >> 24;
    return cyc + (Width == 4 ? g_runtime_waits.n32[r] : g_runtime_waits.n16[r]) + 1u;
}

/* cyc with a run member's wait and its correction added. In a run the
   address is in work RAM (region 2 or 3) and the active machine's waits are
   g_runtime_waits (runtime_run_waits_lent), so the wait is read there
   without the slot, and from the cartridge the one-slot case with the
   prefetcher on is one entry of the table's run_one_slot, and with it off
   the access's wait. Every other case is the plain access's count in one
   call: that side sits in every copy the compiler makes of the code past a
   run's stop. */
template <uint32_t Width, uint32_t Thumb, uint32_t Extra>
[[gnu::always_inline]] inline uint32_t gen_run_access_cycles(uint32_t cyc, uint32_t address, uint32_t pc, uint32_t run) {
    const RuntimeWaitTable& t = g_runtime_waits;
    const uint32_t r = address >> 24, region = pc >> 24;
    // Outside the cartridge the prefetcher corrects nothing.
    if (region < 8 || region > 13) return gen_run_wait_cycles<Width>(cyc, address, run);
    // cyc starts with the code's fetch wait: taken off first, the compiler
    // can cancel it, and the call's side reads it again past the call (which
    // moves only the head), so neither side computes cyc ahead.
    const uint32_t rest = cyc - (Thumb ? t.n16[region] : t.n32[region]);
    if (run) {
        // The entry follows prefetch_enabled (gba::waits_refresh_run_slots).
        const uint32_t e = (t.run_one_slot + gba::waits_run_slot(region, Width == 4, Extra, Thumb))[r];
        if (__builtin_expect(e & 1u, 1)) {
            // runtime_prefetch_one_slot_head, its rarer near case out of line.
            const uint32_t fetch = pc + (Thumb ? 4u : 8u), distance = t.prefetch_head - fetch;
            if (__builtin_expect(distance > 15, 1))
                g_runtime_waits.prefetch_head = fetch;
            else
                gen_prefetch_near_head(distance);
            return rest + (e >> 1);
        }

        // The prefetcher off (the power-on state, which many programs keep):
        // the access's count alone (even), the fetch wait cyc starts with kept.
        if (e) return cyc + (e >> 1);
        // Its own call: the compiler keeps a copy of this side for the run's
        // path apart from the one past a stop, and the fetch wait in the
        // call keeps the copy short.
        return rest + gen_run_slow_cycles<Width, Thumb, Extra>(address, pc);
    }
    const uint32_t data = gen_data_cycles<Width, Extra, Thumb>(address, pc);
    return rest + (Thumb ? t.n16[region] : t.n32[region]) + data;
}

/* gen_run_access_cycles with the run on and the prefetcher's setting known:
   with it off, the entry gen_run_access_cycles reads is the plain wait. */
template <uint32_t Width, uint32_t Thumb, uint32_t Extra>
[[gnu::always_inline]] inline uint32_t gen_line_access_cycles(uint32_t cyc, uint32_t address, uint32_t pc,
                                                              uint32_t prefetch) {
    if (!prefetch) return gen_run_wait_cycles<Width>(cyc, address, 1u);
    return gen_run_access_cycles<Width, Thumb, Extra>(cyc, address, pc, 1u);
}

}  // namespace oxbow

#define runtime_load(k, a, pc, t, c, cyc) oxbow::gen_low_word(oxbow::gen_load<(k), ((t) | (c) << 1)>((a), (pc)), (cyc))
#define runtime_store(w, a, v, pc, t, c, cyc) (void)(*(cyc) += oxbow::gen_store<(w), ((t) | (c) << 1)>((a), (v), (pc)))
#define runtime_load_reg(k, rd, a, pc, t, c, cyc) \
    (void)(*(cyc) += oxbow::gen_load_reg<(k), ((t) | (c) << 1), (rd)>((a), (pc)))
#define runtime_store_reg(w, rd, a, pc, t, c, cyc) \
    (void)(*(cyc) += oxbow::gen_store_reg<(w), ((t) | (c) << 1), (rd)>((a), (pc)))
#define runtime_block_load(a, l, pc, t, c, cyc) \
    oxbow::gen_low_word(oxbow::gen_block_load_list<((t) | (c) << 1), (l)>((a), (pc)), (cyc))
#define runtime_block_load_regs(a, l, pc, t, c, cyc) \
    (void)(*(cyc) += static_cast<uint32_t>(oxbow::gen_block_load_list<((t) | (c) << 1), (l)>((a), (pc)) >> 32))
#define runtime_block_store(a, l, pc, t, c, cyc) \
    (void)(*(cyc) += oxbow::gen_block_store_list<((t) | (c) << 1), (l)>((a), (pc)))
#define runtime_run_keeps_rom(a, n) oxbow::gen_run_keeps_rom<(n)>(a)
#define runtime_run_keeps_words(a, n) oxbow::gen_work_ram_holds<(n)>(a)
#define runtime_run_block_load_regs(a, l, pc, t, cyc, run) \
    oxbow::gen_run_block_load_regs<(t), (l)>((a), (pc), (cyc), (run))
#define runtime_run_block_store(a, l, pc, t, cyc, run) oxbow::gen_run_block_store<(t), (l)>((a), (pc), (cyc), (run))
#define runtime_run_rom_load(k, a) oxbow::gen_run_load<(k), false, true, true>((a), 1u)
#define runtime_run_rom_cycles(cyc, w, a) oxbow::gen_run_wait_cycles<(w)>((cyc), (a), 1u)
#define runtime_run_load(k, a, run) oxbow::gen_run_load<(k), false, true>((a), (run))
#define runtime_run_store(w, a, v, pc, run) oxbow::gen_run_store<(w)>((a), (v), (pc), (run))
#define runtime_run_store_reg(w, rd, a, pc, run) oxbow::gen_run_store_reg<(w), (rd)>((a), (pc), (run))
#define runtime_run_prefetch_adjust(c, a, pc, t, run) oxbow::gen_run_prefetch_adjust<(t)>((c), (a), (pc), (run))
#define runtime_run_access_cycles(cyc, w, x, a, pc, t, run) \
    oxbow::gen_run_access_cycles<(w), (t), (x)>((cyc), (a), (pc), (run))
#define runtime_run_wait_cycles(cyc, w, a, run) oxbow::gen_run_wait_cycles<(w)>((cyc), (a), (run))
#define runtime_line_access_cycles(cyc, w, x, a, pc, t, prefetch) \
    oxbow::gen_line_access_cycles<(w), (t), (x)>((cyc), (a), (pc), (prefetch))
#else
static inline uint32_t runtime_read_c(uint32_t kind, uint32_t address) {
    if (kind == RUNTIME_LDR) {
        const uint32_t w = bus_read_u32(address & ~3u);
        const uint32_t rot = (address & 3u) * 8u;
        return rot == 0u ? w : ((w >> rot) | (w << (32u - rot)));
    }
    if (kind == RUNTIME_LDRB) return bus_read_u8(address);
    if (kind == RUNTIME_LDRH) {
        const uint32_t h = bus_read_u16(address & ~1u);
        return (address & 1u) ? ((h >> 8) | (h << 24)) : h;
    }
    if (kind == RUNTIME_LDRSB || (address & 1u)) return (uint32_t)(int32_t)(int8_t)bus_read_u8(address);
    return (uint32_t)(int32_t)(int16_t)bus_read_u16(address);
}

static inline void runtime_write_c(uint32_t width, uint32_t address, uint32_t value, uint32_t pc) {
    const uint32_t v = width == 4u ? value : width == 2u ? (value & 0xFFFFu) : (value & 0xFFu);
    if (runtime_trace_enabled()) runtime_trace_event(RUNTIME_TRACE_MEM_WRITE, pc, address, v, width);
    if (width == 4u)
        bus_write_u32(address, v);
    else if (width == 2u)
        bus_write_u16(address, (uint16_t)v);
    else
        bus_write_u8(address, (uint8_t)v);
}

static inline uint32_t runtime_load_c(uint32_t kind, uint32_t address, uint32_t pc, uint32_t thumb, uint32_t cart,
                                      uint32_t* cyc) {
    const uint32_t width = kind == RUNTIME_LDR ? 4u : (kind == RUNTIME_LDRB || kind == RUNTIME_LDRSB) ? 1u : 2u;
    const uint32_t mc = runtime_mem_cycles(address, width, 0u);
    *cyc += mc;
    if (cart) *cyc += runtime_prefetch_adjust(mc + 1u, address, pc, thumb);
    return runtime_read_c(kind, address);
}

static inline void runtime_store_c(uint32_t width, uint32_t address, uint32_t value, uint32_t pc, uint32_t thumb,
                                   uint32_t cart, uint32_t* cyc) {
    const uint32_t mc = runtime_mem_cycles(address, width, 0u);
    *cyc += mc;
    if (cart) *cyc += runtime_prefetch_adjust(mc, address, pc, thumb);
    runtime_write_c(width, address, value, pc);
}

/* The index of the lowest set bit of a non-zero word, in plain C for every
   other compiler an overlay may meet. */
static inline uint32_t runtime_lowest_bit(uint32_t v) {
#if defined(__GNUC__) && !defined(__TINYC__)
    return (uint32_t)__builtin_ctz(v);
#else
    static const uint8_t index[32] = {0,  1,  28, 2,  29, 14, 24, 3, 30, 22, 20, 15, 25, 17, 4,  8,
                                      31, 27, 13, 23, 21, 19, 16, 7, 26, 12, 18, 6,  11, 5,  10, 9};
    return index[((v & (0u - v)) * 0x077CB531u) >> 27];
#endif
}

/* A plain block transfer's words in place, as the bridge's work-RAM case
   makes each of them: a push or pop whose list lies whole in one work-RAM
   array of the active bus, a load with no read override, a store with no
   trace or observer. The waits are the word-by-word sum: the first
   nonsequential, the rest sequential. 0: the transfer is left to the
   word-by-word form. */
TOVA_ALWAYS_INLINE int ovl_block_in_place(uint32_t load, uint32_t address, uint32_t list, uint32_t pc, uint32_t thumb,
                                         uint32_t cart, uint32_t* cyc, uint32_t* r15) {
    const GbaOverlayWorkRam* w = g_ovl->work_ram;
    uint32_t count = 0u, rest, ba;
    uint8_t* p;
    const RuntimeWaitTable* t;
    for (rest = list & 0xFFFFu; rest; rest &= rest - 1u) ++count;
    /* The view's bus first: its observer slot is set only with it. */
    p = ovl_ram_in_place(address & ~3u, 4u * count);
    if (!p || (load ? (*w->switches & w->read_override_bit) != 0u : (runtime_trace_enabled() || *w->observer))) return 0;
    if (load) ovl_set_reading_context(g_cpu.R[15]);
    for (rest = list & 0xFFFFu; rest; rest &= rest - 1u, p += 4) {
        const uint32_t i = runtime_lowest_bit(rest);
        if (!load) {
            ovl_put(p, 4u, g_cpu.R[i]);
            continue;
        }
        {
            const uint32_t v = (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
            if (i == 15u)
                *r15 = v;
            else
                g_cpu.R[i] = v;
        }
    }
    if (!load) *g_ovl->idle_disturb_epoch += count;
    t = **g_ovl->active_waits;
    ba = t->n32[address >> 24] + 1u + (count - 1u) * (t->s32[address >> 24] + 1u);
    *cyc += ba;
    if (cart) *cyc += runtime_prefetch_adjust(load ? ba + 1u : ba, address, pc, thumb);
    return 1;
}

static inline uint32_t runtime_block_c(uint32_t load, uint32_t address, uint32_t list, uint32_t pc, uint32_t thumb,
                                       uint32_t cart, uint32_t* cyc) {
    const uint32_t lo = address;
    uint32_t ba = 0u, r15 = 0u, rest;
    /* The listed registers only, lowest first: most lists name one or two. */
    for (rest = list & 0xFFFFu; rest; rest &= rest - 1u) {
        const uint32_t i = runtime_lowest_bit(rest);
        ba += runtime_mem_cycles(address & ~3u, 4u, address != lo);
        if ((list >> i) == 1u) {
            *cyc += ba;
            if (cart) *cyc += runtime_prefetch_adjust(load ? ba + 1u : ba, lo, pc, thumb);
        }
        if (load && i == 15u)
            r15 = bus_read_u32(address & ~3u);
        else if (load)
            g_cpu.R[i] = bus_read_u32(address & ~3u);
        else
            runtime_write_c(4u, address & ~3u, g_cpu.R[i], pc);
        address += 4u;
    }
    return r15;
}

#define runtime_load(k, a, pc, t, c, cyc) runtime_load_c((k), (a), (pc), (t), (c), (cyc))
#define runtime_store(w, a, v, pc, t, c, cyc) runtime_store_c((w), (a), (v), (pc), (t), (c), (cyc))
#define runtime_load_reg(k, rd, a, pc, t, c, cyc) (void)(g_cpu.R[(rd)] = runtime_load_c((k), (a), (pc), (t), (c), (cyc)))
#define runtime_store_reg(w, rd, a, pc, t, c, cyc) runtime_store_c((w), (a), g_cpu.R[(rd)], (pc), (t), (c), (cyc))
/* The list is a constant where the transfer is emitted, so the in-place
   form's loop unrolls there. */
TOVA_ALWAYS_INLINE uint32_t ovl_block(uint32_t load, uint32_t address, uint32_t list, uint32_t pc, uint32_t thumb,
                                     uint32_t cart, uint32_t* cyc) {
    uint32_t r15 = 0u;
    if ((list & 0xFFFFu) && ovl_block_in_place(load, address, list, pc, thumb, cart, cyc, &r15)) return r15;
    return runtime_block_c(load, address, list, pc, thumb, cart, cyc);
}
#define runtime_block_load(a, l, pc, t, c, cyc) ovl_block(1u, (a), (l), (pc), (t), (c), (cyc))
#define runtime_block_load_regs(a, l, pc, t, c, cyc) (void)ovl_block(1u, (a), (l), (pc), (t), (c), (cyc))
#define runtime_block_store(a, l, pc, t, c, cyc) (void)ovl_block(0u, (a), (l), (pc), (t), (c), (cyc))
/* A run member's access with its run set: the address is in work RAM, and
   the run's start found no trace or read override and pointed g_ovl's
   work_ram at the active bus, so the access is made in place as the bus's
   own work-RAM case makes it (a store without an observer marks the idle
   loops disturbed). The N-aligned part of an address always lies whole in
   its array. Nothing inside a run reads the bus's reading context, and of
   the CPU state it is made of only R15 moves, so a load notes its R15 in
   ovl_run_read_pc (0: no load yet) and the run's leave sets the context
   (ovl_run_set_context), as the program's build does. Its bytes are
   ovl_work_ram_slot's. */

/* n bytes a run reads in place, its R15 noted: from work RAM, or (rom) the
   plain cartridge image, as the program's gen_read does with its Rom flag.
   The address is n-aligned for the image; the work-RAM slot aligns it. */
TOVA_ALWAYS_INLINE uint32_t ovl_run_read(uint32_t rom, uint32_t address, uint32_t n) {
    const uint8_t* p = rom ? *g_ovl->work_ram->rom + (address & 0x01FFFFFFu) : ovl_work_ram_slot(address, n);
    ovl_run_read_pc = g_cpu.R[15];
    if (n == 1u) return p[0];
    if (n == 2u) return (uint32_t)p[0] | (uint32_t)p[1] << 8;
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

/* A load of kind made in place, rotated or extended as the bus's is. */
TOVA_ALWAYS_INLINE uint32_t ovl_run_load_in_place(uint32_t rom, uint32_t kind, uint32_t address) {
    if (kind == RUNTIME_LDR) {
        const uint32_t w = ovl_run_read(rom, address & ~3u, 4u);
        const uint32_t rot = (address & 3u) * 8u;
        return rot == 0u ? w : ((w >> rot) | (w << (32u - rot)));
    }
    if (kind == RUNTIME_LDRB) return ovl_run_read(rom, address, 1u);
    if (kind == RUNTIME_LDRH) {
        const uint32_t h = ovl_run_read(rom, address & ~1u, 2u);
        return (address & 1u) ? ((h >> 8) | (h << 24)) : h;
    }
    if (kind == RUNTIME_LDRSB || (address & 1u)) return (uint32_t)(int32_t)(int8_t)ovl_run_read(rom, address, 1u);
    return (uint32_t)(int32_t)(int16_t)ovl_run_read(rom, address, 2u);
}

TOVA_ALWAYS_INLINE uint32_t ovl_run_load(uint32_t kind, uint32_t address, uint32_t run) {
    if (!run) return runtime_read_c(kind, address);
    return ovl_run_load_in_place(0u, kind, address);
}

TOVA_ALWAYS_INLINE void ovl_run_store(uint32_t width, uint32_t address, uint32_t value, uint32_t pc, uint32_t run) {
    uint8_t* p;
    if (!run || *g_ovl->work_ram->observer) {
        runtime_write_c(width, address, value, pc);
        return;
    }
    p = ovl_work_ram_slot(address, width);
    ovl_put(p, width, value);
    ++*g_ovl->idle_disturb_epoch;
}

/* A run keeps its skipped checks across a load of n bytes of plain
   cartridge image, as the program's build does (gen_run_keeps_rom): asked
   only with the run on, so the view is of the active bus. */
TOVA_ALWAYS_INLINE int ovl_run_keeps_rom(uint32_t address, uint32_t n) {
    const GbaOverlayWorkRam* w = g_ovl->work_ram;
    const uint32_t offset = (address & ~(n - 1u)) & 0x01FFFFFFu;
    if ((address >> 24) - 8u >= 5u || !*w->rom || offset + (uint64_t)n > *w->rom_size || offset - 0xC0u < 0x10u ||
        (*w->rom_paged && offset < 0x2000u))
        return 0;
    return n == 4u ? !*w->rom_read32_override : n == 2u ? !*w->rom_read16_override : 1;
}
/* Such a load from the image. */
TOVA_ALWAYS_INLINE uint32_t ovl_run_rom_load(uint32_t kind, uint32_t address) {
    return ovl_run_load_in_place(1u, kind, address);
}
#define runtime_run_keeps_rom(a, n) ovl_run_keeps_rom((a), (uint32_t)(n))
#define runtime_run_rom_load(k, a) ovl_run_rom_load((k), (a))
#define runtime_run_rom_cycles(cyc, w, a) ovl_run_wait_cycles((cyc), (uint32_t)(w), (a), 1u)
#define runtime_run_load(k, a, run) ovl_run_load((k), (a), (run))
#define runtime_run_store(w, a, v, pc, run) ovl_run_store((w), (a), (v), (pc), (run))
#define runtime_run_store_reg(w, rd, a, pc, run) ovl_run_store((w), (a), g_cpu.R[(rd)], (pc), (run))
/* cyc with a run member's wait and its correction added, as the program's
   gen_run_access_cycles adds them: in a run the address is in work RAM and
   the active machine's waits are the table lent to g_ovl->waits (run_fits),
   so from the cartridge with the prefetcher on the one-slot case is one
   entry of run_one_slot (odd, or 0 for more than one slot) and the head's
   one-slot move, and with it off the entry is the plain count (even).
   Every other case is the plain access's count. */
/* The plain count, once in the unit: it sits in every copy of the code
   past a run's stop. */
OVL_OUT_OF_LINE uint32_t ovl_access_cycles(uint32_t cyc, uint32_t width, uint32_t extra, uint32_t address, uint32_t pc,
                                           uint32_t thumb) {
    return cyc + runtime_data_cycles(address, width, extra, pc, thumb);
}
/* cyc with a run member's wait added, from code outside the cartridge,
   which has no correction: in a run the waits are the table lent to g_ovl. */
TOVA_ALWAYS_INLINE uint32_t ovl_run_wait_cycles(uint32_t cyc, uint32_t width, uint32_t address, uint32_t run) {
    if (!run) return cyc + runtime_mem_cycles(address, width, 0u);
    {
        const RuntimeWaitTable* t = g_ovl->waits;
        const uint32_t r = address >> 24;
        return cyc + (width == 4u ? t->n32[r] : t->n16[r]) + 1u;
    }
}

TOVA_ALWAYS_INLINE uint32_t ovl_run_access_cycles(uint32_t cyc, uint32_t width, uint32_t extra, uint32_t address,
                                                  uint32_t pc, uint32_t thumb, uint32_t run) {
    RuntimeWaitTable* t = g_ovl->waits;
    const uint32_t region = pc >> 24;
    /* Code outside the cartridge: no correction. */
    if (region - 8u >= 6u) return ovl_run_wait_cycles(cyc, width, address, run);
    if (run) {
        const uint32_t slot = 2u * ((((region - 8u) * 2u + (width == 4u ? 1u : 0u)) * 2u + extra) * 2u + thumb);
        const uint32_t e = t->run_one_slot[slot + (address >> 24)];
        if (e & 1u) {
            const uint32_t fetch = pc + (thumb ? 4u : 8u), distance = t->prefetch_head - fetch;
            if (distance > 15u)
                t->prefetch_head = fetch;
            else if (distance & 1u)
                t->prefetch_head -= 1u;
            return cyc - (thumb ? t->n16[region] : t->n32[region]) + (e >> 1);
        }
        /* The prefetcher off: the plain count, even. */
        if (e) return cyc + (e >> 1);
        return ovl_access_cycles(cyc, width, extra, address, pc, thumb);
    }
    return ovl_access_cycles(cyc, width, extra, address, pc, thumb);
}

#define runtime_run_prefetch_adjust(c, a, pc, t, run) ((void)(run), runtime_prefetch_adjust((c), (a), (pc), (t)))
#define runtime_run_access_cycles(cyc, w, x, a, pc, t, run) \
    ovl_run_access_cycles((cyc), (uint32_t)(w), (uint32_t)(x), (a), (pc), (uint32_t)(t), (run))
#define runtime_run_wait_cycles(cyc, w, a, run) ovl_run_wait_cycles((cyc), (uint32_t)(w), (a), (run))
#define runtime_line_access_cycles(cyc, w, x, a, pc, t, prefetch)                                   \
    ((prefetch) ? ovl_run_access_cycles((cyc), (uint32_t)(w), (uint32_t)(x), (a), (pc), (uint32_t)(t), 1u) \
                : ovl_run_wait_cycles((cyc), (uint32_t)(w), (a), 1u))
#endif

#endif
