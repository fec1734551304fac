/*
 * Finds which code points of a name to highlight by marking them in one array, a flag per code
 * point, and reading the ranges off it. The name is lower-cased and the query parsed once; a
 * recursive walk of the query tree then hands each term to the placing rule for its kind. Placers
 * only set flags, so terms may overlap in any order, and a final scan joins neighbouring flags.
 */
#include "search/highlight.h"

#include <algorithm>
#include <string>

#include "base/utf8.h"
#include "index/lowercase.h"
#include "search/fold_match.h"
#include "search/pinyin_match.h"
#include "search/query.h"
#include "search/query_syntax.h"

namespace skimdex {

namespace {

// Marks the positions the literal rules place `keyword` at; false when it
// does not match.
bool placeLiteral(std::u32string_view name, std::u32string_view keyword, std::vector<char>& on) {
  // Kept per thread so its capacity can be reused between calls without a lock.
  thread_local std::vector<size_t> placed;
  if (!tokenPositions(name, keyword, placed)) return false;
  for (const size_t q : placed) on[q] = 1;
  return true;
}

// Marks the name positions a wildcard's literal characters and `?`s take
// when the pattern matches the whole name, as the single-star backtracking
// of search/query_syntax.h places them; false when it does not match.
bool placeWildcard(std::u32string_view name, std::string_view pattern, std::vector<char>& on) {
  struct Unit {
    char32_t cp;
    bool star, any;
  };
  std::vector<Unit> pat;
  const std::u32string points = utf8::toCodePoints(pattern);
  for (size_t k = 0; k < points.size(); ++k) {
    // A backslash makes the next character literal, so \* yields a plain star; a backslash at the
    // very end stands for itself.
    const bool escaped = points[k] == U'\\' && k + 1 < points.size();
    if (escaped) ++k;
    pat.push_back({points[k], !escaped && points[k] == U'*', !escaped && points[k] == U'?'});
  }
  constexpr size_t none = ~size_t(0);
  // Name position taken by each pattern unit. Marks are copied from here only after the whole name
  // matched, so a failed pattern leaves none.
  std::vector<size_t> at(pat.size(), none);
  size_t p = 0, n = 0, starP = none, starN = 0;
  while (n < name.size()) {
    if (p < pat.size() && pat[p].star) {
      starP = ++p;
      starN = n;
    } else if (p < pat.size() && (pat[p].any || pat[p].cp == name[n])) {
      at[p++] = n++;
    } else if (starP != none) {
      // Let the last star swallow one more character and retry; later placements overwrite the
      // abandoned ones. With "*.pdf" on "a.b.pdf" the dot is first placed at 1, fails at "b", and
      // ends at 3.
      p = starP;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pat.size() && pat[p].star) ++p;
  if (p != pat.size()) return false;
  for (size_t k = 0; k < pat.size(); ++k)
    if (!pat[k].star) on[at[k]] = 1;
  return true;
}

void placeNode(const QueryNode& node, std::u32string_view lower, bool pinyin, FoldMode mode, std::vector<char>& on) {
  // Returning before the children keeps the whole negated subtree unmarked.
  if (node.op == QueryNode::Op::negate) return;
  for (const QueryNode& c : node.children) placeNode(c, lower, pinyin, mode, on);
  if (node.op != QueryNode::Op::term) return;
  const QueryTerm& t = node.term;
  switch (t.kind) {
    case QueryTerm::Kind::name: {
      // Each looser rule runs only when the stricter one placed nothing: literal, then folded,
      // then pinyin.
      if (placeLiteral(lower, utf8::toCodePoints(t.text), on)) return;
      if (mode != FoldMode::none) {
        const std::vector<size_t> folded = placeFolded(lower, t.text, mode);
        for (size_t q : folded) on[q] = 1;
        if (!folded.empty()) return;
      }
      if (!pinyin || !pinyinKeyword(t.text)) return;
      for (size_t q : placePinyin(lower, t.text).positions) on[q] = 1;
      return;
    }
    case QueryTerm::Kind::wildcard: placeWildcard(lower, t.text, on); return;
    case QueryTerm::Kind::ext: {
      // Only the part after the last dot counts: "a.tar.gz" has extension "gz", positions 6 and 7.
      const size_t dot = lower.rfind(U'.');
      if (dot == std::u32string_view::npos) return;
      const std::u32string_view ext = lower.substr(dot + 1);
      for (const std::string& e : t.exts)
        if (ext == utf8::toCodePoints(e)) std::fill(on.begin() + ptrdiff_t(dot + 1), on.end(), 1);
      return;
    }
    default: return;
  }
}

}  // namespace

std::vector<MatchRange> matchRanges(std::string_view name, std::string_view query, bool pinyin, PathStyle style,
                                    FoldMode mode) {
  std::u32string lower = utf8::toCodePoints(name);
  for (char32_t& c : lower) c = simpleLower(c);
  std::vector<char> on(lower.size(), 0);
  // Relative dates place nothing, so any moment parses the same.
  const ParsedQuery parsed = parseQuery(query, style, 0);
  if (parsed.ok()) placeNode(parsed.query.root, lower, pinyin, mode, on);

  std::vector<MatchRange> out;
  for (size_t i = 0; i < on.size(); ++i) {
    if (!on[i]) continue;
    // Flags at 0, 2 and 3 give [0,1) and [2,4).
    if (!out.empty() && out.back().end == i) out.back().end = uint32_t(i + 1);
    else out.push_back({uint32_t(i), uint32_t(i + 1)});
  }
  return out;
}

}  // namespace skimdex
