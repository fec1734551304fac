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
// continuation bytes) only to turn the found offsets into the positions the
// score uses; for a name known to be ASCII the offsets are the positions.
//
// The searches are memchr-driven: the first byte of the keyword (contiguous)
// or of each code point (skip) is found with memchr and the rest compared.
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
  // matches. `ascii` promises that no byte of the name is >= 0x80; passing
  // false is always correct, only slower.
  bool match(std::string_view name, bool ascii, double& score) const;

 private:
  static constexpr size_t kShortName = 64;
  bool matchShort(std::string_view name, bool ascii, double& score) const;

  struct Keyword {
    std::string bytes;
    size_t length = 0;                // in code points
    std::vector<uint8_t> pointBytes;  // byte length of each code point
  };
  std::vector<Keyword> keywords_;
  uint64_t mask_ = 0;
};

}  // namespace skimdex
