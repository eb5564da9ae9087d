// A work-RAM block looks up its bytes once on entry and checks every
// instruction through that view: the view must answer as the full check
// does, also after the machine or the code view changed under it.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "console_fixture.h"
#include "runtime/arm/dispatch.h"
#include "runtime/bridge/inline_fast_paths.h"

namespace {

using RamBlockView = ConsoleTest;

constexpr std::uint32_t kWords[3] = {0xE3A00001u, 0xE2800002u, 0xE12FFF1Eu};

void place(std::uint8_t* ram, std::uint32_t offset) { std::memcpy(ram + offset, kWords, sizeof kWords); }

const std::uint8_t* no_view(std::uint32_t, std::uint32_t) { return nullptr; }

struct Case {
    const char* name;
    std::uint32_t base;  // the block's first byte
};

TEST_F(RamBlockView, AnswersAsTheFullCheckWhereverTheBlockLies) {
    const Case cases[] = {
        {"IWRAM", 0x03000100u},
        {"EWRAM", 0x02000400u},
        {"IWRAM mirror", 0x03FF8100u},
        {"straddling the end of IWRAM", 0x03007FF8u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint8_t* ram = (c.base >> 24) == 3 ? bus().iwram.data() : bus().ewram.data();
        const std::uint32_t mask = (c.base >> 24) == 3 ? 0x7FFFu : 0x3FFFFu;
        for (std::uint32_t k = 0; k < sizeof kWords; ++k)
            ram[(c.base + k) & mask] = reinterpret_cast<const std::uint8_t*>(kWords)[k];
        const oxbow::RuntimeRamBlockView v = oxbow::runtime_ram_block_view(c.base, sizeof kWords);
        for (std::uint32_t i = 0; i < 3; ++i) {
            EXPECT_TRUE(oxbow::runtime_ram_block_view_matches<4>(v, c.base + 4 * i, kWords[i])) << i;
            EXPECT_FALSE(oxbow::runtime_ram_block_view_matches<4>(v, c.base + 4 * i, kWords[i] ^ 0x100u)) << i;
        }
        EXPECT_TRUE((oxbow::runtime_ram_block_view_refill_matches<4, 3>(v, c.base, kWords[0], kWords[1], kWords[2])));
        EXPECT_TRUE((oxbow::runtime_ram_block_view_matches<2>(v, c.base + 2, kWords[0] >> 16)));
        // A write in between, as the block's own store or a DMA would make.
        bus().write32(c.base + 8, 0xE1A00000u);
        EXPECT_FALSE(oxbow::runtime_ram_block_view_matches<4>(v, c.base + 8, kWords[2]));
        EXPECT_FALSE((oxbow::runtime_ram_block_view_refill_matches<4, 3>(v, c.base, kWords[0], kWords[1], kWords[2])));
        EXPECT_TRUE((oxbow::runtime_ram_block_view_refill_matches<4, 2>(v, c.base, kWords[0], kWords[1], 0u)));
        EXPECT_EQ(oxbow::runtime_ram_block_view_matches<4>(v, c.base + 8, 0xE1A00000u),
                  runtime_native_ram_instruction_matches(c.base + 8, 0xE1A00000u, 4));
    }
}

// A view taken on one machine must not answer with that machine's bytes once
// another is active (a session switches machines inside a guest call), nor
// in place once the code view is no longer the bridge's.
TEST_F(RamBlockView, FollowsTheActiveMachineAndTheCodeView) {
    place(bus().iwram.data(), 0x100);
    const oxbow::RuntimeRamBlockView v = oxbow::runtime_ram_block_view(0x03000100u, sizeof kWords);
    ASSERT_TRUE(oxbow::runtime_ram_block_view_matches<4>(v, 0x03000104u, kWords[1]));

    auto other = std::make_unique<gba::GbaBus>();
    other->iwram.fill(0);
    oxbow::set_active_bus(other.get());
    EXPECT_FALSE(oxbow::runtime_ram_block_view_matches<4>(v, 0x03000104u, kWords[1])) << "the other machine's bytes";
    EXPECT_FALSE((oxbow::runtime_ram_block_view_refill_matches<4, 1>(v, 0x03000100u, kWords[0], 0u, 0u)));
    place(other->iwram.data(), 0x100);
    EXPECT_TRUE(oxbow::runtime_ram_block_view_matches<4>(v, 0x03000104u, kWords[1]));
    oxbow::set_active_bus(&bus());
    other.reset();

    const oxbow::RuntimeRamBlockView w = oxbow::runtime_ram_block_view(0x03000100u, sizeof kWords);
    g_runtime_ram_code_view = no_view;
    EXPECT_FALSE(oxbow::runtime_ram_block_view_matches<4>(w, 0x03000104u, kWords[1])) << "a view that shows nothing";
    EXPECT_FALSE((oxbow::runtime_ram_block_view_refill_matches<4, 3>(w, 0x03000100u, kWords[0], kWords[1], kWords[2])));
    oxbow::set_active_bus(&bus());
    EXPECT_TRUE(oxbow::runtime_ram_block_view_matches<4>(w, 0x03000104u, kWords[1]));
}

// A run checks the words its members fetch in one compare where it starts;
// the compare must fail on any changed byte of the span and where the view
// cannot answer.
TEST_F(RamBlockView, ASpanMatchesOnlyWhileEveryByteOfItDoes) {
    place(bus().iwram.data(), 0x100);
    const auto* expect = reinterpret_cast<const std::uint8_t*>(kWords);
    const oxbow::RuntimeRamBlockView v = oxbow::runtime_ram_block_view(0x03000100u, sizeof kWords);
    EXPECT_TRUE(oxbow::runtime_ram_block_view_span_matches(v, 0x03000100u, expect, 12));
    EXPECT_TRUE(oxbow::runtime_ram_block_view_span_matches(v, 0x03000108u, expect + 8, 4));
    EXPECT_TRUE(oxbow::runtime_ram_block_view_span_matches(v, 0x03000102u, expect + 2, 6)) << "Thumb halfwords";
    for (std::uint32_t byte = 0; byte < sizeof kWords; ++byte) {
        SCOPED_TRACE(byte);
        bus().write8(0x03000100u + byte, static_cast<std::uint8_t>(expect[byte] ^ 0x01u));
        EXPECT_FALSE(oxbow::runtime_ram_block_view_span_matches(v, 0x03000100u, expect, 12));
        bus().write8(0x03000100u + byte, expect[byte]);
    }
    g_runtime_ram_code_view = no_view;
    EXPECT_FALSE(oxbow::runtime_ram_block_view_span_matches(v, 0x03000100u, expect, 12)) << "no view";
    oxbow::set_active_bus(&bus());
}

// Spans of 16 bytes and more compare in pieces whose last one may overlap
// the one before it: every byte of the span still counts, none past it.
TEST_F(RamBlockView, ALongSpanMatchesOnlyWhileEveryByteOfItDoes) {
    std::uint8_t expect[72];
    for (std::uint32_t k = 0; k < sizeof expect; ++k) expect[k] = static_cast<std::uint8_t>(0x5Au + 7u * k);
    std::memcpy(bus().iwram.data() + 0x200, expect, sizeof expect);
    const oxbow::RuntimeRamBlockView v = oxbow::runtime_ram_block_view(0x03000200u, sizeof expect);
    for (const std::uint32_t n : {16u, 18u, 24u, 32u, 60u, 62u, 64u}) {
        SCOPED_TRACE(n);
        EXPECT_TRUE(oxbow::runtime_ram_block_view_span_matches(v, 0x03000204u, expect + 4, n));
        for (std::uint32_t byte = 0; byte < n; ++byte) {
            SCOPED_TRACE(byte);
            bus().write8(0x03000204u + byte, static_cast<std::uint8_t>(expect[4 + byte] ^ 0x80u));
            EXPECT_FALSE(oxbow::runtime_ram_block_view_span_matches(v, 0x03000204u, expect + 4, n));
            bus().write8(0x03000204u + byte, expect[4 + byte]);
        }
        bus().write8(0x03000204u + n, static_cast<std::uint8_t>(expect[4 + n] ^ 0x80u));
        EXPECT_TRUE(oxbow::runtime_ram_block_view_span_matches(v, 0x03000204u, expect + 4, n)) << "the byte past it";
        bus().write8(0x03000204u + n, expect[4 + n]);
    }
}

// A run keeps its checked words only across a store that can write none of
// the block's bytes, in any mirror; any store outside work RAM leaves it.
TEST_F(RamBlockView, ARunKeepsItsCheckedWordsOnlyAcrossStoresThatMissTheBlock) {
    struct Store {
        const char* name;
        std::uint32_t address, base, length;
        bool keeps;
    };
    // A Thumb block 14 bytes long ends in the middle of a word: a word or
    // halfword store at its end writes its last halfword.
    const Store cases[] = {
        {"into the block", 0x03000120u, 0x03000100u, 64, false},
        {"its first byte", 0x03000100u, 0x03000100u, 64, false},
        {"a store 3 below it (its word ends below)", 0x030000FDu, 0x03000100u, 64, true},
        {"its last byte", 0x0300013Fu, 0x03000100u, 64, false},
        {"right past it", 0x03000140u, 0x03000100u, 64, true},
        {"a word right below it", 0x030000FCu, 0x03000100u, 64, true},
        {"an IWRAM mirror of it", 0x03008120u, 0x03000100u, 64, false},
        {"a far IWRAM mirror", 0x03FF8104u, 0x03000100u, 64, false},
        {"an EWRAM mirror of it", 0x02040410u, 0x02000400u, 64, false},
        {"the other work RAM", 0x02000120u, 0x03000100u, 64, true},
        {"elsewhere in IWRAM", 0x03007F00u, 0x03000100u, 64, true},
        {"I/O", 0x04000208u, 0x03000100u, 64, false},
        {"video RAM", 0x06000100u, 0x03000100u, 64, false},
        {"at a half-word end", 0x0300010Eu, 0x03000100u, 14, false},
        {"a byte past a half-word end", 0x0300010Fu, 0x03000100u, 14, false},
        {"the word after a half-word end", 0x03000110u, 0x03000100u, 14, true},
        {"below a half-word start", 0x03000100u, 0x03000102u, 14, false},
        {"the word below a half-word start", 0x030000FFu, 0x03000102u, 14, true},
    };
    for (const Store& c : cases)
        EXPECT_EQ(oxbow::runtime_ram_run_keeps_store(c.address, c.base, c.length), c.keeps) << c.name;
}

}  // namespace
