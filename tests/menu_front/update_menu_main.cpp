// The program with a release server of the test's own: the real entry and
// menu window, with the updater's configuration read from the file named by
// TOVA_TEST_UPDATE_CONFIG (key = value lines). Built for the tests only; the
// shipped program takes the build's values and reads none of this.
#include <cstdlib>
#include <fstream>
#include <string>

#include "frontend/entry.h"
#include "frontend/menu_window/run_frontend.h"
#include "platform/user_dirs.h"

namespace {

tova::UpdaterConfig read_config(const char* file) {
    tova::UpdaterConfig c;
    if (!file) return c;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        const auto eq = line.find(" = ");
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 3);
        if (key == "metadata_url") c.metadata_url = value;
        if (key == "release_page") c.release_page = value;
        if (key == "download_prefix") c.download_prefix = value;
        if (key == "public_key_hex") c.public_key_hex = value;
        if (key == "extra_ca_file") c.extra_ca_file = value;
    }
    return c;
}

}  // namespace

int main(int argc, char** argv) {
    const tova::UpdaterConfig updates = read_config(std::getenv("TOVA_TEST_UPDATE_CONFIG"));
    tova::EntryServices services = tova::program_services();
    services.run_frontend = [updates](std::vector<std::string>& args, oxbow::RunOptions& options,
                                      const std::filesystem::path& app_dir) {
        char dir[4096];
        const std::filesystem::path program_dir =
            platform_executable_dir(dir, sizeof dir) ? std::filesystem::path(dir) : std::filesystem::path();
        return tova::run_frontend_in(args, options, app_dir, program_dir, updates);
    };
    return tova::run_entry(argc, argv, services);
}
