// Where the picture goes: the layout cases, sharp factors and the
// scanline bands.
#include <gtest/gtest.h>

#include "host/window/presentation_layout.h"

namespace {

using oxbow::GameRect;
using oxbow::LayoutInput;

struct LayoutCase {
    const char* name;
    LayoutInput in;
    GameRect want;
};

LayoutInput input(int sw, int sh, int dw, int dh) {
    LayoutInput in;
    in.surface_width = sw;
    in.surface_height = sh;
    in.drawable_width = dw;
    in.drawable_height = dh;
    in.extended_view = sw != 240 || sh != 160;
    return in;
}

LayoutInput with(LayoutInput in, bool integer, bool stretch, bool resize = false) {
    in.integer_scale = integer;
    in.stretch = stretch;
    in.resize_driven_view = resize;
    return in;
}

LayoutInput anchored(LayoutInput in, int top) {
    in.anchor_top = true;
    in.top_inset = top;
    return in;
}

TEST(PresentationLayout, PartCases) {
    const LayoutCase cases[] = {
        {"native in 1000x600", input(240, 160, 1000, 600), {50, 0, 900, 600, 0}},
        {"native exact aspect", input(240, 160, 720, 480), {0, 0, 720, 480, 0}},
        {"native wide drawable", input(240, 160, 600, 1000), {0, 300, 600, 400, 0}},
        {"284x160 in 1280x720", input(284, 160, 1280, 720), {1, 0, 1278, 720, 0}},
        {"extended integer steps", input(480, 160, 1440, 480), {0, 0, 1440, 480, 3}},
        {"extended too small", input(284, 160, 70, 40), {0, 0, 0, 0, 0}},
        {"integer in 1000x600", with(input(240, 160, 1000, 600), true, false), {140, 60, 720, 480, 3}},
        {"integer in 200x100", with(input(240, 160, 200, 100), true, false), {25, 0, 150, 100, 0}},
        {"integer wins over stretch", with(input(240, 160, 1000, 700), true, true), {20, 30, 960, 640, 4}},
        {"stretch", with(input(240, 160, 1000, 700), false, true), {0, 0, 1000, 700, 0}},
        {"resize driven rounded", with(input(240, 160, 1001, 600), false, false, true), {50, 0, 900, 600, 0}},
        {"resize driven whole", with(input(240, 160, 960, 640), false, false, true), {0, 0, 960, 640, 4}},
        {"portrait anchor", anchored(with(input(240, 160, 600, 1000), true, false), 40), {60, 40, 480, 320, 2}},
        {"portrait anchor clamps", anchored(with(input(240, 160, 600, 1000), true, false), 900), {60, 680, 480, 320, 2}},
        {"anchor ignored in native", anchored(input(240, 160, 600, 1000), 40), {0, 300, 600, 400, 0}},
        {"anchor ignored landscape", anchored(with(input(240, 160, 1000, 600), true, false), 40), {140, 60, 720, 480, 3}},
        {"empty drawable", input(240, 160, 0, 600), {0, 0, 0, 0, 0}},
    };
    for (const LayoutCase& c : cases) {
        const GameRect r = oxbow::compute_game_rect(c.in);
        EXPECT_EQ(r.x, c.want.x) << c.name;
        EXPECT_EQ(r.y, c.want.y) << c.name;
        EXPECT_EQ(r.width, c.want.width) << c.name;
        EXPECT_EQ(r.height, c.want.height) << c.name;
        EXPECT_EQ(r.integer_scale, c.want.integer_scale) << c.name;
    }
}

TEST(PresentationLayout, SharpFactor) {
    const GameRect integer3{140, 60, 720, 480, 3};
    const GameRect stretched{0, 0, 1000, 700, 0};
    const GameRect small{0, 0, 300, 200, 0};
    EXPECT_EQ(oxbow::sharp_factor(true, 240, 160, 240, 160, integer3), 0);
    EXPECT_EQ(oxbow::sharp_factor(true, 240, 160, 240, 160, stretched), 4);
    EXPECT_EQ(oxbow::sharp_factor(false, 240, 160, 240, 160, stretched), 0);
    EXPECT_EQ(oxbow::sharp_factor(true, 720, 480, 240, 160, stretched), 0);  // HQx 3 frame
    EXPECT_EQ(oxbow::sharp_factor(true, 240, 160, 240, 160, small), 0);      // factor 1
}

TEST(PresentationLayout, ScanlinesDarkenTheLowerHalfOfEachGuestLine) {
    EXPECT_EQ(oxbow::scanline_alpha(35), 89);
    EXPECT_EQ(oxbow::scanline_alpha(100), 255);
    EXPECT_TRUE(oxbow::scanline_bands(GameRect{0, 0, 480, 319, 0}, 160).empty());
    const auto bands = oxbow::scanline_bands(GameRect{10, 20, 480, 320, 2}, 160);
    ASSERT_EQ(bands.size(), 160u);
    for (int i = 0; i < 160; ++i) {
        EXPECT_EQ(bands[i].y, 20 + 2 * i + 1);
        EXPECT_EQ(bands[i].height, 1);
    }
    const auto odd = oxbow::scanline_bands(GameRect{0, 0, 600, 400, 0}, 160);  // 2.5 pixels a line
    ASSERT_EQ(odd.size(), 160u);
    EXPECT_EQ(odd[0].y, 1);
    EXPECT_EQ(odd[0].height, 1);  // mid 1, end 2
    EXPECT_EQ(odd[1].y, 3);
    EXPECT_EQ(odd[1].height, 2);  // mid 3, end 5
}

}  // namespace
