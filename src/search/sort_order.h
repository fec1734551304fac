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

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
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
  SortHit hit(const IndexBase& base, size_t at, size_t entry, double score) const {
    SortHit h{entry, 0, &base, uint32_t(at), 0, score};
    const FileIndex& idx = base.index();
    switch (key_) {
      case SortKey::relevance: break;
      case SortKey::name: h.key = prefixKey(base.lowers()[at]); break;
      case SortKey::path: h.key = base.folderOrder()[idx.dir(at)]; break;
      case SortKey::size:
        h.group = idx.isDir(at) ? 0 : 1;
        h.key = h.group ? signedKey(idx.size(at)) : 0;
        break;
      case SortKey::date: h.key = signedKey(idx.mod(at)); break;
    }
    return h;
  }
  // Whether a is shown before b. Most comparisons end on the first keys;
  // the rest go to `tieBefore`.
  bool before(const SortHit& a, const SortHit& b) const {
    const bool comparable = key_ != SortKey::path || a.base == b.base;  // ranks are per base
    if (comparable && (a.group != b.group || a.key != b.key)) {
      const bool less = a.group != b.group ? a.group < b.group : a.key < b.key;
      return less != flip_;
    }
    return tieBefore(a, b);
  }

 private:
  // The first 8 bytes big-endian, zero-padded: ordered as the bytes are, but
  // for names that tie on them (the full compare settles those).
  static uint64_t prefixKey(std::string_view s) {
    uint64_t k = 0;
    if (!s.empty()) std::memcpy(&k, s.data(), std::min<size_t>(8, s.size()));
    if constexpr (std::endian::native == std::endian::little) k = __builtin_bswap64(k);
    return k;
  }
  // Signed values in unsigned order.
  static uint64_t signedKey(int64_t v) { return uint64_t(v) ^ (uint64_t(1) << 63); }
  // `before` for hits whose first keys tie or cannot be compared.
  bool tieBefore(const SortHit& a, const SortHit& b) const;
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

  void add(const SortHit& h) {
    // Most hits of a long pass come after the last kept: one comparison.
    if (kept_.size() >= n_ && (n_ == 0 || !order_->before(h, kept_.front()))) return;
    insert(h);
  }
  // The kept hits, first first.
  std::vector<SortHit> take();

 private:
  void insert(const SortHit& h);
  const SortOrder* order_;
  size_t n_;
  std::vector<SortHit> kept_;
};

}  // namespace skimdex
