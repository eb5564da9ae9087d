#include "runtime/session/output_paths.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace oxbow {

bool check_output_paths(const std::vector<NamedPath>& outputs, const std::vector<NamedPath>& inputs,
                        std::string* error) {
    for (const NamedPath& out : outputs) {
        if (out.path.empty()) continue;
        std::error_code ec;
        // Links are followed: a link to the cartridge is the cartridge.
        const fs::file_status st = fs::status(out.path, ec);
        if (ec || !fs::exists(st)) continue;  // a new file (or an unreadable folder: the write reports it)
        for (const NamedPath& in : inputs) {
            std::error_code same_ec;
            if (!in.path.empty() && fs::equivalent(out.path, in.path, same_ec) && !same_ec) {
                if (error)
                    *error = out.what + " \"" + out.path + "\" is " + in.what + " \"" + in.path +
                             "\"; refusing to write over it";
                return false;
            }
        }
        if (!fs::is_regular_file(st)) {
            if (error)
                *error = out.what + " \"" + out.path + "\" is not a regular file; refusing to write to it";
            return false;
        }
    }
    return true;
}

}  // namespace oxbow
