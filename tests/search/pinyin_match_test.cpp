/*
 * Checks how Latin keywords are matched to Chinese names through the pinyin readings of their
 * characters. Tables fix the placement of a keyword, the score of a name and the highlighted
 * ranges. The last test builds every placement for small names and keywords by plain recursion,
 * picks the one the rules prefer and compares its positions, kind and score with those of
 * placePinyin. The recursion is kept simple rather than fast, since it serves as the yardstick.
 */
#include "search/pinyin_match.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "index/lowercase.h"
#include "index/pinyin.h"
#include "search/highlight.h"

namespace skimdex {
namespace {

using Positions = std::vector<size_t>;

// Name/keyword cases: whether the keyword matches through pinyin, in a run or
// with gaps, and which code points it is placed on.
TEST(PinyinMatch, Table) {
  struct Case {
    const char* what;
    std::string name, keyword;
    bool matched, contiguous;
    Positions at;
  };
  // Each code point used takes one piece: itself, or a beginning of one of its readings. "jidbao"
  // is split ji, d, bao over the first three characters. "xia" on 西安 is xi and a, but "xiang"
  // fails, because xi and an leave a g with no character to take it. In "行a" the piece "ha" comes
  // from the reading hang, so the Latin a is not needed.
  const Case cases[] = {
      {"initials", "季度报告.docx", "jdbg", true, true, {0, 1, 2, 3}},
      {"full syllables", "季度报告.docx", "baogao", true, true, {2, 3}},
      {"mixed, full first", "季度报告.docx", "jidubg", true, true, {0, 1, 2, 3}},
      {"mixed, initials first", "季度报告.docx", "jdbaogao", true, true, {0, 1, 2, 3}},
      {"part of a syllable", "季度报告.docx", "jidbao", true, true, {0, 1, 2}},
      {"with gaps", "季度报告.docx", "jg", true, false, {0, 3}},
      {"Latin and Chinese runs", "2024年报告.pdf", "2024bg", true, false, {0, 1, 2, 3, 5, 6}},
      {"Latin and Chinese in a run", "2024年报告.pdf", "2024nbg", true, true, {0, 1, 2, 3, 4, 5, 6}},
      {"polyphone, one reading", "银行卡", "yhk", true, true, {0, 1, 2}},
      {"polyphone, another reading", "行程单", "xcd", true, true, {0, 1, 2}},
      {"polyphone, a third", "行程单", "hengcheng", true, true, {0, 1}},
      {"traditional characters", "會議紀錄", "hyjl", true, true, {0, 1, 2, 3}},
      {"u with diaeresis typed v", "绿色", "lvse", true, true, {0, 1}},
      {"the lowest start of a run", "报告报告", "gb", true, true, {1, 2}},
      {"the longest piece that lets the rest follow", "行a", "ha", true, true, {0}},
      {"pieces of two syllables", "西安", "xia", true, true, {0, 1}},
      {"a piece may not run past its syllable", "西安", "xiang", false, false, {}},
      {"letters out of order", "季度报告", "gbdj", false, false, {}},
      {"a letter no reading has", "季度报告", "jdbv", false, false, {}},
      {"a name without Han characters", "report", "rpx", false, false, {}},
      {"kana have no readings", "ほうこく", "hk", false, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const PinyinPlacement p = placePinyin(utf8::toCodePoints(toLower(c.name)), c.keyword);
    EXPECT_EQ(p.matched, c.matched);
    // A failed placement has contiguous false and no positions, which the rows with an empty list
    // rely on.
    EXPECT_EQ(p.contiguous, c.contiguous);
    EXPECT_EQ(p.positions, c.at);
  }
}

// The worked examples of the header, and literal matches keeping their score.
TEST(PinyinMatch, NameScores) {
  struct Case {
    const char* what;
    std::string name;
    std::vector<std::string> keywords;
    bool matched;
    double score;
  };
  // A literal run scores 1000 / (start + 1) plus 2 for each character: 季度报告 at 0 gives 1008. Once
  // a keyword needs pinyin, the sum s of the keyword scores becomes letters * s / (s + 1000),
  // which stays below the number of letters. For "jdbg" that is 4 * 1008 / 2008, about 2.0. With
  // "jd" and "2024" the sum is 1004 + 1000 / 3 + 8, and the factor is the 6 characters of both
  // keywords.
  const Case cases[] = {
      {"jdbg", "季度报告.docx", {"jdbg"}, true, 4.0 * (1008.0 / 2008.0)},
      {"bg", "季度报告.docx", {"bg"}, true, 2.0 * ((1000.0 / 3.0 + 4.0) / (1000.0 / 3.0 + 4.0 + 1000.0))},
      {"2024bg", "2024年报告.pdf", {"2024bg"}, true, 6.0 * (256.0 / 1256.0)},
      {"a literal keyword beside a pinyin one",
       "季度2024",
       {"jd", "2024"},
       true,
       6.0 * ((1000.0 / 3.0 + 8.0 + 1004.0) / (1000.0 / 3.0 + 8.0 + 1004.0 + 1000.0))},
      {"literal Chinese keeps its score", "季度报告.docx", {"季度报告"}, true, 1008.0},
      {"literal Latin keeps its score", "report季度", {"rpt"}, true, 128.0},
      {"a literal match comes first", "ab报告", {"b"}, true, 1000.0 / 2.0 + 2.0},
      {"a keyword that is not ASCII matches only literally", "季度报告", {"jd", "报x"}, false, 0.0},
      {"a keyword without letters matches only literally", "季度", {"jd", "12"}, false, 0.0},
      {"every keyword must match", "季度报告", {"jd", "zz"}, false, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TokenMatch m = matchTokensPinyin(toLower(c.name), c.keywords);
    EXPECT_EQ(m.matched, c.matched);
    // The doubles are compared exactly, so the expected formulas must keep the order of the
    // additions; another order may differ in the last bit.
    EXPECT_EQ(m.score, c.score);
  }
}

// The third argument turns pinyin on. The first and last lines use the same name and query, so the
// flag alone makes the difference. In "rep jd" a literal and a pinyin keyword are marked side by
// side.
TEST(PinyinMatch, HighlightedPositions) {
  EXPECT_EQ(matchRanges("季度报告.docx", "bg", true), (std::vector<MatchRange>{{2, 4}}));
  EXPECT_EQ(matchRanges("2024年报告.pdf", "2024bg", true), (std::vector<MatchRange>{{0, 4}, {5, 7}}));
  EXPECT_EQ(matchRanges("Report季度报告", "rep jd", true), (std::vector<MatchRange>{{0, 3}, {6, 8}}));
  EXPECT_EQ(matchRanges("季度报告.docx", "bg", false), (std::vector<MatchRange>{}));
}

// The rules, enumerated: every way code points in order can consume the
// keyword, each as (position, piece length) steps.
using Steps = std::vector<std::pair<size_t, size_t>>;

// Depth-first search with backtracking: p letters of k are already consumed and from is the first
// code point still free. cur holds the steps taken so far and is restored after each branch, and
// complete placements are copied to all.
void enumerate(const std::u32string& name, const std::string& k, size_t p, size_t from, Steps& cur,
               std::vector<Steps>& all) {
  if (p == k.size()) {
    all.push_back(cur);
    return;
  }
  for (size_t q = from; q < name.size(); ++q) {
    // Readings that share a beginning add the same length twice, as hang and heng do for "h". That
    // only repeats a placement, which does not change which one is least.
    std::vector<size_t> lengths;
    // Going through unsigned char keeps a char with its top bit set from being sign-extended to a
    // huge code point.
    if (name[q] == char32_t(static_cast<unsigned char>(k[p]))) lengths.push_back(1);
    const PinyinReadings r = pinyinReadings(name[q]);
    for (size_t s = 0; s < r.size(); ++s)
      for (size_t len = 1; len <= r[s].size() && p + len <= k.size(); ++len)
        if (r[s].substr(0, len) == std::string_view(k).substr(p, len)) lengths.push_back(len);
    for (size_t len : lengths) {
      cur.emplace_back(q, len);
      // Going on at q + 1 keeps the positions rising and gives each code point at most one piece.
      enumerate(name, k, p + len, q + 1, cur, all);
      cur.pop_back();
    }
  }
}

// Each step the first position, then the longest piece: the least placement
// under that order.
bool firstThenLongest(const Steps& a, const Steps& b) {
  // For "行a" and "ha", the steps (0, 2) and (0, 1), (1, 1) start at the same place, so the longer
  // first piece wins.
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    if (a[i].first != b[i].first) return a[i].first < b[i].first;
    if (a[i].second != b[i].second) return a[i].second > b[i].second;
  }
  // Reached when one list begins with the other. Two full placements of the same keyword are then
  // equal, and the result is false, as a strict order needs.
  return a.size() < b.size();
}

// Every name of up to three code points over polyphones, plain Han, Latin
// and a kana, against every keyword of up to four letters of their readings.
TEST(PinyinMatchExhaustive, EqualsTheEnumeration) {
  const std::u32string alphabet = U"行长西安ahxの";
  const std::string letters = "hxaign";
  std::vector<std::u32string> names = {U""};
  // Each round extends the strings of the previous length, which lie between begin and end.
  // Indices are used because push_back may move the elements. The result is 585 names, the empty
  // one included.
  for (size_t len = 1, begin = 0; len <= 3; ++len) {
    const size_t end = names.size();
    for (size_t i = begin; i < end; ++i)
      for (char32_t c : alphabet) names.push_back(names[i] + c);
    begin = end;
  }
  std::vector<std::string> keywords = {""};
  for (size_t len = 1, begin = 0; len <= 4; ++len) {
    const size_t end = keywords.size();
    for (size_t i = begin; i < end; ++i)
      for (char c : letters) keywords.push_back(keywords[i] + c);
    begin = end;
  }
  // The empty keyword would give a placement without steps, and at.front() below needs at least
  // one position.
  keywords.erase(keywords.begin());
  size_t runs = 0, skips = 0;
  for (const auto& name : names)
    for (const auto& k : keywords) {
      std::vector<Steps> all;
      Steps cur;
      enumerate(name, k, 0, 0, cur, all);
      // The best run and the best placement overall are kept apart, because a run wins even if it
      // starts later. For "hha" and "ha" the first placement is 0 and 2, but the run at 1 and 2 is
      // expected.
      std::optional<Steps> run, skip;
      for (const Steps& s : all) {
        bool consecutive = true;
        for (size_t i = 1; i < s.size(); ++i) consecutive = consecutive && s[i].first == s[i - 1].first + 1;
        if (consecutive && (!run || firstThenLongest(s, *run))) run = s;
        if (!skip || firstThenLongest(s, *skip)) skip = s;
      }
      const PinyinPlacement got = placePinyin(name, k);
      std::string name8;
      for (char32_t c : name) utf8::append(name8, c);
      SCOPED_TRACE(name8 + " / " + k);
      ASSERT_EQ(got.matched, !all.empty());
      if (all.empty()) continue;
      const Steps& want = run ? *run : *skip;
      Positions at;
      for (const auto& s : want) at.push_back(s.first);
      ASSERT_EQ(got.contiguous, run.has_value());
      ASSERT_EQ(got.positions, at);
      // Code points skipped between the first and the last position: 0 and 3 span four places and
      // use two, so two gaps.
      const size_t gaps = at.back() - at.front() + 1 - at.size();
      // The scores take the number of letters typed, not the number of characters they landed on.
      ASSERT_EQ(got.score, run ? contiguousScore(at.front(), k.size()) : skipScore(gaps, k.size()));
      ++(run ? runs : skips);
    }
  // Without these floors the test could pass while one of the two kinds hardly occurred.
  EXPECT_GT(runs, 1000u);
  EXPECT_GT(skips, 500u);
}

}  // namespace
}  // namespace skimdex
