#include "index/pinyin.h"

#include <gtest/gtest.h>

#include <iterator>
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

// The tokens stand in for the name when a search places keywords: a token
// lost, added or out of order, or a name with readings not kept, changes
// which names match. Names are added one after another so that each one's
// range is checked, not only the first.
TEST(PinyinNames, TokensOfEachName) {
  struct Case {
    const char* what;
    std::string name;
    std::u32string kept;  // the code points that leave a token, in order
  };
  const Case cases[] = {
      {"Latin only: not kept", "report.pdf", U""},
      {"Han and ASCII in order", "季度2024.doc", U"季度2024.doc"},
      {"polyphone", "行 a", U"行 a"},
      {"non-ASCII without readings left out", "报é告", U"报告"},
      {"Hiragana left out", "あ报", U"报"},
      {"bad byte left out", "报\xFF告", U"报告"},
      {"Han without Latin", "报", U"报"},
      {"empty", "", U""},
      {"only non-Han non-ASCII", "été", U""},
  };
  PinyinNames names;
  for (size_t i = 0; i < std::size(cases); ++i) addPinyinName(uint32_t(i), cases[i].name, names);
  size_t k = 0;  // the next kept name
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    const uint32_t letters = pinyinNameLetters(c.name);
    const bool kept = k < names.entries.size() && names.entries[k] == i;
    ASSERT_EQ(kept, (letters & kHasReadings) != 0);
    if (!kept) continue;
    EXPECT_EQ(names.letters[k], letters);
    std::vector<uint16_t> want;
    for (char32_t cp : c.kept) want.push_back(cp < 0x80 ? uint16_t(cp) : uint16_t(kPinyinSetToken + pinyinSetOf(cp)));
    const auto got = names.tokensOf(k++);
    EXPECT_EQ(std::vector<uint16_t>(got.begin(), got.end()), want);
    for (char32_t cp : c.kept) {
      if (cp < 0x80) continue;
      const PinyinReadings r = pinyinSet(uint16_t(pinyinSetOf(cp)));
      std::vector<std::string> readings;
      for (size_t s = 0; s < r.size(); ++s) readings.emplace_back(r[s]);
      EXPECT_EQ(readings, all(cp));
    }
  }
  EXPECT_EQ(k, names.entries.size());
  EXPECT_EQ(names.start.size(), k + 1);
}

}  // namespace
}  // namespace skimdex
