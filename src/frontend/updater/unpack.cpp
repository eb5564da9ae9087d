#include "frontend/updater/unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

namespace tova::updater_detail {
namespace {

constexpr const char* kRefused = "cannot unpack the update";

// The entry's name below the staging folder, "" for the top folder itself,
// or false when it is absolute or climbs out.
bool relative_name(const char* raw, std::string& out) {
    if (!raw || !*raw || raw[0] == '/') return false;
    out.clear();
    std::string part;
    const std::string name = raw;
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i < name.size() && name[i] != '/') {
            part.push_back(name[i]);
            continue;
        }
        if (part == "..") return false;
        if (!part.empty() && part != ".") {
            if (!out.empty()) out.push_back('/');
            out += part;
        }
        part.clear();
    }
    return true;
}

struct Reader {
    archive* in = archive_read_new();
    ~Reader() { archive_read_free(in); }
    bool open(int fd) {
        if (!in || ::lseek(fd, 0, SEEK_SET) != 0) return false;
        archive_read_support_filter_gzip(in);
        archive_read_support_format_tar(in);
        return archive_read_open_fd(in, fd, 64 * 1024) == ARCHIVE_OK;
    }
};

// One entry's verdict: its name below the staging folder ("" for the top
// folder), or false when the entry is refused.
bool acceptable(archive_entry* e, std::string& rel) {
    const mode_t type = archive_entry_filetype(e);
    if ((type != AE_IFREG && type != AE_IFDIR) || archive_entry_hardlink(e) || archive_entry_symlink(e)) return false;
    if (!relative_name(archive_entry_pathname(e), rel)) return false;
    return !rel.empty() || type == AE_IFDIR;
}

// The first pass reads every header and skips the data: a refused archive
// is refused before anything is written.
bool check_entries(int fd, const UnpackLimits& limits) {
    Reader r;
    if (!r.open(fd)) return false;
    std::uint64_t entries = 0, total = 0;
    archive_entry* e = nullptr;
    for (;;) {
        const int rc = archive_read_next_header(r.in, &e);
        if (rc == ARCHIVE_EOF) return true;
        if (rc != ARCHIVE_OK || ++entries > limits.max_entries) return false;
        std::string rel;
        if (!acceptable(e, rel)) return false;
        const la_int64_t size = archive_entry_size(e);
        if (size > 0) total += static_cast<std::uint64_t>(size);
        if (total > limits.max_bytes) return false;
        if (archive_read_data_skip(r.in) != ARCHIVE_OK) return false;
    }
}

bool copy_data(archive* in, archive* out, std::uint64_t& total, std::uint64_t max_bytes) {
    const void* buf = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
        const int r = archive_read_data_block(in, &buf, &size, &offset);
        if (r == ARCHIVE_EOF) return true;
        if (r != ARCHIVE_OK) return false;
        total += size;
        if (total > max_bytes) return false;
        if (archive_write_data_block(out, buf, size, offset) != ARCHIVE_OK) return false;
    }
}

struct Writer {
    archive* out = archive_write_disk_new();
    ~Writer() { archive_write_free(out); }
};

// The second pass writes, checking every entry again: the limits hold even
// if the two readings differ.
bool extract(int fd, const std::filesystem::path& staging, const UnpackLimits& limits) {
    Reader r;
    Writer w;
    if (!w.out || !r.open(fd)) return false;
    // The destination is absolute (the staging folder), so absolute names are
    // refused by relative_name; the writer refuses ".." and links on the way.
    archive_write_disk_set_options(w.out, ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                              ARCHIVE_EXTRACT_NO_OVERWRITE);
    std::uint64_t entries = 0, total = 0;
    archive_entry* e = nullptr;
    for (;;) {
        const int rc = archive_read_next_header(r.in, &e);
        if (rc == ARCHIVE_EOF) break;
        if (rc != ARCHIVE_OK || ++entries > limits.max_entries) return false;
        std::string rel;
        if (!acceptable(e, rel)) return false;
        if (rel.empty()) continue;
        const bool dir = archive_entry_filetype(e) == AE_IFDIR;
        const std::string target = (staging / rel).string();
        archive_entry_set_pathname(e, target.c_str());
        // Owners and special bits are never taken from a download.
        archive_entry_set_perm(e, dir || (archive_entry_perm(e) & 0100) ? 0755 : 0644);
        archive_entry_set_uid(e, ::getuid());
        archive_entry_set_gid(e, ::getgid());
        if (archive_write_header(w.out, e) != ARCHIVE_OK) return false;
        if (!dir && !copy_data(r.in, w.out, total, limits.max_bytes)) return false;
        if (archive_write_finish_entry(w.out) != ARCHIVE_OK) return false;
    }
    if (archive_write_close(w.out) != ARCHIVE_OK) return false;
    struct stat st {};
    return ::lstat((staging / kProgramName).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string unpack_archive(int fd, const std::filesystem::path& program_dir, std::filesystem::path& staging,
                           const UnpackLimits& limits) {
    std::error_code ec;
    if (program_dir.empty()) return "cannot find TOVA's folder";
    // No links in the staging folder's own path, so the writer's link check
    // judges only what the archive adds.
    const std::filesystem::path base = std::filesystem::canonical(program_dir, ec);
    if (ec) return "cannot find TOVA's folder";
    staging = base / kStagingName;
    std::filesystem::remove_all(staging, ec);
    if (::mkdir(staging.c_str(), 0755) != 0) return "cannot write TOVA's folder";
    if (check_entries(fd, limits) && extract(fd, staging, limits)) return {};
    std::filesystem::remove_all(staging, ec);
    return kRefused;
}

}  // namespace tova::updater_detail
