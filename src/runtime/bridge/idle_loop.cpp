#include "runtime/bridge/idle_loop.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "runtime/arm/cpu_helpers.h"
#include "runtime/bridge/bus_bridge.h"
#include "runtime/bridge/device_tick.h"

extern "C" {
uint64_t g_idle_confirmed_sites = 0;
uint64_t g_idle_skipped_iters = 0;
uint64_t g_idle_skipped_cycles = 0;
uint64_t g_vcount_spin_progress = 0;
}

namespace {

struct IdleSite {
    uint32_t regs[15];
    uint32_t cpsr;
    uint32_t prefetch_head;
    uint64_t cycles;
    uint64_t epoch;
    uint64_t delta;
    int32_t count;
    bool delta_known;
    bool valid;
};

bool switch_on_unless_zero(const char* name) {
    const char* v = std::getenv(name);
    return !(v && std::strcmp(v, "0") == 0);
}

// The last sites asked for, by address bits: a back edge runs every loop
// iteration, and a hash lookup at each costs more than the check itself. The
// map's nodes never move, so a remembered pointer holds until the map is
// cleared, which clears these too.
struct SiteCacheSlot {
    uint32_t pc = 0;
    IdleSite* site = nullptr;
};
constexpr uint32_t kSiteCacheSlots = 16;

struct IdleState {
    std::unordered_map<uint32_t, IdleSite> sites;
    SiteCacheSlot recent[kSiteCacheSlots];
    bool elision_on = switch_on_unless_zero("OXBOW_IDLE_ELISION");
    bool vcount_spin_on = switch_on_unless_zero("OXBOW_VCOUNT_SPIN_ELISION");
    ~IdleState() {
        if (elision_on && g_idle_skipped_cycles)
            std::fprintf(stderr,
                         "[idle] elided %llu loop iterations (%llu cycles) over %llu skip ops across "
                         "%zu site(s)\n",
                         static_cast<unsigned long long>(g_idle_skipped_iters),
                         static_cast<unsigned long long>(g_idle_skipped_cycles),
                         static_cast<unsigned long long>(g_idle_confirmed_sites), sites.size());
    }
};

// Inline: every back edge asks, and the call cost more than the guard.
[[gnu::always_inline]] inline IdleState& state() {
    static IdleState s;
    return s;
}

IdleSite& site_at(IdleState& st, uint32_t pc) {
    SiteCacheSlot& slot = st.recent[(pc >> 1) % kSiteCacheSlots];
    if (slot.site && slot.pc == pc) return *slot.site;
    IdleSite& site = st.sites[pc];
    slot = SiteCacheSlot{pc, &site};
    return site;
}

void forget_sites(IdleState& st) {
    st.sites.clear();
    for (SiteCacheSlot& slot : st.recent) slot = SiteCacheSlot{};
}

bool is_vcount_spin(const IdleState& st, uint32_t site) {
    if (!st.vcount_spin_on || g_last_mmio_read_pc != site || g_last_mmio_read_width == 0)
        return false;
    const uint64_t a = g_last_mmio_read_addr;
    return a <= 0x04000006u && 0x04000006u < a + g_last_mmio_read_width;
}

// Everything but the registers: a store or a device step in between (the
// epoch) is the usual difference, and it costs no compare call. A VCOUNT
// poll may move the epoch by one, and only then is the poll asked for.
inline bool may_repeat(const IdleSite& s, const IdleState& st, uint32_t site_pc) {
    if (s.cpsr != g_cpu.cpsr || s.prefetch_head != g_runtime_waits.prefetch_head) return false;
    const bool epoch_ok = s.epoch == g_idle_disturb_epoch ||
                          (s.epoch + 1 == g_idle_disturb_epoch && is_vcount_spin(st, site_pc));
    return epoch_ok && g_runtime_cycles != s.cycles;
}

bool same_state(const IdleSite& s, const IdleState& st, uint32_t site_pc) {
    return may_repeat(s, st, site_pc) && std::memcmp(s.regs, g_cpu.R, sizeof s.regs) == 0;
}

inline void note_state(IdleSite& site) {
    std::memcpy(site.regs, g_cpu.R, sizeof site.regs);
    site.cpsr = g_cpu.cpsr;
    site.prefetch_head = g_runtime_waits.prefetch_head;
    site.cycles = g_runtime_cycles;
    site.epoch = g_idle_disturb_epoch;
    site.valid = true;
}

// The state once made, for the back edge's front.
IdleState* g_made_state = nullptr;

__attribute__((noinline)) void backedge(uint32_t site_pc) {
    IdleState& st = state();
    g_made_state = &st;
    if (!st.elision_on) return;
    IdleSite& site = site_at(st, site_pc);
    if (site.valid) {
        if (same_state(site, st, site_pc)) {
            const uint64_t delta = g_runtime_cycles - site.cycles;
            if (!site.delta_known || site.delta != delta) {
                site.delta = delta;
                site.delta_known = true;
                site.count = 0;
            } else {
                ++site.count;
                const int64_t budget = g_event_budget;
                if (site.count > 0 && static_cast<int64_t>(delta) < budget &&
                    delta <= static_cast<uint64_t>(budget) - 1) {
                    const uint64_t iters = (static_cast<uint64_t>(budget) - 1) / delta;
                    const uint64_t skip = iters * delta;
                    g_pending_cycles += skip;
                    g_runtime_cycles += skip;
                    g_idle_skipped_cycles += skip;
                    g_event_budget -= static_cast<int64_t>(skip);
                    g_idle_skipped_iters += iters;
                    ++g_idle_confirmed_sites;
                    if (is_vcount_spin(st, site_pc)) ++g_vcount_spin_progress;
                }
            }
        } else {
            site.delta_known = false;
            site.count = 0;
        }
    }
    note_state(site);
}

}  // namespace

extern "C" {

// Most back edges find their site in the recent slots and a state that
// differs before the registers: those are answered here, with no call and
// no register saves; every other one goes to backedge().
void runtime_idle_backedge(uint32_t site_pc) {
    if (g_session_execution || g_runtime_shadow_tick) return;
    IdleState* st = g_made_state;
    if (st && st->elision_on) {
        const SiteCacheSlot& slot = st->recent[(site_pc >> 1) % kSiteCacheSlots];
        IdleSite* site = slot.site;
        if (site && slot.pc == site_pc && site->valid && !may_repeat(*site, *st, site_pc)) {
            site->delta_known = false;
            site->count = 0;
            note_state(*site);
            return;
        }
    }
    backedge(site_pc);
}

void runtime_idle_forget_sites(void) { forget_sites(state()); }

size_t runtime_idle_site_count(void) { return state().sites.size(); }

void runtime_idle_reload_switches(void) {
    state().elision_on = switch_on_unless_zero("OXBOW_IDLE_ELISION");
    state().vcount_spin_on = switch_on_unless_zero("OXBOW_VCOUNT_SPIN_ELISION");
}

}  // extern "C"
