/*
 * Prints the command-line summary and tells whether the user asked for it. print_usage() writes
 * the rows of a fixed table, then the online-match options that the netplay code supplies, in the
 * same two columns. wants_usage() scans the raw arguments on its own and relies on
 * is_cli_value_flag() to tell an option's value from an option.
 */
#include "frontend/usage.h"

#include <string_view>

#include "multiplayer/netplay/netplay_launch.h"
#include "runtime/options/command_line.h"

namespace tova {

namespace {

// Both pointers refer to string literals, so a row owns nothing and the table can be constexpr.
struct OptionLine {
    const char* option;
    const char* text;
};

// Display text only: wants_usage() does not consult it, and a new option appears in the summary
// only once a row is added here. Rows print in this order. One row may hold several spellings or
// related options, as "--save PATH, --save-path PATH" does.
constexpr OptionLine kOptions[] = {
    {"--no-menu", "start the game at once (so does --rom and any run or dump option)"},
    {"--use-rom PATH", "remember PATH as the cartridge when it is the one this build plays"},
    {"--continue-online", "resume the newest saved online match"},
    {"--rom PATH", "cartridge image to play"},
    {"--rom-sha1 HEX", "expected SHA-1 of another cartridge (default: the configuration's, else this build's)"},
    {"--rom-crc32 HEX", "expected CRC-32 of the cartridge"},
    {"--bios PATH", "firmware image (empty: none; the firmware services are built in)"},
    {"--bios-sha1 HEX", "expected SHA-1 of the firmware image"},
    {"--config PATH", "game configuration file (TOML); a bare file name works too"},
    {"--frames N", "run N frames headless, then exit"},
    {"--steps N", "run N guest slices, then exit"},
    {"--save PATH, --save-path PATH", "battery save file (default: the cartridge path with .sav)"},
    {"--state-dir PATH", "folder of savestates and the suspend state"},
    {"--load-state PATH", "load a savestate before the first frame"},
    {"--dump-state PATH", "write a savestate at exit"},
    {"--dump-png PATH", "write the last picture as PNG at exit"},
    {"--dump-bmp PATH", "write the last picture as BMP at exit"},
    {"--quiet", "print only the session and exit lines"},
    {"--uncapped", "do not hold the run to the console's frame rate"},
    {"--window, --no-window", "play in a window, or headless"},
    {"--scale N", "window scale"},
    {"--screen MODEL", "colour model of the screen: raw, unlit, frontlit, backlit, classic"},
    {"--fullscreen, --fullscreen=N", "full-screen mode (0..2)"},
    {"--integer-scale 0|1, --stretch 0|1", "picture scaling"},
    {"--scanlines 0|1, --scanline-strength 0..100", "scanline effect"},
    {"--linear-filter 0|1, --sharp-filter 0|1", "picture filters"},
    {"--hqx 2|3|4", "smooth the pixel art with HQ2x, HQ3x or HQ4x"},
    {"--frame-blend", "show each frame averaged with the one before (steadies flicker)"},
    {"--flash-guard", "limit sudden flashes of the whole picture"},
    {"--software-menu", "draw the in-game menu with the built-in pixel font instead of Dear ImGui"},
    {"--hd-gpu", "compose high-resolution frames handed as draw jobs on the GPU (OpenGL 3)"},
    {"--view-width N, --widescreen N", "widened view: total width, or N columns on each side"},
    {"--resize-view, --no-resize-view", "let the window size pick the view"},
    {"--view-density", "view density from the display"},
    {"--touch-emulation", "the mouse acts as a finger (the on-screen pad, gestures)"},
    {"--internal-resolution 1..128", "high-resolution rendering scale"},
    {"--affine-filter 0|1", "filter rotated backgrounds at high resolution"},
    {"--gyro-sensitivity 0.25..4.00", "gyro sensor sensitivity"},
    {"--volume 0..100, --audio-rate 8000..96000", "sound output"},
    {"--start-paused", "start with the game paused"},
    {"--tcp PORT, --tcp-observe PORT", "debug server port, observer port"},
    {"--replay-diagnostic PATH", "replay a diagnostic recording"},
    {"--capture-out DIR, --capture-format png|ppm", "write presented frames to DIR (hidden window, uncapped)"},
    {"--capture-from N, --capture-to N, --capture-every N", "which presents to write"},
    {"--capture-size WxH", "size of the hidden window"},
    {"--capture-wav PATH", "write the sound as a 48 kHz stereo WAV file"},
    {"--input-script PATH, --exit-at-frame N", "keys from a script (\"120 a+start\" lines); stop after present N"},
    {"--bios-hle, --no-bios-hle", "serve firmware calls natively (always on in this build)"},
    {"--bios-hle-keep-intro", "keep the firmware intro"},
    {"--bios-skip-intro, --no-bios-skip-intro", "skip the firmware intro, or run it"},
    {"--help, -h", "print this summary"},
};

}  // namespace

void print_usage(std::FILE* out) {
    std::fputs("usage: tova [options] [game.toml]\n\noptions:\n", out);
    // The option column is padded to 44 characters: "--rom PATH" has 10, so 34 spaces follow
    // before the separating one. A longer entry is not cut but pushes its text to the right, as
    // the 51 characters of the "--capture-from N" row do.
    for (const OptionLine& o : kOptions) std::fprintf(out, "  %-44s %s\n", o.option, o.text);
    std::fputs("\nonline match (every seat; --frames T ends it with an agreed checkpoint at tick T):\n", out);
    // These rows hold strings rather than literals. Their format repeats the widths used above, so
    // change both together to keep the lists aligned.
    for (const oxbow::GbaNetplayOptionUsage& o : oxbow::gba_netplay_option_usage())
        std::fprintf(out, "  %-44s %s\n", o.option.c_str(), o.text.c_str());
}

// Starts at 1 to pass over the program name and stops at the first request for help, whatever
// follows it.
bool wants_usage(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        // A string_view must not be built from a null pointer, so a null argument is read as empty
        // text.
        const std::string_view a = argv[i] ? argv[i] : "";
        if (a == "--help" || a == "-h") return true;
        // Skipping the value keeps it from being read as a request: if "--rom" takes a value,
        // "tova --rom --help" names a file called "--help" and the answer is false. A value option
        // at the very end just moves i past argc and ends the loop.
        if (oxbow::is_cli_value_flag(a)) ++i;  // its value
    }
    return false;
}

}  // namespace tova
