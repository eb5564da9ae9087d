// One console for headless runs: bus with its devices, picture processor,
// cartridge image, native firmware, and a frame loop that dispatches the
// guest until a frame count is reached.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gba/bus/gba_bus.h"
#include "gba/ppu/gba_ppu.h"
#include "multiplayer/gba_instance.h"
#include "runtime/tools/png_image.h"

namespace oxbow::tools {

class HeadlessConsole {
public:
    HeadlessConsole();
    ~HeadlessConsole();
    HeadlessConsole(const HeadlessConsole&) = delete;
    HeadlessConsole& operator=(const HeadlessConsole&) = delete;

    // Loads the cartridge, picks its save medium from its tags, boots without
    // firmware and makes this console the runtime's active machine. Booting
    // again powers on a new machine: references from bus() and ppu() taken
    // before it no longer hold.
    bool boot_file(const std::string& path, std::string* error);
    void boot_bytes(std::vector<std::uint8_t> rom);

    // Runs until `frames` more VBlanks have started, the session stops, or
    // the cycle limit passes. Returns false when the session stopped.
    bool run_frames(std::uint64_t frames);

    RgbImage picture() const;
    std::string state_text() const;
    std::uint32_t read32(std::uint32_t address);

    gba::GbaBus& bus() { return console_->bus; }
    gba::GbaPpu& ppu() { return console_->ppu; }

private:
    std::unique_ptr<GbaInstance> console_;
    std::vector<std::uint8_t> rom_;
    bool booted_ = false;
};

}  // namespace oxbow::tools
