#include "index/lowercase.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/utf8.h"

namespace skimdex {

namespace {

// Maps first, first + stride, ..., first + (count - 1) * stride to cp + delta.
struct LowerRange {
  uint32_t first;
  uint16_t count;
  uint8_t stride;
  int32_t delta;
};

#include "index/lower_table.inc"

// True when cp may have a mapping in the ranges: false for most scripts
// without case (CJK, Hangul, ...) at the cost of one bit test.
inline bool mayMap(char32_t cp) {
  if (cp >= kLowerLimit) return false;
  const uint32_t block = cp >> kLowerBlockShift;
  return (kLowerBlocks[block / 64] >> (block % 64) & 1) != 0;
}

char32_t rangeLower(char32_t cp) {
  // The last range that starts at or before cp is the only one that can hold it.
  const LowerRange* end = std::end(kLowerRanges);
  const LowerRange* r = std::upper_bound(std::begin(kLowerRanges), end, cp,
                                         [](char32_t c, const LowerRange& x) { return c < x.first; });
  if (r == std::begin(kLowerRanges)) return cp;
  --r;
  const uint32_t off = cp - r->first;
  if (off % r->stride != 0 || off / r->stride >= r->count) return cp;
  return char32_t(int32_t(cp) + r->delta);
}

inline char32_t lowerOf(char32_t cp) {
  if (cp < 0x100) {
    // Latin-1 in code; the generator checks this rule against the data.
    if ((cp >= 'A' && cp <= 'Z') || (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7)) return cp + 0x20;
    return cp;
  }
  return mayMap(cp) ? rangeLower(cp) : cp;
}

// Lower-cases 8 ASCII bytes at once: a byte gets 0x20 added when it lies in
// 'A'..'Z'. Each byte is below 0x80, so the additions never carry into the
// next byte, and bit 7 of a sum tells whether the byte reached the bound.
inline uint64_t lowerAscii8(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  const uint64_t geA = w + kOnes * (0x80 - 'A');
  const uint64_t gtZ = w + kOnes * (0x80 - 'Z' - 1);
  const uint64_t upper = geA & ~gtZ & (kOnes * 0x80);
  return w | (upper >> 2);
}

inline char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c + ('a' - 'A')) : c; }

inline size_t encode(char32_t cp, char* out) {
  if (cp < 0x80) {
    out[0] = char(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = char(0xC0 | (cp >> 6));
    out[1] = char(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = char(0xE0 | (cp >> 12));
    out[1] = char(0x80 | ((cp >> 6) & 0x3F));
    out[2] = char(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = char(0xF0 | (cp >> 18));
  out[1] = char(0x80 | ((cp >> 12) & 0x3F));
  out[2] = char(0x80 | ((cp >> 6) & 0x3F));
  out[3] = char(0x80 | (cp & 0x3F));
  return 4;
}

// Lower-cases the ASCII bytes at the start of in[0, n) into dst and returns
// how many there were. Whole words go at once; a last partial word is done
// by lowering the final eight bytes again, overlapping bytes already done
// (lowering them twice changes nothing).
size_t lowerAsciiPrefix(const char* in, size_t n, char* dst) {
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  size_t i = 0;
  uint64_t word;
  for (; i + 8 <= n; i += 8) {
    std::memcpy(&word, in + i, 8);
    if (word & kHigh) break;
    word = lowerAscii8(word);
    std::memcpy(dst + i, &word, 8);
  }
  if (i < n && i + 8 > n && n >= 8) {
    std::memcpy(&word, in + n - 8, 8);
    if ((word & kHigh) == 0) {
      word = lowerAscii8(word);
      std::memcpy(dst + n - 8, &word, 8);
      return n;
    }
  }
  for (; i < n && static_cast<unsigned char>(in[i]) < 0x80; ++i) dst[i] = lowerAscii(in[i]);
  return i;
}

}  // namespace

char32_t simpleLower(char32_t cp) { return lowerOf(cp); }

// ASCII code points only map A-Z, so lowering ASCII bytes directly inside a
// non-ASCII text gives what the per-code-point rule gives; one loop serves
// both kinds of text.
void appendLower(std::string_view s, std::string& out) {
  const size_t n = s.size();
  const char* in = s.data();
  size_t w = out.size();
  // Exactly enough while every character keeps its length; grown below when
  // a lower case or a U+FFFD takes more bytes than the input it replaces.
  out.resize(w + n);
  char* dst = out.data();
  size_t i = 0;
  while (i < n) {
    const size_t ascii = lowerAsciiPrefix(in + i, n - i, dst + w);
    i += ascii;
    w += ascii;
    // A run of non-ASCII characters, such as a CJK name, without going back
    // to the ASCII loop between them.
    while (i < n && static_cast<unsigned char>(in[i]) >= 0x80) {
      // Three-byte characters (CJK, kana, Hangul) are most non-ASCII text in
      // names, and few of them have a lower case. A lead byte other than E0
      // (overlong forms) and ED (surrogates) with two continuation bytes is
      // always well formed, so such a character needs no general decode.
      const auto b0 = static_cast<unsigned char>(in[i]);
      if (b0 >= 0xE1 && b0 != 0xED && b0 <= 0xEF && n - i >= 3) {
        const auto b1 = static_cast<unsigned char>(in[i + 1]), b2 = static_cast<unsigned char>(in[i + 2]);
        if ((b1 & 0xC0) == 0x80 && (b2 & 0xC0) == 0x80) {
          const char32_t cp = char32_t((b0 & 0x0F) << 12 | (b1 & 0x3F) << 6 | (b2 & 0x3F));
          if (!mayMap(cp)) {
            dst[w] = char(b0);
            dst[w + 1] = char(b1);
            dst[w + 2] = char(b2);
            i += 3;
            w += 3;
            continue;
          }
        }
      }
      const utf8::Decoded d = utf8::decode(s, i);
      char32_t lower = utf8::kReplacement;
      if (d.valid) {
        lower = lowerOf(d.cp);
        if (lower == d.cp) {
          for (size_t k = 0; k < d.len; ++k) dst[w + k] = in[i + k];
          i += d.len;
          w += d.len;
          continue;
        }
      }
      char buf[4];
      const size_t len = encode(lower, buf);
      i += d.len;
      if (w + len + (n - i) > out.size()) {
        out.resize(w + len + (n - i));
        dst = out.data();
      }
      std::memcpy(dst + w, buf, len);
      w += len;
    }
  }
  out.resize(w);
}

std::string toLower(std::string_view s) {
  std::string out;
  appendLower(s, out);
  return out;
}

}  // namespace skimdex
