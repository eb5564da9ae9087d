// Mutations of valid and invalid texts through the strict grammar, then the
// same texts through Python's json: both must accept the same texts and read
// the same values. The sanitizer pass runs this too.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "canonical.h"
#include "python_oracle.h"

namespace {

const std::vector<std::string> kSeeds = {
    "{\"op\":\"rooms\",\"rooms\":[{\"id\":\"r1\",\"players\":[1,2],\"open\":true,\"ping\":-0.5e2}]}",
    "[0,-0,1e5,2E-3,123456789012345678901,0.1,null,false]",
    "\"\\ud83d\\ude00 caf\xc3\xa9 \\u00e9 \\\\ \\\" \\/ \\b\\f\\n\\r\\t \xe2\x82\xac \xf0\x9f\x98\x80\"",
    "{\"a\":{\"b\":{\"c\":[[[\"d\"]]]}},\"a\":{}}",
    "{\"session\":\"tok\",\"handle\":\"p\\u0041\",\"nonce\":\"9f\",\"n\":1.5e-400}",
    "[\"\\ud800\",NaN,Infinity,01,1.,.5,+1]",
};

std::string mutate(std::mt19937& rng, std::string s) {
  static const std::string alphabet =
      "{}[]\":,\\u0123456789abcdefABCDEFxEe+-. \t\n\r/nulltruefalseNaInfity\x01\x1f\x7f\x80\xbf\xc3\xe2\xed\xf0\xff";
  const int edits = 1 + static_cast<int>(rng() % 3 == 0 ? rng() % 4 : 0);
  for (int k = 0; k < edits; ++k) {
    const size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
    const char c = alphabet[rng() % alphabet.size()];
    switch (rng() % 6) {
      case 0: s.insert(s.begin() + static_cast<std::ptrdiff_t>(at), c); break;
      case 1: if (at < s.size()) s.erase(at, 1); break;
      case 2: if (at < s.size()) s[at] = c; break;
      case 3: s = s.substr(0, at); break;
      case 4: s.insert(at, s.substr(rng() % (s.size() + 1), 1 + rng() % 12)); break;
      default: if (at < s.size()) s[at] = static_cast<char>(rng()); break;
    }
  }
  return s;
}

TEST(JsonStrictFuzz, MutationsAgreeWithPython) {
  std::mt19937 rng(20261228);
  std::vector<std::string> texts;
  for (int i = 0; i < 12000; ++i) {
    const std::string& seed = kSeeds[rng() % kSeeds.size()];
    texts.push_back(i % 7 == 0 ? seed.substr(0, rng() % (seed.size() + 1)) : mutate(rng, seed));
  }
  texts.insert(texts.end(), kSeeds.begin(), kSeeds.end());
  for (const auto& t : texts) (void)json_test::strict_canonical(t);  // every input, python or not
  if (!touch_test::python_available()) GTEST_SKIP() << "python3 missing";
  size_t accepted = 0;
  const auto mismatches = json_test::compare_with_python(texts, &accepted);
  for (size_t i = 0; i < mismatches.size() && i < 10; ++i) ADD_FAILURE() << mismatches[i];
  EXPECT_EQ(mismatches.size(), 0u);
  // Enough of the mutations stay valid for the values to be compared.
  EXPECT_GT(accepted, 1000u);
  std::printf("fuzz: %zu texts, %zu accepted by both\n", texts.size(), accepted);
}

}  // namespace
