#include <gtest/gtest.h>

#include <cstring>
#include <utility>

#include "interp_test_support.h"

namespace armv4t {
namespace {

using testing::CountingBus;
using testing::run_arm;
using testing::run_thumb;
using testing::state_in;

constexpr std::uint32_t kIwram = 0x03000000u;

bool same_registers(const CPUState& a, const CPUState& b) {
    return std::memcmp(a.r, b.r, sizeof a.r) == 0 && cpsr_to_word(a.cpsr) == cpsr_to_word(b.cpsr) &&
           std::memcmp(a.r13_bank, b.r13_bank, sizeof a.r13_bank) == 0 &&
           std::memcmp(a.r14_bank, b.r14_bank, sizeof a.r14_bank) == 0 &&
           std::memcmp(a.spsr_bank, b.spsr_bank, sizeof a.spsr_bank) == 0 && a.thumb == b.thumb;
}

TEST(Interpreter, ConditionCodes) {
    // Flags as NZCV letters; each row lists the conditions that pass.
    struct Row { const char* flags; std::uint16_t passing; };
    auto bits = [](std::initializer_list<Cond> conds) {
        std::uint16_t m = 0;
        for (Cond c : conds) m = std::uint16_t(m | (1u << unsigned(c)));
        return m;
    };
    const Row rows[] = {
        {"____", bits({Cond::Ne, Cond::Cc, Cond::Pl, Cond::Vc, Cond::Ls, Cond::Ge, Cond::Gt, Cond::Al})},
        {"_Z__", bits({Cond::Eq, Cond::Cc, Cond::Pl, Cond::Vc, Cond::Ls, Cond::Ge, Cond::Le, Cond::Al})},
        {"__C_", bits({Cond::Ne, Cond::Cs, Cond::Pl, Cond::Vc, Cond::Hi, Cond::Ge, Cond::Gt, Cond::Al})},
        {"N___", bits({Cond::Ne, Cond::Cc, Cond::Mi, Cond::Vc, Cond::Ls, Cond::Lt, Cond::Le, Cond::Al})},
        {"N__V", bits({Cond::Ne, Cond::Cc, Cond::Mi, Cond::Vs, Cond::Ls, Cond::Ge, Cond::Gt, Cond::Al})},
        {"_ZCV", bits({Cond::Eq, Cond::Cs, Cond::Pl, Cond::Vs, Cond::Ls, Cond::Lt, Cond::Le, Cond::Al})},
    };
    for (const Row& r : rows) {
        CPSR p;
        p.n = r.flags[0] == 'N';
        p.z = r.flags[1] == 'Z';
        p.c = r.flags[2] == 'C';
        p.v = r.flags[3] == 'V';
        for (unsigned c = 0; c < 16; ++c) {
            SCOPED_TRACE(::testing::Message() << r.flags << " cond " << c);
            EXPECT_EQ(Interpreter::cond_passes(Cond(c), p), ((r.passing >> c) & 1) != 0);
        }
        EXPECT_FALSE(Interpreter::cond_passes(Cond(16), p));
    }
}

TEST(Interpreter, FailedConditionSkipsForOneCycle) {
    CountingBus bus;
    CPUState s = state_in(kModeSystem);
    s.r[1] = 7;
    const CPUState before = s;
    std::uint32_t cycles = 0;
    EXPECT_EQ(run_arm(s, bus, 0x00811002, &cycles), StepResult::Continue);  // ADDEQ r1, r1, r2
    EXPECT_EQ(cycles, 1u);
    EXPECT_EQ(s.r[15], before.r[15] + 4);
    s.r[15] = before.r[15];
    EXPECT_TRUE(same_registers(s, before));

    // An undefined word whose condition fails is skipped too.
    s = before;
    EXPECT_EQ(run_arm(s, bus, 0x0E000010, &cycles), StepResult::Continue);
    EXPECT_EQ(s.r[15], before.r[15] + 4);

    // A Thumb conditional branch that fails advances by 2, with fetch waits.
    bus.code_wait_s = 2;
    CPUState t = state_in(kModeSystem, 0x08000100, true);
    EXPECT_EQ(run_thumb(t, bus, 0xD0FE, &cycles), StepResult::Continue);  // BEQ .
    EXPECT_EQ(t.r[15], 0x08000102u);
    EXPECT_EQ(cycles, 3u);
}

TEST(Interpreter, UndefinedAndUnimplementedChangeNothing) {
    CountingBus bus;
    CPUState s = state_in(kModeSystem);
    const CPUState before = s;
    std::uint32_t cycles = 0;
    EXPECT_EQ(run_arm(s, bus, 0xE7F000F0, &cycles), StepResult::Undefined);
    EXPECT_EQ(cycles, 1u);
    EXPECT_TRUE(same_registers(s, before));

    Instr blx;
    blx.pc = s.r[15];
    blx.cond = Cond::Al;
    blx.op = IrOp::Blx;
    EXPECT_EQ(Interpreter::step(s, bus, blx, &cycles), StepResult::NotImplemented);
    EXPECT_EQ(cycles, 1u);
    blx.op = IrOp::Und;  // Und without the undefined mark
    EXPECT_EQ(Interpreter::step(s, bus, blx, &cycles), StepResult::NotImplemented);
    blx.op = IrOp(50);
    EXPECT_EQ(Interpreter::step(s, bus, blx, &cycles), StepResult::NotImplemented);
    EXPECT_TRUE(same_registers(s, before));
}

TEST(Interpreter, MovsPcLrReturnsFromIrq) {
    CountingBus bus;
    CPUState s = state_in(kModeIrq);
    s.r[13] = 0x03007FA0;
    s.r[14] = 0x08000123;  // unmasked on an exception return
    s.r13_bank[0] = 0x03007F00;
    s.r14_bank[0] = 0x08000777;
    s.spsr_bank[2] = 0x6000003F;  // Z C, Thumb, System
    std::uint32_t cycles = 0;
    EXPECT_EQ(run_arm(s, bus, 0xE1B0F00E, &cycles), StepResult::ExceptionReturn);
    EXPECT_EQ(cpsr_to_word(s.cpsr), 0x6000003Fu);
    EXPECT_TRUE(s.thumb);
    EXPECT_EQ(s.r[15], 0x08000123u);
    EXPECT_EQ(s.r[13], 0x03007F00u);
    EXPECT_EQ(s.r[14], 0x08000777u);
    EXPECT_EQ(s.r13_bank[2], 0x03007FA0u);
    EXPECT_EQ(s.r14_bank[2], 0x08000123u);
    EXPECT_EQ(cycles, 3u);

    // In User mode it only sets N and Z (C kept: the operand is not shifted).
    CPUState u = state_in(kModeUser);
    u.cpsr.c = 1;
    u.r[14] = 0x80000003;
    EXPECT_EQ(run_arm(u, bus, 0xE1B0F00E, &cycles), StepResult::Branched);
    EXPECT_EQ(u.r[15], 0x80000000u);
    EXPECT_TRUE(u.cpsr.n);
    EXPECT_FALSE(u.cpsr.z);
    EXPECT_TRUE(u.cpsr.c);
    EXPECT_EQ(u.cpsr.mode, kModeUser);
}

TEST(Interpreter, CompareWithPcDestinationRestoresStatusInPrivilegedModes) {
    // The ARM7TDMI copies the SPSR into the CPSR for TSTP/TEQP/CMPP/CMNP
    // outside User and System mode.
    CountingBus bus;
    CPUState s = state_in(kModeFiq);
    s.r[8] = 0x40;
    s.usr_r8_r12[0] = 0x20;
    s.spsr_bank[1] = 0x0000001F;
    std::uint32_t cycles = 0;
    EXPECT_EQ(run_arm(s, bus, 0xE15FF000, &cycles), StepResult::Continue);  // CMP pc, r0 (rd 15)
    EXPECT_EQ(s.cpsr.mode, kModeSystem);
    EXPECT_EQ(s.r[8], 0x20u);
    EXPECT_EQ(s.fiq_r8_r12[0], 0x40u);
    EXPECT_FALSE(s.cpsr.z);
    EXPECT_EQ(s.r[15], 0x08000004u);

    CPUState u = state_in(kModeSystem);
    u.r[0] = 5;
    u.r[1] = 5;
    EXPECT_EQ(run_arm(u, bus, 0xE150F001, &cycles), StepResult::Continue);  // CMP r0, r1 (rd 15)
    EXPECT_TRUE(u.cpsr.z && u.cpsr.c);
    EXPECT_EQ(u.cpsr.mode, kModeSystem);
}

TEST(Interpreter, ProgramCounterAsOperand) {
    CountingBus bus;
    std::uint32_t cycles = 0;
    CPUState s = state_in(kModeSystem, 0x08000100);
    EXPECT_EQ(run_arm(s, bus, 0xE28FF000, &cycles), StepResult::Branched);  // ADD pc, pc, #0
    EXPECT_EQ(s.r[15], 0x08000108u);
    EXPECT_EQ(cycles, 3u);

    // Shift by register: r15 reads 12 ahead, and the shift costs a cycle.
    s = state_in(kModeSystem, 0x08000100);
    s.r[2] = 0;
    EXPECT_EQ(run_arm(s, bus, 0xE1A0021F, &cycles), StepResult::Continue);  // MOV r0, pc, LSL r2
    EXPECT_EQ(s.r[0], 0x0800010Cu);
    EXPECT_EQ(cycles, 2u);

    CPUState t = state_in(kModeSystem, 0x08000002, true);
    EXPECT_EQ(run_thumb(t, bus, 0xA001, &cycles), StepResult::Continue);  // ADD r0, pc, #4
    EXPECT_EQ(t.r[0], 0x08000008u);
    EXPECT_EQ(t.r[15], 0x08000004u);

    // Thumb hi-register ADD reads pc + 4 unaligned.
    t = state_in(kModeSystem, 0x08000002, true);
    t.r[0] = 0;
    EXPECT_EQ(run_thumb(t, bus, 0x4478, &cycles), StepResult::Continue);  // ADD r0, pc
    EXPECT_EQ(t.r[0], 0x08000006u);

    // PC-relative load uses the word-aligned pc + 4.
    t = state_in(kModeSystem, 0x03000002, true);
    bus.write32(0x03000004, 0xCAFEF00D);
    EXPECT_EQ(run_thumb(t, bus, 0x4800, &cycles), StepResult::Continue);  // LDR r0, [pc, #0]
    EXPECT_EQ(t.r[0], 0xCAFEF00Du);

    // STR of r15 stores the instruction address + 12.
    s = state_in(kModeSystem, 0x08000200);
    s.r[0] = kIwram;
    EXPECT_EQ(run_arm(s, bus, 0xE580F000, &cycles), StepResult::Continue);  // STR pc, [r0]
    EXPECT_EQ(bus.read32(kIwram), 0x0800020Cu);
}

TEST(Interpreter, BarrelShifterEdges) {
    CountingBus bus;
    std::uint32_t cycles = 0;
    struct Row {
        std::uint32_t word;  // MOVS r0, r1 <shift> ...
        std::uint32_t r1, r2;
        bool c_in;
        std::uint32_t result;
        bool c_out;
    };
    for (const Row& r : {
             Row{0xE1B00211, 0x00000001, 32, false, 0, true},              // LSL r2 = 32
             Row{0xE1B00211, 0x00000001, 33, true, 0, false},              // LSL r2 = 33
             Row{0xE1B00231, 0x80000000, 32, false, 0, true},              // LSR r2 = 32
             Row{0xE1B00251, 0x80000000, 40, false, 0xFFFFFFFF, true},     // ASR r2 = 40
             Row{0xE1B00271, 0x80000001, 32, false, 0x80000001, true},     // ROR r2 = 32
             Row{0xE1B00271, 0x00000002, 0x100, true, 0x00000002, true},   // ROR by 0 keeps C
             Row{0xE1B00021, 0x80000000, 0, false, 0, true},               // LSR #32
             Row{0xE1B00041, 0x80000000, 0, false, 0xFFFFFFFF, true},      // ASR #32
             Row{0xE1B00061, 0x00000003, 0, true, 0x80000001, true},       // RRX
             Row{0xE1B00001, 0x00000003, 0, true, 0x00000003, true},       // LSL #0 keeps C
             Row{0xE1B00F81, 0x00000003, 0, false, 0x80000000, true},      // LSL #31
             Row{0xE1B000A1, 0x00000003, 0, false, 0x00000001, true},      // LSR #1
             Row{0xE1B00FC1, 0x40000000, 0, false, 0x00000000, true},      // ASR #31
             Row{0xE1B00FC1, 0x80000000, 0, true, 0xFFFFFFFF, false},      // ASR #31 of the sign
         }) {
        SCOPED_TRACE(::testing::Message() << std::hex << r.word << " r1 " << r.r1 << " r2 " << r.r2);
        CPUState s = state_in(kModeSystem);
        s.r[1] = r.r1;
        s.r[2] = r.r2;
        s.cpsr.c = r.c_in;
        run_arm(s, bus, r.word, &cycles);
        EXPECT_EQ(s.r[0], r.result);
        EXPECT_EQ(bool(s.cpsr.c), r.c_out);
    }
}

TEST(Interpreter, ArithmeticFlags) {
    CountingBus bus;
    struct Row {
        std::uint32_t word;
        std::uint32_t a, b;
        bool c_in;
        std::uint32_t result;
        const char* nzcv;
    };
    for (const Row& r : {
             Row{0xE0910002, 0x7FFFFFFF, 1, false, 0x80000000, "N__V"},  // ADDS
             Row{0xE0510002, 0, 1, false, 0xFFFFFFFF, "N___"},           // SUBS
             Row{0xE0510002, 5, 5, false, 0, "_ZC_"},                    // SUBS equal
             Row{0xE0B10002, 0xFFFFFFFF, 0, true, 0, "_ZC_"},            // ADCS with carry
             Row{0xE0D10002, 5, 3, false, 1, "__C_"},                    // SBCS: 5 - 3 - 1
             Row{0xE0F10002, 3, 5, true, 2, "__C_"},                     // RSCS: 5 - 3
             Row{0xE0710002, 1, 0x80000000, false, 0x7FFFFFFF, "__CV"},  // RSBS: 0x80000000 - 1
             Row{0xE0110002, 0xF0, 0x0F, true, 0, "_ZC_"},               // ANDS keeps shifter C
             Row{0xE0910002, 0xFFFFFFFF, 1, false, 0, "_ZC_"},           // ADDS carry out
             Row{0xE0910002, 0x80000000, 0x80000000, false, 0, "_ZCV"},  // ADDS both
             Row{0xE0510002, 0x80000000, 1, false, 0x7FFFFFFF, "__CV"},  // SUBS overflow
             Row{0xE1510002, 1, 2, true, 0, "N___"},                     // CMP borrow, r0 kept
             Row{0xE1710002, 0x7FFFFFFF, 1, false, 0, "N__V"},           // CMN overflow
         }) {
        SCOPED_TRACE(::testing::Message() << std::hex << r.word);
        CPUState s = state_in(kModeSystem);
        s.r[1] = r.a;
        s.r[2] = r.b;
        s.cpsr.c = r.c_in;
        s.cpsr.v = 0;
        run_arm(s, bus, r.word, nullptr);
        EXPECT_EQ(s.r[0], r.result);
        const char got[5] = {s.cpsr.n ? 'N' : '_', s.cpsr.z ? 'Z' : '_', s.cpsr.c ? 'C' : '_',
                             s.cpsr.v ? 'V' : '_', 0};
        EXPECT_STREQ(got, r.nzcv);
    }
}

TEST(Interpreter, SingleTransfers) {
    CountingBus bus;
    std::uint32_t cycles = 0;
    bus.write32(kIwram, 0x11223344);
    bus.write32(kIwram + 4, 0x8899AABB);

    CPUState s = state_in(kModeSystem, 0x08000000);
    s.r[1] = kIwram + 1;
    EXPECT_EQ(run_arm(s, bus, 0xE5910000, &cycles), StepResult::Continue);  // LDR r0, [r1]
    EXPECT_EQ(s.r[0], 0x44112233u);
    EXPECT_EQ(cycles, 3u);

    s.r[1] = kIwram + 5;
    run_arm(s, bus, 0xE1D100B0, &cycles);  // LDRH r0, [r1] at an odd address
    EXPECT_EQ(s.r[0], 0xBB0000AAu);
    run_arm(s, bus, 0xE1D100F0, &cycles);  // LDRSH r0, [r1] odd: signed byte 0xAA
    EXPECT_EQ(s.r[0], 0xFFFFFFAAu);
    s.r[1] = kIwram + 6;
    run_arm(s, bus, 0xE1D100F0, &cycles);  // LDRSH even
    EXPECT_EQ(s.r[0], 0xFFFF8899u);
    run_arm(s, bus, 0xE1D100D0, &cycles);  // LDRSB
    EXPECT_EQ(s.r[0], 0xFFFFFF99u);

    // A load into the base register wins over write-back.
    s.r[1] = kIwram;
    EXPECT_EQ(run_arm(s, bus, 0xE4911004, &cycles), StepResult::Continue);  // LDR r1, [r1], #4
    EXPECT_EQ(s.r[1], 0x11223344u);

    // Post-indexed store writes back; the stored value is the old base.
    s.r[1] = kIwram + 8;
    EXPECT_EQ(run_arm(s, bus, 0xE4811004, &cycles), StepResult::Continue);  // STR r1, [r1], #4
    EXPECT_EQ(bus.read32(kIwram + 8), kIwram + 8);
    EXPECT_EQ(s.r[1], kIwram + 12);
    EXPECT_EQ(cycles, 2u);

    // Scaled register offset, pre-indexed with write-back.
    s.r[1] = kIwram;
    s.r[2] = 1;
    run_arm(s, bus, 0xE7B10102, &cycles);  // LDR r0, [r1, r2, LSL #2]!
    EXPECT_EQ(s.r[0], 0x8899AABBu);
    EXPECT_EQ(s.r[1], kIwram + 4);

    // STRH aligns down, STRB writes the low byte.
    s.r[0] = 0xABCD1234;
    s.r[1] = kIwram + 0x21;
    run_arm(s, bus, 0xE1C100B0, &cycles);  // STRH r0, [r1]
    EXPECT_EQ(bus.read16(kIwram + 0x20), 0x1234u);
    run_arm(s, bus, 0xE5C10000, &cycles);  // STRB r0, [r1]
    EXPECT_EQ(bus.read8(kIwram + 0x21), 0x34u);

    // Load into pc: 3 + 2 cycles, the value aligned, no state change.
    bus.write32(kIwram + 0x40, 0x08000457);
    s.r[1] = kIwram + 0x40;
    EXPECT_EQ(run_arm(s, bus, 0xE591F000, &cycles), StepResult::Branched);  // LDR pc, [r1]
    EXPECT_EQ(s.r[15], 0x08000454u);
    EXPECT_FALSE(s.thumb);
    EXPECT_EQ(cycles, 5u);
}

TEST(Interpreter, BlockTransfersWithBaseInList) {
    CountingBus bus;
    std::uint32_t cycles = 0;
    CPUState s = state_in(kModeSystem);
    s.r[0] = kIwram;
    s.r[1] = 0x1111;
    EXPECT_EQ(run_arm(s, bus, 0xE8A00003, &cycles), StepResult::Continue);  // STMIA r0!, {r0, r1}
    EXPECT_EQ(bus.read32(kIwram), kIwram);  // base first: old value
    EXPECT_EQ(bus.read32(kIwram + 4), 0x1111u);
    EXPECT_EQ(s.r[0], kIwram + 8);
    EXPECT_EQ(cycles, 3u);

    s.r[0] = 0x2222;
    s.r[1] = kIwram + 0x10;
    run_arm(s, bus, 0xE8A10003, &cycles);  // STMIA r1!, {r0, r1}
    EXPECT_EQ(bus.read32(kIwram + 0x10), 0x2222u);
    EXPECT_EQ(bus.read32(kIwram + 0x14), kIwram + 0x18);  // not first: final base
    EXPECT_EQ(s.r[1], kIwram + 0x18);

    // Load with the base in the list: the loaded value wins.
    bus.write32(kIwram + 0x30, 0xAAAA);
    bus.write32(kIwram + 0x34, 0xBBBB);
    s.r[2] = kIwram + 0x30;
    run_arm(s, bus, 0xE8B20006, &cycles);  // LDMIA r2!, {r1, r2}
    EXPECT_EQ(s.r[1], 0xAAAAu);
    EXPECT_EQ(s.r[2], 0xBBBBu);
    EXPECT_EQ(cycles, 4u);

    // Descending addresses: STMDB / LDMDA.
    s.r[3] = kIwram + 0x60;
    s.r[4] = 4;
    s.r[5] = 5;
    run_arm(s, bus, 0xE9230030, &cycles);  // STMDB r3!, {r4, r5}
    EXPECT_EQ(bus.read32(kIwram + 0x58), 4u);
    EXPECT_EQ(bus.read32(kIwram + 0x5C), 5u);
    EXPECT_EQ(s.r[3], kIwram + 0x58);
    s.r[6] = kIwram + 0x5C;
    run_arm(s, bus, 0xE8360180, &cycles);  // LDMDA r6!, {r7, r8}
    EXPECT_EQ(s.r[7], 4u);
    EXPECT_EQ(s.r[8], 5u);
    EXPECT_EQ(s.r[6], kIwram + 0x54);
}

TEST(Interpreter, BlockTransfersWithEmptyList) {
    CountingBus bus;
    std::uint32_t cycles = 0;
    bus.write32(kIwram, 0x08000301);
    CPUState s = state_in(kModeSystem, 0x08000100);
    s.r[0] = kIwram;
    EXPECT_EQ(run_arm(s, bus, 0xE8B00000, &cycles), StepResult::Branched);  // LDMIA r0!, {}
    EXPECT_EQ(s.r[15], 0x08000300u);
    EXPECT_EQ(s.r[0], kIwram + 64);
    EXPECT_EQ(cycles, 5u);

    s = state_in(kModeSystem, 0x08000100);
    s.r[0] = kIwram + 0x100;
    EXPECT_EQ(run_arm(s, bus, 0xE8A00000, &cycles), StepResult::Continue);  // STMIA r0!, {}
    EXPECT_EQ(bus.read32(kIwram + 0x100), 0x0800010Cu);
    EXPECT_EQ(s.r[0], kIwram + 0x140);
    EXPECT_EQ(cycles, 2u);

    struct Row { std::uint32_t word; std::uint32_t address; std::uint32_t final_base; };
    for (const Row& r : {Row{0xE9A00000, kIwram + 0x204, kIwram + 0x240},   // STMIB
                         Row{0xE9200000, kIwram + 0x1C0, kIwram + 0x1C0},   // STMDB
                         Row{0xE8200000, kIwram + 0x1C4, kIwram + 0x1C0}}) { // STMDA
        SCOPED_TRACE(::testing::Message() << std::hex << r.word);
        s = state_in(kModeSystem, 0x08000100);
        s.r[0] = kIwram + 0x200;
        bus.write32(r.address, 0);
        run_arm(s, bus, r.word, &cycles);
        EXPECT_EQ(bus.read32(r.address), 0x0800010Cu);
        EXPECT_EQ(s.r[0], r.final_base);
    }
}

TEST(Interpreter, BlockTransfersThroughTheUserBank) {
    CountingBus bus;
    std::uint32_t cycles = 0;
    // STMFD sp, {r13, r14}^ in IRQ mode stores the User r13 and r14.
    CPUState s = state_in(kModeIrq);
    s.r[13] = kIwram + 0x80;
    s.r[14] = 0xEEEE;
    s.r13_bank[0] = 0x03007F00;
    s.r14_bank[0] = 0x08001234;
    run_arm(s, bus, 0xE94D6000, &cycles);  // STMDB sp, {sp, lr}^
    EXPECT_EQ(bus.read32(kIwram + 0x78), 0x03007F00u);
    EXPECT_EQ(bus.read32(kIwram + 0x7C), 0x08001234u);
    EXPECT_EQ(s.r[13], kIwram + 0x80);

    // LDMFD sp!, {pc}^ in Supervisor mode returns; the write-back lands in
    // the Supervisor sp, and the restored mode keeps its own.
    bus.write32(kIwram + 0x90, 0x08000501);
    CPUState v = state_in(kModeSupervisor);
    v.r[13] = kIwram + 0x90;
    v.r13_bank[0] = 0x03007F00;
    v.spsr_bank[3] = 0x0000001F;
    EXPECT_EQ(run_arm(v, bus, 0xE8FD8000, &cycles), StepResult::ExceptionReturn);
    EXPECT_EQ(v.cpsr.mode, kModeSystem);
    EXPECT_EQ(v.r[15], 0x08000501u);
    EXPECT_EQ(v.r[13], 0x03007F00u);
    EXPECT_EQ(v.r13_bank[3], kIwram + 0x94);
    EXPECT_EQ(cycles, 2u + 1u + 2u);
}

TEST(Interpreter, BranchesAndExchange) {
    CountingBus bus;
    std::uint32_t cycles = 0;
    CPUState s = state_in(kModeSystem, 0x08000000);
    s.r[0] = 0x08000101;
    EXPECT_EQ(run_arm(s, bus, 0xE12FFF10, &cycles), StepResult::Branched);
    EXPECT_EQ(s.r[15], 0x08000100u);
    EXPECT_TRUE(s.thumb && s.cpsr.t);
    EXPECT_EQ(cycles, 3u);

    s = state_in(kModeSystem, 0x08000000);
    s.r[0] = 0x08000102;
    run_arm(s, bus, 0xE12FFF10, &cycles);
    EXPECT_EQ(s.r[15], 0x08000102u);
    EXPECT_FALSE(s.thumb || s.cpsr.t);

    s = state_in(kModeSystem, 0x08000010);
    EXPECT_EQ(run_arm(s, bus, 0xEB000002, &cycles), StepResult::Branched);  // BL +8
    EXPECT_EQ(s.r[14], 0x08000014u);
    EXPECT_EQ(s.r[15], 0x08000020u);

    // Thumb BL pair at A.
    const std::uint32_t a = 0x08000200;
    CPUState t = state_in(kModeSystem, a, true);
    EXPECT_EQ(run_thumb(t, bus, 0xF001, &cycles), StepResult::Continue);  // high: +0x1000
    EXPECT_EQ(t.r[14], a + 4 + 0x1000);
    EXPECT_EQ(t.r[15], a + 2);
    EXPECT_EQ(cycles, 1u);
    EXPECT_EQ(run_thumb(t, bus, 0xF802, &cycles), StepResult::Branched);  // low: +4
    EXPECT_EQ(t.r[15], a + 4 + 0x1000 + 4);
    EXPECT_EQ(t.r[14], (a + 4) | 1);
    EXPECT_EQ(cycles, 3u);

    // BX from Thumb to ARM.
    t.r[1] = 0x08000400;
    EXPECT_EQ(run_thumb(t, bus, 0x4708, &cycles), StepResult::Branched);  // BX r1
    EXPECT_FALSE(t.thumb);
    EXPECT_EQ(t.r[15], 0x08000400u);
}

TEST(Interpreter, ThumbStackAndHiRegisterForms) {
    CountingBus bus;
    std::uint32_t cycles = 0;
    CPUState t = state_in(kModeSystem, 0x08000010, true);
    t.r[13] = kIwram + 0x100;
    t.r[14] = 0x08000235;
    t.r[0] = 0xAA;
    EXPECT_EQ(run_thumb(t, bus, 0xB501, &cycles), StepResult::Continue);  // PUSH {r0, lr}
    EXPECT_EQ(t.r[13], kIwram + 0xF8);
    EXPECT_EQ(bus.read32(kIwram + 0xF8), 0xAAu);
    EXPECT_EQ(bus.read32(kIwram + 0xFC), 0x08000235u);
    EXPECT_EQ(cycles, 3u);

    t.r[0] = 0;
    EXPECT_EQ(run_thumb(t, bus, 0xBD01, &cycles), StepResult::Branched);  // POP {r0, pc}
    EXPECT_EQ(t.r[0], 0xAAu);
    EXPECT_EQ(t.r[15], 0x08000234u);
    EXPECT_TRUE(t.thumb);  // no state change through POP on ARMv4T
    EXPECT_EQ(t.r[13], kIwram + 0x100);
    EXPECT_EQ(cycles, 2u + 2u + 2u);

    EXPECT_EQ(run_thumb(t, bus, 0x46F7, &cycles), StepResult::Branched);  // MOV pc, lr
    EXPECT_EQ(t.r[15], 0x08000234u);
    EXPECT_EQ(cycles, 3u);

    t.r[15] = 0x08000300;
    EXPECT_EQ(run_thumb(t, bus, 0xB0FF, &cycles), StepResult::Continue);  // SUB sp, #508
    EXPECT_EQ(t.r[13], kIwram + 0x100 - 508);

    // Register shifts by 32 and more through the ALU format.
    t.r[0] = 0x80000001;
    t.r[1] = 32;
    run_thumb(t, bus, 0x4088, &cycles);  // LSLS r0, r1
    EXPECT_EQ(t.r[0], 0u);
    EXPECT_TRUE(t.cpsr.c && t.cpsr.z);
    EXPECT_EQ(cycles, 2u);
    t.r[0] = 0x80000000;
    t.r[1] = 33;
    run_thumb(t, bus, 0x40C8, &cycles);  // LSRS r0, r1
    EXPECT_EQ(t.r[0], 0u);
    EXPECT_FALSE(t.cpsr.c);
    t.r[0] = 0x80000000;
    run_thumb(t, bus, 0x4108, &cycles);  // ASRS r0, r1
    EXPECT_EQ(t.r[0], 0xFFFFFFFFu);
    EXPECT_TRUE(t.cpsr.c && t.cpsr.n);

    // A block store of r15 in Thumb writes the aligned pc + 8 of the pair.
    Instr stm = ThumbDecoder::decode(0xC000, 0x08000100);  // STMIA r0!, {}
    EXPECT_EQ(stm_pc_store_value(t, stm), 0x08000108u);
    stm = ThumbDecoder::decode(0xC000, 0x08000102);
    EXPECT_EQ(stm_pc_store_value(t, stm), 0x08000108u);
    EXPECT_EQ(stm_pc_store_value(t, ArmDecoder::decode(0xE8A08000, 0x08000100)), 0x0800010Cu);
    EXPECT_EQ(Interpreter::read_reg(t, 15, stm), 0x08000106u);
    EXPECT_EQ(Interpreter::read_reg(t, 13, stm), t.r[13]);
}

TEST(Interpreter, MultipliesAndTheirCycles) {
    CountingBus bus;
    std::uint32_t cycles = 0;
    CPUState s = state_in(kModeSystem);
    s.r[1] = 3;
    s.r[2] = 0xFFFFFFFF;
    run_arm(s, bus, 0xE0100291, &cycles);  // MULS r0, r1, r2
    EXPECT_EQ(s.r[0], 0xFFFFFFFDu);
    EXPECT_TRUE(s.cpsr.n);
    EXPECT_EQ(cycles, 2u);

    s.r[2] = 0x12345678;
    s.r[4] = 10;
    run_arm(s, bus, 0xE0234291, &cycles);  // MLA r3, r1, r2, r4
    EXPECT_EQ(s.r[3], 3u * 0x12345678u + 10u);
    EXPECT_EQ(cycles, 1u + 1u + 4u);

    s.r[2] = 0xFFFFFFFE;  // -2
    s.r[3] = 0x100;
    s.cpsr.c = 1;
    s.cpsr.v = 1;
    run_arm(s, bus, 0xE0D10392, &cycles);  // SMULLS r0, r1, r2, r3
    EXPECT_EQ(s.r[0], 0xFFFFFE00u);
    EXPECT_EQ(s.r[1], 0xFFFFFFFFu);
    EXPECT_TRUE(s.cpsr.n && s.cpsr.c && s.cpsr.v);
    EXPECT_EQ(cycles, 1u + 1u + 2u);  // multiplier 0x100 needs two steps

    run_arm(s, bus, 0xE0810392, &cycles);  // UMULL r0, r1, r2, r3
    EXPECT_EQ(s.r[0], 0xFFFFFE00u);
    EXPECT_EQ(s.r[1], 0xFFu);
    EXPECT_EQ(cycles, 1u + 1u + 2u);

    s.r[0] = 0xFFFFFFFF;
    s.r[1] = 0;
    s.r[2] = 1;
    s.r[3] = 1;
    run_arm(s, bus, 0xE0B10392, &cycles);  // UMLALS r0, r1, r2, r3: carry into the high word
    EXPECT_EQ(s.r[0], 0u);
    EXPECT_EQ(s.r[1], 1u);
    EXPECT_FALSE(s.cpsr.z);
    EXPECT_EQ(cycles, 1u + 2u + 1u);

    s.r[0] = 0;
    s.r[1] = 0;
    s.r[2] = 0;
    run_arm(s, bus, 0xE0F10392, &cycles);  // SMLALS: zero over all 64 bits
    EXPECT_TRUE(s.cpsr.z);

    // Thumb MUL times by the destination register.
    CPUState t = state_in(kModeSystem, 0x08000000, true);
    t.r[0] = 0x01000000;
    t.r[1] = 2;
    run_thumb(t, bus, 0x4348, &cycles);  // MUL r0, r1
    EXPECT_EQ(t.r[0], 0x02000000u);
    EXPECT_EQ(cycles, 1u + 4u);
}

TEST(Interpreter, StatusRegisterTransfers) {
    CountingBus bus;
    std::uint32_t cycles = 0;
    CPUState s = state_in(kModeIrq);
    s.r[13] = 0x03007FA0;
    s.r[14] = 0x1234;
    s.r13_bank[0] = 0x03007F00;
    s.r14_bank[0] = 0x5678;
    EXPECT_EQ(run_arm(s, bus, 0xE321F01F, &cycles), StepResult::Continue);  // MSR CPSR_c, #0x1F
    EXPECT_EQ(s.cpsr.mode, kModeSystem);
    EXPECT_EQ(s.r[13], 0x03007F00u);
    EXPECT_EQ(s.r[14], 0x5678u);
    EXPECT_EQ(s.r13_bank[2], 0x03007FA0u);
    EXPECT_EQ(cycles, 1u);

    s.r[13] = 0xAAAA;
    run_arm(s, bus, 0xE321F010, &cycles);  // MSR CPSR_c, #0x10: same bank
    EXPECT_EQ(s.cpsr.mode, kModeUser);
    EXPECT_EQ(s.r[13], 0xAAAAu);
    EXPECT_EQ(s.r13_bank[0], 0x03007F00u);

    // User mode: only the flags byte, and only with f named.
    s.r[0] = 0xF000001F;
    run_arm(s, bus, 0xE121F000, &cycles);  // MSR CPSR_c, r0
    EXPECT_EQ(cpsr_to_word(s.cpsr), 0x00000010u);
    run_arm(s, bus, 0xE129F000, &cycles);  // MSR CPSR_fc, r0
    EXPECT_EQ(cpsr_to_word(s.cpsr), 0xF0000010u);

    // MRS reads the word form; SPSR in System reads slot 0.
    CPUState y = state_in(kModeSystem);
    y.cpsr.z = 1;
    y.spsr_bank[0] = 0x1234001F;
    run_arm(y, bus, 0xE10F0000, &cycles);  // MRS r0, CPSR
    EXPECT_EQ(y.r[0], 0x4000001Fu);
    run_arm(y, bus, 0xE14F1000, &cycles);  // MRS r1, SPSR
    EXPECT_EQ(y.r[1], 0x1234001Fu);

    // MSR SPSR in IRQ mode writes the masked fields of bank 2.
    CPUState q = state_in(kModeIrq);
    q.spsr_bank[2] = 0x000000D3;
    q.r[0] = 0xA000001F;
    run_arm(q, bus, 0xE168F000, &cycles);  // MSR SPSR_f, r0
    EXPECT_EQ(q.spsr_bank[2], 0xA00000D3u);

    // MSR into FIQ swaps r8-r12.
    CPUState f = state_in(kModeSystem);
    for (int i = 0; i < 5; ++i) {
        f.r[8 + i] = 0x100u + unsigned(i);
        f.fiq_r8_r12[i] = 0x200u + unsigned(i);
    }
    run_arm(f, bus, 0xE321F011, &cycles);  // MSR CPSR_c, #0x11
    EXPECT_EQ(f.r[8], 0x200u);
    EXPECT_EQ(f.r[12], 0x204u);
    EXPECT_EQ(f.usr_r8_r12[0], 0x100u);

    // MSR can set T.
    CPUState t = state_in(kModeSystem);
    run_arm(t, bus, 0xE321F03F, &cycles);  // MSR CPSR_c, #0x3F
    EXPECT_TRUE(t.thumb && t.cpsr.t);
}

TEST(Interpreter, SwapAndSoftwareInterrupt) {
    CountingBus bus;
    std::uint32_t cycles = 0;
    CPUState s = state_in(kModeSystem);
    bus.write32(kIwram, 0x11223344);
    s.r[1] = kIwram + 1;
    s.r[3] = 0xCAFE;
    EXPECT_EQ(run_arm(s, bus, 0xE1012093, &cycles), StepResult::Continue);  // SWP r2, r3, [r1]
    EXPECT_EQ(s.r[2], 0x44112233u);
    EXPECT_EQ(bus.read32(kIwram), 0xCAFEu);
    EXPECT_EQ(cycles, 4u);
    run_arm(s, bus, 0xE1412093, &cycles);  // SWPB r2, r3, [r1]
    EXPECT_EQ(s.r[2], 0xCAu);
    EXPECT_EQ(bus.read8(kIwram + 1), 0xFEu);
    EXPECT_EQ(cycles, 4u);

    const CPUState before = s;
    EXPECT_EQ(run_arm(s, bus, 0xEF000012, &cycles), StepResult::SoftwareInterrupt);
    EXPECT_EQ(cycles, 3u);
    EXPECT_TRUE(same_registers(s, before));
}

TEST(Interpreter, WaitStatesEnterTheCount) {
    CountingBus bus;
    bus.code_wait_n = 3;
    bus.code_wait_s = 1;
    bus.data_wait = 5;
    std::uint32_t cycles = 0;
    CPUState s = state_in(kModeSystem);
    s.r[1] = kIwram;
    run_arm(s, bus, 0xE5910000, &cycles);  // LDR: 2 + 5, next fetch non-sequential
    EXPECT_EQ(cycles, 2u + 5u + 3u);
    run_arm(s, bus, 0xE0800001, &cycles);  // ADD: 1, sequential
    EXPECT_EQ(cycles, 1u + 1u);
    s.r[15] = 0x08000000;
    run_arm(s, bus, 0xEA000000, &cycles);  // B: 3 + S + the refill N + S
    EXPECT_EQ(cycles, 3u + 1u + 3u + 1u);
    run_arm(s, bus, 0xE8910006, &cycles);  // LDMIA r1, {r1, r2}: 2 + 5 + 5, then N
    EXPECT_EQ(cycles, 2u + 10u + 3u);

    // Without a counter the fetch waits are never asked.
    bus.code_queries = 0;
    bus.access_queries = 0;
    s.r[1] = kIwram;
    run_arm(s, bus, 0xE5910000, nullptr);
    run_arm(s, bus, 0xEA000000, nullptr);
    EXPECT_EQ(bus.code_queries, 0);
    EXPECT_EQ(bus.access_queries, 1);
}

TEST(Interpreter, ExceptionEntries) {
    CPUState s = state_in(kModeSystem, 0x08000100, true);
    s.cpsr.c = 1;
    s.r[13] = 0x03007F00;
    s.r[14] = 0x1111;
    s.r13_bank[2] = 0x03007FA0;
    Interpreter::enter_irq(s, 0x08000102);
    EXPECT_EQ(s.cpsr.mode, kModeIrq);
    EXPECT_TRUE(s.cpsr.i);
    EXPECT_FALSE(s.thumb || s.cpsr.t);
    EXPECT_EQ(s.r[15], 0x18u);
    EXPECT_EQ(s.r[14], 0x08000106u);
    EXPECT_EQ(s.r[13], 0x03007FA0u);
    EXPECT_EQ(s.spsr_bank[2], 0x2000003Fu);
    EXPECT_EQ(s.r13_bank[0], 0x03007F00u);

    // Returning through SUBS pc, lr, #4 restores the interrupted state.
    CountingBus bus;
    EXPECT_EQ(run_arm(s, bus, 0xE25EF004, nullptr), StepResult::ExceptionReturn);
    EXPECT_EQ(s.cpsr.mode, kModeSystem);
    EXPECT_TRUE(s.thumb);
    EXPECT_EQ(s.r[15], 0x08000102u);
    EXPECT_EQ(s.r[13], 0x03007F00u);
    EXPECT_EQ(s.r[14], 0x1111u);

    // Entering from FIQ parks FIQ's r8-r12 and brings back the shared set,
    // so the return to FIQ finds both sets intact.
    CPUState f = state_in(kModeFiq, 0x08000300);
    for (int i = 0; i < 5; ++i) {
        f.r[8 + i] = 0xF0u + unsigned(i);
        f.usr_r8_r12[i] = 0x10u + unsigned(i);
    }
    Interpreter::enter_irq(f, 0x08000304);
    EXPECT_EQ(f.r[8], 0x10u);
    EXPECT_EQ(f.fiq_r8_r12[4], 0xF4u);
    EXPECT_EQ(run_arm(f, bus, 0xE25EF004, nullptr), StepResult::ExceptionReturn);
    EXPECT_EQ(f.cpsr.mode, kModeFiq);
    EXPECT_EQ(f.r[8], 0xF0u);
    EXPECT_EQ(f.usr_r8_r12[0], 0x10u);

    CPUState w = state_in(kModeUser);
    w.r13_bank[3] = 0x03007FE0;
    Interpreter::enter_swi(w, 0x08000204, false);
    EXPECT_EQ(w.cpsr.mode, kModeSupervisor);
    EXPECT_EQ(w.r[15], 0x08u);
    EXPECT_EQ(w.r[14], 0x08000204u);
    EXPECT_EQ(w.r[13], 0x03007FE0u);
    EXPECT_EQ(w.spsr_bank[3], 0x00000010u);
}

}  // namespace
}  // namespace armv4t

namespace armv4t {
namespace {

// The forced interpreter copies the banks only for instructions that may
// use them: every other instruction must give the same result whatever the
// banks hold, and leave them untouched.
TEST(Interpreter, InstructionsOutsideTheBankedSetIgnoreAndKeepTheBanks) {
    std::uint32_t seed = 0x2468ACE1u;
    const auto next = [&seed] {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        return seed;
    };
    const std::uint8_t modes[] = {kModeUser, kModeFiq, kModeIrq, kModeSupervisor, kModeSystem};
    int checked = 0, banked = 0;
    testing::CountingBus bus_a, bus_b;  // the two steps write the same values, so they stay equal
    for (int i = 0; i < 120000; ++i) {
        const bool thumb = (i & 3) == 3;
        const std::uint32_t word = next();
        CPUState a = testing::state_in(modes[i % 5], thumb ? 0x03000100u : 0x03000200u, thumb);
        a.cpsr = cpsr_from_word((next() & 0xF00000C0u) | (thumb ? 0x20u : 0u) | modes[i % 5]);
        for (int r = 0; r < 15; ++r) a.r[r] = (r & 1) ? next() : 0x03000000u + (next() & 0x7FFCu);
        CPUState b = a;
        for (auto* st : {&a, &b})
            for (int k = 0; k < 6; ++k) {
                st->r13_bank[k] = next();
                st->r14_bank[k] = next();
                st->spsr_bank[k] = next();
                if (k < 5) st->usr_r8_r12[k] = next(), st->fiq_r8_r12[k] = next();
            }
        const Instr in = thumb ? ThumbDecoder::decode(static_cast<std::uint16_t>(word), a.r[15])
                               : ArmDecoder::decode(word, a.r[15]);
        if (uses_banked_state(in)) {
            ++banked;
            continue;
        }
        const CPUState a0 = a, b0 = b;
        std::uint32_t ca = 0, cb = 0;
        const StepResult ra = Interpreter::step(a, bus_a, in, &ca);
        const StepResult rb = Interpreter::step(b, bus_b, in, &cb);
        SCOPED_TRACE(::testing::Message() << std::hex << "word 0x" << word << (thumb ? " thumb" : " arm"));
        ASSERT_EQ(ra, rb);
        ASSERT_EQ(ca, cb);
        ASSERT_EQ(std::memcmp(a.r, b.r, sizeof a.r), 0);
        ASSERT_EQ(cpsr_to_word(a.cpsr), cpsr_to_word(b.cpsr));
        for (const auto& [now, was] : {std::pair{&a, &a0}, std::pair{&b, &b0}}) {
            ASSERT_EQ(std::memcmp(now->r13_bank, was->r13_bank, sizeof now->r13_bank), 0);
            ASSERT_EQ(std::memcmp(now->r14_bank, was->r14_bank, sizeof now->r14_bank), 0);
            ASSERT_EQ(std::memcmp(now->spsr_bank, was->spsr_bank, sizeof now->spsr_bank), 0);
            ASSERT_EQ(std::memcmp(now->usr_r8_r12, was->usr_r8_r12, sizeof now->usr_r8_r12), 0);
            ASSERT_EQ(std::memcmp(now->fiq_r8_r12, was->fiq_r8_r12, sizeof now->fiq_r8_r12), 0);
        }
        ++checked;
    }
    EXPECT_GT(checked, 80000);
    EXPECT_GT(banked, 500);  // the set is reached (MRS, MSR, LDM/STM ^, S into r15)
}

}  // namespace
}  // namespace armv4t
