// A hint to start loading the cache line at an address, for loops whose
// reads are scattered (names of matches, the entries of shown results):
// started some iterations ahead, their cache misses overlap instead of each
// stalling in turn. A hint only: it never faults, whatever the address, and
// does nothing where the compiler offers no such instruction.
#pragma once

#include <string_view>

#if !defined(__GNUC__) && !defined(__clang__) && (defined(_M_X64) || defined(_M_IX86))
#include <xmmintrin.h>
#endif

namespace skimdex {

inline void prefetch(const void* p) {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(p);
#elif defined(_M_X64) || defined(_M_IX86)
  _mm_prefetch(static_cast<const char*>(p), _MM_HINT_T0);
#else
  (void)p;
#endif
}

// Both ends of a text: texts are not aligned, and about half of those of
// 20-60 bytes end on the next cache line, which a reader would wait for.
inline void prefetchText(std::string_view text) {
  prefetch(text.data());
  prefetch(text.data() + text.size() - !text.empty());
}

}  // namespace skimdex
