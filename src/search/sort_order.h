// The orders of SortKey other than relevance, as the pass compares matches.
//
// Every order is total: its key, then index order (ascending in both
// directions), so a sorted query shows its rows in one order however the
// pass was spread over threads. The keys, in their first direction:
//
//   name   A to Z: the lowercase table's bytes (index/lowercase.h; bytewise,
//          which for UTF-8 is code point order), then the stored name's
//          bytes ("Apple" before "apple", as 'A' < 'a').
//   path   A to Z by the folder's path lower-cased, then its stored bytes,
//          then by the name as above: a folder's entries stay together, in
//          name order, and a folder comes before its subfolders' entries
//          only where its path sorts so ("a/b" after "a-b", as '-' < '/').
//   size   largest first. A folder has no size: it counts as smaller than
//          every file, so folders come last (first when reversed).
//   date   newest first, by the stored modification time.
//
// `reverse` turns the key round (Z to A, smallest first, oldest first); ties
// stay in index order. With `relevance` the order is index order alone: the
// order of every match when all are asked for without a sort.
//
// Nothing is added per entry: a hit carries what makes most comparisons
// cheap (the first 8 bytes of the lowercase name, the folder's rank in its
// base from IndexBase::folderOrder, the size or time), and only ties on it
// read the names or, between two bases of a live snapshot, the folder paths.
//
// Threading: a SortOrder is immutable; any number of threads may use one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "index/snapshot.h"
#include "search/query.h"

namespace skimdex {

struct SortHit {
  size_t entry = 0;  // in index order
  uint64_t key = 0;  // compared first, unsigned, ascending
  const IndexBase* base = nullptr;
  uint32_t at = 0;     // position in base
  uint8_t group = 0;   // compared before `key`: files 1 and folders 0 by size, else 0
  double score = 0.0;  // the match's score, carried to the result
};

class SortOrder {
 public:
  SortOrder(SortKey key, bool reverse);

  SortKey key() const { return key_; }
  // The hit for entry `at` of `base`, `entry` in index order. With `path`,
  // the base's folder order is built here on first use.
  SortHit hit(const IndexBase& base, size_t at, size_t entry, double score) const;
  // Whether a is shown before b.
  bool before(const SortHit& a, const SortHit& b) const;

 private:
  // a against b in the key's ascending order: negative, 0 or positive.
  int ascending(const SortHit& a, const SortHit& b) const;
  SortKey key_;
  bool flip_;  // descending: the key's first direction XOR reverse
};

// The first `n` hits of those added, by a SortOrder. Below n hits it only
// appends (so n = SIZE_MAX keeps all); at n it becomes a heap whose top is the
// last kept, so a hit that does not come before it costs one comparison.
class SortTop {
 public:
  SortTop(const SortOrder& order, size_t n) : order_(&order), n_(n) {}

  void add(const SortHit& h);
  // Takes the other's hits (any n).
  void merge(SortTop& other);
  // The kept hits, first first.
  std::vector<SortHit> take();

 private:
  const SortOrder* order_;
  size_t n_;
  std::vector<SortHit> kept_;
};

}  // namespace skimdex
