#pragma once
// Seeded random high-resolution frames: composed and direct-colour lines,
// random pixels and keys around the affine layers' keys, every blend mode,
// window masks, force-black, wrapping and clipped surfaces of 128 and 256,
// filtering, per-line steps, and surfaces that change mid-frame.
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "gba/high_resolution/draw_frame.h"

namespace hd_test {

using Frame = gba::GbaHighResolutionFrame;

inline std::shared_ptr<const Frame::IndexedSurface> make_surface(std::mt19937& rng, std::uint32_t side) {
    auto s = std::make_shared<Frame::IndexedSurface>();
    s->side = side;
    s->indices.resize(std::size_t{side} * side);
    std::uniform_int_distribution<int> idx(0, 255), zero(0, 3);
    // Runs of one index, so filtering sees both whole and broken quads.
    for (std::size_t i = 0; i < s->indices.size(); ++i) {
        s->indices[i] = zero(rng) == 0 ? 0 : static_cast<std::uint8_t>(idx(rng) | 1);
        if (i % 7 != 0 && i > 0 && zero(rng) != 0) s->indices[i] = s->indices[i - 1];
    }
    return s;
}

inline Frame::DrawFrame make_frame(std::uint32_t seed, std::uint32_t width, std::uint32_t height, std::uint32_t scale) {
    std::mt19937 rng(seed);
    auto r = [&](std::int64_t lo, std::int64_t hi) { return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng); };
    Frame::DrawFrame f;
    f.width = width;
    f.height = height;
    f.scale = scale;
    const std::shared_ptr<const Frame::IndexedSurface> surfaces[3] = {make_surface(rng, 128), make_surface(rng, 256),
                                                                      make_surface(rng, 128)};
    const std::int64_t o = std::min<std::int64_t>(0x7FFFFFFF / (scale - 1), 0x8000000);
    for (std::uint32_t y = 0; y < height; ++y) {
        Frame::LineJob job;
        if (r(0, 12) == 0) {
            job.kind = Frame::LineJob::kDirectColour;
            job.rgb.resize(std::size_t{width} * 3);
            for (auto& b : job.rgb) b = static_cast<std::uint8_t>(r(0, 255));
            f.lines.push_back(std::move(job));
            continue;
        }
        job.origin = static_cast<std::uint32_t>(r(0, width - 240));
        job.bldcnt = static_cast<std::uint16_t>(r(0, 0x3FFF));
        job.bldalpha = static_cast<std::uint16_t>(r(0, 31) | r(0, 31) << 8);
        job.brightness = static_cast<std::uint32_t>(r(0, 16));
        job.filtering = static_cast<std::uint8_t>(r(0, 1));
        for (auto& c : job.palette) c = static_cast<std::uint16_t>(r(0, 0xFFFF));
        // Surfaces change every 40 lines: several bands a frame.
        const std::size_t band = (y / 40) % 3;
        for (int i = 0; i < 2; ++i) {
            auto& a = job.bg[i];
            a.on = r(0, 4) != 0;
            if (!a.on) continue;
            const auto& s = surfaces[(band + static_cast<std::size_t>(i)) % 3];
            a.control = static_cast<std::uint16_t>((s->side == 256 ? 1 << 14 : 0) | (r(0, 1) << 13) | r(0, 3));
            a.surface_slot = i;
            job.surfaces[i] = s;
            const std::int64_t span = std::int64_t{s->side} * 256 * 2;
            a.x = r(-span, span);
            a.y = r(-span, span);
            const bool wild = r(0, 9) == 0;
            a.pa = wild ? r(-0x8000, 0x8000) : r(-400, 400);
            a.pc = wild ? r(-0x8000, 0x8000) : r(-400, 400);
            a.dx = r(0, 3) == 0 ? r(-o, o) : r(-600, 600);
            a.dy = r(0, 3) == 0 ? r(-o, o) : r(-600, 600);
            a.dpa = r(-0xFFFF, 0xFFFF);
            a.dpc = r(-0xFFFF, 0xFFFF);
        }
        job.top.resize(width);
        job.second.resize(width);
        job.window.resize(width);
        job.force_black.resize(width);
        for (std::uint32_t x = 0; x < width; ++x) {
            auto px = [&] {
                return Frame::Pixel::make(static_cast<std::uint16_t>(r(0, 0xFFFF)), static_cast<std::int32_t>(r(0, 1100)),
                                          static_cast<std::uint8_t>(r(0, 5)), static_cast<std::uint8_t>(r(0, 1)),
                                          static_cast<std::uint8_t>(r(0, 1)), static_cast<std::uint8_t>(r(0, 7) != 0));
            };
            Frame::Pixel a = px(), b = px();
            if (b.key() < a.key()) std::swap(a, b);
            // Half the objects in front are semi-transparent.
            if (a.layer() == 4 && r(0, 1)) a.bits |= gba::kSlotSemiTransparent;
            job.top[x] = a;
            job.second[x] = b;
            job.window[x] = static_cast<std::uint8_t>(r(0, 1) ? 0x3F : r(0, 63));
            job.force_black[x] = r(0, 40) == 0;
        }
        f.lines.push_back(std::move(job));
    }
    return f;
}

}  // namespace hd_test
