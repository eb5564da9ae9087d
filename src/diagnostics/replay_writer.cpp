#include "diagnostics/replay_writer.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "diagnostics/replay_hash.h"
#include "diagnostics/byte_order.h"
#include "diagnostics/replay_record_header.h"
#include "diagnostics/sidecar_filter.h"
#include "platform/private_file.h"
#include "platform/utf8.h"

namespace rovezo::diagnostics {

std::FILE* file_open(const char* path, const char* mode) {
    if (!path || !mode || !platform_utf8_valid(path, std::strlen(path))) {
        errno = EINVAL;
        return nullptr;
    }
    return std::fopen(path, mode);
}

std::FILE* file_create_private(const char* path) {
    if (!path || !platform_utf8_valid(path, std::strlen(path))) {
        errno = EINVAL;
        return nullptr;
    }
    return private_file_create(path);
}

int file_remove(const char* path) {
    if (!path || !platform_utf8_valid(path, std::strlen(path))) {
        errno = EINVAL;
        return -1;
    }
    return std::remove(path);
}

void append_string(std::vector<std::uint8_t>& out, const std::string& text) {
    const auto n = static_cast<std::uint32_t>(text.size());
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
    out.insert(out.end(), text.begin(), text.end());
}

namespace {

constexpr std::uint64_t kStreamBuffer = 65536;
constexpr std::uint64_t kPostOverhead = 144;  // header and the task pointer
constexpr auto kFlushInterval = std::chrono::milliseconds(100);

long env_micros(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return 0;
    char* end = nullptr;
    const long x = std::strtol(v, &end, 10);
    return (end && *end == '\0' && x > 0) ? x : 0;
}

}  // namespace

struct ReplayWriter::Impl {
    Format format = Format::Replay;
    std::uint64_t capacity = 0;
    std::vector<std::uint8_t> ring;
    std::atomic<std::uint64_t> read_pos{0};
    std::atomic<std::uint64_t> published{0};
    std::atomic<int> error_code{0};
    std::uint64_t last_refused = 0;
    bool active = false;
    std::atomic<bool> stopping{false};
    std::atomic<std::uint64_t> closed_segments{0};
    std::uint64_t write_pos = 0;
    std::thread thread;
    bool shut_down = false;

    mutable std::mutex detail_mutex;
    std::string detail;

    // Writer-thread state.
    std::FILE* segment = nullptr;
    std::FILE* checkpoint = nullptr;
    std::uint64_t checkpoint_offset = 0;
    std::uint64_t cached[kMaxParts] = {};
    std::vector<char> segment_buffer;
    std::vector<char> checkpoint_buffer;
    std::vector<std::uint8_t> scratch;
    long frame_delay_us = 0;

    std::uint64_t free_space() const {
        const std::uint64_t r = read_pos.load(std::memory_order_acquire);
        return (r + capacity - write_pos - 1) % capacity;
    }

    void set_error(int code, const std::string& why) {
        int expected = 0;
        if (error_code.compare_exchange_strong(expected, code)) {
            std::lock_guard<std::mutex> lock(detail_mutex);
            detail = why;
        }
    }

    // Producer side.
    void put(std::uint64_t& at, const void* data, std::uint64_t size) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        while (size > 0) {
            const std::uint64_t chunk = std::min(size, capacity - at);
            std::memcpy(ring.data() + at, p, static_cast<std::size_t>(chunk));
            at = (at + chunk) % capacity;
            p += chunk;
            size -= chunk;
        }
    }
    // True when a record of this payload would fit; records the shortfall.
    bool reserve(std::uint64_t payload) {
        const std::uint64_t need = kHeaderBytes + payload;
        if (free_space() < need) {
            last_refused = need;
            return false;
        }
        return true;
    }
    void publish(std::uint64_t end) {
        write_pos = end;
        last_refused = 0;
        published.store(end, std::memory_order_release);
    }
    bool usable() const {
        return !stopping.load(std::memory_order_relaxed) && error_code.load(std::memory_order_acquire) == 0;
    }
    bool invalid(const char* why) {
        set_error(kInvalid, why);
        return false;
    }
    // Line, snapshot, frame and end records with a plain payload.
    bool simple(Kind kind, const void* data, std::uint64_t size, std::uint32_t mode) {
        if (!active) return invalid("record while no segment is open");
        if (!usable()) return false;
        if (size > capacity - kMinCapacity || (!data && size != 0)) return invalid("oversized or null record");
        if (!reserve(size)) return false;
        RecordHeader h;
        h.kind = kind;
        h.payload = size;
        h.mode = mode;
        std::uint8_t bytes[kHeaderBytes];
        encode_record_header(h, bytes);
        std::uint64_t at = write_pos;
        put(at, bytes, kHeaderBytes);
        if (size) put(at, data, size);
        publish(at);
        return true;
    }

    // Writer side.
    void take(std::uint64_t at, void* out, std::uint64_t size) const {
        auto* p = static_cast<std::uint8_t*>(out);
        at %= capacity;
        while (size > 0) {
            const std::uint64_t chunk = std::min(size, capacity - at);
            std::memcpy(p, ring.data() + at, static_cast<std::size_t>(chunk));
            at = (at + chunk) % capacity;
            p += chunk;
            size -= chunk;
        }
    }
    // Hashes payload bytes in place, across the wrap.
    std::uint32_t fnv_range(std::uint64_t at, std::uint64_t size) const {
        std::uint32_t h = kFnv32Start;
        at %= capacity;
        while (size > 0) {
            const std::uint64_t chunk = std::min(size, capacity - at);
            h = replay_fnv32(ring.data() + at, chunk, h);
            at = (at + chunk) % capacity;
            size -= chunk;
        }
        return h;
    }
    std::uint64_t hash_range(std::uint64_t at, std::uint64_t size) const {
        ReplayHash h;
        at %= capacity;
        while (size > 0) {
            const std::uint64_t chunk = std::min(size, capacity - at);
            h.update(ring.data() + at, chunk);
            at = (at + chunk) % capacity;
            size -= chunk;
        }
        return h.finish();
    }
    bool write_range(std::FILE* f, std::uint64_t at, std::uint64_t size) const {
        at %= capacity;
        while (size > 0) {
            const std::uint64_t chunk = std::min(size, capacity - at);
            if (std::fwrite(ring.data() + at, 1, static_cast<std::size_t>(chunk), f) != chunk) return false;
            at = (at + chunk) % capacity;
            size -= chunk;
        }
        return true;
    }

    bool fail(const std::string& what) {
        set_error(kWriteFailed, what + (errno ? std::string(": ") + std::strerror(errno) : std::string()));
        return false;
    }
    bool close_files() {
        bool ok = true;
        if (checkpoint && std::fclose(checkpoint) != 0) ok = fail("closing the checkpoint file failed");
        checkpoint = nullptr;
        if (segment && std::fclose(segment) != 0) ok = fail("closing the segment file failed");
        segment = nullptr;
        return ok;
    }
    bool flush_files() {
        if (checkpoint && std::fflush(checkpoint) != 0) return fail("flushing the checkpoint file failed");
        if (segment && std::fflush(segment) != 0) return fail("flushing the segment file failed");
        return true;
    }

    bool copy_file(const std::string& source, const std::string& target);
    void keep_previous(const std::string& path);
    bool write_file(const std::string& bytes, const std::string& target);
    bool handle_begin(std::uint64_t at, std::uint64_t size);
    bool handle(const RecordHeader& h, std::uint64_t at);
    void run();
};

bool ReplayWriter::Impl::write_file(const std::string& bytes, const std::string& target) {
    errno = 0;
    std::FILE* out = file_create_private(target.c_str());
    if (!out) return fail("cannot create " + target);
    const bool wrote = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    const bool closed = std::fclose(out) == 0;
    if (!wrote || !closed) return fail("writing " + target + " failed");
    return true;
}

bool ReplayWriter::Impl::copy_file(const std::string& source, const std::string& target) {
    if (source.empty()) return true;
    errno = 0;
    std::FILE* in = file_open(source.c_str(), "rb");
    if (!in) {
        if (errno == ENOENT) return true;
        return fail("cannot read " + source);
    }
    // Settings texts pass through the secret filter; other files are copied
    // byte for byte.
    const bool filtered = text_sidecar(target);
    std::string text;
    std::FILE* out = nullptr;
    if (!filtered) {
        out = file_create_private(target.c_str());
        if (!out) {
            std::fclose(in);
            return fail("cannot create " + target);
        }
    }
    char chunk[8192];
    bool ok = true;
    for (;;) {
        const std::size_t n = std::fread(chunk, 1, sizeof chunk, in);
        if (n > 0) {
            if (filtered) text.append(chunk, n);
            else if (std::fwrite(chunk, 1, n, out) != n) {
                ok = fail("writing " + target + " failed");
                break;
            }
        }
        if (n < sizeof chunk) {
            if (std::ferror(in)) ok = fail("reading " + source + " failed");
            break;
        }
    }
    std::fclose(in);
    if (filtered) return ok && write_file(redact_settings_text(text), target);
    if (std::fclose(out) != 0 && ok) ok = fail("writing " + target + " failed");
    return ok;
}

// Format 1 keeps the two recordings made before at this path, each with
// its checkpoints and settings, as "<path>.previous-1" and "-2".
void ReplayWriter::Impl::keep_previous(const std::string& path) {
    static constexpr const char* kCompanions[] = {"", ".sav", ".mods.toml", ".mods.txt", ".config.ini"};
    const auto older = [&path](int n) { return path + ".previous-" + std::to_string(n); };
    for (const char* c : kCompanions) {
        (void)std::rename((older(1) + c).c_str(), (older(2) + c).c_str());
        (void)std::rename((path + c).c_str(), (older(1) + c).c_str());
    }
}

bool ReplayWriter::Impl::handle_begin(std::uint64_t at, std::uint64_t size) {
    scratch.resize(static_cast<std::size_t>(size));
    take(at, scratch.data(), size);
    std::size_t pos = 0;
    bool bad = false;
    auto u32 = [&]() -> std::uint32_t {
        if (pos + 4 > scratch.size()) {
            bad = true;
            return 0;
        }
        const std::uint32_t v = get32(scratch.data() + pos);
        pos += 4;
        return v;
    };
    auto str = [&]() -> std::string {
        const std::uint32_t n = u32();
        if (bad || n > scratch.size() - pos) {
            bad = true;
            return {};
        }
        std::string s(reinterpret_cast<const char*>(scratch.data() + pos), n);
        pos += n;
        return s;
    };
    const std::string path = str();
    const std::string header = str();
    const std::uint32_t copies = u32();
    const std::uint32_t writes = u32();
    std::vector<Sidecar> lists;
    for (std::uint64_t i = 0; !bad && i < std::uint64_t{copies} + writes; ++i) {
        Sidecar s;
        s.source = str();
        s.target = str();
        lists.push_back(std::move(s));
    }
    if (bad) return fail("malformed begin record");
    if (!close_files()) return false;
    std::memset(cached, 0, sizeof cached);
    errno = 0;
    if (format == Format::SavCheckpoints) keep_previous(path);
    errno = 0;
    segment = file_open(path.c_str(), "wb");
    if (!segment) return fail("cannot create " + path);
    const std::string checkpoint_path = path + checkpoint_suffix(format);
    checkpoint = file_create_private(checkpoint_path.c_str());
    if (!checkpoint) return fail("cannot create " + checkpoint_path);
    if (std::setvbuf(segment, segment_buffer.data(), _IOFBF, segment_buffer.size()) != 0 ||
        std::setvbuf(checkpoint, checkpoint_buffer.data(), _IOFBF, checkpoint_buffer.size()) != 0)
        return fail("cannot buffer " + path);
    const std::size_t head = std::strlen(header.c_str());
    if (std::fwrite(header.data(), 1, head, segment) != head) return fail("writing " + path + " failed");
    for (std::uint32_t i = 0; i < copies; ++i)
        if (!copy_file(lists[i].source, lists[i].target)) return false;
    for (std::uint32_t i = copies; i < lists.size(); ++i)
        if (!write_file(lists[i].source, lists[i].target)) return false;
    checkpoint_offset = 0;
    return true;
}

bool ReplayWriter::Impl::handle(const RecordHeader& h, std::uint64_t at) {
    errno = 0;
    switch (h.kind) {
    case kBegin:
        return handle_begin(at, h.payload);
    case kSnapshot: {
        if (!segment || !checkpoint) return fail("checkpoint without an open segment");
        if (!write_range(checkpoint, at, h.payload)) return fail("writing the checkpoint file failed");
        const int wrote =
            format == Format::Replay
                ? std::fprintf(segment, "S %llu %llu %016llx %c\n", static_cast<unsigned long long>(checkpoint_offset),
                               static_cast<unsigned long long>(h.payload),
                               static_cast<unsigned long long>(hash_range(at, h.payload)), static_cast<char>(h.mode))
                : std::fprintf(segment, "S %llu %llu %08x\n", static_cast<unsigned long long>(checkpoint_offset),
                               static_cast<unsigned long long>(h.payload), fnv_range(at, h.payload));
        if (wrote < 0) return fail("writing the segment file failed");
        checkpoint_offset += h.payload;
        return true;
    }
    case kLine:
        if (!segment) return fail("line without an open segment");
        if (!write_range(segment, at, h.payload)) return fail("writing the segment file failed");
        return true;
    case kFrame: {
        if (frame_delay_us > 0) std::this_thread::sleep_for(std::chrono::microseconds(frame_delay_us));
        if (!segment) return fail("fingerprint without an open segment");
        if (std::fprintf(segment, "H %llu", static_cast<unsigned long long>(h.frame)) < 0)
            return fail("writing the segment file failed");
        std::uint64_t offset = at;
        for (std::uint32_t j = 0; j < h.parts && j < kMaxParts; ++j) {
            const bool short_hash = format == Format::ShortHashes;
            if (!(h.unchanged_mask & (1u << j))) {
                cached[j] = short_hash ? fnv_range(offset, h.part_size[j]) : hash_range(offset, h.part_size[j]);
                offset += h.part_size[j];
            }
            const int wrote = short_hash ? std::fprintf(segment, " %08x", static_cast<unsigned>(cached[j]))
                                         : std::fprintf(segment, " %016llx", static_cast<unsigned long long>(cached[j]));
            if (wrote < 0) return fail("writing the segment file failed");
        }
        if (std::fputc('\n', segment) == EOF) return fail("writing the segment file failed");
        return true;
    }
    case kRemove: {
        std::string path(static_cast<std::size_t>(h.payload), '\0');
        take(at, path.data(), h.payload);
        if (file_remove(path.c_str()) == 0 || errno == ENOENT) return true;
        return fail("cannot remove " + path);
    }
    case kEnd:
        if (!close_files()) return false;
        closed_segments.fetch_add(1, std::memory_order_release);
        return true;
    case kSnapshotRaw:
        if (!checkpoint) return fail("checkpoint bytes without an open segment");
        if (!write_range(checkpoint, at, h.payload)) return fail("writing the checkpoint file failed");
        checkpoint_offset += h.payload;
        return true;
    case kPost: {
        std::uint8_t raw[8];
        take(at, raw, 8);
        std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(get64(raw)));
        if (!flush_files()) return false;
        try {
            (*task)();
        } catch (...) {
            return fail("a queued task failed");
        }
        return true;
    }
    default:
        return fail("unknown record kind " + std::to_string(h.kind));
    }
}

void ReplayWriter::Impl::run() {
    segment_buffer.assign(kStreamBuffer, 0);
    checkpoint_buffer.assign(kStreamBuffer, 0);
    frame_delay_us = env_micros("ROVEZO_DIAGNOSTICS_TEST_WRITER_DELAY_US");
    if (const long start = env_micros("ROVEZO_DIAGNOSTICS_TEST_WRITER_START_DELAY_US"); start > 0)
        std::this_thread::sleep_for(std::chrono::microseconds(start));
    auto last_flush = std::chrono::steady_clock::now();
    bool dirty = false;
    for (;;) {
        const std::uint64_t r = read_pos.load(std::memory_order_relaxed);
        if (r == published.load(std::memory_order_acquire)) {
            if (stopping.load(std::memory_order_acquire) && r == published.load(std::memory_order_acquire)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        } else {
            std::uint8_t raw[kHeaderBytes];
            take(r, raw, kHeaderBytes);
            const RecordHeader h = decode_record_header(raw);
            const bool ok = handle(h, r + kHeaderBytes);
            read_pos.store((r + kHeaderBytes + h.payload) % capacity, std::memory_order_release);
            if (!ok) break;
            dirty = h.kind != kEnd && segment != nullptr;
        }
        if (dirty && std::chrono::steady_clock::now() - last_flush >= kFlushInterval) {
            if (!flush_files()) break;
            dirty = false;
            last_flush = std::chrono::steady_clock::now();
        }
    }
    // After a failure everything still queued is dropped, tasks unrun.
    std::uint64_t r = read_pos.load(std::memory_order_relaxed);
    const std::uint64_t end = published.load(std::memory_order_acquire);
    while (r != end) {
        std::uint8_t raw[kHeaderBytes];
        take(r, raw, kHeaderBytes);
        const RecordHeader h = decode_record_header(raw);
        if (h.kind == kPost) {
            std::uint8_t ptr[8];
            take(r + kHeaderBytes, ptr, 8);
            delete reinterpret_cast<std::function<void()>*>(get64(ptr));
        }
        r = (r + kHeaderBytes + h.payload) % capacity;
    }
    read_pos.store(r, std::memory_order_release);
    close_files();
    segment_buffer = {};
    checkpoint_buffer = {};
}

const char* ReplayWriter::checkpoint_suffix(Format format) { return format == Format::Replay ? ".state" : ".sav"; }

ReplayWriter::ReplayWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<ReplayWriter> ReplayWriter::create_with_capacity(Format format, std::uint64_t capacity) {
    if (format != Format::Replay && format != Format::SavCheckpoints && format != Format::ShortHashes) return nullptr;
    if (capacity == 0) capacity = format == Format::Replay ? kDefaultCapacity : kShortFormatCapacity;
    if (capacity < kMinCapacity || capacity > kDefaultCapacity) return nullptr;
    auto impl = std::make_unique<Impl>();
    impl->format = format;
    impl->capacity = capacity;
    try {
        impl->ring.assign(static_cast<std::size_t>(capacity), 0);
        Impl* raw = impl.get();
        impl->thread = std::thread([raw] { raw->run(); });
    } catch (...) {
        return nullptr;
    }
    return std::unique_ptr<ReplayWriter>(new ReplayWriter(std::move(impl)));
}

std::unique_ptr<ReplayWriter> ReplayWriter::create(Format format) {
    return create_with_capacity(format, 0);
}

ReplayWriter::~ReplayWriter() { shutdown(); }

bool ReplayWriter::begin(const std::string& path, const std::string& header, const std::vector<Sidecar>& copies,
                         const std::vector<Sidecar>& writes) {
    Impl& m = *impl_;
    if (!m.usable()) return false;
    if (copies.size() > UINT32_MAX || writes.size() > UINT32_MAX) return m.invalid("too many sidecars");
    std::uint64_t size = 16 + path.size() + header.size();
    for (const auto* list : {&copies, &writes})
        for (const Sidecar& s : *list) size += 8 + s.source.size() + s.target.size();
    if (size > m.capacity - kMinCapacity) return m.invalid("oversized begin record");
    if (!m.reserve(size)) return false;
    RecordHeader h;
    h.kind = kBegin;
    h.payload = size;
    std::uint8_t bytes[kHeaderBytes];
    encode_record_header(h, bytes);
    std::uint64_t at = m.write_pos;
    m.put(at, bytes, kHeaderBytes);
    auto u32 = [&](std::uint64_t v) {
        std::uint8_t b[4];
        put32(b, static_cast<std::uint32_t>(v));
        m.put(at, b, 4);
    };
    auto str = [&](const std::string& s) {
        u32(s.size());
        m.put(at, s.data(), s.size());
    };
    str(path);
    str(header);
    u32(copies.size());
    u32(writes.size());
    for (const auto* list : {&copies, &writes})
        for (const Sidecar& s : *list) {
            str(s.source);
            str(s.target);
        }
    m.publish(at);
    m.active = true;
    return true;
}

bool ReplayWriter::line(const std::string& text) { return impl_->simple(kLine, text.data(), text.size(), 0); }

bool ReplayWriter::snapshot(const void* data, std::uint64_t size, char mode) {
    return impl_->simple(kSnapshot, data, size, static_cast<unsigned char>(mode));
}

bool ReplayWriter::snapshot_raw(const void* data, std::uint64_t size) {
    return impl_->simple(kSnapshotRaw, data, size, 0);
}

bool ReplayWriter::end() {
    if (!impl_->simple(kEnd, nullptr, 0, 0)) return false;
    impl_->active = false;
    return true;
}

bool ReplayWriter::remove(const std::string& path) {
    Impl& m = *impl_;
    if (!m.usable()) return false;
    if (path.size() > m.capacity - kMinCapacity) return m.invalid("oversized remove record");
    if (!m.reserve(path.size())) return false;
    RecordHeader h;
    h.kind = kRemove;
    h.payload = path.size();
    std::uint8_t bytes[kHeaderBytes];
    encode_record_header(h, bytes);
    std::uint64_t at = m.write_pos;
    m.put(at, bytes, kHeaderBytes);
    m.put(at, path.data(), path.size());
    m.publish(at);
    return true;
}

bool ReplayWriter::frame(std::uint64_t frame, const Part* parts, std::uint32_t count) {
    Impl& m = *impl_;
    if (!m.active) return m.invalid("fingerprint while no segment is open");
    if (count > kMaxParts || (!parts && count > 0)) return m.invalid("invalid fingerprint parts");
    RecordHeader h;
    h.kind = kFrame;
    h.parts = count;
    h.frame = frame;
    std::uint64_t total = 0;
    bool null_part = false;
    for (std::uint32_t j = 0; j < count; ++j) {
        if (parts[j].unchanged) {
            h.unchanged_mask |= 1u << j;
            continue;
        }
        if (parts[j].size > m.capacity - kMinCapacity - total) return m.invalid("oversized fingerprint record");
        if (!parts[j].data && parts[j].size) null_part = true;
        h.part_size[j] = parts[j].size;
        total += parts[j].size;
    }
    if (!m.usable()) return false;
    if (null_part) return m.invalid("null fingerprint part");
    if (!m.reserve(total)) return false;
    h.payload = total;
    std::uint8_t bytes[kHeaderBytes];
    encode_record_header(h, bytes);
    std::uint64_t at = m.write_pos;
    m.put(at, bytes, kHeaderBytes);
    for (std::uint32_t j = 0; j < count; ++j)
        if (!parts[j].unchanged && parts[j].size) m.put(at, parts[j].data, parts[j].size);
    m.publish(at);
    return true;
}

bool ReplayWriter::post(std::function<void()> task, std::uint64_t bytes) {
    Impl& m = *impl_;
    if (!task || bytes > m.capacity - (kPostOverhead + 1)) {
        m.last_refused = m.capacity;
        return false;
    }
    if (!m.usable()) return false;
    if (m.free_space() < bytes + kPostOverhead) {
        m.last_refused = bytes + kPostOverhead;
        return false;
    }
    auto* holder = new std::function<void()>(std::move(task));
    RecordHeader h;
    h.kind = kPost;
    h.payload = bytes + 8;
    std::uint8_t head[kHeaderBytes];
    encode_record_header(h, head);
    std::uint8_t ptr[8];
    put64(ptr, reinterpret_cast<std::uintptr_t>(holder));
    std::uint64_t at = m.write_pos;
    m.put(at, head, kHeaderBytes);
    m.put(at, ptr, 8);
    m.publish((m.write_pos + bytes + kPostOverhead) % m.capacity);
    return true;
}

void ReplayWriter::drain() {
    while (impl_->read_pos.load(std::memory_order_acquire) != impl_->published.load(std::memory_order_acquire) &&
           impl_->error_code.load() == 0 && impl_->thread.joinable())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

int ReplayWriter::status() const {
    const int code = impl_->error_code.load(std::memory_order_acquire);
    if (code) return code;
    return impl_->free_space() < impl_->last_refused ? kBehind : kRunning;
}

namespace {
const char* status_text(int status) {
    switch (status) {
    case ReplayWriter::kInvalid:
        return "invalid or oversized replay write";
    case ReplayWriter::kWriteFailed:
        return "replay file write failed";
    case ReplayWriter::kBehind:
        return "replay disk writer fell behind; bounded queue full";
    default:
        return nullptr;
    }
}
}  // namespace

const char* ReplayWriter::error() const { return status_text(status()); }

std::string ReplayWriter::error_detail() const {
    const char* base = error();
    if (!base) return {};
    std::lock_guard<std::mutex> lock(impl_->detail_mutex);
    return impl_->detail.empty() ? std::string(base) : std::string(base) + " (" + impl_->detail + ")";
}

std::uint64_t ReplayWriter::free_bytes() const { return impl_->free_space(); }

bool ReplayWriter::active() const { return impl_->active; }

std::uint64_t ReplayWriter::segments_closed() const {
    return impl_->closed_segments.load(std::memory_order_acquire);
}

const char* ReplayWriter::shutdown() {
    Impl& m = *impl_;
    if (!m.shut_down) {
        m.stopping.store(true, std::memory_order_release);
        if (m.thread.joinable()) m.thread.join();
        m.shut_down = true;
    }
    return status_text(m.error_code.load());
}

}  // namespace rovezo::diagnostics
