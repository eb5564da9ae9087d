/* Add and subtract with N, Z, C and V taken from the host's own flags, for
   the interpreter and for generated code (plain C: overlays include it).

   On x86-64 lahf puts sign, zero and carry at bits 15, 14 and 8 and seto the
   overflow at bit 0; one multiply moves the four to bits 31..28 (no two
   partial products meet there). A host subtract's carry is a borrow, the
   opposite of the guest's, so cmc turns it round. Elsewhere, and under
   compilers without GNU asm, ARMV4T_HOST_FLAGS stays undefined and callers
   take their plain forms. */
#ifndef ARMV4T_HOST_FLAGS_H
#define ARMV4T_HOST_FLAGS_H

#include <stdint.h>

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__TINYC__)
#define ARMV4T_HOST_FLAGS 1

static inline uint32_t armv4t_nzcv_of_host_flags(uint32_t f) {
    return ((f & 0xC101u) * 0x10210000u) & 0xF0000000u;
}

/* *sum = a + b; returns N Z C V at bits 31..28, the rest zero. */
static inline __attribute__((always_inline)) uint32_t armv4t_host_add_nzcv(uint32_t a, uint32_t b, uint32_t* sum) {
    uint32_t r = a, f;
    __asm__("addl %2, %0\n\tlahf\n\tseto %%al" : "+r"(r), "=&a"(f) : "g"(b) : "cc");
    *sum = r;
    return armv4t_nzcv_of_host_flags(f);
}

/* a - 0: N and Z of a, C set, V clear; the test leaves C and V clear. */
static inline __attribute__((always_inline)) uint32_t armv4t_host_sub0_nzcv(uint32_t a) {
    uint32_t f;
    __asm__("cmpl $0, %1\n\tlahf" : "=a"(f) : "rm"(a) : "cc");
    return ((f << 16) & 0xC0000000u) | 0x20000000u;
}

/* *diff = a - b as a + -b, whose carry is the guest's own, so no cmc. Not
   for b = 0 (no carry out) or b = 0x80000000 (-b overflows). */
static inline __attribute__((always_inline)) uint32_t armv4t_host_sub_as_add_nzcv(uint32_t a, uint32_t b,
                                                                                  uint32_t* diff) {
    uint32_t r = a, f;
    __asm__("addl %2, %0\n\tlahf\n\tseto %%al" : "+r"(r), "=&a"(f) : "g"(0u - b) : "cc");
    *diff = r;
    return armv4t_nzcv_of_host_flags(f);
}

/* *diff = 0 - b. */
static inline __attribute__((always_inline)) uint32_t armv4t_host_neg_nzcv(uint32_t b, uint32_t* diff) {
    uint32_t r = b, f;
    __asm__("negl %0\n\tcmc\n\tlahf\n\tseto %%al" : "+r"(r), "=&a"(f) : : "cc");
    *diff = r;
    return armv4t_nzcv_of_host_flags(f);
}

/* N and Z of r at bits 31 and 30, the rest zero (a constant r folds). */
static inline __attribute__((always_inline)) uint32_t armv4t_host_nz(uint32_t r) {
    uint32_t f;
    if (__builtin_constant_p(r)) return (r & 0x80000000u) | (r == 0u ? 0x40000000u : 0u);
    __asm__("testl %1, %1\n\tlahf" : "=a"(f) : "r"(r) : "cc");
    return (f << 16) & 0xC0000000u;
}

/* *diff = a - b; returns N Z C V at bits 31..28, the rest zero. A constant
   operand (a compare with an immediate, a negate) takes a shorter form. */
static inline __attribute__((always_inline)) uint32_t armv4t_host_sub_nzcv(uint32_t a, uint32_t b, uint32_t* diff) {
    if (__builtin_constant_p(b) && b == 0u) {
        *diff = a;
        return armv4t_host_sub0_nzcv(a);
    }
    if (__builtin_constant_p(b) && b != 0x80000000u) return armv4t_host_sub_as_add_nzcv(a, b, diff);
    if (__builtin_constant_p(a) && a == 0u) return armv4t_host_neg_nzcv(b, diff);
    uint32_t r = a, f;
    __asm__("subl %2, %0\n\tcmc\n\tlahf\n\tseto %%al" : "+r"(r), "=&a"(f) : "g"(b) : "cc");
    *diff = r;
    return armv4t_nzcv_of_host_flags(f);
}
#endif

#endif
