// Token match scoring: does a name match the keywords of a query, and how well.
//
// A keyword matches a name in one of two ways, tried in this order:
//
//   contiguous  the keyword occurs as an unbroken run starting at code point i
//               (the lowest such i):   score = 1000 / (i + 1) + 2T
//   skip        its code points occur in order, each one placed at the first
//               occurrence after the previous one (greedy, leftmost); "gaps"
//               counts the code points skipped between the first and the last
//               placed one:            score = 500 / (gaps + 1) + T
//
// where T is the keyword's length in code points. Examples on "report.pdf":
// "rep" 1006 (at 0); "pdf" 131 (at 7, 1000/8 + 6); "rpt" 128 (skip at 0, 2, 5,
// gaps 3); "z" no match. Greedy placement is not optimal placement: "abc" on
// "axxab_c" places at 0, 4, 6 (gaps 4, score 103) though 3, 4, 6 has one gap.
// A skip match of two or more code points has at least one gap, so it scores
// at most 250 + T; a contiguous match within the first four code points
// always beats it.
//
// A name scores against a list of keywords as the sum of the keywords' scores,
// accumulated in list order from 0.0 (sum = score + sum); the first keyword
// that misses makes the whole name miss, with score 0. An empty list matches
// with 0. Ranking compares these doubles for exact equality, which is why the
// arithmetic order is fixed: 1000.0 / (i + 1.0) + (T + T) and
// 500.0 / (gaps + 1.0) + T, all in double.
//
// Both sides are compared code point by code point, exactly: callers pass
// names and keywords already lower-cased (index/lowercase.h); no
// normalisation or accent folding. Text is decoded as utf8.h decodes it (a bad
// byte is one U+FFFD).
//
// These are the plain, general forms of the rules. Query execution
// (search/query.h) scores millions of names with `KeywordMatcher`
// (search/matcher.h), a byte-level equivalent proven equal to these rules by
// the tests.
//
// Threading: pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace skimdex {

struct TokenMatch {
  bool matched = false;
  double score = 0.0;
};

// The two formulas, shared by every scorer so the doubles agree bit for bit.
inline double contiguousScore(size_t start, size_t length) {
  return 1000.0 / (double(start) + 1.0) + (double(length) + double(length));
}
inline double skipScore(size_t gaps, size_t length) { return 500.0 / (double(gaps) + 1.0) + double(length); }
// The score of a name that some keyword matched only through pinyin or
// folding (search/pinyin_match.h, search/fold_match.h): raw the keywords'
// sum, Q the sum of their lengths; below Q, where every literal match is above.
inline double pinyinNameScore(double raw, double length) { return length * (raw / (raw + 1000.0)); }

// One keyword against one name, both as code points, both lower-cased.
TokenMatch tokenScore(std::u32string_view name, std::u32string_view keyword);

// Where tokenScore places the keyword: the run for a contiguous match, each
// placed code point for a skip match, ascending; false when it does not match.
bool tokenPositions(std::u32string_view name, std::u32string_view keyword, std::vector<size_t>& out);

// A lower-cased name (UTF-8) against the query's keywords (UTF-8, lower-cased).
TokenMatch matchTokens(std::string_view lowerName, const std::vector<std::string>& keywords);

}  // namespace skimdex
