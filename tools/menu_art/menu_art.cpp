// Draws the menu window's pictures into an assets folder: the title art
// (scene, hero, side wings, button plate), the logo and the window icon.
// Usage: tova_menu_art <assets folder>
#include <stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "frontend/menu_window/menu_layout.h"

namespace {

struct Rgba {
    std::uint8_t r, g, b, a;
};

struct Picture {
    int w, h;
    std::vector<Rgba> px;
    Picture(int width, int height) : w(width), h(height), px(static_cast<std::size_t>(width) * height, Rgba{0, 0, 0, 0}) {}
    void put(int x, int y, Rgba c) {
        if (x < 0 || y < 0 || x >= w || y >= h) return;
        Rgba& d = px[static_cast<std::size_t>(y) * w + x];
        const int a = c.a, ia = 255 - c.a;
        d.r = static_cast<std::uint8_t>((c.r * a + d.r * ia) / 255);
        d.g = static_cast<std::uint8_t>((c.g * a + d.g * ia) / 255);
        d.b = static_cast<std::uint8_t>((c.b * a + d.b * ia) / 255);
        d.a = static_cast<std::uint8_t>(std::min(255, a + d.a * ia / 255));
    }
    void rect(int x0, int y0, int x1, int y1, Rgba c) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) put(x, y, c);
    }
    void disc(float cx, float cy, float r, Rgba c) {
        for (int y = static_cast<int>(cy - r); y <= static_cast<int>(cy + r); ++y)
            for (int x = static_cast<int>(cx - r); x <= static_cast<int>(cx + r); ++x)
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) put(x, y, c);
    }
    bool save(const std::filesystem::path& file) const {
        return stbi_write_png(file.c_str(), w, h, 4, px.data(), w * 4) != 0;
    }
};

void draw_puff(Picture& p, int x, int y, int cell) {
    for (int r = 0; r < tova::kPuffSize; ++r)
        for (int c = 0; c < tova::kPuffSize; ++c) {
            tova::Rgb col{};
            if (tova::puff_cell_color(tova::kPuff[0][r][c], 0xFFFFFFFFu, col))
                p.rect(x + c * cell, y + r * cell, x + (c + 1) * cell, y + (r + 1) * cell, Rgba{col.r, col.g, col.b, 255});
        }
}

// Block letters, 5 by 7 cells.
constexpr const char* kLetters[4][7] = {
    {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."},   // T
    {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."},   // O
    {"#...#", "#...#", "#...#", "#...#", ".#.#.", ".#.#.", "..#.."},   // V
    {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"},   // A
};

void draw_word(Picture& p, int x, int y, int cell, Rgba face, Rgba shadow) {
    for (int pass = 0; pass < 2; ++pass) {
        const int off = pass == 0 ? cell / 2 + 1 : 0;
        const Rgba c = pass == 0 ? shadow : face;
        for (int l = 0; l < 4; ++l)
            for (int r = 0; r < 7; ++r)
                for (int k = 0; k < 5; ++k)
                    if (kLetters[l][r][k] == '#') {
                        const int px = x + (l * 6 + k) * cell + off, py = y + r * cell + off;
                        p.rect(px, py, px + cell, py + cell, c);
                    }
    }
}

float hill(float x, float phase, float amp, float period) {
    return amp * std::sin(x / period + phase) + amp * 0.4f * std::sin(x / (period * 0.37f) + phase * 2);
}

void draw_tree(Picture& p, int x, int base, int height, Rgba c) {
    for (int y = 0; y < height; ++y) {
        const int half = (height - y) * height / (3 * height) + 1;
        p.rect(x - half, base - y, x + half, base - y + 1, c);
    }
    p.rect(x - 2, base, x + 2, base + height / 6, Rgba{40, 24, 56, 255});
}

// The ground of the title art: the lower part of its 1182 by 1330 box.
Picture scene() {
    Picture p(1182, 718);
    const Rgba layers[3] = {{74, 52, 120, 255}, {52, 36, 92, 255}, {34, 22, 62, 255}};
    for (int l = 0; l < 3; ++l) {
        const float top = 120.0f + l * 150.0f;
        for (int x = 0; x < p.w; ++x) {
            const int y0 = static_cast<int>(top + hill(static_cast<float>(x), l * 1.7f, 30.0f - l * 6, 90.0f + l * 40));
            p.rect(x, y0, x + 1, p.h, layers[l]);
        }
        for (int t = 0; t < 14; ++t) {
            const int x = (t * 97 + l * 41) % p.w;
            const int base = static_cast<int>(top + hill(static_cast<float>(x), l * 1.7f, 30.0f - l * 6, 90.0f + l * 40));
            draw_tree(p, x, base + 6, 60 + (t * 13 % 40) + l * 16, Rgba{static_cast<std::uint8_t>(layers[l].r - 16),
                                                                      static_cast<std::uint8_t>(layers[l].g - 14),
                                                                      static_cast<std::uint8_t>(layers[l].b - 20), 255});
        }
    }
    // The hollow lantern, glowing on the far hill.
    for (int g = 5; g >= 1; --g) p.disc(930, 140, 14.0f * g, Rgba{255, 200, 90, 28});
    p.rect(918, 118, 942, 164, Rgba{255, 227, 109, 255});
    p.rect(914, 112, 946, 120, Rgba{84, 32, 70, 255});
    return p;
}

// The upper part of the art: the title and the hero above the buttons.
Picture hero() {
    Picture p(1182, 612);
    draw_word(p, 251, 90, 30, Rgba{255, 128, 186, 255}, Rgba{80, 38, 109, 255});
    draw_puff(p, 980 - 8 * 13, 360, 13);
    return p;
}

Picture wing(bool left) {
    Picture p(296, 1330);
    for (int y = 0; y < p.h; ++y)
        for (int x = 0; x < p.w; ++x) {
            const float edge = left ? static_cast<float>(x) / p.w : 1.0f - static_cast<float>(x) / p.w;
            const float v = static_cast<float>(y) / p.h;
            p.put(x, y, Rgba{static_cast<std::uint8_t>(23 + 40 * v), static_cast<std::uint8_t>(50 - 10 * v),
                             static_cast<std::uint8_t>(93 + 12 * v), static_cast<std::uint8_t>(255 - 120 * edge)});
        }
    for (int t = 0; t < 6; ++t) {
        const int x = left ? 20 + t * 40 : p.w - 20 - t * 40;
        draw_tree(p, x, 1100 + (t % 3) * 60, 180 + t * 30, Rgba{30, 20, 54, 235});
    }
    return p;
}

// The button plate, 586 by 131: a rounded pink bar with a dark rim.
Picture plate() {
    Picture p(586, 131);
    const float r = 40;
    for (int y = 0; y < p.h; ++y)
        for (int x = 0; x < p.w; ++x) {
            const float cx = std::clamp(static_cast<float>(x), r, p.w - 1 - r);
            const float cy = std::clamp(static_cast<float>(y), r, p.h - 1 - r);
            const float d = std::hypot(x - cx, y - cy);
            if (d > r) continue;
            Rgba c{240, 60, 137, 255};
            if (d > r - 8) c = {80, 38, 109, 255};
            else if (d > r - 14) c = {255, 128, 186, 255};
            else if (y < p.h * 0.42f) c = {255, 96, 164, 255};
            p.put(x, y, c);
        }
    return p;
}

Picture logo() {
    Picture p(760, 200);
    draw_word(p, 20, 20, 22, Rgba{236, 72, 132, 255}, Rgba{84, 32, 70, 255});
    draw_puff(p, 600, 30, 9);
    return p;
}

Picture icon() {
    Picture p(64, 64);
    draw_puff(p, 0, 2, 4);
    return p;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tova_menu_art <assets folder>\n");
        return 2;
    }
    namespace fs = std::filesystem;
    const fs::path tova = fs::path(argv[1]) / "tova", menu = tova / "menu";
    std::error_code ec;
    fs::create_directories(menu, ec);
    const bool ok = scene().save(menu / "scene.png") && hero().save(menu / "hero.png") &&
                    wing(true).save(menu / "wing-left.png") && wing(false).save(menu / "wing-right.png") &&
                    plate().save(menu / "button.png") && logo().save(tova / "logo.png") &&
                    icon().save(tova / "icon.png");
    if (!ok) {
        std::fprintf(stderr, "tova_menu_art: cannot write the pictures into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
