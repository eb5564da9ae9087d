#include <gtest/gtest.h>

#include <random>

#include "arm_test_doubles.h"
#include "runtime/arm/cpu_flags_inline.h"
#include "runtime/arm/cpu_helpers.h"

namespace {

constexpr uint32_t N = CPSR_N_BIT, Z = CPSR_Z_BIT, C = CPSR_C_BIT, V = CPSR_V_BIT;

class CpuHelpers : public ::testing::Test {
protected:
    void SetUp() override { rt_test::reset_runtime(); }
};

TEST_F(CpuHelpers, ConditionTableOverEveryFlagCombination) {
    for (uint32_t flags = 0; flags < 16; ++flags) {
        g_cpu.cpsr = flags << 28;
        const bool n = flags & 8, z = flags & 4, c = flags & 2, v = flags & 1;
        const bool expect[16] = {z, !z, c, !c, n, !n, v, !v, c && !z, !c || z, n == v,
                                 n != v, !z && n == v, z || n != v, true, false};
        for (uint32_t cond = 0; cond < 16; ++cond) {
            EXPECT_EQ(arm_cond_passes(cond) != 0, expect[cond]) << "cond " << cond << " flags " << flags;
            EXPECT_EQ(arm_cond_passes(cond + 16) != 0, expect[cond]) << "high bits are ignored";
        }
    }
}

struct ShiftCase {
    uint32_t (*fn)(uint32_t, uint32_t, int);
    const char* name;
    uint32_t value, amount, result;
    int carry;  // -1: C unchanged
};

TEST_F(CpuHelpers, BarrelShiftsAndTheirCarry) {
    const ShiftCase cases[] = {
        {arm_shift_lsl, "lsl1", 0x80000001, 1, 0x00000002, 1},
        {arm_shift_lsl, "lsl32", 0x00000001, 32, 0, 1},
        {arm_shift_lsl, "lsl33", 0xFFFFFFFF, 33, 0, 0},
        {arm_shift_lsr, "lsr4", 0x0000001F, 4, 0x00000001, 1},
        {arm_shift_lsr, "lsr32", 0x80000000, 32, 0, 1},
        {arm_shift_lsr, "lsr40", 0x80000000, 40, 0, 0},
        {arm_shift_asr, "asr4", 0x80000010, 4, 0xF8000001, 0},
        {arm_shift_asr, "asr40", 0x80000000, 40, 0xFFFFFFFF, 1},
        {arm_shift_asr, "asr32pos", 0x7FFFFFFF, 32, 0, 0},
        {arm_shift_ror, "ror8", 0x000000F1, 8, 0xF1000000, 1},
        {arm_shift_ror, "ror32", 0x80000001, 32, 0x80000001, 1},
        {arm_shift_ror, "ror32b", 0x00000001, 32, 0x00000001, 0},
        {arm_shift_ror, "ror0", 0x12345678, 0, 0x12345678, -1},
        {arm_shift_lsl, "lsl0", 0x12345678, 0, 0x12345678, -1},
    };
    for (const ShiftCase& k : cases) {
        for (uint32_t c_in : {0u, C}) {
            g_cpu.cpsr = c_in | N | 0x1F;
            EXPECT_EQ(k.fn(k.value, k.amount, 1), k.result) << k.name;
            const uint32_t c_out = k.carry < 0 ? c_in : (k.carry ? C : 0);
            EXPECT_EQ(g_cpu.cpsr, c_out | N | 0x1F) << k.name;
            g_cpu.cpsr = c_in | 0x1F;
            EXPECT_EQ(k.fn(k.value, k.amount, 0), k.result) << k.name;
            EXPECT_EQ(g_cpu.cpsr, c_in | 0x1F) << k.name << ": set_carry 0 leaves cpsr";
        }
    }
}

TEST_F(CpuHelpers, ArithmeticFlagsKeepTheLowBits) {
    g_cpu.cpsr = 0x0000001F | V;
    arm_set_nzcv_add(0x7FFFFFFF, 1, 0x80000000);
    EXPECT_EQ(g_cpu.cpsr, N | V | 0x1F);
    arm_set_nzcv_add(0xFFFFFFFF, 1, 0);
    EXPECT_EQ(g_cpu.cpsr, Z | C | 0x1F);
    arm_set_nzcv_sub(0, 1, 0xFFFFFFFF);
    EXPECT_EQ(g_cpu.cpsr, N | 0x1F);
    arm_set_nzcv_sub(5, 5, 0);
    EXPECT_EQ(g_cpu.cpsr, Z | C | 0x1F);
    arm_set_nzcv_sub(0x80000000, 1, 0x7FFFFFFF);
    EXPECT_EQ(g_cpu.cpsr, C | V | 0x1F);
    arm_set_nzcv_adc(0xFFFFFFFF, 0, 1, 0);
    EXPECT_EQ(g_cpu.cpsr, Z | C | 0x1F);
    arm_set_nzcv_sbc(0, 0, 0, 0xFFFFFFFF);  // 0 - 0 - 1: borrow
    EXPECT_EQ(g_cpu.cpsr, N | 0x1F);
    arm_set_nzcv_sbc(5, 3, 1, 2);
    EXPECT_EQ(g_cpu.cpsr, C | 0x1F);
    g_cpu.cpsr = C | V | 0x1F;
    arm_set_nz(0);
    EXPECT_EQ(g_cpu.cpsr, Z | C | V | 0x1F);
    arm_set_nzc_logic(0x80000000, 0);
    EXPECT_EQ(g_cpu.cpsr, N | V | 0x1F);
}

// Every pairing of the operands where carry, borrow, overflow, sign or zero
// turn, then count random ones.
std::vector<std::pair<uint32_t, uint32_t>> operand_pairs(uint32_t seed, int count) {
    const uint32_t edges[] = {0u, 1u, 2u, 0x7FFFFFFEu, 0x7FFFFFFFu, 0x80000000u, 0x80000001u,
                              0xFFFFFFFEu, 0xFFFFFFFFu, 0x00010000u, 0x0000FFFFu, 0x12345678u};
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    for (uint32_t a : edges)
        for (uint32_t b : edges) pairs.emplace_back(a, b);
    std::mt19937 rng(seed);
    for (int k = 0; k < count; ++k) pairs.emplace_back(rng(), rng());
    return pairs;
}

// The add and subtract forms generated code takes (the host's own flags on
// x86-64) leave the status word exactly as the plain forms do, for every
// pairing of the operands where carry, borrow, overflow, sign or zero turn.
TEST_F(CpuHelpers, GeneratedAddAndSubtractFormsMatchThePlainForms) {
    const uint32_t lows[] = {0x1Fu, 0x3Fu, 0xF00000D3u, 0x50000010u, 0xA0000030u, 0x0FFFFFFFu, 0x9ABCDEF0u};
    for (const auto& [a, b] : operand_pairs(0xF1A6u, 2000)) {
        for (uint32_t start : lows) {
            g_cpu.cpsr = start;
            arm_set_nzcv_add_inline(a, b, a + b);
            const uint32_t add = g_cpu.cpsr;
            g_cpu.cpsr = start;
            arm_set_nzcv_add_of(a, b);
            EXPECT_EQ(g_cpu.cpsr, add) << std::hex << a << " + " << b << " from " << start;
            g_cpu.cpsr = start;
            arm_set_nzcv_sub_inline(a, b, a - b);
            const uint32_t sub = g_cpu.cpsr;
            g_cpu.cpsr = start;
            arm_set_nzcv_sub_of(a, b);
            EXPECT_EQ(g_cpu.cpsr, sub) << std::hex << a << " - " << b << " from " << start;
        }
    }
    // A few by hand, so a fault shared by both forms shows too.
    struct Row { uint32_t a, b, add, sub; };
    const Row rows[] = {
        {0x7FFFFFFFu, 1u, N | V, 0u | C},
        {0xFFFFFFFFu, 1u, Z | C, N | C},
        {0u, 1u, 0u, N},
        {5u, 5u, 0u, Z | C},
        {0x80000000u, 1u, N, C | V},
        {0x80000000u, 0x80000000u, Z | C | V, Z | C},
    };
    for (const Row& r : rows) {
        g_cpu.cpsr = 0xF000001Fu;
        arm_set_nzcv_add_of(r.a, r.b);
        EXPECT_EQ(g_cpu.cpsr, r.add | 0x1Fu) << std::hex << r.a << " + " << r.b;
        g_cpu.cpsr = 0x1Fu;
        arm_set_nzcv_sub_of(r.a, r.b);
        EXPECT_EQ(g_cpu.cpsr, r.sub | 0x1Fu) << std::hex << r.a << " - " << r.b;
    }
}

template <uint32_t Carry>
void expect_constant_carry_logic(uint32_t r, uint32_t start) {
    g_cpu.cpsr = start;
    arm_set_nzc_logic_inline(r, Carry);
    const uint32_t plain = g_cpu.cpsr;
    g_cpu.cpsr = start;
    arm_set_nzc_logic_of(r, Carry);
    EXPECT_EQ(g_cpu.cpsr, plain) << std::hex << r << " carry " << Carry << " from " << start;
}

// The logical setter generated code takes leaves the status word as the
// plain form does: V and every bit below kept, any nonzero carry taken as
// set, and a constant carry (its own call site) alike.
TEST_F(CpuHelpers, GeneratedLogicalFormsMatchThePlainForms) {
    const uint32_t starts[] = {0x1Fu, 0x0FFFFFFFu, 0xF00000D3u, V | 0x10u, 0x9ABCDEF0u, 0xFFFFFFFFu};
    const uint32_t carries[] = {0u, 1u, 2u, 0x80000000u, 0xFFFFFFFFu};
    for (const auto& [x, y] : operand_pairs(0x10C1u, 300)) {
        for (uint32_t r : {x, x & 0x7FFFFFFFu, x | 0x80000000u, x ^ y, 0u}) {
            for (uint32_t start : starts) {
                for (uint32_t c : carries) {
                    g_cpu.cpsr = start;
                    arm_set_nzc_logic_inline(r, (int)c);
                    const uint32_t logic = g_cpu.cpsr;
                    g_cpu.cpsr = start;
                    arm_set_nzc_logic_of(r, (int)c);
                    EXPECT_EQ(g_cpu.cpsr, logic) << std::hex << r << " carry " << c << " from " << start;
                }
                expect_constant_carry_logic<0u>(r, start);
                expect_constant_carry_logic<1u>(r, start);
            }
        }
    }
    // A few by hand, so a fault shared by both forms shows too.
    struct Row { uint32_t r, carry, start, logic; };
    const Row rows[] = {
        {0u, 1u, 0x1Fu, Z | C | 0x1Fu},
        {0x80000000u, 0u, C | V | 0x1Fu, N | V | 0x1Fu},
        {1u, 2u, N | Z | 0x0FFFFFFFu, C | 0x0FFFFFFFu},
    };
    for (const Row& w : rows) {
        g_cpu.cpsr = w.start;
        arm_set_nzc_logic_of(w.r, (int)w.carry);
        EXPECT_EQ(g_cpu.cpsr, w.logic) << std::hex << w.r << " carry " << w.carry;
    }
}

// The status word a setter leaves from start.
template <class Set>
uint32_t cpsr_after(uint32_t start, Set set) {
    g_cpu.cpsr = start;
    set();
    return g_cpu.cpsr;
}

template <uint32_t B>
void expect_constant_sub(uint32_t a, uint32_t start) {
    const uint32_t minus = cpsr_after(start, [&] { arm_set_nzcv_sub_inline(a, B, a - B); });
    EXPECT_EQ(cpsr_after(start, [&] { arm_set_nzcv_sub_of(a, B); }), minus)
        << std::hex << a << " - " << B << " from " << start;
    uint32_t r = 0;
    EXPECT_EQ(armv4t_host_sub_nzcv(a, B, &r), minus & 0xF0000000u) << std::hex << a << " - " << B;
    EXPECT_EQ(r, a - B) << std::hex << a << " - " << B;
    const uint32_t from = cpsr_after(start, [&] { arm_set_nzcv_sub_inline(B, a, B - a); });
    EXPECT_EQ(armv4t_host_sub_nzcv(B, a, &r), from & 0xF0000000u) << std::hex << B << " - " << a;
    EXPECT_EQ(r, B - a) << std::hex << B << " - " << a;
}

template <uint32_t... Bs>
void expect_constant_subs(uint32_t a, uint32_t start) {
    (expect_constant_sub<Bs>(a, start), ...);
}

// A subtract whose operand is a constant where it is inlined (a compare
// with an immediate, a negate) takes a shorter host form. Each constant here
// is its own call site, the ones the shorter forms must leave out among them
// (0: no carry out of a + -b; 0x80000000: -b overflows).
TEST_F(CpuHelpers, SubtractsOfAConstantMatchThePlainForm) {
    for (const auto& [a, b] : operand_pairs(0x5EEDu, 200))
        for (uint32_t start : {0x1Fu, 0xF00000D3u, C | V | 0x10u})
            expect_constant_subs<0u, 1u, 2u, 0x7FFFFFFFu, 0x80000000u, 0x80000001u, 0xFFFFFFFFu>(a ^ b, start);
}

// A condition tested from a compare's operands (generated code's test of
// flags it holds back) answers as the condition on the flags the setter
// leaves, for every condition and every start word's C and V.
TEST_F(CpuHelpers, ConditionsFromOperandsMatchTheSetFlags) {
    for (const auto& [a, b] : operand_pairs(0xC0DEu, 500)) {
        for (uint32_t start : {0x1Fu, 0xF000001Fu, C | 0x10u, V | 0x10u}) {
            for (uint32_t cond = 0; cond < 16; ++cond) {
                struct Form {
                    const char* name;
                    void (*set)(uint32_t, uint32_t);
                    int (*test)(uint32_t, uint32_t, uint32_t);
                };
                const Form forms[] = {
                    {"sub", [](uint32_t x, uint32_t y) { arm_set_nzcv_sub_inline(x, y, x - y); }, arm_cond_of_sub},
                    {"add", [](uint32_t x, uint32_t y) { arm_set_nzcv_add_inline(x, y, x + y); }, arm_cond_of_add},
                    {"nz", [](uint32_t x, uint32_t) { arm_set_nz_inline(x); },
                     [](uint32_t c, uint32_t x, uint32_t) { return arm_cond_of_nz(c, x); }},
                    {"logic", [](uint32_t x, uint32_t y) { arm_set_nzc_logic_inline(x, y & 1u); },
                     [](uint32_t c, uint32_t x, uint32_t y) { return arm_cond_of_logic(c, x, y & 1u); }},
                };
                for (const Form& f : forms) {
                    g_cpu.cpsr = start;
                    const int from_operands = f.test(cond, a, b);
                    EXPECT_EQ(g_cpu.cpsr, start) << f.name << ": the test sets nothing";
                    f.set(a, b);
                    EXPECT_EQ(from_operands != 0, arm_cond_passes_inline(cond) != 0)
                        << f.name << " cond " << cond << " " << std::hex << a << ", " << b << " from " << start;
                }
            }
        }
    }
}

TEST_F(CpuHelpers, MsrInUserModeChangesOnlyTheFlags) {
    g_cpu.cpsr = 0x10;
    g_cpu.R[13] = 0x1111;
    runtime_msr_cpsr(0xF0000013, 0xF);
    EXPECT_EQ(g_cpu.cpsr, 0xF0000010u);
    EXPECT_EQ(g_cpu.R[13], 0x1111u);
    runtime_msr_cpsr(0x00000000, 0x1);
    EXPECT_EQ(g_cpu.cpsr, 0xF0000010u) << "without the flags field nothing changes";
}

TEST_F(CpuHelpers, MsrBanksR13R14AndFiqRegisters) {
    g_cpu.cpsr = 0x13;
    g_cpu.R[13] = 0x03007FE0;
    g_cpu.R[14] = 0x0800ABCD;
    g_cpu.r13_bank[0] = 0x03007F00;
    g_cpu.r14_bank[0] = 0x08000111;
    runtime_msr_cpsr(0x1F, 0x1);
    EXPECT_EQ(g_cpu.cpsr, 0x1Fu);
    EXPECT_EQ(g_cpu.r13_bank[3], 0x03007FE0u);
    EXPECT_EQ(g_cpu.r14_bank[3], 0x0800ABCDu);
    EXPECT_EQ(g_cpu.R[13], 0x03007F00u);
    EXPECT_EQ(g_cpu.R[14], 0x08000111u);

    // User to System: one bank, nothing moves.
    g_cpu.cpsr = 0x10;
    g_cpu.R[13] = 0x1234;
    g_cpu.r13_bank[0] = 0x9999;
    runtime_msr_cpsr(0x1F, 0x1);  // user mode: only flags may change
    EXPECT_EQ(g_cpu.cpsr, 0x10u);
    g_cpu.cpsr = 0x1F;
    runtime_msr_cpsr(0x10, 0x1);
    EXPECT_EQ(g_cpu.R[13], 0x1234u);

    g_cpu.cpsr = 0x1F;
    for (int i = 0; i < 5; ++i) {
        g_cpu.R[8 + i] = 0x100 + i;
        g_cpu.fiq_r8_r12[i] = 0x200 + i;
    }
    runtime_msr_cpsr(0xD1, 0x1);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(g_cpu.R[8 + i], 0x200u + i);
        EXPECT_EQ(g_cpu.usr_r8_r12[i], 0x100u + i);
    }
    EXPECT_EQ(runtime_read_user_reg(9), 0x101u);
    runtime_write_user_reg(9, 0x777);
    EXPECT_EQ(g_cpu.usr_r8_r12[1], 0x777u);
}

TEST_F(CpuHelpers, SpsrAndUserRegisterAccess) {
    g_cpu.cpsr = 0x1F;
    g_cpu.spsr_bank[0] = 0xABCD;
    EXPECT_EQ(runtime_mrs_spsr(), 0xABCDu);
    runtime_msr_spsr(0xFFFFFFFF, 0xF);
    EXPECT_EQ(g_cpu.spsr_bank[0], 0xABCDu) << "no SPSR in System mode";

    g_cpu.cpsr = 0x12;
    runtime_msr_spsr(0xF000001F, 0x9);
    EXPECT_EQ(g_cpu.spsr_bank[2], 0xF000001Fu);
    g_cpu.R[13] = 0x03007FA0;
    g_cpu.r13_bank[0] = 0x03007F00;
    EXPECT_EQ(runtime_read_user_reg(13), 0x03007F00u);
    g_cpu.cpsr = 0x1F;
    EXPECT_EQ(runtime_read_user_reg(13), 0x03007FA0u);
}

TEST_F(CpuHelpers, RestoreCpsrFromSpsrSwapsBanks) {
    g_cpu.cpsr = 0x1F;
    runtime_restore_cpsr_from_spsr();
    EXPECT_EQ(g_cpu.cpsr, 0x1Fu);
    g_cpu.cpsr = 0x92;
    g_cpu.R[13] = 0x03007FA0;
    g_cpu.spsr_bank[2] = 0x6000003F;
    g_cpu.r13_bank[0] = 0x03007F00;
    runtime_restore_cpsr_from_spsr();
    EXPECT_EQ(g_cpu.cpsr, 0x6000003Fu);
    EXPECT_EQ(g_cpu.R[13], 0x03007F00u);
    EXPECT_EQ(g_cpu.r13_bank[2], 0x03007FA0u);
}

}  // namespace
