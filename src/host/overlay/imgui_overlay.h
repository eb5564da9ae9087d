#pragma once
// The overlay into a Dear ImGui draw list (the window's background list):
// smooth shapes, rounded corners and text in the context's current font.
#include <cstdint>

#include "host/overlay/host_overlay.h"

struct ImDrawList;

namespace oxbow {

class ImGuiOverlay final : public OverlayBase {
public:
    ImGuiOverlay(const OverlayState& state, std::uint32_t host_ms, ImDrawList* list)
        : OverlayBase(state, host_ms), list_(list) {}
    void line(float x0, float y0, float x1, float y1, float width, OverlayColor c, OverlaySpace s) override;
    void polyline(const OverlayPoint* points, std::uint64_t count, float width, OverlayColor c,
                  OverlaySpace s) override;
    void fill_rect(float x, float y, float w, float h, float radius, OverlayColor c, OverlaySpace s) override;
    void stroke_rect(float x, float y, float w, float h, float radius, float width, OverlayColor c,
                     OverlaySpace s) override;
    void fill_circle(float cx, float cy, float r, OverlayColor c, OverlaySpace s) override;
    void stroke_circle(float cx, float cy, float r, float width, OverlayColor c, OverlaySpace s) override;
    void arc(float cx, float cy, float r, float width, float start, float end, OverlayColor c,
             OverlaySpace s) override;
    bool text_supported() const override { return true; }
    // y is the top of the line; size the font size in the call's space.
    void text(float x, float y, float size, OverlayColor c, const char* text, OverlayAlign align,
              OverlaySpace s) override;
    float text_width(const char* text, float size, OverlaySpace s) const override;

private:
    float stroke(float width, OverlaySpace s) const;
    ImDrawList* list_;
};

}  // namespace oxbow
