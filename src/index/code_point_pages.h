// Looking a code point up in a generated page-directory table
// (tools/table_pages.py): per page of 256 code points a record + 1 (0: none
// held), per record a 256-bit bitmap of the held code points and how many
// are held before it; the values of the held code points follow in code
// point order. index/pinyin.cpp and index/fold.cpp read their tables so.
//
// Threading: a pure function over constant data.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace skimdex {

// The position of `cp`'s value, or -1 when the table does not hold it.
inline ptrdiff_t heldRank(char32_t cp, uint32_t pageShift, uint32_t pageCount, const uint16_t* pageOf,
                          const uint64_t* pageBits, const uint32_t* pageRank) {
  const uint32_t page = uint32_t(cp) >> pageShift;
  if (page >= pageCount || pageOf[page] == 0) return -1;
  const uint32_t rec = pageOf[page] - 1u;
  const uint32_t low = uint32_t(cp) & 0xFF;
  const uint64_t* bits = pageBits + size_t(rec) * 4;
  if (!((bits[low >> 6] >> (low & 63)) & 1)) return -1;
  size_t rank = pageRank[rec];
  for (uint32_t w = 0; w < (low >> 6); ++w) rank += size_t(std::popcount(bits[w]));
  rank += size_t(std::popcount(bits[low >> 6] & ((uint64_t(1) << (low & 63)) - 1)));
  return ptrdiff_t(rank);
}

}  // namespace skimdex
