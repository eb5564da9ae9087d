// Dear ImGui frames without a window or a renderer: the draw data is counted,
// the mouse is moved and clicked by hand.
#pragma once

#include <functional>

#include "imgui.h"

namespace tova_test {

struct OffscreenImGui {
    OffscreenImGui(float w = 800, float h = 600) : width(w), height(h) {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(w, h);
        io.IniFilename = nullptr;
        unsigned char* pixels = nullptr;
        int pw = 0, ph = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &pw, &ph);
    }
    ~OffscreenImGui() { ImGui::DestroyContext(); }
    // One frame with body drawn inside a window covering the display;
    // returns the number of vertices drawn into that window.
    int frame(const std::function<void()>& body) {
        ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(width, height));
        ImGui::Begin("screen", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
        const int before = ImGui::GetWindowDrawList()->VtxBuffer.Size;
        body();
        const int drawn = ImGui::GetWindowDrawList()->VtxBuffer.Size - before;
        ImGui::End();
        ImGui::Render();
        return drawn;
    }
    void mouse(float x, float y, int button_down) {
        ImGuiIO& io = ImGui::GetIO();
        io.AddMousePosEvent(x, y);
        if (button_down >= 0) io.AddMouseButtonEvent(0, button_down != 0);
    }
    float width, height;
};

}  // namespace tova_test
