// UTF-8 decoding and encoding, as every text rule of the system needs it.
//
// Decoding is strict UTF-8 (RFC 3629): overlong forms, surrogate code points
// (so the WTF-8 form of an unpaired surrogate) and values past U+10FFFF are not
// well formed. Every byte that does not begin a well-formed sequence decodes as
// U+FFFD with a width of one byte, and decoding resumes at the next byte; so a
// truncated three-byte sequence gives two U+FFFD, one per byte.
//
// The WTF-8 helpers convert between UTF-16 (as Windows hands out names) and
// UTF-8 that keeps unpaired surrogates as their three-byte form, so the
// conversion back yields the same UTF-16.
//
// Threading: pure functions. Bad input never fails; it is replaced as above.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace skimdex::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

struct Decoded {
  char32_t cp;  // the code point, or U+FFFD for a bad byte
  uint8_t len;  // bytes consumed, 1 to 4; 1 for a bad byte
  bool valid;   // false when `cp` stands for a bad byte
};

// Decodes the sequence at s[i]; requires i < s.size().
inline Decoded decode(std::string_view s, size_t i) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + i;
  const size_t n = s.size() - i;
  const unsigned char b0 = p[0];
  if (b0 < 0x80) return {b0, 1, true};
  const Decoded bad{kReplacement, 1, false};
  auto cont = [&](size_t k) { return k < n && (p[k] & 0xC0) == 0x80; };
  if (b0 < 0xC2) return bad;  // continuation byte or overlong two-byte lead
  if (b0 < 0xE0) {
    if (!cont(1)) return bad;
    return {char32_t((b0 & 0x1F) << 6 | (p[1] & 0x3F)), 2, true};
  }
  if (b0 < 0xF0) {
    if (!cont(1) || !cont(2)) return bad;
    if (b0 == 0xE0 && p[1] < 0xA0) return bad;   // overlong
    if (b0 == 0xED && p[1] >= 0xA0) return bad;  // surrogate
    return {char32_t((b0 & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F)), 3, true};
  }
  if (b0 < 0xF5) {
    if (!cont(1) || !cont(2) || !cont(3)) return bad;
    if (b0 == 0xF0 && p[1] < 0x90) return bad;   // overlong
    if (b0 == 0xF4 && p[1] >= 0x90) return bad;  // past U+10FFFF
    return {char32_t((b0 & 0x07) << 18 | (p[1] & 0x3F) << 12 | (p[2] & 0x3F) << 6 | (p[3] & 0x3F)), 4, true};
  }
  return bad;
}

// Appends the UTF-8 form of cp. Surrogates (U+D800..U+DFFF) are written in
// their three-byte WTF-8 form; values past U+10FFFF as U+FFFD.
inline void append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(char(cp));
  } else if (cp < 0x800) {
    out.push_back(char(0xC0 | (cp >> 6)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(char(0xE0 | (cp >> 12)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else if (cp < 0x110000) {
    out.push_back(char(0xF0 | (cp >> 18)));
    out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else {
    append(out, kReplacement);
  }
}

inline bool isAscii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// True when every byte belongs to a well-formed sequence.
bool isValid(std::string_view s);

// Number of code points, counting each bad byte as one.
size_t countCodePoints(std::string_view s);

// Decodes the whole text into code points (bad bytes as U+FFFD).
std::u32string toCodePoints(std::string_view s);

// Replaces every bad byte by the bytes of U+FFFD.
std::string sanitize(std::string_view s);

// UTF-16 to WTF-8: paired surrogates become one four-byte sequence, an
// unpaired surrogate its own three-byte sequence.
std::string fromUtf16(std::u16string_view s);

// WTF-8 to UTF-16: the inverse of fromUtf16. A three-byte surrogate form
// becomes its surrogate unit again; any other bad byte becomes U+FFFD.
std::u16string toUtf16(std::string_view s);

}  // namespace skimdex::utf8
