/*
 * Copies the build's TOVA_UPDATE_ macros into an UpdaterConfig, leaving proxy and folder fields
 * empty, and tells a portable copy by its executable's folder.
 */
#include "frontend/updater/update_config.h"

#include "frontend/updater/portable_apply.h"
#include "frontend/updater/update_config_values.h"
#include "platform/user_dirs.h"

namespace tova {

UpdaterConfig build_update_config() {
    UpdaterConfig c;
    c.metadata_url = TOVA_UPDATE_METADATA_URL;
    c.release_page = TOVA_UPDATE_RELEASE_PAGE;
    c.download_prefix = TOVA_UPDATE_DOWNLOAD_PREFIX;
    c.public_key_hex = TOVA_UPDATE_PUBLIC_KEY;
    c.extra_ca_file = TOVA_UPDATE_EXTRA_CA_FILE;
    return c;
}

bool running_portable_copy() {
    char dir[4096];
    // When the folder cannot be found, the copy counts as not portable.
    return platform_executable_dir(dir, sizeof dir) && updater_detail::is_portable_copy(dir);
}

}  // namespace tova
