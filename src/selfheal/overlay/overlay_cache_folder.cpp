#include "selfheal/overlay/overlay_cache_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>

#include "platform/dir_trust.h"

namespace oxbow {

namespace {

std::string abi_stem(std::uint32_t abi) { return "abi" + std::to_string(abi) + "-ram3"; }

}  // namespace

std::vector<std::string> overlay_folder_entries(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return names;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

std::string overlay_cache_folder_name(std::uint32_t abi, const std::string& headers_digest) {
    return abi_stem(abi) + "-" + headers_digest;
}

void overlay_remove_other_header_folders(const std::string& parent, std::uint32_t abi, const std::string& keep,
                                         std::int64_t unused_seconds) {
    char why[512];
    if (!platform_dir_trusted(parent.c_str(), why, sizeof why)) return;
    // Ours is in use from now on: another build sharing the cache leaves it.
    ::utimensat(AT_FDCWD, (parent + "/" + keep).c_str(), nullptr, AT_SYMLINK_NOFOLLOW);
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    const std::string stem = abi_stem(abi);
    for (const std::string& name : overlay_folder_entries(parent)) {
        if (name == keep || name.compare(0, stem.size(), stem) != 0) continue;
        if (name.size() != stem.size() && name[stem.size()] != '-') continue;
        const std::string path = parent + "/" + name;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
        // A folder others could rename entries in is not walked; one written
        // or started lately may be another running build's.
        if ((st.st_mode & 022) != 0 || now - static_cast<std::int64_t>(st.st_mtime) < unused_seconds) continue;
        std::error_code ec;
        std::filesystem::remove_all(path, ec);  // links inside are removed, never followed
    }
}

}  // namespace oxbow
