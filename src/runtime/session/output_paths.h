// Files a session writes at its end (states, pictures, logs) must never be
// one it reads: the cartridge, the battery save or the firmware image. Nor
// may they be anything but a regular file: a device, a pipe or a folder.
#pragma once

#include <string>
#include <vector>

namespace oxbow {

struct NamedPath {
    std::string what;  // "--dump-state", "the cartridge", ...
    std::string path;  // empty: not used this run
};

// False, with one line naming both in `error`, when an output is one of
// the inputs or exists as something other than a regular file.
bool check_output_paths(const std::vector<NamedPath>& outputs, const std::vector<NamedPath>& inputs,
                        std::string* error);

}  // namespace oxbow
