// With TOVA_PPU_PLAIN_PATHS set, every test of this binary draws through the
// renderer's plain paths: CTest runs the whole binary once more that way.
#include <cstdlib>

#include "gba/ppu/scanline_renderer.h"

namespace {

const bool g_plain = [] {
    const bool plain = std::getenv("TOVA_PPU_PLAIN_PATHS") != nullptr;
    if (plain) gba::set_scanline_vector_paths(false);
    return plain;
}();

}  // namespace
