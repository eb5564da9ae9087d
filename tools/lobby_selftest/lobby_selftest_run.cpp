// tova-lobby-selftest ROLE ROOM [--play] [-- COMMAND ...]: one side of an
// online match through the lobby, without the menus. It configures the
// netplay module as the front end does (the game's launch record from
// COMMAND's configuration, the user folder), signs in, runs the unattended
// lobby run and prints the launch. With COMMAND, a UDP launch runs COMMAND
// with the matching "--netplay-" options appended; an ICE launch, or any
// launch with --play, is played in this process with COMMAND's arguments,
// since the ICE links the lobby connected cannot pass to another process.
#include "lobby_selftest/lobby_selftest.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include <unistd.h>

#include "frontend/entry.h"
#include "frontend/gpu_preference.h"
#include "frontend/netplay_accept.h"
#include "frontend/netplay_backend.h"
#include "frontend/netplay_launch_setup.h"
#include "net/account/knet_account.h"
#include "net/online_glue/rovezo_netplay_online_glue.h"
#include "platform/knet_os.h"
#include "platform/user_dirs.h"
#include "runtime/options/run_options.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: tova-lobby-selftest host|guest ROOM [--play] [-- COMMAND ...]\n"
                 "  The lobby is KNET_LOBBY_URL (a ws:// URL). The host creates ROOM and starts it once the\n"
                 "  guest is ready; the guest joins ROOM. Without --play the match goes over the UDP host\n"
                 "  relay and COMMAND runs with the match's --netplay- options. With --play (and for any ICE\n"
                 "  launch) the match may use the lobby's ICE links and is played in this process with\n"
                 "  COMMAND's arguments (COMMAND's first word names the program).\n");
    return 2;
}

struct Request {
    std::string role, room;
    bool play = false;
    std::vector<std::string> command;
};

bool parse(int argc, char** argv, Request& r) {
    if (argc < 3) return false;
    r.role = argv[1];
    r.room = argv[2];
    if (r.role != "host" && r.role != "guest") return false;
    int i = 3;
    if (i < argc && std::strcmp(argv[i], "--play") == 0) r.play = true, ++i;
    if (i < argc && std::strcmp(argv[i++], "--") != 0) return false;
    for (; i < argc; ++i) r.command.emplace_back(argv[i]);
    return !r.play || !r.command.empty();
}

// The match's options for the program's command line (UDP launches only).
std::vector<std::string> netplay_options(const RovezoLauncherCNetplayLaunch& l) {
    std::vector<std::string> o = {"--netplay-bind", l.bind_endpoint};
    if (l.peer_endpoint[0]) o.insert(o.end(), {"--netplay-peer", l.peer_endpoint});
    o.insert(o.end(), {"--netplay-seat", std::to_string(l.seat), "--netplay-session", std::to_string(l.session_id),
                       "--netplay-players", std::to_string(l.players < 2 ? 2 : l.players), "--netplay-delay",
                       std::to_string(l.input_delay), "--netplay-device",
                       l.session_variant == 1 ? "wireless" : "cable"});
    if (l.relay) o.push_back("--netplay-relay");
    o.push_back(l.rollback ? "--netplay-rollback" : "--netplay-delay-sync");
    return o;
}

void print_options(const std::vector<std::string>& options) {
    std::string line;
    for (const std::string& o : options) line += (line.empty() ? "" : " ") + o;
    std::printf("options %s\n", line.c_str());
}

// Signed in by the stored secret, else by a new sign-in in the browser.
bool sign_in(RovezoLauncherCNetplayCallbacks* t) {
    const uint64_t until = knet_os_monotonic_ms() + 60000u;
    auto settle = [&] {
        do {
            t->pump(t->context);
            usleep(10000);
        } while (knet_account_state() == KNET_ACCOUNT_BUSY && knet_os_monotonic_ms() < until);
    };
    settle();
    if (knet_account_state() == KNET_ACCOUNT_SIGNED_IN) return true;
    std::fprintf(stderr, "[netplay selftest] signing in (a browser page opens)\n");
    if (knet_account_login_begin() != 0) return false;
    settle();
    if (knet_account_state() == KNET_ACCOUNT_SIGNED_IN) return true;
    std::fprintf(stderr, "[netplay selftest] sign-in failed: %s\n", knet_account_error());
    return false;
}

int timeout_ms() {
    const char* v = std::getenv("TOVA_LOBBY_SELFTEST_TIMEOUT_MS");
    return v && *v ? std::atoi(v) : 120000;
}

// Configures the module for the options' game, signs in and meets the other
// side; prints the launch. False: no launch (the module is shut down).
bool meet(const Request& r, const oxbow::RunOptions& options, const std::string& app_dir,
          RovezoLauncherCNetplayLaunch& launch) {
    RovezoLauncherCGameInfo info{};
    try {
        oxbow_seam::configure_netplay(info, options, app_dir);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tova-lobby-selftest: %s\n", e.what());
        return false;
    }
    RovezoLauncherCNetplayCallbacks* t = rovezo_netplay_host_callbacks();
    if (!t || !sign_in(t)) {
        oxbow_seam::shutdown_netplay();
        return false;
    }
    // A program run by exec gets the match over UDP: the host publishes the
    // host relay without ICE.
    if (!r.command.empty() && !r.play && t->relay_via_ice_set) t->relay_via_ice_set(t->context, 0);
    launch = RovezoLauncherCNetplayLaunch{};
    if (rovezo_netplay_host_auto_launch(r.role.c_str(), nullptr, r.room.c_str(), timeout_ms(), &launch) != 0) {
        oxbow_seam::shutdown_netplay();
        return false;
    }
    std::printf("launch seat=%d session=%u players=%d bind=%s peer=%s relay=%d ice=%d\n", launch.seat,
                launch.session_id, launch.players, launch.bind_endpoint, launch.peer_endpoint, launch.relay,
                launch.ice);
    std::fflush(stdout);
    return true;
}

// Without COMMAND: the lobby run and the launch line alone.
int meet_only(const Request& r) {
    char app[4096], why[512];
    if (!platform_user_app_dir(app, sizeof app, why, sizeof why)) {
        std::fprintf(stderr, "tova-lobby-selftest: cannot use the user folder (%s)\n", why);
        return 1;
    }
    oxbow::RunOptions options;
    options.app_dir = app;
    options.netplay = tova::make_netplay_launch({"tova"});
    RovezoLauncherCNetplayLaunch launch;
    if (!meet(r, options, app, launch)) return 1;
    if (launch.ice) std::printf("this launch runs over the lobby's ICE links, which stay in this process\n");
    else print_options(netplay_options(launch));
    std::fflush(stdout);
    oxbow_seam::shutdown_netplay();
    return 0;
}

}  // namespace

int lobby_selftest_main(int argc, char** argv) {
    Request r;
    if (!parse(argc, argv, r)) return usage();
    if (r.command.empty()) return meet_only(r);
    // The program's own entry runs the game; the lobby run goes in where
    // the menu would hand over a room's launch.
    std::vector<std::string> exec_options;
    bool met = false;
    tova::EntryServices services = tova::program_services();
    services.take_launch = [&](oxbow::RunOptions& options, const std::string& app_dir) {
        met = true;
        if (app_dir.empty()) {
            std::fprintf(stderr, "tova-lobby-selftest: the lobby needs the user folder\n");
            return false;
        }
        RovezoLauncherCNetplayLaunch launch;
        if (!meet(r, options, app_dir, launch)) return false;
        if (launch.ice || r.play) {
            try {
                oxbow_seam::accept_netplay(launch, options);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "tova-lobby-selftest: the launch was refused: %s\n", e.what());
                oxbow_seam::shutdown_netplay();
                return false;
            }
            if (!options.netplay || !options.netplay->enabled) {
                std::fprintf(stderr, "tova-lobby-selftest: the launch was not taken\n");
                oxbow_seam::shutdown_netplay();
                return false;
            }
            std::printf("playing in this process over %s\n", launch.ice ? "the lobby's ICE links" : "UDP");
            std::fflush(stdout);
            return true;
        }
        exec_options = netplay_options(launch);
        print_options(exec_options);
        std::fflush(stdout);
        // The lobby let go of the game port at launch; the program binds it.
        oxbow_seam::shutdown_netplay();
        return false;
    };
    std::vector<std::string> words = r.command;
    std::vector<char*> game;
    for (std::string& w : words) game.push_back(w.data());
    game.push_back(nullptr);
    const int rc = tova::run_entry(static_cast<int>(words.size()), game.data(), services);
    if (!met) {
        // The program stopped before the lobby run (its own options were wrong).
        std::fprintf(stderr, "tova-lobby-selftest: %s ended before meeting the room\n", r.command[0].c_str());
        return rc != 0 ? rc : 1;
    }
    if (exec_options.empty()) return rc;
    std::vector<std::string> command = r.command;
    command.insert(command.end(), exec_options.begin(), exec_options.end());
    std::vector<char*> args;
    for (std::string& a : command) args.push_back(a.data());
    args.push_back(nullptr);
    // The program makes its own adapter choice from the user's variables.
    std::vector<std::string> env = tova::environment_without_gpu_choice();
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    execvpe(args[0], args.data(), envp.data());
    std::fprintf(stderr, "tova-lobby-selftest: cannot run %s\n", command[0].c_str());
    return 127;
}
