/*
 * Settles the comparisons that the precomputed keys of a SortHit leave open, and keeps the first n
 * hits of a pass. SortOrder::before hands ties to tieBefore, which asks ascending, turns the
 * answer by flip_ and falls back on the entry number. SortTop collects hits under that order until
 * take sorts them.
 */
#include "search/sort_order.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "index/lowercase.h"

namespace skimdex {
namespace {

int compareBytes(std::string_view a, std::string_view b) {
  const int c = a.compare(b);
  return (c > 0) - (c < 0);
}

template <class T>
int compareValues(T a, T b) {
  return (a > b) - (a < b);
}

int compareNames(const SortHit& a, const SortHit& b) {
  if (const int c = compareBytes(a.base->lowers()[a.at], b.base->lowers()[b.at])) return c;
  return compareBytes(a.base->index().name(a.at), b.base->index().name(b.at));
}

// Folders of two bases: their paths compared as folderOrder ranks them.
int compareFolders(const SortHit& a, const SortHit& b) {
  const std::string_view pa = a.base->index().Dirs()[a.base->index().dir(a.at)];
  const std::string_view pb = b.base->index().Dirs()[b.base->index().dir(b.at)];
  if (pa == pb) return 0;
  if (const int c = compareBytes(toLower(pa), toLower(pb))) return c;
  return compareBytes(pa, pb);
}

}  // namespace

// Size unreversed gives true != false, so flip_ is set and larger keys come first; reversed, true
// != true clears it.
SortOrder::SortOrder(SortKey key, bool reverse)
    : key_(key), flip_((key == SortKey::size || key == SortKey::date) != reverse) {}

int SortOrder::ascending(const SortHit& a, const SortHit& b) const {
  if (const int c = compareValues(a.group, b.group)) return c;
  switch (key_) {
    case SortKey::relevance: return 0;
    case SortKey::name:
      if (const int c = compareValues(a.key, b.key)) return c;
      return compareNames(a, b);
    case SortKey::path:
      // Folder ranks mean something only within one base, so hits of two bases compare the paths
      // themselves.
      if (a.base == b.base) {
        if (const int c = compareValues(a.key, b.key)) return c;
      } else if (const int c = compareFolders(a, b)) {
        return c;
      }
      return compareNames(a, b);
    case SortKey::size:
    case SortKey::date: return compareValues(a.key, b.key);
  }
  return 0;
}

bool SortOrder::tieBefore(const SortHit& a, const SortHit& b) const {
  const int c = ascending(a, b);
  if (c) return flip_ ? c > 0 : c < 0;
  // Outside the flip, so equal hits keep index order in both directions.
  return a.entry < b.entry;
}

void SortTop::insert(const SortHit& h) {
  const auto before = [this](const SortHit& a, const SortHit& b) { return order_->before(a, b); };
  if (kept_.size() < n_) {
    kept_.push_back(h);
    // With before as the heap's less-than, the front is the kept hit shown last, the one add tests
    // against.
    if (kept_.size() == n_) std::make_heap(kept_.begin(), kept_.end(), before);
    return;
  }
  // add lets a hit through to here only if it comes before the front; pop_heap moves that front to
  // the back, where h replaces it.
  std::pop_heap(kept_.begin(), kept_.end(), before);
  kept_.back() = h;
  std::push_heap(kept_.begin(), kept_.end(), before);
}

std::vector<SortHit> SortTop::take() {
  // A full sort, since with fewer than n hits kept_ was never made a heap.
  std::sort(kept_.begin(), kept_.end(), [this](const SortHit& a, const SortHit& b) { return order_->before(a, b); });
  return std::move(kept_);
}

}  // namespace skimdex
