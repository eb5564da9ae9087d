// The program's body. Until the front end exists it fills the run options
// with the product's fixed values and hands the command line to the session
// driver.
#include "frontend/tova_main.h"

#include <cstdio>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "frontend/hqx_option.h"
#include "frontend/netplay_launch_setup.h"
#include "frontend/presentation_options.h"
#include "frontend/usage.h"
#include "host/window/host_window.h"
#include "menu/session_menu_overlay/menu_overlay.h"
#include "menu/tova_game_menu/tova_game_menu.h"
#include "platform/user_dirs.h"
#include "runtime/options/run_options.h"
#include "runtime/session/run_game.h"

namespace tova {

int run_tova(int argc, char** argv, const std::function<void(oxbow::GbaNetplayLaunch&)>& before_run) {
    try {
        if (tova::wants_usage(argc, argv)) {
            tova::print_usage(stdout);
            return 0;
        }
        if (argc <= 1) {
            tova::print_usage(stderr);
            return 1;
        }
        oxbow::RunOptions options;
        options.title = "TOVA";
        options.region = "default";
        // The front end alone remembers the cartridge, and only a checked one.
        options.rom_cache_read_only = 1;
        // The game menu's rows keep their files in the user's settings
        // folder, where the window reads the key bindings from.
        char config[4096];
        const bool have_config = platform_user_config_dir(config, sizeof config);
        if (have_config) tova::setup_game_menu(options, std::string(config) + "/tova");
        // The "--netplay-" options leave the list before the session sees it.
        std::vector<std::string> arguments(argv, argv + argc);
        tova::apply_hqx_option(arguments);
        oxbow::set_frame_effects(tova::take_frame_effect_options(arguments));
        oxbow::set_hd_gpu_choice(tova::take_hd_gpu_option(arguments));
        oxbow::set_software_menu_choice(tova::take_software_menu_option(arguments));
        options.netplay = tova::make_netplay_launch(arguments);
        oxbow::parse_gba_netplay_arguments(arguments, *options.netplay);
        // No room screen keeps an online log here: the runner's notices (a
        // seat that stops or resumes answering, why a match ended) go to the
        // error stream in the form its readout lines take there.
        const oxbow::GbaNetplayLaunch* launch = options.netplay.get();
        options.netplay->exit_reason_hook = [launch](const std::string& text) {
            std::fprintf(stderr, "seat %u %s\n", launch->seat, text.c_str());
        };
        if (options.netplay->enabled && have_config)
            tova::install_front_end_looks(*options.netplay, std::string(config) + "/tova");
        // The product runs on the built-in firmware services: no firmware
        // image unless the user names one. It goes before the user's
        // arguments, so an option missing its value is reported as such.
        if (before_run) before_run(*options.netplay);
        static char bios_flag[] = "--bios";
        static char no_path[] = "";
        std::vector<char*> args{arguments[0].data(), bios_flag, no_path};
        for (std::size_t i = 1; i < arguments.size(); ++i) args.push_back(arguments[i].data());
        const int count = static_cast<int>(args.size());
        args.push_back(nullptr);
        return oxbow::run_game(count, args.data(), options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "TOVA: %s\n", e.what());
        return 2;
    }
}

}  // namespace tova
