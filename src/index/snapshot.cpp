/*
 * Presents ranges of one or more shared, constant indexes as a single run of numbered entries. A
 * snapshot keeps its blocks beside a table of running totals; a lookup searches the totals for the
 * block, then shifts the number into that block's base. Each base owns its index and lower-cased
 * names, and derives the pinyin, folder-rank and folded tables from them on first demand, once,
 * for every snapshot that shares it. Flattening copies the visible entries back into one
 * standalone index.
 */
#include "index/snapshot.h"

#include <algorithm>
#include <cassert>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "index/lowercase.h"
#include "index/pinyin.h"

namespace skimdex {

// The lower-cased names are built from the member, not from the parameter, which has been moved
// from by then; this relies on index_ being declared before lowers_.
IndexBase::IndexBase(FileIndex index) : index_(std::move(index)), lowers_(buildLowers(index_)) {}

// Moving the index keeps its arena where it is, so the table still reads it.
IndexBase::IndexBase(FileIndex index, LowerNames lowers) : index_(std::move(index)), lowers_(std::move(lowers)) {
  // Derived tables identify a name by its position in lowers_, so that position has to be the
  // entry's own.
  assert(lowers_.size() == index_.entryCount());
}

// Concurrent first callers wait in call_once until one of them has filled the table; later calls
// return it at once.
const PinyinNames& IndexBase::pinyinNames() const {
  std::call_once(pinyinOnce_, [this] {
    pinyinNames_.start.push_back(0);
    for (size_t i = 0; i < lowers_.size(); ++i) addPinyinName(uint32_t(i), lowers_[i], pinyinNames_);
    pinyinNames_.entries.shrink_to_fit();
    pinyinNames_.letters.shrink_to_fit();
    pinyinNames_.start.shrink_to_fit();
    pinyinNames_.tokens.shrink_to_fit();
    // Set last: shrinking may move the arrays, so a thread that acquires true must find them in
    // their final place.
    pinyinReady_.store(true, std::memory_order_release);
  });
  return pinyinNames_;
}

// Gives each position in Dirs its rank by lower-cased path, with the original spelling breaking
// ties. For Dirs "b", "A", "a" the sorted order is "A", "a", "b", so the result is 2, 0, 1.
// Comparing two ranks then replaces comparing two paths.
const std::vector<uint32_t>& IndexBase::folderOrder() const {
  if (folderReady_.load(std::memory_order_acquire)) return folderOrder_;
  std::call_once(folderOnce_, [this] {
    const TextList& dirs = index_.Dirs();
    std::vector<std::string> lower(dirs.size());
    std::vector<uint32_t> byPath(dirs.size());
    for (size_t d = 0; d < dirs.size(); ++d) {
      lower[d] = toLower(dirs[d]);
      byPath[d] = uint32_t(d);
    }
    const auto key = [&](uint32_t d) { return std::pair<std::string_view, std::string_view>(lower[d], dirs[d]); };
    std::sort(byPath.begin(), byPath.end(), [&](uint32_t a, uint32_t b) { return key(a) < key(b); });
    folderOrder_.resize(dirs.size());
    uint32_t rank = 0;
    for (size_t k = 0; k < byPath.size(); ++k) {
      // The rank grows only when the path changes, so identical paths share one.
      if (k && key(byPath[k - 1]) != key(byPath[k])) ++rank;
      folderOrder_[byPath[k]] = rank;
    }
    folderReady_.store(true, std::memory_order_release);
  });
  return folderOrder_;
}

// Each mode has its own once flag, table and ready flag, so building one neither waits for nor
// disturbs another. For FoldMode::none no names are added, yet the mode still becomes ready.
const FoldNames& IndexBase::foldNames(FoldMode mode) const {
  const size_t m = size_t(mode);
  std::call_once(foldOnce_[m], [this, mode, m] {
    FoldNames& names = foldNames_[m];
    if (mode != FoldMode::none)
      for (size_t i = 0; i < lowers_.size(); ++i) addFoldName(uint32_t(i), lowers_[i], mode, names);
    names.entries.shrink_to_fit();
    names.masks.shrink_to_fit();
    names.start.shrink_to_fit();
    names.text.shrink_to_fit();
    foldReady_[m].store(true, std::memory_order_release);
  });
  return foldNames_[size_t(mode)];
}

std::shared_ptr<const IndexBase> IndexBase::make(FileIndex index) {
  return std::shared_ptr<const IndexBase>(new IndexBase(std::move(index)));
}

std::shared_ptr<const IndexBase> IndexBase::make(FileIndex index, LowerNames lowers) {
  return std::shared_ptr<const IndexBase>(new IndexBase(std::move(index), std::move(lowers)));
}

std::shared_ptr<const IndexSnapshot> IndexSnapshot::make(FileIndex index) {
  // Both values are read before the index is moved away.
  const int64_t builtAt = index.BuiltAt;
  const size_t n = index.entryCount();
  return wholeBase(IndexBase::make(std::move(index)), n, builtAt);
}

std::shared_ptr<const IndexSnapshot> IndexSnapshot::make(FileIndex index, LowerNames lowers) {
  const int64_t builtAt = index.BuiltAt;
  const size_t n = index.entryCount();
  return wholeBase(IndexBase::make(std::move(index), std::move(lowers)), n, builtAt);
}

std::shared_ptr<const IndexSnapshot> IndexSnapshot::wholeBase(std::shared_ptr<const IndexBase> base, size_t n,
                                                              int64_t builtAt) {
  std::vector<IndexBlock> blocks;
  blocks.push_back(IndexBlock{std::move(base), 0, n});
  return fromBlocks(std::move(blocks), builtAt);
}

// Empty blocks are dropped, so start_ rises strictly and a search cannot land on a block without
// entries. Blocks of 3 and 2 entries give start_ 0, 3, 5.
std::shared_ptr<const IndexSnapshot> IndexSnapshot::fromBlocks(std::vector<IndexBlock> blocks, int64_t builtAt) {
  std::shared_ptr<IndexSnapshot> s(new IndexSnapshot());
  s->builtAt_ = builtAt;
  s->blocks_.reserve(blocks.size());
  s->start_.reserve(blocks.size() + 1);
  for (IndexBlock& b : blocks) {
    if (b.size() == 0) continue;
    s->start_.push_back(s->start_.back() + b.size());
    s->blocks_.push_back(std::move(b));
  }
  // A snapshot with no entries still keeps its base, so `whole()` and
  // `flatten()` of an empty scan give back its BuiltAt and Dirs alike.
  if (s->blocks_.empty() && !blocks.empty() && blocks.front().base) {
    s->blocks_.push_back(IndexBlock{std::move(blocks.front().base), 0, 0});
    s->start_.push_back(0);
  }
  return s;
}

size_t IndexSnapshot::blockOf(size_t i) const {
  // Finds the first block whose end lies beyond i. With start_ 0, 3, 5, entry 2 falls in block 0
  // and entry 3 in block 1. An i at or past the entry count yields blocks_.size(), which is no
  // block, so callers must stay below it.
  return size_t(std::upper_bound(start_.begin() + 1, start_.end(), i) - (start_.begin() + 1));
}

IndexSnapshot::Place IndexSnapshot::place(size_t i) const {
  const size_t k = blockOf(i);
  const IndexBlock& b = blocks_[k];
  // If block 1 starts at entry 3 and covers its base from position 10, entry 4 is at 10 + (4 - 3)
  // = 11.
  return Place{&b.base->index(), b.begin + (i - start_[k])};
}

Entry IndexSnapshot::entry(size_t i) const {
  const Place p = place(i);
  return p.index->Entries()[p.at];
}

std::string IndexSnapshot::fullPath(size_t i, PathStyle style) const {
  const Place p = place(i);
  return skimdex::fullPath(*p.index, p.at, style);
}

bool IndexSnapshot::pinyinReady() const {
  return std::all_of(blocks_.begin(), blocks_.end(), [](const IndexBlock& b) { return b.base->pinyinReady(); });
}

void IndexSnapshot::buildPinyin() const {
  for (const IndexBlock& b : blocks_) (void)b.base->pinyinNames();  // once a base
}

bool IndexSnapshot::foldReady(FoldMode mode) const {
  return std::all_of(blocks_.begin(), blocks_.end(), [mode](const IndexBlock& b) { return b.base->foldReady(mode); });
}

void IndexSnapshot::buildFold(FoldMode mode) const {
  for (const IndexBlock& b : blocks_) (void)b.base->foldNames(mode);
}

// Returns the base only when a single block covers all of it; a partial range gives null, since
// its base also holds entries this snapshot does not show.
const IndexBase* IndexSnapshot::whole() const {
  if (blocks_.size() != 1) return nullptr;
  const IndexBlock& b = blocks_[0];
  if (b.begin != 0 || b.end != b.base->index().entryCount()) return nullptr;
  return b.base.get();
}

FileIndex IndexSnapshot::flatten() const {
  FileIndex out;
  if (const IndexBase* w = whole()) {
    // The clone keeps the base's Dirs as they are, while the merge below keeps only folders that
    // some entry uses, in order of first use.
    out = w->index().clone();
    out.BuiltAt = builtAt_;
    return out;
  }
  size_t nameBytes = 0;
  for (const IndexBlock& b : blocks_) {
    const TextList& names = b.base->index().names();
    // Offsets 0, 5, 9, 12 and a block from 1 to 3 give 12 - 5 = 7 bytes.
    nameBytes += size_t(names.offsets()[b.end] - names.offsets()[b.begin]);
  }
  out.reserve(entryCount(), nameBytes);
  // Paths are looked up where their bases keep them, which outlive this call.
  std::unordered_map<std::string_view, uint32_t> ids;
  // Per base, its Dirs positions already numbered (UINT32_MAX: not yet).
  std::unordered_map<const IndexBase*, std::vector<uint32_t>> renumber;
  for (const IndexBlock& b : blocks_) {
    const FileIndex& idx = b.base->index();
    // Blocks cut from the same base share one map, so a folder is looked up by its path once per
    // base, not once per entry.
    std::vector<uint32_t>& map = renumber[b.base.get()];
    if (map.empty()) map.assign(idx.Dirs().size(), UINT32_MAX);
    for (size_t i = b.begin; i < b.end; ++i) {
      const Entry e = idx.Entries()[i];
      uint32_t& d = map[e.Dir];
      if (d == UINT32_MAX) {
        const std::string_view path = idx.Dirs()[e.Dir];
        // Different bases can hold the same path; the first to use it adds it, and the others take
        // its number.
        auto [it, added] = ids.try_emplace(path, 0);
        if (added) it->second = out.addDir(path);
        d = it->second;
      }
      out.addEntry(d, e.Name, e.Size, e.Mod, e.IsDir);
    }
  }
  out.BuiltAt = builtAt_;
  out.shrinkToFit();
  return out;
}

size_t IndexSnapshot::memoryBytes() const {
  std::unordered_set<const IndexBase*> seen;
  size_t n = blocks_.capacity() * sizeof(IndexBlock) + start_.capacity() * sizeof(size_t);
  // Several blocks may point into one base, whose memory is counted once.
  for (const IndexBlock& b : blocks_)
    if (seen.insert(b.base.get()).second) n += b.base->memoryBytes();
  return n;
}

}  // namespace skimdex
