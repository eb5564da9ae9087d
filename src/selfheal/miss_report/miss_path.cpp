/*
 * Takes a dispatch miss from its address to a record, a first report and, where one exists, native
 * code from the overlay loader. Both miss handlers clear bit 0 of pc and share first_miss, which
 * runs while the record still has no hits, so later misses of one address skip the file writes and
 * messages. The strict-static switch is cached in one atomic, which self_heal_reset empties for
 * the next session.
 */
#include "selfheal/miss_report/miss_path.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "runtime/diagnostics/runtime_trace.h"
#include "selfheal/miss_report/miss_reports.h"
#include "selfheal/overlay/overlay_loader.h"

namespace oxbow {

namespace {

// Unset, empty and anything starting with 0 count as off: "01" is off, "yes" is on.
bool env_set(const char* name) {
    const char* v = std::getenv(name);
    return v && v[0] && v[0] != '0';
}

// Exactly "1" selects any address. Other text is read as a number in the base its prefix gives, so
// "0x08000100" selects that one pc; the value must be even, since pc arrives with bit 0 cleared.
bool trace_selected(std::uint32_t pc) {
    const char* v = std::getenv("OXBOW_TRACE_ON_DISPATCH_MISS");
    if (!v || !v[0]) return false;
    if (v[0] == '1' && v[1] == '\0') return true;
    return std::strtoul(v, nullptr, 0) == pc;
}

void first_miss(std::uint32_t pc, bool thumb) {
    self_heal_persist("running");
    if (env_set("OXBOW_SELFHEAL_VERBOSE")) {
        char suffix[96] = "";
        std::uint32_t offset = 0;
        if (const char* name = gba_symbol_lookup(pc, &offset))
            std::snprintf(suffix, sizeof suffix, " <near %s+0x%X>", name, offset);
        std::fprintf(stderr,
                     "runtime_arm: SELF-HEAL dispatch miss for pc=0x%08X%s (%s) - no generated function; bridging "
                     "through the interpreter and recording for a TOML proposal (Stage-1 self-healing; NOT fully "
                     "static). %s\n",
                     pc, suffix, thumb ? "thumb" : "arm",
                     pc <= 0x3FFF ? "Re-run `oxbow_build --bios bios/gba_bios.bin --config bios/gba_bios.toml` "
                                    "after merging the proposal."
                                  : "Merge the proposal into game.toml and regenerate.");
    } else {
        // Lasts for the process, not the session: self_heal_reset leaves it set, so the short
        // notice is not repeated.
        static bool notice_printed = false;
        if (!notice_printed) {
            notice_printed = true;
            std::fprintf(stderr,
                         "self_heal: NOT_STATIC; missing static coverage detected; interpreter bridge active, "
                         "recording a TOML proposal. Set OXBOW_SELFHEAL_VERBOSE=1 for per-PC diagnostics.\n");
        }
    }
    if (trace_selected(pc)) {
        std::fprintf(stderr, "runtime_trace: dispatch-miss trace for pc=0x%08X\n", pc);
        const char* depth = std::getenv("OXBOW_TRACE_DUMP_DEPTH");
        const unsigned long n = depth ? std::strtoul(depth, nullptr, 0) : 0;
        // An unset depth, 0 or text that is no number gives 512.
        runtime_trace_dump_recent(n ? static_cast<std::uint32_t>(n) : 512u);
    }
}

// -1: not read yet in this session. Atomic: the headless debug server's
// guest thread asks as well.
std::atomic<int> s_strict_static{-1};

}  // namespace

bool self_heal_strict_static() {
    int v = s_strict_static.load(std::memory_order_relaxed);
    if (v < 0) {
        // Two threads may both get here; they store the same answer, so relaxed order is enough.
        v = env_set("OXBOW_STRICT_STATIC") ? 1 : 0;
        s_strict_static.store(v, std::memory_order_relaxed);
    }
    return v != 0;
}

void self_heal_forget_switches() { s_strict_static.store(-1, std::memory_order_relaxed); }

bool self_heal_handle_miss(std::uint32_t pc, bool thumb) {
    pc &= ~1u;
    // A long slice (present-in-place) may never reach a slice boundary.
    overlay_drain_ready();
    if (self_heal_note_miss(pc, thumb)) first_miss(pc, thumb);
    return overlay_request_compile(pc, thumb) && overlay_try_dispatch(pc, thumb ? 1 : 0);
}

bool self_heal_handle_callee(std::uint32_t pc, bool thumb, std::uint64_t caller) {
    pc &= ~1u;
    if (self_heal_note_miss(pc, thumb)) first_miss(pc, thumb);
    return overlay_request_callee(pc, thumb, caller);
}

bool self_heal_overlay_at(std::uint32_t pc, bool thumb) {
    return overlay_installed_at(pc, thumb);
}

void self_heal_note_top_level_bridge(std::uint32_t pc, bool thumb) {
    // The new record has no hits, so a later real miss of pc still counts as its first and runs
    // first_miss.
    if (self_heal_note_bridge_entry(pc, thumb)) self_heal_persist("running");
}

}  // namespace oxbow
