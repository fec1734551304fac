#include "search/highlight.h"

#include <algorithm>
#include <string>

#include "base/utf8.h"
#include "index/lowercase.h"
#include "search/fold_match.h"
#include "search/pinyin_match.h"
#include "search/query.h"

namespace skimdex {

namespace {

// Marks the positions the literal rules place `keyword` at; false when it
// does not match.
bool placeLiteral(std::u32string_view name, std::u32string_view keyword, std::vector<char>& on) {
  thread_local std::vector<size_t> placed;
  if (!tokenPositions(name, keyword, placed)) return false;
  for (const size_t q : placed) on[q] = 1;
  return true;
}

}  // namespace

std::vector<MatchRange> matchRanges(std::string_view name, std::string_view query, bool pinyin, FoldMode mode) {
  std::u32string lower = utf8::toCodePoints(name);
  for (char32_t& c : lower) c = simpleLower(c);
  std::vector<char> on(lower.size(), 0);
  for (const std::string& k : queryKeywords(query)) {
    if (placeLiteral(lower, utf8::toCodePoints(k), on)) continue;
    if (mode != FoldMode::none) {
      const std::vector<size_t> folded = placeFolded(lower, k, mode);
      for (size_t q : folded) on[q] = 1;
      if (!folded.empty()) continue;
    }
    if (!pinyin || !pinyinKeyword(k)) continue;
    for (size_t q : placePinyin(lower, k).positions) on[q] = 1;
  }

  std::vector<MatchRange> out;
  for (size_t i = 0; i < on.size(); ++i) {
    if (!on[i]) continue;
    if (!out.empty() && out.back().end == i) out.back().end = uint32_t(i + 1);
    else out.push_back({uint32_t(i), uint32_t(i + 1)});
  }
  return out;
}

}  // namespace skimdex
