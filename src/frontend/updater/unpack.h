// Unpacking a verified release archive (gzip'd tar) into the staging folder
// beside the program. The archive is not trusted: regular files and folders
// only, no climbing out, no links, bounded in entries and bytes.
#ifndef TOVA_FRONTEND_UPDATER_UNPACK_H
#define TOVA_FRONTEND_UPDATER_UNPACK_H

#include <cstdint>
#include <filesystem>
#include <string>

namespace tova::updater_detail {

inline constexpr const char* kStagingName = ".tova-update";
inline constexpr const char* kBackupSuffix = ".tova-old";
inline constexpr const char* kProgramName = "tova";
inline constexpr const char* kPortableMarker = ".tova-portable";

struct UnpackLimits {
    std::uint64_t max_entries = 100000;
    std::uint64_t max_bytes = std::uint64_t{1} << 30;
};

// Unpacks the archive readable from fd into "<program_dir>/.tova-update",
// which it fills into staging. Returns "" or the reason; on failure the
// staging folder is gone.
std::string unpack_archive(int fd, const std::filesystem::path& program_dir, std::filesystem::path& staging,
                           const UnpackLimits& limits = {});

}  // namespace tova::updater_detail

#endif
