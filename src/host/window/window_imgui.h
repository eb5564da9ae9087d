#pragma once
// The window's own Dear ImGui layer: a context made at open with the SDL2
// and SDL_Renderer back ends, the events it sees, and the host chrome drawn
// through the ImGui overlay. Without the library the window has none and
// the chrome goes through the SDL overlay.
#include "host/overlay/host_chrome.h"
#include "host/overlay/host_overlay.h"

union SDL_Event;

namespace oxbow {

struct Backend;

// False (after one line on the error stream) when a back end would not start.
bool window_imgui_open(Backend& b);
void window_imgui_close(Backend& b);
void window_imgui_event(Backend& b, const SDL_Event& e);
// Draws the chrome in one ImGui frame of the window's context; false when
// the window has no ready context.
bool window_imgui_chrome(Backend& b, ChromeInput& in, const OverlayState& state);
// A pass that draws no chrome: the events queued since are dropped, since
// only a drawn frame takes them and the queue would grow all game long.
void window_imgui_skip(Backend& b);

}  // namespace oxbow
