// The overlay header and what it includes, built into the program and
// written into the cache's include folder for the compilers.
#pragma once

#include <string>

namespace oxbow {

struct OverlayHeaderFile {
    const char* path;  // relative to the include folder
    const char* text;
};

extern const OverlayHeaderFile kOverlayHeaderFiles[];
extern const unsigned kOverlayHeaderFileCount;

// A digest of the set's paths and text, as compiled in (16 hex digits).
const std::string& overlay_headers_digest();

// "include-<digest>": the folder for this program's header text, named by a
// digest of it, so programs of other header text sharing a cache never
// write into it.
const std::string& overlay_headers_folder_name();

// Writes the set into include_dir whole (in a private temporary folder,
// then renamed) unless include_dir is there: a published set is never
// rewritten. False with error on failure.
bool write_overlay_headers(const std::string& include_dir, std::string* error);

}  // namespace oxbow
