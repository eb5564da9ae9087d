// Binding one compiled overlay library: the file checks, the ABI check,
// overlay_init and the function export.
#pragma once

#include <cstdint>
#include <string>

#include "platform/shared_object.h"
#include "selfheal/overlay/include/overlay_abi.h"
#include "selfheal/overlay/overlay_types.h"

namespace oxbow {

// One read of a library file: checked through the descriptor it was opened
// by, and the constants it records taken from that same read, so loading it
// afterwards neither reads nor checks it again.
struct CheckedLibrary {
    CheckedLibrary() = default;
    CheckedLibrary(const CheckedLibrary&) = delete;
    CheckedLibrary& operator=(const CheckedLibrary&) = delete;
    ~CheckedLibrary();
    int status = PLATFORM_SO_MISSING;
    int fd = -1;     // open while status is OK and nothing loaded it
    std::uint32_t version = 0;
    std::uint32_t code_end = 0;
    bool seen = false;  // the file's identity when it was checked
    unsigned long long device = 0, inode = 0;
    std::string why;
};
void check_library(const std::string& path, CheckedLibrary* out);

// load_and_resolve on a file check_library has read; takes its descriptor.
bool load_checked(const std::string& path, CheckedLibrary& checked, std::uint32_t entry,
                  const GbaOverlayCallbacks* callbacks, void** module, OverlayFunction* function, std::string* error);

// True with both outputs set (the library stays loaded, owned by the
// caller). A file that may not be loaded, or that reports another ABI, is
// deleted; on false nothing stays loaded.
bool load_and_resolve(const std::string& path, std::uint32_t entry, const GbaOverlayCallbacks* callbacks,
                      void** module, OverlayFunction* function, std::string* error);

// The end of the guest code a library was built from (the finder's result
// for its entry), read from the file without loading it; 0 when the file
// records none, is of another ABI, or may not be loaded.
// sound (when given): the file passes the checks and is of this ABI, so a
// library without the export may still be loaded once the finder knows its end.
std::uint32_t overlay_library_code_end(const std::string& path, bool* sound = nullptr);
// The same from a file check_library has read.
std::uint32_t checked_code_end(const CheckedLibrary& checked, bool* sound = nullptr);

}  // namespace oxbow
