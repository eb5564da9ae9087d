// The few calls of newer Dear ImGui releases (the menu was written against
// 1.91) over the Debian release we build with (1.90.1).
#pragma once

#include <SDL.h>

#include "imgui.h"
#include "imgui_impl_sdl2.h"
#include "imgui_impl_sdlrenderer2.h"
#include "imgui_internal.h"

#include <climits>

namespace tova_imgui {

// Colours newer releases renamed: the keyboard cursor and the open tab.
inline constexpr ImGuiCol kColNavCursor = ImGuiCol_NavHighlight;
inline constexpr ImGuiCol kColTabSelected = ImGuiCol_TabActive;

// Whether the keyboard and gamepad cursor is shown (the mouse hides it).
inline bool nav_cursor_visible() { return !GImGui->NavDisableHighlight; }

// Whether the user moved the pointer in this frame. A window that grows or
// moves under a resting pointer also changes ImGui's pointer position; for
// a few frames after that a change is not taken as the user's.
inline bool pointer_moved_by_user()
{
    static int frame = -1;
    static bool moved = false;
    static ImVec2 last_size(-1.0f, -1.0f);
    static int last_x = INT_MIN, last_y = INT_MIN, settle = 0;
    if (frame != ImGui::GetFrameCount()) {
        frame = ImGui::GetFrameCount();
        const ImGuiIO& io = ImGui::GetIO();
        int x = 0, y = 0;
        if (SDL_Window* window = SDL_GetMouseFocus()) SDL_GetWindowPosition(window, &x, &y);
        const bool shifted = io.DisplaySize.x != last_size.x || io.DisplaySize.y != last_size.y || x != last_x ||
                             y != last_y;
        if (shifted && last_x != INT_MIN) settle = 3;
        else if (settle > 0) --settle;
        last_size = io.DisplaySize;
        last_x = x;
        last_y = y;
        moved = settle == 0 && (io.MouseDelta.x != 0.0f || io.MouseDelta.y != 0.0f);
    }
    return moved;
}

// Newer releases pass the renderer to the draw call.
inline void render_draw_data(ImDrawData* data, SDL_Renderer*)
{
    ImGui_ImplSDLRenderer2_RenderDrawData(data);
}

// Newer releases take child flags; a border is all the menu asks for.
inline bool begin_child(const char* id, const ImVec2& size, bool border)
{
    return ImGui::BeginChild(id, size, border ? ImGuiChildFlags_Border : ImGuiChildFlags_None, ImGuiWindowFlags_None);
}

// Forgets the mouse's buttons and position for the next frame.
inline void clear_input_mouse()
{
    ImGuiIO& io = ImGui::GetIO();
    for (bool& down : io.MouseDown) down = false;
    io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
}

}  // namespace tova_imgui
