#include "frontend/saved_display.h"

#include <algorithm>

#include "menu/tova_game_menu/front_end_files.h"

namespace tova {

std::vector<std::string> saved_display_options(const Settings& s) {
    std::vector<std::string> out = {"--scale",  std::to_string(s.scale),  "--stretch", s.stretch ? "1" : "0",
                                    "--volume", std::to_string(s.volume)};
    out.push_back(s.fullscreen ? "--fullscreen=1" : "--fullscreen=0");
    // HQx draws through the smoothing path, as the menu's filter row does.
    const bool hq = s.filter == "hq2x" || s.filter == "hq3x" || s.filter == "hq4x";
    out.insert(out.end(), {"--linear-filter", hq || s.filter == "smooth" ? "1" : "0"});
    if (hq) out.insert(out.end(), {"--hqx", s.filter.substr(2, 1)});
    return out;
}

void insert_saved_display_options(std::vector<std::string>& args, const std::filesystem::path& app_dir) {
    if (args.empty() || std::find(args.begin() + 1, args.end(), "--window") == args.end()) return;
    const std::vector<std::string> saved = saved_display_options(load_settings(app_dir));
    args.insert(args.begin() + 1, saved.begin(), saved.end());
}

}  // namespace tova
