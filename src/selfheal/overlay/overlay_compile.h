// One overlay build: the C unit of the function at a work item's address,
// compiled by an external compiler into a shared library in the cache
// folder and bound; or, when the cache already holds the library for these
// code bytes, only the load.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "selfheal/overlay/include/overlay_abi.h"
#include "selfheal/overlay/overlay_types.h"

namespace oxbow {

// "%08X_%08X_%c": entry, CRC-32 of the function's code bytes, 't' or 'a'.
std::string overlay_stem(std::uint32_t pc, std::uint32_t crc, bool thumb);

// The folder of the running executable's toolchain tcc, when it holds one.
bool overlay_toolchain_tcc_available();

// The compiler a backend runs, as an absolute path: OXBOW_HEAL_TCC or
// OXBOW_HEAL_CXX when set, else the toolchain's tcc (tcc only), else the
// first of the backend's programs found on PATH. Empty when there is none.
std::string overlay_compiler_path(HealBackend backend);

// The compiler's argument vector (argv[0] is the compiler).
std::vector<std::string> overlay_compiler_argv(HealBackend backend, const std::string& compiler,
                                               const std::string& include_dir, const std::string& output,
                                               const std::string& source);

// Shared by every build: set once by the loader before builds start, and
// read by the worker (the compiler is killed when shutdown raises it).
extern int g_overlay_compile_cancel;
// Finder runs (one per function the finder had to look for), all threads.
extern std::atomic<std::uint64_t> g_overlay_finder_runs;
// How long one compiler run may take before it is killed.
constexpr unsigned kOverlayCompileTimeoutMs = 120000;
// The error text of a build stopped by shutdown: not a failure, and nothing
// of it is left in the cache.
inline constexpr const char* kOverlayCompileCancelled = "cancelled: shutting down";

// The finder's part of a build: the C unit of the function at item's
// address and the end of its code, checked to lie in the item's image.
// Counted in g_overlay_finder_runs.
bool overlay_emit_unit(const OverlayWorkItem& item, std::string* unit, std::uint32_t* end, std::string* error);

// Keeps a unit in cache_dir as "<stem>.c" unless one is there: a later run
// builds the function from it without the finder.
void overlay_keep_unit(const std::string& cache_dir, std::uint32_t pc, bool thumb, std::uint32_t crc,
                       const std::string& unit);

// Whether the last build of item's kept unit in cache_dir was stopped by an
// exit: a run too short for it must not hold up the others at every start.
bool overlay_build_was_cut(const std::string& cache_dir, const OverlayWorkItem& item);

// A kept unit at path, when it is a private file of ours made for the code
// at pc that image holds now (image covers base .. base + size): its text
// and the end of its code. crc: the CRC its name gives.
bool overlay_read_unit(const std::string& path, std::uint32_t pc, bool thumb, std::uint32_t crc,
                       const std::uint8_t* image, std::uint64_t size, std::uint32_t base, std::string* unit,
                       std::uint32_t* end);

bool overlay_compile_one(const OverlayWorkItem& item, const std::string& cache_dir,
                         const GbaOverlayCallbacks* callbacks, bool compile_allowed, HealBackend backend,
                         OverlayCompiled* result, std::string* error);

}  // namespace oxbow
