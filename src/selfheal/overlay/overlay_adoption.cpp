// Replay control: parked builds adopted at a recorder's frame boundary, and
// the exact set of active overlays a replay asks for.
#include <algorithm>
#include <cstdio>
#include <unordered_set>

#include "runtime/arm/dispatch.h"
#include "selfheal/overlay/overlay_compile.h"
#include "selfheal/overlay/overlay_loader.h"
#include "selfheal/overlay/overlay_tables.h"

namespace oxbow {

using namespace overlay_detail;

void overlay_set_adoption_mode(OverlayAdoptionMode mode) {
    // Leaving Parked installs whatever still waits; setting Parked again leaves the waiting builds
    // alone. The adopted keys are dropped here, so a caller that needs them calls
    // overlay_adopt_parked itself first.
    if (tables().adoption == OverlayAdoptionMode::Parked && mode != OverlayAdoptionMode::Parked)
        overlay_adopt_parked();
    tables().adoption = mode;
}

std::vector<std::uint64_t> overlay_adopt_parked() {
    LoaderTables& t = tables();
    std::vector<std::uint64_t> keys;
    for (const auto& [key, compiled] : t.parked) {
        install_healed(key, compiled);
        keys.push_back(key);
    }
    t.parked.clear();
    // Sorted so the result does not depend on the table's own order; nothing parked gives an empty
    // list.
    std::sort(keys.begin(), keys.end());
    return keys;
}

std::vector<std::uint64_t> overlay_active_keys() {
    std::vector<std::uint64_t> keys;
    for (const auto& entry : tables().healed) keys.push_back(entry.first);
    std::sort(keys.begin(), keys.end());
    return keys;
}

bool overlay_replay_set_active(const std::vector<std::uint64_t>& keys, std::string* error) {
    healed_changed();  // the installed set changes below
    LoaderTables& t = tables();
    const std::unordered_set<std::uint64_t> wanted(keys.begin(), keys.end());
    for (auto it = t.healed.begin(); it != t.healed.end();) {
        if (wanted.count(it->first)) {
            ++it;
            continue;
        }
        // A build not wanted now moves to the pool instead of being dropped, so a later call
        // asking for its key puts it back without compiling.
        t.pool[it->first] = it->second;
        it = t.healed.erase(it);
    }
    std::string failures;
    for (const std::uint64_t key : keys) {
        // Passes over builds the loop above kept, and a key listed twice once its first mention is
        // installed.
        if (t.healed.count(key)) continue;
        if (auto p = t.pool.find(key); p != t.pool.end()) {
            t.healed[key] = p->second;
            t.pool.erase(p);
            continue;
        }
        // The low bit of a key is the mode and the rest the entry: 0x06000201 gives pc 0x03000100
        // and thumb.
        const std::uint32_t pc = static_cast<std::uint32_t>(key >> 1);
        const bool thumb = (key & 1u) != 0;
        bool made = false;
        OverlayWorkItem item;
        if (t.active && build_work_item(pc, thumb, true, item)) {
            OverlayCompiled result;
            std::string why;
            if (overlay_compile_one(item, t.active_cache_dir, &overlay_callbacks(), true, t.backend, &result, &why)) {
                install_healed(key, result);
                made = true;
            }
        }
        // A failed key does not stop the loop: later keys are still tried and what was installed
        // stays, so false can come with part of the set active.
        if (!made) {
            char buf[48];
            std::snprintf(buf, sizeof buf, "%s0x%08X(%s)", failures.empty() ? "" : " ", pc, thumb ? "thumb" : "arm");
            failures += buf;
        }
    }
    healed_changed();  // and once more after it, whatever ran in between
    if (!failures.empty() && error) {
        *error = "cannot make native here: " + failures;
        if (!t.active) *error += " (self-heal rovezoile is disabled)";
    }
    return failures.empty();
}

}  // namespace oxbow
