// Matching keywords through folding: Simplified and Traditional characters as
// one (SearchOptions::variants) and accents and full-width forms folded
// (SearchOptions::fold), by the code point maps of index/fold.h; F below is
// the map of the options on (both: the fold, then the variant).
//
// A keyword k (lower-cased, as the query's are) scores on a lower-cased name
// N by the first of these that matches:
//
//   literal  the rules of search/score.h on N, T = the length of k;
//   folded   the same rules on F(N) against F(k), positions and T counted in
//            the folded code points (a dropped mark is no position), when
//            F(k) is not empty (a keyword of dropped marks alone matches only
//            literally);
//   pinyin   with SearchOptions::pinyin, search/pinyin_match.h on N, for a
//            keyword that qualifies there, T = the length of k.
//
// If every keyword matched literally the name's score is the literal sum;
// otherwise, with raw the sum of the keywords' scores and Q the sum of their
// T, both accumulated in list order from 0.0 as doubles:
//
//   score = Q * (raw / (raw + 1000.0))       (pinyinNameScore)
//
// which is below Q, while every literal match of the same query scores above
// it: a match only through folding or pinyin ranks after every literal one,
// and keeps its literal score when it has one. Examples: "报告" on 報告.pdf
// with variants: F gives 报告.pdf, contiguous at 0, raw 1004, Q 2:
// 2 * 1004/2004 = 1.0020; "cafe" on café.txt with fold: raw 1008, Q 4:
// 2.0080; "abc12" on ＡＢＣ１２.txt: raw 1010, Q 5: 2.5124; "café" on
// "cafe" + U+0301 + ".txt": F(k) is "cafe", raw 1008, Q 4: 2.0080; "报告
// 2024" on 報告2024 with variants ("2024" literal at 2): raw (1000 + 4) +
// (1000/3 + 8), Q 6: 3.4417; a literal "報告" on 報告.pdf scores 1004.
//
// The query pass (search/query.h) is proven equal to `matchTokensWith`, which
// is the plain form. It gets there with `FoldMatcher`:
//
//   the main keywords  F(k) for each keyword (k when F(k) is empty). On a
//       name folding does not change, F(N) = N and only F(k) can match: a
//       keyword that F changes holds a code point the name lacks. So the
//       literal pass runs over the main keywords, and when any differs from
//       its keyword the score is the folded one, Q * raw / (raw + 1000).
//   the changed names  the names folding changes (IndexBase::foldNames)
//       are scored by the rules above in full, whatever the literal pass
//       said, after a test of their folded code point masks
//       (index/fold.h): every keyword that matches at all has the code
//       points of F(k) in F(N) (a literal match is a folded one too).
//
// So a search costs what it costs without folding, plus the few names that
// folding changes (no ASCII name is one).
//
// Threading: pure functions; a built matcher is read-only and may be shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "index/fold.h"
#include "search/matcher.h"
#include "search/score.h"

namespace skimdex {

// A lower-cased name against lower-cased keywords by the rules above; with
// FoldMode::none and no pinyin, matchTokens.
TokenMatch matchTokensWith(std::string_view lowerName, const std::vector<std::string>& keywords, bool pinyin,
                           FoldMode mode);

// The code points of `name` (lower-cased code points) that keyword `k`
// placed on by its folded match (ascending, positions of `name`), or nothing
// when F(k) is empty or does not match F(name). A dropped mark is placed
// with the code point before it.
std::vector<size_t> placeFolded(std::u32string_view name, std::string_view k, FoldMode mode);

class FoldMatcher {
 public:
  FoldMatcher(const std::vector<std::string>& keywords, bool pinyin, FoldMode mode);

  FoldMode mode() const { return mode_; }
  // The keywords the literal pass runs over.
  const std::vector<std::string>& mainKeywords() const { return main_; }
  // A score of the literal pass over the main keywords, on a name folding
  // does not change, as the rules above give it.
  double mainScore(double raw) const { return folded_ ? pinyinNameScore(raw, mainLength_) : raw; }
  // The code point mask (index/fold.h) a changed name's folded name must hold all of.
  uint64_t needMask() const { return needMask_; }
  // Scores a changed lower-cased name, folded as `folded`, by the rules above.
  bool match(std::string_view lowerName, std::string_view folded, double& score) const;

 private:
  struct Keyword {
    KeywordMatcher literal;
    KeywordMatcher folded;  // over F(k), when not empty
    bool foldable = false;
    bool pinyin = false;  // qualifies for pinyin matching
    std::string text;
    double length = 0, foldedLength = 0;  // in code points
  };
  std::vector<Keyword> keywords_;
  std::vector<std::string> main_;
  double mainLength_ = 0;
  bool folded_ = false;
  uint64_t needMask_ = 0;
  FoldMode mode_;
};

}  // namespace skimdex
