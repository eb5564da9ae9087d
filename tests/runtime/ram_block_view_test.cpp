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

}  // namespace
