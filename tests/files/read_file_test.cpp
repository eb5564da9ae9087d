#include "runtime/files/read_file.h"

#include <gtest/gtest.h>

#include "temp_dir.h"

TEST(ReadFile, WholeFileAndEmptyFile) {
    TempDir d;
    spit(d.file("f"), std::string("a\r\nb\0c", 6));
    std::string err = "untouched";
    auto bytes = oxbow::read_file(d.file("f"), &err);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), std::string("a\r\nb\0c", 6));
    EXPECT_EQ(err, "untouched");
    spit(d.file("e"), "");
    EXPECT_TRUE(oxbow::read_file(d.file("e"), &err).empty());
    EXPECT_EQ(err, "untouched");
    std::vector<std::uint8_t> out{1, 2};
    EXPECT_TRUE(oxbow::session::read_file(d.file("e"), out, err));
    EXPECT_TRUE(out.empty());
}

TEST(ReadFile, NonAsciiUtf8Path) {
    TempDir d;
    const std::string p = d.file("cart\xc3\xa9\xe2\x98\x83.gba");
    spit(p, "xyz");
    EXPECT_EQ(oxbow::read_file(p).size(), 3u);
    std::vector<std::uint8_t> out;
    std::string err;
    EXPECT_TRUE(oxbow::session::read_file(p, out, err));
    EXPECT_EQ(out.size(), 3u);
}

TEST(ReadFile, RefusalTexts) {
    TempDir d;
    const std::string missing = d.file("missing.gba");
    const std::string bad = d.file("bad\xc0\xaf.gba");  // overlong encoding
    struct Case {
        std::string path;
        std::string platform_text;
        std::string session_text;
    } cases[] = {
        {missing, "open failed: " + missing, "could not open " + missing},
        {bad, "invalid UTF-8 file path: " + bad, "could not open " + bad},
        {d.path().string(), "open failed: " + d.path().string(), "could not open " + d.path().string()},
    };
    for (const auto& c : cases) {
        std::string err;
        EXPECT_TRUE(oxbow::read_file(c.path, &err).empty());
        EXPECT_EQ(err, c.platform_text);
        EXPECT_TRUE(oxbow::read_file(c.path, nullptr).empty());
        std::vector<std::uint8_t> out;
        EXPECT_FALSE(oxbow::session::read_file(c.path, out, err));
        EXPECT_EQ(err, c.session_text);
    }
}

TEST(ReadFile, PrefixStopsAtTheLimitOrTheEnd) {
    TempDir d;
    std::string big((1u << 20) + 3, 'x');
    big[1u << 20] = 'y';
    spit(d.file("big"), big);
    const struct {
        std::string path;
        std::size_t limit;
        bool ok;
        std::size_t size;
    } cases[] = {
        {d.file("big"), (1u << 20) + 1, true, (1u << 20) + 1},  // across a chunk
        {d.file("big"), 1u << 30, true, big.size()},           // the end before the limit
        {d.file("big"), 0, true, 0},
        {d.file("missing"), 10, false, 0},
        {d.path().string(), 10, false, 0},
        {"/dev/zero", 10, false, 0},  // not a regular file, would never end
        {d.file("bad\xc0\xaf"), 10, false, 0},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> out{7};
        EXPECT_EQ(oxbow::read_file_prefix(c.path, c.limit, out), c.ok) << c.path;
        EXPECT_EQ(out.size(), c.size) << c.path << " " << c.limit;
        if (c.size > (1u << 20)) {
            EXPECT_EQ(out[1u << 20], 'y');
        }
    }
}
