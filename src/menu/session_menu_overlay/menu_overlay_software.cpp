// The in-game menu through the software renderer: each drawn frame reads the
// picture back, draws the menu into it (its own layout dims the game) and
// puts the result over the output. Mouse buttons hit-test the same layout.
#include <SDL.h>

#include <cstdint>
#include <vector>

#include "menu/runtime_ui_software/runtime_ui_software.h"
#include "menu/session_menu_overlay/menu_overlay.h"
#include "menu/session_menu_overlay/output_pixels.h"

namespace oxbow {
namespace {


class SoftwareMenuOverlay : public MenuOverlay {
public:
    SoftwareMenuOverlay(HostWindow& window, RovezoRuntimeUi* menu) : window_(window), menu_(menu) {
        attach_menu_hooks(window_, menu_,
                          [this] { (void)rovezo_runtime_ui_handle_pointer(menu_, width_, height_, 0, 0, -1); });
        window_.set_event_sink([this](const SDL_Event& e) { pointer(e); });
        window_.set_overlay_pass([this](SDL_Renderer* r, const PresentationLayout&) { return draw(r); });
    }
    ~SoftwareMenuOverlay() override {
        detach_menu_hooks(window_);
        if (texture_) SDL_DestroyTexture(texture_);
    }
    SoftwareMenuOverlay(const SoftwareMenuOverlay&) = delete;
    SoftwareMenuOverlay& operator=(const SoftwareMenuOverlay&) = delete;

private:
    bool draw(SDL_Renderer* r) {
        if (!rovezo_runtime_ui_is_open(menu_) && !rovezo_runtime_ui_toast_visible(menu_)) return false;
        renderer_ = r;
        OutputPixels output(r);
        int w = 0, h = 0;
        if (SDL_GetRendererOutputSize(r, &w, &h) != 0 || w <= 0 || h <= 0) return false;
        pixels_.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
        if (SDL_RenderReadPixels(r, nullptr, SDL_PIXELFORMAT_ARGB8888, pixels_.data(), w * 4) != 0) return false;
        rovezo_runtime_ui_render_argb8888(menu_, pixels_.data(), w, h, w * 4);
        if (!texture_ || w != width_ || h != height_) {
            if (texture_) SDL_DestroyTexture(texture_);
            texture_ = SDL_CreateTexture(r, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
            if (!texture_) return false;
        }
        width_ = w;
        height_ = h;
        SDL_UpdateTexture(texture_, nullptr, pixels_.data(), w * 4);
        SDL_RenderCopy(r, texture_, nullptr, nullptr);
        return true;
    }

    // Mouse buttons in output pixels. The renderer hands events in its
    // logical coordinates; they go back to the window's and then to the
    // output's (which differ on high-density screens).
    void pointer(const SDL_Event& e) {
        if (e.type != SDL_MOUSEBUTTONDOWN && e.type != SDL_MOUSEBUTTONUP) return;
        if (e.button.button != SDL_BUTTON_LEFT || !renderer_ || width_ <= 0) return;
        int wx = e.button.x, wy = e.button.y;
        int lw = 0, lh = 0;
        SDL_RenderGetLogicalSize(renderer_, &lw, &lh);
        if (lw > 0 && lh > 0)
            SDL_RenderLogicalToWindow(renderer_, static_cast<float>(e.button.x), static_cast<float>(e.button.y), &wx, &wy);
        int ww = 0, wh = 0;
        SDL_GetWindowSize(SDL_RenderGetWindow(renderer_), &ww, &wh);
        if (ww <= 0 || wh <= 0) return;
        const int x = static_cast<int>(static_cast<long long>(wx) * width_ / ww);
        const int y = static_cast<int>(static_cast<long long>(wy) * height_ / wh);
        (void)rovezo_runtime_ui_handle_pointer(menu_, width_, height_, x, y, e.type == SDL_MOUSEBUTTONDOWN ? 1 : 0);
    }

    HostWindow& window_;
    RovezoRuntimeUi* menu_;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    std::vector<std::uint32_t> pixels_;
    int width_ = 0, height_ = 0;
};

}  // namespace


std::unique_ptr<MenuOverlay> attach_software_menu_overlay(HostWindow& window, RovezoRuntimeUi* menu) {
    if (!menu || !window.is_open()) return nullptr;
    return std::make_unique<SoftwareMenuOverlay>(window, menu);
}

}  // namespace oxbow
