#include <SDL.h>

#include <cstdio>

#include "menu/session_menu_overlay/menu_overlay.h"
#include "menu/session_menu_overlay/output_pixels.h"
#include "menu/runtime_ui_imgui/imgui_compat.h"
#include "menu/runtime_ui_imgui/runtime_ui_imgui.h"

namespace oxbow {
namespace {

constexpr float kFontPixels = 18.0f;

class ImGuiMenuOverlay : public MenuOverlay {
public:
    ImGuiMenuOverlay(HostWindow& window, RovezoRuntimeUi* menu) : window_(window), menu_(menu) {
        attach_menu_hooks(window_, menu_, [this] {
            if (!ready_) return;
            ImGui::SetCurrentContext(context_);
            tova_imgui::clear_input_mouse();
        });
        window_.set_event_sink([this](const SDL_Event& e) {
            if (!ready_) return;
            ImGui::SetCurrentContext(context_);
            (void)ImGui_ImplSDL2_ProcessEvent(&e);
        });
        window_.set_overlay_pass([this](SDL_Renderer* r, const PresentationLayout&) { return draw(r); });
    }

    ~ImGuiMenuOverlay() override {
        detach_menu_hooks(window_);
        if (!context_) return;
        ImGui::SetCurrentContext(context_);
        if (ready_) {
            ImGui_ImplSDLRenderer2_Shutdown();
            ImGui_ImplSDL2_Shutdown();
        }
        ImGui::DestroyContext(context_);
    }

    ImGuiMenuOverlay(const ImGuiMenuOverlay&) = delete;
    ImGuiMenuOverlay& operator=(const ImGuiMenuOverlay&) = delete;

private:
    // The context is made with the first frame the menu needs, when the
    // window's renderer is at hand.
    bool start(SDL_Renderer* renderer) {
        if (ready_ || failed_) return ready_;
        failed_ = true;
        SDL_Window* sdl_window = SDL_RenderGetWindow(renderer);
        if (!sdl_window) return false;
        IMGUI_CHECKVERSION();
        context_ = ImGui::CreateContext();
        ImGui::SetCurrentContext(context_);
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;  // the menu writes no files
        io.LogFilename = nullptr;
        ImGui::StyleColorsDark();
        if (runtime_ui_font_readable()) io.Fonts->AddFontFromFileTTF(runtime_ui_font().c_str(), kFontPixels);
        if (!ImGui_ImplSDL2_InitForSDLRenderer(sdl_window, renderer)) {
            std::fprintf(stderr, "host_window: ImGui SDL2 platform initialization failed\n");
            return false;
        }
        if (!ImGui_ImplSDLRenderer2_Init(renderer)) {
            std::fprintf(stderr, "host_window: ImGui SDL_Renderer2 initialization failed\n");
            ImGui_ImplSDL2_Shutdown();
            return false;
        }
        failed_ = false;
        ready_ = true;
        return true;
    }

    bool draw(SDL_Renderer* renderer) {
        if (!rovezo_runtime_ui_is_open(menu_) && !rovezo_runtime_ui_toast_visible(menu_)) return false;
        if (!start(renderer)) return false;
        ImGui::SetCurrentContext(context_);
        OutputPixels pixels(renderer);
        ImGui_ImplSDLRenderer2_NewFrame();
        ImGui_ImplSDL2_NewFrame();
        ImGui::NewFrame();
        rovezo_runtime_ui_render_imgui(menu_);
        ImGui::Render();
        tova_imgui::render_draw_data(ImGui::GetDrawData(), renderer);
        return true;
    }

    HostWindow& window_;
    RovezoRuntimeUi* menu_;
    ImGuiContext* context_ = nullptr;
    bool ready_ = false;
    bool failed_ = false;
};

}  // namespace

std::unique_ptr<MenuOverlay> attach_menu_overlay(HostWindow& window, RovezoRuntimeUi* menu) {
    if (!menu || !window.is_open()) return nullptr;
    if (window.software_menu()) return attach_software_menu_overlay(window, menu);
    return std::make_unique<ImGuiMenuOverlay>(window, menu);
}

}  // namespace oxbow
