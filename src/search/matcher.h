// The scoring rules of search/score.h, evaluated on UTF-8 bytes for the
// query pass over millions of names.
//
// `KeywordMatcher` is built once per query from its keywords and then scores
// names without decoding them. That is sound because every text it sees is
// valid UTF-8 (the lowercase table and the lower-cased query always are): a
// byte match of a whole keyword can only begin at a lead byte and covers whole
// code points, so the lowest byte offset of a contiguous occurrence is the
// lowest code point position, and a code point's next occurrence is the next
// occurrence of its bytes. Code points are counted (bytes that are not
// continuation bytes) only to turn the found offsets of a name that matches
// into the positions the score uses, 16 bytes per compare for short names;
// a name that fails costs nothing for it, so callers need not say whether a
// name is ASCII (reading that from a mask per candidate cost more than it
// saved).
//
// Two ways through a name, chosen by its length:
//
//   up to 64 bytes (nearly every file name): each keyword byte becomes the
//   set of name offsets holding it, one bit an offset, made 16 bytes per
//   compare (SSE2; a plain loop elsewhere). With at[j] the set of keyword
//   byte j:
//     in order    greedy placement of the bytes, one after the other:
//                 placed = at[j] & (bits above the previous placement);
//                 none left means no match of any kind, and most names that
//                 pass the byte masks stop here after a few bytes;
//     contiguous  starts = AND over j of (at[j] >> j); its lowest bit is the
//                 lowest occurrence;
//     skip        greedy placement again, a code point at a time: a code
//                 point of b bytes sits where AND over t < b of
//                 (at[o + t] >> t) is set, o its first byte in the keyword.
//   Example, keyword "rpt" on "report.pdf" (offsets 0..9):
//     at[r] = {0, 4}   at[p] = {2, 7}   at[t] = {5}
//     in order: r at 0, p at 2, t at 5
//     contiguous: {0, 4} & {1, 6} & {3} = {} (none)
//     skip: r 0, p 2, t 5: span 6 code points, gaps 6 - 3 = 3, score 128.
//   Keyword "por": at[p] = {2, 7}, at[o] = {3}, at[r] = {0, 4};
//     {2, 7} & {2} & {2} = {2}: contiguous at 2, score 1000/3 + 6.
//
//   longer names: everything is searched 16 offsets at a time. Placing the
//   keyword's bytes in order, each at its next occurrence, rules out most;
//   then the keyword (or each code point, for skip placement) is searched:
//   the offsets holding its first byte AND those whose last-byte position
//   holds its last byte are the candidates, and only those are compared in
//   full.
//
// Bytes outside the name are never read: a name under 16 bytes is gathered
// with overlapping loads, and the last block of a longer one is the block that
// ends at the name's end, its offsets shifted.
//
// `mask()` is the byteMask (index/file_index.h) of all keywords together; a
// name whose mask lacks one of its bits cannot match, so callers test it first.
//
// Limits and bad input: keywords must be non-empty valid UTF-8 and names valid
// UTF-8; on other bytes the result is unspecified (but memory-safe). The
// results equal `matchTokens` bit for bit on valid input (tests/search).
//
// Threading: a built matcher is read-only; any number of threads may use one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace skimdex {

class KeywordMatcher {
 public:
  explicit KeywordMatcher(const std::vector<std::string>& keywords);

  uint64_t mask() const { return mask_; }

  // Scores a lower-cased name: true with the summed score when every keyword
  // matches.
  bool match(std::string_view name, double& score) const;

 private:
  static constexpr size_t kShortName = 64;
  bool matchShort(std::string_view name, double& score) const;

  struct Keyword {
    std::string bytes;
    size_t length = 0;                // in code points
    std::vector<uint8_t> pointBytes;  // byte length of each code point
  };
  std::vector<Keyword> keywords_;
  uint64_t mask_ = 0;
};

}  // namespace skimdex
