#include "runtime/files/read_file.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <sys/stat.h>

#include "platform/utf8.h"

namespace oxbow {

namespace {

// Opens a regular file for reading; a directory opens on Linux but cannot be read.
std::FILE* open_regular(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return nullptr;
    struct stat st;
    if (::fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
        std::fclose(f);
        return nullptr;
    }
    return f;
}

// Length of an open file; -1 when unknown or past the 2 GiB the readers accept.
long long file_length(std::FILE* f) {
    if (std::fseek(f, 0, SEEK_END) != 0) return -1;
    const long pos = std::ftell(f);
    if (pos < 0 || pos > INT_MAX) return -1;
    if (std::fseek(f, 0, SEEK_SET) != 0) return -1;
    return pos;
}

}  // namespace

std::vector<std::uint8_t> read_file(const std::string& path, std::string* error) {
    std::vector<std::uint8_t> out;
    if (!platform_utf8_valid(path.data(), path.size())) {
        if (error) *error = "invalid UTF-8 file path: " + path;
        return out;
    }
    std::FILE* f = open_regular(path);
    if (!f) {
        if (error) *error = "open failed: " + path;
        return out;
    }
    const long long len = file_length(f);
    if (len < 0) {
        std::fclose(f);
        if (error) *error = "ftell failed: " + path;
        return out;
    }
    out.resize(static_cast<std::size_t>(len));
    const std::size_t got = len ? std::fread(out.data(), 1, out.size(), f) : 0;
    std::fclose(f);
    if (got != out.size()) {
        out.clear();
        if (error) *error = "short read: " + path;
    }
    return out;
}

bool read_file_prefix(const std::string& path, std::size_t max_bytes, std::vector<std::uint8_t>& out) {
    out.clear();
    std::FILE* f = platform_utf8_valid(path.data(), path.size()) ? open_regular(path) : nullptr;
    if (!f) return false;
    constexpr std::size_t kChunk = std::size_t{1} << 20;
    std::size_t got = 0;
    bool failed = false;
    while (got < max_bytes) {
        const std::size_t want = std::min(kChunk, max_bytes - got);
        out.resize(got + want);
        const std::size_t n = std::fread(out.data() + got, 1, want, f);
        got += n;
        if (n < want) {
            failed = std::ferror(f) != 0;
            break;
        }
    }
    std::fclose(f);
    out.resize(got);
    if (failed) out.clear();
    return !failed;
}

namespace session {

bool read_file(const std::string& path, std::vector<std::uint8_t>& out, std::string& error) {
    // A path that is not UTF-8 cannot name a file we write, so it reads as unopenable.
    std::FILE* f = platform_utf8_valid(path.data(), path.size()) ? open_regular(path) : nullptr;
    if (!f) {
        error = "could not open " + path;
        return false;
    }
    const long long len = file_length(f);
    if (len < 0) {
        std::fclose(f);
        error = "could not stat " + path;
        return false;
    }
    out.assign(static_cast<std::size_t>(len), 0);
    const std::size_t got = len ? std::fread(out.data(), 1, out.size(), f) : 0;
    const bool failed = got != out.size() || std::ferror(f);
    std::fclose(f);
    if (failed) {
        error = "could not read " + path;
        return false;
    }
    return true;
}

}  // namespace session

}  // namespace oxbow
