/*
 * The name is decoded once, then each keyword is tried on it as an unbroken run and, failing that,
 * as scattered code points in order; one miss discards the sum so far.
 */
#include "search/score.h"

#include "base/utf8.h"

namespace skimdex {

TokenMatch tokenScore(std::u32string_view name, std::u32string_view keyword) {
  const size_t n = name.size(), t = keyword.size();
  if (t == 0) return {true, 0.0};
  if (n >= t) {
    for (size_t i = 0; i + t <= n; ++i)
      if (name.compare(i, t, keyword) == 0) return {true, contiguousScore(i, t)};
  }
  size_t next = 0;  // the first position after the previous placed code point
  size_t gaps = 0;
  for (size_t k = 0; k < t; ++k) {
    const size_t q = name.find(keyword[k], next);
    if (q == std::u32string_view::npos) return {};
    // Code points before the first placed one cost nothing: "rpt" on "report.pdf" lands at 0, 2, 5
    // and adds 2 - 1, then 5 - 3.
    if (k > 0) gaps += q - next;
    next = q + 1;
  }
  return {true, skipScore(gaps, t)};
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

}  // namespace skimdex
