// The menu window: an SDL2 window with a GL 3.0 context and Dear ImGui. It
// returns play after appending the game's options to args, closed when the
// user quits, failed (with a line on the error stream) when no window opens.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "frontend/entry.h"
#include "frontend/updater/updater.h"

namespace oxbow {
struct RunOptions;
}

namespace tova {

// app_dir: the user folder; the pictures, fonts and scaler library are
// looked up beside the executable.
MenuOutcome run_frontend(std::vector<std::string>& args, oxbow::RunOptions& options,
                         const std::filesystem::path& app_dir);

// The same with the program folder and the release server given (a test
// program names its own server; the program passes the build's).
MenuOutcome run_frontend_in(std::vector<std::string>& args, oxbow::RunOptions& options,
                            const std::filesystem::path& app_dir, const std::filesystem::path& program_dir,
                            const UpdaterConfig& updates);

}  // namespace tova
