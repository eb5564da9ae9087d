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

TEST(BootCopies, StartCodeThatNeverCopiesGivesNoBlocks) {
    const auto fx = finder_test::load_fixture("misc");
    const oxbow::CopiedCode code = oxbow::follow_boot_copies(fx.bytes.data(), fx.bytes.size(), 10000);
    EXPECT_TRUE(code.blocks.empty());
    EXPECT_TRUE(oxbow::copied_code_entries(fx.bytes.data(), fx.bytes.size(), code).empty());
}

}  // namespace
