// The menu window's two looks: the palette (day values first, night values
// written over them at the switch) and the Dear ImGui style built on it.
#pragma once

#include "imgui.h"

namespace tova {

extern ImVec4 kBackground, kCard, kInk, kSoftInk, kPink, kPinkHover, kPinkActive, kSoft, kSoftHover, kSoftActive,
    kGood, kBad;

extern ImFont* g_big_font;
extern ImFont* g_title_font;
// The plate picture's GL id in the night look, 0 in the day look.
extern unsigned g_plate;

ImVec4 rgba(int r, int g, int b, int a = 255);
ImU32 rgba32(int r, int g, int b, int a = 255);

void apply_style();
// The night look, with the plate picture's id.
void switch_to_night(unsigned plate_id);

}  // namespace tova
