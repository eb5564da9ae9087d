// Hands the command line to the session driver on the built-in firmware
// services: no firmware image unless the user names one.
#pragma once

#include <string>
#include <vector>

#include "runtime/options/run_options.h"

namespace tova {

int run_with_builtin_firmware(std::vector<std::string>& arguments, const oxbow::RunOptions& options);

}  // namespace tova
