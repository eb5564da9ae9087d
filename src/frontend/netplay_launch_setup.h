// The process's online launch record: the game's identity towards peers is
// the build's, or what the [netplay] table of a configuration file names.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "multiplayer/netplay/netplay_launch.h"

namespace tova {

std::shared_ptr<oxbow::GbaNetplayLaunch> make_netplay_launch(const std::vector<std::string>& arguments);

}  // namespace tova
