// tova-lobby-selftest ROLE ROOM [-- COMMAND ...]: one side of an online
// match through the lobby, without the menus. It configures the netplay
// module as the front end does (the game's launch record from COMMAND's
// configuration, the user folder), signs in, runs the unattended lobby run,
// prints the launch and, for a UDP launch, the matching "--netplay-"
// options, then runs COMMAND with them appended.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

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
                 "usage: tova-lobby-selftest host|guest ROOM [-- COMMAND ...]\n"
                 "  The lobby is KNET_LOBBY_URL (a ws:// URL). The host creates ROOM and starts it once the\n"
                 "  guest is ready; the guest joins ROOM. COMMAND runs with the match's --netplay- options.\n");
    return 2;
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

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    const std::string role = argv[1], room = argv[2];
    if (role != "host" && role != "guest") return usage();
    std::vector<std::string> command;
    for (int i = 3; i < argc; ++i) {
        if (command.empty() && std::strcmp(argv[i], "--") == 0 && i == 3) continue;
        if (i == 3) return usage();
        command.emplace_back(argv[i]);
    }
    char app[4096], why[512];
    if (!platform_user_app_dir(app, sizeof app, why, sizeof why)) {
        std::fprintf(stderr, "tova-lobby-selftest: cannot use the user folder (%s)\n", why);
        return 1;
    }
    std::vector<std::string> game = {command.empty() ? std::string("tova") : command[0]};
    game.insert(game.end(), command.begin() + (command.empty() ? 0 : 1), command.end());
    oxbow::RunOptions options;
    options.app_dir = app;
    options.netplay = tova::make_netplay_launch(game);
    RovezoLauncherCGameInfo info{};
    try {
        oxbow_seam::configure_netplay(info, options, app);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tova-lobby-selftest: %s\n", e.what());
        return 1;
    }
    RovezoLauncherCNetplayCallbacks* t = rovezo_netplay_host_callbacks();
    if (!t || !sign_in(t)) return 1;
    // COMMAND is another process: the match must travel over UDP, so the
    // host publishes the host relay without ICE.
    if (!command.empty() && t->relay_via_ice_set) t->relay_via_ice_set(t->context, 0);
    RovezoLauncherCNetplayLaunch launch{};
    const int rc = rovezo_netplay_host_auto_launch(role.c_str(), nullptr, room.c_str(), timeout_ms(), &launch);
    if (rc != 0) {
        oxbow_seam::shutdown_netplay();
        return 1;
    }
    std::printf("launch seat=%d session=%u players=%d bind=%s peer=%s relay=%d ice=%d\n", launch.seat,
                launch.session_id, launch.players, launch.bind_endpoint, launch.peer_endpoint, launch.relay,
                launch.ice);
    if (launch.ice) {
        std::printf("this launch runs over the lobby's ICE links, which stay in this process\n");
        std::fflush(stdout);
        oxbow_seam::shutdown_netplay();
        return command.empty() ? 0 : 3;
    }
    const std::vector<std::string> extra = netplay_options(launch);
    std::string line;
    for (const std::string& o : extra) line += (line.empty() ? "" : " ") + o;
    std::printf("options %s\n", line.c_str());
    std::fflush(stdout);
    // The lobby let go of the game port at launch; the program binds it.
    oxbow_seam::shutdown_netplay();
    if (command.empty()) return 0;
    command.insert(command.end(), extra.begin(), extra.end());
    std::vector<char*> args;
    for (std::string& a : command) args.push_back(a.data());
    args.push_back(nullptr);
    execvp(args[0], args.data());
    std::fprintf(stderr, "tova-lobby-selftest: cannot run %s\n", command[0].c_str());
    return 127;
}
