/*
 * Scores a name in three steps: matchTokens decodes it and adds up the keywords, tokenScore picks
 * the formula, and tokenPositions finds the places it is fed.
 */
#include "search/score.h"

#include "base/utf8.h"

namespace skimdex {

TokenMatch tokenScore(std::u32string_view name, std::u32string_view keyword) {
  const size_t t = keyword.size();
  if (t == 0) return {true, 0.0};
  // Kept per thread so that its memory is reused between calls; tokenPositions clears it first.
  thread_local std::vector<size_t> at;
  if (!tokenPositions(name, keyword, at)) return {};
  // A skip placement is never one run: that run would have been found first.
  const size_t span = at.back() - at.front() + 1;
  return {true, span == t ? contiguousScore(at.front(), t) : skipScore(span - t, t)};
}

TokenMatch matchTokens(std::string_view lowerName, const std::vector<std::string>& keywords) {
  const std::u32string name = utf8::toCodePoints(lowerName);
  double sum = 0.0;
  for (const std::string& k : keywords) {
    const TokenMatch m = tokenScore(name, utf8::toCodePoints(k));
    if (!m.matched) return {};
    sum = m.score + sum;
  }
  return {true, sum};
}

bool tokenPositions(std::u32string_view name, std::u32string_view keyword, std::vector<size_t>& out) {
  out.clear();
  const size_t n = name.size(), t = keyword.size();
  // Written as i + t <= n because n - t would wrap round for a keyword longer than the name.
  for (size_t i = 0; t && i + t <= n; ++i)
    if (name.compare(i, t, keyword) == 0) {
      for (size_t q = i; q < i + t; ++q) out.push_back(q);
      return true;
    }
  size_t next = 0;
  for (size_t k = 0; k < t; ++k) {
    const size_t q = name.find(keyword[k], next);
    // The positions placed so far stay in out, so a caller may read it only after true.
    if (q == std::u32string_view::npos) return false;
    out.push_back(q);
    next = q + 1;
  }
  return true;
}

}  // namespace skimdex
