// The entry run in the test process with a recording game, a scripted menu
// and a scripted process cycle, in a user folder of its own.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "frontend/entry.h"

namespace entry_test {

// What the game saw of one run.
struct GameSeen {
    bool called = false;
    std::vector<std::string> args;
    std::string parse_error;  // of the session's own command-line reader
    std::string title, rom_sha1, app_dir, region;
    int touch_option = 0, state_slots = 0, rom_cache_read_only = 0;
    bool menu_items = false, netplay = false, netplay_enabled = false;
    std::string resume_path;
    unsigned hqx_scale = 0;
    std::string sdl_render_driver, libgl_always_software, dri_prime;  // "-" when unset
};

// The script of one run and what it recorded.
struct EntryScript {
    tova::MenuOutcome menu = tova::MenuOutcome::play;
    std::vector<std::string> menu_adds;  // appended by the menu on play
    int game_result = 0;
    std::vector<int> children;  // the codes of the children, in order
    bool hqx_library = true;

    int menu_calls = 0;
    std::vector<std::string> child_args;
    std::vector<unsigned> probed;
    GameSeen game;
};

// The services that play the script.
tova::EntryServices scripted_services(EntryScript& script);

// Runs the entry on args (the program name first) and gives its exit code;
// its error stream goes into err.
int run_scripted(const std::vector<std::string>& args, EntryScript& script, std::string& err);

std::string read_text(const std::filesystem::path& path);
void write_text(const std::filesystem::path& path, const std::string& text);

}  // namespace entry_test
