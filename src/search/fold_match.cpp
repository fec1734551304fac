/*
 * Scores a lower-cased name against a query's keywords, trying each keyword as written, then with
 * both sides folded, then by pinyin. One keyword that fails all three rejects the name; one that
 * needed a later step moves the whole name to the compressed score. The free function folds the
 * name on every call, while the matcher class prepares its keywords once and takes the name
 * already folded. Both must add scores and lengths in keyword order, so that their doubles come
 * out equal.
 */
#include "search/fold_match.h"

#include <algorithm>

#include "base/utf8.h"
#include "search/pinyin_match.h"

namespace skimdex {

namespace {

// The folded code points of `name` and, per folded code point, the position
// of the code point of `name` it came from.
std::u32string foldPoints(std::u32string_view name, FoldMode mode, std::vector<size_t>* from) {
  std::u32string out;
  for (size_t q = 0; q < name.size(); ++q) {
    const char32_t f = foldCodePoint(name[q], mode);
    if (f == kDropped) continue;
    out.push_back(f);
    if (from) from->push_back(q);
  }
  return out;
}

}  // namespace

TokenMatch matchTokensWith(std::string_view lowerName, const std::vector<std::string>& keywords, bool pinyin,
                           FoldMode mode) {
  const std::u32string name = utf8::toCodePoints(lowerName);
  const std::u32string folded = mode == FoldMode::none ? std::u32string() : foldPoints(name, mode, nullptr);
  double sum = 0.0, length = 0.0;
  bool literal = true;
  for (const std::string& k : keywords) {
    const std::u32string k32 = utf8::toCodePoints(k);
    TokenMatch m = tokenScore(name, k32);
    size_t t = k32.size();
    if (!m.matched && mode != FoldMode::none) {
      const std::u32string fk = foldPoints(k32, mode, nullptr);
      if (!fk.empty()) {
        // Score and length both come from folded code points here, so a dropped mark in the
        // keyword does not raise the length.
        m = tokenScore(folded, fk);
        t = fk.size();
        literal = false;
      }
    }
    if (!m.matched && pinyin && pinyinKeyword(k)) {
      thread_local PinyinPlacement p;
      placePinyin(name, k, p);
      m = {p.matched, p.score};
      t = k32.size();
      literal = false;
    }
    if (!m.matched) return {};
    sum = m.score + sum;
    length = double(t) + length;
  }
  return {true, literal ? sum : pinyinNameScore(sum, length)};
}

std::vector<size_t> placeFolded(std::u32string_view name, std::string_view k, FoldMode mode) {
  std::vector<size_t> from;
  const std::u32string folded = foldPoints(name, mode, &from);
  const std::u32string fk = foldPoints(utf8::toCodePoints(k), mode, nullptr);
  if (fk.empty()) return {};
  std::vector<size_t> placed, out;
  if (!tokenPositions(folded, fk, placed)) return {};
  for (const size_t q : placed) {
    // The marks dropped after the placed code point go with it.
    const size_t end = q + 1 < from.size() ? from[q + 1] : name.size();
    // For "cafe" + U+0301 + ".txt", from is 0, 1, 2, 3, 5 and so on: the folded position 3 ends at
    // 5 and places 3 and 4. Marks before the first kept code point belong to none and stay
    // unplaced.
    for (size_t p = from[q]; p < end && (p == from[q] || foldCodePoint(name[p], mode) == kDropped); ++p)
      out.push_back(p);
  }
  return out;
}

FoldMatcher::FoldMatcher(const std::vector<std::string>& keywords, bool pinyin, FoldMode mode) : mode_(mode) {
  for (const std::string& k : keywords) {
    std::string f = foldText(k, mode);
    const bool foldable = !f.empty();
    const bool qualifies = pinyin && pinyinKeyword(k);
    if (!foldable) f = k;
    // Compared after the fallback to k, so a keyword of dropped marks alone does not switch
    // mainScore to the folded formula.
    folded_ = folded_ || f != k;
    main_.push_back(f);
    const double length = double(utf8::toCodePoints(f).size());
    mainLength_ = length + mainLength_;
    if (qualifies) {
      // Pinyin can match letters against characters that are not those letters, so only the other
      // bytes are required: "abc12" adds just "12" to the mask.
      std::string signs;
      for (const char c : k)
        if (c < 'a' || c > 'z') signs += c;
      needMask_ |= codePointMask(signs);
    } else if (foldable) {
      needMask_ |= codePointMask(f);
    }
    keywords_.push_back(Keyword{KeywordMatcher({k}), KeywordMatcher({f}), foldable, qualifies, k,
                                double(utf8::toCodePoints(k).size()), length});
  }
}

bool FoldMatcher::match(std::string_view lowerName, std::string_view folded, double& score) const {
  // A literal match is a folded one too, so a keyword that pinyin cannot
  // match rejects the name here when its folded form does not match: most
  // candidates, without reading their unfolded names.
  double s = 0.0;
  // Only the verdict counts in this pass; s is overwritten below.
  for (const Keyword& k : keywords_)
    if (!k.pinyin && k.foldable && !k.folded.match(folded, s)) return false;
  double sum = 0.0, length = 0.0;
  bool literal = true;
  for (const Keyword& k : keywords_) {
    double t = k.length;
    if (!k.literal.match(lowerName, s)) {
      literal = false;
      t = k.foldedLength;
      if (!(k.foldable && k.folded.match(folded, s))) {
        if (!k.pinyin) return false;
        const PinyinPlacement p = placePinyin(utf8::toCodePoints(lowerName), k.text);
        if (!p.matched) return false;
        s = p.score;
        // Pinyin is placed on the unfolded name, so its length is that of the unfolded keyword.
        t = k.length;
      }
    }
    sum = s + sum;
    length = t + length;
  }
  // Written only on success; a rejected name leaves the caller's score as it was.
  score = literal ? sum : pinyinNameScore(sum, length);
  return true;
}

}  // namespace skimdex
