// The finder on mutated and truncated images, at bases near both ends of
// the address space. Under the sanitizer build any read outside the image
// buffer fails the test; here the result's invariants are checked too.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "finder_fixture.h"
#include "selfheal/finder/boot_copies.h"

namespace {

using oxbow::CpuMode;

void check_invariants(const oxbow::FunctionFinder& f) {
    for (std::size_t i = 0; i < f.functions.size(); ++i) {
        const oxbow::Function& fn = f.functions[i];
        if (i > 0) {
            const oxbow::Function& p = f.functions[i - 1];
            ASSERT_TRUE(p.entry < fn.entry || (p.entry == fn.entry && p.mode < fn.mode));
        }
        std::uint32_t mapped = 0;
        ASSERT_TRUE(f.map_addr_to_source(fn.entry, mapped));
        ASSERT_LE(fn.end, fn.walked_end);
        for (std::uint32_t r : fn.resume_points) {
            bool inside = fn.entry <= r && r < fn.end;
            for (const oxbow::FunctionBlock& b : fn.blocks) inside = inside || (b.start <= r && r < b.end);
            ASSERT_TRUE(inside);
        }
    }
}

TEST(FinderFuzz, MutatedImages) {
    const char* names[] = {"arm_calls", "thumb_switch", "misc"};
    std::mt19937 rng(12345);
    for (const char* name : names) {
        const auto fx = finder_test::load_fixture(name);
        for (int iter = 0; iter < 60; ++iter) {
            std::vector<std::uint8_t> img = fx.bytes;
            const int flips = 1 + int(rng() % 64);
            for (int k = 0; k < flips; ++k) img[rng() % img.size()] = std::uint8_t(rng());
            // Truncate to an odd length now and then, so tables and literals run off the end.
            if (iter % 3 == 0) img.resize(1 + rng() % img.size());
            const std::uint32_t bases[] = {finder_test::kBase, 0u, std::uint32_t(0u - img.size())};
            const std::uint32_t base = bases[iter % 3];
            // An exact-size copy so the sanitizer sees every overrun.
            std::unique_ptr<std::uint8_t[]> buf(new std::uint8_t[img.size()]);
            std::copy(img.begin(), img.end(), buf.get());
            oxbow::FunctionFinder f(buf.get(), img.size(), base);
            for (int s = 0; s < 6; ++s) {
                const std::uint32_t off = std::uint32_t(rng() % img.size()) & ~1u;
                const CpuMode mode = (rng() & 1) ? CpuMode::Thumb : CpuMode::Arm;
                f.add_seed(oxbow::FunctionSeed{base + (mode == CpuMode::Arm ? off & ~3u : off), mode, {}, 0,
                                               (rng() & 3) == 0, false});
            }
            f.add_seed(oxbow::FunctionSeed{base, CpuMode::Arm, {}, 0, false, false});
            testing::internal::CaptureStderr();
            f.run(64);
            testing::internal::GetCapturedStderr();
            check_invariants(f);
            if (testing::Test::HasFatalFailure()) {
                ADD_FAILURE() << name << " iteration " << iter;
                return;
            }
        }
    }
}

// The start-code follower on mutated and truncated start codes: every block
// it gives lies in work RAM, blocks do not overlap, and every entry lies in
// a block.
TEST(FinderFuzz, MutatedStartCodes) {
    const char* names[] = {"boot_copies", "boot_reset_clears", "boot_thumb_reset", "boot_fastset_wait"};
    std::mt19937 rng(54321);
    for (const char* name : names) {
        const auto fx = finder_test::load_fixture(name);
        for (int iter = 0; iter < 60; ++iter) {
            SCOPED_TRACE(testing::Message() << name << " iteration " << iter);
            std::vector<std::uint8_t> img = fx.bytes;
            const int flips = 1 + int(rng() % 16);
            for (int k = 0; k < flips; ++k) img[rng() % img.size()] = std::uint8_t(rng());
            if (iter % 3 == 0) img.resize(1 + rng() % img.size());
            std::unique_ptr<std::uint8_t[]> buf(new std::uint8_t[img.size()]);
            std::copy(img.begin(), img.end(), buf.get());
            const oxbow::CopiedCode code = oxbow::follow_boot_copies(buf.get(), img.size(), 20000);
            std::vector<oxbow::CopiedBlock> blocks = code.blocks;
            std::sort(blocks.begin(), blocks.end(),
                      [](const oxbow::CopiedBlock& a, const oxbow::CopiedBlock& b) { return a.address < b.address; });
            for (std::size_t i = 0; i < blocks.size(); ++i) {
                const oxbow::CopiedBlock& b = blocks[i];
                const std::uint32_t region = b.address >> 24;
                ASSERT_TRUE(region == 2u || region == 3u) << std::hex << b.address;
                ASSERT_EQ((b.address + b.size - 1) >> 24, region);
                if (i > 0) {
                    ASSERT_LE(blocks[i - 1].address + blocks[i - 1].size, b.address);
                }
            }
            for (std::uint32_t e : oxbow::copied_code_entries(buf.get(), img.size(), code)) {
                const bool inside = std::any_of(blocks.begin(), blocks.end(), [e](const oxbow::CopiedBlock& b) {
                    return (e & ~1u) - b.address < b.size;
                });
                ASSERT_TRUE(inside) << std::hex << e;
            }
        }
    }
}

}  // namespace
