// The C front door: handles, members, typed reads with their range checks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/json/json_reader.h"
#include "host/json/knet_json.h"

namespace {

struct Doc {
  KNetJson* doc = nullptr;
  explicit Doc(const std::string& text, size_t max_size = 0) {
    EXPECT_EQ(knet_json_parse(text.data(), text.size(), max_size, &doc, nullptr, 0), 0) << text;
  }
  ~Doc() { knet_json_free(&doc); }
  const KNetJsonValue* root() const { return knet_json_root(doc); }
};

TEST(KnetJson, ParseRefusesWithReasonAndFreesCleanly) {
  KNetJson* doc = reinterpret_cast<KNetJson*>(1);
  char error[64] = "x";
  EXPECT_EQ(knet_json_parse("[1,]", 4, 0, &doc, error, sizeof error), -1);
  EXPECT_EQ(doc, nullptr);
  EXPECT_STREQ(error, "expected value at offset 3");
  EXPECT_EQ(knet_json_parse("NaN", 3, 0, &doc, error, sizeof error), -1);
  EXPECT_EQ(knet_json_parse("[1]", 3, 2, &doc, error, 8), -1);
  EXPECT_STREQ(error, "text lo");  // cut to the caller's area
  EXPECT_EQ(knet_json_parse(nullptr, 3, 0, &doc, error, sizeof error), -1);
  EXPECT_EQ(knet_json_parse("1", 1, 0, nullptr, error, sizeof error), -1);
  // The text need not be NUL-terminated: only size bytes are read.
  ASSERT_EQ(knet_json_parse("{}xyz", 2, 0, &doc, error, sizeof error), 0);
  EXPECT_STREQ(error, "");
  EXPECT_EQ(knet_json_type(knet_json_root(doc)), KNET_JSON_OBJECT);
  knet_json_free(&doc);
  EXPECT_EQ(doc, nullptr);
  knet_json_free(&doc);
  knet_json_free(nullptr);
  EXPECT_EQ(knet_json_root(nullptr), nullptr);
}

TEST(KnetJson, MembersAndStrings) {
  Doc d("{\"s\":\"caf\\u00e9\",\"z\":\"a\\u0000b\",\"n\":5,\"o\":{\"s\":\"inner\"},\"e\":\"\"}");
  const KNetJsonValue* root = d.root();
  char out[16];
  EXPECT_EQ(knet_json_get_string(root, "s", out, sizeof out), 1);
  EXPECT_STREQ(out, "caf\xc3\xa9");
  // Cut at a character boundary: "caf" and half of the e-acute would be 4 bytes.
  EXPECT_EQ(knet_json_get_string(root, "s", out, 5), 0);
  EXPECT_STREQ(out, "caf");
  EXPECT_EQ(knet_json_get_string(root, "s", out, 6), 1);
  EXPECT_EQ(knet_json_get_string(root, "z", out, sizeof out), -1);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(knet_json_get_string(root, "n", out, sizeof out), -1);
  EXPECT_EQ(knet_json_get_string(root, "missing", out, sizeof out), -1);
  EXPECT_EQ(knet_json_get_string(root, "e", out, sizeof out), 1);
  EXPECT_EQ(knet_json_get_string(root, "s", nullptr, 4), -1);
  // A key is looked up in the object given, not below it.
  EXPECT_EQ(knet_json_get_string(knet_json_get(root, "o"), "s", out, sizeof out), 1);
  EXPECT_STREQ(out, "inner");
  EXPECT_EQ(knet_json_get(root, "inner"), nullptr);
  EXPECT_EQ(knet_json_get(knet_json_get(root, "n"), "s"), nullptr);
  EXPECT_EQ(knet_json_type(knet_json_get(root, "missing")), KNET_JSON_MISSING);
}

TEST(KnetJson, TypedReadsWithRanges) {
  Doc d("{\"i\":42,\"neg\":-7,\"f\":1.5,\"e\":1e2,\"big\":9223372036854775807,\"huge\":1e999,"
        "\"t\":true,\"no\":false,\"nul\":null,\"s\":\"42\"}");
  const KNetJsonValue* root = d.root();
  struct Case {
    const char* key;
    int64_t min, max;
    int result;
    int64_t value;
  } cases[] = {
      {"i", 0, 100, 0, 42},   {"i", 0, 41, -1, 0},  {"i", 43, 50, -1, 0},  {"neg", -7, -7, 0, -7},
      {"neg", 0, 10, -1, 0},  {"f", 0, 10, -1, 0},  {"e", 0, 100, 0, 100}, {"big", 0, INT64_MAX, -1, 0},
      {"huge", INT64_MIN, INT64_MAX, -1, 0},         {"t", 0, 1, -1, 0},    {"s", 0, 100, -1, 0},
      {"missing", 0, 1, -1, 0},
  };
  for (const Case& c : cases) {
    int64_t v = -12345;
    EXPECT_EQ(knet_json_get_int(root, c.key, c.min, c.max, &v), c.result) << c.key;
    EXPECT_EQ(v, c.result == 0 ? c.value : -12345) << c.key;
  }
  double x = 0;
  EXPECT_EQ(knet_json_number(knet_json_get(root, "f"), &x), 0);
  EXPECT_EQ(x, 1.5);
  EXPECT_EQ(knet_json_number(knet_json_get(root, "huge"), &x), -1);
  EXPECT_EQ(knet_json_number(knet_json_get(root, "s"), &x), -1);
  int b = 7;
  EXPECT_EQ(knet_json_bool(knet_json_get(root, "t"), &b), 0);
  EXPECT_EQ(b, 1);
  EXPECT_EQ(knet_json_bool(knet_json_get(root, "no"), &b), 0);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(knet_json_bool(knet_json_get(root, "nul"), &b), -1);
  EXPECT_EQ(knet_json_type(knet_json_get(root, "nul")), KNET_JSON_NULL);
}

TEST(KnetJson, Arrays) {
  Doc d("{\"a\":[1,\"two\",[3]],\"o\":{}}");
  const KNetJsonValue* a = knet_json_get(d.root(), "a");
  ASSERT_EQ(knet_json_array_size(a), 3u);
  int64_t n = 0;
  EXPECT_EQ(knet_json_int(knet_json_array_at(a, 0), 0, 9, &n), 0);
  EXPECT_EQ(n, 1);
  char s[8];
  EXPECT_EQ(knet_json_string(knet_json_array_at(a, 1), s, sizeof s), 1);
  EXPECT_STREQ(s, "two");
  EXPECT_EQ(knet_json_array_size(knet_json_array_at(a, 2)), 1u);
  EXPECT_EQ(knet_json_array_at(a, 3), nullptr);
  EXPECT_EQ(knet_json_array_size(knet_json_get(d.root(), "o")), 0u);
  EXPECT_EQ(knet_json_array_at(knet_json_get(d.root(), "o"), 0), nullptr);
  EXPECT_EQ(knet_json_array_size(nullptr), 0u);
}

}  // namespace

namespace {

TEST(KnetJsonEscape, EscapesAndCutsWholeEscapesAndCharacters) {
  char out[64];
  EXPECT_EQ(knet_json_escape("a\"b\\c\n\r\t\x01\x1f\x7f", out, sizeof out), 26u);
  EXPECT_STREQ(out, "a\\\"b\\\\c\\n\\r\\t\\u0001\\u001f\x7f");
  // Room for "ab" and the NUL, not for the 2-byte escape after it.
  EXPECT_EQ(knet_json_escape("ab\"", out, 4), 2u);
  EXPECT_STREQ(out, "ab");
  // An e-acute is not split: "caf" alone fits in 5 bytes with the NUL.
  EXPECT_EQ(knet_json_escape("caf\xc3\xa9", out, 5), 3u);
  EXPECT_EQ(knet_json_escape("caf\xc3\xa9", out, 6), 5u);
  EXPECT_EQ(knet_json_escape("\x01", out, 6), 0u);
  EXPECT_EQ(knet_json_escape(nullptr, out, sizeof out), 0u);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(knet_json_escape("x", nullptr, 4), 0u);
  // The error answer of the touch commands shares it, NULs included.
  EXPECT_EQ(oxbow::json::error_reply(std::string("a\0b", 3)), "{\"ok\":false,\"error\":\"a\\u0000b\"}");
}

}  // namespace
