// The software form of the GPU composition: for every output pixel, the
// affine backgrounds sampled at its sub-pixel position and inserted by
// priority into the two front layers, then the colour effects. Integer rules
// only, so the GPU program can match it bit for bit.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "gba/high_resolution/draw_frame.h"

namespace gba {

namespace {

struct Px {
    std::uint32_t colour = 0;
    std::int32_t key = 0x7FFFFFFF;
    int layer = 0;
    bool first = false, second = false, valid = false;
    bool semi = false;  // a semi-transparent object: blends under any effect
};

Px from_slot(const GbaHighResolutionFrame::Pixel& p) {
    return {p.colour(), p.key(), p.layer() & 7, p.first_target(), p.second_target(), p.filled(), p.semi_transparent()};
}

void insert_px(Px& top, Px& second, const Px& c) {
    if (c.key < top.key) {
        second = top;
        top = c;
    } else if (c.key < second.key) {
        second = c;
    }
}

std::int64_t tdiv(std::int64_t n, std::int64_t d) { return n < 0 ? -((-n) / d) : n / d; }
std::int64_t floor256(std::int64_t v) { return v < 0 ? -((-v + 255) / 256) : v / 256; }

std::uint32_t g6(std::uint32_t c) { return ((c >> 4) & 62) | (c >> 15); }
std::uint32_t pack(std::uint32_t r, std::uint32_t g6v, std::uint32_t b) { return r | (g6v >> 1) << 5 | b << 10; }

std::uint32_t blend(std::uint32_t a, std::uint32_t b, std::uint32_t ea, std::uint32_t eb) {
    ea = std::min(ea, 16u);
    eb = std::min(eb, 16u);
    const std::uint32_t r = std::min(31u, ((a & 31) * ea + (b & 31) * eb + 8) >> 4);
    const std::uint32_t g = std::min(63u, (g6(a) * ea + g6(b) * eb + 8) >> 4);
    const std::uint32_t bl = std::min(31u, (((a >> 10) & 31) * ea + ((b >> 10) & 31) * eb + 8) >> 4);
    return pack(r, g, bl);
}

std::uint32_t brightness(std::uint32_t c, std::uint32_t y, bool brighten) {
    y = std::min(y, 16u);
    auto f = [&](std::uint32_t v, std::uint32_t max) {
        return brighten ? v + (((max - v) * y + 8) >> 4) : v - ((v * y + 7) >> 4);
    };
    return pack(f(c & 31, 31), f(g6(c), 63), f((c >> 10) & 31, 31));
}

// One affine sample of a surface at fixed point (u, v); false when no pixel.
bool sample(const GbaHighResolutionFrame::IndexedSurface& s, std::uint16_t control, std::int64_t u, std::int64_t v,
            const std::array<std::uint16_t, 256>& palette, bool filter, std::uint32_t& colour) {
    const std::int64_t size = std::int64_t{128} << ((control >> 14) & 3);
    const bool wrap = control & 0x2000;
    std::int64_t x = floor256(u), y = floor256(v);
    if (wrap) {
        x &= size - 1;
        y &= size - 1;
    } else if (x < 0 || y < 0 || x >= size || y >= size) {
        return false;
    }
    auto at = [&](std::int64_t xx, std::int64_t yy) { return s.indices[static_cast<std::size_t>(yy * size + xx)]; };
    const std::uint8_t c00 = at(x, y);
    if (!c00) return false;
    colour = palette[c00];
    if (!filter) return true;
    std::int64_t x1 = x + 1, y1 = y + 1;
    if (wrap) {
        x1 &= size - 1;
        y1 &= size - 1;
    } else if (x1 == size || y1 == size) {
        return true;
    }
    const std::uint8_t c10 = at(x1, y), c01 = at(x, y1), c11 = at(x1, y1);
    if (!c10 || !c01 || !c11) return true;
    const std::uint32_t fx = static_cast<std::uint32_t>(u & 255), fy = static_cast<std::uint32_t>(v & 255);
    const std::uint32_t w[4] = {(256 - fx) * (256 - fy), fx * (256 - fy), (256 - fx) * fy, fx * fy};
    const std::uint32_t cs[4] = {palette[c00], palette[c10], palette[c01], palette[c11]};
    std::uint32_t out = 0;
    for (int ch = 0; ch < 3; ++ch) {
        std::uint32_t sum = 0;
        for (int k = 0; k < 4; ++k) sum += ((cs[k] >> (5 * ch)) & 31) * w[k];
        out |= ((sum + 32768) >> 16) << (5 * ch);
    }
    colour = out;
    return true;
}

std::uint8_t expand(std::uint32_t c) { return static_cast<std::uint8_t>((c << 3) | (c >> 2)); }

// Whether a line can be drawn at all: every array as wide as the frame,
// every surface the layers use present and whole.
bool line_ok(const GbaHighResolutionFrame::LineJob& job, std::uint32_t width) {
    if (job.kind == GbaHighResolutionFrame::LineJob::kDirectColour) return job.rgb.size() == std::size_t{width} * 3;
    if (job.kind != GbaHighResolutionFrame::LineJob::kComposed) return false;
    if (job.top.size() != width || job.second.size() != width || job.window.size() != width ||
        job.force_black.size() != width)
        return false;
    for (int i = 0; i < 2; ++i) {
        if (!job.bg[i].on) continue;
        const auto& s = job.surfaces[i];
        const std::uint32_t side = 128u << ((job.bg[i].control >> 14) & 3);
        if (!s || s->side != side || s->indices.size() != std::size_t{side} * side) return false;
    }
    return true;
}

}  // namespace

void GbaHighResolutionFrame::render_jobs(const DrawFrame& frame, std::vector<std::uint8_t>& rgb) {
    const std::uint32_t s = frame.scale;
    const std::uint32_t ow = frame.width * s, oh = frame.height * s;
    rgb.assign(std::size_t{ow} * oh * 3, 0);
    if (s == 0 || frame.lines.size() != frame.height) return;
    for (std::uint32_t py = 0; py < oh; ++py) {
        const std::uint32_t ny = py / s, sy = py % s;
        const LineJob& job = frame.lines[ny];
        if (!line_ok(job, frame.width)) continue;
        for (std::uint32_t px = 0; px < ow; ++px) {
            std::uint8_t* out = &rgb[(std::size_t{py} * ow + px) * 3];
            const std::uint32_t nx = px / s, sx = px % s;
            if (job.kind == LineJob::kDirectColour) {
                std::copy_n(&job.rgb[std::size_t{nx} * 3], 3, out);
                continue;
            }
            if (job.force_black[nx]) continue;
            Px top = from_slot(job.top[nx]), second = from_slot(job.second[nx]);
            const std::uint32_t window = job.window[nx] & 63;
            for (int i = 0; i < 2; ++i) {
                const LineJob::Affine& a = job.bg[i];
                const int layer = 2 + i;
                if (!a.on || !((window >> layer) & 1)) continue;
                const std::int64_t pa = a.pa + tdiv(a.dpa * sy, s);
                const std::int64_t pc = a.pc + tdiv(a.dpc * sy, s);
                const std::int64_t col = static_cast<std::int64_t>(nx), origin = job.origin;
                const std::int64_t u = a.x + tdiv(a.dx * sy, s) - origin * pa + col * pa + tdiv(pa * sx, s);
                const std::int64_t v = a.y + tdiv(a.dy * sy, s) - origin * pc + col * pc + tdiv(pc * sx, s);
                std::uint32_t colour = 0;
                if (!sample(*job.surfaces[i], a.control, u, v, job.palette, job.filtering != 0, colour)) continue;
                insert_px(top, second,
                       Px{colour, (a.control & 3) * 256 + 130 + i, layer, ((window >> 5) & 1) && ((job.bldcnt >> layer) & 1),
                          ((job.bldcnt >> (8 + layer)) & 1) != 0, true});
            }
            const std::uint32_t effect = (job.bldcnt >> 6) & 3;
            std::uint32_t c = top.colour;
            if ((effect == 1 || top.semi) && top.first && second.valid && second.second &&
                !(top.layer == 4 && second.layer == 4)) {
                c = blend(top.colour, second.colour, job.bldalpha & 31, (job.bldalpha >> 8) & 31);
            } else if (top.first && effect == 2) {
                c = brightness(top.colour, job.brightness, true);
            } else if (top.first && effect == 3) {
                c = brightness(top.colour, job.brightness, false);
            }
            out[0] = expand(c & 31);
            out[1] = expand((c >> 5) & 31);
            out[2] = expand((c >> 10) & 31);
        }
    }
}

}  // namespace gba
