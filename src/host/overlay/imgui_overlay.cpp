#include "host/overlay/imgui_overlay.h"

#include <algorithm>
#include <cfloat>
#include <vector>

#include "imgui.h"

namespace oxbow {

namespace {

constexpr float kTurn = 6.2831855f;
constexpr float kQuarter = 1.5707964f;

ImVec2 point(const OverlayBase& o, float x, float y, OverlaySpace s) {
    ImVec2 p;
    o.to_drawable(x, y, s, &p.x, &p.y);
    return p;
}

}  // namespace

float ImGuiOverlay::stroke(float width, OverlaySpace s) const { return std::max(width * length_factor(s), 1.0f); }

void ImGuiOverlay::line(float x0, float y0, float x1, float y1, float width, OverlayColor c, OverlaySpace s) {
    list_->AddLine(point(*this, x0, y0, s), point(*this, x1, y1, s), c, stroke(width, s));
}

void ImGuiOverlay::polyline(const OverlayPoint* points, std::uint64_t count, float width, OverlayColor c,
                            OverlaySpace s) {
    if (!points || count <= 1) return;
    std::vector<ImVec2> mapped(count);
    for (std::uint64_t i = 0; i < count; ++i) mapped[i] = point(*this, points[i].x, points[i].y, s);
    list_->AddPolyline(mapped.data(), static_cast<int>(count), c, ImDrawFlags_None, stroke(width, s));
}

void ImGuiOverlay::fill_rect(float x, float y, float w, float h, float radius, OverlayColor c, OverlaySpace s) {
    const float f = length_factor(s);
    const ImVec2 p = point(*this, x, y, s);
    list_->AddRectFilled(p, ImVec2(p.x + w * f, p.y + h * f), c, radius * f, ImDrawFlags_None);
}

void ImGuiOverlay::stroke_rect(float x, float y, float w, float h, float radius, float width, OverlayColor c,
                               OverlaySpace s) {
    const float f = length_factor(s);
    const ImVec2 p = point(*this, x, y, s);
    list_->AddRect(p, ImVec2(p.x + w * f, p.y + h * f), c, radius * f, ImDrawFlags_None, stroke(width, s));
}

void ImGuiOverlay::fill_circle(float cx, float cy, float r, OverlayColor c, OverlaySpace s) {
    list_->AddCircleFilled(point(*this, cx, cy, s), r * length_factor(s), c, 0);
}

void ImGuiOverlay::stroke_circle(float cx, float cy, float r, float width, OverlayColor c, OverlaySpace s) {
    list_->AddCircle(point(*this, cx, cy, s), r * length_factor(s), c, 0, stroke(width, s));
}

// Turns from 12 o'clock, clockwise on screen.
void ImGuiOverlay::arc(float cx, float cy, float r, float width, float start, float end, OverlayColor c,
                       OverlaySpace s) {
    list_->PathClear();
    list_->PathArcTo(point(*this, cx, cy, s), r * length_factor(s), start * kTurn - kQuarter, end * kTurn - kQuarter, 0);
    list_->AddPolyline(list_->_Path.Data, list_->_Path.Size, c, ImDrawFlags_None, stroke(width, s));
    list_->PathClear();
}

void ImGuiOverlay::text(float x, float y, float size, OverlayColor c, const char* text, OverlayAlign align,
                        OverlaySpace s) {
    if (!text || !text[0]) return;
    const float px = s == OverlaySpace::drawable ? size : size * length_factor(s);
    ImFont* font = ImGui::GetFont();
    const float width = font->CalcTextSizeA(px, FLT_MAX, 0.0f, text).x;
    ImVec2 p = point(*this, x, y, s);
    if (align == OverlayAlign::center) p.x -= width / 2;
    else if (align == OverlayAlign::right) p.x -= width;
    list_->AddText(font, px, p, c, text, nullptr, 0.0f, nullptr);
}

float ImGuiOverlay::text_width(const char* text, float size, OverlaySpace s) const {
    if (!text || !text[0]) return 0.0f;
    ImFont* font = ImGui::GetFont();
    if (s == OverlaySpace::drawable) return font->CalcTextSizeA(size, FLT_MAX, 0.0f, text).x;
    const float f = length_factor(s);
    const float d = f > 0.0001f ? f : 0.0001f;
    return font->CalcTextSizeA(size * f, FLT_MAX, 0.0f, text).x / d;
}

}  // namespace oxbow
