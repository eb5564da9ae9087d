// The updater configuration the program was built with.
#ifndef TOVA_FRONTEND_UPDATER_UPDATE_CONFIG_H
#define TOVA_FRONTEND_UPDATER_UPDATE_CONFIG_H

#include "frontend/updater/updater.h"

namespace tova {

// The build's values; configured() is false unless a release server was named.
UpdaterConfig build_update_config();

// Whether this copy runs from a portable folder (one holding ".tova-portable");
// any other copy is installed and leaves updates to its package manager.
bool running_portable_copy();

}  // namespace tova

#endif
