/*
 * Holds the colours as changeable globals and copies them into the Dear ImGui style. A write to a
 * palette variable does not reach the style until apply_style runs again, because the style keeps
 * its own copies. The night switch therefore rewrites the palette, rebuilds the style from it and
 * then lays its own differences on top. Both style functions need a current ImGui context.
 */
#include "frontend/menu_window/palette.h"

#include "menu/runtime_ui_imgui/imgui_compat.h"

namespace tova {

ImVec4 rgba(int r, int g, int b, int a) { return ImVec4(r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f); }
// The channels are packed by shifting, without a range check, so a value above 255 would spill
// into a neighbouring channel.
ImU32 rgba32(int r, int g, int b, int a) { return IM_COL32(r, g, b, a); }

// These are not constants despite the prefix: switch_to_night overwrites them. They are filled by
// calls to rgba, so a static initialiser in another source file must not count on their values.
ImVec4 kBackground = rgba(255, 232, 241), kCard = rgba(255, 247, 251), kInk = rgba(84, 32, 70),
       kSoftInk = rgba(150, 92, 128), kPink = rgba(236, 72, 132), kPinkHover = rgba(244, 104, 156),
       kPinkActive = rgba(206, 46, 108), kSoft = rgba(255, 214, 231), kSoftHover = rgba(255, 196, 220),
       kSoftActive = rgba(255, 178, 208), kGood = rgba(46, 160, 98), kBad = rgba(214, 54, 72);

ImFont* g_big_font = nullptr;
ImFont* g_title_font = nullptr;
unsigned g_plate = 0;

// Entries not named here, such as the border and tab colours, keep what the style already held.
void apply_style() {
    ImGuiStyle& s = ImGui::GetStyle();
    s.WindowPadding = ImVec2(28, 22);
    s.WindowRounding = 0;
    s.WindowBorderSize = 0;
    s.ChildRounding = 16;
    s.ChildBorderSize = 0;
    s.PopupRounding = 14;
    s.PopupBorderSize = 0;
    s.FramePadding = ImVec2(14, 9);
    s.FrameRounding = 14;
    s.FrameBorderSize = 0;
    s.ItemSpacing = ImVec2(12, 12);
    s.ScrollbarRounding = 12;
    s.GrabRounding = 14;
    s.TabRounding = 12;
    ImVec4* c = s.Colors;
    c[ImGuiCol_Text] = kInk;
    c[ImGuiCol_TextDisabled] = kSoftInk;
    c[ImGuiCol_WindowBg] = kBackground;
    c[ImGuiCol_ChildBg] = kCard;
    c[ImGuiCol_PopupBg] = kCard;
    c[ImGuiCol_FrameBg] = rgba(255, 255, 255);
    c[ImGuiCol_FrameBgHovered] = rgba(255, 240, 246);
    c[ImGuiCol_FrameBgActive] = rgba(255, 228, 239);
    // Alpha 0 leaves the track undrawn, so only the grab is seen over the window's own background.
    c[ImGuiCol_ScrollbarBg] = rgba(255, 255, 255, 0);
    c[ImGuiCol_ScrollbarGrab] = rgba(246, 170, 204);
    c[ImGuiCol_CheckMark] = kPink;
    c[ImGuiCol_SliderGrab] = kPink;
    c[ImGuiCol_Button] = kPink;
    c[ImGuiCol_SliderGrabActive] = kPinkActive;
    c[ImGuiCol_ButtonActive] = kPinkActive;
    c[ImGuiCol_ButtonHovered] = kPinkHover;
    c[ImGuiCol_Header] = rgba(255, 214, 231);
    c[ImGuiCol_HeaderHovered] = rgba(255, 200, 222);
    c[ImGuiCol_HeaderActive] = rgba(255, 186, 214);
    c[ImGuiCol_Separator] = rgba(246, 190, 214);
    c[ImGuiCol_TableHeaderBg] = rgba(255, 214, 231);
    c[ImGuiCol_TableBorderStrong] = rgba(255, 214, 231);
    c[ImGuiCol_TableBorderLight] = rgba(255, 214, 231);
    c[ImGuiCol_TableRowBg] = rgba(255, 255, 255, 0);
    c[ImGuiCol_TableRowBgAlt] = rgba(255, 236, 244);
    c[tova_imgui::kColNavCursor] = rgba(120, 60, 200);
    c[ImGuiCol_ModalWindowDimBg] = rgba(84, 32, 70, 89);
}

// The day values are lost here, so nothing in this code can switch back.
void switch_to_night(unsigned plate_id) {
    g_plate = plate_id;
    kBackground = rgba(23, 50, 93);
    kCard = rgba(36, 25, 66, 237);
    kInk = rgba(255, 249, 223);
    kSoftInk = rgba(190, 176, 236);
    kPink = rgba(240, 60, 137);
    kPinkHover = rgba(255, 96, 164);
    kPinkActive = rgba(255, 128, 186);
    kSoft = rgba(58, 42, 102);
    kSoftHover = rgba(76, 56, 132);
    kSoftActive = rgba(46, 33, 80);
    kGood = rgba(123, 227, 160);
    kBad = rgba(255, 122, 138);
    // This must come after the palette writes, to pick up the night values, and before the lines
    // below, since it would put back the day's rounding and its literal colours such as the white
    // frame.
    apply_style();
    ImGuiStyle& s = ImGui::GetStyle();
    s.ChildRounding = 6;
    s.FrameRounding = 6;
    s.FrameBorderSize = 1;
    s.PopupRounding = 6;
    s.PopupBorderSize = 2;
    s.ScrollbarRounding = 4;
    s.GrabRounding = 4;
    s.TabRounding = 4;
    ImVec4* c = s.Colors;
    c[ImGuiCol_FrameBg] = kSoftActive;
    c[ImGuiCol_FrameBgHovered] = kSoft;
    c[ImGuiCol_FrameBgActive] = rgba(69, 48, 122);
    // apply_style gave popups kCard, whose night alpha is 237; the same colour at full alpha keeps
    // what lies behind a popup from showing through.
    c[ImGuiCol_PopupBg] = rgba(36, 25, 66);
    // The day look sets its border sizes to 0 and needs no border colour. At night frames get 1
    // pixel and popups 2, drawn at 140/255, about 55% opacity.
    c[ImGuiCol_Border] = rgba(255, 227, 109, 140);
    c[ImGuiCol_ScrollbarGrab] = rgba(106, 85, 168);
    c[ImGuiCol_ScrollbarGrabHovered] = rgba(130, 108, 196);
    c[ImGuiCol_CheckMark] = rgba(255, 227, 109);
    c[tova_imgui::kColNavCursor] = rgba(255, 227, 109);
    c[ImGuiCol_SliderGrab] = kPink;
    c[ImGuiCol_HeaderActive] = kPink;
    c[tova_imgui::kColTabSelected] = kPink;
    c[ImGuiCol_SliderGrabActive] = kPinkHover;
    c[ImGuiCol_TabHovered] = kPinkHover;
    c[ImGuiCol_Header] = kSoft;
    c[ImGuiCol_TableHeaderBg] = kSoft;
    c[ImGuiCol_HeaderHovered] = kSoftHover;
    c[ImGuiCol_Tab] = kSoftActive;
    c[ImGuiCol_Separator] = rgba(90, 70, 144);
    c[ImGuiCol_TableBorderStrong] = rgba(90, 70, 144);
    c[ImGuiCol_TableBorderLight] = rgba(90, 70, 144);
    // White at 13/255, about 5%, lightens alternate rows whatever colour lies below them.
    c[ImGuiCol_TableRowBgAlt] = rgba(255, 255, 255, 13);
    c[ImGuiCol_TextSelectedBg] = rgba(240, 60, 137, 115);
    c[ImGuiCol_ModalWindowDimBg] = rgba(10, 6, 24, 153);
}

}  // namespace tova
