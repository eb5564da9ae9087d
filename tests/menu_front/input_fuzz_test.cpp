// The menu's readers of outside files, fed damaged and random input: the
// PNG decoder and the online-save notice file. Built with the sanitizers,
// a fault is a crash here.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "frontend/menu_window/menu_layout.h"
#include "frontend/menu_window/png_texture.h"

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty vector, not an error, so the caller has to check the
// size.
std::vector<std::uint8_t> read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(MenuPngFuzz, DamagedPicturesGiveEmptyImages) {
    const std::vector<std::uint8_t> good = read_all(TOVA_ASSETS "/tova/icon.png");
    // The rounds below write bytes 16 to 23, copy the first 8 and take remainders by the size, so
    // a missing or tiny icon must stop the test here.
    ASSERT_GT(good.size(), 60u);
    const tova::RgbaImage whole = tova::decode_png(good.data(), good.size());
    ASSERT_EQ(whole.width, 64);
    ASSERT_EQ(whole.pixels.size(), 64u * 64u * 4u);
    std::mt19937 rng(1234);
    int decoded = 0;
    for (int round = 0; round < 4000; ++round) {
        std::vector<std::uint8_t> bytes = good;
        switch (round % 4) {
        case 0:  // a few flipped bytes
            // The XOR value runs from 1 to 255, never 0, so each flip changes the byte it lands
            // on.
            for (int k = 0; k < 1 + round % 7; ++k) bytes[rng() % bytes.size()] ^= static_cast<std::uint8_t>(1 + rng() % 255);
            break;
        // The remainder is below the full size, so the file is always cut short, at times to
        // nothing.
        case 1: bytes.resize(rng() % bytes.size()); break;
        case 2:  // a header that promises a huge picture
            // In a PNG, bytes 16 to 23 hold the width and height. The header's checksum is left as
            // it was.
            for (int k = 16; k < 24; ++k) bytes[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(rng());
            break;
        default:
            bytes.assign(rng() % 512, 0);
            for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
            // With the PNG signature in front, the random bytes get past a check of the first 8.
            if (bytes.size() > 8) std::copy(good.begin(), good.begin() + 8, bytes.begin());
        }
        const tova::RgbaImage img = tova::decode_png(bytes.data(), bytes.size());
        if (img.pixels.empty()) {
            EXPECT_EQ(img.width, 0);
            continue;
        }
        ++decoded;
        EXPECT_LE(img.width, 8192);
        // The cast comes first so that the whole product is worked out in size_t, not int.
        EXPECT_EQ(img.pixels.size(), static_cast<std::size_t>(img.width) * img.height * 4);
    }
    EXPECT_EQ(tova::decode_png(nullptr, 0).pixels.size(), 0u);
    EXPECT_TRUE(tova::read_png_file("/nonexistent/x.png").pixels.empty());
    // The count goes into the test report only; how many damaged pictures still decode is not
    // asserted.
    RecordProperty("decoded", decoded);
}

TEST(MenuOnlineSaveFuzz, AnyBytesGiveAKnownNoticeOrNone) {
    const fs::path dir = fs::temp_directory_path() / ("tova-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(dir / "netplay");
    std::mt19937 rng(99);
    const char* words[] = {"copied", "kept", "failed", "unchanged"};
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        // Thirds against halves: round 0 gives a known word with the flag false, round 3 one with
        // it true. Up to 299 random bytes follow the word.
        if (round % 3 == 0) text = words[rng() % 4];
        const std::size_t n = rng() % 300;
        for (std::size_t i = 0; i < n; ++i) text.push_back(static_cast<char>(rng()));
        // The temporary stream closes at the end of this statement, so the bytes are on file
        // before the reader opens it.
        std::ofstream(dir / "netplay" / "online-save.txt", std::ios::binary) << text;
        const auto notice = tova::take_online_save_notice(dir, round % 2 == 1);
        if (notice) {
            EXPECT_FALSE(notice->text.empty());
        }
        ASSERT_FALSE(fs::exists(dir / "netplay" / "online-save.txt"));
    }
    // A folder where the file should be: no notice, nothing thrown.
    fs::create_directories(dir / "netplay" / "online-save.txt");
    EXPECT_FALSE(tova::take_online_save_notice(dir, false).has_value());
    fs::remove_all(dir);
}

}  // namespace
