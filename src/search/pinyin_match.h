// Matching Latin keywords against the Han characters of a name by their pinyin.
//
// A keyword qualifies when it is ASCII and holds at least one letter (after
// lower-casing, as the query's keywords are). Its bytes are consumed, front to
// back, by code points of the name in order; a code point consumes
//
//   - one keyword byte equal to it (the name's Latin letters, digits and
//     signs match themselves), or
//   - a non-empty prefix of one of its readings (index/pinyin.h), if it has
//     any: an initial (行 consumes "h" or "x"), a whole syllable ("hang",
//     "xing") or anything between ("zh" of zhang).
//
// So "jdbg", "baogao", "jidubg" and "jdbaogao" all match 季度报告, and
// "2024bg" matches 2024年报告.pdf (2, 0, 2, 4 literally, 年 skipped, 报 "b",
// 告 "g").
//
//   contiguous  consecutive code points from i consume the whole keyword, at
//               the lowest such i; score contiguousScore(i, T)
//   skip        code points in increasing order, gaps allowed, consume it;
//               score skipScore(gaps, T), gaps counting the code points
//               skipped between the first and the last placed one
//
// with T the keyword's length in bytes, as in search/score.h. The placement
// is fixed, greedily, like the literal one: at each step the next code point
// is the first one from which the rest of the keyword can still be consumed
// (in a run, for contiguous: the next one), and it consumes the longest piece
// that still lets the rest be consumed. "2024bg" on 2024年报告.pdf: no run
// (年 consumes nothing), skip at 0,1,2,3,5,6, gaps 1, score 500/2 + 6 = 256.
//
// A name scores against the query's keywords so that literal matching comes
// first and is untouched: each keyword that matches literally (score.h) gets
// its literal score; one that does not gets its pinyin score if it qualifies
// and matches; otherwise the name misses. If every keyword matched
// literally the name's score is today's sum. Otherwise, with raw the sum of
// the keywords' scores (accumulated as score.h does, in list order from 0.0)
// and Q the sum of the keywords' lengths in code points (likewise, as
// doubles):
//
//   score = Q * (raw / (raw + 1000.0))
//
// which is below Q, while every literal match of the same query scores above
// Q (each keyword scores more than its length: 2T + 1000/(i+1) contiguous,
// T + 500/(gaps+1) skip). Examples: "jdbg" on 季度报告.docx, contiguous at 0,
// raw 1008, Q 4: 4 * 1008/2008 = 2.0080; "bg" on the same name, at 2, raw
// 1000/3 + 4 = 337.33, Q 2: 0.5045; "2024bg" on 2024年报告.pdf, raw 256,
// Q 6: 1.2229; "jd 2024" on 季度2024 ("2024" literal at 2), raw
// (1000/3 + 8) + 1004, Q 6: 3.4417; a literal "季度报告" scores 1008 on
// 季度报告.docx, and "bg" on bg.txt 1004.
//
// A name of n code points and a keyword of T bytes cost O(n * T) steps (each
// trying the code point's readings); the pass asks this only of names that
// hold a code point with readings and every letter of the keywords.
//
// Keywords that do not qualify (any byte >= 0x80, or no letter) match only
// literally. Names are compared as lower-cased code points (bad bytes are
// U+FFFD, which consumes nothing but itself).
//
// These are the plain forms, used for the shown rows (search/highlight.h) and
// as the reference the query pass (search/query.h) is proven equal to.
// `PinyinMatcher` is what the pass consults for a name the literal matcher
// rejected: it first tests the name's precomputed letters (index/pinyin.h),
// which rejects names without readings or lacking a letter of a keyword, then
// whether its precomputed tokens can consume each keyword in order.
//
// Threading: pure functions; a built matcher is read-only and may be shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "index/fold.h"
#include "search/fold_match.h"
#include "search/score.h"

namespace skimdex {

// Does the keyword (lower-cased) take part in pinyin matching?
bool pinyinKeyword(std::string_view keyword);

// Bit c - 'a' for each ASCII letter of the text.
uint32_t asciiLetters(std::string_view text);

struct PinyinPlacement {
  bool matched = false;
  bool contiguous = false;
  double score = 0.0;
  std::vector<size_t> positions;  // code points that consumed part of the keyword, ascending
};

// One qualifying keyword (ASCII, lower-cased) against a lower-cased name;
// the second form reuses `out`'s storage.
PinyinPlacement placePinyin(std::u32string_view name, std::string_view keyword);
void placePinyin(std::u32string_view name, std::string_view keyword, PinyinPlacement& out);

// A lower-cased name against lower-cased keywords with pinyin matching on;
// equal to matchTokens for every name that matches literally.
TokenMatch matchTokensPinyin(std::string_view lowerName, const std::vector<std::string>& keywords);

// With a fold mode (search/fold_match.h) the matcher scores names folding
// does not change, the others being the fold matcher's: a keyword that does
// not qualify needs the bytes of its folded form, and names score by
// matchTokensWith.
class PinyinMatcher {
 public:
  explicit PinyinMatcher(const std::vector<std::string>& keywords, FoldMode mode = FoldMode::none);

  // False when no keyword qualifies: then pinyin cannot add a match.
  bool active() const { return active_; }

  // What a candidate must hold, which most names lack: every letter of
  // `need` among the name's letters (index/pinyin.h), and every byte class
  // of `needMask` in its byte mask (index/file_index.h): the bytes of the
  // keywords that match only literally and the other bytes (digits, signs)
  // of the pinyin ones, as readings hold only letters.
  uint32_t need() const { return need_; }
  uint64_t needMask() const { return needMask_; }

  // Scores a lower-cased name that does not match literally and passed the
  // test above, with its tokens from PinyinNames; the score is
  // matchTokensPinyin's.
  bool match(std::string_view lowerName, std::span<const uint16_t> tokens, double& score) const {
    if (oneLetter_) return matchOneLetter(lowerName, tokens, score);
    for (const Reach& r : reach_)
      if (!r.reaches(tokens)) return false;
    const TokenMatch m = matchTokensWith(lowerName, keywords_, true, mode_);
    score = m.score;
    return m.matched;
  }

 private:
  // Whether code points of the name in order (gaps allowed) can consume a
  // qualifying keyword at all: the set of keyword bytes consumed so far, as
  // bits, grown token by token. A literal match passes too, so failing it
  // rejects the name.
  struct Reach {
    std::string keyword;
    uint64_t at[128] = {};  // per ASCII byte, the keyword positions holding it
    // Per reading set, the keyword positions holding an initial of one of
    // its readings: only there can a code point of the set start a piece.
    std::vector<uint64_t> startAt;
    bool reaches(std::span<const uint16_t> tokens) const;
  };
  // A query of one letter (the commonest while typing) matches many names
  // by pinyin; its score needs only the first code point a reading of which
  // starts with the letter, found without placing.
  bool matchOneLetter(std::string_view lowerName, std::span<const uint16_t> tokens, double& score) const;

  std::vector<Reach> reach_;  // the qualifying keywords of at most 63 bytes
  bool oneLetter_ = false;
  std::vector<std::string> keywords_;
  FoldMode mode_;
  uint32_t need_ = 0;
  uint64_t needMask_ = 0;
  bool active_ = false;
};

}  // namespace skimdex
