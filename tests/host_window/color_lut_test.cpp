// The colour table against the screen models worked out here from their
// formulas (Gauss-Jordan solves instead of the adjugate, per-channel code),
// known spot values and the 32-bit packing.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "host/color_lut/color_lut.h"

namespace {

using oxbow::runtime::ColorLut;
using oxbow::runtime::ColorSettings;
using oxbow::runtime::ScreenKind;
using oxbow::runtime::UploadPixelOrder;

using M3 = std::array<std::array<double, 3>, 3>;

M3 invert(M3 a) {
    M3 inv{};
    for (int i = 0; i < 3; ++i) inv[i][i] = 1.0;
    for (int c = 0; c < 3; ++c) {
        int pivot = c;
        for (int r = c + 1; r < 3; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) pivot = r;
        std::swap(a[c], a[pivot]);
        std::swap(inv[c], inv[pivot]);
        const double d = a[c][c];
        for (int k = 0; k < 3; ++k) {
            a[c][k] /= d;
            inv[c][k] /= d;
        }
        for (int r = 0; r < 3; ++r) {
            if (r == c) continue;
            const double f = a[r][c];
            for (int k = 0; k < 3; ++k) {
                a[r][k] -= f * a[c][k];
                inv[r][k] -= f * inv[c][k];
            }
        }
    }
    return inv;
}

M3 to_xyz(const double p[8]) {
    M3 m{};
    for (int k = 0; k < 3; ++k) {
        const double x = p[2 * k], y = p[2 * k + 1];
        m[0][k] = x / y;
        m[1][k] = 1.0;
        m[2][k] = (1 - x - y) / y;
    }
    const double w[3] = {p[6] / p[7], 1.0, (1 - p[6] - p[7]) / p[7]};
    const M3 inv = invert(m);
    for (int k = 0; k < 3; ++k) {
        const double s = inv[k][0] * w[0] + inv[k][1] * w[1] + inv[k][2] * w[2];
        for (int r = 0; r < 3; ++r) m[r][k] *= s;
    }
    return m;
}

int byte_of(double v) { return v < 0 ? 0 : static_cast<int>(std::floor(std::min(v, 1.0) * 255 + 0.5)); }

std::array<int, 3> expected_colorimetric(ScreenKind kind, double strength, int target, int r5, int g5, int b5) {
    static const double srgb[8] = {0.64, 0.33, 0.3, 0.6, 0.15, 0.06, 0.3127, 0.329};
    static const double p3[8] = {0.68, 0.32, 0.265, 0.69, 0.15, 0.06, 0.3127, 0.329};
    static const double gba[8] = {0.4925, 0.31, 0.315, 0.4825, 0.1625, 0.1925, 0.3127, 0.329};
    static const double back[8] = {0.6191, 0.3454, 0.3269, 0.6003, 0.1436, 0.0893, 0.3127, 0.329};
    double gamma, gain, lift;
    const double* src;
    if (kind == ScreenKind::backlit) {
        gamma = 2.2, gain = 0.935, lift = 0.002, src = back;
    } else {
        double s = kind == ScreenKind::unlit ? 0.7 : 0.15;
        if (strength >= 0) s = strength > 1 ? 1 : strength;
        gamma = 2.2 + 1.6 * s, gain = 0.91, lift = kind == ScreenKind::unlit ? 0.055 : 0.03, src = gba;
    }
    const M3 t = invert(to_xyz(target == 1 ? p3 : srgb));
    const M3 s = to_xyz(src);
    const double c[3] = {r5 / 31.0, g5 / 31.0, b5 / 31.0};
    double lin[3];
    for (int k = 0; k < 3; ++k) lin[k] = std::min(1.0, std::pow(c[k], gamma) * gain);
    std::array<int, 3> out{};
    for (int r = 0; r < 3; ++r) {
        double xyz_to_out = 0;
        for (int k = 0; k < 3; ++k) {
            double mk = 0;
            for (int j = 0; j < 3; ++j) mk += t[r][j] * s[j][k];
            xyz_to_out += mk * lin[k];
        }
        double v = std::max(0.0, std::min(1.0, xyz_to_out));
        v = v * (1 - lift) + lift;
        v = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
        out[r] = byte_of(v);
    }
    return out;
}

std::array<int, 3> expected_classic(int r5, int g5, int b5) {
    const double lr = std::pow(r5 / 31.0, 4), lg = std::pow(g5 / 31.0, 4), lb = std::pow(b5 / 31.0, 4);
    const double k = 0.9107142857142857;
    return {byte_of(std::pow((50 * lg + 255 * lr) / 255, 1 / 2.2) * k),
            byte_of(std::pow((30 * lb + 230 * lg + 10 * lr) / 255, 1 / 2.2) * k),
            byte_of(std::pow((50 * lr + 220 * lb + 10 * lg) / 255, 1 / 2.2) * k)};
}

struct KindCase {
    const char* name;
    ScreenKind kind;
    double strength;
    int target;
};

class ColorLutKinds : public ::testing::TestWithParam<KindCase> {};

TEST_P(ColorLutKinds, EveryEntryMatchesTheModelWorkedOutHere) {
    const KindCase& c = GetParam();
    const ColorLut lut(ColorSettings{c.kind, c.strength, c.target}, UploadPixelOrder::argb);
    ASSERT_FALSE(lut.identity());
    int exact = 0, off_by_one = 0;
    for (int i = 0; i < ColorLut::kEntries; ++i) {
        const int r5 = i & 31, g5 = (i >> 5) & 31, b5 = (i >> 10) & 31;
        const auto want = c.kind == ScreenKind::classic ? expected_classic(r5, g5, b5)
                                                        : expected_colorimetric(c.kind, c.strength, c.target, r5, g5, b5);
        const std::uint8_t* got = lut.rgb_entry(i);
        bool same = true;
        for (int k = 0; k < 3; ++k) {
            const int d = std::abs(got[k] - want[k]);
            ASSERT_LE(d, 1) << c.name << " index " << i << " channel " << k;
            same = same && d == 0;
        }
        if (same) ++exact;
        else ++off_by_one;
        // The fused table packs the same colour.
        const std::uint32_t packed = lut.upload_table()[i];
        ASSERT_EQ(packed, 0xFF000000u | (std::uint32_t{got[0]} << 16) | (std::uint32_t{got[1]} << 8) | got[2]);
    }
    // A different order of floating-point operations may only move a value
    // sitting on a rounding edge.
    EXPECT_LE(off_by_one, 8) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ColorLutKinds,
    ::testing::Values(KindCase{"unlit", ScreenKind::unlit, -1, 0}, KindCase{"frontlit", ScreenKind::frontlit, -1, 0},
                      KindCase{"backlit", ScreenKind::backlit, -1, 0}, KindCase{"classic", ScreenKind::classic, -1, 0},
                      KindCase{"unlit_p3", ScreenKind::unlit, -1, 1}, KindCase{"frontlit_s0", ScreenKind::frontlit, 0, 0},
                      KindCase{"unlit_s5", ScreenKind::unlit, 5, 0}, KindCase{"backlit_p3", ScreenKind::backlit, 0.3, 1}),
    [](const ::testing::TestParamInfo<KindCase>& p) { return std::string(p.param.name); });

struct SpotCase {
    ScreenKind kind;
    int index;
    std::array<int, 3> rgb;
};

TEST(ColorLut, SpotValuesOfThePart) {
    const SpotCase cases[] = {
        {ScreenKind::classic, 0, {0, 0, 0}},        {ScreenKind::classic, 32767, {252, 238, 242}},
        {ScreenKind::unlit, 32767, {245, 245, 245}}, {ScreenKind::unlit, 0, {66, 66, 66}},
        {ScreenKind::frontlit, 32767, {245, 245, 245}}, {ScreenKind::frontlit, 0, {48, 48, 48}},
        {ScreenKind::backlit, 32767, {248, 248, 248}}, {ScreenKind::backlit, 0, {7, 7, 7}},
    };
    for (const SpotCase& c : cases) {
        const ColorLut lut(ColorSettings{c.kind, -1, 0}, UploadPixelOrder::none);
        const std::uint8_t* e = lut.rgb_entry(c.index);
        EXPECT_EQ((std::array<int, 3>{e[0], e[1], e[2]}), c.rgb) << static_cast<int>(c.kind) << " " << c.index;
        EXPECT_EQ(lut.upload_table(), nullptr);
    }
}

TEST(ColorLut, StrengthAboveOneActsAsOneAndBacklitIgnoresIt) {
    const ColorLut five(ColorSettings{ScreenKind::unlit, 5, 0}, UploadPixelOrder::none);
    const ColorLut one(ColorSettings{ScreenKind::unlit, 1, 0}, UploadPixelOrder::none);
    const ColorLut b0(ColorSettings{ScreenKind::backlit, 0, 0}, UploadPixelOrder::none);
    const ColorLut b1(ColorSettings{ScreenKind::backlit, 1, 0}, UploadPixelOrder::none);
    for (int i = 0; i < ColorLut::kEntries; i += 7) {
        ASSERT_EQ(0, std::memcmp(five.rgb_entry(i), one.rgb_entry(i), 3)) << i;
        ASSERT_EQ(0, std::memcmp(b0.rgb_entry(i), b1.rgb_entry(i), 3)) << i;
    }
}

TEST(ColorLut, NamesAreExact) {
    const std::pair<const char*, ScreenKind> good[] = {{"raw", ScreenKind::raw}, {"unlit", ScreenKind::unlit},
                                                       {"frontlit", ScreenKind::frontlit},
                                                       {"backlit", ScreenKind::backlit},
                                                       {"classic", ScreenKind::classic}};
    for (const auto& [name, kind] : good) {
        ScreenKind k = ScreenKind::raw;
        if (kind == ScreenKind::raw) k = ScreenKind::classic;
        EXPECT_TRUE(oxbow::runtime::screen_kind_from_name(name, k)) << name;
        EXPECT_EQ(k, kind);
    }
    for (const char* bad : {"Backlit", "back-lit", "", "classic ", "CLASSIC"}) {
        ScreenKind k = ScreenKind::frontlit;
        EXPECT_FALSE(oxbow::runtime::screen_kind_from_name(bad, k)) << bad;
        EXPECT_EQ(k, ScreenKind::frontlit);
    }
}

TEST(ColorLut, RawCopiesAndPacksBothOrders) {
    const ColorLut raw(ColorSettings{}, UploadPixelOrder::argb);
    EXPECT_TRUE(raw.identity());
    EXPECT_EQ(raw.upload_table(), nullptr);
    const std::uint8_t px[6] = {1, 2, 3, 250, 128, 7};
    std::uint8_t copy[6] = {};
    raw.map_rgb888(px, copy, 2, 1);
    EXPECT_EQ(0, std::memcmp(px, copy, 6));
    std::uint32_t t[2];
    raw.map_packed8888(px, t, 2, 1, false);
    EXPECT_EQ(t[0], 0xFF010203u);
    EXPECT_EQ(t[1], 0xFFFA8007u);
    raw.map_packed8888(px, t, 2, 1, true);
    EXPECT_EQ(t[0], 0xFF030201u);
    EXPECT_EQ(t[1], 0xFF0780FAu);
}

TEST(ColorLut, IndexDropsTheLowThreeBitsAndOtherOrderUsesTheRgbTable) {
    const ColorLut lut(ColorSettings{ScreenKind::frontlit, -1, 0}, UploadPixelOrder::argb);
    const std::uint8_t px[6] = {7, 7, 7, 0, 0, 0};
    std::uint8_t out[6];
    lut.map_rgb888(px, out, 2, 1);
    EXPECT_EQ(0, std::memcmp(out, out + 3, 3));
    EXPECT_EQ(out[0], 48);
    std::uint32_t argb[1], abgr[1];
    const std::uint8_t c[3] = {200, 40, 96};
    lut.map_packed8888(c, argb, 1, 1, false);  // through the fused table
    lut.map_packed8888(c, abgr, 1, 1, true);   // built for ARGB, served from rgb
    const std::uint8_t* e = lut.rgb_entry(ColorLut::index_of(c));
    EXPECT_EQ(argb[0], 0xFF000000u | (std::uint32_t{e[0]} << 16) | (std::uint32_t{e[1]} << 8) | e[2]);
    EXPECT_EQ(abgr[0], 0xFF000000u | (std::uint32_t{e[2]} << 16) | (std::uint32_t{e[1]} << 8) | e[0]);
    EXPECT_STREQ(ColorLut::upload_implementation(), "HLE (fused native texture packing; RGB24 capability fallback)");
}

}  // namespace
