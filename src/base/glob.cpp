#include "base/glob.h"

#include "base/utf8.h"

namespace skimdex {

namespace {

size_t step(std::string_view s, size_t i) {
  return static_cast<unsigned char>(s[i]) < 0x80 ? 1 : utf8::decode(s, i).len;
}

}  // namespace

bool globMatch(std::string_view pat, std::string_view text, Escapes escapes) {
  constexpr size_t none = std::string_view::npos;
  size_t p = 0, n = 0, starP = none, starN = 0;
  while (n < text.size()) {
    if (p < pat.size() && pat[p] == '*') {
      starP = ++p;
      starN = n;
      continue;
    }
    if (p < pat.size() && pat[p] == '?') {
      ++p;
      n += step(text, n);
      continue;
    }
    const bool escaped = escapes == Escapes::backslash && p + 1 < pat.size() && pat[p] == '\\';
    const size_t lit = escaped ? p + 1 : p;
    if (lit < pat.size() && pat[lit] == text[n]) {
      p = lit + 1;
      ++n;
    } else if (starP != none) {
      p = starP;
      starN += step(text, starN);
      n = starN;
    } else {
      return false;
    }
  }
  while (p < pat.size() && pat[p] == '*') ++p;
  return p == pat.size();
}

}  // namespace skimdex
