// Whether the renderer's AVX2 paths run: the host must have AVX2, and the
// switch lets tests draw every picture through the plain paths too.
#include <atomic>

#include "gba/ppu/scanline_renderer.h"

namespace gba {
namespace {

bool host_has_avx2() {
    __builtin_cpu_init();  // may run before the runtime's own initialisation
    return __builtin_cpu_supports("avx2");
}

const bool g_host_avx2 = host_has_avx2();
std::atomic<bool> g_enabled{true};

}  // namespace

void set_scanline_vector_paths(bool enabled) { g_enabled.store(enabled, std::memory_order_relaxed); }

bool scanline_vector_paths() { return g_host_avx2 && g_enabled.load(std::memory_order_relaxed); }

}  // namespace gba
