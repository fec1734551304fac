#include "search/pinyin_match.h"

#include <algorithm>
#include <bit>

#include "base/utf8.h"
#include "index/file_index.h"
#include "index/pinyin.h"

namespace skimdex {

bool pinyinKeyword(std::string_view keyword) {
  bool letter = false;
  for (char ch : keyword) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80) return false;
    letter = letter || (c >= 'a' && c <= 'z');
  }
  return letter;
}

uint32_t asciiLetters(std::string_view text) {
  uint32_t bits = 0;
  for (char ch : text)
    if (ch >= 'a' && ch <= 'z') bits |= uint32_t(1) << (ch - 'a');
  return bits;
}

namespace {

constexpr unsigned kMaxPiece = 8;  // longer than any syllable

// Which piece lengths (bit L) code point `cp`, with readings r, can consume
// at keyword byte p.
unsigned pieces(char32_t cp, const PinyinReadings& r, std::string_view k, size_t p) {
  unsigned bits = (cp == char32_t(static_cast<unsigned char>(k[p]))) ? 2u : 0u;
  for (size_t s = 0; s < r.size(); ++s) {
    const std::string_view syl = r[s];
    size_t m = 0;
    while (m < syl.size() && p + m < k.size() && syl[m] == k[p + m]) ++m;
    if (m) bits |= ((2u << m) - 1u) & ~1u;  // lengths 1..m
  }
  return bits;
}

}  // namespace

namespace {

// The tables of one placement, kept per thread: a search places a keyword on
// thousands of names, and allocating them each time cost more than filling.
struct PlaceScratch {
  std::vector<PinyinReadings> readings;
  std::vector<unsigned> cons;
  std::vector<char> run, any;
};

}  // namespace

void placePinyin(std::u32string_view name, std::string_view k, PinyinPlacement& out) {
  thread_local PlaceScratch scratch;
  out.matched = out.contiguous = false;
  out.score = 0.0;
  out.positions.clear();
  const size_t n = name.size(), t = k.size();
  if (t == 0) {
    out.matched = out.contiguous = true;
    return;
  }
  std::vector<PinyinReadings>& readings = scratch.readings;
  readings.resize(n);
  for (size_t q = 0; q < n; ++q) readings[q] = pinyinReadings(name[q]);
  // cons[p * n + q]: piece lengths code point q can consume at keyword byte p.
  std::vector<unsigned>& cons = scratch.cons;
  cons.resize(t * n);
  for (size_t p = 0; p < t; ++p)
    for (size_t q = 0; q < n; ++q) cons[p * n + q] = pieces(name[q], readings[q], k, p);
  // run[p][q]: bytes p.. can be consumed by code points q, q+1, ... in a row;
  // any[p][q]: by code points from q on, gaps allowed.
  const size_t w = n + 1;
  std::vector<char>& run = scratch.run;
  std::vector<char>& any = scratch.any;
  run.assign((t + 1) * w, 0);
  any.assign((t + 1) * w, 0);
  for (size_t q = 0; q <= n; ++q) run[t * w + q] = any[t * w + q] = 1;
  for (size_t q = n; q-- > 0;)
    for (size_t p = t; p-- > 0;) {
      const unsigned c = cons[p * n + q];
      bool r = false, a = any[p * w + q + 1] != 0;
      for (unsigned L = 1; L < kMaxPiece && c >> L; ++L)
        if ((c >> L) & 1 && p + L <= t) {
          r = r || run[(p + L) * w + q + 1];
          a = a || any[(p + L) * w + q + 1];
        }
      run[p * w + q] = r;
      any[p * w + q] = a;
    }
  // The longest piece at (p, q) after which `table` says the rest can go on.
  auto longest = [&](const std::vector<char>& table, size_t p, size_t q) -> unsigned {
    const unsigned c = cons[p * n + q];
    for (unsigned L = kMaxPiece - 1; L >= 1; --L)
      if ((c >> L) & 1 && p + L <= t && table[(p + L) * w + q + 1]) return L;
    return 0;
  };
  for (size_t i = 0; i < n; ++i) {
    if (!run[i]) continue;
    for (size_t p = 0, q = i; p < t; ++q) {
      out.positions.push_back(q);
      p += longest(run, p, q);
    }
    out.matched = out.contiguous = true;
    out.score = contiguousScore(i, t);
    return;
  }
  if (!any[0]) return;
  for (size_t p = 0, q = 0; p < t; ++q) {
    const unsigned L = longest(any, p, q);
    if (!L) continue;
    out.positions.push_back(q);
    p += L;
  }
  const size_t gaps = out.positions.back() - out.positions.front() + 1 - out.positions.size();
  out.matched = true;
  out.score = skipScore(gaps, t);
}

PinyinPlacement placePinyin(std::u32string_view name, std::string_view k) {
  PinyinPlacement out;
  placePinyin(name, k, out);
  return out;
}

PinyinMatcher::PinyinMatcher(const std::vector<std::string>& keywords, FoldMode mode)
    : keywords_(keywords), mode_(mode), need_(kHasReadings) {
  // Every letter of every keyword is placed either on the same ASCII letter
  // of the name or inside a reading of one of its code points.
  for (const std::string& k : keywords) {
    need_ |= asciiLetters(k);
    if (!pinyinKeyword(k)) {
      const std::string folded = foldText(k, mode);
      needMask_ |= byteMask(folded.empty() ? k : folded);
      continue;
    }
    std::string signs;
    for (char c : k)
      if (c < 'a' || c > 'z') signs += c;
    needMask_ |= byteMask(signs);
    active_ = true;
    if (k.size() > 63) continue;
    Reach& r = reach_.emplace_back();
    r.keyword = k;
    for (size_t p = 0; p < k.size(); ++p) r.at[static_cast<unsigned char>(k[p])] |= uint64_t(1) << p;
    r.startAt.resize(pinyinSetCount());
    for (size_t set = 0; set < r.startAt.size(); ++set)
      for (uint32_t initials = pinyinSet(uint16_t(set)).initials(); initials; initials &= initials - 1)
        r.startAt[set] |= r.at['a' + std::countr_zero(initials)];
    oneLetter_ = keywords.size() == 1 && k.size() == 1;
  }
}

bool PinyinMatcher::matchOneLetter(std::string_view lowerName, std::span<const uint16_t> tokens, double& score) const {
  // The name lacks the letter (it would have matched literally), so the
  // keyword is placed contiguously on the first code point with a reading
  // that starts with it: which one among those with readings...
  const std::vector<uint64_t>& startAt = reach_.front().startAt;
  size_t rank = 0;
  bool found = false;
  for (const uint16_t token : tokens) {
    if (token < kPinyinSetToken) continue;
    if (startAt[token - kPinyinSetToken] & 1) {
      found = true;
      break;
    }
    ++rank;
  }
  if (!found) return false;
  // ... and where that one is among all code points.
  size_t at = 0;
  for (size_t i = 0; i < lowerName.size(); ++at) {
    const utf8::Decoded d = utf8::decode(lowerName, i);
    i += d.len;
    if (d.valid && pinyinSetOf(d.cp) >= 0 && rank-- == 0) break;
  }
  // matchTokensPinyin's arithmetic for one keyword of one code point.
  score = pinyinNameScore(contiguousScore(at, 1) + 0.0, 1.0 + 0.0);
  return true;
}

bool PinyinMatcher::Reach::reaches(std::span<const uint16_t> tokens) const {
  const size_t t = keyword.size();
  const uint64_t done = uint64_t(1) << t;
  uint64_t consumed = 1;  // bit p: the first p bytes can be consumed so far
  for (const uint16_t token : tokens) {
    if (token < kPinyinSetToken) {
      consumed |= (consumed & at[token]) << 1;
    } else {
      // Most code points start no piece where the keyword stands: a reading
      // must begin with the keyword byte it would consume first.
      const uint16_t set = uint16_t(token - kPinyinSetToken);
      uint64_t from = consumed & startAt[set] & (done - 1);
      if (!from) continue;
      const PinyinReadings r = pinyinSet(set);
      uint64_t grown = 0;
      for (; from; from &= from - 1) {
        const size_t p = size_t(std::countr_zero(from));
        for (size_t s = 0; s < r.size(); ++s) {
          const std::string_view syl = r[s];
          for (size_t m = 0; m < syl.size() && p + m < t && syl[m] == keyword[p + m]; ++m)
            grown |= uint64_t(1) << (p + m + 1);
        }
      }
      consumed |= grown;
    }
    if (consumed & done) return true;
  }
  return (consumed & done) != 0;
}

TokenMatch matchTokensPinyin(std::string_view lowerName, const std::vector<std::string>& keywords) {
  return matchTokensWith(lowerName, keywords, true, FoldMode::none);
}

}  // namespace skimdex
