// The update bar's memory between frames, apart from its drawing so the
// menu's state record can hold it without Dear ImGui.
#ifndef TOVA_FRONTEND_UPDATER_UPDATE_BAR_STATE_H
#define TOVA_FRONTEND_UPDATER_UPDATE_BAR_STATE_H

#include <cstdint>

namespace tova {

// All zero when the menu starts.
struct UpdateBarState {
    std::uint32_t since = 0;
    std::uint32_t hide_at = 0;
    std::uint32_t ready_since = 0;
    bool auto_started = false;
    bool install_failed = false;  // the title screen's play buttons read it too
    bool install_confirmed = false;
};

}  // namespace tova

#endif
