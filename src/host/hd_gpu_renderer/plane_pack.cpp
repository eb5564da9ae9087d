#include <algorithm>

#include "host/hd_gpu_renderer/hd_gpu_renderer_impl.h"

namespace oxbow {

namespace {

using Frame = gba::GbaHighResolutionFrame;

bool within(std::int64_t v, std::int64_t lo, std::int64_t hi) { return v >= lo && v <= hi; }

// One affine layer's metadata texels (three of four values), after its checks.
bool pack_affine(const Frame::LineJob& job, int slot, std::uint32_t limit, std::int64_t o, std::int32_t* texels) {
    const Frame::LineJob::Affine& a = job.bg[slot];
    if (!a.on) return true;
    if (a.surface_slot != slot) return false;
    const auto& s = job.surfaces[slot];
    if (!s) return false;
    const std::uint32_t side = 128u << ((a.control >> 14) & 3);
    if (s->side != side || s->indices.size() != std::size_t{side} * side || side > limit) return false;
    if (!within(a.x, -0x20000000, 0x20000000) || !within(a.y, -0x20000000, 0x20000000)) return false;
    if (!within(a.pa, -0x8000, 0x8000) || !within(a.pc, -0x8000, 0x8000)) return false;
    if (!within(a.dx, -o, o) || !within(a.dy, -o, o)) return false;
    if (!within(a.dpa, -0xFFFF, 0xFFFF) || !within(a.dpc, -0xFFFF, 0xFFFF)) return false;
    const std::int32_t v[12] = {1,
                                a.control,
                                static_cast<std::int32_t>(a.x),
                                static_cast<std::int32_t>(a.y),
                                static_cast<std::int32_t>(a.pa),
                                static_cast<std::int32_t>(a.pc),
                                static_cast<std::int32_t>(a.dx),
                                static_cast<std::int32_t>(a.dy),
                                static_cast<std::int32_t>(a.dpa),
                                static_cast<std::int32_t>(a.dpc),
                                0,
                                0};
    std::copy(v, v + 12, texels);
    return true;
}

std::int32_t slot_flags(const Frame::Pixel& p) {
    // Bit 6: a semi-transparent object, which blends under any effect.
    return static_cast<std::int32_t>(p.layer() | p.first_target() << 3 | p.second_target() << 4 | p.filled() << 5 |
                                     p.semi_transparent() << 6);
}

}  // namespace

bool HdGpuRenderer::Impl::pack(const Frame::DrawFrame& frame) {
    const std::uint32_t w = frame.width, h = frame.height;
    if (w < 240 || w > 1280 || h < 160 || h > 864 || frame.scale < 2 || frame.scale > 128) return false;
    if (frame.lines.size() != h || std::max(w, h) > texture_limit) return false;
    top_plane.assign(std::size_t{w} * h * 4, 0);
    second_plane.assign(std::size_t{w} * h * 4, 0);
    metadata.assign(std::size_t{h} * 32, 0);
    palette_plane.assign(std::size_t{h} * 256, 0);
    const std::int64_t o = std::min<std::int64_t>(0x7FFFFFFF / (frame.scale - 1), 0x8000000);
    for (std::uint32_t y = 0; y < h; ++y) {
        const Frame::LineJob& job = frame.lines[y];
        std::int32_t* meta = &metadata[std::size_t{y} * 32];
        meta[0] = static_cast<std::int32_t>(job.kind);
        meta[1] = static_cast<std::int32_t>(job.origin);
        meta[2] = job.bldcnt;
        meta[3] = job.bldalpha;
        meta[4] = static_cast<std::int32_t>(job.brightness);
        meta[5] = job.filtering;
        std::int32_t* top = &top_plane[std::size_t{y} * w * 4];
        std::int32_t* second = &second_plane[std::size_t{y} * w * 4];
        if (job.kind == Frame::LineJob::kDirectColour) {
            if (job.rgb.size() != std::size_t{w} * 3) return false;
            for (std::uint32_t j = 0; j < w; ++j) {
                const std::uint8_t* c = &job.rgb[std::size_t{j} * 3];
                top[4 * j + 3] = c[0] | c[1] << 8 | c[2] << 16;
            }
            continue;
        }
        if (job.kind != Frame::LineJob::kComposed) return false;
        if (job.origin > w || job.brightness > 16 || job.top.size() != w || job.second.size() != w ||
            job.window.size() != w || job.force_black.size() != w)
            return false;
        std::copy(job.palette.begin(), job.palette.end(), &palette_plane[std::size_t{y} * 256]);
        for (std::uint32_t j = 0; j < w; ++j) {
            const Frame::Pixel& t = job.top[j];
            const Frame::Pixel& s = job.second[j];
            if (t.layer() > 5 || s.layer() > 5) return false;
            top[4 * j] = t.colour();
            top[4 * j + 1] = t.key();
            top[4 * j + 2] = slot_flags(t) | ((job.window[j] << 8) & 0x3F00) | (job.force_black[j] ? 1 << 14 : 0);
            second[4 * j] = s.colour();
            second[4 * j + 1] = s.key();
            second[4 * j + 2] = slot_flags(s);
        }
        // Texels 2-4 for BG2 and 5-7 for BG3 take 12 values each.
        if (!pack_affine(job, 0, texture_limit, o, meta + 8) || !pack_affine(job, 1, texture_limit, o, meta + 20))
            return false;
    }
    return true;
}

}  // namespace oxbow
