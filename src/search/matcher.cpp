#include "search/matcher.h"

#include <cstring>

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
size_t pointIndex(const char* s, size_t offset, bool ascii) {
  if (ascii) return offset;
  size_t n = 0;
  for (size_t i = 0; i < offset; ++i) n += !isContinuation(static_cast<unsigned char>(s[i]));
  return n;
}

// Lowest offset at which the len > 0 bytes of k occur in s[0, n), or -1.
ptrdiff_t findBytes(const char* s, size_t n, const char* k, size_t len) {
  if (len > n) return -1;
  const char* p = s;
  const char* last = s + (n - len);  // the last possible start
  for (;;) {
    p = static_cast<const char*>(std::memchr(p, k[0], size_t(last - p) + 1));
    if (!p) return -1;
    if (len == 1 || std::memcmp(p + 1, k + 1, len - 1) == 0) return p - s;
    if (p == last) return -1;
    ++p;
  }
}

// True when the len > 0 bytes of k occur in s[0, n) in order, together or
// apart. Every match of k, unbroken or with gaps, needs this, and one pass of
// a plain loop rules out most names for far less than the memchr searches
// below, which pay a call per candidate byte.
bool bytesInOrder(const char* s, size_t n, const char* k, size_t len) {
  if (len > n) return false;
  size_t j = 0;
  for (size_t i = 0; i < n; ++i) {
    if (s[i] == k[j] && ++j == len) return true;
  }
  return false;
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

bool KeywordMatcher::match(std::string_view name, bool ascii, double& score) const {
  const char* s = name.data();
  const size_t n = name.size();
  double sum = 0.0;
  for (const Keyword& kw : keywords_) {
    const char* k = kw.bytes.data();
    if (!bytesInOrder(s, n, k, kw.bytes.size())) return false;
    const ptrdiff_t at = findBytes(s, n, k, kw.bytes.size());
    if (at >= 0) {
      sum = contiguousScore(pointIndex(s, size_t(at), ascii), kw.length) + sum;
      continue;
    }
    // One code point either occurs contiguously or not at all.
    if (kw.length == 1) return false;
    // Greedy leftmost placement of each code point after the previous one.
    size_t from = 0, first = 0, last = 0, koff = 0;
    for (size_t j = 0; j < kw.length; ++j) {
      const size_t plen = kw.pointBytes[j];
      const ptrdiff_t q = findBytes(s + from, n - from, k + koff, plen);
      if (q < 0) return false;
      last = from + size_t(q);
      if (j == 0) first = last;
      from = last + plen;
      koff += plen;
    }
    // Gaps between the first and last placement: the code points from the
    // first to the last, both included, less T.
    const size_t span = pointIndex(s + first, last - first, ascii) + 1;
    sum = skipScore(span - kw.length, kw.length) + sum;
  }
  score = sum;
  return true;
}

}  // namespace skimdex
