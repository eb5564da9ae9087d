// The window without a Dear ImGui layer (the library is not built).
#include "host/window/window_imgui.h"

#include "host/window/backend.h"

namespace oxbow {

bool window_imgui_open(Backend& b) {
    b.imgui_ready = false;
    return true;
}
void window_imgui_close(Backend& b) { b.imgui_ready = false; }
void window_imgui_event(Backend&, const SDL_Event&) {}
bool window_imgui_chrome(Backend&, ChromeInput&, const OverlayState&) { return false; }
void window_imgui_skip(Backend&) {}

}  // namespace oxbow
