// Records shared by the overlay loader, its compiler and replay control.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "diagnostics/overlay_adoption_mode.h"
#include "runtime/arm/overlay_call_rows.h"

namespace oxbow {

// Key of an overlay: the dispatcher's, which reads the loader's rows by it.
inline std::uint64_t overlay_key(std::uint32_t pc, bool thumb) { return overlay_call_key(pc, thumb ? 1u : 0u); }

enum class HealBackend : std::uint8_t { Gcc = 0, Tcc = 1 };
const char* heal_backend_name(HealBackend backend);

struct OverlayWorkItem {
    std::uint32_t pc = 0;
    bool thumb = false;
    const std::uint8_t* image = nullptr;
    std::uint64_t image_size = 0;
    std::uint32_t image_base = 0;
    std::vector<std::uint8_t> private_copy;  // work-RAM code: the region as it was at the request
    bool upgrade = false;  // a g++ build replacing a hot tcc overlay
    bool gcc = false;      // built by g++ from the start (a loop's head)
    // The function's C unit when it is known already (kept in the cache by
    // an earlier finder run), with the end of the code it was made from: the
    // build then runs no finder.
    std::string unit;
    std::uint32_t unit_end = 0;
    // How often the function missed while queued: the game thread counts,
    // the worker builds the most missed first; neither takes a lock for it.
    std::shared_ptr<std::atomic<std::uint64_t>> misses;
    // An exit stopped this unit's last build: it is built after the others.
    bool cut = false;
};

using OverlayFunction = void (*)();

struct OverlayCompiled {
    std::uint32_t pc = 0;
    bool thumb = false;
    std::uint32_t crc = 0;
    std::uint32_t end = 0;
    void* module = nullptr;
    OverlayFunction function = nullptr;
    // Work-RAM code only: the function's bytes it was built from.
    std::vector<std::uint8_t> code;
    HealBackend backend = HealBackend::Tcc;  // the compiler that built it
};

}  // namespace oxbow
