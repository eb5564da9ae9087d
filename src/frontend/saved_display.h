// The display choices the in-game menu saves in "tova.ini" (scale, full
// screen, stretch, volume, image filter), handed to a windowed start as
// options placed before the user's own, so the command line wins.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tova {

struct Settings;

// The options that stand for the saved choices.
std::vector<std::string> saved_display_options(const Settings& settings);

// Inserts them after the program name when the list asks for a window.
void insert_saved_display_options(std::vector<std::string>& args, const std::filesystem::path& app_dir);

}  // namespace tova
