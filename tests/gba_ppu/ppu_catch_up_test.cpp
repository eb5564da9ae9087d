// A line drawn in parts: column ranges of the renderer put together give
// the whole row, and the picture processor's catch-up draws the part of a
// line the beam has passed from the images before a write.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gba/ppu/gba_ppu.h"
#include "gba/ppu/scanline_renderer.h"
#include "scene.h"
#include "state/snapshot/snapshot.h"

namespace ppu_test {
namespace {

using gba::GbaPpu;

// Random tiles, maps, palette and 128 sprites (some affine, some
// semi-transparent) under a display mode, with windows and blending.
Scene busy_scene(std::uint16_t dispcnt) {
    Scene s;
    std::uint32_t seed = 99;
    auto rnd = [&] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (std::uint32_t i = 0; i < gba::kVramBytes; ++i) s.vram[i] = static_cast<std::uint8_t>(rnd() % 4 ? rnd() : 0);
    for (std::uint32_t i = 0; i < gba::kPaletteBytes; ++i) s.pal[i] = static_cast<std::uint8_t>(rnd());
    for (unsigned i = 0; i < 128; ++i) {
        const bool affine = i % 4 == 0;
        s.obj(i, static_cast<std::uint16_t>((rnd() % 160) | (affine ? 0x0300 : 0) | (i % 8 == 1 ? 0x0400 : 0)),
              static_cast<std::uint16_t>(((rnd() % 300) & 0x1FF) | (1u << 14) | (affine ? ((i / 4) % 32) << 9 : 0)),
              static_cast<std::uint16_t>((512 + rnd() % 256) | ((i % 4) << 10)));
    }
    for (unsigned g = 0; g < 32; ++g) s.obj_affine(g, 0xE0, 0x40, -0x40, 0xE0);
    s.dispcnt = dispcnt;
    for (unsigned n = 0; n < 4; ++n) {
        s.reg16(0x08 + 2 * n, static_cast<std::uint16_t>(n | ((n & 1) << 2) | ((24 + 2 * n) << 8) | 0x2000));
        s.reg16(0x10 + 4 * n, static_cast<std::uint16_t>(13 * n + 3));
        s.reg16(0x12 + 4 * n, static_cast<std::uint16_t>(7 * n));
    }
    s.reg16(0x20, 0xF0);
    s.reg16(0x22, 0x30);
    s.reg16(0x24, static_cast<std::uint16_t>(-0x30));
    s.reg16(0x26, 0xF0);
    s.reg16(0x30, 0x100);
    s.reg16(0x36, 0x100);
    s.reg16(0x40, (30 << 8) | 130);  // window 0 columns 30..129
    s.reg16(0x44, (0 << 8) | 160);
    s.reg16(0x48, 0x3F1B);
    s.reg16(0x4A, 0x0037);
    s.reg16(0x50, 0x3F41);
    s.reg16(0x52, 0x0A06);
    return s;
}

std::vector<std::uint8_t> row_whole(const Scene& s, std::uint32_t line) {
    std::vector<std::uint8_t> row(240 * 3);
    gba::render_scanline_row(row.data(), line, s.dispcnt, s.regs.data(), s.vram.data(), s.oam.data(), s.pal.data());
    return row;
}

TEST(PpuCatchUp, ColumnRangesMakeTheWholeRow) {
    const std::uint16_t modes[] = {0x3F40, 0x1740, 0x3D41, 0x3C42, 0x3403, 0x3404, 0x1405, 0x1F80};
    const std::uint32_t cuts[][2] = {{1, 239}, {7, 8}, {100, 101}, {64, 200}, {0, 240}};
    for (std::uint16_t dispcnt : modes) {
        Scene s = busy_scene(dispcnt);
        for (std::uint32_t line : {0u, 37u, 159u}) {
            const std::vector<std::uint8_t> whole = row_whole(s, line);
            for (const auto& cut : cuts) {
                std::vector<std::uint8_t> parts(240 * 3, 0xA5);
                const std::uint32_t bounds[] = {0, cut[0], cut[1], 240};
                for (int i = 0; i < 3; ++i)
                    gba::render_scanline_columns(parts.data(), line, dispcnt, s.regs.data(), s.vram.data(),
                                                 s.oam.data(), s.pal.data(), bounds[i], bounds[i + 1]);
                EXPECT_EQ(parts, whole) << "DISPCNT " << std::hex << dispcnt << std::dec << " line " << line
                                        << " cut at " << cut[0] << ", " << cut[1];
            }
        }
    }
}

// Runs video time to (line, dot) without the HBlank work of step_video.
void advance_to(GbaPpu& ppu, std::uint32_t line, std::uint32_t dot) {
    while (ppu.line != line || ppu.dot != dot) ppu.tick(gba::kCyclesPerDot, 0xFFFF);
}

const std::uint8_t* live_row(const GbaPpu& ppu, std::uint32_t line) {
    return ppu.live_framebuffer() + std::size_t{line} * 240 * 3;
}

TEST(PpuCatchUp, TheBeamSplitsTheLineAtTheWrite) {
    // Backdrop only: colour A until the write, B after it.
    const struct {
        std::uint32_t dot;
        std::uint64_t lag;  // cycles run beyond video time
        std::uint32_t split;
    } cases[] = {{100, 0, 100}, {100, 40, 110}, {100, 3, 100}, {0, 0, 0}, {230, 80, 240}, {0, 2000, 240}};
    for (const auto& c : cases) {
        Scene s;
        s.dispcnt = 0;
        s.bg_colour(0, rgb5(31, 0, 0));
        GbaPpu ppu;
        advance_to(ppu, 10, c.dot);
        ppu.catch_up(c.lag, s.dispcnt, s.regs.data(), s.vram.data(), s.oam.data(), s.pal.data());
        EXPECT_EQ(ppu.columns_drawn_ahead(), c.split);
        s.bg_colour(0, rgb5(0, 0, 31));
        advance_to(ppu, 10, gba::kHBlankDot);
        ppu.render_scanline(10, s.dispcnt, s.regs.data(), s.vram.data(), s.oam.data(), s.pal.data());
        EXPECT_EQ(ppu.columns_drawn_ahead(), 0u);
        const std::uint8_t* row = live_row(ppu, 10);
        for (std::uint32_t x = 0; x < 240; ++x) {
            const bool red = row[3 * x] == 0xFF && row[3 * x + 2] == 0;
            ASSERT_EQ(red, x < c.split) << "dot " << c.dot << " lag " << c.lag << " column " << x;
        }
    }
}

// After a latch the live frame still shows the latched picture on every
// row the next frame has not drawn yet, a part-drawn row included, and a
// frame drawn on from there latches whole.
TEST(PpuCatchUp, RowsNotYetDrawnShowTheLatchedPicture) {
    const struct {
        int frames;  // latched before the stop
        std::uint32_t line, dot;
        bool catch_up;
    } cases[] = {{1, 0, 0, false}, {1, 0, 100, true},   {1, 80, 100, true}, {1, 80, 0, false},
                 {2, 40, 7, true}, {2, 159, 250, true}, {3, 0, 0, false},   {2, 159, 252, false}};
    const std::uint16_t colours[] = {rgb5(31, 0, 0), rgb5(0, 31, 0), rgb5(0, 0, 31), rgb5(31, 31, 0)};
    for (const auto& c : cases) {
        Scene s;
        s.dispcnt = 0;
        const auto line_of = [&](GbaPpu& ppu, std::uint32_t line) {
            advance_to(ppu, line, gba::kHBlankDot);
            ppu.render_scanline(line, s.dispcnt, s.regs.data(), s.vram.data(), s.oam.data(), s.pal.data());
        };
        // Both run to the stop; `looked` is read there, `quiet` draws on untouched.
        GbaPpu looked, quiet;
        std::vector<std::uint8_t> latched(gba::kScreenBytes), fresh(gba::kScreenBytes);
        for (GbaPpu* ppu : {&looked, &quiet}) {
            for (int f = 0; f < c.frames; ++f) {
                s.bg_colour(0, colours[f]);
                for (std::uint32_t line = 0; line < 160; ++line) line_of(*ppu, line);
                advance_to(*ppu, 160, 0);
                ppu->mark_framebuffer_latched();
            }
            std::memcpy(latched.data(), ppu->latched_framebuffer(), latched.size());
            s.bg_colour(0, colours[c.frames]);
            for (std::uint32_t line = 0; line < c.line; ++line) line_of(*ppu, line);
            advance_to(*ppu, c.line, c.dot);
            if (c.catch_up) ppu->catch_up(0, s.dispcnt, s.regs.data(), s.vram.data(), s.oam.data(), s.pal.data());
        }
        looked.render(fresh.data(), s.dispcnt, s.regs.data(), s.vram.data(), s.oam.data(), s.pal.data());
        const std::uint32_t ahead = looked.columns_drawn_ahead();
        for (std::uint32_t i = 0; i < gba::kScreenBytes; ++i) {
            const std::uint32_t row = i / 720, column = i % 720 / 3;
            const bool drawn = row < c.line || (row == c.line && column < ahead);
            ASSERT_EQ(looked.live_framebuffer()[i], drawn ? fresh[i] : latched[i])
                << "frames " << c.frames << " line " << c.line << " dot " << c.dot << " row " << row
                << " column " << column;
        }
        EXPECT_EQ(std::memcmp(looked.latched_framebuffer(), latched.data(), latched.size()), 0);
        for (std::uint32_t line = c.line; line < 160; ++line) line_of(quiet, line);
        advance_to(quiet, 160, 0);
        quiet.mark_framebuffer_latched();
        EXPECT_EQ(std::memcmp(quiet.latched_framebuffer(), fresh.data(), fresh.size()), 0) << "line " << c.line;
        EXPECT_EQ(std::memcmp(quiet.live_framebuffer(), fresh.data(), fresh.size()), 0) << "line " << c.line;
    }
}

TEST(PpuCatchUp, NothingIsDrawnAheadOutsideTheVisiblePart) {
    Scene s;
    GbaPpu ppu;
    advance_to(ppu, 10, gba::kHBlankDot);  // the line is composed at HBlank
    ppu.catch_up(0, s.dispcnt, s.regs.data(), s.vram.data(), s.oam.data(), s.pal.data());
    EXPECT_EQ(ppu.columns_drawn_ahead(), 0u);
    advance_to(ppu, 170, 20);  // VBlank
    ppu.catch_up(0, s.dispcnt, s.regs.data(), s.vram.data(), s.oam.data(), s.pal.data());
    EXPECT_EQ(ppu.columns_drawn_ahead(), 0u);
}

// Catching up with nothing changed gives the picture of whole lines, affine
// reference points included (they move on once per line, at HBlank).
TEST(PpuCatchUp, CatchingUpWithoutWritesChangesNothing) {
    for (std::uint16_t dispcnt : {0x3F40, 0x3D41, 0x3C42, 0x3403}) {
        const Scene s = busy_scene(dispcnt);
        GbaPpu whole, parts;
        for (std::uint32_t line = 0; line < 160; ++line) {
            for (std::uint32_t dot : {20u, 90u, 91u, 200u}) {
                advance_to(parts, line, dot);
                parts.catch_up(line % 3, s.dispcnt, s.regs.data(), s.vram.data(), s.oam.data(), s.pal.data());
            }
            advance_to(parts, line, gba::kHBlankDot);
            parts.render_scanline(line, s.dispcnt, s.regs.data(), s.vram.data(), s.oam.data(), s.pal.data());
            whole.render_scanline(line, s.dispcnt, s.regs.data(), s.vram.data(), s.oam.data(), s.pal.data());
        }
        EXPECT_EQ(std::memcmp(whole.live_framebuffer(), parts.live_framebuffer(), gba::kScreenBytes), 0)
            << "DISPCNT " << std::hex << dispcnt;
    }
}

// A state saved after part of a line was drawn finishes the line as the
// machine that saved it does.
TEST(PpuCatchUp, ThePartDrawnTravelsWithTheState) {
    Scene s;
    s.bg_colour(0, rgb5(31, 0, 0));
    GbaPpu a;
    advance_to(a, 33, 120);
    a.catch_up(0, s.dispcnt, s.regs.data(), s.vram.data(), s.oam.data(), s.pal.data());
    oxbow::debug::SnapshotWriter w;
    a.serialize(w);
    GbaPpu b;
    oxbow::debug::SnapshotReader r(w.data);
    b.deserialize(r);
    ASSERT_TRUE(r.finished_cleanly());
    EXPECT_EQ(b.columns_drawn_ahead(), 120u);
    // An older payload, without the count, draws the line whole.
    GbaPpu c;
    oxbow::debug::SnapshotReader old(w.data.data(), gba::kPpuPayloadBytes - gba::kPpuDrawnAheadBytes);
    c.deserialize(old);
    EXPECT_TRUE(old.finished_cleanly());
    EXPECT_EQ(c.columns_drawn_ahead(), 0u);
    // A count beyond the screen is refused.
    std::vector<std::uint8_t> bad = w.data;
    bad[gba::kPpuPayloadBytes - 2] = 241;
    GbaPpu d;
    oxbow::debug::SnapshotReader damaged(bad);
    d.deserialize(damaged);
    EXPECT_FALSE(damaged.ok());
}

}  // namespace
}  // namespace ppu_test
