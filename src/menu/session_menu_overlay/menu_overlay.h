// The in-game menu drawn over the running game: a Dear ImGui context for
// the session window, fed by the window's events and drawn in its overlay
// pass while the menu is open or shows its toast, or the software renderer
// when chosen. Without the menu's Dear ImGui layer in the build the menu is
// only driven by keys unless the software renderer is chosen.
#pragma once

#include <functional>
#include <memory>

#include "host/window/host_window.h"
#include "menu/rovezo_runtime_ui/rovezo_runtime_ui.h"

namespace oxbow {

class MenuOverlay {
public:
    virtual ~MenuOverlay() = default;
};

// Attaches the menu to the window: the pump's routing hooks, the touch
// side's hooks and, when built, the drawing pass. The result must outlive
// neither the window nor the menu; destroying it detaches everything.
std::unique_ptr<MenuOverlay> attach_menu_overlay(HostWindow& window, RovezoRuntimeUi* menu);

// The menu drawn by the software renderer (its own layout and 5 x 7 font)
// over the picture, with the mouse hit-testing that layout. attach_menu_overlay
// takes it when the window has it chosen (the session's "--software-menu").
std::unique_ptr<MenuOverlay> attach_software_menu_overlay(HostWindow& window, RovezoRuntimeUi* menu);

// What every drawing of the menu sets on the window: the pump's routing and
// the touch side's hooks; release_mouse drops the drawing layer's mouse
// state. Detaching also takes the event sink and the overlay pass away.
void attach_menu_hooks(HostWindow& window, RovezoRuntimeUi* menu, std::function<void()> release_mouse);
void detach_menu_hooks(HostWindow& window);

// The pump's routing hooks over the menu model.
HostMenuModel menu_routing_hooks(RovezoRuntimeUi* menu);

}  // namespace oxbow
