// Where an affine or bitmap background's row starts.
#pragma once

#include <cstdint>

namespace gba::scanline {

struct AffineStart {
    std::int32_t sx, sy, pa, pc;
};

// Background n's (2 or 3) start point at output column 0 of `line`, which
// lies `left` columns before screen column 0.
AffineStart affine_start(const std::uint8_t* regs, int n, std::uint32_t line, std::uint32_t left);

}  // namespace gba::scanline
