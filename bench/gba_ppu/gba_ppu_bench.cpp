// Lines rendered per second for busy scenes: four text backgrounds, 128
// sprites (a quarter of them affine) and alpha blending; mode 2 with two
// affine backgrounds under the same sprites; and, for scale, a light scene.
// The high-resolution frames draw the affine scene at scale 4 with
// filtering, 240 columns and a 400-column widened view, and report
// milliseconds per 160-line frame. The moving scene is the busy text scene
// with one sprite moved every frame, so what is kept per OAM is rebuilt.
// The window scenes are the busy text scene with an object window and
// window 0, and the same OAM with no window.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "gba/high_resolution/gba_high_resolution_frame.h"
#include "gba/ppu/gba_ppu.h"
#include "gba/ppu/widescreen_hooks.h"

namespace {

struct BusyScene {
    std::vector<std::uint8_t> regs = std::vector<std::uint8_t>(0x60);
    std::vector<std::uint8_t> vram = std::vector<std::uint8_t>(0x18000);
    std::vector<std::uint8_t> oam = std::vector<std::uint8_t>(0x400);
    std::vector<std::uint8_t> pal = std::vector<std::uint8_t>(0x400);
    std::uint16_t dispcnt = 0;

    void r16(std::uint32_t off, std::uint16_t v) {
        regs[off] = static_cast<std::uint8_t>(v);
        regs[off + 1] = static_cast<std::uint8_t>(v >> 8);
    }
    static void w16(std::vector<std::uint8_t>& m, std::uint32_t off, std::uint16_t v) {
        m[off] = static_cast<std::uint8_t>(v);
        m[off + 1] = static_cast<std::uint8_t>(v >> 8);
    }

    // Two text backgrounds, 24 regular 16x16 sprites, no effects.
    void make_light() {
        dispcnt = 0x1340;
        r16(0x50, 0);
        for (std::uint32_t i = 24; i < 128; ++i) w16(oam, i * 8, 0x0200);
        for (std::uint32_t i = 0; i < 24; ++i) {
            w16(oam, i * 8, static_cast<std::uint16_t>((i * 37) % 160));
            w16(oam, i * 8 + 2, static_cast<std::uint16_t>((1u << 14) | ((i * 53) % 240)));
        }
    }

    explicit BusyScene(bool affine_mode) {
        std::uint32_t seed = 12345;
        auto rnd = [&] { seed = seed * 1664525u + 1013904223u; return seed >> 8; };
        for (std::uint32_t i = 0; i < 0x10000; ++i) vram[i] = static_cast<std::uint8_t>(rnd() % 5 ? rnd() : 0);
        for (std::uint32_t i = 0x10000; i < 0x18000; ++i) vram[i] = static_cast<std::uint8_t>(rnd());
        for (std::uint32_t i = 0; i < 512; ++i) w16(pal, i * 2, static_cast<std::uint16_t>(rnd()));
        if (affine_mode) {
            dispcnt = 0x1C42;  // mode 2, BG2 + BG3, objects, 1D
            for (int n = 2; n < 4; ++n) {
                r16(0x08 + 2 * n, static_cast<std::uint16_t>(n | (1 << 2) | ((16 + 4 * n) << 8) | 0x2000 | (1 << 14)));
                const std::uint32_t b = 0x20 + 0x10 * static_cast<std::uint32_t>(n - 2);
                r16(b + 0, 0xF0);
                r16(b + 2, 0x30);
                r16(b + 4, static_cast<std::uint16_t>(-0x30));
                r16(b + 6, 0xF0);
            }
        } else {
            dispcnt = 0x1F40;  // mode 0, all four backgrounds, objects, 1D
            for (int n = 0; n < 4; ++n) {
                r16(0x08 + 2 * n, static_cast<std::uint16_t>(n | ((n & 1) << 2) | ((n == 3) ? 0x80 : 0) | ((24 + 2 * n) << 8) | (1 << 14)));
                r16(0x10 + 4 * n, static_cast<std::uint16_t>(13 * n));
                r16(0x12 + 4 * n, static_cast<std::uint16_t>(7 * n));
            }
        }
        r16(0x50, 0x3F41);  // alpha: every first target over every second target
        r16(0x52, 0x0A06);
        for (std::uint32_t i = 0; i < 128; ++i) {
            const bool affine = i % 4 == 0;
            const std::uint16_t a0 = static_cast<std::uint16_t>((rnd() % 160) | (affine ? 0x0300 : 0) |
                                                                (i % 8 == 1 ? 0x0400 : 0) | (i % 3 == 0 ? 0x2000 : 0));
            const std::uint16_t a1 = static_cast<std::uint16_t>((rnd() % 240) | (2u << 14) | (affine ? ((i / 4) % 32) << 9 : 0));
            const std::uint16_t a2 = static_cast<std::uint16_t>((512 + rnd() % 256) | ((i % 4) << 10));
            w16(oam, i * 8, a0);
            w16(oam, i * 8 + 2, a1);
            w16(oam, i * 8 + 4, a2);
        }
        for (std::uint32_t g = 0; g < 32; ++g) {
            w16(oam, g * 32 + 6, 0xE0);
            w16(oam, g * 32 + 14, 0x40);
            w16(oam, g * 32 + 22, static_cast<std::uint16_t>(-0x40));
            w16(oam, g * 32 + 30, 0xE0);
        }
    }
};

// The busy text scene with every eighth sprite marking the object window;
// with `windows`, the object window and window 0 are on (inside window 0
// everything, in the object window all but BG3 and effects, outside only
// the backgrounds), else the same OAM with no window.
BusyScene window_scene(bool windows) {
    BusyScene s(false);
    for (std::uint32_t i = 5; i < 128; i += 8) s.oam[i * 8 + 1] = static_cast<std::uint8_t>((s.oam[i * 8 + 1] & 0xF3) | 0x08);
    if (windows) {
        s.dispcnt |= 0xA000;
        s.r16(0x40, (40 << 8) | 200);
        s.r16(0x44, (20 << 8) | 140);
        s.r16(0x48, 0x3F);
        s.r16(0x4A, 0x0F | (0x17 << 8));
    }
    return s;
}

// With `moving`, a sprite moves one column every frame, as a game's OAM
// changes from frame to frame.
// Not inlined: scripts/bench.sh counts the lines by its calls.
[[gnu::noinline]] void render_scene(benchmark::State& state, BusyScene& s, bool moving);

void render_lines(benchmark::State& state, bool affine_mode, bool light = false, bool moving = false) {
    BusyScene s(affine_mode);
    if (light) s.make_light();
    render_scene(state, s, moving);
}

void render_scene(benchmark::State& state, BusyScene& s, bool moving) {
    gba::GbaPpu ppu;
    std::uint32_t line = 0;
    for (auto _ : state) {
        if (moving && line == 0) ++s.oam[2];
        ppu.render_scanline(line, s.dispcnt, s.regs.data(), s.vram.data(), s.oam.data(), s.pal.data());
        line = line == 159 ? 0 : line + 1;
    }
    benchmark::DoNotOptimize(ppu.live_framebuffer()[0]);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.counters["lines/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_BusyTextScene(benchmark::State& state) { render_lines(state, false); }
void BM_BusyAffineScene(benchmark::State& state) { render_lines(state, true); }
void BM_LightTextScene(benchmark::State& state) { render_lines(state, false, true); }
void BM_BusyTextSceneMoving(benchmark::State& state) { render_lines(state, false, false, true); }
void BM_BusyTextSceneWindows(benchmark::State& state) {
    BusyScene s = window_scene(true);
    render_scene(state, s, false);
}
void BM_BusyTextSceneNoWindows(benchmark::State& state) {
    BusyScene s = window_scene(false);
    render_scene(state, s, false);
}
bool every_line(int, int) { return true; }

void high_resolution_frames(benchmark::State& state, std::uint32_t columns) {
    BusyScene s(true);
    gba::GbaPpu ppu;
    const std::uint32_t side = (columns - gba::kScreenWidth) / 2;
    ppu.set_view_margins(side, side, 0, 0);
    ppu.set_internal_resolution(4, every_line);
    const int saved_filter = g_ws_affine_filter_enabled;
    g_ws_affine_filter_enabled = 1;
    for (auto _ : state) {
        for (std::uint32_t line = 0; line < gba::kScreenHeight; ++line)
            ppu.render_scanline(line, s.dispcnt, s.regs.data(), s.vram.data(), s.oam.data(), s.pal.data());
        ppu.mark_framebuffer_latched();
    }
    g_ws_affine_filter_enabled = saved_filter;
    benchmark::DoNotOptimize(ppu.high_resolution_frame()->pixels());
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_HighResolutionFrame240(benchmark::State& state) { high_resolution_frames(state, 240); }
void BM_HighResolutionFrame400(benchmark::State& state) { high_resolution_frames(state, 400); }
BENCHMARK(BM_HighResolutionFrame240)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HighResolutionFrame400)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_BusyTextScene);
BENCHMARK(BM_LightTextScene);
BENCHMARK(BM_BusyAffineScene);
BENCHMARK(BM_BusyTextSceneMoving);
BENCHMARK(BM_BusyTextSceneWindows);
BENCHMARK(BM_BusyTextSceneNoWindows);

}  // namespace
