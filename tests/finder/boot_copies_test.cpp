// Code the start code copies into work RAM: each way of copying is followed
// to the block it fills and the cartridge bytes it came from.
#include <gtest/gtest.h>

#include "finder_fixture.h"
#include "selfheal/finder/boot_copies.h"

namespace {

TEST(BootCopies, LoopDmaAndCpuSetCopiesAreFollowed) {
    const auto fx = finder_test::load_fixture("boot_copies");
    const oxbow::CopiedCode code = oxbow::follow_boot_copies(fx.bytes.data(), fx.bytes.size(), 10000);
    EXPECT_EQ(code.first_ram_pc, 0x03000000u);
    struct Want {
        const char* how;
        std::uint32_t address;
        const char* source;
    };
    for (const Want& w : {Want{"copy loop", 0x03000000u, "loop_src"}, Want{"DMA", 0x03000100u, "dma_src"},
                          Want{"CpuSet", 0x02000000u, "cpuset_src"}}) {
        SCOPED_TRACE(w.how);
        bool seen = false;
        for (const oxbow::CopiedBlock& b : code.blocks) {
            if (b.address != w.address) continue;
            seen = true;
            EXPECT_EQ(b.source, fx.at(w.source));
            EXPECT_EQ(b.size, 16u);
        }
        EXPECT_TRUE(seen);
    }
    // The pc the start code went on at, a Thumb pointer into the DMA copy,
    // and an ARM one into the CpuSet copy; the DMA's own destination word
    // points at no ARM instruction and is no entry.
    EXPECT_EQ(oxbow::copied_code_entries(fx.bytes.data(), fx.bytes.size(), code),
              (std::vector<std::uint32_t>{0x02000000u, 0x03000000u, 0x03000101u}));
}

// Small start codes, each one way of copying, with the firmware's reset of
// RAM before or between the copies: the blocks left when the start ends
// and the pc it went on at.
TEST(BootCopies, StartCodesAreFollowedThroughTheFirmwareReset) {
    struct Block {
        std::uint32_t address;
        const char* source;  // null: the reset cleared it, so no block
        std::uint32_t size;
    };
    struct Case {
        const char* fixture;
        std::uint32_t first_ram_pc;
        std::vector<Block> blocks;
    };
    const Case cases[] = {
        {"boot_reset_loop", 0x03000000u, {{0x03000000u, "src", 16}}},
        {"boot_reset_clears",
         0x03000100u,
         {{0x02000000u, nullptr, 0}, {0x03000000u, nullptr, 0}, {0x03007E00u, "top_src", 16},
          {0x03000100u, "dma_src", 16}}},
        {"boot_thumb_reset", 0x03000201u, {{0x03000200u, "src", 32}}},
        // A wait ends the start: the copy before it stands, and no RAM ran.
        {"boot_fastset_wait", 0u, {{0x02000100u, "src", 32}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        const auto fx = finder_test::load_fixture(c.fixture);
        const oxbow::CopiedCode code = oxbow::follow_boot_copies(fx.bytes.data(), fx.bytes.size(), 10000);
        EXPECT_EQ(code.first_ram_pc, c.first_ram_pc);
        std::size_t kept = 0;
        for (const Block& want : c.blocks) {
            SCOPED_TRACE(want.address);
            const oxbow::CopiedBlock* got = nullptr;
            for (const oxbow::CopiedBlock& b : code.blocks)
                if (want.address >= b.address && want.address < b.address + b.size) got = &b;
            if (!want.source) {
                EXPECT_EQ(got, nullptr) << "a block the reset cleared";
                continue;
            }
            ++kept;
            ASSERT_NE(got, nullptr);
            EXPECT_EQ(got->address, want.address);
            EXPECT_EQ(got->source, fx.at(want.source));
            EXPECT_EQ(got->size, want.size);
        }
        EXPECT_EQ(code.blocks.size(), kept);
    }
}

TEST(BootCopies, StartCodeThatNeverCopiesGivesNoBlocks) {
    const auto fx = finder_test::load_fixture("misc");
    const oxbow::CopiedCode code = oxbow::follow_boot_copies(fx.bytes.data(), fx.bytes.size(), 10000);
    EXPECT_TRUE(code.blocks.empty());
    EXPECT_TRUE(oxbow::copied_code_entries(fx.bytes.data(), fx.bytes.size(), code).empty());
}

}  // namespace
