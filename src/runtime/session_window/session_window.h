// The window side of a session: opens the host window at the view's size
// with the session's presentation choices, presents each latched frame and
// reports when the user closed the window.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/window/host_window.h"
#include "runtime/options/run_options.h"

namespace gba {
class GbaAudio;
class GbaPpu;
}

namespace oxbow {

class SessionWindow {
public:
    // Null after one clear line on the error stream when no window can be
    // opened (no display, no renderer).
    // `user_folder` holds the key files and config.ini's "[Touch]"; empty:
    // the built-in keys, nothing saved. `touch_emulation`: the mouse acts
    // as a finger.
    static std::unique_ptr<SessionWindow> open(const Args& args, const RunOptions& options, const gba::GbaPpu& ppu,
                                               bool resize_driven, const std::string& user_folder,
                                               bool touch_emulation);
    ~SessionWindow();

    // Presents the latched frame (a high-resolution one at its own size, on
    // the GPU when chosen) and takes the frame's touch input (a touch
    // script queued through the debug port plays from here). With `keys` it also pumps the window, the
    // bound keys held go there (active low) and false means the user quit;
    // without, the session's host service pumps.
    bool present(const gba::GbaPpu& ppu, std::uint16_t* keys = nullptr);

    // Hands the sound unit's output to the window: drained block by block
    // until nothing is left (one block a frame falls behind at the fast
    // rates), each block mixed with the game's added clips first.
    void push_audio(gba::GbaAudio& audio);

    HostWindow& window() { return window_; }
    // High-resolution frames presented, by the GPU or in software.
    std::uint64_t hd_presented() const { return hd_presented_; }

private:
    SessionWindow() = default;
    HostWindow window_;
    std::uint64_t hd_presented_ = 0;
    std::vector<std::int16_t> audio_block_;
};

}  // namespace oxbow
