/*
 * Checks which parts of a name are marked for a query. The ranges are half-open and count code
 * points of the original name, not bytes and not its lower-cased form. Two tables fix the
 * placements for plain keywords and for the query language, and a random test then ties the
 * placements to the scoring code, so that what is marked agrees with what was scored.
 */
#include "search/highlight.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "index/lowercase.h"
#include "search/score.h"

namespace skimdex {
namespace {

using Ranges = std::vector<MatchRange>;

TEST(MatchRanges, Table) {
  struct Case {
    const char* what;
    std::string name, query;
    Ranges want;
  };
  // A keyword found as a substring is marked there; otherwise each character takes the first place
  // after the previous one. In "axxab_c" the query "abc" therefore takes a at 0, b at 4 and c at
  // 6, although a at 3 would be closer. Ranges that overlap or touch become one: "port" is {2, 4 +
  // 2} and "re" is {0, 2}, which gives {0, 6}.
  const Case cases[] = {
      {"contiguous run", "report.pdf", "report", {{0, 6}}},
      {"the lowest start", "xabab", "ab", {{1, 3}}},
      {"skip: greedy placements", "report.pdf", "rpt", {{0, 1}, {2, 3}, {5, 6}}},
      {"skip: greedy, not the best placement", "axxab_c", "abc", {{0, 1}, {4, 5}, {6, 7}}},
      {"keywords are united and merged", "report.pdf", "port re", {{0, 6}}},
      {"adjacent keywords merge", "abcdef", "cd ab", {{0, 4}}},
      {"keywords in any order come out in order", "report.pdf", "pdf rep", {{0, 3}, {7, 10}}},
      {"the original name's case", "Report.PDF", "rEP pdf", {{0, 3}, {7, 10}}},
      {"code points, not bytes", "文件报告.docx", "报告", {{2, 4}}},
      {"a bad byte is one position", "x\xFF\xFFreport", "re", {{3, 5}}},
      {"a capital that lower-cases to another length in bytes",
       "\xC8\xBA"
       "bc",
       "\xE2\xB1\xA5"
       "b",
       {{0, 2}}},  // U+023A (2 bytes) lower-cases to U+2C65 (3 bytes)
      {"a keyword that does not match adds nothing", "report.pdf", "zzz rep", {{0, 3}}},
      {"no keywords", "report.pdf", "   ", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(matchRanges(c.name, c.query), c.want);
  }
}

// Queries in the query language mark what matched in the name.
TEST(MatchRanges, QueryLanguage) {
  struct Case {
    const char* what;
    std::string name, query;
    Ranges want;
  };
  // Marking looks at the name alone: a size filter beside "rep" neither adds a range nor holds the
  // keyword's range back. An error anywhere in the query drops the marks of its valid parts too,
  // as in the last row.
  const Case cases[] = {
      {"a wildcard marks its literal characters", "a.pdf", "*.pdf", {{1, 5}}},
      {"a question mark marks the code point it took", "Report_2024.xlsx", "report_202?.xlsx", {{0, 16}}},
      {"stars mark nothing, the backtracking's last placement", "abab", "*b*b", {{1, 2}, {3, 4}}},
      {"a wildcard that does not match marks nothing", "a.pdf", "*.doc", {}},
      {"ext: marks the extension", "Report.PDF", "ext:txt;pdf", {{7, 10}}},
      {"both alternatives of an OR that hold", "report.pdf", "rep|pdf", {{0, 3}, {7, 10}}},
      {"nothing under NOT", "report.pdf", "rep !pdf", {{0, 3}}},
      {"keywords inside groups and filters", "report.pdf", "<rep size:>1kb> | x", {{0, 3}}},
      {"a quoted keyword", "a b.txt", "\"a b\"", {{0, 3}}},
      {"path keywords mark nothing", "main.cpp", "src/main", {}},
      {"a malformed query marks nothing", "report.pdf", "rep \"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Pinyin matching is off, and the path style is given so that "src/main" is read as a path
    // keyword.
    EXPECT_EQ(matchRanges(c.name, c.query, false, PathStyle::posix), c.want);
  }
}

// For one keyword the placed code points, read in order, spell the keyword,
// and they form one run exactly when the scoring rules call it contiguous.
TEST(MatchRanges, PlacementsSpellTheKeyword) {
  // The fixed seed makes a failing round come back on the next run.
  std::mt19937 rng(7);
  // The capital A exercises lower-casing, and the two Chinese characters make byte offsets differ
  // from positions.
  const std::u32string alphabet = U"abcA报告";
  auto word = [&](size_t maxLen) {
    std::u32string s(rng() % (maxLen + 1), U'a');
    for (char32_t& c : s) c = alphabet[rng() % alphabet.size()];
    return s;
  };
  for (int round = 0; round < 3000; ++round) {
    const std::u32string name = word(9), keyword = word(3);
    // An empty keyword marks nothing, while find() reports an empty string at 0, so the last check
    // below could not hold for it.
    if (keyword.empty()) continue;
    std::string name8, key8;
    for (char32_t c : name) utf8::append(name8, c);
    for (char32_t c : keyword) utf8::append(key8, c);
    // matchTokens gets both sides lower-cased, while matchRanges takes them as typed.
    const TokenMatch m = matchTokens(toLower(name8), {toLower(key8)});
    const Ranges r = matchRanges(name8, key8);
    SCOPED_TRACE(name8 + " / " + key8);
    if (!m.matched) {
      EXPECT_TRUE(r.empty());
      continue;
    }
    std::u32string spelt;
    // Indexing the UTF-32 name with the ranges works only because they count code points.
    for (const MatchRange& x : r)
      for (uint32_t i = x.begin; i < x.end; ++i) spelt += simpleLower(name[i]);
    std::u32string lowerKey;
    for (char32_t c : keyword) lowerKey += simpleLower(c);
    EXPECT_EQ(spelt, lowerKey);
    std::u32string lowerName;
    for (char32_t c : name) lowerName += simpleLower(c);
    // For the name "acab" and the keyword "ab", a at 0 and b at 3 would be a valid skip, but "ab"
    // stands at 2, so one range is expected.
    EXPECT_EQ(r.size() == 1, lowerName.find(lowerKey) != std::u32string::npos);
  }
}

}  // namespace
}  // namespace skimdex
