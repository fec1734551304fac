#include "index/pinyin.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace skimdex {
namespace {

std::vector<std::string> all(char32_t cp) {
  const PinyinReadings r = pinyinReadings(cp);
  std::vector<std::string> out;
  for (size_t k = 0; k < r.size(); ++k) out.emplace_back(r[k]);
  return out;
}

using V = std::vector<std::string>;

TEST(PinyinReadings, Table) {
  struct Case {
    const char* what;
    char32_t cp;
    V want;
  };
  const Case cases[] = {
      {"one reading", U'季', {"ji"}},
      {"readings of every field merged, tones removed", U'行', {"hang", "heng", "xing"}},
      {"kXHC1983 adds duo, kHanyuPinyin zhai", U'度', {"du", "duo", "zhai"}},
      {"traditional form", U'報', {"bao", "fu"}},
      {"u with diaeresis is v", U'綠', {"lv"}},
      {"e with circumflex is e", U'欸', {"ai", "e", "ei", "xie"}},
      {"a syllable of one consonant", U'呣', {"m", "mou"}},
      {"CJK Extension B", U'\U00020000', {"he"}},
      {"Latin letter", U'a', {}},
      {"Hiragana", U'\u3042', {}},
      {"past the table", U'\U0010FFFD', {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(all(c.cp), c.want);
  }
}

// The letter mask is what the query pass filters names by: it must hold every
// letter of every reading, and nothing else.
TEST(PinyinReadings, LettersAreThoseOfTheReadings) {
  for (char32_t cp = 0x3400; cp < 0x32400; ++cp) {
    const PinyinReadings r = pinyinReadings(cp);
    uint32_t want = 0;
    for (size_t k = 0; k < r.size(); ++k) {
      ASSERT_FALSE(r[k].empty());
      ASSERT_LE(r[k].size(), 6u);
      for (char c : r[k]) {
        ASSERT_TRUE(c >= 'a' && c <= 'z') << uint32_t(cp);
        want |= 1u << (c - 'a');
      }
    }
    ASSERT_EQ(r.letters(), want) << uint32_t(cp);
  }
}

}  // namespace
}  // namespace skimdex
