// Halted time run as one batch of device steps against the same time run
// one event at a time: every device setting that ends a halted step early
// (a request, a DMA, a blank) must leave the console where the single steps
// leave it, woken at the same cycles, with the same sound out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "console_fixture.h"
#include "runtime/bridge/bus_bridge.h"
#include "runtime/bridge/device_tick.h"
#include "runtime/bridge/yield.h"
#include "state/simulation/simulation_state_codec.h"

namespace {

constexpr std::uint32_t kFrameCycles = 280'896;
constexpr std::uint32_t kIo = 0x04000000u;

struct Outcome {
    std::vector<std::uint64_t> wakes;  // cycles from the start at which the halt ended
    std::vector<std::uint64_t> heard;  // sound frames made, as the frame hooks see them
    std::uint64_t cycles = 0;
    std::uint64_t steps = 0;
    std::uint64_t calls = 0;  // runs asked for
    std::vector<std::uint8_t> devices;
    std::vector<std::int16_t> sound;
    std::vector<std::uint8_t> picture;  // the last frame as drawn
    std::uint64_t clock_cycles = 0;     // the real-time clock's count
    std::uint64_t clock_from = 0;       // and where it started
};

// Tone 1 on both sides at full volume, the unit on.
void square_tone() {
    bus_write_u16(kIo + 0x84, 0x0080);
    bus_write_u16(kIo + 0x80, 0x1177);
    bus_write_u16(kIo + 0x62, 0xF080);  // duty, full envelope
    bus_write_u16(kIo + 0x64, 0x8700);  // frequency, trigger
}

// Mode 2 with BG2 on a patterned map and tiles and a non-black backdrop,
// sheared so the reference point each line starts from moves sideways as
// well as down: every line drawn differs from its neighbours.
void affine_scene() {
    for (std::uint32_t i = 0; i < 256; ++i)
        bus_write_u16(0x05000000u + 2 * i, static_cast<std::uint16_t>(0x0421u * (i % 31) + 0x0013u + i));
    for (std::uint32_t i = 0; i < 0x2000; i += 2)
        bus_write_u16(0x06000000u + i, static_cast<std::uint16_t>(i * 0x9E37u + (i >> 6)));
    bus_write_u16(kIo + 0x0C, 0x2004);  // BG2: tiles at 0x4000, map at 0, wraps
    for (std::uint32_t i = 0x4000; i < 0x6000; i += 2)
        bus_write_u16(0x06000000u + i, static_cast<std::uint16_t>((i * 0x3F1u) ^ (i >> 3)));
    bus_write_u16(kIo + 0x20, 0x0100);  // dx
    bus_write_u16(kIo + 0x22, 0x0053);  // dmx: each line starts a third of a dot further on
    bus_write_u16(kIo + 0x24, 0x0000);
    bus_write_u16(kIo + 0x26, 0x0100);  // dmy
    bus_write_u32(kIo + 0x28, 0x00000A80u);
    bus_write_u32(kIo + 0x2C, 0x00000340u);
    bus_write_u16(kIo + 0x00, 0x0402);  // mode 2, BG2 on
}

class HaltedRun : public ConsoleTest {
protected:
    // Halts with interrupts masked by the CPU (a request ends the halt
    // without entering a handler), runs three frames of halted time and
    // halts again after every wake.
    Outcome run(void (*setup)(), bool one_event_a_step, std::uint32_t max_cycles) {
        console = std::make_unique<oxbow::tools::HeadlessConsole>();
        console->boot_bytes(std::vector<std::uint8_t>(0x400, 0));
        g_cpu.cpsr |= CPSR_I_BIT;
        setup();
        runtime_mmio_catch_up();
        runtime_resync_horizon();
        Outcome out;
        out.clock_from = bus().rtc.emulated_cycles;
        const gba::GbaAudio& audio = bus().audio;
        runtime_set_vblank_input_hook([&] { out.heard.push_back(audio.frames_produced()); });
        runtime_set_frame_start_hook([&] { out.heard.push_back(audio.frames_produced()); });
        const std::uint64_t start = g_runtime_cycles;
        const std::uint64_t vblanks = g_runtime_vblank_starts;
        bus().io.halted = 1;
        while (g_runtime_vblank_starts < vblanks + 3) {
            if (!bus().io.halted) {
                out.wakes.push_back(g_runtime_cycles - start);
                bus_write_u16(kIo + 0x202, 0xFFFF);  // acknowledge every request
                bus().io.halted = 1;
            }
            out.steps += oxbow::runtime_run_halted_steps(max_cycles, one_event_a_step ? 1 : UINT64_MAX).steps;
            ++out.calls;
        }
        runtime_set_vblank_input_hook(nullptr);
        runtime_set_frame_start_hook(nullptr);
        runtime_mmio_catch_up();
        out.cycles = g_runtime_cycles - start;
        out.devices = gba::save_device_state(bus(), console->ppu());
        out.sound.resize(2 * gba::GbaAudio::kOutputRingFrames);
        out.sound.resize(2 * bus().audio.drain_stereo_samples(out.sound.data(), gba::GbaAudio::kOutputRingFrames));
        const std::uint8_t* fb = console->ppu().live_framebuffer();
        out.picture.assign(fb, fb + gba::kScreenBytes);
        out.clock_cycles = bus().rtc.emulated_cycles;
        return out;
    }
};

TEST_F(HaltedRun, BatchedHaltedTimeEndsWhereSingleEventsEnd) {
    struct Case {
        const char* devices;
        void (*setup)();
        std::uint32_t max_cycles = kFrameCycles;  // the longest run asked for
        bool scene = false;                       // each line drawn differs
    };
    const Case cases[] = {
        {"the picture processor alone", [] {}},
        {"a square tone alone", [] { square_tone(); }},
        {"a square tone and FIFO A fed by DMA 1 on timer 0",
         [] {
             square_tone();
             bus_write_u16(kIo + 0x82, 0x0B0E);  // FIFO A both sides on timer 0, PSG full
             for (std::uint32_t i = 0; i < 64; ++i) bus_write_u32(0x02000000u + 4 * i, 0x1F3F5F7Fu * (i + 1));
             bus_write_u32(kIo + 0xBC, 0x02000000u);
             bus_write_u32(kIo + 0xC0, kIo + 0xA0);
             bus_write_u32(kIo + 0xC4, 0xB6400000u);  // repeat, 32-bit, sound timing, fixed destination
             bus_write_u16(kIo + 0x100, 0xFC00);
             bus_write_u16(kIo + 0x102, 0x0080);
         }},
        {"HBlank and VCOUNT requests",
         [] {
             bus_write_u16(kIo + 0x04, 0x6430);  // HBlank and VCOUNT 100 requests
             bus_write_u16(kIo + 0x200, 0x0006);
             bus_write_u16(kIo + 0x208, 0x0001);
         }},
        {"a timer overflow request, cascaded",
         [] {
             bus_write_u16(kIo + 0x104, 0xFF00);
             bus_write_u16(kIo + 0x108, 0xFFF0);
             bus_write_u16(kIo + 0x106, 0x0081);   // timer 1, prescaler 64
             bus_write_u16(kIo + 0x10A, 0x00C4);   // timer 2 counts its overflows, requests
             bus_write_u16(kIo + 0x200, 0x0020);
         }},
        {"an HBlank DMA into palette memory",
         [] {
             bus_write_u32(kIo + 0xB0, 0x02000000u);
             bus_write_u32(kIo + 0xB4, 0x05000000u);
             bus_write_u32(kIo + 0xB8, 0xA2600008u);  // repeat, 16-bit, HBlank, reloaded destination
         }},
        // After the first, HBlank requests find their bit already set: they
        // change nothing and must not end a run.
        {"HBlank requests never taken, VBlank ones taken",
         [] {
             bus_write_u16(kIo + 0x04, 0x0018);
             bus_write_u16(kIo + 0x200, 0x0001);
             bus_write_u16(kIo + 0x208, 0x0001);
         }},
        {"VCOUNT requests on the edge that starts VBlank",
         [] {
             bus_write_u16(kIo + 0x04, 0xA020);
             bus_write_u16(kIo + 0x200, 0x0004);
         }},
        {"VCOUNT requests on the edge that starts a frame",
         [] {
             bus_write_u16(kIo + 0x04, 0x0020);
             bus_write_u16(kIo + 0x200, 0x0004);
         }},
        {"a serial transfer on the internal clock",
         [] {
             bus_write_u16(kIo + 0x128, 0x5081);  // 32-bit, requests at its end
             bus_write_u16(kIo + 0x200, 0x0080);
         }},
        {"the picture processor alone, runs shorter than HBlank", [] {}, 700},
        {"HBlank and VCOUNT requests, runs ending inside lines",
         [] {
             bus_write_u16(kIo + 0x04, 0x6430);
             bus_write_u16(kIo + 0x200, 0x0006);
         },
         5'000},
        {"an affine background that differs line by line", affine_scene, kFrameCycles, true},
        {"an affine background with HBlank requests, runs ending inside lines",
         [] {
             affine_scene();
             bus_write_u16(kIo + 0x04, 0x0010);
             bus_write_u16(kIo + 0x200, 0x0002);
         },
         5'000, true},
        {"the real-time clock running, an affine background",
         [] {
             ASSERT_TRUE(oxbow::active_bus()->rtc.set_emulated_clock(1'700'000'000, 12'345));
             affine_scene();
         },
         kFrameCycles, true},
        {"the real-time clock running, a square tone, runs shorter than HBlank",
         [] {
             ASSERT_TRUE(oxbow::active_bus()->rtc.set_emulated_clock(1'700'000'000, 0));
             square_tone();
         },
         700},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.devices);
        const Outcome single = run(c.setup, true, c.max_cycles);
        const Outcome batched = run(c.setup, false, c.max_cycles);
        EXPECT_EQ(batched.wakes, single.wakes);
        EXPECT_EQ(batched.heard, single.heard);
        EXPECT_EQ(batched.cycles, single.cycles);
        EXPECT_TRUE(batched.devices == single.devices) << "device records differ";
        EXPECT_EQ(batched.sound, single.sound);
        EXPECT_TRUE(batched.picture == single.picture) << "pictures differ";
        EXPECT_EQ(batched.clock_cycles, single.clock_cycles);
        if (bus().rtc.emulated_clock) {
            EXPECT_EQ(batched.clock_cycles, batched.clock_from + batched.cycles) << "the clock counts halted time";
        }
        if (c.scene) {
            const auto row = [&](std::size_t y) {
                return batched.picture.begin() + static_cast<std::ptrdiff_t>(y * gba::kScreenRowBytes);
            };
            EXPECT_FALSE(std::equal(row(40), row(41), row(41))) << "neighbouring lines drawn alike";
        }
        // Single steps cut at the run's length count differently; sessions ask for a frame.
        if (c.max_cycles == kFrameCycles) {
            EXPECT_EQ(batched.steps, single.steps) << "a batch counts the single steps it stands for";
        }
        EXPECT_LT(batched.calls, single.calls) << "batches pass the events that change nothing";
    }
}

}  // namespace
