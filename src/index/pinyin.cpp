#include "index/pinyin.h"

#include <bit>

namespace skimdex {
namespace {
#include "index/pinyin_table.inc"
}  // namespace

std::string_view PinyinReadings::operator[](size_t k) const {
  const uint16_t id = ids_[k];
  return std::string_view(kSyllables + kSyllableStart[id], size_t(kSyllableStart[id + 1] - kSyllableStart[id]));
}

PinyinReadings pinyinReadings(char32_t cp) {
  PinyinReadings r;
  const uint32_t page = uint32_t(cp) >> kPageShift;
  if (page >= kPageCount || kPageOf[page] == 0) return r;
  const uint32_t rec = kPageOf[page] - 1u;
  const uint32_t low = uint32_t(cp) & 0xFF;
  const uint64_t* bits = kPageBits + size_t(rec) * 4;
  if (!((bits[low >> 6] >> (low & 63)) & 1)) return r;
  size_t rank = kPageRank[rec];
  for (uint32_t w = 0; w < (low >> 6); ++w) rank += size_t(std::popcount(bits[w]));
  rank += size_t(std::popcount(bits[low >> 6] & ((uint64_t(1) << (low & 63)) - 1)));
  const uint16_t set = kSetOf[rank];
  r.ids_ = kSetItems + kSetStart[set];
  r.count_ = size_t(kSetStart[set + 1] - kSetStart[set]);
  r.letters_ = kSetLetters[set];
  return r;
}

}  // namespace skimdex
