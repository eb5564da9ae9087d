// The folder of a backend's libraries: named by the ABI number and by the
// header text the libraries are compiled against, so a program of other
// headers never loads them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace oxbow {

// The names in dir, sorted, without "." and ".."; none when it cannot be read.
std::vector<std::string> overlay_folder_entries(const std::string& dir);

// "abi<abi>-ram3-<headers_digest>".
std::string overlay_cache_folder_name(std::uint32_t abi, const std::string& headers_digest);

// Two weeks: a build of other headers (another installed version) sharing
// the cache keeps its folder while it is used.
constexpr std::int64_t kOverlayFolderUnusedSeconds = 14 * 24 * 3600;

// Removes the folders in parent of this ABI but other header text (and the
// one named before the header text was in the name) that nobody started or
// wrote into for unused_seconds, and marks `keep` as used now: the
// libraries in the removed ones are never loaded again. Folders of other
// ABIs stay, as before. Only folders this user owns and only they can
// write, never through a link; parent must be trusted.
void overlay_remove_other_header_folders(const std::string& parent, std::uint32_t abi, const std::string& keep,
                                         std::int64_t unused_seconds = kOverlayFolderUnusedSeconds);

}  // namespace oxbow
