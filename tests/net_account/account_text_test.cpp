// The pure parts of the account module: the secret file's line (with a
// fuzz the sanitizer pass runs), request texts, the proof and the endpoint.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "net/account/account_internal.h"

namespace {

// The line is split at its first blank, so later blanks belong to the secret and a leading blank
// gives an empty id with result 1. The blank has to come before the first line end.
TEST(AccountSecretLine, Cases) {
  struct Case {
    std::string data;
    int result;
    const char* id;
    const char* secret;
  } cases[] = {
      {"p1 s3cret\n", 1, "p1", "s3cret"},
      {"p1 s3cret", 1, "p1", "s3cret"},
      {"p1 s3cret\r\nmore", 1, "p1", "s3cret"},
      {"p1 two words\n", 1, "p1", "two words"},
      {" lead\n", 1, "", "lead"},
      {"noblank\n", 0, "", ""},
      {"\np1 s\n", 0, "", ""},
      {"", 0, "", ""},
      {std::string(200, 'i') + " s", 0, "", ""},  // the blank lies past 167 bytes
  };
  for (const Case& c : cases) {
    // Both fields start as "x", so the cases with result 0 show that the parser empties them.
    char id[64] = "x", secret[96] = "x";
    EXPECT_EQ(knet_account_parse_secret_line(c.data.data(), c.data.size(), id, sizeof id, secret, sizeof secret),
              c.result)
        << c.data;
    EXPECT_STREQ(id, c.id) << c.data;
    EXPECT_STREQ(secret, c.secret) << c.data;
  }
  // Cut to the fields, and the line to 167 bytes.
  const std::string line = std::string(70, 'i') + " " + std::string(150, 's');
  char id[64], secret[96];
  ASSERT_EQ(knet_account_parse_secret_line(line.data(), line.size(), id, sizeof id, secret, sizeof secret), 1);
  EXPECT_EQ(std::strlen(id), 63u);
  // The id, 70 bytes, and the blank take 71 of the 167 bytes, which leaves 96 for the secret; this
  // field holds 95 and the NUL. The wider field below receives all 96.
  EXPECT_EQ(std::strlen(secret), 95u);
  char wide[200];
  ASSERT_EQ(knet_account_parse_secret_line(line.data(), line.size(), id, sizeof id, wide, sizeof wide), 1);
  EXPECT_EQ(std::strlen(wide), 167u - 71u);
}

TEST(AccountSecretLine, Fuzz) {
  std::mt19937 rng(4);
  for (int i = 0; i < 20000; ++i) {
    std::string data(rng() % 300, '\0');
    // The literal has seven characters, and index 7 is its terminating NUL, so the texts contain
    // NUL bytes too.
    for (char& c : data) c = " \r\nab\x01\xff"[rng() % 8];
    char id[64], secret[96];
    // Sizes run from 1 to 64 and from 1 to 96. A size of 1 has room for the terminator only, so
    // the field must come back empty.
    const size_t id_size = 1 + rng() % 64, secret_size = 1 + rng() % 96;
    const int r = knet_account_parse_secret_line(data.data(), data.size(), id, id_size, secret, secret_size);
    ASSERT_TRUE(r == 0 || r == 1);
    ASSERT_LT(std::strlen(id), id_size);
    ASSERT_LT(std::strlen(secret), secret_size);
    if (r == 0) {
      ASSERT_EQ(id[0] | secret[0], 0);
    }
  }
}

TEST(AccountText, BodyTextProofAndEndpoint) {
  char out[200];
  // The literal is split before "d" because "\x7fd" would be read as one longer hex escape. Quote
  // and backslash gain a backslash; the three control characters are dropped.
  knet_account_body_text("a\"b\\c\n\x01\x7f" "d", 126, out, sizeof out);
  EXPECT_STREQ(out, "a\\\"b\\\\cd");
  knet_account_body_text(std::string(300, 'h').c_str(), 158, out, sizeof out);
  EXPECT_EQ(std::strlen(out), 158u);
  // "ab" uses two of the three bytes and the escaped quote needs two more, so it is left out
  // whole.
  knet_account_body_text("ab\"", 3, out, sizeof out);  // the escape does not fit whole
  EXPECT_STREQ(out, "ab");
  // HMAC-SHA256 keyed by hex(SHA-256("secret")) over "nonce", as Python computes it.
  char proof[65];
  knet_account_proof("secret", "nonce", proof);
  EXPECT_STREQ(proof, "4ab530c5877f0b103f02e3c324df3bfe3f526ea2a7e9e776af1ae627149595bd");
  struct Case {
    const char* url;
    const char* host;
    // A missing port, port 0 and a null URL all give 8765. A bracketed host keeps its brackets,
    // and the colons inside them do not start a port.
    int port;
  } cases[] = {
      {"ws://lobby.example:9000/lobby", "lobby.example", 9000}, {"wss://lobby.example:9000/x", "lobby.example", 9000},
      {"lobby.example", "lobby.example", 8765},                 {"ws://[::1]:9001/", "[::1]", 9001},
      {"ws://[::1]/", "[::1]", 8765},                          {"ws://h:0/", "h", 8765},
      {nullptr, "", 8765},
  };
  for (const Case& c : cases) {
    char host[192];
    int port = 0;
    // host arrives unset and port as 0, so the call has to write both even for a null URL.
    knet_account_endpoint(c.url, host, sizeof host, &port);
    EXPECT_STREQ(host, c.host) << (c.url ? c.url : "null");
    EXPECT_EQ(port, c.port) << (c.url ? c.url : "null");
  }
}

}  // namespace
