// The software composition of a deferred frame on hand-made lines whose
// results follow from the integer rules.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "gba/high_resolution/draw_frame.h"

namespace {

using Frame = gba::GbaHighResolutionFrame;

// A 240 x 160 frame at scale 2 where every line is `job` made full width.
Frame::DrawFrame uniform(const Frame::LineJob& job) {
    Frame::DrawFrame f;
    f.width = 240;
    f.height = 160;
    f.scale = 2;
    for (int y = 0; y < 160; ++y) f.lines.push_back(job);
    return f;
}

Frame::LineJob plain(std::uint16_t colour, std::uint8_t layer, bool first) {
    Frame::LineJob j;
    j.top.assign(240, Frame::Pixel::make(colour, 10, layer, first, 0, 1));
    j.second.assign(240, Frame::Pixel::make(0x001F, 2000, 5, 0, 1, 1));
    j.window.assign(240, 0x3F);
    j.force_black.assign(240, 0);
    return j;
}

std::array<std::uint8_t, 3> pixel(const Frame::DrawFrame& f, std::uint32_t x, std::uint32_t y) {
    std::vector<std::uint8_t> rgb;
    Frame::render_jobs(f, rgb);
    const std::size_t i = (std::size_t{y} * f.width * f.scale + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
}

TEST(DrawFrameSoftware, ColourEffects) {
    using Rgb = std::array<std::uint8_t, 3>;
    struct Case {
        const char* name;
        std::uint16_t colour;
        std::uint8_t layer;
        bool first;
        std::uint16_t bldcnt, bldalpha;
        std::uint32_t brightness;
        Rgb expect;
        bool semi = false;  // a semi-transparent object
    };
    const Case cases[] = {
        {"darken white by 16", 0x7FFF, 0, true, 0x00C1, 0, 16, {0, 0, 0}},
        {"brighten black by 16", 0x0000, 0, true, 0x0081, 0, 16, {255, 255, 255}},
        {"bit 15 blended 16:0 keeps its green", 0x8000 | 10 << 5, 0, true, 0x0041, 16, 0, {0, 82, 0}},
        {"not a first target: unchanged", 0x7FFF, 0, false, 0x00C1, 0, 16, {255, 255, 255}},
        // A semi-transparent object over a second target blends even under a
        // brightness effect; a plain one takes the effect.
        {"semi-transparent object blends under effect 2", 0x7C00, 4, true, 0x0090, 8 | 8 << 8, 16, {132, 0, 132}, true},
        {"plain object brightens under effect 2", 0x7C00, 4, true, 0x0090, 8 | 8 << 8, 16, {255, 255, 255}},
    };
    for (const Case& c : cases) {
        Frame::LineJob j = plain(c.colour, c.layer, c.first);
        if (c.semi)
            for (Frame::Pixel& p : j.top) p.bits |= gba::kSlotSemiTransparent;
        j.bldcnt = c.bldcnt;
        j.bldalpha = c.bldalpha;
        j.brightness = c.brightness;
        EXPECT_EQ(pixel(uniform(j), 5, 5), c.expect) << c.name;
    }
    // Two objects never blend.
    Frame::LineJob j = plain(0x7C00, 4, true);
    for (Frame::Pixel& p : j.top) p.bits |= gba::kSlotSemiTransparent;
    j.second.assign(240, Frame::Pixel::make(0x001F, 2000, 4, 0, 1, 1));
    j.bldcnt = 0x0050;
    j.bldalpha = 8 | 8 << 8;
    EXPECT_EQ(pixel(uniform(j), 5, 5), (Rgb{0, 0, 255}));
    // Force black wins over everything.
    j.force_black.assign(240, 1);
    EXPECT_EQ(pixel(uniform(j), 5, 5), (Rgb{0, 0, 0}));
}

TEST(DrawFrameSoftware, AffineSamplingAtTheEdges) {
    auto s = std::make_shared<Frame::IndexedSurface>();
    s->side = 128;
    s->indices.assign(128 * 128, 1);
    s->indices[127] = 2;  // row 0, last column
    Frame::LineJob j = plain(0x0000, 5, false);
    j.top.assign(240, Frame::Pixel::make(0x0000, 5000, 5, 0, 0, 1));
    j.palette[1] = 31;        // red
    j.palette[2] = 31 << 10;  // blue
    j.bg[0].on = true;
    j.bg[0].surface_slot = 0;
    j.surfaces[0] = s;
    j.bg[0].pa = 256;
    // Screen column 0 at u = -1: wrapping reads column 127 (blue), clipping reads nothing.
    j.bg[0].x = -1;
    j.bg[0].control = 0x2000;
    EXPECT_EQ(pixel(uniform(j), 0, 0), (std::array<std::uint8_t, 3>{0, 0, 255}));
    j.bg[0].control = 0;
    EXPECT_EQ(pixel(uniform(j), 0, 0), (std::array<std::uint8_t, 3>{0, 0, 0}));
    // Filtering at the last column of a clipped surface keeps the nearest colour.
    j.bg[0].x = 127 * 256 + 128;
    j.bg[0].pa = 0;
    j.filtering = 1;
    EXPECT_EQ(pixel(uniform(j), 0, 0), (std::array<std::uint8_t, 3>{0, 0, 255}));
    // Half way between red and blue columns (wrapping: column 127 then 0), rows alike.
    s->indices.assign(128 * 128, 1);
    for (int y = 0; y < 128; ++y) s->indices[static_cast<std::size_t>(y * 128 + 127)] = 2;
    j.bg[0].control = 0x2000;
    EXPECT_EQ(pixel(uniform(j), 0, 0), (std::array<std::uint8_t, 3>{132, 0, 132}));
}

}  // namespace
