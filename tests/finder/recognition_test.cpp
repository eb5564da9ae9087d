// Image readers and code recognition on hand-made byte images.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "armv4t/arm_decode.h"
#include "armv4t/thumb_decode.h"
#include "selfheal/finder/function_finder.h"

namespace {

using oxbow::CpuMode;
using oxbow::FunctionFinder;

constexpr std::uint32_t B = 0x08000000u;

std::vector<std::uint8_t> words(std::initializer_list<std::uint32_t> ws) {
    std::vector<std::uint8_t> out;
    for (std::uint32_t w : ws)
        for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(w >> (8 * i)));
    return out;
}

std::vector<std::uint8_t> halves(std::initializer_list<std::uint16_t> hs) {
    std::vector<std::uint8_t> out;
    for (std::uint16_t h : hs) {
        out.push_back(std::uint8_t(h));
        out.push_back(std::uint8_t(h >> 8));
    }
    return out;
}

TEST(FinderReaders, BoundsOfAnImage) {
    std::vector<std::uint8_t> img(0x100, 0);
    FunctionFinder f(img.data(), img.size(), B);
    EXPECT_TRUE(f.can_read_at(B + 0xFC, 4));
    EXPECT_FALSE(f.can_read_at(B + 0xFE, 4));
    EXPECT_TRUE(f.can_read_at(B + 0xFE, 2));
    EXPECT_FALSE(f.can_read_at(B + 0x100, 1));
    std::uint32_t out = 0x1234;
    EXPECT_FALSE(f.map_addr_to_source(B + 0x100, out));
    EXPECT_EQ(out, 0x1234u);
    EXPECT_TRUE(f.map_addr_to_source(B + 0xFF, out));
    EXPECT_EQ(out, B + 0xFF);
    for (std::uint32_t n : {0u, 1u, 4u}) EXPECT_FALSE(f.can_read_at(B - 1, n));
    // Lengths that would wrap a 32-bit offset.
    EXPECT_FALSE(f.can_read_at(B + 4, 0xFFFFFFFFu));
}

TEST(FinderReaders, ReadersStayInsideTheBuffer) {
    auto img = words({0x11223344u});
    FunctionFinder f(img.data(), img.size(), B);
    EXPECT_EQ(f.read_u32(B), 0x11223344u);
    EXPECT_EQ(f.read_u16(B + 2), 0x1122u);
    EXPECT_EQ(f.read_u32(B + 1), 0u);  // would run past the end
    EXPECT_EQ(f.read_u16(B + 3), 0u);
    EXPECT_EQ(f.read_u32(B - 4), 0u);
    EXPECT_EQ(f.read_u32(0xFFFFFFFEu), 0u);
    FunctionFinder empty(nullptr, 100, B);
    EXPECT_FALSE(empty.can_read_at(B, 1));
    EXPECT_EQ(empty.read_u32(B), 0u);
}

TEST(FinderReaders, DataRanges) {
    std::vector<std::uint8_t> img(0x40, 0);
    FunctionFinder f(img.data(), img.size(), B);
    f.add_data_range(B + 8, B + 8, "empty");
    EXPECT_FALSE(f.addr_in_data_range(B + 8));
    f.add_data_range(B + 0x10, B + 0x14, "word");
    EXPECT_TRUE(f.addr_in_data_range(B + 0x13));
    EXPECT_FALSE(f.addr_in_data_range(B + 0x14));
    EXPECT_FALSE(f.addr_in_data_range(B + 0x0F));
}

TEST(FinderRecognition, LooksLikeCodeThumb) {
    // Six defined halfwords ending exactly at the end of the image.
    auto six = halves({0x2001, 0x2102, 0x2203, 0x2304, 0x2405, 0x2506});
    FunctionFinder f(six.data(), six.size(), B);
    EXPECT_TRUE(f.looks_like_code(B, CpuMode::Thumb));
    EXPECT_FALSE(f.looks_like_code(B + 1, CpuMode::Thumb));
    // The image ends after three of them.
    FunctionFinder f3(six.data(), 6, B);
    EXPECT_TRUE(f3.looks_like_code(B, CpuMode::Thumb));
    // An undefined third halfword.
    auto bad = halves({0x2001, 0x2102, 0xE800, 0x2304});
    FunctionFinder fb(bad.data(), bad.size(), B);
    EXPECT_FALSE(fb.looks_like_code(B, CpuMode::Thumb));
    // A code test at the start of a data range fails; just below it, it runs into the range and passes.
    f.add_data_range(B + 4, B + 12, "data");
    EXPECT_FALSE(f.looks_like_code(B + 4, CpuMode::Thumb));
    EXPECT_TRUE(f.looks_like_code(B + 2, CpuMode::Thumb));
    EXPECT_FALSE(f.looks_like_code(B + 12, CpuMode::Thumb));  // unit does not fit
}

TEST(FinderRecognition, LooksLikeCodeArm) {
    auto img = words({0xE3A00001, 0xE3A01002, 0xEE000010});
    FunctionFinder f(img.data(), img.size(), B);
    EXPECT_FALSE(f.looks_like_code(B, CpuMode::Arm));  // coprocessor word third
    EXPECT_FALSE(f.looks_like_code(B + 2, CpuMode::Arm));
    FunctionFinder f2(img.data(), 8, B);
    EXPECT_TRUE(f2.looks_like_code(B, CpuMode::Arm));
}

TEST(FinderRecognition, Prologues) {
    struct Case {
        std::uint16_t half;
        bool push_lr;
    };
    for (Case c : {Case{0xB500, true}, Case{0xB5F0, true}, Case{0xB4F0, false}, Case{0xBD00, false}}) {
        auto img = halves({c.half});
        FunctionFinder f(img.data(), img.size(), B);
        EXPECT_EQ(f.is_thumb_func_prologue(B), c.push_lr) << std::hex << c.half;
        EXPECT_FALSE(f.is_thumb_func_prologue(B + 1));
    }
    struct ArmCase {
        std::vector<std::uint32_t> ws;
        bool push_lr;
    };
    const std::vector<ArmCase> arm = {
        {{0xE92D4010}, true},              // STMDB SP!, {R4, LR}
        {{0xE3A00000, 0xE92D4010}, true},  // in the second word
        {{0xE92D0010}, false},             // no LR
        {{0xE8AD4010}, false},             // increment after
        {{0xE3A00000, 0xE3A00000, 0xE92D4010}, false},
    };
    for (const ArmCase& c : arm) {
        std::vector<std::uint8_t> img;
        for (std::uint32_t w : c.ws)
            for (int i = 0; i < 4; ++i) img.push_back(std::uint8_t(w >> (8 * i)));
        FunctionFinder f(img.data(), img.size(), B);
        EXPECT_EQ(f.is_arm_func_prologue(B), c.push_lr) << std::hex << c.ws.back();
    }
}

TEST(FinderRecognition, MayClobberRegister) {
    using armv4t::ArmDecoder;
    using armv4t::ThumbDecoder;
    struct Case {
        armv4t::Instr in;
        std::uint16_t clobbered;  // bit per register
    };
    const std::vector<Case> cases = {
        {ArmDecoder::decode(0xE4810004, 0), 1u << 1},          // STR R0, [R1], #4
        {ArmDecoder::decode(0xE5810004, 0), 0},                // STR R0, [R1, #4]
        {ArmDecoder::decode(0xE5B10004, 0), 0x3},              // LDR R0, [R1, #4]!
        {ArmDecoder::decode(0xE3A05001, 0), 1u << 5},          // MOV R5, #1
        {ArmDecoder::decode(0xE3550001, 0), 0},                // CMP R5, #1
        {ArmDecoder::decode(0xEB000000, 0), 0xFFFF},           // BL
        {ArmDecoder::decode(0xEF000000, 0), 0xFFFF},           // SWI
        {ArmDecoder::decode(0xE12FFF1E, 0), 0},                // BX LR
        {ArmDecoder::decode(0xE0810392, 0), 0x3},              // UMULL R0, R1, R2, R3
        {ArmDecoder::decode(0xE8BD8011, 0), 0x8011 | 1u << 13},  // LDMIA SP!, {R0, R4, PC}
        {ArmDecoder::decode(0xE92D4010, 0), 1u << 13},         // STMDB SP!, {R4, LR}
        {ArmDecoder::decode(0xE128F000, 0), 0},                // MSR
        {ThumbDecoder::decode(0xF000, 0), 0xFFFF},             // BL high half
        {ThumbDecoder::decode(0xF800, 0), 0xFFFF},             // BL low half
        {ThumbDecoder::decode(0xE800, 0), 0xFFFF},             // undefined
    };
    for (const Case& c : cases) {
        for (unsigned r = 0; r < 16; ++r)
            EXPECT_EQ(FunctionFinder::may_clobber_register(c.in, r), ((c.clobbered >> r) & 1u) != 0)
                << std::hex << c.in.raw << " r" << std::dec << r;
    }
}

TEST(FinderRecognition, BlockSlotOffsets) {
    const armv4t::Instr push = armv4t::ArmDecoder::decode(0xE92D4010, 0);  // STMDB SP!, {R4, LR}
    EXPECT_EQ(FunctionFinder::block_slot_offset(push, 4, false), -8);
    EXPECT_EQ(FunctionFinder::block_slot_offset(push, 14, false), -4);
    EXPECT_EQ(FunctionFinder::block_slot_offset(push, 4, true), 0);
    EXPECT_EQ(FunctionFinder::block_slot_offset(push, 14, true), 4);
    EXPECT_FALSE(FunctionFinder::block_slot_offset(push, 5, false).has_value());
    const armv4t::Instr pop = armv4t::ArmDecoder::decode(0xE8BD8010, 0);  // LDMIA SP!, {R4, PC}
    EXPECT_EQ(FunctionFinder::block_slot_offset(pop, 15, false), 4);
    EXPECT_EQ(FunctionFinder::block_slot_offset(pop, 15, true), -4);
    const armv4t::Instr empty = armv4t::ArmDecoder::decode(0xE9100000, 0);  // LDMDB R0, {}
    EXPECT_EQ(FunctionFinder::block_slot_offset(empty, 15, false), -64);
    EXPECT_FALSE(FunctionFinder::block_slot_offset(empty, 0, false).has_value());
}

}  // namespace

// MOV LR, PC then BX Rm or a load of PC is a call only in its exact form:
// both always run, in a row, the load's address not read through PC and
// its base not written back into LR.
TEST(FinderRecognition, LinkCallsAreTheExactPairOnly) {
    constexpr std::uint32_t kAt = 0x08000100, kMovLrPc = 0xE1A0E00F;
    struct Case {
        const char* name;
        std::uint32_t set_lr, transfer;
        std::uint32_t gap;  // bytes between the two past the next word
        bool call;
    };
    const Case cases[] = {
        {"BX R3", kMovLrPc, 0xE12FFF13, 0, true},
        {"LDR PC, [R6]", kMovLrPc, 0xE596F000, 0, true},
        {"LDR PC, [R5, R0, LSL #2]", kMovLrPc, 0xE795F100, 0, true},
        {"LDR PC, [LR, #4]", kMovLrPc, 0xE59EF004, 0, true},
        {"LDRNE PC, [R6]", kMovLrPc, 0x1596F000, 0, false},
        {"LDR PC, [PC, #4]", kMovLrPc, 0xE59FF004, 0, false},
        {"LDR PC, [R5, PC]", kMovLrPc, 0xE795F00F, 0, false},
        {"LDR PC, [LR, #4]!", kMovLrPc, 0xE5BEF004, 0, false},
        {"LDR PC, [LR], #4", kMovLrPc, 0xE49EF004, 0, false},
        {"LDRB PC, [R6]", kMovLrPc, 0xE5D6F000, 0, false},
        {"LDR R0, [R6]", kMovLrPc, 0xE5960000, 0, false},
        {"BX LR", kMovLrPc, 0xE12FFF1E, 0, false},
        {"MOVNE LR, PC", 0x11A0E00F, 0xE596F000, 0, false},
        {"MOVS LR, PC", 0xE1B0E00F, 0xE596F000, 0, false},
        {"MOV LR, PC, LSL #1", 0xE1A0E08F, 0xE596F000, 0, false},
        {"an instruction between", kMovLrPc, 0xE596F000, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const armv4t::Instr set_lr = armv4t::ArmDecoder::decode(c.set_lr, kAt);
        const armv4t::Instr transfer = armv4t::ArmDecoder::decode(c.transfer, kAt + 4 + c.gap);
        EXPECT_EQ(oxbow::is_link_call(set_lr, transfer), c.call);
    }
}
