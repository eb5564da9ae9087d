/* Bodies of the condition, shift and flag helpers of cpu_helpers.h, inline
   so that translated code need not call them; the extern functions are these
   same bodies. Includable from C and C++. */
#ifndef TOVA_RUNTIME_ARM_CPU_FLAGS_INLINE_H
#define TOVA_RUNTIME_ARM_CPU_FLAGS_INLINE_H

#include <stdint.h>

#include "armv4t/host_flags.h"
#include "runtime/arm/cpu_helpers.h"

/* Always inline, in the program's build and an overlay's alike (tcc takes
   the attribute and inlines nothing). */
#define TOVA_ALWAYS_INLINE static inline __attribute__((always_inline))

/* Always inline: translated code passes a constant condition, which folds to
   a flag test or two; in a long generated function the compiler would
   otherwise call it. */
static inline __attribute__((always_inline)) int arm_cond_of_nzcv_inline(uint32_t cond, int n, int z, int c, int v) {
    switch (cond & 0xF) {
        case 0: return z;
        case 1: return !z;
        case 2: return c;
        case 3: return !c;
        case 4: return n;
        case 5: return !n;
        case 6: return v;
        case 7: return !v;
        case 8: return c && !z;
        case 9: return !c || z;
        case 10: return n == v;
        case 11: return n != v;
        case 12: return !z && n == v;
        case 13: return z || n != v;
        case 14: return 1;
        default: return 0;
    }
}

static inline __attribute__((always_inline)) int arm_cond_passes_inline(uint32_t cond) {
    const uint32_t f = g_cpu.cpsr;
    return arm_cond_of_nzcv_inline(cond, (f & CPSR_N_BIT) != 0, (f & CPSR_Z_BIT) != 0, (f & CPSR_C_BIT) != 0,
                                   (f & CPSR_V_BIT) != 0);
}

static inline void arm_set_carry_bit_inline(uint32_t bit) {
    g_cpu.cpsr = (g_cpu.cpsr & ~CPSR_C_BIT) | (bit ? CPSR_C_BIT : 0u);
}

static inline uint32_t arm_shift_lsl_inline(uint32_t value, uint32_t amount, int set_carry) {
    if (amount == 0) return value;
    uint32_t r, c;
    if (amount < 32) {
        r = value << amount;
        c = (value >> (32 - amount)) & 1;
    } else {
        r = 0;
        c = amount == 32 ? (value & 1) : 0;
    }
    if (set_carry) arm_set_carry_bit_inline(c);
    return r;
}

static inline uint32_t arm_shift_lsr_inline(uint32_t value, uint32_t amount, int set_carry) {
    if (amount == 0) return value;
    uint32_t r, c;
    if (amount < 32) {
        r = value >> amount;
        c = (value >> (amount - 1)) & 1;
    } else {
        r = 0;
        c = amount == 32 ? (value >> 31) : 0;
    }
    if (set_carry) arm_set_carry_bit_inline(c);
    return r;
}

static inline uint32_t arm_shift_asr_inline(uint32_t value, uint32_t amount, int set_carry) {
    if (amount == 0) return value;
    uint32_t r, c;
    if (amount < 32) {
        r = (uint32_t)((int32_t)value >> amount);
        c = (value >> (amount - 1)) & 1;
    } else {
        r = (value & 0x80000000u) ? 0xFFFFFFFFu : 0u;
        c = value >> 31;
    }
    if (set_carry) arm_set_carry_bit_inline(c);
    return r;
}

static inline uint32_t arm_shift_ror_inline(uint32_t value, uint32_t amount, int set_carry) {
    if (amount == 0) return value;
    const uint32_t n = amount & 31;
    const uint32_t r = n ? (value >> n) | (value << (32 - n)) : value;
    if (set_carry) arm_set_carry_bit_inline(r >> 31);
    return r;
}

static inline uint32_t arm_nz_of_inline(uint32_t result) {
    return (result & 0x80000000u) | (result == 0 ? CPSR_Z_BIT : 0u);
}

static inline void arm_set_nz_inline(uint32_t result) {
    g_cpu.cpsr = (g_cpu.cpsr & 0x3FFFFFFFu) | arm_nz_of_inline(result);
}

static inline void arm_set_nzc_logic_inline(uint32_t result, int carry) {
    g_cpu.cpsr = (g_cpu.cpsr & 0x1FFFFFFFu) | arm_nz_of_inline(result) | (carry ? CPSR_C_BIT : 0u);
}

static inline void arm_set_nzcv_inline(uint32_t result, int c, uint32_t v_word) {
    g_cpu.cpsr = (g_cpu.cpsr & 0x0FFFFFFFu) | arm_nz_of_inline(result) | (c ? CPSR_C_BIT : 0u) |
                 ((v_word >> 31) ? CPSR_V_BIT : 0u);
}

static inline void arm_set_nzcv_add_inline(uint32_t a, uint32_t b, uint32_t result) {
    arm_set_nzcv_inline(result, result < a, ~(a ^ b) & (a ^ result));
}

static inline void arm_set_nzcv_adc_inline(uint32_t a, uint32_t b, uint32_t carry_in, uint32_t result) {
    const uint64_t sum = (uint64_t)a + b + carry_in;
    arm_set_nzcv_inline(result, sum >= ((uint64_t)1 << 32), ~(a ^ b) & (a ^ result));
}

static inline void arm_set_nzcv_sub_inline(uint32_t a, uint32_t b, uint32_t result) {
    arm_set_nzcv_inline(result, a >= b, (a ^ b) & (a ^ result));
}

static inline void arm_set_nzcv_sbc_inline(uint32_t a, uint32_t b, uint32_t carry_in, uint32_t result) {
    const uint64_t sum = (uint64_t)a + (uint64_t)~b + carry_in;
    arm_set_nzcv_inline(result, sum >= ((uint64_t)1 << 32), (a ^ b) & (a ^ result));
}

/* The forms generated code takes for add and subtract, whose result is
   always a + b or a - b, and for a logical operation's N, Z and C: from the
   host's flags where it has them. The merge into CPSR stays in C, so a
   setter that a later one covers still folds away; always inline, as a
   long generated function would otherwise call them. */
#ifdef ARMV4T_HOST_FLAGS
TOVA_ALWAYS_INLINE void arm_set_nzcv_add_of(uint32_t a, uint32_t b) {
    uint32_t r;
    g_cpu.cpsr = (g_cpu.cpsr & 0x0FFFFFFFu) | armv4t_host_add_nzcv(a, b, &r);
}

TOVA_ALWAYS_INLINE void arm_set_nzcv_sub_of(uint32_t a, uint32_t b) {
    uint32_t r;
    g_cpu.cpsr = (g_cpu.cpsr & 0x0FFFFFFFu) | armv4t_host_sub_nzcv(a, b, &r);
}

TOVA_ALWAYS_INLINE void arm_set_nzc_logic_of(uint32_t r, int c) {
    g_cpu.cpsr = (g_cpu.cpsr & 0x1FFFFFFFu) | armv4t_host_nz(r) | (c ? CPSR_C_BIT : 0u);
}
#else
TOVA_ALWAYS_INLINE void arm_set_nzcv_add_of(uint32_t a, uint32_t b) { arm_set_nzcv_add_inline(a, b, a + b); }
TOVA_ALWAYS_INLINE void arm_set_nzcv_sub_of(uint32_t a, uint32_t b) { arm_set_nzcv_sub_inline(a, b, a - b); }
TOVA_ALWAYS_INLINE void arm_set_nzc_logic_of(uint32_t r, int c) { arm_set_nzc_logic_inline(r, c); }
#endif

/* Condition cond of the flags arm_set_nzcv_sub(a, b, a - b),
   arm_set_nzcv_add(a, b, a + b), arm_set_nz(r) or arm_set_nzc_logic(r, c)
   would set, tested from those operands and what the setter keeps of CPSR:
   generated code tests a compare's flags this way where it holds them back
   (with cond constant, the test is the host's own compare). */
static inline int arm_cond_of_sub(uint32_t cond, uint32_t a, uint32_t b) {
    switch (cond & 0xF) {
        case 0: return a == b;
        case 1: return a != b;
        case 2: return a >= b;
        case 3: return a < b;
        case 4: return (int32_t)(a - b) < 0;
        case 5: return (int32_t)(a - b) >= 0;
        case 6: return (int32_t)((a ^ b) & (a ^ (a - b))) < 0;
        case 7: return (int32_t)((a ^ b) & (a ^ (a - b))) >= 0;
        case 8: return a > b;
        case 9: return a <= b;
        case 10: return (int32_t)a >= (int32_t)b;
        case 11: return (int32_t)a < (int32_t)b;
        case 12: return (int32_t)a > (int32_t)b;
        case 13: return (int32_t)a <= (int32_t)b;
        case 14: return 1;
        default: return 0;
    }
}

static inline int arm_cond_of_add(uint32_t cond, uint32_t a, uint32_t b) {
    const uint32_t r = a + b;
    const int64_t wide = (int64_t)(int32_t)a + (int32_t)b;
    switch (cond & 0xF) {
        case 0: return r == 0;
        case 1: return r != 0;
        case 2: return r < a;
        case 3: return r >= a;
        case 4: return (int32_t)r < 0;
        case 5: return (int32_t)r >= 0;
        case 6: return (int32_t)(~(a ^ b) & (a ^ r)) < 0;
        case 7: return (int32_t)(~(a ^ b) & (a ^ r)) >= 0;
        case 8: return r < a && r != 0;
        case 9: return r >= a || r == 0;
        case 10: return wide >= 0;
        case 11: return wide < 0;
        case 12: return wide > 0;
        case 13: return wide <= 0;
        case 14: return 1;
        default: return 0;
    }
}

static inline int arm_cond_of_nz(uint32_t cond, uint32_t r) {
    const uint32_t f = g_cpu.cpsr;
    return arm_cond_of_nzcv_inline(cond, (r >> 31) != 0, r == 0, (f & CPSR_C_BIT) != 0, (f & CPSR_V_BIT) != 0);
}

static inline int arm_cond_of_logic(uint32_t cond, uint32_t r, uint32_t c) {
    return arm_cond_of_nzcv_inline(cond, (r >> 31) != 0, r == 0, c != 0, (g_cpu.cpsr & CPSR_V_BIT) != 0);
}

/* Generated code (translated and overlays) calls the helpers by their plain
   names; with this set those names take the inline bodies. */
#ifdef TOVA_CPU_FLAGS_CALL_INLINE
#define arm_cond_passes(c) arm_cond_passes_inline(c)
#define arm_shift_lsl(v, a, s) arm_shift_lsl_inline(v, a, s)
#define arm_shift_lsr(v, a, s) arm_shift_lsr_inline(v, a, s)
#define arm_shift_asr(v, a, s) arm_shift_asr_inline(v, a, s)
#define arm_shift_ror(v, a, s) arm_shift_ror_inline(v, a, s)
#ifdef TOVA_CPU_FLAGS_COLD_CALLS
/* Generated C++ units (after overlay_steps.h): the flag setters go by the
   tova_flags_site in scope, the inline bodies, or where a cold path declares
   its own TovaFlagsCall one (a run's step where it stops skipping), one call
   to the out-of-line copy of the same body, so those paths do not each hold it. */
struct TovaFlagsInline {};
struct TovaFlagsCall {};
inline constexpr TovaFlagsInline tova_flags_site{};
TOVA_ALWAYS_INLINE void arm_set_nz_at(TovaFlagsInline, uint32_t r) { arm_set_nz_inline(r); }
static inline void arm_set_nz_at(TovaFlagsCall, uint32_t r) { (arm_set_nz)(r); }
TOVA_ALWAYS_INLINE void arm_set_nzc_logic_at(TovaFlagsInline, uint32_t r, int c) { arm_set_nzc_logic_of(r, c); }
static inline void arm_set_nzc_logic_at(TovaFlagsCall, uint32_t r, int c) { (arm_set_nzc_logic)(r, c); }
TOVA_ALWAYS_INLINE void arm_set_nzcv_add_at(TovaFlagsInline, uint32_t a, uint32_t b) { arm_set_nzcv_add_of(a, b); }
static inline void arm_set_nzcv_add_at(TovaFlagsCall, uint32_t a, uint32_t b) { oxbow::gen_set_nzcv_add(a, b); }
TOVA_ALWAYS_INLINE void arm_set_nzcv_sub_at(TovaFlagsInline, uint32_t a, uint32_t b) { arm_set_nzcv_sub_of(a, b); }
static inline void arm_set_nzcv_sub_at(TovaFlagsCall, uint32_t a, uint32_t b) { oxbow::gen_set_nzcv_sub(a, b); }
TOVA_ALWAYS_INLINE void arm_set_nzcv_adc_at(TovaFlagsInline, uint32_t a, uint32_t b, uint32_t c, uint32_t r) {
    arm_set_nzcv_adc_inline(a, b, c, r);
}
static inline void arm_set_nzcv_adc_at(TovaFlagsCall, uint32_t a, uint32_t b, uint32_t c, uint32_t r) {
    (arm_set_nzcv_adc)(a, b, c, r);
}
TOVA_ALWAYS_INLINE void arm_set_nzcv_sbc_at(TovaFlagsInline, uint32_t a, uint32_t b, uint32_t c, uint32_t r) {
    arm_set_nzcv_sbc_inline(a, b, c, r);
}
static inline void arm_set_nzcv_sbc_at(TovaFlagsCall, uint32_t a, uint32_t b, uint32_t c, uint32_t r) {
    (arm_set_nzcv_sbc)(a, b, c, r);
}
#define arm_set_nz(r) arm_set_nz_at(tova_flags_site, r)
#define arm_set_nzc_logic(r, c) arm_set_nzc_logic_at(tova_flags_site, r, c)
#define arm_set_nzcv_add(a, b, r) ((void)(r), arm_set_nzcv_add_at(tova_flags_site, a, b))
#define arm_set_nzcv_adc(a, b, c, r) arm_set_nzcv_adc_at(tova_flags_site, a, b, c, r)
#define arm_set_nzcv_sub(a, b, r) ((void)(r), arm_set_nzcv_sub_at(tova_flags_site, a, b))
#define arm_set_nzcv_sbc(a, b, c, r) arm_set_nzcv_sbc_at(tova_flags_site, a, b, c, r)
#else
#define arm_set_nz(r) arm_set_nz_inline(r)
#define arm_set_nzc_logic(r, c) arm_set_nzc_logic_of(r, c)
#define arm_set_nzcv_add(a, b, r) ((void)(r), arm_set_nzcv_add_of(a, b))
#define arm_set_nzcv_adc(a, b, c, r) arm_set_nzcv_adc_inline(a, b, c, r)
#define arm_set_nzcv_sub(a, b, r) ((void)(r), arm_set_nzcv_sub_of(a, b))
#define arm_set_nzcv_sbc(a, b, c, r) arm_set_nzcv_sbc_inline(a, b, c, r)
#endif
#endif

#endif
