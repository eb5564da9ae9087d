#include "selfheal/overlay/overlay_compile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "gba/cart/crc32.h"
#include "platform/file_publish.h"
#include "platform/process_spawn.h"
#include "platform/shared_object.h"
#include "platform/user_dirs.h"
#include "selfheal/codegen/function_emitter.h"
#include "selfheal/overlay/overlay_cache_index.h"
#include "selfheal/overlay/overlay_headers.h"
#include "selfheal/overlay/overlay_library.h"

namespace oxbow {

int g_overlay_compile_cancel = 0;
std::atomic<std::uint64_t> g_overlay_finder_runs{0};

namespace {

void set(std::string* error, const std::string& text) {
    if (error) *error = text;
}

const char* env_text(const char* name) {
    const char* v = std::getenv(name);
    return v && v[0] ? v : nullptr;
}

std::string exe_dir() {
    char buf[4096];
    return platform_executable_dir(buf, sizeof buf) ? std::string(buf) : std::string();
}

std::string toolchain_tcc_path() {
    const std::string dir = exe_dir();
    if (dir.empty()) return {};
    const std::string path = dir + "/overlay_toolchain/tcc/tcc";
    char found[4096];
    return platform_find_program(path.c_str(), found, sizeof found) ? std::string(found) : std::string();
}

std::string find_program(const char* name) {
    char found[4096];
    return platform_find_program(name, found, sizeof found) ? std::string(found) : std::string();
}

bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Folders this process made and header sets it wrote, done once rather than
// at every build: each check is a run of system calls, and the worker's
// system calls are what hold its builds back when the machine is busy (and
// under valgrind each one waits for the game thread's turn to end).
std::mutex s_done_mtx;
std::set<std::string> s_done;

bool done_before(const std::string& what) {
    std::lock_guard<std::mutex> lock(s_done_mtx);
    return s_done.count(what) != 0;
}
void mark_done(const std::string& what) {
    std::lock_guard<std::mutex> lock(s_done_mtx);
    s_done.insert(what);
}
// A folder removed while the run goes on is made again at its next use.
void forget_done(const std::string& what) {
    std::lock_guard<std::mutex> lock(s_done_mtx);
    s_done.erase(what);
}

bool private_dir_once(const std::string& dir, char* why, std::size_t why_size) {
    if (done_before(dir)) return true;
    if (!platform_make_private_dir(dir.c_str(), why, why_size)) return false;
    mark_done(dir);
    return true;
}

// The folder is named by the header text and never rewritten, so once
// there it needs no further look.
bool headers_once(const std::string& include_dir, std::string* error) {
    if (done_before(include_dir)) return true;
    if (!write_overlay_headers(include_dir, error)) return false;
    mark_done(include_dir);
    return true;
}

// Compilers found once for the switches and PATH as they are: a search of
// PATH is a system call per folder, and every build asks.
std::mutex s_compiler_mtx;
std::map<std::string, std::string> s_compilers;

std::string compiler_key(HealBackend backend) {
    const char* chosen = env_text(backend == HealBackend::Tcc ? "OXBOW_HEAL_TCC" : "OXBOW_HEAL_CXX");
    const char* path = std::getenv("PATH");
    return std::to_string(static_cast<int>(backend)) + '\n' + (chosen ? chosen : "") + '\n' + (path ? path : "");
}

void forget_compiler(HealBackend backend) {
    const std::string key = compiler_key(backend);
    std::lock_guard<std::mutex> lock(s_compiler_mtx);
    s_compilers.erase(key);
}

bool write_unit(const std::string& path, const std::string& text, std::string* error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        set(error, "cannot write " + path);
        return false;
    }
    const char* p = text.data();
    std::size_t left = text.size();
    while (left) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    const bool closed = ::close(fd) == 0;
    if (left || !closed) {
        set(error, "cannot write " + path + ": short write");
        return false;
    }
    return true;
}

// This build's own names beside the library: the process and a count make
// them unique among runs sharing the cache, and each is created exclusively,
// so nothing planted there is taken over and no other run's file is touched.
struct BuildNames {
    std::string source, log, temporary;
};

std::atomic<unsigned> s_build_count{0};

bool claim_names(const std::string& cache_dir, const std::string& stem, BuildNames* names) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string base = cache_dir + "/" + stem + "." + std::to_string(::getpid()) + "-" +
                                 std::to_string(s_build_count.fetch_add(1));
        const int fd = ::open((base + ".so.tmp").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        ::close(fd);
        *names = {base + ".c", base + ".log", base + ".so.tmp"};
        return true;
    }
    return false;
}

void remove_names(const BuildNames& names, bool keep_diagnostics) {
    ::unlink(names.temporary.c_str());
    if (keep_diagnostics) return;
    ::unlink(names.source.c_str());
    ::unlink(names.log.c_str());
}

// The compiler's output on disk before it gets its final name, so a crash
// never leaves a library cut short under that name.
bool flush_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = platform_sync_fd(fd) != 0;
    ::close(fd);
    return ok;
}

// The compiler's exit code, or a PLATFORM_SPAWN_ code with *why.
int run_compiler(HealBackend backend, const std::string& include_dir, const BuildNames& names, std::string* why) {
    const std::string compiler = overlay_compiler_path(backend);
    if (compiler.empty()) {
        *why = "no compiler found";
        return PLATFORM_SPAWN_FAILED;
    }
    const std::vector<std::string> args =
        overlay_compiler_argv(backend, compiler, include_dir, names.temporary, names.source);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const std::string folder = compiler.substr(0, compiler.rfind('/'));
    char text[512];
    const int code = platform_spawn_wait(compiler.c_str(), argv.data(), folder.c_str(), names.log.c_str(),
                                         kOverlayCompileTimeoutMs, &g_overlay_compile_cancel, text, sizeof text);
    *why = text;
    // Removed since it was found: the next build looks again.
    if (code == PLATFORM_SPAWN_FAILED) forget_compiler(backend);
    return code;
}

// Compiles unit into cache_dir/stem.so; the library appears under its name
// whole or not at all.
bool build_library(const std::string& unit, const std::string& cache_dir, const std::string& stem,
                   const std::string& library, HealBackend backend, std::string* error) {
    char why[512];
    const std::string include_dir = cache_dir + "/" + overlay_headers_folder_name();
    BuildNames names;
    for (int attempt = 0;; ++attempt) {
        if (!private_dir_once(cache_dir, why, sizeof why)) {
            set(error, std::string("cache folder refused: ") + why);
            return false;
        }
        std::string header_error;
        if (!headers_once(include_dir, &header_error)) {
            set(error, header_error);
            return false;
        }
        if (claim_names(cache_dir, stem, &names)) break;
        const int err = errno;
        if (err == ENOENT && attempt == 0) {
            forget_done(cache_dir);
            forget_done(include_dir);
            continue;
        }
        set(error, "cannot create a temporary library in " + cache_dir + ": " + std::strerror(err));
        return false;
    }
    if (!write_unit(names.source, unit, error)) {
        remove_names(names, false);
        return false;
    }
    std::string run_error;
    int code_run = run_compiler(backend, include_dir, names, &run_error);
    if (code_run > 0 && !exists(include_dir)) {
        // Its headers removed while the run goes on: written again, once.
        forget_done(include_dir);
        std::string header_error;
        if (headers_once(include_dir, &header_error)) code_run = run_compiler(backend, include_dir, names, &run_error);
    }
    const std::string cut = cache_dir + "/" + stem + ".cut";
    if (code_run == PLATFORM_SPAWN_CANCELLED) {
        // Shutting down is no failure: nothing of this build stays but a
        // note that it was cut, so the next start builds the others first.
        remove_names(names, false);
        const int fd = ::open(cut.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) ::close(fd);
        set(error, kOverlayCompileCancelled);
        return false;
    }
    ::unlink(cut.c_str());
    if (code_run != 0) {
        std::string text = std::string(heal_backend_name(backend)) + " exit " + std::to_string(code_run) +
                           " compiling " + names.source + " — see " + names.log;
        if (!run_error.empty() && code_run < 0) text += " (" + run_error + ")";
        set(error, text);
        remove_names(names, true);
        return false;
    }
    if (!flush_file(names.temporary)) {
        set(error, "cannot flush " + names.temporary + ": " + std::strerror(errno));
        remove_names(names, true);
        return false;
    }
    // Never over an installed library: another run may have it loaded.
    if (!platform_rename(names.temporary.c_str(), library.c_str(), 0)) {
        const int err = errno;
        if (!exists(library)) {
            set(error, "rename " + names.temporary + " -> " + library + " failed: " + std::strerror(err));
            remove_names(names, true);
            return false;
        }
        ::unlink(names.temporary.c_str());  // another run built it first
    }
    // The unit stays beside its library for whoever reads the cache (the
    // build's caller kept it before, as a rule).
    const std::string kept = cache_dir + "/" + stem + ".c";
    if (exists(kept) || !platform_rename_unsynced(names.source.c_str(), kept.c_str()))
        ::unlink(names.source.c_str());
    ::unlink(names.log.c_str());
    return true;
}

}  // namespace

const char* heal_backend_name(HealBackend backend) { return backend == HealBackend::Tcc ? "tcc" : "gcc"; }

std::string overlay_stem(std::uint32_t pc, std::uint32_t crc, bool thumb) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%08X_%08X_%c", pc, crc, thumb ? 't' : 'a');
    return buf;
}

bool overlay_toolchain_tcc_available() { return !toolchain_tcc_path().empty(); }

namespace {
std::string find_compiler(HealBackend backend) {
    if (backend == HealBackend::Tcc) {
        if (const char* v = env_text("OXBOW_HEAL_TCC")) return find_program(v);
        const std::string toolchain = toolchain_tcc_path();
        if (!toolchain.empty()) return toolchain;
        return find_program("tcc");
    }
    if (const char* v = env_text("OXBOW_HEAL_CXX")) return find_program(v);
    for (const char* name : {"g++", "gcc", "cc", "clang"}) {
        const std::string p = find_program(name);
        if (!p.empty()) return p;
    }
    return {};
}
}  // namespace

std::string overlay_compiler_path(HealBackend backend) {
    std::string key = compiler_key(backend);
    {
        std::lock_guard<std::mutex> lock(s_compiler_mtx);
        if (const auto it = s_compilers.find(key); it != s_compilers.end()) return it->second;
    }
    std::string program = find_compiler(backend);
    // A miss is not kept: a compiler installed later is found.
    if (program.empty()) return program;
    std::lock_guard<std::mutex> lock(s_compiler_mtx);
    s_compilers[std::move(key)] = program;
    return program;
}

std::vector<std::string> overlay_compiler_argv(HealBackend backend, const std::string& compiler,
                                               const std::string& include_dir, const std::string& output,
                                               const std::string& source) {
    if (backend == HealBackend::Tcc) return {compiler, "-shared", "-I" + include_dir, "-o", output, source};
    return {compiler, "-O2", "-std=gnu++17", "-fno-exceptions", "-fno-rtti", "-shared", "-fPIC",
            "-fvisibility=hidden", "-I" + include_dir, "-o", output, "-x", "c++", source, "-Wl,-z,defs"};
}

namespace {
struct ItemImage {
    const std::uint8_t* data;
    std::uint64_t size;
};
ItemImage image_of(const OverlayWorkItem& item) {
    const bool copy = !item.private_copy.empty();
    return {copy ? item.private_copy.data() : item.image, copy ? item.private_copy.size() : item.image_size};
}
}  // namespace

bool overlay_build_was_cut(const std::string& cache_dir, const OverlayWorkItem& item) {
    const ItemImage image = image_of(item);
    if (item.unit.empty() || !image.data || item.pc < item.image_base || item.unit_end <= item.pc ||
        std::uint64_t(item.unit_end - item.image_base) > image.size)
        return false;
    const std::uint32_t crc = gba::crc32(image.data + (item.pc - item.image_base), item.unit_end - item.pc);
    return overlay_detail::cut_note_standing(cache_dir, overlay_stem(item.pc, crc, item.thumb));
}

bool overlay_emit_unit(const OverlayWorkItem& item, std::string* unit, std::uint32_t* end, std::string* error) {
    const ItemImage image = image_of(item);
    if (!image.data || image.size == 0) {
        set(error, "no code image for the overlay function");
        return false;
    }
    if (item.pc < item.image_base || std::uint64_t(item.pc - item.image_base) >= image.size) {
        set(error, "overlay PC is outside the supplied code image");
        return false;
    }
    g_overlay_finder_runs.fetch_add(1, std::memory_order_relaxed);
    *end = 0;
    *unit = emit_overlay_c(item.pc, item.thumb, image.data, image.size, item.image_base, end);
    if (unit->empty() || *end <= item.pc) {
        set(error, "function finder found no entry at the miss PC");
        return false;
    }
    if (std::uint64_t(*end - item.image_base) > image.size) {
        set(error, "overlay function extends past the supplied code image");
        return false;
    }
    return true;
}

void overlay_keep_unit(const std::string& cache_dir, std::uint32_t pc, bool thumb, std::uint32_t crc,
                       const std::string& unit) {
    const std::string kept = cache_dir + "/" + overlay_stem(pc, crc, thumb) + ".c";
    if (exists(kept)) return;
    char why[512];
    if (!private_dir_once(cache_dir, why, sizeof why)) return;
    // Written under this build's own name, then published whole. Not forced
    // to disk: a unit lost in a crash only costs the next start a finder run.
    const std::string temporary =
        kept + "." + std::to_string(::getpid()) + "-" + std::to_string(s_build_count.fetch_add(1)) + ".tmp";
    bool written = write_unit(temporary, unit, nullptr);
    if (!written && errno == ENOENT) {
        forget_done(cache_dir);
        forget_done(cache_dir + "/" + overlay_headers_folder_name());
        written = private_dir_once(cache_dir, why, sizeof why) && write_unit(temporary, unit, nullptr);
    }
    if (written && platform_rename_unsynced(temporary.c_str(), kept.c_str())) return;
    ::unlink(temporary.c_str());
}

bool overlay_read_unit(const std::string& path, std::uint32_t pc, bool thumb, std::uint32_t crc,
                       const std::uint8_t* image, std::uint64_t size, std::uint32_t base, std::string* unit,
                       std::uint32_t* end) {
    if (!image || pc < base || std::uint64_t(pc - base) >= size) return false;
    // Compiled and loaded like a library: only a file of ours no one else
    // could have written is taken.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st;
    constexpr off_t kMaxUnit = off_t(64) << 20;
    std::string text;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        !(st.st_mode & (S_IWGRP | S_IWOTH)) && st.st_size > 0 && st.st_size < kMaxUnit) {
        text.resize(static_cast<std::size_t>(st.st_size));
        std::size_t got = 0;
        while (got < text.size()) {
            const ssize_t n = ::pread(fd, text.data() + got, text.size() - got, static_cast<off_t>(got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        if (got != text.size()) text.clear();
    }
    ::close(fd);
    // The second line names the function and where its code ends.
    const std::size_t line = text.find('\n');
    unsigned entry = 0, last = 0;
    char mode[8] = "";
    if (line == std::string::npos ||
        std::sscanf(text.c_str() + line + 1, "// function 0x%8X mode=%7s end=0x%8X", &entry, mode, &last) != 3)
        return false;
    if (entry != pc || std::strcmp(mode, thumb ? "thumb" : "arm") != 0 || last <= pc ||
        std::uint64_t(last - base) > size)
        return false;
    if (gba::crc32(image + (pc - base), last - pc) != crc) return false;
    *unit = std::move(text);
    *end = last;
    return true;
}

bool overlay_compile_one(const OverlayWorkItem& item, const std::string& cache_dir,
                         const GbaOverlayCallbacks* callbacks, bool compile_allowed, HealBackend backend,
                         OverlayCompiled* result, std::string* error) {
    const bool copy = !item.private_copy.empty();
    const ItemImage im = image_of(item);
    const std::uint8_t* image = im.data;
    std::uint32_t end = 0;
    std::string unit;
    if (!item.unit.empty() && item.unit_end > item.pc && image && item.pc >= item.image_base &&
        std::uint64_t(item.unit_end - item.image_base) <= im.size) {
        unit = item.unit;
        end = item.unit_end;
    } else if (!overlay_emit_unit(item, &unit, &end, error)) {
        return false;
    }
    const std::uint8_t* code = image + (item.pc - item.image_base);
    const std::uint32_t crc = gba::crc32(code, end - item.pc);
    const std::string stem = overlay_stem(item.pc, crc, item.thumb);
    const std::string library = cache_dir + "/" + stem + ".so";
    bool built = false;
    if (exists(library)) {
        // Built by another run after an exit cut this one's build short.
        if (item.cut) overlay_detail::cut_note_standing(cache_dir, stem);
    } else {
        if (!compile_allowed) {
            set(error, "no cached DLL (load-only)");
            return false;
        }
        // Kept first: a build stopped by the exit still leaves the finder's work.
        overlay_keep_unit(cache_dir, item.pc, item.thumb, crc, unit);
        if (!build_library(unit, cache_dir, stem, library, backend, error)) return false;
        built = true;
    }
    void* module = nullptr;
    OverlayFunction function = nullptr;
    std::string load_error;
    if (!load_and_resolve(library, item.pc, callbacks, &module, &function, &load_error)) {
        // A refused library was removed: a damaged or planted cache entry is
        // built again once, here.
        if (built || !compile_allowed || exists(library)) {
            set(error, load_error);
            return false;
        }
        if (!build_library(unit, cache_dir, stem, library, backend, error)) return false;
        if (!load_and_resolve(library, item.pc, callbacks, &module, &function, error)) return false;
        std::fprintf(stderr, "self_heal: rebuilt %s (%s)\n", library.c_str(), load_error.c_str());
    }
    result->pc = item.pc;
    result->thumb = item.thumb;
    result->crc = crc;
    result->end = end;
    result->module = module;
    result->function = function;
    result->backend = backend;
    result->code = copy ? std::vector<std::uint8_t>(code, code + (end - item.pc)) : std::vector<std::uint8_t>();
    return true;
}

}  // namespace oxbow
