#include "host/window/window_imgui.h"

#include <SDL.h>

#include <cstdio>
#include <string>

#include "host/overlay/imgui_overlay.h"
#include "host/window/backend.h"
#include "imgui.h"
#include "imgui_impl_sdl2.h"
#include "imgui_impl_sdlrenderer2.h"

namespace oxbow {

namespace {

constexpr float kFontPixels = 18.0f;

// Every use makes the window's context current and gives the caller's back,
// so other contexts (the menu's, the front end's) never see it change.
class Current {
public:
    explicit Current(ImGuiContext* context) : saved_(ImGui::GetCurrentContext()) { ImGui::SetCurrentContext(context); }
    ~Current() { ImGui::SetCurrentContext(saved_); }
    Current(const Current&) = delete;
    Current& operator=(const Current&) = delete;

private:
    ImGuiContext* saved_;
};

}  // namespace

bool window_imgui_open(Backend& b) {
    IMGUI_CHECKVERSION();
    ImGuiContext* saved = ImGui::GetCurrentContext();
    b.imgui_context = ImGui::CreateContext();
    ImGui::SetCurrentContext(b.imgui_context);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // the window's layer writes no files
    io.LogFilename = nullptr;
    ImGui::StyleColorsDark();
    if (runtime_ui_font_readable()) io.Fonts->AddFontFromFileTTF(runtime_ui_font().c_str(), kFontPixels);
    bool ok = ImGui_ImplSDL2_InitForSDLRenderer(b.window, b.renderer);
    if (!ok) {
        std::fprintf(stderr, "host_window: ImGui SDL2 platform initialization failed\n");
    } else if (!(ok = ImGui_ImplSDLRenderer2_Init(b.renderer))) {
        std::fprintf(stderr, "host_window: ImGui SDL_Renderer2 initialization failed\n");
        ImGui_ImplSDL2_Shutdown();
    }
    if (!ok) {
        ImGui::DestroyContext(b.imgui_context);
        b.imgui_context = nullptr;
    }
    ImGui::SetCurrentContext(saved == b.imgui_context ? nullptr : saved);
    b.imgui_ready = ok;
    return ok;
}

void window_imgui_close(Backend& b) {
    if (!b.imgui_context) return;
    {
        Current use(b.imgui_context);
        if (b.imgui_ready) {
            ImGui_ImplSDLRenderer2_Shutdown();
            ImGui_ImplSDL2_Shutdown();
        }
    }
    ImGuiContext* saved = ImGui::GetCurrentContext();
    ImGui::DestroyContext(b.imgui_context);  // also leaves no context current when it was
    if (saved != b.imgui_context) ImGui::SetCurrentContext(saved);
    b.imgui_context = nullptr;
    b.imgui_ready = false;
}

void window_imgui_event(Backend& b, const SDL_Event& e) {
    if (!b.imgui_ready) return;
    Current use(b.imgui_context);
    (void)ImGui_ImplSDL2_ProcessEvent(&e);
}

void window_imgui_skip(Backend& b) {
    if (!b.imgui_ready) return;
    Current use(b.imgui_context);
    ImGui::GetIO().ClearEventsQueue();
}

bool window_imgui_chrome(Backend& b, ChromeInput& in, const OverlayState& state) {
    if (!b.imgui_ready) return false;
    Current use(b.imgui_context);
    ImGui_ImplSDLRenderer2_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    ImGui::NewFrame();
    ImGuiOverlay overlay(state, in.now_ms, ImGui::GetBackgroundDrawList());
    in.text_overlay = &overlay;
    draw_host_chrome(in, overlay);
    in.text_overlay = nullptr;
    ImGui::Render();
    ImGui_ImplSDLRenderer2_RenderDrawData(ImGui::GetDrawData());
    return true;
}

}  // namespace oxbow
