// Register file of the reference interpreter. Same fields as ArmCpuState
// except that the status register is kept in bit-field form.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace armv4t {

enum CpuMode : std::uint8_t {
    kModeUser = 0x10,
    kModeFiq = 0x11,
    kModeIrq = 0x12,
    kModeSupervisor = 0x13,
    kModeAbort = 0x17,
    kModeUndefined = 0x1B,
    kModeSystem = 0x1F,
};

struct CPSR {
    std::uint8_t n : 1 = 0;
    std::uint8_t z : 1 = 0;
    std::uint8_t c : 1 = 0;
    std::uint8_t v : 1 = 0;
    std::uint8_t i : 1 = 0;
    std::uint8_t f : 1 = 0;
    std::uint8_t t : 1 = 0;
    std::uint8_t mode : 5 = kModeUser;  // starts the second byte
};
static_assert(sizeof(CPSR) == 2, "flags in the first byte, the mode in the second");

// Word form (N31 Z30 C29 V28 I7 F6 T5 mode4-0); every other bit reads as 0.
constexpr std::uint32_t cpsr_flags_word(unsigned flags_byte) {
    const std::uint32_t f = flags_byte;
    return ((f & 1u) << 31) | ((f & 2u) << 29) | ((f & 4u) << 27) | ((f & 8u) << 25) | ((f & 0x10u) << 3) |
           ((f & 0x20u) << 1) | ((f & 0x40u) >> 1);
}

// At run time both directions go through a table of the 128 flag bytes (the
// layout above: N Z C V I F T at bits 0-6, the mode in the second byte's
// low bits).
struct CpsrTables {
    std::uint32_t word_of_byte[128];
    std::uint8_t byte_of_bits[128];  // index NZCV << 3 | IFT
};

constexpr CpsrTables make_cpsr_tables() {
    CpsrTables t{};
    for (unsigned f = 0; f < 128; ++f) {
        const std::uint32_t w = cpsr_flags_word(f);
        t.word_of_byte[f] = w;
        t.byte_of_bits[((w >> 28) << 3) | ((w >> 5) & 7u)] = static_cast<std::uint8_t>(f);
    }
    return t;
}

inline constexpr CpsrTables kCpsrTables = make_cpsr_tables();

constexpr std::uint32_t cpsr_to_word(const CPSR& p) {
    if (!std::is_constant_evaluated()) {
        unsigned char b[2];
        std::memcpy(b, &p, 2);
        return kCpsrTables.word_of_byte[b[0] & 0x7Fu] | (b[1] & 0x1Fu);
    }
    return (std::uint32_t(p.n) << 31) | (std::uint32_t(p.z) << 30) | (std::uint32_t(p.c) << 29) |
           (std::uint32_t(p.v) << 28) | (std::uint32_t(p.i) << 7) | (std::uint32_t(p.f) << 6) |
           (std::uint32_t(p.t) << 5) | std::uint32_t(p.mode);
}

constexpr CPSR cpsr_from_word(std::uint32_t w) {
    CPSR p;
    if (!std::is_constant_evaluated()) {
        const unsigned char b[2] = {kCpsrTables.byte_of_bits[((w >> 28) << 3) | ((w >> 5) & 7u)],
                                    static_cast<unsigned char>(w & 0x1Fu)};
        std::memcpy(&p, b, 2);
        return p;
    }
    p.n = (w >> 31) & 1;
    p.z = (w >> 30) & 1;
    p.c = (w >> 29) & 1;
    p.v = (w >> 28) & 1;
    p.i = (w >> 7) & 1;
    p.f = (w >> 6) & 1;
    p.t = (w >> 5) & 1;
    p.mode = w & 0x1F;
    return p;
}

// Bank index of a mode: FIQ 1, IRQ 2, SVC 3, Abort 4, Undefined 5, else 0.
constexpr int bank_index(std::uint32_t mode) {
    constexpr std::uint8_t kBankOfMode[11] = {1, 2, 3, 0, 0, 0, 4, 0, 0, 0, 5};
    const std::uint32_t i = mode - 0x11u;
    return i < 11 ? kBankOfMode[i] : 0;
}

struct CPUState {
    std::uint32_t r[16] = {};  // r[15] = address of the instruction about to run
    CPSR cpsr{};
    std::uint32_t r13_bank[6] = {};
    std::uint32_t r14_bank[6] = {};
    std::uint32_t spsr_bank[6] = {};
    std::uint32_t usr_r8_r12[5] = {};
    std::uint32_t fiq_r8_r12[5] = {};
    bool thumb = false;  // mirrors cpsr.t
};

}  // namespace armv4t
