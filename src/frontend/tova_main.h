// The program's body, shared by its entry and by test drivers that hand a
// match what the command line cannot give (a lobby's ICE links).
#pragma once

#include <functional>

#include "multiplayer/netplay/netplay_launch.h"

namespace tova {

// before_run, when given, sees the parsed launch record just before the run.
int run_tova(int argc, char** argv, const std::function<void(oxbow::GbaNetplayLaunch&)>& before_run);

}  // namespace tova
