#include "frontend/netplay_launch_setup.h"

#include <string>
#include <vector>

#include "build_identity/build_identity.h"
#include "multiplayer/netplay_runner/netplay_runner.h"
#include "runtime/options/command_line.h"
#include "runtime/options/game_config.h"
#include "runtime/options/run_options.h"

namespace tova {

std::shared_ptr<oxbow::GbaNetplayLaunch> make_netplay_launch(const std::vector<std::string>& arguments) {
    // Errors in the file are the session's to report; here a missing
    // identity only makes an online launch fail its check.
    std::vector<std::string> rest = oxbow::gba_without_netplay_arguments(arguments);
    std::vector<char*> argv;
    for (std::string& a : rest) argv.push_back(a.data());
    oxbow::Args probe;
    oxbow::find_config_arg(static_cast<int>(argv.size()), argv.data(), probe);
    std::string ignored;
    (void)oxbow::load_config(probe, &ignored);
    // The build's identity, unless the configuration names another game.
    const auto pick = [](const std::string& from_file, const char* build) -> std::string { return from_file.empty() ? build : from_file; };
    auto launch = oxbow::make_gba_netplay_launch(pick(probe.netplay_game_id, TOVA_GAME_ID),
                                                 pick(probe.netplay_identity_digest, TOVA_IDENTITY_DIGEST),
                                                 pick(probe.netplay_lobby_digest, TOVA_LOBBY_DIGEST), nullptr);
    launch->capability = 4;
    oxbow::install_gba_netplay_runner(&oxbow::run_gba_netplay_match);
    return launch;
}

}  // namespace tova
