// "PPU0": byte-identical round trip, layout, refusal of damaged payloads,
// short payloads, loads into a widened view, and determinism.
#include <gtest/gtest.h>

#include <cstring>

#include "fake_io.h"
#include "gba/ppu/video_events.h"
#include "gba/ppu/widescreen_hooks.h"
#include "scene.h"
#include "state/snapshot/snapshot.h"

namespace ppu_test {
namespace {

using gba::GbaPpu;
using oxbow::debug::SnapshotReader;
using oxbow::debug::SnapshotWriter;

std::vector<std::uint8_t> save(const GbaPpu& ppu) {
    SnapshotWriter w;
    ppu.serialize(w);
    return w.data;
}

struct Rig {
    GbaPpu ppu;
    FakeIo io;
    Scene scene;
    Rig() {
        io.write16(0, 0x0403);
        io.write16(0x20, 0x100);
        io.write16(0x26, 0x100);
        io.write16(0x22, 0x40);
        for (std::uint32_t i = 0; i < 240 * 160; ++i) scene.vram16(i * 2, static_cast<std::uint16_t>(i * 37));
    }
    void run(std::uint64_t cycles) {
        while (cycles) {
            const auto step = static_cast<std::uint32_t>(std::min<std::uint64_t>(cycles, ppu.cycles_until_next_event()));
            gba::step_video(ppu, io, gba::VideoMemory{scene.vram.data(), scene.oam.data(), scene.pal.data()}, step);
            cycles -= step;
        }
    }
};

void put32(std::vector<std::uint8_t>& p, std::size_t off, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[off + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

TEST(PpuState, RoundTripIsByteIdentical) {
    Rig a;
    a.run(gba::kCyclesPerFrame + 50 * gba::kCyclesPerLine + 1011);  // line 50, dot 252, remainder 3
    const std::vector<std::uint8_t> bytes = save(a.ppu);
    // Mid-frame: the live rows 0 to 50 follow the fixed part.
    ASSERT_EQ(bytes.size(), gba::kPpuPayloadBytes + gba::kPpuLiveHeaderBytes + 51 * gba::kScreenRowBytes);
    EXPECT_EQ(gba::kPpuPayloadBytes, 115223u + 24u + 8u + 2u);
    // Layout: line, dot, remainder, VCOUNT, frame counter, latched flag, picture.
    auto le = [&](std::size_t off, int n) { std::uint64_t v = 0; for (int i = n - 1; i >= 0; --i) v = v << 8 | bytes[off + i]; return v; };
    EXPECT_EQ(le(0, 4), 50u);
    EXPECT_EQ(le(4, 4), 252u);
    EXPECT_EQ(le(8, 4), 3u);
    EXPECT_EQ(le(12, 2), 50u);
    EXPECT_EQ(le(14, 8), 1u);
    EXPECT_EQ(bytes[22], 1);
    EXPECT_EQ(std::memcmp(bytes.data() + 23, a.ppu.latched_framebuffer(), gba::kScreenBytes), 0);

    GbaPpu b;
    SnapshotReader r(bytes);
    b.deserialize(r);
    EXPECT_TRUE(r.finished_cleanly());
    EXPECT_EQ(save(b), bytes);
    // The live frame's rows so far travel with the state; below them it is the latched frame.
    const std::size_t drawn = 51 * gba::kScreenRowBytes;
    EXPECT_EQ(std::memcmp(b.live_framebuffer(), a.ppu.live_framebuffer(), drawn), 0);
    EXPECT_EQ(std::memcmp(b.live_framebuffer() + drawn, b.latched_framebuffer() + drawn, gba::kScreenBytes - drawn), 0);
    // The internal reference points travel with the state.
    EXPECT_EQ(b.affine_reference(2).x, a.ppu.affine_reference(2).x);
    EXPECT_EQ(b.affine_reference(2).x_loaded, 1);
    // Without them (an older payload) they start over from the registers.
    GbaPpu c;
    SnapshotReader old(bytes.data(), gba::kPpuStateBytes);
    c.deserialize(old);
    EXPECT_TRUE(old.finished_cleanly());
    EXPECT_EQ(c.affine_reference(2).x_loaded, 0);
}

TEST(PpuState, DamagedCountersAreRefused) {
    Rig a;
    a.run(10 * gba::kCyclesPerLine + 5);
    const std::vector<std::uint8_t> good = save(a.ppu);
    struct Case { const char* what; std::size_t off; std::uint32_t value; int width; };
    const Case cases[] = {
        {"line 228", 0, 228, 4},         {"line far out", 0, 0xFFFFFFFF, 4},
        {"dot 308", 4, 308, 4},          {"remainder 4", 8, 4, 4},
        {"VCOUNT not the line", 12, 11, 2}, {"latched flag 2", 22, 2, 1},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> bad = good;
        for (int i = 0; i < c.width; ++i) bad[c.off + i] = static_cast<std::uint8_t>(c.value >> (8 * i));
        if (c.off == 0) put32(bad, 12, c.value & 0xFFFF);  // keep VCOUNT equal to the line
        Rig b;
        b.run(3 * gba::kCyclesPerLine);
        const std::vector<std::uint8_t> before = save(b.ppu);
        SnapshotReader r(bad);
        b.ppu.deserialize(r);
        EXPECT_FALSE(r.ok()) << c.what;
        EXPECT_EQ(save(b.ppu), before) << c.what << ": state changed";
        // Still ticks sanely afterwards.
        EXPECT_GE(b.ppu.cycles_until_next_event(), 1u);
        EXPECT_LE(b.ppu.cycles_until_next_event(), 1008u);
    }
}

TEST(PpuState, ShortPayloadLeavesADefinedState) {
    Rig a;
    a.run(gba::kCyclesPerFrame);
    std::vector<std::uint8_t> bytes = save(a.ppu);
    for (std::size_t keep : {std::size_t{0}, std::size_t{10}, std::size_t{23}, std::size_t{23 + 1000}}) {
        const std::vector<std::uint8_t> part(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(keep));
        GbaPpu b;
        SnapshotReader r(part);
        b.deserialize(r);
        EXPECT_FALSE(r.ok()) << keep;
        EXPECT_LT(b.line, 228u);
        EXPECT_EQ(b.vcount, b.line);
        for (std::size_t i = 0; i < gba::kScreenBytes; i += 97) ASSERT_EQ(b.latched_framebuffer()[i], 0) << keep;
    }
}

TEST(PpuState, LoadIntoAWidenedView) {
    Rig a;
    a.run(gba::kCyclesPerFrame);
    const std::vector<std::uint8_t> bytes = save(a.ppu);
    GbaPpu b;
    b.set_view_margins(16, 8, 4, 2);
    g_ws_authored_margin_layers = 0;
    g_ws_pillarbox = 0;
    g_ws_pillarbox_left = 1;
    SnapshotReader r(bytes);
    b.deserialize(r);
    EXPECT_TRUE(r.finished_cleanly());
    EXPECT_FALSE(b.latched());
    // The load sets this machine's pillarbox, not the process-wide flags.
    EXPECT_EQ(b.pillarbox.both, 1);
    EXPECT_EQ(b.pillarbox.left, 0);
    EXPECT_EQ(g_ws_pillarbox, 0);
    EXPECT_EQ(g_ws_pillarbox_left, 1);
    g_ws_pillarbox_left = 0;
    EXPECT_EQ(save(b), bytes) << "a save right after the load gives the loaded bytes";
    const std::size_t row = std::size_t{b.view_width()} * 3;
    for (int l = 0; l < 160; l += 31)
        EXPECT_EQ(std::memcmp(b.live_framebuffer() + row * (4 + l) + 16 * 3, bytes.data() + 23 + l * 720, 720), 0);
    // Saving from the widened view writes the screen area of its latched frame.
    b.mark_framebuffer_latched();
    const std::vector<std::uint8_t> again = save(b);
    EXPECT_EQ(std::memcmp(again.data() + 23, bytes.data() + 23, gba::kScreenBytes), 0);
    g_ws_pillarbox = 0;
}

// A state saved mid-frame with a sloped affine background (PB != 0) draws
// the rest of the frame from the saved internal points; save, load, save is
// byte-identical in both views, at every line.
TEST(PpuState, MidFrameStatesKeepTheAffinePoints) {
    for (std::uint32_t left : {0u, 24u}) {
        for (std::uint32_t stop_line : {1u, 50u, 159u}) {
            Rig a;
            a.ppu.set_view_margins(left, left, 0, 0);
            a.run(gba::kCyclesPerFrame + stop_line * gba::kCyclesPerLine + 1100);
            const std::vector<std::uint8_t> mid = save(a.ppu);
            Rig b;
            b.ppu.set_view_margins(left, left, 0, 0);
            SnapshotReader r(mid);
            b.ppu.deserialize(r);
            ASSERT_TRUE(r.finished_cleanly());
            EXPECT_EQ(save(b.ppu), mid) << left << " " << stop_line;
            const std::uint64_t rest = gba::kCyclesPerFrame - (stop_line * gba::kCyclesPerLine + 1100);
            a.run(rest);
            b.run(rest);
            ASSERT_TRUE(b.ppu.latched());
            EXPECT_EQ(save(b.ppu), save(a.ppu)) << left << " " << stop_line;
        }
    }
}

// A picture that changes every frame, saved at a line of the visible part
// (or in VBlank) and loaded into a machine that never drew: the pictures
// latched after are the uninterrupted machine's, in the native view and in
// widened ones, and so are the states. (A load once showed the previous
// frame's rows above the line.)
TEST(PpuState, MidFrameLoadsDrawTheRowsAlreadyDrawn) {
    struct View {
        std::uint32_t left, right, top, bottom;
    };
    const auto repaint = [](Rig& rig, std::uint32_t frame) {
        for (std::uint32_t i = 0; i < 240 * 160; ++i)
            rig.scene.vram16(i * 2, static_cast<std::uint16_t>(i * 37 + frame * 4099));
    };
    const auto picture = [](const GbaPpu& ppu) {
        const std::uint8_t* p = ppu.latched_framebuffer();
        return std::vector<std::uint8_t>(p, p + std::size_t{ppu.view_width()} * ppu.view_height() * 3);
    };
    // The margins are the game's own: a load does not pillarbox them.
    g_ws_authored_margin_layers = 1;
    for (const View v : {View{0, 0, 0, 0}, View{40, 40, 0, 0}, View{80, 80, 8, 8}}) {
        for (const std::uint32_t stop_line : {0u, 29u, 100u, 159u, 200u}) {
            SCOPED_TRACE("view " + std::to_string(240 + v.left + v.right) + "x" +
                         std::to_string(160 + v.top + v.bottom) + " line " + std::to_string(stop_line));
            Rig a, b;
            for (Rig* rig : {&a, &b}) rig->ppu.set_view_margins(v.left, v.right, v.top, v.bottom);
            a.run(gba::kCyclesPerFrame);
            repaint(a, 1);
            const std::uint64_t into = stop_line * gba::kCyclesPerLine + 1100;  // past the line's HBlank
            a.run(into);
            const std::vector<std::uint8_t> mid = save(a.ppu);
            repaint(b, 1);
            SnapshotReader r(mid);
            b.ppu.deserialize(r);
            ASSERT_TRUE(r.finished_cleanly());
            a.run(gba::kCyclesPerFrame - into);
            b.run(gba::kCyclesPerFrame - into);
            if (stop_line < 160) {
                EXPECT_TRUE(picture(b.ppu) == picture(a.ppu)) << "the frame the load came in";
                EXPECT_EQ(save(b.ppu), save(a.ppu));
            }
            for (Rig* rig : {&a, &b}) repaint(*rig, 2);
            a.run(gba::kCyclesPerFrame / 2);
            b.run(gba::kCyclesPerFrame / 2);
            EXPECT_EQ(save(b.ppu), save(a.ppu)) << "half a frame on";
            a.run(gba::kCyclesPerFrame / 2);
            b.run(gba::kCyclesPerFrame / 2);
            EXPECT_TRUE(picture(b.ppu) == picture(a.ppu)) << "the next frame";
            EXPECT_EQ(save(b.ppu), save(a.ppu));
        }
    }
    g_ws_authored_margin_layers = 0;
}

// Two machines in widened views: a load into one leaves the other's picture
// alone (no pillarbox crosses over).
TEST(PpuState, PillarboxOfALoadStaysWithItsMachine) {
    Rig a, b, c;
    for (Rig* rig : {&a, &b, &c}) rig->ppu.set_view_margins(16, 16, 0, 0);
    a.run(gba::kCyclesPerFrame);
    b.run(gba::kCyclesPerFrame);
    const std::vector<std::uint8_t> bytes = save(a.ppu);
    SnapshotReader r(bytes);
    c.ppu.deserialize(r);
    ASSERT_EQ(c.ppu.pillarbox.both, 1);
    a.run(gba::kCyclesPerFrame);
    b.run(gba::kCyclesPerFrame);
    c.run(gba::kCyclesPerFrame);
    const std::size_t row = std::size_t{a.ppu.view_width()} * 3;
    EXPECT_EQ(std::memcmp(a.ppu.latched_framebuffer(), b.ppu.latched_framebuffer(), row * 160), 0);
    bool a_margin_drawn = false;
    for (std::size_t i = 0; i < 16 * 3; ++i) {
        a_margin_drawn |= a.ppu.latched_framebuffer()[row * 80 + i] != 0;
        ASSERT_EQ(c.ppu.latched_framebuffer()[row * 80 + i], 0) << "the loaded machine pillarboxes";
    }
    EXPECT_TRUE(a_margin_drawn);
    EXPECT_EQ(g_ws_pillarbox, 0);
}

TEST(PpuState, SaveRunReloadRunIsDeterministic) {
    Rig a;
    a.run(2 * gba::kCyclesPerFrame);  // at line 0, dot 0
    const std::vector<std::uint8_t> start = save(a.ppu);
    a.run(gba::kCyclesPerFrame + 77777);
    const std::vector<std::uint8_t> first = save(a.ppu);
    SnapshotReader r(start);
    a.ppu.deserialize(r);
    ASSERT_TRUE(r.finished_cleanly());
    a.run(gba::kCyclesPerFrame + 77777);
    EXPECT_EQ(save(a.ppu), first);
}

}  // namespace
}  // namespace ppu_test
