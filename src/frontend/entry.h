// The program's entry: it fills the run options, places the crash log,
// applies the adapter choice, edits the command line (its own options, the
// netplay options, the firmware and the save folders), shows the menu unless
// the command line starts a game directly, runs the game, and then keeps the
// menu-and-game cycle going in fresh processes.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "frontend/hqx_option.h"

namespace oxbow {
struct RunOptions;
}

namespace tova {

// What the menu window did.
enum class MenuOutcome { play, closed, failed };

// What the entry calls outside itself; a test program puts its own in.
struct EntryServices {
    // One game session (oxbow::run_game).
    std::function<int(int argc, char** argv, const oxbow::RunOptions& options)> run_game;
    // The menu window: on play it has appended the game's options. Without
    // one the menu counts as closed, and a bare command line prints usage.
    std::function<MenuOutcome(std::vector<std::string>& args, oxbow::RunOptions& options,
                              const std::filesystem::path& app_dir)>
        run_frontend;
    // Starts the program again with one argument and waits for its code.
    std::function<int(const char* arg)> run_self_and_wait;
    HqxProbe hqx_probe;
    // Leaves an online room the menu left open; with the game's result.
    std::function<void(int result)> close_online;
    // A program that meets its peers in the lobby itself puts the room's
    // launch into the options; the run is then one game. False: no game
    // runs and the entry answers 1.
    std::function<bool(oxbow::RunOptions& options, const std::string& app_dir)> take_launch;
};

// The program's own: the session driver, the scaler library, this
// executable started again.
EntryServices program_services();

// The whole entry; returns the process's exit code.
int run_entry(int argc, char** argv, const EntryServices& services);

// Starts this executable with one argument and waits: its exit code, 128 + N
// when signal N ended it, -1 when it could not start. The child's
// environment is this process's as it was before the adapter choice.
int run_self_and_wait(const char* arg);

}  // namespace tova
