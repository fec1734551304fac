/*
 * Finds the pinyin readings of characters and prepares file names for matching by them. A code
 * point leads to a rank, the rank to a set of readings, and the set to a slice of syllable ids
 * that index one shared run of letters. Names are reduced to a letter mask and, when some
 * character has readings, to a token list added to `PinyinNames`.
 */
#include "index/pinyin.h"

#include <array>
#include <iterator>

#include "base/utf8.h"
#include "index/code_point_pages.h"

namespace skimdex {
namespace {
#include "index/pinyin_table.inc"
}  // namespace

// A syllable ends where the next one starts. `k` is not checked here.
std::string_view PinyinReadings::operator[](size_t k) const {
  const uint16_t id = ids_[k];
  return std::string_view(kSyllables + kSyllableStart[id], size_t(kSyllableStart[id + 1] - kSyllableStart[id]));
}

// An empty set also gives -1, so a result of 0 or more promises at least one reading.
int pinyinSetOf(char32_t cp) {
  const ptrdiff_t rank = heldRank(cp, kPageShift, kPageCount, kPageOf, kPageBits, kPageRank);
  if (rank < 0) return -1;
  const uint16_t set = kSetOf[rank];
  return kSetStart[set] == kSetStart[set + 1] ? -1 : int(set);
}

namespace {

constexpr size_t kSetCount = std::size(kSetStart) - 1;

// Built once, on first use. Bit 0 stands for 'a': a set with "zhong" and "chong" has bits 25 and
// 2.
const std::array<uint32_t, kSetCount>& setInitials() {
  static const std::array<uint32_t, kSetCount> table = [] {
    std::array<uint32_t, kSetCount> t{};
    for (size_t set = 0; set < kSetCount; ++set)
      for (size_t k = kSetStart[set]; k < kSetStart[set + 1]; ++k)
        t[set] |= uint32_t(1) << (kSyllables[kSyllableStart[kSetItems[k]]] - 'a');
    return t;
  }();
  return table;
}

}  // namespace

size_t pinyinSetCount() { return kSetCount; }

// `set` must be below `kSetCount`; nothing here checks it.
PinyinReadings pinyinSet(uint16_t set) {
  PinyinReadings r;
  r.initials_ = setInitials()[set];
  r.ids_ = kSetItems + kSetStart[set];
  r.count_ = size_t(kSetStart[set + 1] - kSetStart[set]);
  r.letters_ = kSetLetters[set];
  return r;
}

PinyinReadings pinyinReadings(char32_t cp) {
  const int set = pinyinSetOf(cp);
  return set < 0 ? PinyinReadings() : pinyinSet(uint16_t(set));
}

uint32_t pinyinNameLetters(std::string_view lowerName) {
  uint32_t bits = 0;
  for (size_t i = 0; i < lowerName.size();) {
    const unsigned char b = static_cast<unsigned char>(lowerName[i]);
    if (b < 0x80) {
      if (b >= 'a' && b <= 'z') bits |= uint32_t(1) << (b - 'a');
      ++i;
      continue;
    }
    const utf8::Decoded d = utf8::decode(lowerName, i);
    i += d.len;
    // Invalid bytes are stepped over and add nothing to the mask.
    if (!d.valid) continue;
    const PinyinReadings r = pinyinReadings(d.cp);
    if (!r.empty()) bits |= kHasReadings | r.letters();
  }
  return bits;
}

void addPinyinName(uint32_t entry, std::string_view lowerName, PinyinNames& names) {
  const uint32_t bits = pinyinNameLetters(lowerName);
  // Returning before any push keeps `entries`, `letters` and `start` in step.
  if (!(bits & kHasReadings)) return;
  // `start` holds one element more than `entries`: the tokens of name n run from `start[n]` to
  // `start[n + 1]`.
  if (names.start.empty()) names.start.push_back(0);
  names.entries.push_back(entry);
  names.letters.push_back(bits);
  for (size_t i = 0; i < lowerName.size();) {
    const unsigned char b = static_cast<unsigned char>(lowerName[i]);
    if (b < 0x80) {
      names.tokens.push_back(b);
      ++i;
      continue;
    }
    const utf8::Decoded d = utf8::decode(lowerName, i);
    i += d.len;
    const int set = d.valid ? pinyinSetOf(d.cp) : -1;
    // A character without readings leaves no token, so its neighbours become adjacent. An "a", a
    // character of set 7 and a "1" give 'a', `kPinyinSetToken` + 7, '1'.
    if (set >= 0) names.tokens.push_back(uint16_t(kPinyinSetToken + set));
  }
  names.start.push_back(uint32_t(names.tokens.size()));
}

}  // namespace skimdex
