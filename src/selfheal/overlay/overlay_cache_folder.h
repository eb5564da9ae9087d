// The folder of a backend's libraries: named by the ABI number and by the
// header text the libraries are compiled against, so a program of other
// headers never loads them.
#pragma once

#include <cstdint>
#include <string>

namespace oxbow {

// "abi<abi>-ram3-<headers_digest>".
std::string overlay_cache_folder_name(std::uint32_t abi, const std::string& headers_digest);

// Removes the folders in parent of this ABI but other header text (and the
// one named before the header text was in the name), keeping `keep`: the
// libraries in them are never loaded again. Folders of other ABIs stay, as
// before. Only folders this user owns, never through a link; parent must
// be trusted.
void overlay_remove_other_header_folders(const std::string& parent, std::uint32_t abi, const std::string& keep);

}  // namespace oxbow
