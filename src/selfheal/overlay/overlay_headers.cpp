/*
 * Publishes the built-in header set as a folder on disk through a private temporary sibling that
 * is renamed into place once complete. The folder's name carries a digest of the set, computed
 * once per process, so other header text lands in another folder. Runs may race to publish the
 * same name: the first rename wins, and a loser removes its temporary files and uses the winner's
 * set.
 */
#include "selfheal/overlay/overlay_headers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "net/digest/knet_sha256.h"
#include "platform/user_dirs.h"

namespace oxbow {

namespace {

bool write_whole(int fd, const char* data, std::size_t size) {
    while (size) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool write_file(const std::string& path, const char* text, std::string* error) {
    char why[512];
    if (!platform_make_private_dir(path.substr(0, path.rfind('/')).c_str(), why, sizeof why)) {
        if (error) *error = why;
        return false;
    }
    // O_EXCL and O_NOFOLLOW make the open fail on an existing file or link, so the text goes only
    // into a file created here.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (error) *error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    const bool ok = write_whole(fd, text, std::strlen(text));
    // The close comes first in the test so that the descriptor is released even after a failed
    // write.
    if (::close(fd) != 0 || !ok) {
        if (error) *error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// The temporary folder and what of the set is in it.
void remove_set(const std::string& dir) {
    for (unsigned i = 0; i < kOverlayHeaderFileCount; ++i) {
        std::string path = dir + "/" + kOverlayHeaderFiles[i].path;
        ::unlink(path.c_str());
        // Climbs from the file's folder up to, not including, dir: for "gba/a.h" it tries dir/gba,
        // then stops at the slash that ends dir. An rmdir fails harmlessly while other files
        // remain.
        for (std::size_t slash; (slash = path.rfind('/')) > dir.size();) {
            path.resize(slash);
            ::rmdir(path.c_str());
        }
    }
    ::rmdir(dir.c_str());
}

std::atomic<unsigned> s_temporary_count{0};

}  // namespace

const std::string& overlay_headers_digest() {
    static const std::string hex = [] {
        KNetSha256 sha;
        knet_sha256_init(&sha);
        for (unsigned i = 0; i < kOverlayHeaderFileCount; ++i) {
            const OverlayHeaderFile& f = kOverlayHeaderFiles[i];
            // The + 1 hashes the terminating zero too, so "ab" then "c" differs from "a" then
            // "bc".
            knet_sha256_update(&sha, f.path, std::strlen(f.path) + 1);
            knet_sha256_update(&sha, f.text, std::strlen(f.text) + 1);
        }
        std::uint8_t digest[KNET_SHA256_BYTES];
        knet_sha256_final(&sha, digest);
        char text[2 * 8 + 1];
        knet_digest_hex(digest, 8, text);
        return std::string(text);
    }();
    return hex;
}

const std::string& overlay_headers_folder_name() {
    static const std::string name = "include-" + overlay_headers_digest();
    return name;
}

bool write_overlay_headers(const std::string& include_dir, std::string* error) {
    struct stat st;
    if (::lstat(include_dir.c_str(), &st) == 0) return true;
    const std::string temporary = include_dir + "." + std::to_string(::getpid()) + "-" +
                                  std::to_string(s_temporary_count.fetch_add(1)) + ".tmp";
    bool ok = true;
    for (unsigned i = 0; ok && i < kOverlayHeaderFileCount; ++i)
        ok = write_file(temporary + "/" + kOverlayHeaderFiles[i].path, kOverlayHeaderFiles[i].text, error);
    // A folder is never renamed over a set another run published first.
    if (ok && ::rename(temporary.c_str(), include_dir.c_str()) == 0) return true;
    // Saved before the clean-up, whose own calls may overwrite errno.
    const int err = errno;
    remove_set(temporary);
    if (!ok) return false;
    if (::lstat(include_dir.c_str(), &st) == 0) return true;
    if (error) *error = "cannot publish " + include_dir + ": " + std::strerror(err);
    return false;
}

}  // namespace oxbow
