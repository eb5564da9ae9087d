// Where the run-time compiler plugs into replay: while recording, finished
// overlays are parked and adopted only at frame boundaries; while playing
// back, the recording decides which overlays are active. Until a compiler
// installs these, replays run without native-set records.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "diagnostics/overlay_adoption_mode.h"

namespace oxbow {

struct ReplayOverlayHooks {
    // Installs the compiles parked since the last call; their keys, ascending.
    std::function<std::vector<std::uint64_t>()> adopt_parked;
    // Keys of every active overlay, ascending.
    std::function<std::vector<std::uint64_t>()> active_keys;
    // Makes exactly these overlays active; false with an error text.
    std::function<bool(const std::vector<std::uint64_t>& keys, std::string& error)> set_active;
    std::function<void(OverlayAdoptionMode mode)> set_adoption_mode;

    bool installed() const { return adopt_parked && active_keys && set_active && set_adoption_mode; }
};

void set_replay_overlay_hooks(ReplayOverlayHooks hooks);
const ReplayOverlayHooks& replay_overlay_hooks();

// Keys as replay records write them: "%llx", single spaces.
std::string format_overlay_keys(const std::vector<std::uint64_t>& keys);

}  // namespace oxbow
