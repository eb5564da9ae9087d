// The shown picture while object palette overrides are active. Overrides
// are one peer's presentation (player colours), so they must not reach the
// machine picture that savestates, session archives and state hashes carry:
// each line is drawn once with the game's palette into the machine picture,
// and once with the overrides into the shown picture.
#include <cstring>
#include <memory>

#include "gba/high_resolution/gba_high_resolution_frame.h"
#include "gba/ppu/gba_ppu.h"

namespace gba {

void GbaPpu::draw_line_presented(std::uint32_t line_no, std::uint16_t dispcnt, const std::uint8_t* image,
                                 const std::uint8_t* vram, const std::uint8_t* oam,
                                 const std::uint8_t* palette, const std::uint8_t* shown_palette) {
    if (!shown_live_) {
        shown_live_ = std::make_unique<std::uint8_t[]>(kFrameBufferBytes);
        shown_latched_ = std::make_unique<std::uint8_t[]>(kFrameBufferBytes);
    }
    // Overrides that start mid-frame: the lines above were drawn alike.
    if (override_lines_ == 0) std::memcpy(shown_live_.get(), live_.get(), std::size_t{view_width()} * view_height() * 3);
    {
        // The high-resolution frame is presentation too: it gets the shown pass only.
        std::unique_ptr<GbaHighResolutionFrame> frame = std::move(high_resolution_);
        draw_line(line_no, dispcnt, image, vram, oam, palette);
        high_resolution_ = std::move(frame);
    }
    live_.swap(shown_live_);
    draw_line(line_no, dispcnt, image, vram, oam, shown_palette);
    live_.swap(shown_live_);
    ++override_lines_;
}

void GbaPpu::latch_presented() {
    showing_overrides_ = override_lines_ != 0 && rasterization_enabled_;
    if (showing_overrides_)
        std::memcpy(shown_latched_.get(), shown_live_.get(), std::size_t{view_width()} * view_height() * 3);
    override_lines_ = 0;
}

}  // namespace gba
