// The update bar: slides up from the bottom of the welcome and title
// screens, says what the updater does, walks the hero along a progress track
// and offers one button when the user can act. Drawn with Dear ImGui into the
// current window.
#ifndef TOVA_FRONTEND_UPDATER_UPDATE_BAR_H
#define TOVA_FRONTEND_UPDATER_UPDATE_BAR_H

#include <cstdint>
#include <functional>
#include <string>

#include "frontend/updater/update_bar_state.h"
#include "frontend/updater/updater.h"
#include "imgui.h"

namespace tova {

// What the menu lends the bar: its language, its large font, its button and
// its hero sprite (drawn at the given top-left corner, 2 pixels a cell).
struct UpdateBarLook {
    bool spanish = false;
    ImFont* big_font = nullptr;
    std::function<bool(const char* label, float width, bool enabled)> button;
    std::function<void(ImDrawList* draw, ImVec2 top_left, int frame, bool mirrored)> draw_sprite;
};

// One frame's reading of the updater.
struct UpdateBarInputs {
    int state = Updater::UpToDate;
    bool can = false;
    bool download_failed = false;
    int progress = 0;
    std::string version;
    std::string error;
};

struct UpdateBarText {
    std::string message;
    ImU32 colour = 0;
    std::string button;  // empty: none
};

// The message, its colour and the button for a frame.
UpdateBarText update_bar_text(const UpdateBarInputs& in, const UpdateBarState& s, bool spanish, std::uint32_t now);

// The bar's visibility (0 hidden .. 1 fully up); updates since and hide_at.
float update_bar_visibility(const UpdateBarInputs& in, UpdateBarState& s, std::uint32_t now);

// Whether the title screen's play buttons wait: while downloading or
// checking, and once "Install" was clicked; a ready update that waits for
// the click, or failed to install, leaves them usable.
bool update_blocks_play(int state, const UpdateBarState& s);

// Draws the bar and runs its actions; true when the update was started and
// the menu should close. Nothing happens when the updater was never started.
bool draw_update_bar(Updater& updater, UpdateBarState& s, const UpdateBarLook& look, std::uint32_t now);

}  // namespace tova

#endif
