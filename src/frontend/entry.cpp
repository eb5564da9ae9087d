#include "frontend/entry.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "build_identity/build_identity.h"
#include "frontend/crash_handlers.h"
#include "frontend/gpu_preference.h"
#include "frontend/netplay_backend.h"
#include "frontend/netplay_launch_setup.h"
#include "frontend/presentation_options.h"
#include "frontend/saved_display.h"
#include "frontend/usage.h"
#include "host/window/host_window.h"
#include "menu/session_menu_overlay/menu_overlay.h"
#include "menu/tova_game_menu/front_end_files.h"
#include "menu/tova_game_menu/online_save_copy.h"
#include "menu/tova_game_menu/rom_file.h"
#include "menu/tova_game_menu/tova_game_menu.h"
#include "multiplayer/netplay/netplay_launch.h"
#include "platform/process_spawn.h"
#include "platform/user_dirs.h"
#include "platform/utf8.h"
#include "runtime/options/run_options.h"
#include "runtime/session/run_game.h"

namespace tova {

namespace fs = std::filesystem;

namespace {

constexpr int kMenuChildDone = 42;

bool has_arg(const std::vector<std::string>& args, std::string_view name) {
    return std::find(args.begin(), args.end(), name) != args.end();
}

void remove_all(std::vector<std::string>& args, std::string_view name) {
    if (args.size() > 1) args.erase(std::remove(args.begin() + 1, args.end(), name), args.end());
}

bool is_direct_start(std::string_view a) {
    static constexpr std::string_view kDirect[] = {"--no-menu",   "--rom",        "--tcp",  "--frames", "--steps",
                                                   "--no-window", "--load-state", "--help", "-h"};
    return std::find(std::begin(kDirect), std::end(kDirect), a) != std::end(kDirect) || a.starts_with("--dump");
}

// The user's text as a path; text that is not UTF-8 names no path.
fs::path utf8_path(const std::string& text) {
    if (text.empty() || !platform_utf8_valid(text.data(), text.size())) return {};
    return fs::path(text);
}

void fill_fixed_options(oxbow::RunOptions& options) {
    options.title = "TOVA";
    // A default only: --rom-sha1 and a configuration's [rom] still name another cartridge.
    options.rom_sha1 = TOVA_ROM_SHA1;
    options.region = "default";
    options.extended_view_max_width = 240;
    options.resize_view_max_width = 240;
    options.resize_view_max_height = 160;
    options.assist_default = 1;
    options.replay_default = 0;
    options.fast_forward_default = 4;
    options.state_slots = 9;
    options.rewind_seconds = 0;
    options.rewind_interval = 15;
    options.touch_option = -1;  // the pad stays hidden unless a saved choice shows it
    options.gyro_calibration = 1.0f;
    options.extended_view_menu = 1;
    // The front end alone remembers the cartridge, and only a checked one.
    options.rom_cache_read_only = 1;
}

// "--use-rom PATH": a cartridge that passes the check becomes the chosen one.
void take_use_rom(std::vector<std::string>& args, const std::string& app_dir) {
    const fs::path rom = utf8_path(take_value(args, "--use-rom"));
    if (rom.empty() || app_dir.empty() || !check_rom(rom).empty()) return;
    (void)save_rom_path(app_dir, rom);
}

// The first "--continue-online" resumes the newest saved online match.
void take_continue_online(std::vector<std::string>& args, const std::string& app_dir) {
    const auto it = std::find(args.begin() + 1, args.end(), "--continue-online");
    if (it == args.end()) return;
    args.erase(it);
    const fs::path saved = app_dir.empty() ? fs::path() : newest_online_save(app_dir);
    if (saved.empty()) {
        std::fprintf(stderr, "TOVA: no saved online match in netplay/; starting a new one\n");
        return;
    }
    std::fprintf(stderr, "TOVA: continuing online match %s\n", saved.c_str());
    args.push_back("--netplay-resume");
    args.push_back(saved.string());
}

// Every "--bios" pair goes; the game always gets "--bios" "" first, so an
// option of the user's that lacks its value is still reported as such.
void force_builtin_bios(std::vector<std::string>& args) {
    for (std::size_t i = 1; i + 1 < args.size();) {
        if (args[i] == "--bios") args.erase(args.begin() + static_cast<std::ptrdiff_t>(i),
                                            args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
        else ++i;
    }
    args.insert(args.begin() + 1, {"--bios", ""});
}

// Saves and savestates in the user folder's "saves"; the files next to the
// cartridge are copied there once, while the folder has no save yet.
void use_saves_folder(std::vector<std::string>& args, const fs::path& app_dir) {
    const fs::path saves = app_dir / "saves";
    const fs::path save = saves / "gorsk-hollow-lantern.sav";
    const fs::path states = saves / "states";
    std::error_code ec;
    fs::create_directories(states, ec);
    if (ec) {
        std::fprintf(stderr, "TOVA: cannot create %s (%s); saving next to the ROM\n", saves.c_str(),
                     ec.message().c_str());
        return;
    }
    fs::path rom;
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] != "--rom") continue;
        rom = utf8_path(args[i + 1]);
        break;
    }
    if (!rom.empty() && !fs::exists(save, ec)) {
        const fs::path old_save = fs::path(rom).replace_extension(".sav");
        if (fs::is_regular_file(old_save, ec) && fs::copy_file(old_save, save, fs::copy_options::skip_existing, ec))
            std::fprintf(stderr, "TOVA: copied the save next to the ROM into %s\n", save.c_str());
        for (int d = 1; d <= 9; ++d) {
            const fs::path from = fs::path(rom).replace_extension(".state" + std::to_string(d));
            const fs::path to = states / ("state" + std::to_string(d));
            if (fs::is_regular_file(from, ec) && !fs::exists(to, ec))
                fs::copy_file(from, to, fs::copy_options::skip_existing, ec);
        }
    }
    // Right after the program name, like "--bios": an option of the user's
    // that stands last without its value must not take one of these.
    std::vector<std::string> added;
    if (!has_arg(args, "--save") && !has_arg(args, "--save-path")) added.insert(added.end(), {"--save", save.string()});
    if (!has_arg(args, "--state-dir")) added.insert(added.end(), {"--state-dir", states.string()});
    args.insert(args.begin() + 1, added.begin(), added.end());
}

// The parent of the cycle: a menu child after another while they end with
// 42. Anything but 0 at the end is a crash-log line.
int keep_cycle(const EntryServices& services) {
    int code = kMenuChildDone;
    while (code == kMenuChildDone) code = services.run_self_and_wait("--menu-child");
    if (code == 0) return 0;
    char line[96];
    std::snprintf(line, sizeof line, "TOVA closed unexpectedly (exit code 0x%08X)", static_cast<unsigned>(code));
    crash_note(line);
    return code > 0 ? code : 1;
}

int entry_steps(int argc, char** argv, const EntryServices& services) {
    oxbow::RunOptions options;
    fill_fixed_options(options);
    // One user folder holds settings, keys, saves, online matches and the
    // crash log; the program's own files stay beside the executable.
    char app[4096], why[512];
    const bool have_app = platform_user_app_dir(app, sizeof app, why, sizeof why);
    const std::string app_dir = have_app ? app : "";
    if (have_app) options.app_dir = app_dir.c_str();
    else std::fprintf(stderr, "TOVA: cannot use the user folder (%s); its files go beside the program\n", why);
    install_crash_handlers(have_app ? fs::path(app_dir) / "netplay" / "crash.log" : fs::path());
    // The adapter's variables go in before anything can start a thread.
    apply_gpu_choice(have_app ? load_settings(app_dir).gpu : std::string("auto"), false);

    std::vector<std::string> arguments(argv, argv + argc);
    if (arguments.empty()) arguments.emplace_back("tova");
    options.netplay = make_netplay_launch(arguments);
    const bool menu_child = has_arg(arguments, "--menu-child");
    remove_all(arguments, "--menu-child");
    take_use_rom(arguments, app_dir);
    take_continue_online(arguments, app_dir);
    const bool direct =
        services.take_launch || std::any_of(arguments.begin() + 1, arguments.end(), is_direct_start);
    remove_all(arguments, "--no-menu");
    // The "--netplay-" options leave the list before the session sees it.
    try {
        oxbow::parse_gba_netplay_arguments(arguments, *options.netplay);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "TOVA: %s\n", e.what());
        return 2;
    }
    // No room screen keeps an online log here: the runner's notices (a
    // seat that stops or resumes answering, why a match ended) go to the
    // error stream in the form its readout lines take there.
    const oxbow::GbaNetplayLaunch* launch = options.netplay.get();
    options.netplay->exit_reason_hook = [launch](const std::string& text) {
        std::fprintf(stderr, "seat %u %s\n", launch->seat, text.c_str());
    };
    if (services.take_launch && !services.take_launch(options, app_dir)) return 1;

    // A launch the room screen took brings every player's looks; a match from
    // the command line, or one a program took from a room itself, takes the
    // local player's from the settings.
    const bool command_line_match = options.netplay->enabled != 0;
    if (!direct && !options.netplay->enabled) {
        const MenuOutcome menu =
            services.run_frontend ? services.run_frontend(arguments, options, app_dir) : MenuOutcome::closed;
        if (menu == MenuOutcome::closed) return 0;
        if (menu == MenuOutcome::failed) return 1;
    }
    // tova.ini's display choices go before the user's options, which win.
    if (have_app) insert_saved_display_options(arguments, app_dir);
    apply_hqx_option(arguments, services.hqx_probe ? services.hqx_probe : HqxProbe(&hqx_library_probe));
    oxbow::set_frame_effects(take_frame_effect_options(arguments));
    options.hd_gpu = take_hd_gpu_option(arguments) ? 1 : 0;
    options.software_menu = take_software_menu_option(arguments) ? 1 : 0;
    // Both go in front of the user's options, the firmware first.
    if (have_app) use_saves_folder(arguments, app_dir);
    force_builtin_bios(arguments);
    if (have_app) {
        setup_game_menu(options, app_dir);
        if (command_line_match) install_front_end_looks(*options.netplay, app_dir);
    }

    std::vector<char*> pointers;
    for (std::string& a : arguments) pointers.push_back(a.data());
    const int count = static_cast<int>(pointers.size());
    pointers.push_back(nullptr);
    const int result = services.run_game(count, pointers.data(), options);
    if (services.close_online) services.close_online(result);
    // The netplay interface goes down once, after the online screens let go of it.
    oxbow_seam::shutdown_netplay();
    if (direct) return result;
    if (menu_child) return kMenuChildDone;
    return keep_cycle(services);
}

}  // namespace

EntryServices program_services() {
    EntryServices s;
    s.run_game = [](int argc, char** argv, const oxbow::RunOptions& options) {
        return oxbow::run_game(argc, argv, options);
    };
    s.run_self_and_wait = &run_self_and_wait;
    s.hqx_probe = &hqx_library_probe;
    return s;
}

int run_entry(int argc, char** argv, const EntryServices& services) {
    try {
        // A program that takes a room's launch itself passes its own words:
        // they ask for the game, never for help.
        if (!services.take_launch && wants_usage(argc, argv)) {
            print_usage(stdout);
            return 0;
        }
        // Until the menu window comes, a bare command line asks for help.
        if (argc <= 1 && !services.run_frontend && !services.take_launch) {
            print_usage(stderr);
            return 1;
        }
        return entry_steps(argc, argv, services);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "TOVA: %s\n", e.what());
        return 2;
    }
}

int run_self_and_wait(const char* arg) {
    std::vector<std::string> env = environment_without_gpu_choice();
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char why[256];
    const int code = platform_run_self_and_wait(arg, envp.data(), why, sizeof why);
    if (code == PLATFORM_SPAWN_FAILED) {
        std::fprintf(stderr, "TOVA: %s\n", why);
        return -1;
    }
    return code;
}

}  // namespace tova
