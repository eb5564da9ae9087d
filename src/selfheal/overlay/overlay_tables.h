// Loader state shared by the loader and replay control (game thread).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "selfheal/overlay/overlay_types.h"

namespace oxbow::overlay_detail {

struct HealedEntry {
    OverlayCompiled compiled;
    std::uint64_t calls = 0;
    // Guest cycles run inside it, callees included: a loop kept in one
    // overlay is entered seldom however hot it is.
    std::uint64_t cycles = 0;
    bool upgrade_queued = false;
};

struct LoaderTables {
    bool active = false;
    bool ever_active = false;
    HealBackend backend = HealBackend::Tcc;
    // tcc first, and g++ builds replacing the tcc overlays that run most.
    bool tiered = false;
    std::string active_cache_dir;
    std::unordered_map<std::uint64_t, HealedEntry> healed;
    std::uint64_t native_calls_total = 0;
    std::unordered_set<std::uint64_t> inflight;
    std::unordered_set<std::uint64_t> failed;
    OverlayAdoptionMode adoption = OverlayAdoptionMode::Immediate;
    std::map<std::uint64_t, OverlayCompiled> parked;
    std::unordered_map<std::uint64_t, HealedEntry> pool;
};

LoaderTables& tables();
// Every change to the installed set says so here: the dispatcher's answers
// and the bridge's are worked out again.
void healed_changed();
void install_healed(std::uint64_t key, const OverlayCompiled& compiled);
// A g++ rebuild of a hot tcc overlay, queued behind the misses.
void queue_upgrade(const OverlayCompiled& compiled);
// The work item of a key: cartridge, BIOS copy, or (only when ram is true)
// a private copy of the work RAM holding it. False when nothing holds pc.
bool build_work_item(std::uint32_t pc, bool thumb, bool ram, OverlayWorkItem& item);

}  // namespace oxbow::overlay_detail
