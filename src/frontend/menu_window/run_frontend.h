// The menu window: an SDL2 window with a GL 3.0 context and Dear ImGui. It
// returns play after appending the game's options to args, closed when the
// user quits, failed (with a line on the error stream) when no window opens.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "frontend/entry.h"

namespace oxbow {
struct RunOptions;
}

namespace tova {

// app_dir: the user folder; the pictures, fonts and scaler library are
// looked up beside the executable.
MenuOutcome run_frontend(std::vector<std::string>& args, oxbow::RunOptions& options,
                         const std::filesystem::path& app_dir);

// The same with the program folder given (tests, installed copies).
MenuOutcome run_frontend_in(std::vector<std::string>& args, oxbow::RunOptions& options,
                            const std::filesystem::path& app_dir, const std::filesystem::path& program_dir);

}  // namespace tova
