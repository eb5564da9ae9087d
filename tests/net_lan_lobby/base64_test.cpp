// Base64 of RFC 4648: its test vectors both ways, and the decoder's refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "net/digest/knet_base64.h"

namespace {

// Runs the encoder and decoder over fixed strings: each pair is encoded, compared and decoded
// back, and input that is malformed or too long for its buffer must give -1. On success both calls
// return the number of characters or bytes written, the encoder's NUL not counted.
TEST(Base64, Rfc4648Vectors) {
    const char* vectors[][2] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},       {"foo", "Zm9v"},
                                {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (const auto& v : vectors) {
        char text[16];
        const size_t n = std::strlen(v[0]);
        EXPECT_EQ(knet_base64_encode(v[0], n, text, sizeof text), static_cast<int>(std::strlen(v[1])));
        EXPECT_STREQ(text, v[1]);
        uint8_t back[16];
        ASSERT_EQ(knet_base64_decode(v[1], std::strlen(v[1]), back, sizeof back), static_cast<int>(n)) << v[1];
        EXPECT_EQ(std::string(reinterpret_cast<char*>(back), n), v[0]);
    }
    // The 24 bits split into the six-bit values 62, 63, 62, 63, so the text holds nothing but the
    // two symbols outside letters and digits.
    const uint8_t all[3] = {0xFB, 0xFF, 0xBF};
    char text[8];
    ASSERT_EQ(knet_base64_encode(all, 3, text, sizeof text), 4);
    EXPECT_STREQ(text, "+/+/");
    // 32 bytes make 11 groups of three, the last one padded: 11 * 4 = 44, without a NUL.
    EXPECT_EQ(KNET_BASE64_LENGTH(32), 44);
}

TEST(Base64, Refusals) {
    uint8_t out[8];
    char small[4];
    EXPECT_EQ(knet_base64_encode("foo", 3, small, sizeof small), -1);  // no room for the NUL
    // "Zh==" and "Zm9=" have the right shape, but their last digit carries bits that no output
    // byte takes up.
    for (const char* bad : {"Zg=", "Zg==Zg==", "Z===", "Zh==", "Zm9=", "Zm 9", "Zm9v\n", "=Zm9"})
        EXPECT_EQ(knet_base64_decode(bad, std::strlen(bad), out, sizeof out), -1) << bad;
    EXPECT_EQ(knet_base64_decode("Zm9vYmFy", 8, out, 5), -1);  // does not fit
    EXPECT_EQ(knet_base64_decode(nullptr, 0, out, sizeof out), -1);
}

}  // namespace
