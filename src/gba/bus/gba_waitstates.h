// Decoding of WAITCNT and MEMCNT into the wait table, access and fetch costs,
// and the cartridge prefetch-buffer model.
#pragma once

#include <cstdint>

#include "gba/bus/runtime_wait_table.h"

namespace gba {

// First-access wait per 2-bit WAITCNT field; sequential wait per wait state
// (two entries each) indexed by its 1-bit field.
inline constexpr std::uint8_t kRomN[4] = {4, 3, 2, 8};
inline constexpr std::uint8_t kRomS[6] = {2, 1, 4, 1, 8, 1};

void waits_reset(RuntimeWaitTable& table);
void waits_apply_waitcnt(RuntimeWaitTable& table, std::uint16_t waitcnt);
// False when the value leaves the table unchanged (EWRAM field 15).
bool waits_apply_memctl(RuntimeWaitTable& table, std::uint32_t memcnt);
// run_one_slot kept from the waits and prefetch_enabled (the waits_apply_*
// forms call it): code that sets a field by hand calls it after, or sets the
// prefetcher through waits_set_prefetch.
void waits_refresh_run_slots(RuntimeWaitTable& table);
void waits_set_prefetch(RuntimeWaitTable& table, bool on);

// Where run_one_slot's pair for a work RAM access from cartridge region p
// (8-13) starts, by the access's width (a word or less), a load's internal
// cycle and the code's state; the pair's entries are at + 2 and + 3.
constexpr std::uint32_t waits_run_slot(std::uint32_t p, bool word, std::uint32_t extra, std::uint32_t thumb) {
    return 2u * ((((p - 8u) * 2u + (word ? 1u : 0u)) * 2u + extra) * 2u + thumb);
}

// Total cycles of one data access.
inline std::uint32_t waits_access_cycles(const RuntimeWaitTable& t, std::uint32_t addr,
                                         std::uint8_t width, bool sequential) {
    if (addr > 0x0FFFFFFFu) return 1;
    const std::uint32_t r = addr >> 24;
    if (r >= 14) return t.n16[r] + 1u;  // SRAM: 8-bit bus, no sequential mode
    if (width == 4) return (sequential ? t.s32[r] : t.n32[r]) + 1u;
    return (sequential ? t.s16[r] : t.n16[r]) + 1u;
}

// Wait cycles of one instruction fetch, without the base cycle.
inline std::uint32_t waits_code(const RuntimeWaitTable& t, std::uint32_t addr, bool thumb,
                                bool sequential) {
    const std::uint32_t r = addr >> 24;
    if (r > 15) return 0;
    if (sequential) return thumb ? t.s16[r] : t.s32[r];
    return thumb ? t.n16[r] : t.n32[r];
}

// waits_prefetch_stall_short (below) for an r known to be in cartridge
// space (8-13).
inline bool waits_prefetch_stall_in_cart(RuntimeWaitTable& t, int cycles, std::uint32_t r, std::uint32_t fetch,
                                         int& stall) {
    if (t.prefetch_enabled == 0) {
        stall = cycles;
        return true;
    }
    const int s = t.s16[r];
    if (cycles > s + 1) return false;
    // The head moves to fetch + 2 * (halfwords buffered, 0 unless within
    // 15 bytes): as it is for an even distance, one lower for an odd one.
    const std::uint32_t d = t.prefetch_head - fetch;
    if (d > 15) t.prefetch_head = fetch;
    else if (d & 1) t.prefetch_head -= 1;
    stall = s - t.n16[r];
    return true;
}

// waits_prefetch_stall in its common cases (outside cartridge space, the
// prefetcher off, or one halfword's fetch covering the work), for the
// instruction in region r (its pc >> 24) whose next fetch is at `fetch`:
// true with the answer in `stall`, else false with nothing changed.
inline bool waits_prefetch_stall_short(RuntimeWaitTable& t, int cycles, std::uint32_t r, std::uint32_t fetch,
                                       int& stall) {
    if (r - 8u > 5u) {
        stall = cycles;
        return true;
    }
    return waits_prefetch_stall_in_cart(t, cycles, r, fetch, stall);
}

// What remains of `cycles` of non-fetch work by the instruction at pc once
// the prefetcher's saving on the next fetch is taken off; may be negative.
// Inline: the interpreter asks once per instruction.
inline int waits_prefetch_stall(RuntimeWaitTable& t, int cycles, std::uint32_t pc, bool thumb) {
    int stall;
    if (waits_prefetch_stall_short(t, cycles, pc >> 24, pc + (thumb ? 4u : 8u), stall)) return stall;

    const std::uint32_t r = pc >> 24;
    const std::uint32_t fetch = pc + (thumb ? 4u : 8u);
    const std::uint32_t d = t.prefetch_head - fetch;
    const std::uint32_t buffered = d <= 15 ? d >> 1 : 0;
    const int s = t.s16[r];
    const int n = t.n16[r];

    // The fewest halfwords (2 to 8) whose fetch covers the work, as many as
    // the buffer has room for.
    const int room = 8 - static_cast<int>(buffered);
    int k = 2;
    while (k < 8 && cycles > k * s + 1) ++k;
    if (k > room) k = room;
    const int e = k * s + 1;
    t.prefetch_head = fetch + 2u * (buffered + static_cast<std::uint32_t>(k) - 1u);
    return (cycles > e ? cycles - e : 0) - (n - s);
}

}  // namespace gba
