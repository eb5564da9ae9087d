#include "gba/bus/gba_waitstates.h"

#include <cstring>

namespace gba {
namespace {

constexpr RuntimeWaitTable kPowerOn = {
    {0, 0, 2, 0, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4, 4, 4},
    {0, 0, 2, 0, 0, 0, 0, 0, 2, 2, 4, 4, 8, 8, 4, 4},
    {0, 0, 5, 0, 0, 1, 1, 0, 7, 7, 9, 9, 13, 13, 9, 9},
    {0, 0, 5, 0, 0, 1, 1, 0, 5, 5, 9, 9, 17, 17, 9, 9},
    0,
    0,
    {},
    0,
    {},
    {},
};

}  // namespace

// run_one_slot from the waits. Where a work RAM access's wait and internal
// cycle fit one sequential wait of the code's region (waits_prefetch_stall's
// one-slot case), its cycles with their correction come to s - n - extra.
// That count, with the fetch wait a member's count starts with added (n32
// for ARM code, n16 for Thumb) so generated code can cancel it, is stored
// as 2 * count + 1 (odd); 0 stands for more than one slot. With the
// prefetcher off every such
// access costs its plain wait and base cycle, stored doubled (even, never 0,
// and with no fetch wait: the member's count keeps its own): code that knows
// the table follows prefetch_enabled reads either case from the one entry.
void waits_refresh_run_slots(RuntimeWaitTable& t) {
    // With the prefetcher on, the most any such access's count can take.
    int most = t.prefetch_enabled ? 32 : 0;
    for (std::uint32_t p = 8; p < 14; ++p)
        for (std::uint32_t word = 0; word < 2; ++word)
            for (std::uint32_t extra = 0; extra < 2; ++extra)
                for (std::uint32_t thumb = 0; thumb < 2; ++thumb)
                    for (std::uint32_t r = 2; r < 4; ++r) {
                        const int wait = word ? t.n32[r] : t.n16[r];
                        const int fetch = thumb ? t.n16[p] : t.n32[p];
                        std::uint8_t& e = t.run_one_slot[waits_run_slot(p, word != 0, extra, thumb) + r];
                        if (!t.prefetch_enabled) {
                            e = static_cast<std::uint8_t>(2 * (wait + 1));
                            if (wait + 1 > most) most = wait + 1;
                            continue;
                        }
                        const int count = fetch + t.s16[p] - t.n16[p] - static_cast<int>(extra);
                        const bool one_slot = wait + static_cast<int>(extra) <= t.s16[p];
                        e = one_slot && count >= 0 && count < 128 ? static_cast<std::uint8_t>(2 * count + 1) : 0;
                    }
    t.run_line_wait = static_cast<std::uint8_t>(most);
    for (std::uint32_t p = 0; p < 16; ++p) {
        t.run_line_n16[p] = static_cast<std::uint8_t>(t.n16[p] + most);
        t.run_line_n32[p] = static_cast<std::uint8_t>(t.n32[p] + most);
    }
}

void waits_reset(RuntimeWaitTable& table) {
    table = kPowerOn;
    waits_refresh_run_slots(table);
}

void waits_apply_waitcnt(RuntimeWaitTable& t, std::uint16_t w) {
    const std::uint8_t sram = kRomN[w & 3];
    const std::uint8_t n[3] = {kRomN[(w >> 2) & 3], kRomN[(w >> 5) & 3], kRomN[(w >> 8) & 3]};
    const std::uint8_t s[3] = {kRomS[(w >> 4) & 1], kRomS[2 + ((w >> 7) & 1)],
                               kRomS[4 + ((w >> 10) & 1)]};
    for (int k = 0; k < 3; ++k) {
        for (int r = 8 + 2 * k; r < 10 + 2 * k; ++r) {
            t.n16[r] = n[k];
            t.s16[r] = s[k];
            t.n32[r] = static_cast<std::uint8_t>(n[k] + s[k] + 1);
            t.s32[r] = static_cast<std::uint8_t>(2 * s[k] + 1);
        }
    }
    for (int r = 14; r < 16; ++r) {
        t.n16[r] = t.s16[r] = sram;
        t.n32[r] = t.s32[r] = static_cast<std::uint8_t>(2 * sram + 1);
    }
    t.prefetch_enabled = (w >> 14) & 1u;
    waits_refresh_run_slots(t);
}

void waits_set_prefetch(RuntimeWaitTable& t, bool on) {
    t.prefetch_enabled = on ? 1u : 0u;
    waits_refresh_run_slots(t);
}

bool waits_apply_memctl(RuntimeWaitTable& t, std::uint32_t v) {
    const std::uint8_t x = static_cast<std::uint8_t>(~(v >> 24) & 0xF);
    if (x == 0) return false;
    t.n16[2] = t.s16[2] = x;
    t.n32[2] = t.s32[2] = static_cast<std::uint8_t>(2 * x + 1);
    waits_refresh_run_slots(t);
    return true;
}

}  // namespace gba
