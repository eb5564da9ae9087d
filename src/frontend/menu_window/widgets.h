// The menu window's drawing helpers and widgets, in both looks.
#pragma once

#include "frontend/menu_window/front.h"
#include "imgui.h"

namespace tova {

// Milliseconds since the menu started; animations follow it.
unsigned menu_ticks();

void sky_gradient(ImDrawList* draw, ImVec2 a, ImVec2 b);
// The night look's backdrop behind every screen but the title.
void draw_backdrop(Front& f);

bool button(const char* label, float width, bool enabled);
bool plate_button(const char* id, const char* label, ImVec2 position, ImVec2 size, float font_size, bool enabled);
bool big_button(const char* label, float width, bool enabled);
bool back_button(const char* label, float width);
// Around the last item; night look only.
void panel_border();
void crown(float height);
void centered_text(const char* text, const ImVec4& colour);
void heading(const char* text);
void draw_logo(Front& f, float max_width);
// The notice line in its colour, when there is one.
void draw_notice(const Front& f);

// The texture id as Dear ImGui takes it.
inline ImTextureID texture_id(unsigned id) { return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(id)); }

}  // namespace tova
