#include "multiplayer/netplay/paired_checkpoint.h"

#include <atomic>
#include <cerrno>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "platform/file_descriptor.h"
#include "platform/file_publish.h"

namespace oxbow {
namespace {

constexpr std::size_t kWritePiece = 1u << 20;
constexpr int kStagingAttempts = 16;

std::atomic<std::uint64_t> g_staging_sequence{0};

[[noreturn]] void io_error(const char* action) {
    const int code = errno;
    throw std::system_error(code, std::system_category(), action);
}

struct StagingFile {
    std::string path;
    int fd = -1;
    ~StagingFile() {
        if (fd >= 0) (void)platform_close_fd(fd);
        if (!path.empty()) (void)platform_remove_file(path.c_str());
    }
};

void write_staged(std::span<const std::uint8_t> archive, const std::filesystem::path& target) {
    if (!target.has_filename()) throw std::invalid_argument("checkpoint path has no filename");
    const std::string absolute = std::filesystem::absolute(target).string();
    const std::string pid = std::to_string(::getpid());
    StagingFile staging;
    for (int attempt = 0;; ++attempt) {
        if (attempt == kStagingAttempts) throw std::runtime_error("checkpoint staging names are occupied");
        const std::uint64_t sequence = g_staging_sequence.fetch_add(1);
        const std::string name = absolute + ".tmp-" + pid + "-" + std::to_string(sequence);
        const int fd = platform_create_exclusive(name.c_str());
        if (fd >= 0) {
            staging.fd = fd;
            staging.path = name;
            break;
        }
        if (errno != EEXIST) io_error("create checkpoint staging file");
    }
    for (std::size_t at = 0; at < archive.size();) {
        const std::size_t piece = std::min(kWritePiece, archive.size() - at);
        const long n = platform_write_fd(staging.fd, archive.data() + at, piece);
        if (n < 0) io_error("write checkpoint");
        if (n == 0) throw std::runtime_error("short checkpoint write");
        at += static_cast<std::size_t>(n);
    }
    if (!platform_sync_fd(staging.fd)) io_error("flush checkpoint");
    const int fd = staging.fd;
    staging.fd = -1;
    if (!platform_close_fd(fd)) io_error("close checkpoint");
    // The rename also flushes the folder's entry.
    if (!platform_rename(staging.path.c_str(), absolute.c_str(), 1)) io_error("replace paired checkpoint");
    staging.path.clear();
}

}  // namespace

bool gba_store_checkpoint_archive(std::span<const std::uint8_t> archive, const std::filesystem::path& target,
                                  std::string* error) {
    try {
        write_staged(archive, target);
        if (error) error->clear();
        return true;
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return false;
    }
}

bool gba_load_checkpoint_archive(const std::filesystem::path& path, std::string_view identity,
                                 GbaConfirmedCheckpoint& out, std::string* error) {
    try {
        std::ifstream in(path, std::ios::binary | std::ios::ate);
        if (!in) throw std::runtime_error("cannot open paired checkpoint");
        const std::streamoff size = in.tellg();
        if (size < 1 || static_cast<std::uint64_t>(size) > kCheckpointArchiveMax)
            throw std::runtime_error("invalid paired checkpoint file size");
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
        in.seekg(0);
        if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) throw std::runtime_error("short checkpoint read");
        return gba_decode_checkpoint_archive(bytes, identity, out, error);
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return false;
    }
}

std::filesystem::path gba_default_checkpoint_path(const std::filesystem::path& netplay_folder,
                                                  std::uint32_t session_id) {
    return netplay_folder / ("session-" + std::to_string(session_id) + ".paired");
}

std::filesystem::path gba_default_checkpoint_path(const std::filesystem::path& netplay_folder,
                                                  std::uint32_t session_id, std::uint32_t seat) {
    return netplay_folder / ("session-" + std::to_string(session_id) + "-seat" + std::to_string(seat) + ".paired");
}

}  // namespace oxbow
