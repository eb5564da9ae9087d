// Binding one compiled overlay library: the file checks, the ABI check,
// overlay_init and the function export.
#pragma once

#include <cstdint>
#include <string>

#include "selfheal/overlay/include/overlay_abi.h"
#include "selfheal/overlay/overlay_types.h"

namespace oxbow {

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

}  // namespace oxbow
