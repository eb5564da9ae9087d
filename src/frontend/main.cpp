// tova: the program's entry. Until the front end exists it fills the run
// options with the product's fixed values and hands the command line to the
// session driver.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "frontend/hqx_option.h"
#include "frontend/netplay_launch_setup.h"
#include "frontend/presentation_options.h"
#include "frontend/run_arguments.h"
#include "frontend/saved_display.h"
#include "frontend/usage.h"
#include "host/window/host_window.h"
#include "menu/session_menu_overlay/menu_overlay.h"
#include "menu/tova_game_menu/tova_game_menu.h"
#include "platform/user_dirs.h"
#include "runtime/options/run_options.h"

int main(int argc, char** argv) {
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
        options.touch_option = -1;  // the pad stays hidden unless a saved choice shows it
        // One user folder holds settings, keys, saves and online matches;
        // the program's own files stay beside the executable.
        char app[4096], why[512];
        const bool have_app = platform_user_app_dir(app, sizeof app, why, sizeof why);
        const std::string app_dir = have_app ? app : "";
        if (have_app) {
            options.app_dir = app_dir.c_str();
            tova::setup_game_menu(options, app_dir);
        } else {
            std::fprintf(stderr, "TOVA: cannot use the user folder (%s); its files go beside the program\n", why);
        }
        std::vector<std::string> arguments(argv, argv + argc);
        // tova.ini's display choices go before the user's options, which win.
        if (have_app) tova::insert_saved_display_options(arguments, app_dir);
        tova::apply_hqx_option(arguments);
        oxbow::set_frame_effects(tova::take_frame_effect_options(arguments));
        oxbow::set_hd_gpu_choice(tova::take_hd_gpu_option(arguments));
        oxbow::set_software_menu_choice(tova::take_software_menu_option(arguments));
        // The "--netplay-" options leave the list before the session sees it.
        options.netplay = tova::make_netplay_launch(arguments);
        oxbow::parse_gba_netplay_arguments(arguments, *options.netplay);
        // No room screen keeps an online log here: the runner's notices (a
        // seat that stops or resumes answering, why a match ended) go to the
        // error stream in the form its readout lines take there.
        const oxbow::GbaNetplayLaunch* launch = options.netplay.get();
        options.netplay->exit_reason_hook = [launch](const std::string& text) {
            std::fprintf(stderr, "seat %u %s\n", launch->seat, text.c_str());
        };
        if (options.netplay->enabled && have_app) tova::install_front_end_looks(*options.netplay, app_dir);
        return tova::run_with_builtin_firmware(arguments, options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "TOVA: %s\n", e.what());
        return 2;
    }
}
