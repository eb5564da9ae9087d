// Random and mutated texts through the filter (the sanitizer pass runs this
// too): the result is the text with some characters turned into "*", never
// longer, and every byte that was not UTF-8 is still there.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "net/chat_filter/knet_chat_filter.h"
#include "platform/utf8.h"

namespace {

// Characters of a text, an invalid byte counting as one (negative) entry.
std::vector<long> characters(const std::string& s) {
  std::vector<long> out;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  for (size_t i = 0; i < s.size();) {
    uint32_t cp = 0;
    const int n = platform_utf8_decode(p + i, s.size() - i, &cp);
    out.push_back(n ? static_cast<long>(cp) : -static_cast<long>(p[i]) - 1);
    i += n ? static_cast<size_t>(n) : 1;
  }
  return out;
}

const std::vector<std::string> kSeeds = {
    "you SHIT b.i.t.c.h", "unfuckingbelievable", "\xd0\xa1\xd0\xa3\xd0\x9a\xd0\x90 \xd1\x81\xd1\x83\xd0\xba\xd0\xb0",
    "\xe4\xbd\xa0\xe6\x98\xaf\xe5\x82\xbb\xe9\x80\xbc", "sh1t $h!t \xef\xbd\x93\xef\xbd\x88\xef\xbd\x89\xef\xbd\x94",
    "classic assess as", "\xce\x9c\xce\x91\xce\x9b\xce\x91\xce\x9a\xce\x91\xce\xa3", "m\xe2\x82\xacrde k\xc3\xbcrwa",
};

TEST(ChatFilterFuzz, MasksOnlyWholeCharactersAndKeepsInvalidBytes) {
  std::mt19937 rng(66);
  const std::string pieces[] = {"s", "h", "i", "t", "a", ".", " ", "*", "\xff", "\x80", "\xc3", "\xc3\xa9",
                                "\xe2\x82", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "1", "!", "S", "\xd1\x81", "~"};
  int masked = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string text = kSeeds[rng() % kSeeds.size()];
    const int edits = static_cast<int>(rng() % 5);
    for (int k = 0; k < edits; ++k) {
      const size_t at = rng() % (text.size() + 1);
      switch (rng() % 3) {
        case 0: text.insert(at, pieces[rng() % std::size(pieces)]); break;
        case 1: if (at < text.size()) text.erase(at, 1); break;
        default: if (at < text.size()) text[at] = static_cast<char>(rng()); break;
      }
    }
    if (i % 500 == 0) text = std::string(1000 + rng() % 40, 's');  // around the 1,024 limit
    std::string buf = text;
    buf.push_back('\0');
    const int spans = knet_chat_filter_apply(buf.data(), buf.size());
    const std::string result(buf.c_str());
    const auto before = characters(text.substr(0, text.find('\0')));
    const auto after = characters(result);
    ASSERT_LE(result.size(), text.size());
    if (spans == 0) {
      ASSERT_EQ(result, text.substr(0, text.find('\0')));
      continue;
    }
    ++masked;
    ASSERT_EQ(before.size(), after.size()) << text;
    for (size_t c = 0; c < before.size(); ++c)
      ASSERT_TRUE(after[c] == before[c] || (after[c] == '*' && before[c] >= 0)) << text;
  }
  EXPECT_GT(masked, 2000);
}

}  // namespace
