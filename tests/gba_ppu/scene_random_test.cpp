// The renderer's fast paths against the pictures the plain per-pixel
// renderer drew for the same busy random scenes: the hashes were taken
// before the drawing was arranged by tiles, layers and tables, and every
// view must keep them.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <ostream>
#include <string>

#include "random_scenes.h"

namespace {

using ppu_random::View;

struct SceneHashes {
    std::uint32_t seed;
    std::array<std::uint64_t, 6> by_view;  // in View order
};
void PrintTo(const SceneHashes& c, std::ostream* os) { *os << "seed " << c.seed; }

// Seeds 1-8 cover modes 1-5, 9-27 the text modes.
constexpr SceneHashes kExpected[] = {
    {1, {0x432bceb804cb7c49ull, 0x432bceb804cb7c49ull, 0xfe71963791777ca9ull, 0x4062542820b5c2d1ull, 0x4c7756364c822049ull, 0xab40b8c880b44f51ull}},
    {2, {0xf000d1eee77576afull, 0xf000d1eee77576afull, 0x194548418c8ae38aull, 0xff360f2c64ec736full, 0x1d54509e05b32079ull, 0x7f111e1c00fcdcffull}},
    {3, {0x0f06a1fad3a84193ull, 0x0f06a1fad3a84193ull, 0xcea915f3ac2513dcull, 0x632f47726ad794c2ull, 0x1686599f442ecec0ull, 0x1b48199eaddae5b9ull}},
    {4, {0x07be1dc7a7613bc6ull, 0x07be1dc7a7613bc6ull, 0xa418f763ccfc0f35ull, 0xe374c3fad3d26e44ull, 0x1615138138da0895ull, 0x14e0c4b784e46c35ull}},
    {5, {0x02781d5b2431ebf6ull, 0x02781d5b2431ebf6ull, 0xddcd8bfbdbda836eull, 0xb65f0dbd95fecae4ull, 0xdf427362c8483e7eull, 0x4f78be6da968182aull}},
    {6, {0x74d90d7a370f3783ull, 0x74d90d7a370f3783ull, 0x97131beff1d0af83ull, 0xfb95820d4fa1a003ull, 0xa562517b220b6f83ull, 0xcc608a7c75060ec3ull}},
    {7, {0x03668e7722b60b83ull, 0x03668e7722b60b83ull, 0x591e379e8406bb83ull, 0xdd2769f191379b43ull, 0x1ab540b94ca23b83ull, 0x8a11f8d07d67e243ull}},
    {8, {0x39ca91f7e1775cdaull, 0x39ca91f7e1775cdaull, 0xdbf1699ff7fc6b2eull, 0xc6a83cfca8502d88ull, 0xce731f23e0c1618cull, 0x2a2933854cbc3f7aull}},
    {9, {0x390aa2eaf1541403ull, 0x390aa2eaf1541403ull, 0xe4f763164a9c49a3ull, 0xe093a988de13bc37ull, 0x1683e4d651397ca3ull, 0xd60864e34bdba73eull}},
    {10, {0xa22be8bce1996983ull, 0xa22be8bce1996983ull, 0x3d6e38c98ab1ad83ull, 0x1aea0c8ddc8872e3ull, 0xab7f2ce6b57c4d83ull, 0x6fa3688d36019fc3ull}},
    {15, {0x0ef01fb707eeb477ull, 0x0ef01fb707eeb477ull, 0xe54cedb69987ea3eull, 0xe53ab2507913f251ull, 0x2f986456fa19e24eull, 0xdacbe9b67f7bd15aull}},
    {27, {0xca050de858f7ede5ull, 0xca050de858f7ede5ull, 0xf4fa01b7c5b8006full, 0x11da719e527a6b9bull, 0xcfa12cfc42b3078full, 0x1e1bfc9fb3f15ef7ull}},
};

constexpr const char* kViewNames[] = {"row", "row in two parts", "widened", "widened with the margin hook",
                                      "scale 4 filtered", "scale 2 on alternate lines"};

class RandomScenes : public testing::TestWithParam<SceneHashes> {};

void expect_every_view(const SceneHashes& c) {
    for (int v = 0; v < 6; ++v)
        EXPECT_EQ(ppu_random::picture_hash(c.seed, static_cast<View>(v)), c.by_view[static_cast<std::size_t>(v)])
            << "seed " << c.seed << ", " << kViewNames[v];
}

TEST_P(RandomScenes, EveryViewKeepsItsPicture) { expect_every_view(GetParam()); }

// The same pictures with the vector paths switched off, so a host with
// AVX2 checks the plain paths too (and one without checks them twice).
TEST_P(RandomScenes, PlainPathsKeepEveryPicture) {
    const bool was = gba::scanline_vector_paths();
    gba::set_scanline_vector_paths(false);
    ASSERT_FALSE(gba::scanline_vector_paths());
    expect_every_view(GetParam());
    gba::set_scanline_vector_paths(was);
}

INSTANTIATE_TEST_SUITE_P(Busy, RandomScenes, testing::ValuesIn(kExpected),
                         [](const testing::TestParamInfo<SceneHashes>& i) { return "Seed" + std::to_string(i.param.seed); });

}  // namespace
