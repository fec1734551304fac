// Where a query matched a name: the code point ranges a result row highlights.
//
// `matchRanges` places each keyword of the query (split and lower-cased as
// search/query.h does) in the name by the rules of search/score.h and returns
// the union of the placed code points as half-open ranges [begin, end), in
// order, adjacent and overlapping ones merged:
//
//   contiguous  the run at the lowest start, [i, i + T)
//   skip        the greedy, leftmost placements, one position each
//
// so "report" on "report.pdf" gives [[0,6]] and "rpt" gives [[0,1],[2,3],
// [5,6]]. A keyword that does not match the name adds nothing; callers pass
// names the query matched. With `pinyin`, a keyword that does not match
// literally is placed as search/pinyin_match.h places it (each code point
// that consumed part of the keyword is one position: "bg" on 季度报告 gives
// [[2,4]]). With a fold mode, a keyword that does not match literally is
// placed on the folded name as search/fold_match.h matches it, each folded
// code point shown on the code point it came from, with the marks folding
// dropped after it ("cafe" on "cafe" + U+0301 gives [[0,5]]); pinyin comes
// after folding, as in the search.
//
// Positions are code points of the name as given (not lower-cased): the name
// is decoded as utf8.h decodes it (a bad byte is one U+FFFD, one position) and
// each code point is lower-cased on its own, which index/lowercase.h maps to
// exactly one code point, so a position in the lowercase form is the same
// position in the original.
//
// The query is read by search/query_syntax.h: keywords anywhere in it but
// under `!` are placed as above; a wildcard that matches the whole name
// marks the characters its literal characters and `?`s take ("*.pdf" on
// "a.pdf" gives [[1,5]]); ext: marks the extension of a name that has one of
// its list. Path keywords and the other filters mark nothing, nor does a
// malformed query.
//
// It is meant for the few rows on screen, never for the search pass: it
// decodes the name and every keyword on each call.
//
// Threading: pure function.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/paths.h"
#include "index/fold.h"

namespace skimdex {

struct MatchRange {
  uint32_t begin = 0, end = 0;  // code points of the name, half-open
  bool operator==(const MatchRange&) const = default;
};

std::vector<MatchRange> matchRanges(std::string_view name, std::string_view query, bool pinyin = false,
                                    PathStyle style = PathStyle::native, FoldMode mode = FoldMode::none);

}  // namespace skimdex
