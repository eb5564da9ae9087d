/*
 * Draws the menu's shared look with ImGui: backdrop, buttons, panel borders, crown, centred text,
 * logo and notices. Each widget works from the current cursor or the last item's rectangle, so
 * where it is called in the layout matters. When the plate texture is there, the larger buttons
 * all go through plate_button, which pairs an invisible ImGui button with its own painting;
 * without it they fall back to styled ImGui buttons. The twinkling of the stars and the crown runs
 * on one clock, menu_ticks.
 */
#include "frontend/menu_window/widgets.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>

#include "frontend/menu_window/palette.h"
#include "menu/runtime_ui_imgui/imgui_compat.h"

namespace tova {

namespace {

// Position as a fraction of the window and size in pixels. In a window of 1280 by 720 the first
// star sits at (102, 72), and it stays in proportion when the window is resized.
struct Star {
    float x, y, size;
};
constexpr Star kStars[12] = {{0.08f, 0.10f, 3}, {0.22f, 0.05f, 2}, {0.35f, 0.16f, 2}, {0.52f, 0.07f, 3},
                             {0.66f, 0.13f, 2}, {0.81f, 0.06f, 3}, {0.93f, 0.17f, 2}, {0.15f, 0.27f, 2},
                             {0.44f, 0.29f, 2}, {0.74f, 0.25f, 2}, {0.88f, 0.33f, 3}, {0.04f, 0.38f, 2}};

// A picture of nine columns by seven rows, one letter per cell. crown_colour turns a letter into a
// colour, and any letter it does not know, such as the dot, into 0 for transparent.
constexpr const char* kCrown[7] = {"y...y...y", "yy.yyy.yy", "yyyyyyyyy", "yryybyyry",
                                   "yyyyyyyyy", "ooooooooo", "........."};

ImU32 crown_colour(char c) {
    switch (c) {
    case 'y': return IM_COL32(255, 196, 40, 255);
    case 'o': return IM_COL32(214, 132, 16, 255);
    case 'r': return IM_COL32(226, 40, 72, 255);
    case 'b': return IM_COL32(70, 150, 255, 255);
    default: return 0;
    }
}

ImVec2 floor2(ImVec2 v) { return ImVec2(std::floor(v.x), std::floor(v.y)); }

Uint32 g_start_ticks = SDL_GetTicks();

}  // namespace

// Milliseconds since this module was initialised. The subtraction is unsigned, so the difference
// stays right even when the SDL counter wraps past its maximum.
unsigned menu_ticks() { return SDL_GetTicks() - g_start_ticks; }

// Three bands that meet without a seam because neighbours share the colour at their common edge.
// For a height of 1000 it is plain down to 450, blends to the middle colour at 780 and to the low
// colour at 1000.
void sky_gradient(ImDrawList* d, ImVec2 a, ImVec2 b) {
    const float h = b.y - a.y;
    const ImU32 top = IM_COL32(23, 50, 93, 255), mid = IM_COL32(64, 49, 105, 255), low = IM_COL32(255, 104, 30, 255);
    d->AddRectFilled(a, ImVec2(b.x, a.y + 0.45f * h), top);
    d->AddRectFilledMultiColor(ImVec2(a.x, a.y + 0.45f * h), ImVec2(b.x, a.y + 0.78f * h), top, top, mid, mid);
    d->AddRectFilledMultiColor(ImVec2(a.x, a.y + 0.78f * h), b, mid, mid, low, low);
}

void draw_backdrop(Front& f) {
    ImDrawList* d = ImGui::GetWindowDrawList();
    const ImVec2 p = ImGui::GetWindowPos(), s = ImGui::GetWindowSize();
    sky_gradient(d, p, ImVec2(p.x + s.x, p.y + s.y));
    // Fits art of 1182 by 1330 to the window height, but never wider than the window. At 1920 by
    // 1080 that gives 959 by 1079, starting 480 pixels from the left.
    const float aw = std::floor(std::min(s.y * 1182.0f / 1330.0f, s.x));
    const float ah = std::floor(aw * 1330.0f / 1182.0f);
    const float x0 = std::floor(p.x + (s.x - aw) / 2), y0 = std::floor((s.y - ah) / 2 + p.y);
    // Side images are drawn only when the art leaves more than a pixel free beside it.
    if (x0 > p.x + 1) {
        if (f.wing_left.loaded()) d->AddImage(texture_id(f.wing_left.id), p, ImVec2(x0, p.y + s.y));
        if (f.wing_right.loaded())
            d->AddImage(texture_id(f.wing_right.id), ImVec2(x0 + aw, p.y), ImVec2(p.x + s.x, p.y + s.y));
    }
    if (f.scene.loaded())
        d->AddImage(texture_id(f.scene.id), ImVec2(x0, std::floor(y0 + 0.46015f * ah)), ImVec2(x0 + aw, y0 + ah));
    const unsigned t = menu_ticks() / 220;
    for (unsigned i = 0; i < 12; ++i) {
        // Time advances in steps of 220 ms, and each star is dark for one step in 13. Star 0 is
        // dark at step 0 and star 1 at step 8, since 8 + 5 = 13. As 5 and 13 share no factor, no
        // two of the twelve stars are dark in the same step.
        if ((t + 5 * i) % 13 == 0) continue;
        const Star& st = kStars[i];
        const ImVec2 c(std::floor(p.x + st.x * s.x), std::floor(p.y + st.y * s.y));
        const ImU32 col = (t + i) % 9 == 0 ? IM_COL32(255, 242, 155, 255) : IM_COL32(255, 255, 255, 220);
        const float z = st.size;
        // Two crossing bars make a plus sign: size 2 gives one bar 2 wide and 6 high, and another
        // 6 wide and 2 high.
        d->AddRectFilled(ImVec2(c.x - 0.5f * z, c.y - 1.5f * z), ImVec2(c.x + 0.5f * z, c.y + 1.5f * z), col);
        d->AddRectFilled(ImVec2(c.x - 1.5f * z, c.y - 0.5f * z), ImVec2(c.x + 1.5f * z, c.y + 0.5f * z), col);
    }
    // A translucent dark layer over all of the above, so that text and panels stand out. It must
    // stay last.
    d->AddRectFilled(p, ImVec2(p.x + s.x, p.y + s.y), IM_COL32(18, 12, 38, 120));
}

bool button(const char* label, float width, bool enabled) {
    if (!enabled) ImGui::BeginDisabled();
    ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(255, 255, 255, 255));
    const bool pressed = ImGui::Button(label, ImVec2(width, 0));
    ImGui::PopStyleColor();
    if (!enabled) ImGui::EndDisabled();
    // enabled is tested again here, so callers can act on the result without checking it
    // themselves.
    return pressed && enabled;
}

// ImGui handles clicks, focus and layout through the invisible button, and everything visible is
// painted afterwards over its rectangle. The id identifies the widget and the label is only drawn,
// so callers must keep the id unique within the current ID scope.
bool plate_button(const char* id, const char* label, ImVec2 pos, ImVec2 size, float font_size, bool enabled) {
    ImGui::SetCursorScreenPos(pos);
    const bool pressed = ImGui::InvisibleButton(id, size) && enabled;
    const bool nav_shown = tova_imgui::nav_cursor_visible();
    // Focus counts only while the navigation cursor is visible, so a mouse user does not see a
    // plate lit up merely because it was clicked last. A focused plate is then drawn like a
    // hovered one.
    const bool focused = enabled && ImGui::IsItemFocused() && nav_shown;
    const bool hovered = enabled && (ImGui::IsItemHovered() || focused);
    const bool held = enabled && ImGui::IsItemActive();
    const ImVec2 mn = ImGui::GetItemRectMin(), mx = ImGui::GetItemRectMax();
    ImVec2 c((mn.x + mx.x) / 2, (mn.y + mx.y) / 2);
    float k = 1.0f;
    // Held is tested before hovered because a plate being pressed with the mouse is usually both.
    // The scale works from the centre and changes only the picture; the clickable area keeps its
    // size.
    if (held) {
        k = 0.98f;
        c.y += 2;
    } else if (hovered) {
        k = 1.025f;
        c.x += 2;
    }
    const ImVec2 half(size.x * k / 2, size.y * k / 2);
    const ImVec2 a = floor2(ImVec2(c.x - half.x, c.y - half.y)), b = floor2(ImVec2(c.x + half.x, c.y + half.y));
    const float ph = b.y - a.y, r = 0.32f * ph;
    ImDrawList* d = ImGui::GetWindowDrawList();
    const ImTextureID tex = texture_id(g_plate);
    if (!enabled) {
        d->AddImage(tex, a, b, ImVec2(0, 0), ImVec2(1, 1), IM_COL32(150, 140, 160, 210));
    } else if (held) {
        d->AddImage(tex, a, b, ImVec2(0, 0), ImVec2(1, 1), IM_COL32(230, 230, 230, 255));
    } else if (hovered) {
        // Three faint boxes from large to small. They overlap, so the glow is strongest next to
        // the plate and fades outwards. The plate image is then drawn over their middle.
        for (float m : {6.0f, 4.0f, 2.0f})
            d->AddRectFilled(ImVec2(a.x - m, a.y - m), ImVec2(b.x + m, b.y + m), IM_COL32(255, 217, 77, 26), r + m);
        d->AddImage(tex, a, b);
        const float in = 0.14f * ph;
        d->AddRectFilled(ImVec2(a.x + in, a.y + in), ImVec2(b.x - in, b.y - in), IM_COL32(255, 255, 255, 34), 0.7f * r);
    } else {
        d->AddImage(tex, a, b);
    }
    ImFont* font = g_big_font ? g_big_font : ImGui::GetFont();
    const float fs = font_size * ImGui::GetIO().FontGlobalScale;
    // Measures only up to a "##", the part of a label that ImGui does not show; the same end is
    // used for drawing, so that the text stays centred.
    const ImVec2 ts = font->CalcTextSizeA(fs, FLT_MAX, 0.0f, label, ImGui::FindRenderedTextEnd(label));
    const ImVec2 tp = floor2(ImVec2((a.x + b.x - ts.x) / 2, (a.y + b.y - ts.y) / 2 - 0.04f * ph));
    const char* end = ImGui::FindRenderedTextEnd(label);
    // The shadow is drawn before the text, with an offset in proportion to the font size: size 20
    // moves it by 1.8 and 2.6 pixels.
    d->AddText(font, fs, ImVec2(tp.x + 0.09f * font_size, tp.y + 0.13f * font_size), IM_COL32(152, 38, 106, 255),
               label, end);
    d->AddText(font, fs, tp, enabled ? IM_COL32(255, 255, 255, 255) : IM_COL32(235, 225, 240, 255), label, end);
    // A small arrow to the left of the plate marks keyboard or gamepad focus, again with a shadow
    // drawn first.
    if (focused) {
        const float s = 0.55f * font_size;
        const float x = a.x - 0.07f * size.x, cy = (a.y + b.y) / 2;
        d->AddTriangleFilled(ImVec2(x + 2, cy - s / 2 + 2), ImVec2(x + 2, cy + s / 2 + 2), ImVec2(x + s + 2, cy + 2),
                             IM_COL32(80, 38, 109, 255));
        d->AddTriangleFilled(ImVec2(x, cy - s / 2), ImVec2(x, cy + s / 2), ImVec2(x + s, cy),
                             IM_COL32(255, 242, 155, 255));
    }
    return pressed;
}

bool big_button(const char* label, float width, bool enabled) {
    const float avail = ImGui::GetContentRegionAvail().x;
    const ImVec2 cur = ImGui::GetCursorPos();
    // Centres the button, but never moves it left of the cursor when it is wider than the space
    // available.
    ImGui::SetCursorPosX(std::max(cur.x, cur.x + (avail - width) / 2));
    if (g_plate != 0) {
        // Keeps the plate's proportions of 586 by 131: a width of 340 gives a height of 76 and a
        // font size of 27.36.
        const float h = std::floor(131.0f * width / 586.0f);
        // All big buttons share the id "##big"; the pushed label is what tells them apart, so two
        // in the same scope need different labels.
        ImGui::PushID(label);
        const ImVec2 at = ImGui::GetCursorScreenPos();
        const bool pressed = plate_button("##big", label, at, ImVec2(width, h), 0.36f * h, enabled);
        ImGui::PopID();
        return pressed;
    }
    if (!enabled) ImGui::BeginDisabled();
    if (g_big_font) ImGui::PushFont(g_big_font);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 28);
    ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(255, 255, 255, 255));
    const bool pressed = ImGui::Button(label, ImVec2(width, 58));
    ImGui::PopStyleColor();
    ImGui::PopStyleVar();
    if (g_big_font) ImGui::PopFont();
    if (!enabled) ImGui::EndDisabled();
    return pressed && enabled;
}

// With the plate texture the width argument is not used: the plate is as wide as its text plus 70,
// and at least 183. A text 150 wide gives 220. Only the plain button takes the width that was
// passed.
bool back_button(const char* label, float width) {
    if (g_plate != 0) {
        ImFont* font = g_big_font ? g_big_font : ImGui::GetFont();
        const float tw = font->CalcTextSizeA(18, FLT_MAX, 0.0f, label, ImGui::FindRenderedTextEnd(label)).x;
        const float w = std::floor(std::max(tw + 70, 183.40459f));
        ImGui::PushID(label);
        const bool pressed = plate_button("##back", label, ImGui::GetCursorScreenPos(), ImVec2(w, 41), 18, true);
        ImGui::PopID();
        return pressed;
    }
    ImGui::PushStyleColor(ImGuiCol_Button, kSoft);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, kSoftHover);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, kSoftActive);
    const bool pressed = ImGui::Button(label, ImVec2(width, 0));
    ImGui::PopStyleColor(3);
    return pressed;
}

// Frames the last item submitted, so call it directly after EndChild. The shapes go to the
// parent's draw list, which ImGui renders before the child's, so the filled shadow stays behind
// the panel's contents.
void panel_border() {
    const ImVec2 mn = ImGui::GetItemRectMin(), mx = ImGui::GetItemRectMax();
    ImDrawList* d = ImGui::GetWindowDrawList();
    d->AddRectFilled(ImVec2(mn.x - 1, mn.y + 3), ImVec2(mx.x + 5, mx.y + 6), IM_COL32(21, 12, 38, 200), 8);
    d->AddRect(ImVec2(mn.x - 3, mn.y - 3), ImVec2(mx.x + 3, mx.y + 3), IM_COL32(255, 227, 109, 255), 8, 0, 2);
    d->AddRect(ImVec2(mn.x - 5, mn.y - 5), ImVec2(mx.x + 5, mx.y + 5), IM_COL32(80, 38, 109, 255), 9, 0, 2);
}

void crown(float height) {
    if (height <= 0) height = ImGui::GetFrameHeight();
    const ImVec2 cur = ImGui::GetCursorScreenPos();
    // Centres on 12 pixels, the six visible rows of two pixels each; the seventh row of the
    // picture is empty.
    const float top = std::floor(cur.y + (height - 12) / 2);
    ImDrawList* d = ImGui::GetWindowDrawList();
    for (int r = 0; r < 7; ++r)
        for (int c = 0; c < 9; ++c)
            if (const ImU32 col = crown_colour(kCrown[r][c]))
                d->AddRectFilled(ImVec2(cur.x + 2.0f * c, top + 2.0f * r), ImVec2(cur.x + 2.0f * c + 2, top + 2.0f * r + 2),
                                 col);
    // A white dot glints for 300 ms out of every 2100.
    if ((menu_ticks() / 300) % 7 == 0) {
        const ImVec2 s(std::floor(cur.x + 8), top - 2);
        d->AddRectFilled(s, ImVec2(s.x + 2, s.y + 2), IM_COL32(255, 255, 255, 255));
    }
    // The drawing takes no space in the layout. This item reserves 18 pixels of width, nine
    // columns of two, and is also what the tooltip reacts to.
    ImGui::Dummy(ImVec2(18, height));
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr("Host", "Anfitrión"));
}

void centered_text(const char* text, const ImVec4& colour) {
    // Wraps at 620 pixels. A text measuring 400 in a space of 1000 starts 300 further right, and
    // the wrap position below is set to its own width from there.
    const float width = std::min(ImGui::CalcTextSize(text, nullptr, false, 620).x, 620.0f);
    const float avail = ImGui::GetContentRegionAvail().x;
    const float x = ImGui::GetCursorPosX();
    ImGui::SetCursorPosX(x + std::max(0.0f, (avail - width) / 2));
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
    // The text goes through "%s", so a percent sign in a room name or notice is not read as a
    // format.
    ImGui::TextColored(colour, "%s", text);
    ImGui::PopTextWrapPos();
}

void heading(const char* text) {
    // Pushed before anything is measured, so that the shadow and the text are both laid out with
    // the title font.
    if (g_title_font) ImGui::PushFont(g_title_font);
    if (g_plate != 0) {
        const float width = std::min(ImGui::CalcTextSize(text, nullptr, false, 620).x, 620.0f);
        const float avail = ImGui::GetContentRegionAvail().x;
        const ImVec2 at = ImGui::GetCursorScreenPos();
        // Works out the same centring as centered_text and adds 3 pixels each way for the shadow.
        // It has to be painted first, while the cursor is still where the text will begin; a
        // change to the centring there is needed here too.
        const ImVec2 p = floor2(ImVec2(at.x + std::max(0.0f, (avail - width) / 2) + 3, at.y + 3));
        ImGui::GetWindowDrawList()->AddText(ImGui::GetFont(), ImGui::GetFontSize(), p, IM_COL32(80, 38, 109, 255), text,
                                            nullptr, width);
    }
    centered_text(text, kPinkActive);
    if (g_title_font) ImGui::PopFont();
    ImGui::Spacing();
}

void draw_logo(Front& f, float max_width) {
    if (!f.logo.loaded()) {
        heading("TOVA");
        return;
    }
    // The logo is shrunk to max_width but never enlarged: 800 by 200 with a limit of 400 is drawn
    // at 400 by 100.
    const float w = std::min(static_cast<float>(f.logo.width), max_width);
    const float h = w * f.logo.height / std::max(f.logo.width, 1);
    const float avail = ImGui::GetContentRegionAvail().x;
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (avail - w) / 2));
    ImGui::Image(texture_id(f.logo.id), ImVec2(w, h));
    centered_text("Gorsk & The Hollow Lantern + Online", kSoftInk);
}

// Only shows the notice and does not clear it, so it stays on every frame until other code
// replaces or empties it.
void draw_notice(const Front& f) {
    if (f.notice.empty()) return;
    ImGui::Spacing();
    centered_text(f.notice.c_str(), f.notice_is_error ? kBad : kGood);
}

}  // namespace tova
