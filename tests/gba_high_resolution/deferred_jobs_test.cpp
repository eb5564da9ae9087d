// Deferred rendering: the frame records every line as a job beside its
// software resolve, publishes a frame's jobs only at the latch of the whole
// frame, and shares an affine surface between lines and frames until its
// pixels change. The software composition of the jobs is the resolve, plain
// and semi-transparent sprites under every effect included.
#include <gtest/gtest.h>

#include "gba/high_resolution/draw_frame.h"
#include "hr_test_support.h"

namespace hr_test {
namespace {

using wide_test::first_difference;
using wide_test::HookGuard;
using wide_test::random_scene;

RgbImage composed(const GbaHighResolutionFrame::DrawFrame& jobs) {
    RgbImage img;
    img.width = jobs.width * jobs.scale;
    img.height = jobs.height * jobs.scale;
    GbaHighResolutionFrame::render_jobs(jobs, img.pixels);
    return img;
}

TEST(DeferredJobs, TheJobsOfEachLatchedFrameComposeToItsResolve) {
    HookGuard guard;
    std::uint64_t affine_lines = 0;
    for (std::uint32_t seed = 100; seed < 180; ++seed) {
        Scene s = random_scene(seed);
        if (seed % 2) s.dispcnt = static_cast<std::uint16_t>((s.dispcnt & ~7u) | (1 + seed % 4 / 2));
        GbaPpu ppu;
        if (seed % 3 == 0) ppu.set_view_margins(16, 8, 4, 2);  // margin rows go in as upscaled lines
        ppu.set_internal_resolution(2 + seed % 2, always);
        GbaHighResolutionFrame& f = *ppu.high_resolution_frame();
        f.set_deferred_rendering(true);
        for (int frame = 0; frame < 2; ++frame) {
            draw_frame(ppu, s);
            ASSERT_NE(f.jobs(), nullptr) << seed;
            EXPECT_EQ(f.jobs()->lines.size(), f.height);
            EXPECT_EQ(first_difference(composed(*f.jobs()), presented(f)), "") << "seed " << seed << " frame " << frame;
            s.reg32(0x28, seed * 977u * static_cast<std::uint32_t>(frame + 1) & 0x0FFFFFFF);
        }
        affine_lines += f.affine_lines;
    }
    EXPECT_GT(affine_lines, 160u * 8) << "the scenes drew affine lines";
}

TEST(DeferredJobs, OnlyAWholeRecordedFrameIsPublished) {
    HookGuard guard;
    const Scene s = coded_affine(false);
    GbaPpu ppu;
    ppu.set_internal_resolution(2, always);
    GbaHighResolutionFrame& f = *ppu.high_resolution_frame();
    draw_frame(ppu, s);
    EXPECT_EQ(f.jobs(), nullptr) << "off: nothing recorded";
    EXPECT_EQ(f.captured_lines, 0u);
    // Turned on mid-frame: the lines drawn before were not recorded.
    for (std::uint32_t line = 0; line < 80; ++line) draw_line(ppu, s, line);
    f.set_deferred_rendering(true);
    for (std::uint32_t line = 80; line < 160; ++line) draw_line(ppu, s, line);
    ppu.mark_framebuffer_latched();
    EXPECT_NE(f.pixels(), nullptr);
    EXPECT_EQ(f.jobs(), nullptr);
    draw_frame(ppu, s);
    const auto whole = f.jobs();
    ASSERT_NE(whole, nullptr);
    // A frame cut short publishes nothing, and the jobs handed out stay whole.
    for (std::uint32_t line = 0; line < 100; ++line) draw_line(ppu, s, line);
    ppu.mark_framebuffer_latched();
    EXPECT_EQ(f.jobs(), nullptr);
    EXPECT_EQ(whole->lines.size(), 160u);
    EXPECT_EQ(whole->lines[159].top.size(), 240u);
    // A load or a new view drops the latched jobs; off drops them too.
    draw_frame(ppu, s);
    ASSERT_NE(f.jobs(), nullptr);
    f.invalidate();
    EXPECT_EQ(f.jobs(), nullptr);
    draw_frame(ppu, s);
    f.set_deferred_rendering(false);
    EXPECT_EQ(f.jobs(), nullptr);
}

TEST(DeferredJobs, ASurfaceIsSharedUntilItsPixelsChange) {
    HookGuard guard;
    Scene s = coded_affine(false);
    GbaPpu ppu;
    ppu.set_internal_resolution(2, always);
    GbaHighResolutionFrame& f = *ppu.high_resolution_frame();
    f.set_deferred_rendering(true);
    draw_frame(ppu, s);
    const auto first = f.jobs();
    ASSERT_NE(first, nullptr);
    const auto surface = first->lines[0].surfaces[0];
    ASSERT_NE(surface, nullptr);
    for (const auto& line : first->lines) EXPECT_EQ(line.surfaces[0], surface);
    draw_frame(ppu, s);
    EXPECT_EQ(f.jobs()->lines[10].surfaces[0], surface) << "same pixels, next frame";
    // One map cell changes: a new surface, the old one as it was.
    const std::vector<std::uint8_t> before = surface->indices;
    s.vram[0x4000] = 9;
    draw_frame(ppu, s);
    const auto changed = f.jobs()->lines[0].surfaces[0];
    EXPECT_NE(changed, surface);
    EXPECT_EQ(surface->indices, before);
    EXPECT_NE(changed->indices, before);
}

}  // namespace
}  // namespace hr_test
