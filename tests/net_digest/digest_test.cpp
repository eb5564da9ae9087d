// SHA-1 against FIPS 180-4 examples, CRC-32 against its check value and
// HMAC-SHA256 in hex against RFC 4231.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "net/digest/knet_crc32.h"
#include "net/digest/knet_sha1.h"
#include "net/digest/knet_sha256.h"

namespace {

// Checks the SHA-1, CRC-32 and hex HMAC-SHA256 functions against fixed expected values, then
// against themselves in their streaming forms. The SHA-1 cases run through sha1_whole and
// sha1_pieces, so one-shot and incremental hashing must give the same digest. Digests are compared
// as hex text, which hex() makes from raw bytes in a string with one spare character for a
// terminator, dropped before it returns: 20 bytes need 41 characters and yield 40. Null input is
// pinned as well, as equal to empty input.
std::string hex(const uint8_t* d, std::size_t n) {
    std::string s(2 * n + 1, '\0');
    knet_digest_hex(d, n, s.data());
    s.pop_back();
    return s;
}

std::string sha1_whole(const std::string& m) {
    uint8_t d[KNET_SHA1_BYTES];
    knet_sha1(m.data(), m.size(), d);
    return hex(d, sizeof d);
}

// Fed in uneven pieces, so block edges fall inside and between updates.
std::string sha1_pieces(const std::string& m, std::size_t step) {
    // The piece length depends on the offset: with step 1 the pieces are 1, 2, 4, then 1 again at
    // offset 7. With step 13 the offsets run 0, 13, 32, 49, 62, 81, so the fifth piece crosses the
    // edge at 64. Step must be at least 1, or the loop would stand still at offset 0. An empty
    // message skips the loop and tests init followed directly by final.
    KNetSha1 s;
    knet_sha1_init(&s);
    for (std::size_t at = 0; at < m.size();) {
        const std::size_t n = std::min(step + at % 7, m.size() - at);
        knet_sha1_update(&s, m.data() + at, n);
        at += n;
    }
    uint8_t d[KNET_SHA1_BYTES];
    knet_sha1_final(&s, d);
    return hex(d, sizeof d);
}

TEST(KnetSha1, FipsVectorsAndPaddingEdges) {
    struct Case {
        std::string message;
        const char* digest;
    };
    // The million-byte message is exactly 15625 blocks of 64, so its padding falls in a block of
    // its own, as it does for the 64-byte message.
    const Case cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrst"
         "nopqrstu",
         "a49b2446a02c645bf419f995b67091253a04a259"},
        // 55 bytes leave room for the length in one block, 56 do not, 64 fill it.
        {std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
        {std::string(56, 'a'), "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
        {std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sha1_whole(c.message), c.digest) << c.message.size();
        for (std::size_t step : {1, 13, 63, 64, 65})
            EXPECT_EQ(sha1_pieces(c.message, step), c.digest) << c.message.size() << " in pieces of " << step;
    }
    // A null pointer counts as an empty message even when the length says 5, hence the digest of
    // "".
    uint8_t d[KNET_SHA1_BYTES];
    knet_sha1(nullptr, 5, d);
    EXPECT_EQ(hex(d, sizeof d), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(KnetCrc32, CheckValueAndUpdateForm) {
    const std::string check = "123456789";
    EXPECT_EQ(knet_crc32(check.data(), check.size()), 0xCBF43926u);
    EXPECT_EQ(knet_crc32(nullptr, 9), 0u);
    EXPECT_EQ(knet_crc32("", 0), 0u);
    // Continuing over a split gives the value of the whole, at every split.
    const std::string text = "The quick brown fox jumps over the lazy dog";
    const uint32_t whole = knet_crc32(text.data(), text.size());
    EXPECT_EQ(whole, 0x414FA339u);
    // The bound is inclusive, so the 43-byte text is cut in 44 ways, including an empty head and
    // an empty tail. The head passed on is a finished CRC, so the update form has to accept the
    // value knet_crc32 returns.
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        const uint32_t head = knet_crc32(text.data(), cut);
        EXPECT_EQ(knet_crc32_update(head, text.data() + cut, text.size() - cut), whole) << cut;
    }
    // A null piece must hand the running value back unchanged, whatever its length.
    EXPECT_EQ(knet_crc32_update(0x1234u, nullptr, 3), 0x1234u);
}

TEST(HmacSha256Hex, Rfc4231CasesOneToSeven) {
    // Case 4's key is the bytes 1 to 25. It holds no zero byte, which matters because keys and
    // data are passed as C strings below and would end at one.
    std::string k4;
    for (char i = 1; i <= 25; ++i) k4 += i;
    // 131 bytes exceed SHA-256's 64-byte block, so HMAC has to hash this key first.
    const std::string big_key(131, '\xaa');
    struct Case {
        std::string key;
        std::string data;
        const char* mac;  // case 5 is published cut to 128 bits
    };
    const Case cases[] = {
        {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {std::string(20, '\xaa'), std::string(50, '\xdd'),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {k4, std::string(50, '\xcd'), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {std::string(20, '\x0c'), "Test With Truncation", "a3b6167473100ee06e0c796c2955552b"},
        {big_key, "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {big_key,
         "This is a test using a larger than block-size key and a larger than block-size data. The key needs to "
         "be hashed before being used by the HMAC algorithm.",
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        char out[2 * KNET_SHA256_BYTES + 1];
        // The filler shows that the terminator at index 64 was written by the call and was not
        // there by chance.
        std::fill(std::begin(out), std::end(out), 'x');
        hmac_sha256_hex(cases[i].key.c_str(), cases[i].data.c_str(), out);
        EXPECT_EQ(out[64], '\0');
        // Only as many digits as the expected text has are compared: 32 for case 5, 64 for the
        // others.
        const std::string mac = cases[i].mac;
        EXPECT_EQ(std::string(out).substr(0, mac.size()), mac) << "case " << i + 1;
    }
    // Null texts count as empty ones.
    char a[65], b[65];
    hmac_sha256_hex(nullptr, nullptr, a);
    hmac_sha256_hex("", "", b);
    EXPECT_STREQ(a, b);
    EXPECT_STREQ(a, "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

}  // namespace
