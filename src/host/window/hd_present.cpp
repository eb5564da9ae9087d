// The window's GPU renderer of the deferred high-resolution frame: made on
// the first GPU present when chosen, dropped on render resets and at close.
// When it cannot start (no "opengl" render driver, no OpenGL 3 with GLSL
// 1.30) the window says so once and frames are drawn in software.
#include <SDL.h>

#include <cstdio>

#include "host/window/backend.h"
#include "host/window/host_window.h"

namespace oxbow {

namespace {

// The renderer, started on first use; null when it cannot start.
HdGpuRenderer* started_renderer(Backend& b) {
    if (b.hd_renderer) return b.hd_renderer.get();
    if (b.hd_gpu_failed) return nullptr;
    // Any texture of the renderer will do: it makes the GL context current.
    SDL_Texture* probe = b.texture;
    SDL_Texture* own = nullptr;
    if (!probe) probe = own = SDL_CreateTexture(b.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, 1, 1);
    auto renderer = std::make_unique<HdGpuRenderer>();
    const bool ok = probe && renderer->initialize(b.renderer, probe);
    if (own) SDL_DestroyTexture(own);
    if (!ok) {
        SDL_RendererInfo info{};
        const char* driver = SDL_GetRendererInfo(b.renderer, &info) == 0 && info.name ? info.name : "unknown";
        std::fprintf(stderr,
                     "host_window: the GPU high-resolution renderer is not available (render driver %s; it needs "
                     "\"opengl\" with OpenGL 3.0 and GLSL 1.30); high-resolution frames are drawn in software\n",
                     driver);
        b.hd_gpu_failed = true;
        return nullptr;
    }
    b.hd_renderer = std::move(renderer);
    return b.hd_renderer.get();
}

}  // namespace

void drop_hd_renderer(Backend& b, bool context_lost) {
    if (b.hd_renderer) {
        b.hd_renderer->reset(context_lost);
        b.hd_renderer.reset();
    }
    b.hd_pending = 0;
}

void HostWindow::set_hd_gpu(bool on) {
    if (!backend_) return;
    backend_->hd_gpu = on;
    if (!on) drop_hd_renderer(*backend_, false);
}

bool HostWindow::hd_jobs_available() const {
    return is_open() && backend_->hd_gpu && !backend_->hd_gpu_failed;
}

bool HostWindow::present_hd(const gba::GbaHighResolutionFrame::DrawFrame& frame) {
    if (!hd_jobs_available()) return false;
    Backend& b = *backend_;
    HdGpuRenderer* gpu = started_renderer(b);
    if (!gpu) return false;
    const runtime::ColorLut* lut = b.color_lut && !b.color_lut->identity() ? b.color_lut.get() : nullptr;
    SDL_Texture* out = gpu->render(frame, lut);
    if (!out) return false;
    b.hd_pending = 0;
    b.health.note_present(SDL_GetPerformanceCounter());
    show_picture(b, out, static_cast<int>(gpu->width()), static_cast<int>(gpu->height()));
    return true;
}

bool HostWindow::readback_hd(std::vector<std::uint8_t>& out, std::uint32_t& width, std::uint32_t& height) {
    if (!is_open() || !backend_->hd_renderer) return false;
    return backend_->hd_renderer->readback(out, width, height);
}

}  // namespace oxbow
