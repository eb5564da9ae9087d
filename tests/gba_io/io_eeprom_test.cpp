// DMA on the real console bus: EEPROM sizing from channel 3's requests,
// transfer cost from the bus's wait model, and copies into video memory.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>

#include "gba/bus/gba_bus.h"

namespace {

void dma3(gba::GbaIo& io, std::uint32_t sad, std::uint32_t dad, std::uint16_t count) {
    io.write32(0x0D4, sad);
    io.write32(0x0D8, dad);
    io.write16(0x0DC, count);
    io.write16(0x0DE, 0x8000);
}

TEST(GbaIoOnConsoleBus, EepromSizeTakenFromRequestLength) {
    auto bus = std::make_unique<gba::GbaBus>();
    bus->io.set_bus(bus.get());
    bus->save.configure_eeprom(8192);
    testing::internal::CaptureStderr();
    dma3(bus->io, 0x02000000, 0x0D000000, 9);
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(bus->save.eeprom_size, 512u);
    EXPECT_EQ(out,
              "[oxbow:save] EEPROM part taken from the game's requests: 4 Kbit (9-bit request, 512 "
              "bytes)\n");
    testing::internal::CaptureStderr();
    dma3(bus->io, 0x02000000, 0x0D000000, 9);
    dma3(bus->io, 0x02000000, 0x0E000000, 17);  // not the EEPROM region
    out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "");
    EXPECT_EQ(bus->save.eeprom_size, 512u);
}

TEST(GbaIoOnConsoleBus, CostFollowsTheWaitModel) {
    auto bus = std::make_unique<gba::GbaBus>();
    bus->io.set_bus(bus.get());
    const std::uint32_t src = 0x08000000, dst = 0x02000000;
    const auto n = bus->access_cycles(src, 2, false) + bus->access_cycles(dst, 2, false);
    const auto s = bus->access_cycles(src, 2, true) + bus->access_cycles(dst, 2, true);
    EXPECT_EQ(bus->io.dma_transfer_cost(src, dst, false, 8), static_cast<std::uint32_t>(n + 2 + s * 7));
    EXPECT_NE(bus->io.dma_transfer_cost(src, dst, false, 8), 18u);
}

// Copies into palette and object memory: the console bus's own type moves
// them in place, a derived one takes every unit through the bus calls. Both
// must leave the same memories, latch, addresses and cost, and the video hook
// must first see the destination untouched.
struct PerUnitBus : gba::GbaBus {};

struct HookLog {
    int calls = 0;
    std::array<std::uint8_t, gba::GbaBus::kOamSize> oam{};
    std::array<std::uint8_t, gba::GbaBus::kPaletteSize> palette{};
};
HookLog g_hook_log;

void log_video_hook(gba::GbaBus& bus) {
    if (g_hook_log.calls++ == 0) {
        g_hook_log.oam = bus.oam;
        g_hook_log.palette = bus.palette;
    }
}

struct VideoHookInstalled {
    gba::VideoWriteHook saved = gba::g_before_video_write;
    VideoHookInstalled() { gba::g_before_video_write = &log_video_hook; }
    ~VideoHookInstalled() { gba::g_before_video_write = saved; }
};

void fill(gba::GbaBus& bus) {
    for (std::size_t i = 0; i < bus.ewram.size(); ++i) bus.ewram[i] = static_cast<std::uint8_t>(i * 7 + 1);
    for (std::size_t i = 0; i < bus.iwram.size(); ++i) bus.iwram[i] = static_cast<std::uint8_t>(i * 5 + 3);
    for (std::size_t i = 0; i < bus.oam.size(); ++i) bus.oam[i] = static_cast<std::uint8_t>(i ^ 0xA5);
    for (std::size_t i = 0; i < bus.palette.size(); ++i) bus.palette[i] = static_cast<std::uint8_t>(i ^ 0x5A);
    for (std::size_t i = 0; i < bus.vram.size(); ++i) bus.vram[i] = static_cast<std::uint8_t>(i * 3);
}

struct Transfer {
    int calls;
    std::array<std::uint8_t, gba::GbaBus::kOamSize> oam_seen;
    std::array<std::uint8_t, gba::GbaBus::kPaletteSize> palette_seen;
    std::uint32_t steal;
};

struct VideoCopyCase {
    const char* name;
    int ch;
    std::uint32_t sad, dad;
    std::uint16_t cnt_l, cnt_h;
    int timing;  // 0 immediate, else run_timed_dma(timing)
};

Transfer run_copy(gba::GbaBus& bus, const VideoCopyCase& c) {
    bus.io.set_bus(&bus);
    fill(bus);
    g_hook_log = HookLog{};
    const std::uint32_t at = 0x0B0 + 12 * static_cast<std::uint32_t>(c.ch);
    bus.io.write32(at, c.sad);
    bus.io.write32(at + 4, c.dad);
    bus.io.write16(at + 8, c.cnt_l);
    bus.io.write16(at + 10, c.cnt_h);
    if (c.timing) bus.io.run_timed_dma(c.timing);
    return {g_hook_log.calls, g_hook_log.oam, g_hook_log.palette, bus.io.take_dma_steal()};
}

TEST(GbaIoOnConsoleBus, VideoCopiesMatchThePerUnitBus) {
    const VideoCopyCase cases[] = {
        {"words ewram to oam", 3, 0x02000100, 0x07000000, 256, 0x8400, 0},
        {"halfwords iwram to palette", 3, 0x03000042, 0x05000010, 64, 0x8000, 0},
        {"source down, oam mirror wrap", 3, 0x02000400, 0x070003F0, 16, 0x8400 | (1 << 7), 0},
        {"destination fixed", 3, 0x03007F00, 0x07000200, 9, 0x8400 | (2 << 5), 0},
        {"destination down, halfwords", 3, 0x02010000, 0x0500003E, 20, 0x8000 | (1 << 5), 0},
        {"source mirror wrap", 3, 0x0203FFF8, 0x07000000, 8, 0x8400, 0},
        {"channel 0 address lines", 0, 0x0A000100, 0x0F000000, 32, 0x8400, 0},
        {"palette into vram", 3, 0x02000000, 0x05FFFFF0, 8, 0x8400, 0},
        {"ewram into iwram on the way", 3, 0x02FFFFF8, 0x07000100, 4, 0x8400, 0},
        {"ewram into vram", 3, 0x02000000, 0x06000000, 16, 0x8400, 0},
        {"iwram into ewram", 3, 0x03000000, 0x02000000, 16, 0x8400, 0},
        {"vblank repeat words", 1, 0x03000010, 0x07000010, 12, 0x9400 | 0x0200, 1},
        {"hblank halfwords", 2, 0x02000200, 0x05000200, 6, 0xA000, 2},
    };
    const VideoHookInstalled hook;
    for (const VideoCopyCase& c : cases) {
        auto fast = std::make_unique<gba::GbaBus>();
        auto reference = std::make_unique<PerUnitBus>();
        fill(*reference);
        const auto oam_before = reference->oam;
        const auto palette_before = reference->palette;
        const Transfer f = run_copy(*fast, c);
        const Transfer r = run_copy(*reference, c);
        EXPECT_EQ(fast->ewram, reference->ewram) << c.name;
        EXPECT_EQ(fast->iwram, reference->iwram) << c.name;
        EXPECT_EQ(fast->palette, reference->palette) << c.name;
        EXPECT_EQ(fast->oam, reference->oam) << c.name;
        EXPECT_EQ(fast->vram, reference->vram) << c.name;
        EXPECT_EQ(fast->io.dma_latch, reference->io.dma_latch) << c.name;
        EXPECT_EQ(fast->io.dma_src, reference->io.dma_src) << c.name;
        EXPECT_EQ(fast->io.dma_dst, reference->io.dma_dst) << c.name;
        EXPECT_EQ(fast->io.regs, reference->io.regs) << c.name;
        EXPECT_EQ(f.steal, r.steal) << c.name;
        EXPECT_EQ(f.calls > 0, r.calls > 0) << c.name;
        if (r.calls > 0) {
            EXPECT_EQ(f.oam_seen, oam_before) << c.name;
            EXPECT_EQ(f.palette_seen, palette_before) << c.name;
        }
    }
}

// A write observer sees, and may swallow, every unit.
TEST(GbaIoOnConsoleBus, VideoCopyUnderAnObserverGoesUnitByUnit) {
    struct Swallow : gba::BusWriteObserver {
        int writes = 0;
        bool on_bus_write(std::uint8_t, std::uint32_t, std::uint32_t, std::uint8_t, std::uint32_t,
                          std::uint32_t) override {
            return ++writes % 2 == 0;
        }
    } observer;
    auto bus = std::make_unique<gba::GbaBus>();
    bus->io.set_bus(bus.get());
    fill(*bus);
    const auto oam_before = bus->oam;
    bus->observer = &observer;
    bus->io.write32(0x0D4, 0x02000000);
    bus->io.write32(0x0D8, 0x07000000);
    bus->io.write16(0x0DC, 8);
    bus->io.write16(0x0DE, 0x8400);  // words
    bus->observer = nullptr;
    EXPECT_EQ(observer.writes, 8);
    for (std::size_t unit = 0; unit < 8; ++unit) {
        const bool swallowed = unit % 2 == 1;
        for (std::size_t b = 4 * unit; b < 4 * unit + 4; ++b)
            EXPECT_EQ(bus->oam[b], swallowed ? oam_before[b] : bus->ewram[b]) << unit;
    }
}

}  // namespace
