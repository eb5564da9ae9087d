// The replay writer: the game's thread copies each record into a
// preallocated byte ring and returns at once; a background thread turns the
// records, in order, into file work (segment and checkpoint files, text
// lines, checkpoint and fingerprint lines, removals, queued tasks).
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace rovezo::diagnostics {

// Opens or removes a file by UTF-8 path; a path that is not UTF-8 fails
// with errno EINVAL.
std::FILE* file_open(const char* path, const char* mode);
// A new file for writing that only its owner may read.
std::FILE* file_create_private(const char* path);
int file_remove(const char* path);
// The text's length as u32 little-endian, then its bytes.
void append_string(std::vector<std::uint8_t>& out, const std::string& text);

class ReplayWriter {
public:
    // 0: ".state" checkpoints, 64-bit hashes. 1: ".sav" checkpoints with a
    // 32-bit FNV-1a in the "S" line, and the two previous recordings of the
    // path kept. 2: as 1, with 32-bit FNV-1a fingerprints too.
    enum class Format : std::uint32_t { Replay = 0, SavCheckpoints = 1, ShortHashes = 2 };
    // The checkpoint file's suffix in a format.
    static const char* checkpoint_suffix(Format format);

    // Record kinds in the ring.
    enum Kind : std::uint32_t {
        kBegin = 1,
        kSnapshot = 2,
        kLine = 3,
        kFrame = 4,
        kRemove = 5,
        kEnd = 6,
        kSnapshotRaw = 7,
        kPost = 8,
    };

    static constexpr std::uint64_t kHeaderBytes = 136;
    static constexpr std::uint32_t kMaxParts = 12;
    static constexpr std::uint64_t kDefaultCapacity = 33554432;
    static constexpr std::uint64_t kShortFormatCapacity = 16777216;  // formats 1 and 2
    static constexpr std::uint64_t kMinCapacity = 137;

    enum Status : int { kRunning = 0, kBehind = 1, kInvalid = 2, kWriteFailed = 3 };

    struct Part {
        const void* data = nullptr;
        std::uint64_t size = 0;
        bool unchanged = false;
    };

    struct Sidecar {
        std::string source;  // copy: the file to copy; write: the bytes
        std::string target;  // the file to create
    };

    // capacity 0: the default; else 137..33,554,432. Empty when out of
    // range, for another format, or when the thread cannot start.
    static std::unique_ptr<ReplayWriter> create_with_capacity(Format format, std::uint64_t capacity);
    static std::unique_ptr<ReplayWriter> create(Format format);
    ~ReplayWriter();
    ReplayWriter(const ReplayWriter&) = delete;
    ReplayWriter& operator=(const ReplayWriter&) = delete;

    // Producer calls (one thread): true when the record is in the ring.
    bool begin(const std::string& path, const std::string& header, const std::vector<Sidecar>& copies,
               const std::vector<Sidecar>& writes);
    bool line(const std::string& text);
    bool frame(std::uint64_t frame, const Part* parts, std::uint32_t count);
    bool snapshot(const void* data, std::uint64_t size, char mode);
    bool snapshot_raw(const void* data, std::uint64_t size);
    bool remove(const std::string& path);
    bool end();
    bool post(std::function<void()> task, std::uint64_t bytes);
    void drain();

    int status() const;
    const char* error() const;
    // The error with what failed and why ("... : No space left on device").
    std::string error_detail() const;
    std::uint64_t free_bytes() const;
    bool active() const;
    // Segments whose end record was written and closed; one begun later
    // than these is cut short once the writer fails.
    std::uint64_t segments_closed() const;
    // Writes everything queued, joins the thread; the error text or null.
    const char* shutdown();

    struct Impl;

private:
    explicit ReplayWriter(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace rovezo::diagnostics
