// The interpreter's instruction semantics as templates over the bus type,
// for callers whose bus is a final class (its calls then inline).
// Interpreter::step is this code over the abstract armv4t::Bus.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <type_traits>
#include <utility>

#include "armv4t/arm_ir.h"
#include "armv4t/host_flags.h"
#include "armv4t/interpreter/interpreter.h"

namespace armv4t::core {

using u32 = std::uint32_t;
using u64 = std::uint64_t;

constexpr u32 ror32(u32 v, unsigned n) { return std::rotr(v, int(n & 31)); }

inline bool user_or_system(const CPSR& p) { return p.mode == kModeUser || p.mode == kModeSystem; }

// The flags as the status record's first byte holds them: N bit 0, Z bit 1,
// C bit 2, V bit 3. Written as one byte: setting the bit-fields one by one
// reads and writes it four times.
inline unsigned flag_byte(const CPSR& p) {
    unsigned char b;
    std::memcpy(&b, &p, 1);
    return b;
}

inline void set_flag_bits(CPSR& p, unsigned mask, unsigned bits) {
    const unsigned char b = static_cast<unsigned char>((flag_byte(p) & ~mask) | bits);
    std::memcpy(static_cast<void*>(&p), &b, 1);
}

inline unsigned nz_bits(u32 result) { return (result >> 31) | (result == 0 ? 2u : 0u); }

inline void set_nz(CPSR& p, u32 result) { set_flag_bits(p, 3u, nz_bits(result)); }

// Z at bit 30 of the status word: only 0 - 1 sets bit 32 of the 64-bit
// difference, and >> 2 brings that bit to 30.
inline u32 z_bit(u32 result) { return u32((u64(result) - 1) >> 2) & 0x40000000u; }

// The steps also run on a state that keeps the status register as its word
// (N31 Z30 C29 V28 I7 F6 T5 mode4-0), for instance the runtime's own CPU
// record: such a type has r[16] and status() (a reference to the word) and
// runs only instructions that touch no bank (uses_banked_state false). The
// helpers below read and write the status either way.
template <class S>
inline constexpr bool kBitFieldStatus = std::is_same_v<S, CPUState>;

inline u32 carry_flag(const CPUState& s) { return s.cpsr.c; }
template <class S>
inline u32 carry_flag(const S& s) { return (s.status() >> 29) & 1u; }
inline bool thumb_of(const CPUState& s) { return s.thumb; }
template <class S>
inline bool thumb_of(const S& s) { return (s.status() >> 5) & 1u; }
inline unsigned mode_of(const CPUState& s) { return s.cpsr.mode; }
template <class S>
inline unsigned mode_of(const S& s) { return s.status() & 0x1Fu; }
inline void set_thumb(CPUState& s, u32 bit) {
    s.cpsr.t = bit & 1;
    s.thumb = bit & 1;
}
template <class S>
inline void set_thumb(S& s, u32 bit) { s.status() = (s.status() & ~0x20u) | (bit & 1u) << 5; }
// N Z and C (logical operations) or N Z C V from a result and carry bits.
inline void set_nzc(CPUState& s, u32 result, u32 c) { set_flag_bits(s.cpsr, 7u, nz_bits(result) | c << 2); }
// N and Z of a result at bits 31 and 30, the rest zero. On x86-64 lahf
// after a test leaves SF and ZF at bits 15 and 14.
inline __attribute__((always_inline)) u32 nz_word(u32 result) {
#if defined(__x86_64__)
    u32 f;
    asm("testl %[r], %[r]\n\tlahf" : "=a"(f) : [r] "r"(result) : "cc");
    return (f & 0xC000u) << 16;
#else
    return (result & 0x80000000u) | z_bit(result);
#endif
}
template <class S>
inline void set_nzc(S& s, u32 result, u32 c) {
    s.status() = (s.status() & 0x1FFFFFFFu) | nz_word(result) | c << 29;
}
inline void set_nzcv(CPUState& s, u32 result, u32 c, u32 v) {
    set_flag_bits(s.cpsr, 15u, nz_bits(result) | c << 2 | v << 3);
}
template <class S>
inline void set_nzcv(S& s, u32 result, u32 c, u32 v) {
    s.status() = (s.status() & 0x0FFFFFFFu) | (result & 0x80000000u) | z_bit(result) | c << 29 | v << 28;
}
// N and Z as bits.
inline void set_nz_bits(CPUState& s, u32 n, u32 z) { set_flag_bits(s.cpsr, 3u, n | z << 1); }
template <class S>
inline void set_nz_bits(S& s, u32 n, u32 z) { s.status() = (s.status() & 0x3FFFFFFFu) | n << 31 | z << 30; }
template <class S>
inline void set_nz(S& s, u32 result) {
    if constexpr (kBitFieldStatus<S>) set_nz(s.cpsr, result);
    else set_nz_bits(s, result >> 31, result == 0);
}
inline bool user_or_system_mode(unsigned mode) { return mode == kModeUser || mode == kModeSystem; }

struct Shifted {
    u32 value;
    u32 carry;
};

// A shift by 1 to 31 and the last bit shifted out: the host's shift leaves
// that bit in its carry, which C would work out again.
template <std::uint8_t Type>
inline __attribute__((always_inline)) Shifted shift_out(u32 v, unsigned n) {
#if defined(__x86_64__) && defined(__GCC_ASM_FLAG_OUTPUTS__)
    bool out;
    const auto count = static_cast<unsigned char>(n);
    if constexpr (Type == kShiftLsl) asm("shll %%cl, %[v]" : [v] "+r"(v), "=@ccc"(out) : "c"(count));
    else if constexpr (Type == kShiftLsr) asm("shrl %%cl, %[v]" : [v] "+r"(v), "=@ccc"(out) : "c"(count));
    else asm("sarl %%cl, %[v]" : [v] "+r"(v), "=@ccc"(out) : "c"(count));
    return {v, out};
#else
    if constexpr (Type == kShiftLsl) return {v << n, (v >> (32 - n)) & 1};
    else if constexpr (Type == kShiftLsr) return {v >> n, (v >> (n - 1)) & 1};
    else return {u32(std::int32_t(v) >> n), (v >> (n - 1)) & 1};
#endif
}

// Barrel shifter with an immediate amount; a zero amount keeps its encoding
// meaning (LSR/ASR #32, plain LSL).
inline __attribute__((always_inline)) Shifted shift_by_immediate(u32 v, std::uint8_t type, unsigned n, u32 c) {
    switch (type) {
    case kShiftLsl:
        if (n == 0) return {v, c};
        return shift_out<kShiftLsl>(v, n);
    case kShiftLsr:
        if (n == 0) return {0, v >> 31};
        return shift_out<kShiftLsr>(v, n);
    case kShiftAsr:
        if (n == 0) return {u32(std::int32_t(v) >> 31), v >> 31};
        return shift_out<kShiftAsr>(v, n);
    case kShiftRor:
        if (n == 0) return {v, c};
        {
            const u32 r = ror32(v, n);
            return {r, r >> 31};
        }
    case kShiftRrx: return {(c << 31) | (v >> 1), v & 1};
    default: return {v, c};
    }
}

// Barrel shifter with the amount taken from the low byte of a register.
inline Shifted shift_by_register(u32 v, std::uint8_t type, unsigned n, u32 c) {
    if (n == 0) return {v, c};
    switch (type) {
    case kShiftLsl:
        if (n < 32) return {v << n, (v >> (32 - n)) & 1};
        return {0, n == 32 ? (v & 1) : 0};
    case kShiftLsr:
        if (n < 32) return {v >> n, (v >> (n - 1)) & 1};
        return {0, n == 32 ? (v >> 31) : 0};
    case kShiftAsr:
        if (n < 32) return {u32(std::int32_t(v) >> n), (v >> (n - 1)) & 1};
        return {u32(std::int32_t(v) >> 31), v >> 31};
    case kShiftRor: {
        const u32 r = ror32(v, n);
        return {r, r >> 31};
    }
    default: return {v, c};
    }
}

// Value of r15 as a data-processing operand: the pipeline is one fetch
// further ahead while the shifter reads rs.
template <class S>
inline u32 dp_reg(const S& s, std::uint8_t reg, const Instr& in, bool reg_shift) {
    if (reg != 15) return s.r[reg];
    if (in.thumb) return in.pc + 4;
    return in.pc + (reg_shift ? 12 : 8);
}

template <class S>
inline __attribute__((always_inline)) Shifted eval_op2(const S& s, const Instr& in) {
    const Op2& o = in.op2;
    const u32 c = carry_flag(s);
    if (!o.is_register) return {o.imm, o.imm_carry == kImmCarryKeep ? c : o.imm_carry};
    const u32 v = dp_reg(s, o.rm, in, o.shift_by_register);
    if (!o.shift_by_register) return shift_by_immediate(v, o.shift, o.shift_amount, c);
    const u32 amount_reg = o.shift_amount == 15 ? in.pc + (in.thumb ? 8 : 12) : s.r[o.shift_amount & 15];
    return shift_by_register(v, o.shift, amount_reg & 0xFF, c);
}

// Moves the banked registers out of the old mode and into the new one.
inline void change_mode(CPUState& s, CPSR next) {
    const std::uint8_t old_mode = s.cpsr.mode;
    const int old_bank = bank_index(old_mode);
    s.r13_bank[old_bank] = s.r[13];
    s.r14_bank[old_bank] = s.r[14];
    u32* old_hi = old_mode == kModeFiq ? s.fiq_r8_r12 : s.usr_r8_r12;
    for (int i = 0; i < 5; ++i) old_hi[i] = s.r[8 + i];
    s.cpsr = next;
    s.thumb = next.t;
    const int new_bank = bank_index(next.mode);
    s.r[13] = s.r13_bank[new_bank];
    s.r[14] = s.r14_bank[new_bank];
    const u32* new_hi = next.mode == kModeFiq ? s.fiq_r8_r12 : s.usr_r8_r12;
    for (int i = 0; i < 5; ++i) s.r[8 + i] = new_hi[i];
}

inline constexpr u32 kPsrWordMask = 0xF00000FFu;

inline u32 msr_field_mask(std::uint8_t fields) {
    u32 mask = 0;
    if (fields & 1) mask |= 0x000000FFu;
    if (fields & 2) mask |= 0x0000FF00u;
    if (fields & 4) mask |= 0x00FF0000u;
    if (fields & 8) mask |= 0xFF000000u;
    return mask;
}

inline bool is_arith(IrOp op) {
    switch (op) {
    case IrOp::Sub: case IrOp::Rsb: case IrOp::Add: case IrOp::Adc: case IrOp::Sbc:
    case IrOp::Rsc: case IrOp::Cmp: case IrOp::Cmn:
        return true;
    default:
        return false;
    }
}

// A data-processing operation's result and flags; logical operations take
// C from the shifter.
struct Alu {
    u32 result = 0;
    bool logical = false;
    u32 carry = 0;
    u32 overflow = 0;
};

template <IrOp Op>
inline __attribute__((always_inline)) Alu alu(u32 a, u32 b, u32 c_in) {
    switch (Op) {
    case IrOp::And: case IrOp::Tst: return {a & b, true};
    case IrOp::Eor: case IrOp::Teq: return {a ^ b, true};
    case IrOp::Orr: return {a | b, true};
    case IrOp::Mov: return {b, true};
    case IrOp::Bic: return {a & ~b, true};
    case IrOp::Mvn: return {~b, true};
    default: {
#if defined(__x86_64__) && defined(__GCC_ASM_FLAG_OUTPUTS__)
        // The host's own carry and overflow: in C the 33-bit sum and the
        // overflow term cost about twice the instructions.
        if constexpr (Op == IrOp::Add || Op == IrOp::Cmn) {
            u32 r = a;
            bool c, v;
            asm("addl %[y], %[r]" : [r] "+r"(r), "=@ccc"(c), "=@cco"(v) : [y] "r"(b));
            return {r, false, c, v};
        } else if constexpr (Op == IrOp::Sub || Op == IrOp::Cmp || Op == IrOp::Rsb) {
            // x86 sets its carry on a borrow, the opposite of the status C.
            u32 r = Op == IrOp::Rsb ? b : a;
            bool nc, v;
            asm("subl %[y], %[r]" : [r] "+r"(r), "=@ccnc"(nc), "=@cco"(v) : [y] "r"(Op == IrOp::Rsb ? a : b));
            return {r, false, nc, v};
        }
#endif
        // Every arithmetic form is x + y + carry_in over 33 bits.
        u32 x = a, y = b, ci = 0;
        switch (Op) {
        case IrOp::Sub: case IrOp::Cmp: y = ~b; ci = 1; break;
        case IrOp::Rsb: x = b; y = ~a; ci = 1; break;
        case IrOp::Add: case IrOp::Cmn: break;
        case IrOp::Adc: ci = c_in; break;
        case IrOp::Sbc: y = ~b; ci = c_in; break;
        case IrOp::Rsc: x = b; y = ~a; ci = c_in; break;
        default: break;
        }
        const u64 sum = u64(x) + u64(y) + ci;
        const u32 result = u32(sum);
        return {result, false, u32(sum >> 32), (~(x ^ y) & (x ^ result)) >> 31};
    }
    }
}

// Add, Cmn, Sub, Cmp and Rsb on a word state: the result and N Z C V at
// bits 31..28 (the rest zero), from the host's flags in one go.
template <class S, IrOp Op>
inline constexpr bool kHostNzcv =
#ifdef ARMV4T_HOST_FLAGS
    !kBitFieldStatus<S> &&
    (Op == IrOp::Add || Op == IrOp::Cmn || Op == IrOp::Sub || Op == IrOp::Cmp || Op == IrOp::Rsb);
#else
    false;
#endif

struct AluNzcv {
    u32 result;
    u32 nzcv;
};

template <IrOp Op>
inline __attribute__((always_inline)) AluNzcv alu_nzcv(u32 a, u32 b) {
#ifdef ARMV4T_HOST_FLAGS
    AluNzcv out;
    if constexpr (Op == IrOp::Add || Op == IrOp::Cmn)
        out.nzcv = armv4t_host_add_nzcv(a, b, &out.result);
    else if constexpr (Op == IrOp::Rsb)
        out.nzcv = armv4t_host_sub_nzcv(b, a, &out.result);
    else
        out.nzcv = armv4t_host_sub_nzcv(a, b, &out.result);
    return out;
#else
    static_assert(Op != Op, "only where kHostNzcv holds");
    return {a, b};
#endif
}

// A move by an immediate shift of 1 to 31 on a word state: the host's
// shift leaves N Z and C of the result in its flags (lahf: SF ZF at bits
// 15 and 14, CF at 8; the multiply's copy of CF at bit 24 is masked off).
template <class S, IrOp Op, auto F>
inline constexpr bool kHostShiftNzc =
#if defined(__x86_64__)
    !kBitFieldStatus<S> && Op == IrOp::Mov && (unsigned(F) >= 1 && unsigned(F) <= 3);
#else
    false;
#endif

template <std::uint8_t Type>
inline __attribute__((always_inline)) AluNzcv shift_nzc(u32 v, unsigned n) {
#if defined(__x86_64__)
    u32 f;
    const auto count = static_cast<unsigned char>(n);
    if constexpr (Type == kShiftLsl) asm("shll %%cl, %[v]\n\tlahf" : [v] "+r"(v), "=a"(f) : "c"(count) : "cc");
    else if constexpr (Type == kShiftLsr) asm("shrl %%cl, %[v]\n\tlahf" : [v] "+r"(v), "=a"(f) : "c"(count) : "cc");
    else asm("sarl %%cl, %[v]\n\tlahf" : [v] "+r"(v), "=a"(f) : "c"(count) : "cc");
    return {v, ((f & 0xC100u) * 0x00210000u) & 0xE0000000u};
#else
    static_assert(Type != Type, "only where kHostShiftNzc holds");
    return {v, n};
#endif
}

template <class S>
inline __attribute__((always_inline)) void set_alu_flags(S& s, const Alu& r, u32 shifter_carry) {
    if (r.logical) set_nzc(s, r.result, shifter_carry & 1u);
    else set_nzcv(s, r.result, r.carry & 1u, r.overflow & 1u);
}

template <IrOp Op>
inline constexpr bool kCompareOp = Op == IrOp::Tst || Op == IrOp::Teq || Op == IrOp::Cmp || Op == IrOp::Cmn;

// Timing pieces gathered while executing, turned into a count at the end.
struct Cost {
    int b = 0;  // memory or multiplier cycles
    int e = 0;  // extra from the prefetch buffer
};

// Value a block store writes for r15.
inline u32 stm_pc_value(const Instr& in) {
    if (in.thumb) return ((in.pc + 4) & ~2u) + 4;
    return in.pc + 12;
}

// An operand register as Interpreter::read_reg reads it.
template <class S>
inline u32 operand_reg(const S& s, std::uint8_t reg, const Instr& in) {
    if (reg == 15) return in.pc + (in.thumb ? 4 : 8);
    return s.r[reg & 15];
}

template <IrOp Op>
inline constexpr bool kLoadOp =
    Op == IrOp::Ldr || Op == IrOp::Ldrb || Op == IrOp::Ldrh || Op == IrOp::Ldrsb || Op == IrOp::Ldrsh;

// A single transfer's address, and the base it writes back.
struct TransferAddress {
    u32 address;
    u32 moved;
};
template <class S>
inline __attribute__((always_inline)) TransferAddress transfer_address(const S& s, const Instr& in) {
    u32 base;
    if (in.mem_rn == 15)
        base = in.thumb ? (in.pc + 4) & ~3u : in.pc + 8;
    else
        base = s.r[in.mem_rn];
    u32 offset = in.mem_imm;
    if (in.mem_reg_offset) {
        const u32 v = operand_reg(s, in.mem_rm, in);
        offset = shift_by_immediate(v, in.mem_shift, in.mem_shift_amount, carry_flag(s)).value;
    }
    const u32 moved = in.mem_up ? base + offset : base - offset;
    return {in.mem_pre ? moved : base, moved};
}

// The same for a pre-indexed transfer from a base below r15, by an
// immediate or (RegOffset) an unshifted register below r15.
template <bool RegOffset, class S>
inline __attribute__((always_inline)) TransferAddress simple_transfer_address(const S& s, const Instr& in) {
    const u32 base = s.r[in.mem_rn];
    const u32 offset = RegOffset ? s.r[in.mem_rm] : in.mem_imm;
    const u32 moved = in.mem_up ? base + offset : base - offset;
    return {moved, moved};
}

// A bus may name here (as `type`) a lighter view of itself for the single
// transfers whose address its `takes(address, load)` accepts: the view does
// for them what the bus does, without asking again where they go, so the
// step inlines every access and makes no call. The view's reads are handed
// the addresses transfer() hands them, aligned to their width.
template <IrOp Op>
inline constexpr std::uint8_t kTransferWidth =
    Op == IrOp::Ldrb || Op == IrOp::Strb || Op == IrOp::Ldrsb ? 1
    : Op == IrOp::Ldrh || Op == IrOp::Strh || Op == IrOp::Ldrsh ? 2
                                                                 : 4;

// The view also answers prefetch_stall_in_cart(cycles, region, fetch, stall)
// for an instruction in cartridge space (regions 8-13) of a StepPlan's
// pc_region and next_fetch: the bus's prefetch_stall in its common cases
// (true, the answer in stall), or false with nothing changed, where the step
// is left to the bus. Outside cartridge space the stall is the work itself.
template <class B>
struct PlainTransferView {};
template <class B>
concept HasPlainTransferView = requires { typename PlainTransferView<B>::type; };

template <class B, class S = CPUState>
class Executor {
public:
    Executor(S& s, B& bus, const Instr& in) : s_(s), bus_(bus), in_(in) {}

    StepResult run(Cost& cost);
    // The body of one operation, as run() picks it; Inline puts the memory
    // transfers' bodies in place (for a caller that runs one operation).
    template <IrOp Op, bool Inline = false>
    StepResult run_op(Cost& cost);
    // A single transfer's body, its address worked out already; Simple for
    // one with rd and rn below r15 and no writeback.
    template <IrOp Op, bool Simple = false>
    StepResult transfer_at(Cost& cost, TransferAddress at);
    // transfer_at's access and register writes, its cost taken already.
    template <IrOp Op, bool Simple = false>
    StepResult transfer_access(TransferAddress at);

private:
    template <IrOp Op>
    StepResult data_processing();
    // Out of line: the generic walk's loops stay small.
    template <IrOp Op>
    __attribute__((noinline)) StepResult single_transfer(Cost& cost) {
        return transfer<Op>(cost);
    }
    template <IrOp Op>
    StepResult transfer(Cost& cost);
    StepResult block_transfer(Cost& cost);
    StepResult swap(Cost& cost);
    template <IrOp Op>
    StepResult multiply(Cost& cost);
    StepResult msr();
    StepResult write_pc_masked(u32 value) {
        s_.r[15] = value & (thumb_of(s_) ? ~1u : ~3u);
        return StepResult::Branched;
    }
    int stall_extra(int cycles) { return bus_.prefetch_stall(cycles, in_.pc, in_.thumb) - cycles; }

    S& s_;
    B& bus_;
    const Instr& in_;
};

template <class B, class S>
inline __attribute__((always_inline)) StepResult Executor<B, S>::run(Cost& cost) {
    switch (in_.op) {
#define TOVA_RUN_OP(name) \
    case IrOp::name: return run_op<IrOp::name>(cost);
    // One body per operation: the operation's branches fold away.
    TOVA_RUN_OP(And) TOVA_RUN_OP(Eor) TOVA_RUN_OP(Sub) TOVA_RUN_OP(Rsb) TOVA_RUN_OP(Add) TOVA_RUN_OP(Adc)
    TOVA_RUN_OP(Sbc) TOVA_RUN_OP(Rsc) TOVA_RUN_OP(Tst) TOVA_RUN_OP(Teq) TOVA_RUN_OP(Cmp) TOVA_RUN_OP(Cmn)
    TOVA_RUN_OP(Orr) TOVA_RUN_OP(Mov) TOVA_RUN_OP(Bic) TOVA_RUN_OP(Mvn)
    TOVA_RUN_OP(B) TOVA_RUN_OP(Bl) TOVA_RUN_OP(Bx) TOVA_RUN_OP(BlHi) TOVA_RUN_OP(BlLo)
    TOVA_RUN_OP(Ldr) TOVA_RUN_OP(Str) TOVA_RUN_OP(Ldrb) TOVA_RUN_OP(Strb) TOVA_RUN_OP(Ldrh) TOVA_RUN_OP(Strh)
    TOVA_RUN_OP(Ldrsb) TOVA_RUN_OP(Ldrsh) TOVA_RUN_OP(Ldm) TOVA_RUN_OP(Stm) TOVA_RUN_OP(Swp) TOVA_RUN_OP(Swpb)
    TOVA_RUN_OP(Mul) TOVA_RUN_OP(Mla) TOVA_RUN_OP(Umull) TOVA_RUN_OP(Umlal) TOVA_RUN_OP(Smull)
    TOVA_RUN_OP(Smlal) TOVA_RUN_OP(Mrs) TOVA_RUN_OP(Msr)
#undef TOVA_RUN_OP
    default:
        return StepResult::NotImplemented;
    }
}

template <class B, class S>
template <IrOp Op, bool Inline>
inline __attribute__((always_inline)) StepResult Executor<B, S>::run_op(Cost& cost) {
    constexpr unsigned v = unsigned(Op);
    if constexpr (v >= unsigned(IrOp::And) && v <= unsigned(IrOp::Mvn)) {
        return data_processing<Op>();
    } else if constexpr (Op == IrOp::B) {
        s_.r[15] = in_.target;
        return StepResult::Branched;
    } else if constexpr (Op == IrOp::Bl) {
        s_.r[14] = in_.pc + 4;
        s_.r[15] = in_.target;
        return StepResult::Branched;
    } else if constexpr (Op == IrOp::Bx) {
        const u32 value = operand_reg(s_, in_.rm, in_);
        s_.r[15] = value & ~1u;
        set_thumb(s_, value);
        return StepResult::Branched;
    } else if constexpr (Op == IrOp::BlHi) {
        s_.r[14] = in_.target;
        return StepResult::Continue;
    } else if constexpr (Op == IrOp::BlLo) {
        const u32 lr = s_.r[14];
        s_.r[15] = (lr + in_.swi_comment) & ~1u;
        s_.r[14] = (in_.pc + 2) | 1;
        return StepResult::Branched;
    } else if constexpr (v >= unsigned(IrOp::Ldr) && v <= unsigned(IrOp::Ldrsh)) {
        // One body per width and direction, as for data processing.
        if constexpr (Inline) return transfer<Op>(cost);
        else return single_transfer<Op>(cost);
    } else if constexpr (Op == IrOp::Ldm || Op == IrOp::Stm) {
        return block_transfer(cost);
    } else if constexpr (Op == IrOp::Swp || Op == IrOp::Swpb) {
        return swap(cost);
    } else if constexpr (v >= unsigned(IrOp::Mul) && v <= unsigned(IrOp::Smlal)) {
        return multiply<Op>(cost);
    } else if constexpr (Op == IrOp::Mrs) {
        if constexpr (!kBitFieldStatus<S>) return StepResult::NotImplemented;  // banked: never on a word state
        else {
            s_.r[in_.rd] = in_.use_spsr ? s_.spsr_bank[bank_index(s_.cpsr.mode)] : cpsr_to_word(s_.cpsr);
            return StepResult::Continue;
        }
    } else if constexpr (Op == IrOp::Msr) {
        if constexpr (!kBitFieldStatus<S>) return StepResult::NotImplemented;
        else return msr();
    } else {
        return StepResult::NotImplemented;
    }
}

template <class B, class S>
template <IrOp Op>
inline __attribute__((always_inline)) StepResult Executor<B, S>::data_processing() {
    const bool reg_shift = in_.op2.is_register && in_.op2.shift_by_register;
    u32 a;
    if (in_.rn == 15 && in_.thumb && !in_.op2.is_register && is_arith(Op))
        a = (in_.pc + 4) & ~3u;  // load address: word-aligned PC
    else
        a = dp_reg(s_, in_.rn, in_, reg_shift);
    const Shifted sh = eval_op2(s_, in_);
    const u32 b = sh.value;
    const u32 c_in = carry_flag(s_);

    const Alu r = alu<Op>(a, b, c_in);

    constexpr bool compare = kCompareOp<Op>;
    const u32 result = r.result;
    auto set_flags = [&] { set_alu_flags(s_, r, sh.carry); };

    if (compare) {
        if (!in_.set_flags) return StepResult::Continue;
        // With the destination field 15 a privileged compare copies the SPSR
        // into the CPSR instead of setting flags, as the ARM7TDMI does.
        if (in_.rd == 15 && !user_or_system_mode(mode_of(s_))) {
            if constexpr (!kBitFieldStatus<S>) return StepResult::NotImplemented;  // banked
            else Interpreter::restore_cpsr_from_spsr(s_);
        } else {
            set_flags();
        }
        return StepResult::Continue;
    }
    if (in_.rd != 15) {
        s_.r[in_.rd] = result;
        if (in_.set_flags) set_flags();
        return StepResult::Continue;
    }
    if (!in_.set_flags) return write_pc_masked(result);
    if (user_or_system_mode(mode_of(s_))) {
        set_flags();
        return write_pc_masked(result);
    }
    if constexpr (!kBitFieldStatus<S>) return StepResult::NotImplemented;  // banked
    else {
        Interpreter::exception_return(s_, result);
        return StepResult::ExceptionReturn;
    }
}

template <class B, class S>
template <IrOp Op>
inline __attribute__((always_inline)) StepResult Executor<B, S>::transfer(Cost& cost) {
    return transfer_at<Op>(cost, transfer_address(s_, in_));
}

template <class B, class S>
template <IrOp Op, bool Simple>
inline __attribute__((always_inline)) StepResult Executor<B, S>::transfer_at(Cost& cost, TransferAddress at) {
    cost.b = bus_.access_cycles(at.address, kTransferWidth<Op>, false);
    const int w = cost.b + (kLoadOp<Op> ? 1 : 0);
    cost.e = at.address < 0x08000000u ? stall_extra(w) : 0;
    return transfer_access<Op, Simple>(at);
}

template <class B, class S>
template <IrOp Op, bool Simple>
inline __attribute__((always_inline)) StepResult Executor<B, S>::transfer_access(TransferAddress at) {
    constexpr IrOp op = Op;
    constexpr bool load = kLoadOp<Op>;
    const u32 moved = at.moved;
    const u32 address = at.address;

    if (!load) {
        const u32 value = !Simple && in_.rd == 15 ? in_.pc + 12 : s_.r[in_.rd];
        // The CPU drives the whole address: 16- and 32-bit memories ignore
        // the low bits, but the 8-bit save bus picks its byte lane with them.
        if (op == IrOp::Str) bus_.write32(address, value);
        else if (op == IrOp::Strb) bus_.write8(address, std::uint8_t(value));
        else bus_.write16(address, std::uint16_t(value));
        if (!Simple && in_.mem_writeback) {
            s_.r[in_.mem_rn] = moved;
            if (in_.mem_rn == 15) return StepResult::Branched;
        }
        return StepResult::Continue;
    }

    u32 value;
    switch (op) {
    case IrOp::Ldr: value = ror32(bus_.read32(address & ~3u), (address & 3) * 8); break;
    case IrOp::Ldrb: value = bus_.read8(address); break;
    case IrOp::Ldrh:
        value = (address & 1) ? ror32(bus_.read16(address & ~1u), 8) : bus_.read16(address);
        break;
    case IrOp::Ldrsb: value = u32(std::int32_t(std::int8_t(bus_.read8(address)))); break;
    default:  // Ldrsh: an odd address loads the sign-extended byte
        value = (address & 1) ? u32(std::int32_t(std::int8_t(bus_.read8(address))))
                              : u32(std::int32_t(std::int16_t(bus_.read16(address))));
        break;
    }
    if constexpr (Simple) {
        s_.r[in_.rd] = value;
        return StepResult::Continue;
    }
    if (in_.mem_writeback && in_.mem_rn != in_.rd) s_.r[in_.mem_rn] = moved;
    if (in_.rd == 15) return write_pc_masked(value);
    s_.r[in_.rd] = value;
    if (in_.mem_writeback && in_.mem_rn == 15 && in_.mem_rn != in_.rd) return StepResult::Branched;
    return StepResult::Continue;
}

template <class B, class S>
StepResult Executor<B, S>::block_transfer(Cost& cost) {
    const bool load = in_.block_load;
    const std::uint8_t rn = in_.block_rn;
    const u32 base = s_.r[rn];
    const u32 list = in_.reg_list;

    if (list == 0) {
        // An empty list moves r15 alone and steps the base as for sixteen registers.
        u32 address;
        if (in_.block_up) address = in_.block_pre ? base + 4 : base;
        else address = in_.block_pre ? base - 64 : base - 60;
        const u32 final_base = in_.block_up ? base + 64 : base - 64;
        cost.b = bus_.access_cycles(address, 4, false);
        cost.e = address < 0x08000000u ? stall_extra(cost.b + (load ? 1 : 0)) : 0;
        if (load) {
            const u32 value = bus_.read32(address & ~3u);
            if (in_.block_writeback) s_.r[rn] = final_base;
            if (in_.block_user && !user_or_system_mode(mode_of(s_))) {
                if constexpr (!kBitFieldStatus<S>) return StepResult::NotImplemented;  // banked
                else {
                    Interpreter::exception_return(s_, value);
                    return StepResult::ExceptionReturn;
                }
            }
            s_.r[15] = value & ~1u;
            return StepResult::Branched;
        }
        bus_.write32(address & ~3u, stm_pc_value(in_));
        if (in_.block_writeback) {
            s_.r[rn] = final_base;
            if (rn == 15) return StepResult::Branched;
        }
        return StepResult::Continue;
    }

    const u32 n = u32(std::popcount(list));
    u32 address;
    if (in_.block_up) address = in_.block_pre ? base + 4 : base;
    else address = in_.block_pre ? base - 4 * n : base - 4 * n + 4;
    const u32 final_base = in_.block_up ? base + 4 * n : base - 4 * n;
    const u32 lowest = address;

    const bool loads_pc = load && (list & 0x8000u);
    const bool user_bank = in_.block_user && !loads_pc;
    const bool fiq = mode_of(s_) == kModeFiq;
    const bool banked_sp = bank_index(mode_of(s_)) != 0;
    // Storage of register r for this transfer (the User bank with S set).
    auto slot = [&](unsigned r) -> u32& {
        if (user_bank) {
            if (r >= 8 && r <= 12 && fiq) return s_.usr_r8_r12[r - 8];
            if (r == 13 && banked_sp) return s_.r13_bank[0];
            if (r == 14 && banked_sp) return s_.r14_bank[0];
        }
        return s_.r[r];
    };

    int b = 0;
    bool first = true;
    u32 pc_value = 0;
    const bool base_first = (list & ((1u << rn) - 1u)) == 0;
    for (u32 bits = list; bits; bits &= bits - 1) {
        const unsigned r = unsigned(std::countr_zero(bits));
        b += bus_.access_cycles(address, 4, !first);
        first = false;
        if (load) {
            const u32 value = bus_.read32(address & ~3u);
            if (r == 15) pc_value = value;
            else slot(r) = value;
        } else {
            u32 value;
            if (r == 15) value = stm_pc_value(in_);
            else if (r == rn && in_.block_writeback && !base_first) value = final_base;
            else value = slot(r);
            bus_.write32(address & ~3u, value);
        }
        address += 4;
    }
    cost.b = b;
    cost.e = lowest < 0x08000000u ? stall_extra(b + (load ? 1 : 0)) : 0;

    const bool base_loaded = load && (list & (1u << rn));
    if (loads_pc) {
        if (in_.block_user && !user_or_system_mode(mode_of(s_))) {
            // The base is written back in the mode the instruction ran in,
            // before the SPSR switches the banks; writing it afterwards would
            // overwrite the interrupted mode's stack pointer.
            if constexpr (!kBitFieldStatus<S>) return StepResult::NotImplemented;  // banked
            else {
                if (in_.block_writeback && !base_loaded) s_.r[rn] = final_base;
                Interpreter::exception_return(s_, pc_value);
                return StepResult::ExceptionReturn;
            }
        }
        if (in_.block_writeback && !base_loaded) s_.r[rn] = final_base;
        s_.r[15] = pc_value & ~1u;
        return StepResult::Branched;
    }
    if (in_.block_writeback && !base_loaded) {
        s_.r[rn] = final_base;
        if (rn == 15) return StepResult::Branched;
    }
    return StepResult::Continue;
}

template <class B, class S>
StepResult Executor<B, S>::swap(Cost& cost) {
    const u32 address = s_.r[in_.rn];
    const bool byte = in_.op == IrOp::Swpb;
    const int c = bus_.access_cycles(address, byte ? 1 : 4, false);
    cost.b = 2 * c;
    if (address < 0x08000000u) {
        const int first = stall_extra(c + 1);
        // The prefetch model can take more off than the two accesses cost.
        cost.e = std::max(first + stall_extra(c), -cost.b);
    }
    const u32 stored = s_.r[in_.rm];
    u32 old;
    if (byte) {
        old = bus_.read8(address);
        bus_.write8(address, std::uint8_t(stored));
    } else {
        old = ror32(bus_.read32(address & ~3u), (address & 3) * 8);
        bus_.write32(address & ~3u, stored);
    }
    s_.r[in_.rd] = old;
    return in_.rd == 15 ? StepResult::Branched : StepResult::Continue;
}

// One body per operation, out of line as before: the stepping loops inline
// the generic step.
template <class B, class S>
template <IrOp Op>
__attribute__((noinline)) StepResult Executor<B, S>::multiply(Cost& cost) {
    const u32 rm = s_.r[in_.rm];
    const u32 rs = s_.r[in_.rs];
    const u32 timing_operand = in_.thumb ? rm : rs;
    constexpr bool signed_rule = Op != IrOp::Umull && Op != IrOp::Umlal;
    constexpr u32 base = Op == IrOp::Mul ? 0 : Op == IrOp::Umlal || Op == IrOp::Smlal ? 2 : 1;
    cost.b = mul_wait_cycles(timing_operand, signed_rule, base);
    cost.e = stall_extra(cost.b);

    if constexpr (Op == IrOp::Mul || Op == IrOp::Mla) {
        u32 result = rm * rs;
        if constexpr (Op == IrOp::Mla) result += s_.r[in_.rn];
        s_.r[in_.rd] = result;
        if (in_.set_flags) set_nz(s_, result);
        return in_.rd == 15 ? StepResult::Branched : StepResult::Continue;
    } else {
        u64 product;
        if constexpr (Op == IrOp::Smull || Op == IrOp::Smlal)
            product = u64(std::int64_t(std::int32_t(rm)) * std::int64_t(std::int32_t(rs)));
        else
            product = u64(rm) * u64(rs);
        if constexpr (Op == IrOp::Umlal || Op == IrOp::Smlal) product += (u64(s_.r[in_.rd]) << 32) | s_.r[in_.rn];
        s_.r[in_.rn] = u32(product);
        s_.r[in_.rd] = u32(product >> 32);
        if (in_.set_flags) {
            set_nz_bits(s_, u32(product >> 63), product == 0);
        }
        return (in_.rd == 15 || in_.rn == 15) ? StepResult::Branched : StepResult::Continue;
    }
}

template <class B, class S>
StepResult Executor<B, S>::msr() {
    const u32 value = in_.op2.is_register ? s_.r[in_.op2.rm] : in_.op2.imm;
    const u32 mask = msr_field_mask(in_.psr_mask);
    if (in_.use_spsr) {
        u32& spsr = s_.spsr_bank[bank_index(s_.cpsr.mode)];
        spsr = ((spsr & ~mask) | (value & mask)) & kPsrWordMask;
        return StepResult::Continue;
    }
    const u32 old = cpsr_to_word(s_.cpsr);
    const u32 writable = s_.cpsr.mode == kModeUser ? (mask & 0xFF000000u) : mask;
    const CPSR next = cpsr_from_word((old & ~writable) | (value & writable));
    if (bank_index(next.mode) != bank_index(s_.cpsr.mode)) {
        change_mode(s_, next);
    } else {
        s_.cpsr = next;
        s_.thumb = next.t;
    }
    return StepResult::Continue;
}

// For each condition, bit f is set when it passes with the flag byte's low
// four bits f (N bit 0, Z bit 1, C bit 2, V bit 3).
constexpr std::array<std::uint16_t, 16> make_condition_table() {
    std::array<std::uint16_t, 16> table{};
    for (unsigned f = 0; f < 16; ++f) {
        const bool n = f & 1, z = f & 2, c = f & 4, v = f & 8;
        const bool passes[16] = {z,  !z, c, !c, n, !n, v, !v, c && !z, !c || z, n == v, n != v,
                                 !z && n == v, z || n != v, true, false};
        for (unsigned cond = 0; cond < 16; ++cond)
            if (passes[cond]) table[cond] = std::uint16_t(table[cond] | (1u << f));
    }
    return table;
}
inline constexpr std::array<std::uint16_t, 16> kConditionTable = make_condition_table();

inline bool condition_holds(Cond cond, const CPSR& p) {
    const unsigned c = unsigned(cond);
    if (c > 15) return false;
    return (kConditionTable[c] >> (flag_byte(p) & 15u)) & 1;
}

// The same table indexed by the status word's top four bits (N bit 3, Z
// bit 2, C bit 1, V bit 0).
constexpr std::array<std::uint16_t, 16> make_word_condition_table() {
    std::array<std::uint16_t, 16> table{};
    for (unsigned cond = 0; cond < 16; ++cond)
        for (unsigned w = 0; w < 16; ++w) {
            const unsigned f = (w >> 3 & 1u) | (w >> 1 & 2u) | (w << 1 & 4u) | (w << 3 & 8u);
            if ((kConditionTable[cond] >> f) & 1) table[cond] = std::uint16_t(table[cond] | (1u << w));
        }
    return table;
}
inline constexpr std::array<std::uint16_t, 16> kWordConditionTable = make_word_condition_table();

inline bool condition_holds(Cond cond, const CPUState& s) { return condition_holds(cond, s.cpsr); }
template <class S>
inline bool condition_holds(Cond cond, const S& s) {
    const unsigned c = unsigned(cond);
    if (c > 15) return false;
    return (kWordConditionTable[c] >> (s.status() >> 28)) & 1;
}

constexpr bool writes_pc_by_branch(IrOp op) {
    switch (op) {
    case IrOp::B: case IrOp::Bl: case IrOp::Bx: case IrOp::Blx: case IrOp::BlHi: case IrOp::BlLo:
        return true;
    default:
        return false;
    }
}


// Where the wait of a code fetch sits among the wait table's bytes (its
// n16, s16, n32 and s32 arrays of 16 regions, in that order), or
// kNoCodeWait past the last region, where a fetch waits 0.
inline constexpr std::uint8_t kNoCodeWait = 0xFF;
constexpr std::uint8_t code_wait_index(u32 pc, bool thumb, bool sequential) {
    const u32 r = pc >> 24;
    if (r > 15) return kNoCodeWait;
    return std::uint8_t((thumb ? 0u : 32u) + (sequential ? 16u : 0u) + r);
}

// The parts of an instruction's step and cycle count that depend on its
// decoding alone, so a caller that keeps decoded instructions works them
// out once.
struct StepPlan {
    std::uint8_t size = 4;  // how far the pc moves on: 2 in Thumb
    std::uint8_t base = 1;  // the operation's base, +1 for a register-specified shift
    bool next_nonsequential = false;
    bool branch_op = false;  // writes r15 as a branch (no pipeline refill extra)
    // code_wait_index of the fetch after it, and of a sequential one.
    std::uint8_t next_wait = kNoCodeWait;
    std::uint8_t seq_wait = kNoCodeWait;
    std::uint8_t pc_region = 0;   // pc >> 24
    std::uint32_t next_fetch = 0;  // the fetch the pipeline makes while it runs: pc + 4 in Thumb, + 8 in ARM
};

inline StepPlan plan_of(const Instr& in) {
    StepPlan p;
    p.size = in.thumb ? 2 : 4;
    p.base = std::uint8_t(instr_cycle_base(in.op) + (in.op2.is_register && in.op2.shift_by_register ? 1 : 0));
    p.next_nonsequential = next_fetch_nonsequential(in.op);
    p.branch_op = writes_pc_by_branch(in.op);
    p.next_wait = code_wait_index(in.pc, in.thumb, !p.next_nonsequential);
    p.seq_wait = code_wait_index(in.pc, in.thumb, true);
    p.pc_region = std::uint8_t(in.pc >> 24);
    p.next_fetch = in.pc + (in.thumb ? 4u : 8u);
    return p;
}

// The wait of a fetch at the instruction's own address: from the planned
// table index when the bus can read its table, else asked.
template <class B>
inline int planned_code_wait(const B& bus, const Instr& in, std::uint8_t index, bool sequential) {
    if constexpr (requires { bus.code_wait_at(index); }) return bus.code_wait_at(index);
    else return bus.code_wait(in.pc, in.thumb, sequential);
}

// The same for an instruction in regions 0-15 (the only ones step_fn_of
// hands a table's own steps), where every planned index is the table's:
// the bus may then read it with no test for kNoCodeWait.
template <bool InRegion, class B>
inline int planned_wait(const B& bus, const Instr& in, std::uint8_t index, bool sequential) {
    if constexpr (InRegion && requires { bus.region_code_wait_at(index); }) return bus.region_code_wait_at(index);
    else return planned_code_wait(bus, in, index, sequential);
}

// A step whose condition fails: the pc moves on and the fetch after it is
// sequential.
template <bool InRegion = false, class B>
inline __attribute__((always_inline)) u32 skip_cycles(const B& bus, const Instr& in, const StepPlan& plan) {
    return 1 + u32(planned_wait<InRegion>(bus, in, plan.seq_wait, true));
}
template <bool InRegion = false, class B, class S>
inline __attribute__((always_inline)) StepResult skip_step(S& s, const B& bus, const Instr& in, const StepPlan& plan,
                                                           std::uint32_t* cycles) {
    if (cycles) *cycles = skip_cycles<InRegion>(bus, in, plan);
    s.r[15] += plan.size;
    return StepResult::Continue;
}

// The cycle count of an operation whose body ran, once the pc is moved on
// or written.
// Base, where not -1, is plan.base known when the step is compiled.
template <bool InRegion = false, int Base = -1, class B, class S>
inline __attribute__((always_inline)) u32 step_cycles(const S& s, const B& bus, const Instr& in, const StepPlan& plan,
                                                      bool pc_written, const Cost& cost, bool branch_op) {
    int total = (Base < 0 ? plan.base : Base) + cost.b + cost.e;
    if (pc_written && !branch_op) total += 2;
    total += planned_wait<InRegion>(bus, in, plan.next_wait, !plan.next_nonsequential);
    if (pc_written) {
        total += bus.code_wait(s.r[15], thumb_of(s), false);
        total += bus.code_wait(s.r[15], thumb_of(s), true);
    }
    return u32(total);
}

// After an operation's body ran: the pc moves on unless it was written, and
// the cycle count is put together.
// Op, where known, is the instruction's operation (plan.branch_op is then
// a constant).
template <bool InRegion = false, IrOp Op = IrOp::Und, class B, class S>
inline __attribute__((always_inline)) StepResult finish_step(S& s, const B& bus, const Instr& in, const StepPlan& plan,
                                                             StepResult result, const Cost& cost,
                                                             std::uint32_t* cycles) {
    if (result == StepResult::NotImplemented) {
        if (cycles) *cycles = 1;
        return result;
    }
    const bool pc_written = result != StepResult::Continue;
    if (!pc_written) s.r[15] += plan.size;
    const bool branch_op = Op == IrOp::Und ? plan.branch_op : writes_pc_by_branch(Op);
    if (cycles) *cycles = step_cycles<InRegion>(s, bus, in, plan, pc_written, cost, branch_op);
    return result;
}

// One instruction on any bus type: a final bus class lets every access and
// cycle query inline. Forced into each stepping loop (with the operation
// switch and the operand shifter): their call frames cost more than most
// instructions' own work.
template <class B, class S>
inline __attribute__((always_inline)) StepResult step_on(S& s, B& bus, const Instr& in, const StepPlan& plan,
                                                         std::uint32_t* cycles) {
    if (in.cond != Cond::Al && !condition_holds(in.cond, s)) return skip_step(s, bus, in, plan, cycles);
    if (in.is_undefined) {
        if (cycles) *cycles = 1;
        return StepResult::Undefined;
    }
    if (in.op == IrOp::Swi) {
        if (cycles) *cycles = 3 + u32(planned_code_wait(bus, in, plan.seq_wait, true));
        return StepResult::SoftwareInterrupt;
    }

    Cost cost;
    Executor<B, S> exec(s, bus, in);
    const StepResult result = exec.run(cost);
    return finish_step(s, bus, in, plan, result, cost, cycles);
}

// A table's step answers its status and cycle count together, each in a
// register of its own (two eightbytes), so the caller's count never goes
// through memory and needs no unpacking.
struct StepOut {
    StepResult status;
    std::uint64_t cycles;  // a step's count, held at the register's width
};

// Steps chosen once per decoded instruction, in place of the operation
// switch: one per operation, and for data processing with no r15 operand and
// no register-specified shift one per operand form with the r15 and shift
// checks folded away. Each gives exactly what step_on gives for the
// instructions step_fn_of hands it.
template <class B, class S>
using StepFn = StepOut (*)(S& s, B& bus, const Instr& in, const StepPlan& plan);

template <class B, class S>
inline __attribute__((always_inline)) StepResult generic_step(S& s, B& bus, const Instr& in, const StepPlan& plan,
                                                              std::uint32_t* cycles) {
    return step_on(s, bus, in, plan, cycles);
}

// An operation whose condition passed.
template <class B, class S, IrOp Op>
inline __attribute__((always_inline)) StepResult run_step(S& s, B& bus, const Instr& in, const StepPlan& plan,
                                                          std::uint32_t* cycles) {
    Cost cost;
    Executor<B, S> exec(s, bus, in);
    return finish_step<true, Op>(s, bus, in, plan, exec.template run_op<Op, true>(cost), cost, cycles);
}

// A single transfer whose condition passed, at its address.
template <class B, class S, IrOp Op, bool Simple>
inline __attribute__((always_inline)) StepResult transfer_step_at(S& s, B& bus, const Instr& in, const StepPlan& plan,
                                                                  TransferAddress at, std::uint32_t* cycles) {
    Cost cost;
    Executor<B, S> exec(s, bus, in);
    return finish_step<true, Op>(s, bus, in, plan, exec.template transfer_at<Op, Simple>(cost, at), cost, cycles);
}

// Any operation but Swi, of a defined instruction.
template <class B, class S, IrOp Op>
inline __attribute__((always_inline)) StepResult op_step(S& s, B& bus, const Instr& in, const StepPlan& plan,
                                                         std::uint32_t* cycles) {
    if (in.cond != Cond::Al && !condition_holds(in.cond, s)) return skip_step<true>(s, bus, in, plan, cycles);
    return run_step<B, S, Op>(s, bus, in, plan, cycles);
}

// Single transfers with rd and rn below r15, pre-indexed with no writeback,
// by an immediate or (RegOffset) an unshifted register below r15.
template <class B, class S, IrOp Op, bool RegOffset>
inline __attribute__((always_inline)) StepResult simple_transfer_step(S& s, B& bus, const Instr& in,
                                                                      const StepPlan& plan, std::uint32_t* cycles) {
    if (in.cond != Cond::Al && !condition_holds(in.cond, s)) return skip_step<true>(s, bus, in, plan, cycles);
    return transfer_step_at<B, S, Op, true>(s, bus, in, plan, simple_transfer_address<RegOffset>(s, in), cycles);
}

// The second operand of a data-processing form: an immediate, or a register
// shifted by an immediate of ShiftType (form - 1).
enum class Operand2 : std::uint8_t { Imm, Lsl, Lsr, Asr, Ror, Rrx };
inline constexpr unsigned kOperand2Forms = 6;

// What a table step knows of its instruction's condition and set when it is
// chosen: AnyCond tests the condition and moves the pc by plan.size; the
// other two are for the condition Al alone, in ARM and in Thumb.
enum class Place : std::uint8_t { AnyCond, ArmAlways, ThumbAlways };
inline constexpr unsigned kPlaces = 3;
inline Place place_of(const Instr& in) {
    if (in.cond != Cond::Al) return Place::AnyCond;
    return in.thumb ? Place::ThumbAlways : Place::ArmAlways;
}
template <Place P, class S>
inline __attribute__((always_inline)) bool place_condition_fails(const Instr& in, const S& s) {
    return P == Place::AnyCond && in.cond != Cond::Al && !condition_holds(in.cond, s);
}
template <Place P>
inline __attribute__((always_inline)) u32 place_size(const StepPlan& plan) {
    return P == Place::ArmAlways ? 4u : P == Place::ThumbAlways ? 2u : plan.size;
}

// The pc and cycle count after a data-processing form (whose plan.base is
// the operation's: it has no register shift).
template <IrOp Op, Place P, class B, class S>
inline __attribute__((always_inline)) StepResult dp_next(S& s, const B& bus, const Instr& in, const StepPlan& plan,
                                                         std::uint32_t* cycles) {
    s.r[15] += place_size<P>(plan);
    if (cycles)
        *cycles = u32(instr_cycle_base(Op)) + u32(planned_wait<true>(bus, in, plan.next_wait, !plan.next_nonsequential));
    return StepResult::Continue;
}

// Data processing with rd, rn and rm all below r15 and no register shift:
// nothing writes the pc, so the step goes on to the next instruction.
template <class B, class S, IrOp Op, Operand2 F, bool SetFlags, Place P>
inline __attribute__((always_inline)) StepResult dp_step(S& s, B& bus, const Instr& in, const StepPlan& plan,
                                                         std::uint32_t* cycles) {
    if (place_condition_fails<P>(in, s)) return skip_step<true>(s, bus, in, plan, cycles);
    if constexpr (SetFlags && kHostShiftNzc<S, Op, F>) {
        if (in.op2.shift_amount != 0) {
            constexpr std::uint8_t kType = std::uint8_t(unsigned(F) - 1);
            const AluNzcv r = shift_nzc<kType>(s.r[in.op2.rm], in.op2.shift_amount);
            s.r[in.rd] = r.result;
            s.status() = (s.status() & 0x1FFFFFFFu) | r.nzcv;
            return dp_next<Op, P>(s, bus, in, plan, cycles);
        }
    }
    const u32 c = carry_flag(s);
    Shifted sh;
    if constexpr (F == Operand2::Imm) sh = {in.op2.imm, in.op2.imm_carry == kImmCarryKeep ? c : in.op2.imm_carry};
    else sh = shift_by_immediate(s.r[in.op2.rm], std::uint8_t(unsigned(F) - 1), in.op2.shift_amount, c);
    if constexpr (SetFlags && kHostNzcv<S, Op>) {
        const AluNzcv r = alu_nzcv<Op>(s.r[in.rn], sh.value);
        if constexpr (!kCompareOp<Op>) s.r[in.rd] = r.result;
        s.status() = (s.status() & 0x0FFFFFFFu) | r.nzcv;
    } else {
        const Alu r = alu<Op>(s.r[in.rn], sh.value, c);
        if constexpr (!kCompareOp<Op>) s.r[in.rd] = r.result;
        if constexpr (SetFlags) set_alu_flags(s, r, sh.carry);
    }
    return dp_next<Op, P>(s, bus, in, plan, cycles);
}

// One of the steps above as a table holds it.
template <class B, class S, StepResult (*Body)(S&, B&, const Instr&, const StepPlan&, std::uint32_t*)>
StepOut table_step(S& s, B& bus, const Instr& in, const StepPlan& plan) {
    std::uint32_t cycles;
    const StepResult status = Body(s, bus, in, plan, &cycles);
    return {status, cycles};
}

// A single transfer on a bus with a view, answering as a table's step:
// where the view does not take the address, or its prefetch answer is not
// a common case, the bus runs the whole step (before any side effect), as a
// tail call with the step's own arguments, so the view's path keeps no frame.
template <class B, class S, IrOp Op>
__attribute__((noinline)) StepOut bus_transfer_step(S& s, B& bus, const Instr& in, const StepPlan& plan) {
    std::uint32_t cycles;
    const StepResult status = run_step<B, S, Op>(s, bus, in, plan, &cycles);
    return {status, cycles};
}

// Form 0 takes the address as op_step does, 1 and 2 as simple_transfer_step
// does by an immediate and by a register. P and Cart are fixed by the
// decoding: what is known of the condition and set, and whether the pc is in
// cartridge space, the only place the prefetcher counts; the operation's
// base is plan.base (no transfer has a register-shifted operand). One body,
// answering each return on its own: an inlined helper's answer would be
// merged into one before the return, and the calls would no longer be tail
// calls.
template <class B, class S, IrOp Op, unsigned Form, Place P, bool Cart>
StepOut view_transfer_step(S& s, B& bus, const Instr& in, const StepPlan& plan) {
    if (place_condition_fails<P>(in, s)) {
        s.r[15] += place_size<P>(plan);
        return {StepResult::Continue, skip_cycles<true>(bus, in, plan)};
    }
    constexpr bool simple = Form != 0;
    TransferAddress at;
    if constexpr (simple) at = simple_transfer_address<Form == 2>(s, in);
    else at = transfer_address(s, in);
    using View = typename PlainTransferView<B>::type;
    if (!View::takes(at.address, kLoadOp<Op>)) return bus_transfer_step<B, S, Op>(s, bus, in, plan);
    View view(bus);
    Cost cost;
    cost.b = view.access_cycles(at.address, kTransferWidth<Op>, false);
    if (Cart && at.address < 0x08000000u) {
        const int w = cost.b + (kLoadOp<Op> ? 1 : 0);
        int stall;
        if (!view.prefetch_stall_in_cart(w, plan.pc_region, plan.next_fetch, stall))
            return bus_transfer_step<B, S, Op>(s, bus, in, plan);
        // b + (stall - w) summed once: the access cost need not stay live.
        cost.b = stall - (kLoadOp<Op> ? 1 : 0);
    }
    Executor<View, S> exec(s, view, in);
    const StepResult status = exec.template transfer_access<Op, simple>(at);
    if (status == StepResult::NotImplemented) return {status, 1};
    const bool pc_written = status != StepResult::Continue;
    if (!pc_written) s.r[15] += place_size<P>(plan);
    return {status,
            step_cycles<true, instr_cycle_base(Op)>(s, view, in, plan, pc_written, cost, writes_pc_by_branch(Op))};
}

// The view steps of one operation and form, indexed by place * 2 + Cart.
template <class B, class S, IrOp Op, unsigned Form, std::size_t... I>
constexpr std::array<StepFn<B, S>, sizeof...(I)> view_transfer_places(std::index_sequence<I...>) {
    return {&view_transfer_step<B, S, Op, Form, Place(I / 2), (I % 2) != 0>...};
}
// Indexed by operation - Ldr, then form.
template <class B, class S, std::size_t... Op>
constexpr std::array<std::array<std::array<StepFn<B, S>, 2 * kPlaces>, 3>, sizeof...(Op)> view_transfer_table(
    std::index_sequence<Op...>) {
    constexpr auto kIndex = std::make_index_sequence<2 * kPlaces>{};
    return {std::array<std::array<StepFn<B, S>, 2 * kPlaces>, 3>{
        view_transfer_places<B, S, IrOp(unsigned(IrOp::Ldr) + Op), 0>(kIndex),
        view_transfer_places<B, S, IrOp(unsigned(IrOp::Ldr) + Op), 1>(kIndex),
        view_transfer_places<B, S, IrOp(unsigned(IrOp::Ldr) + Op), 2>(kIndex)}...};
}

template <class B, class S, std::size_t... I>
constexpr std::array<StepFn<B, S>, sizeof...(I)> op_step_table(std::index_sequence<I...>) {
    return {&table_step<B, S, &op_step<B, S, IrOp(I)>>...};
}

// Indexed by operation - And, then (operand form * 2 + S bit) * kPlaces + place.
template <class B, class S, IrOp Op, std::size_t... I>
constexpr std::array<StepFn<B, S>, sizeof...(I)> dp_forms_of(std::index_sequence<I...>) {
    return {&table_step<B, S,
                        &dp_step<B, S, Op, Operand2(I / kPlaces / 2), (I / kPlaces % 2) != 0, Place(I % kPlaces)>>...};
}
template <class B, class S, std::size_t... Op>
constexpr std::array<std::array<StepFn<B, S>, 2 * kOperand2Forms * kPlaces>, sizeof...(Op)> dp_step_table(
    std::index_sequence<Op...>) {
    return {dp_forms_of<B, S, IrOp(unsigned(IrOp::And) + Op)>(
        std::make_index_sequence<2 * kOperand2Forms * kPlaces>{})...};
}

// Indexed by operation - Ldr, then RegOffset.
template <class B, class S, std::size_t... Op>
constexpr std::array<std::array<StepFn<B, S>, 2>, sizeof...(Op)> simple_transfer_table(std::index_sequence<Op...>) {
    return {std::array<StepFn<B, S>, 2>{
        &table_step<B, S, &simple_transfer_step<B, S, IrOp(unsigned(IrOp::Ldr) + Op), false>>,
        &table_step<B, S, &simple_transfer_step<B, S, IrOp(unsigned(IrOp::Ldr) + Op), true>>}...};
}

template <class B, class S>
StepFn<B, S> step_fn_of(const Instr& in) {
    static constexpr auto kOps = op_step_table<B, S>(std::make_index_sequence<kIrOpCount>{});
    static constexpr auto kDp =
        dp_step_table<B, S>(std::make_index_sequence<unsigned(IrOp::Mvn) - unsigned(IrOp::And) + 1>{});
    const unsigned op = unsigned(in.op);
    // Past region 15 a fetch's planned index is kNoCodeWait, which the
    // table's own steps do not test for.
    if (in.is_undefined || in.op == IrOp::Swi || op >= unsigned(kIrOpCount) || (in.pc >> 24) > 15)
        return &table_step<B, S, &generic_step<B, S>>;
    const Op2& o = in.op2;
    const bool dp = op >= unsigned(IrOp::And) && op <= unsigned(IrOp::Mvn);
    if (dp && in.rd != 15 && in.rn != 15 && !(o.is_register && (o.rm == 15 || o.shift_by_register)) &&
        o.shift <= kShiftRrx) {
        const unsigned form = o.is_register ? 1u + o.shift : 0u;
        return kDp[op - unsigned(IrOp::And)][(form * 2 + (in.set_flags ? 1 : 0)) * kPlaces + unsigned(place_of(in))];
    }
    constexpr auto kTransferOps = std::make_index_sequence<unsigned(IrOp::Ldrsh) - unsigned(IrOp::Ldr) + 1>{};
    const bool transfer = op >= unsigned(IrOp::Ldr) && op <= unsigned(IrOp::Ldrsh);
    const bool simple = transfer && in.mem_rn != 15 && in.rd != 15 && in.mem_pre && !in.mem_writeback &&
                        (!in.mem_reg_offset || (in.mem_rm < 15 && in.mem_shift == kShiftLsl && in.mem_shift_amount == 0));
    if constexpr (HasPlainTransferView<B>) {
        static constexpr auto kViews = view_transfer_table<B, S>(kTransferOps);
        if (transfer && !(o.is_register && o.shift_by_register)) {
            const unsigned form = simple ? (in.mem_reg_offset ? 2u : 1u) : 0u;
            const bool cart = (in.pc >> 24) - 8u <= 5u;
            return kViews[op - unsigned(IrOp::Ldr)][form][unsigned(place_of(in)) * 2 + (cart ? 1u : 0u)];
        }
    } else {
        static constexpr auto kTransfers = simple_transfer_table<B, S>(kTransferOps);
        if (simple) return kTransfers[op - unsigned(IrOp::Ldr)][in.mem_reg_offset ? 1 : 0];
    }
    return kOps[op];
}

template <class B>
inline __attribute__((always_inline)) StepResult step_on(CPUState& s, B& bus, const Instr& in, std::uint32_t* cycles) {
    return step_on(s, bus, in, plan_of(in), cycles);
}

}  // namespace armv4t::core
