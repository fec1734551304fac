/*
 * Walks whole texts one sequence at a time, stepping by the length `decode` reports, which is at
 * least 1, so each loop ends. A bad byte ends only the validity check; the other walks replace or
 * count it and go on. The two UTF-16 conversions also carry lone surrogates, which strict decoding
 * refuses.
 */
#include "base/utf8.h"

namespace skimdex::utf8 {

bool isValid(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const Decoded d = decode(s, i);
    if (!d.valid) return false;
    i += d.len;
  }
  return true;
}

size_t countCodePoints(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) i += decode(s, i).len;
  return n;
}

std::u32string toCodePoints(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const Decoded d = decode(s, i);
    out.push_back(d.cp);
    i += d.len;
  }
  return out;
}

std::string sanitize(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const Decoded d = decode(s, i);
    if (d.valid) out.append(s.substr(i, d.len));
    else append(out, kReplacement);
    i += d.len;
  }
  return out;
}

std::string fromUtf16(std::u16string_view s) {
  std::string out;
  out.reserve(s.size() * 3 / 2);
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t u = s[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      u = 0x10000 + ((u - 0xD800) << 10) + (char32_t(s[i + 1]) - 0xDC00);
      ++i;
    }
    append(out, u);
  }
  return out;
}

std::u16string toUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  for (size_t i = 0; i < s.size();) {
    const Decoded d = decode(s, i);
    char32_t cp = d.cp;
    size_t len = d.len;
    // The WTF-8 form of a lone surrogate: ED A0..BF 80..BF.
    if (!d.valid && p[i] == 0xED && i + 2 < s.size() && p[i + 1] >= 0xA0 && p[i + 1] <= 0xBF &&
        (p[i + 2] & 0xC0) == 0x80) {
      // ED A0 80 gives 0xD000 | 0x20 << 6 | 0 = 0xD800. All three bytes must be consumed, or the
      // last two would each add a U+FFFD.
      cp = char32_t(0xD000 | (p[i + 1] & 0x3F) << 6 | (p[i + 2] & 0x3F));
      len = 3;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      // U+1F600 leaves 0xF600 here, so the units are 0xD800 + 0x3D and 0xDC00 + 0x200.
      out.push_back(char16_t(0xD800 + (cp >> 10)));
      out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(char16_t(cp));
    }
    i += len;
  }
  return out;
}

}  // namespace skimdex::utf8
