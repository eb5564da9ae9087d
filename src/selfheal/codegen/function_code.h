// What the function body emitter reads of a guest function: its
// instruction bytes through their source mapping and the kinds of
// instruction its joins look at.
#pragma once

#include <cstdint>

#include "armv4t/arm_decode.h"
#include "armv4t/arm_ir.h"
#include "armv4t/thumb_decode.h"

namespace oxbow::emit {

using armv4t::Instr;
using armv4t::IrOp;

// Instruction bytes of one function, read through its source mapping.
struct CodeReader {
    const std::uint8_t* image;
    std::uint64_t size;
    std::uint32_t base;
    std::int64_t shift;  // image offset of address a = a + shift
    bool thumb;

    bool readable(std::uint32_t a) const {
        if (!image) return false;
        const std::int64_t off = std::int64_t(a) + shift;
        return off >= 0 && std::uint64_t(off) + (thumb ? 2u : 4u) <= size;
    }
    std::uint32_t raw(std::uint32_t a) const {
        const std::uint8_t* p = image + (std::int64_t(a) + shift);
        if (thumb) return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8);
        return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
    }
    Instr decode(std::uint32_t a) const {
        return thumb ? armv4t::ThumbDecoder::decode(static_cast<std::uint16_t>(raw(a)), a)
                     : armv4t::ArmDecoder::decode(raw(a), a);
    }
};

inline bool is_dp(IrOp op) { return op >= IrOp::And && op <= IrOp::Mvn; }
inline bool is_compare(IrOp op) { return op >= IrOp::Tst && op <= IrOp::Cmn; }
inline bool is_load(IrOp op) {
    return op == IrOp::Ldr || op == IrOp::Ldrb || op == IrOp::Ldrh || op == IrOp::Ldrsb || op == IrOp::Ldrsh;
}
inline bool is_store(IrOp op) { return op == IrOp::Str || op == IrOp::Strb || op == IrOp::Strh; }
inline bool is_mul(IrOp op) { return op >= IrOp::Mul && op <= IrOp::Smlal; }
inline bool is_long_mul(IrOp op) { return op >= IrOp::Umull && op <= IrOp::Smlal; }

}  // namespace oxbow::emit
