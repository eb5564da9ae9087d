// A multiply's cycles by its operand's early termination, inline for the
// interpreter and for translated code alike (a call costs more than the
// count).
#pragma once

#include <bit>
#include <cstdint>

namespace armv4t {

// base + 1..4: the multiplier stops after the first 8-bit step above which
// the operand's bits are all zero (or, with the signed rule, all equal).
constexpr int mul_wait_cycles(std::uint32_t value, bool signed_rule, std::uint32_t base) {
    // With the signed rule a negative operand ends where its complement does.
    const std::uint32_t v = signed_rule ? value ^ std::uint32_t(std::int32_t(value) >> 31) : value;
    // The highest set bit of v, at least bit 7, counted in whole bytes: no
    // branch on the operand.
    const int m = (39 - std::countl_zero(v | 0xFFu)) >> 3;
    return int(base) + m;
}

}  // namespace armv4t
