#include "search/matcher.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define SKIMDEX_MATCHER_SSE2 1
#endif

#include "index/file_index.h"
#include "search/score.h"

namespace skimdex {

namespace {

bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

size_t utf8LeadLength(unsigned char b) {
  if (b < 0x80) return 1;
  if (b < 0xE0) return 2;
  if (b < 0xF0) return 3;
  return 4;
}

// Code point position of a byte offset that starts a code point: the number
// of code points before it.
size_t pointIndex(const char* s, size_t offset) {
  size_t n = 0;
  for (size_t i = 0; i < offset; ++i) n += !isContinuation(static_cast<unsigned char>(s[i]));
  return n;
}

constexpr size_t kNotFound = ~size_t(0);

// A name seen 16 bytes at a time. `eq(i, c)` has bit j set when s[i + j] == c,
// for the bytes of the name only: bits past its end are always clear, and no
// byte outside the name is ever read (a name under 16 bytes is gathered with
// overlapping loads; the last block of a longer one is the block that ends at
// the name's end, its bits shifted).
class Blocks {
 public:
  Blocks(const char* s, size_t n) : s_(s), n_(n) {
#ifdef SKIMDEX_MATCHER_SSE2
    if (n < 16) small_ = loadShort(s, n);
#endif
  }

  size_t size() const { return n_; }
  const char* data() const { return s_; }

  uint32_t eq(size_t i, char c) const {
#ifdef SKIMDEX_MATCHER_SSE2
    const __m128i needle = _mm_set1_epi8(c);
    return lanes(i, [needle](__m128i v) { return _mm_cmpeq_epi8(v, needle); });
#else
    return lanes(i, [c](char b) { return b == c; });
#endif
  }

  // The same for continuation bytes (0x80..0xBF): a byte offset less the
  // continuation bytes before it is its code point position.
  uint32_t continuations(size_t i) const {
#ifdef SKIMDEX_MATCHER_SSE2
    // As signed bytes, 0x80..0xBF are exactly the values below -64; the
    // zeros above a short name are not.
    return lanes(i, [](__m128i v) { return _mm_cmplt_epi8(v, _mm_set1_epi8(-64)); });
#else
    return lanes(i, [](char b) { return isContinuation(static_cast<unsigned char>(b)); });
#endif
  }

 private:
  // Bit j set when the lane test holds for s[i + j], within the name.
  template <class Test>
  uint32_t lanes(size_t i, Test test) const {
    if (i >= n_) return 0;
#ifdef SKIMDEX_MATCHER_SSE2
    if (n_ < 16) {
      const uint32_t all = uint32_t(_mm_movemask_epi8(test(small_)));
      return (all & ((1u << n_) - 1)) >> i;
    }
    if (i + 16 <= n_)
      return uint32_t(_mm_movemask_epi8(test(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s_ + i)))));
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s_ + n_ - 16));
    return uint32_t(_mm_movemask_epi8(test(v))) >> (i - (n_ - 16));
#else
    uint32_t bits = 0;
    const size_t end = n_ - i < 16 ? n_ - i : 16;
    for (size_t j = 0; j < end; ++j) bits |= uint32_t(test(s_[i + j])) << j;
    return bits;
#endif
  }

#ifdef SKIMDEX_MATCHER_SSE2
  // The n < 16 bytes of s in the low lanes, zeros above, from loads that
  // overlap instead of a copy: two 8-byte words (or 4-byte words) that
  // together cover the name, or the first, middle and last byte.
  static __m128i loadShort(const char* s, size_t n) {
    uint64_t lo = 0, hi = 0;
    if (n >= 8) {
      std::memcpy(&lo, s, 8);
      if (n > 8) {
        std::memcpy(&hi, s + n - 8, 8);
        hi >>= 8 * (16 - n);
      }
    } else if (n >= 4) {
      uint32_t a, b;
      std::memcpy(&a, s, 4);
      std::memcpy(&b, s + n - 4, 4);
      lo = uint64_t(a) | (uint64_t(b) << (8 * (n - 4)));
    } else if (n > 0) {
      lo = uint64_t(uint8_t(s[0])) | (uint64_t(uint8_t(s[n / 2])) << (8 * (n / 2))) |
           (uint64_t(uint8_t(s[n - 1])) << (8 * (n - 1)));
    }
    return _mm_set_epi64x(int64_t(hi), int64_t(lo));
  }
#endif

  const char* s_;
  size_t n_;
#ifdef SKIMDEX_MATCHER_SSE2
  __m128i small_ = _mm_setzero_si128();
#endif
};

// Lowest offset >= from at which the len > 0 bytes of k occur in the name, or
// kNotFound. Candidates are the offsets p where both the first and the last
// byte of k sit (two compares a block cover 16 offsets); only they are
// compared in full. For len 1 that is just the first byte.
size_t findBytes(const Blocks& b, size_t from, const char* k, size_t len) {
  const size_t n = b.size();
  if (len > n || from > n - len) return kNotFound;
  const char first = k[0], last = k[len - 1];
  if (len == 1) {
    for (size_t i = from; i < n; i += 16)
      if (const uint32_t hit = b.eq(i, first)) return i + size_t(std::countr_zero(hit));
    return kNotFound;
  }
  for (size_t p0 = from; p0 <= n - len; p0 += 16) {
    // Bits past the name's end are clear in the last byte's block, so no
    // candidate runs past it.
    uint32_t cand = b.eq(p0, first) & b.eq(p0 + len - 1, last);
    while (cand) {
      const size_t p = p0 + size_t(std::countr_zero(cand));
      if (len <= 2 || std::memcmp(b.data() + p + 1, k + 1, len - 2) == 0) return p;
      cand &= cand - 1;
    }
  }
  return kNotFound;
}

// True when the bytes of k occur in the name in order, together or apart:
// each placed at its first occurrence after the one before, found 16 offsets
// at a time. Every match of k, unbroken or with gaps, needs this, and it
// rules out most names that pass the byte masks, so it is worth the blocks
// rather than a loop over the name's bytes.
bool bytesInOrder(const Blocks& b, std::string_view k) {
  size_t from = 0;
  for (const char c : k) {
    const size_t at = findBytes(b, from, &c, 1);
    if (at == kNotFound) return false;
    from = at + 1;
  }
  return true;
}

}  // namespace

KeywordMatcher::KeywordMatcher(const std::vector<std::string>& keywords) {
  keywords_.reserve(keywords.size());
  for (const std::string& k : keywords) {
    Keyword kw;
    kw.bytes = k;
    for (size_t i = 0; i < k.size();) {
      size_t len = utf8LeadLength(static_cast<unsigned char>(k[i]));
      if (len > k.size() - i) len = k.size() - i;
      kw.pointBytes.push_back(uint8_t(len));
      i += len;
    }
    kw.length = kw.pointBytes.size();
    mask_ |= byteMask(k);
    keywords_.push_back(std::move(kw));
  }
}

namespace {

// Bit j of the result is set when name byte j equals c (names of at most 64
// bytes; bits past the end are clear).
uint64_t positionsOf(const Blocks& b, char c) {
  uint64_t bits = b.eq(0, c);
  for (size_t i = 16; i < b.size(); i += 16) bits |= uint64_t(b.eq(i, c)) << i;
  return bits;
}

// Code points in [from, to) of a name of at most 64 bytes, both offsets
// starting code points: the bytes less the continuation bytes among them,
// found only in the blocks that hold them (only names that match get here).
size_t pointsBetween(const Blocks& b, size_t from, size_t to) {
  uint64_t cont = 0;
  for (size_t i = from & ~size_t(15); i < to; i += 16) cont |= uint64_t(b.continuations(i)) << i;
  const uint64_t below = to >= 64 ? ~uint64_t(0) : (uint64_t(1) << to) - 1;
  return to - from - size_t(std::popcount(cont & below & (~uint64_t(0) << from)));
}

}  // namespace

// Names of at most 64 bytes: every byte of the keyword becomes a 64-bit set of
// the offsets where it occurs, and the searches become shifts and ANDs.
bool KeywordMatcher::matchShort(std::string_view name, double& score) const {
  const char* s = name.data();
  const Blocks blocks(s, name.size());
  uint64_t at[kShortName];  // at[j]: offsets of keyword byte j
  double sum = 0.0;
  for (const Keyword& kw : keywords_) {
    const char* k = kw.bytes.data();
    const size_t len = kw.bytes.size();
    if (len > name.size()) return false;
    // The bytes must occur in order (the greedy placement of single bytes);
    // checked while the sets are made, so most names fail after a few.
    uint64_t from = ~uint64_t(0);      // offsets after the last placed byte
    uint64_t together = ~uint64_t(0);  // starts of an unbroken occurrence
    for (size_t j = 0; j < len; ++j) {
      at[j] = positionsOf(blocks, k[j]);
      const uint64_t placed = at[j] & from;
      if (!placed) return false;
      from = ~uint64_t(0) << std::countr_zero(placed) << 1;  // two shifts: 64 is well-defined
      together &= at[j] >> j;
    }
    if (together) {
      sum = contiguousScore(pointsBetween(blocks, 0, size_t(std::countr_zero(together))), kw.length) + sum;
      continue;
    }
    if (kw.length == 1) return false;
    // Greedy leftmost placement of each code point after the previous one: a
    // code point sits where all its bytes do, shifted to its first.
    size_t first = 0, last = 0, koff = 0;
    from = ~uint64_t(0);
    for (size_t j = 0; j < kw.length; ++j) {
      uint64_t where = at[koff];
      for (size_t t = 1; t < kw.pointBytes[j]; ++t) where &= at[koff + t] >> t;
      where &= from;
      if (!where) return false;
      last = size_t(std::countr_zero(where));
      if (j == 0) first = last;
      from = ~uint64_t(0) << last << kw.pointBytes[j];
      koff += kw.pointBytes[j];
    }
    const size_t span = pointsBetween(blocks, first, last) + 1;
    sum = skipScore(span - kw.length, kw.length) + sum;
  }
  score = sum;
  return true;
}

bool KeywordMatcher::match(std::string_view name, double& score) const {
  if (name.size() <= kShortName) return matchShort(name, score);
  const char* s = name.data();
  const Blocks blocks(s, name.size());
  // Most names that pass the byte masks fail here.
  for (const Keyword& kw : keywords_)
    if (!bytesInOrder(blocks, kw.bytes)) return false;
  double sum = 0.0;
  for (const Keyword& kw : keywords_) {
    const char* k = kw.bytes.data();
    const size_t at = findBytes(blocks, 0, k, kw.bytes.size());
    if (at != kNotFound) {
      sum = contiguousScore(pointIndex(s, at), kw.length) + sum;
      continue;
    }
    // One code point either occurs contiguously or not at all.
    if (kw.length == 1) return false;
    // Greedy leftmost placement of each code point after the previous one.
    size_t from = 0, first = 0, last = 0, koff = 0;
    for (size_t j = 0; j < kw.length; ++j) {
      const size_t plen = kw.pointBytes[j];
      last = findBytes(blocks, from, k + koff, plen);
      if (last == kNotFound) return false;
      if (j == 0) first = last;
      from = last + plen;
      koff += plen;
    }
    // Gaps between the first and last placement: the code points from the
    // first to the last, both included, less T.
    const size_t span = pointIndex(s + first, last - first) + 1;
    sum = skipScore(span - kw.length, kw.length) + sum;
  }
  score = sum;
  return true;
}

}  // namespace skimdex
