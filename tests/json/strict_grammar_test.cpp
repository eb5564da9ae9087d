// The strict grammar on a corpus of the RFC 8259 edges, against Python's
// json module: the same texts accepted, with the same values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "canonical.h"
#include "host/json/json_reader.h"
#include "python_oracle.h"

namespace {

using oxbow::json::parse;
using oxbow::json::ParseOptions;

ParseOptions strict(size_t max_size = 0) {
  ParseOptions o;
  o.strict = true;
  o.max_size = max_size;
  return o;
}

// Texts and whether RFC 8259 (and so the strict grammar) accepts them.
struct Case {
  std::string text;
  bool valid;
};

std::vector<Case> corpus() {
  std::string deep_ok, deep_bad;
  for (int i = 0; i <= oxbow::json::kMaxDepth; ++i) deep_ok = "[" + deep_ok + "]";
  return {
      // Numbers.
      {"0", true}, {"-0", true}, {"-0.0", true}, {"12", true}, {"1.5", true}, {"1e5", true}, {"1E+2", true},
      {"2e-3", true}, {"1e999", true}, {"-1e999", true}, {"1.5e-400", true},
      {"123456789012345678901234567890", true}, {"9007199254740993", true}, {"[1,-2.5e+3]", true},
      {"01", false}, {"-", false}, {"+1", false}, {".5", false}, {"1.", false}, {"1e", false}, {"1e+", false},
      {"-.5", false}, {"0x10", false}, {"1.2.3", false}, {"--1", false}, {"1ee2", false}, {"00", false},
      // The constants Python alone would take.
      {"NaN", false}, {"Infinity", false}, {"-Infinity", false}, {"[NaN]", false}, {"{\"a\":Infinity}", false},
      // Escapes and surrogates.
      {"\"\\ud83d\\ude00\"", true}, {"\"\\uDBFF\\uDFFF\"", true}, {"\"\\u00e9\\u0000\"", true},
      {"\"\\b\\f\\n\\r\\t\\/\\\\\\\"\"", true},
      {"\"\\ud800\"", false}, {"\"\\udc00\"", false}, {"\"\\ud800\\u0041\"", false}, {"\"\\ud83dx\"", false},
      {"\"\\ude00\\ud83d\"", false}, {"[\"\\ud800\\ud800\"]", false}, {"{\"\\udfff\":1}", false},
      // Raw control characters (DEL is not one).
      {std::string("\"a\x01") + "b\"", false}, {"\"\t\"", false}, {"\"a\nb\"", false},
      {std::string("\"\0\"", 3), false}, {"\"\x7f\"", true}, {"[1,\t2]", true},
      // UTF-8.
      {"\"caf\xc3\xa9\"", true}, {"\"\xf4\x8f\xbf\xbf\"", true}, {"\"\xe2\x82\xac\"", true},
      {"\"\xff\"", false}, {"\"\xc0\xaf\"", false}, {"\"\xed\xa0\x80\"", false}, {"\"\xf4\x90\x80\x80\"", false},
      {"\"\xe2\x82\"", false}, {"\"\x80\"", false}, {"\xef\xbb\xbf{}", false},
      // Structure.
      {"{\"a\":1,\"a\":2}", true}, {" {\"b\" : [true , false, null] } \r\n", true}, {"[]", true}, {"{}", true},
      {"\"\"", true}, {"[[],{},[{}]]", true}, {deep_ok, true},
      {"[1,]", false}, {"{\"a\":1,}", false}, {"{a:1}", false}, {"[1 2]", false}, {"", false}, {" ", false},
      {"{} {}", false}, {"[", false}, {"\"abc", false}, {"'a'", false}, {"tru", false}, {"nul", false},
      {"True", false}, {"[1]x", false}, {"\f1", false}, {"{\"a\":}", false}, {"\"\\x41\"", false},
  };
}

TEST(JsonStrict, CorpusAgreesWithRfcAndPython) {
  std::vector<std::string> texts;
  for (const Case& c : corpus()) {
    const auto r = parse(c.text, strict());
    EXPECT_EQ(r.ok, c.valid) << touch_test::to_hex(c.text) << " " << r.error;
    texts.push_back(c.text);
  }
  if (!touch_test::python_available()) GTEST_SKIP() << "python3 missing";
  size_t accepted = 0;
  const auto mismatches = json_test::compare_with_python(texts, &accepted);
  for (const auto& m : mismatches) ADD_FAILURE() << m;
  EXPECT_GT(accepted, 20u);
}

TEST(JsonStrict, ValuesAndErrors) {
  auto r = parse("{\"n\":-0.25e1,\"s\":\"\\ud83d\\ude00\",\"a\":[1,2]}", strict());
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value.num("n", 0), -2.5);
  EXPECT_EQ(touch_test::to_hex(r.value.str("s", "")), "f09f9880");
  EXPECT_EQ(parse("\"a\x01\"", strict()).error, "control character in string at offset 2");
  EXPECT_EQ(parse("\"\\ud800x\"", strict()).error, "unpaired surrogate escape at offset 7");
  EXPECT_EQ(parse("\"\\ud800\\u0041\"", strict()).error, "unpaired surrogate escape at offset 7");
  EXPECT_EQ(parse("\"\xff\"", strict()).error, "text is not valid UTF-8");
  EXPECT_EQ(parse("01", strict()).error, "trailing characters after JSON value");
  EXPECT_EQ(parse("-", strict()).error, "expected value at offset 0");
  // The looser grammar the touch commands use is unchanged.
  EXPECT_TRUE(parse("+5").ok);
  EXPECT_TRUE(parse("\"\\ud800\"").ok);
  EXPECT_TRUE(parse("\"a\x01\"").ok);
}

// A member named twice in one object, also through an escape, is refused
// where asked; the same name in different objects is no duplicate.
TEST(JsonStrict, UniqueKeysWhereAsked) {
  ParseOptions unique = strict();
  unique.unique_keys = true;
  struct Case {
    const char* text;
    const char* error;  // null: accepted
  };
  const Case cases[] = {
      {R"({"a":1,"a":2})", "duplicate key at offset 7"},
      {R"({"a":1,"\u0061":2})", "duplicate key at offset 7"},
      {R"([{"x":{"b":1,"c":2,"b":3}}])", "duplicate key at offset 19"},
      {R"({"a":{"a":1},"b":[{"a":2},{"a":3}]})", nullptr},
      {R"({"a":1,"A":2})", nullptr},
  };
  for (const Case& c : cases) {
    const auto r = parse(c.text, unique);
    EXPECT_EQ(r.ok, c.error == nullptr) << c.text;
    if (c.error) {
      EXPECT_EQ(r.error, c.error) << c.text;
    }
    EXPECT_TRUE(parse(c.text, strict()).ok) << "without the option: " << c.text;
  }
}

TEST(JsonStrict, SizeAndDepthLimits) {
  const std::string text = "[\"" + std::string(100, 'x') + "\"]";
  EXPECT_TRUE(parse(text, strict(text.size())).ok);
  const auto r = parse(text, strict(text.size() - 1));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "text longer than 103 bytes");
  EXPECT_TRUE(parse(text, strict(0)).ok);  // 0: no limit
  std::string deep = "1";
  for (int i = 0; i <= oxbow::json::kMaxDepth + 1; ++i) deep = "[" + deep + "]";
  EXPECT_EQ(parse(deep, strict()).error.rfind("nesting too deep", 0), 0u);
  EXPECT_EQ(json_test::strict_canonical(deep), "deep");
}

}  // namespace
