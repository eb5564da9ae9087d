// One picture-processor step of device ticking: advance video time, then
// do what the events ask of the machine. Written against the I/O unit's
// operations (read16, dispstat, run_timed_dma, request_irq, regs) so any
// register file with those operations can drive it.
#pragma once

#include <cstdint>

#include "gba/ppu/gba_ppu.h"

namespace gba {

struct VideoMemory {
    const std::uint8_t* vram;
    const std::uint8_t* oam;
    const std::uint8_t* palette;
};

inline constexpr int kTimedDmaVBlank = 1;
inline constexpr int kTimedDmaHBlank = 2;
inline constexpr std::uint16_t kIrqVBlank = 1;
inline constexpr std::uint16_t kIrqHBlank = 2;
inline constexpr std::uint16_t kIrqVCount = 4;

// What the edges of one video step start, in the fixed order: the line
// drawn at its HBlank (draw_line, with the DMA that waits for it), the
// frame edge's own work (frame_edge(events), on VBlank or a new frame),
// then the interrupt requests VBlank, HBlank, VCOUNT as DISPSTAT enables
// them. Every device step runs its edges through here; a caller that knows
// which edge its step ends on passes that edge alone, and the compiler
// drops the rest.
template <class Io, class DrawLine, class FrameEdge>
inline __attribute__((always_inline)) void run_video_edge_work(const GbaPpu& ppu, Io& io, std::uint32_t events,
                                                               std::uint16_t dispstat, DrawLine&& draw_line,
                                                               FrameEdge&& frame_edge) {
    if ((events & kPpuEventHBlank) && ppu.line < kVisibleLines) draw_line();
    if (events & (kPpuEventVBlank | kPpuEventNewFrame)) frame_edge(events);
    if ((events & kPpuEventVBlank) && (dispstat & 0x08)) io.request_irq(kIrqVBlank);
    if ((events & kPpuEventHBlank) && (dispstat & 0x10)) io.request_irq(kIrqHBlank);
    if ((events & kPpuEventVCountMatch) && (dispstat & 0x20)) io.request_irq(kIrqVCount);
}

// Returns the event bits of GbaPpu::tick so the caller can run its own
// frame work (VBlank counters and hooks).
template <class Io>
std::uint32_t step_video(GbaPpu& ppu, Io& io, const VideoMemory& mem, std::uint32_t cycles) {
    const std::uint32_t events =
        ppu.tick(cycles, static_cast<std::uint16_t>(io.dispstat() >> 8));
    run_video_edge_work(
        ppu, io, events, io.dispstat(),
        [&] {
            ppu.render_scanline(ppu.line, io.read16(0), io.regs.data(), mem.vram, mem.oam, mem.palette);
            io.run_timed_dma(kTimedDmaHBlank);
        },
        [&](std::uint32_t edge) {
            if (!(edge & kPpuEventVBlank)) return;
            ppu.mark_framebuffer_latched();
            io.run_timed_dma(kTimedDmaVBlank);
        });
    return events;
}

}  // namespace gba
