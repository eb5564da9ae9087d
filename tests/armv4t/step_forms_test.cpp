// The steps picked once per decoded instruction (step_fn_of) against the
// generic walk (step_on): same result, registers, status, memory, bus calls
// in the same order, and cycles, on random instructions in random states.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "armv4t/arm_decode.h"
#include "armv4t/arm_ir.h"
#include "armv4t/interpreter/interpreter_core.h"
#include "armv4t/thumb_decode.h"
#include "armv4t/tools/flat_bus.h"

namespace {

using armv4t::CPUState;
using armv4t::Instr;
using armv4t::StepResult;

// Flat memory that logs every call the step makes, with timing that depends
// on the address so a wrong address or query shows in the cycles too.
class LoggingBus final : public armv4t::FlatBus {
public:
    LoggingBus() : FlatBus(std::vector<std::uint8_t>(4096, 0x5A)) {}

    std::uint8_t read8(std::uint32_t a) override { return std::uint8_t(note('r', a, FlatBus::read8(a))); }
    std::uint16_t read16(std::uint32_t a) override { return std::uint16_t(note('h', a, FlatBus::read16(a))); }
    std::uint32_t read32(std::uint32_t a) override { return note('w', a, FlatBus::read32(a)); }
    void write8(std::uint32_t a, std::uint8_t v) override { FlatBus::write8(a, std::uint8_t(note('R', a, v))); }
    void write16(std::uint32_t a, std::uint16_t v) override { FlatBus::write16(a, std::uint16_t(note('H', a, v))); }
    void write32(std::uint32_t a, std::uint32_t v) override { FlatBus::write32(a, note('W', a, v)); }
    int access_cycles(std::uint32_t a, std::uint8_t width, bool s) const override {
        return int((a >> 24) & 3) + width + (s ? 0 : 2);
    }
    int code_wait(std::uint32_t a, bool thumb, bool s) const override {
        return int((a >> 24) & 7) + (thumb ? 1 : 0) + (s ? 0 : 3);
    }
    int prefetch_stall(int cycles, std::uint32_t pc, bool thumb) override {
        log.push_back({'s', pc, std::uint32_t(cycles)});
        return cycles - int((pc >> 1) & 3) - (thumb ? 1 : 0);
    }

    // One bus call: its kind (r h w reads, R H W writes, s a prefetch-model
    // question), address and value.
    struct Call {
        char kind;
        std::uint32_t address;
        std::uint32_t value;
        bool operator==(const Call&) const = default;
    };
    std::vector<Call> log;

private:
    std::uint32_t note(char kind, std::uint32_t a, std::uint32_t v) {
        log.push_back({kind, a, v});
        return v;
    }
};

// A state that keeps the status as its word, as the runtime's record does.
struct WordCpu {
    std::uint32_t r[16] = {};
    std::uint32_t r13_bank[6] = {};
    std::uint32_t r14_bank[6] = {};
    std::uint32_t usr_r8_r12[5] = {};
    std::uint32_t word = 0x1F;
    std::uint32_t& status() { return word; }
    const std::uint32_t& status() const { return word; }
};

struct Outcome {
    StepResult result;
    std::uint32_t cycles;
    std::vector<std::uint32_t> regs;
    std::vector<LoggingBus::Call> log;
    std::vector<std::uint32_t> memory;

    bool operator==(const Outcome&) const = default;
};

std::vector<std::uint32_t> regs_of(const WordCpu& s) {
    std::vector<std::uint32_t> v(s.r, s.r + 16);
    v.push_back(s.word);
    return v;
}
std::vector<std::uint32_t> regs_of(const CPUState& s) {
    std::vector<std::uint32_t> v(s.r, s.r + 16);
    v.push_back(armv4t::cpsr_to_word(s.cpsr));
    v.push_back(s.thumb);
    for (std::uint32_t x : s.r13_bank) v.push_back(x);
    for (std::uint32_t x : s.r14_bank) v.push_back(x);
    for (std::uint32_t x : s.usr_r8_r12) v.push_back(x);
    for (std::uint32_t x : s.fiq_r8_r12) v.push_back(x);
    for (std::uint32_t x : s.spsr_bank) v.push_back(x);
    return v;
}

// The work RAM words the random registers point at.
std::vector<std::uint32_t> memory_of(LoggingBus& bus) {
    std::vector<std::uint32_t> v;
    for (std::uint32_t a = 0x03000000u; a < 0x03000400u; a += 4) v.push_back(bus.FlatBus::read32(a));
    return v;
}

// Each side keeps its own bus from one instruction to the next: while the
// two agree, so do their memories.
template <class S>
Outcome run(S s, const Instr& in, bool forms, LoggingBus& bus) {
    bus.log.clear();
    const armv4t::core::StepPlan plan = armv4t::core::plan_of(in);
    std::uint32_t cycles = 0;
    StepResult result;
    if (forms) {
        const armv4t::core::StepOut out = armv4t::core::step_fn_of<LoggingBus, S>(in)(s, bus, in, plan);
        result = out.status;
        cycles = out.cycles;
    } else {
        result = armv4t::core::step_on(s, bus, in, plan, &cycles);
    }
    return {result, cycles, regs_of(s), bus.log, memory_of(bus)};
}

// Registers mostly inside the logged work RAM (aligned or not), some r15
// and some anything at all.
std::uint32_t random_reg(std::mt19937& rng) {
    switch (rng() % 4) {
    case 0: return rng();
    case 1: return rng() % 32;
    default: return 0x03000100u + rng() % 0x200u;
    }
}

template <class S>
void fill(S& s, std::mt19937& rng, std::uint32_t pc, bool thumb, std::uint32_t status);

template <>
void fill(WordCpu& s, std::mt19937& rng, std::uint32_t pc, bool thumb, std::uint32_t status) {
    for (auto& r : s.r) r = random_reg(rng);
    s.r[15] = pc;
    s.word = status | (thumb ? 0x20u : 0u);
}

template <>
void fill(CPUState& s, std::mt19937& rng, std::uint32_t pc, bool thumb, std::uint32_t status) {
    for (auto& r : s.r) r = random_reg(rng);
    for (auto& r : s.r13_bank) r = random_reg(rng);
    for (auto& r : s.r14_bank) r = random_reg(rng);
    for (auto& r : s.usr_r8_r12) r = random_reg(rng);
    for (auto& r : s.fiq_r8_r12) r = random_reg(rng);
    for (auto& r : s.spsr_bank) r = (rng() & 0xF00000C0u) | 0x13u;
    s.r[15] = pc;
    s.cpsr = armv4t::cpsr_from_word(status | (thumb ? 0x20u : 0u));
    s.thumb = thumb;
}

template <class S>
void check_many(bool thumb, std::uint32_t seed) {
    std::mt19937 rng(seed);
    const std::uint32_t modes[] = {0x10, 0x1F, 0x12, 0x13, 0x11};
    int compared = 0;
    LoggingBus generic_bus;
    LoggingBus form_bus;
    for (int i = 0; i < 40000; ++i) {
        const std::uint32_t pc = (rng() % 2 ? 0x08000100u : 0x03000040u) + (rng() % 64) * (thumb ? 2 : 4);
        const std::uint32_t word = thumb ? rng() & 0xFFFFu : rng();
        Instr in = thumb ? armv4t::ThumbDecoder::decode(std::uint16_t(word), pc) : armv4t::ArmDecoder::decode(word, pc);
        // Every third ARM word runs unconditionally, so the bodies run often.
        if (!thumb && i % 3 == 0) in = armv4t::ArmDecoder::decode((word & 0x0FFFFFFFu) | 0xE0000000u, pc);
        // A word state holds no banks: such instructions never step on one.
        if constexpr (!std::is_same_v<S, CPUState>)
            if (armv4t::uses_banked_state(in)) continue;
        S s{};
        fill(s, rng, pc, thumb, (rng() & 0xF0000000u) | modes[rng() % 5] | (rng() & 0xC0u));
        const Outcome generic = run(s, in, false, generic_bus);
        const Outcome form = run(s, in, true, form_bus);
        ASSERT_TRUE(form == generic) << (thumb ? "thumb " : "arm ") << std::hex << word << " at " << pc << ": "
                                     << armv4t::format_ir(in) << " (result " << int(form.result) << " vs "
                                     << int(generic.result) << ", cycles " << std::dec << form.cycles << " vs "
                                     << generic.cycles << ")";
        ++compared;
    }
    EXPECT_GT(compared, 20000);
}

TEST(StepForms, GiveWhatTheGenericWalkGivesOnAWordState) {
    check_many<WordCpu>(false, 1);
    check_many<WordCpu>(true, 2);
}

TEST(StepForms, GiveWhatTheGenericWalkGivesOnTheInterpretersState) {
    check_many<CPUState>(false, 3);
    check_many<CPUState>(true, 4);
}

// The word state writes its flags with its own arithmetic: on the same
// registers and status it must end as the interpreter's state does.
void check_word_against_bit_fields(bool thumb, std::uint32_t seed) {
    std::mt19937 rng(seed);
    int compared = 0;
    LoggingBus word_bus;
    LoggingBus field_bus;
    for (int i = 0; i < 40000; ++i) {
        const std::uint32_t pc = 0x08000100u + (rng() % 64) * (thumb ? 2 : 4);
        const std::uint32_t word = thumb ? rng() & 0xFFFFu : (rng() & 0x0FFFFFFFu) | (i % 2 ? 0xE0000000u : rng());
        const Instr in = thumb ? armv4t::ThumbDecoder::decode(std::uint16_t(word), pc) : armv4t::ArmDecoder::decode(word, pc);
        if (armv4t::uses_banked_state(in)) continue;
        CPUState fields{};
        fill(fields, rng, pc, thumb, (rng() & 0xF0000000u) | 0x1Fu);
        WordCpu w{};
        for (int r = 0; r < 16; ++r) w.r[r] = fields.r[r];
        w.word = armv4t::cpsr_to_word(fields.cpsr);
        const Outcome a = run(fields, in, true, field_bus);
        const Outcome b = run(w, in, true, word_bus);
        const std::vector<std::uint32_t> field_regs(a.regs.begin(), a.regs.begin() + 17);
        ASSERT_EQ(b.regs, field_regs) << (thumb ? "thumb " : "arm ") << std::hex << word << ": " << armv4t::format_ir(in);
        ASSERT_EQ(b.cycles, a.cycles);
        ASSERT_EQ(b.log, a.log);
        ++compared;
    }
    EXPECT_GT(compared, 30000);
}

TEST(StepForms, LeaveAWordStateAsTheyLeaveTheInterpretersState) {
    check_word_against_bit_fields(false, 5);
    check_word_against_bit_fields(true, 6);
}

// N Z C V at the edges of add and subtract, and N Z C of logical forms, as
// a word state's steps leave them: the rest of the status word stays.
TEST(StepForms, SetEveryFlagCombinationOnAWordState) {
    struct Row {
        std::uint32_t word;  // r0 = r1 op r2 (compares write no r0)
        std::uint32_t a, b;
        std::uint32_t result;
        std::uint32_t nzcv;  // bits 3..0
    };
    constexpr std::uint32_t kAdds = 0xE0910002u, kSubs = 0xE0510002u, kRsbs = 0xE0710002u;
    constexpr std::uint32_t kCmp = 0xE1510002u, kCmn = 0xE1710002u;
    constexpr std::uint32_t kMovs = 0xE1B00001u, kMovsLsl1 = 0xE1B00081u, kAnds = 0xE0110002u;
    constexpr std::uint32_t kMovsLsr1 = 0xE1B000A1u, kMovsAsr31 = 0xE1B00FC1u;
    const Row rows[] = {
        {kAdds, 0, 0, 0, 0b0100},
        {kAdds, 1, 1, 2, 0b0000},
        {kAdds, 0x7FFFFFFFu, 1, 0x80000000u, 0b1001},
        {kAdds, 0xFFFFFFFFu, 1, 0, 0b0110},
        {kAdds, 0x80000000u, 0x80000000u, 0, 0b0111},
        {kAdds, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFEu, 0b1010},
        {kAdds, 0x80000000u, 0xFFFFFFFFu, 0x7FFFFFFFu, 0b0011},
        {kAdds, 0x000000FFu, 0x00000001u, 0x100u, 0b0000},
        {kSubs, 5, 3, 2, 0b0010},
        {kSubs, 3, 5, 0xFFFFFFFEu, 0b1000},
        {kSubs, 5, 5, 0, 0b0110},
        {kSubs, 0, 1, 0xFFFFFFFFu, 0b1000},
        {kSubs, 0x80000000u, 1, 0x7FFFFFFFu, 0b0011},
        {kSubs, 0x7FFFFFFFu, 0xFFFFFFFFu, 0x80000000u, 0b1001},
        {kSubs, 0x10u, 0x01u, 0x0Fu, 0b0010},
        {kRsbs, 3, 5, 2, 0b0010},
        {kRsbs, 5, 3, 0xFFFFFFFEu, 0b1000},
        {kRsbs, 1, 0x80000000u, 0x7FFFFFFFu, 0b0011},
        {kCmp, 0x80000000u, 0x80000000u, 0, 0b0110},
        {kCmp, 0, 0x80000000u, 0, 0b1001},
        {kCmn, 0xFFFFFFFFu, 1, 0, 0b0110},
        {kCmn, 0x7FFFFFFFu, 0x7FFFFFFFu, 0, 0b1001},
        // Logical forms: C from the shifter (kept by a plain register), V kept.
        {kMovs, 0, 0, 0, 0b0100},
        {kMovs, 0x80000000u, 0, 0x80000000u, 0b1000},
        {kMovs, 3, 0, 3, 0b0000},
        {kMovsLsl1, 0x80000000u, 0, 0, 0b0110},
        {kMovsLsl1, 0xC0000000u, 0, 0x80000000u, 0b1010},
        {kMovsLsr1, 1, 0, 0, 0b0110},
        {kMovsLsr1, 0x80000000u, 0, 0x40000000u, 0b0000},
        {kMovsAsr31, 0xC0000000u, 0, 0xFFFFFFFFu, 0b1010},
        {kMovsAsr31, 0x80000000u, 0, 0xFFFFFFFFu, 0b1000},
        {kMovsAsr31, 0x40000000u, 0, 0, 0b0110},
        {kAnds, 0xF0F0F0F0u, 0x0F0F0F0Fu, 0, 0b0100},
        {kAnds, 0xF0000001u, 0x80000001u, 0x80000001u, 0b1000},
    };
    const std::uint32_t pc = 0x08000100u;
    for (const Row& row : rows) {
        // Both the flags set and the flags clear before the step.
        for (const std::uint32_t before : {0x0000009Fu, 0xF00000DFu}) {
            const Instr in = armv4t::ArmDecoder::decode(row.word, pc);
            const bool compare = in.op == armv4t::IrOp::Cmp || in.op == armv4t::IrOp::Cmn;
            const bool logical = in.op == armv4t::IrOp::Mov || in.op == armv4t::IrOp::And;
            WordCpu s{};
            s.r[0] = 0xDEADBEEFu;
            s.r[1] = row.a;
            s.r[2] = row.b;
            s.r[15] = pc;
            s.word = before;
            LoggingBus bus;
            const armv4t::core::StepPlan plan = armv4t::core::plan_of(in);
            const auto step = armv4t::core::step_fn_of<LoggingBus, WordCpu>(in);
            EXPECT_EQ(step(s, bus, in, plan).status, StepResult::Continue);
            // A plain register keeps C; a logical form always keeps V.
            std::uint32_t nzcv = row.nzcv;
            if (row.word == kMovs || row.word == kAnds) nzcv = (nzcv & ~2u) | ((before >> 28) & 2u);
            if (logical) nzcv = (nzcv & ~1u) | ((before >> 28) & 1u);
            EXPECT_EQ(s.word, (before & 0x0FFFFFFFu) | nzcv << 28)
                << armv4t::format_ir(in) << " " << std::hex << row.a << ", " << row.b << " from " << before;
            EXPECT_EQ(s.r[0], compare ? 0xDEADBEEFu : row.result) << armv4t::format_ir(in);
            EXPECT_EQ(s.r[15], pc + 4);
        }
    }
}

}  // namespace
