/*
 * Decodes and lower-cases the name once, lets each keyword in turn mark its code points in one
 * shared array of flags, then reads that array left to right to build the ranges. Because keywords
 * share the flags, overlapping placements merge without any sorting.
 */
#include "search/highlight.h"

#include <algorithm>
#include <string>

#include "base/utf8.h"
#include "index/lowercase.h"
#include "search/query.h"

namespace skimdex {

namespace {

// Marks the positions the literal rules place `keyword` at; false when it
// does not match.
bool placeLiteral(std::u32string_view name, std::u32string_view keyword, std::vector<char>& on) {
  const size_t n = name.size(), t = keyword.size();
  if (t == 0) return true;
  if (n >= t) {
    for (size_t i = 0; i + t <= n; ++i)
      if (name.compare(i, t, keyword) == 0) {
        std::fill(on.begin() + ptrdiff_t(i), on.begin() + ptrdiff_t(i + t), 1);
        return true;
      }
  }
  // Positions are held back until the whole keyword is placed, so a late failure marks nothing:
  // "rpx" on "report" finds r and p, then returns false.
  std::vector<size_t> placed;
  size_t next = 0;
  for (size_t k = 0; k < t; ++k) {
    const size_t q = name.find(keyword[k], next);
    if (q == std::u32string_view::npos) return false;
    placed.push_back(q);
    next = q + 1;
  }
  for (size_t q : placed) on[q] = 1;
  return true;
}

}  // namespace

std::vector<MatchRange> matchRanges(std::string_view name, std::string_view query, bool pinyin) {
  (void)pinyin;
  std::u32string lower = utf8::toCodePoints(name);
  for (char32_t& c : lower) c = simpleLower(c);
  std::vector<char> on(lower.size(), 0);
  for (const std::string& k : queryKeywords(query)) placeLiteral(lower, utf8::toCodePoints(k), on);

  std::vector<MatchRange> out;
  for (size_t i = 0; i < on.size(); ++i) {
    if (!on[i]) continue;
    // Flags at 0, 1 and 3 give [0,2) and [3,4).
    if (!out.empty() && out.back().end == i) out.back().end = uint32_t(i + 1);
    else out.push_back({uint32_t(i), uint32_t(i + 1)});
  }
  return out;
}

}  // namespace skimdex
