// Large arrays that are filled once, right after they are allocated (index
// columns, name arenas, a file read whole).
//
// On the machines we measured, the first touch of fresh memory costs more
// than everything else a load does: every 4 KiB page is a fault, and an index
// of a million entries touches tens of thousands of them. `reserveLarge`
// reserves a vector's capacity and asks the system to back it with huge pages
// where it can (Linux: madvise MADV_HUGEPAGE on the whole 2 MiB pages inside
// the block; elsewhere nothing), so the fill takes a fault per 2 MiB instead.
// `shrinkLarge` gives back unused capacity the same way: a new exact block,
// advised before the copy.
//
// `boundAllocatorArenas` caps the allocator arenas of the whole process
// (glibc: M_ARENA_MAX at kAllocatorArenas; elsewhere nothing). glibc gives
// threads arenas of their own, up to eight per core, and each keeps the
// memory of its busiest moment for good: the top of an arena other than the
// first is handed back only past a trim threshold that grows with the
// largest block ever freed, and malloc_trim does not reach it. A program
// with many threads that each allocate and free a few megabytes (a server's
// searches) thus grows with its thread count; fewer arenas, shared, reuse
// each other's free memory. Arenas made before the call stay.
//
// Limits: advice only, never an error; small blocks are left alone.
// Threading: none of its own; the vector belongs to the caller.
#pragma once

#include <cstddef>
#include <vector>

namespace skimdex {

// Asks for huge pages on the whole 2 MiB pages within [p, p + bytes).
void adviseHugePages(const void* p, size_t bytes);

inline constexpr int kAllocatorArenas = 8;
void boundAllocatorArenas();

template <class T>
void reserveLarge(std::vector<T>& v, size_t count) {
  if (count <= v.capacity()) return;
  v.reserve(count);
  adviseHugePages(v.data(), v.capacity() * sizeof(T));
}

template <class T>
void shrinkLarge(std::vector<T>& v) {
  if (v.capacity() == v.size()) return;
  std::vector<T> tight;
  reserveLarge(tight, v.size());
  tight.insert(tight.end(), v.begin(), v.end());
  v.swap(tight);
}

}  // namespace skimdex
