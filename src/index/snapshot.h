// An installed index: the records together with their lowercase name table,
// which is everything a search reads, as a sequence of blocks.
//
// An `IndexBase` is one `FileIndex` with the `LowerNames` built from it; the
// table reads the index's name arena, so the pair is built in place and never
// moves. An `IndexBlock` is a run [begin, end) of one base's entries. A
// snapshot is a sequence of blocks; index order (what search ranks ties by,
// and what the index file stores) is block order, then order within a block.
// Each entry's `Dir` is a position in its own base's `Dirs`: folders are
// known by their paths across bases, and `flatten` numbers them again in
// order of first use, as a scan does.
//
// A snapshot made from a whole `FileIndex` (a scan, a loaded file) is one
// block over one base and copies nothing. The live index (live_index.h)
// makes the others: a batch shares every unchanged run of the snapshot before
// it (a block can view any part of any base) and puts what it adds or changes
// in a small base of its own, so a batch costs what it changed.
//
// `whole()` hands out the one base when the snapshot is exactly one whole
// base (file readers and benchmarks over a loaded index use it); `flatten()`
// copies any snapshot into one `FileIndex` whose entries, `Dirs` and
// `BuiltAt` are what a scan of the same tree gives.
//
// Threading: building runs on the caller's thread; the result is immutable
// and shared read-only between threads through
// `std::shared_ptr<const IndexSnapshot>`. A reader keeps the snapshot it took
// for as long as it needs it, whatever is installed after.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "index/file_index.h"
#include "index/fold.h"
#include "index/pinyin.h"

namespace skimdex {

class IndexBase {
 public:
  // Takes the index and builds its lowercase name table.
  static std::shared_ptr<const IndexBase> make(FileIndex index);
  // Takes the index with the table already built from it (index_file.h
  // builds it while loading); a table of another index is a bug.
  static std::shared_ptr<const IndexBase> make(FileIndex index, LowerNames lowers);

  const FileIndex& index() const { return index_; }
  const LowerNames& lowers() const { return lowers_; }
  size_t memoryBytes() const { return index_.memoryBytes() + lowers_.memoryBytes(); }
  // What pinyin matching reads of the lowercase names (index/pinyin.h), for
  // the names with readings only, built on the
  // first call (only searches with pinyin matching on ask), once, whichever
  // thread asks first; the others wait.
  const PinyinNames& pinyinNames() const;
  // Whether that first call has finished, so a program can build it ahead
  // of the searches where it is missing.
  bool pinyinReady() const { return pinyinReady_.load(std::memory_order_acquire); }
  // Each folder's rank among this base's folders when ordered by their paths
  // lower-cased (index/lowercase.h), then by the stored bytes; folders whose
  // paths are the same bytes share a rank. 4 bytes a folder, built on the
  // first call (only searches sorted by path ask), once, as pinyinNames is.
  const std::vector<uint32_t>& folderOrder() const;
  // The same for the names folding changes under a mode (index/fold.h), one
  // list per mode, each built on the first search with that mode.
  const FoldNames& foldNames(FoldMode mode) const;
  bool foldReady(FoldMode mode) const { return foldReady_[size_t(mode)].load(std::memory_order_acquire); }

  // The table points into the index's arena: the pair stays where it was built.
  IndexBase(const IndexBase&) = delete;
  IndexBase& operator=(const IndexBase&) = delete;

 private:
  explicit IndexBase(FileIndex index);
  IndexBase(FileIndex index, LowerNames lowers);
  FileIndex index_;
  LowerNames lowers_;
  mutable std::once_flag pinyinOnce_;
  mutable PinyinNames pinyinNames_;
  mutable std::atomic<bool> pinyinReady_{false};
  mutable std::once_flag folderOnce_;
  mutable std::vector<uint32_t> folderOrder_;
  mutable std::atomic<bool> folderReady_{false};  // asked once a hit: spares call_once's set-up
  mutable std::once_flag foldOnce_[kFoldModes];
  mutable FoldNames foldNames_[kFoldModes];
  mutable std::atomic<bool> foldReady_[kFoldModes] = {};
};

struct IndexBlock {
  std::shared_ptr<const IndexBase> base;
  size_t begin = 0, end = 0;  // entries of base->index()
  size_t size() const { return end - begin; }
};

class IndexSnapshot {
 public:
  // One block over the whole index.
  static std::shared_ptr<const IndexSnapshot> make(FileIndex index);
  // The same with the index's table already built (IndexBase::make).
  static std::shared_ptr<const IndexSnapshot> make(FileIndex index, LowerNames lowers);
  // Empty blocks are dropped.
  static std::shared_ptr<const IndexSnapshot> fromBlocks(std::vector<IndexBlock> blocks, int64_t builtAt);

  const std::vector<IndexBlock>& blocks() const { return blocks_; }
  size_t entryCount() const { return start_.back(); }
  int64_t builtAt() const { return builtAt_; }
  // Where block b starts in index order; start(blocks().size()) is entryCount().
  size_t start(size_t b) const { return start_[b]; }
  // The block holding entry i (i < entryCount()).
  size_t blockOf(size_t i) const;

  // Where entry i lives: its block's base index and its position there.
  // Finding it is a search over the blocks (thousands, in a live snapshot),
  // so a caller that reads one entry several ways finds it once.
  struct Place {
    const FileIndex* index;
    size_t at;
  };
  Place place(size_t i) const;
  // Entry i in index order; its Dir is a position in its block's base.
  Entry entry(size_t i) const;
  // Its full path, joined by style's rules.
  std::string fullPath(size_t i, PathStyle style = PathStyle::native) const;
  // Whether every base has its pinyin names (IndexBase::pinyinReady), and
  // building those that lack them, for a program with pinyin matching on
  // that would rather not have its first such search wait for them.
  bool pinyinReady() const;
  void buildPinyin() const;
  // The same for the fold lists of a mode (IndexBase::foldNames).
  bool foldReady(FoldMode mode) const;
  void buildFold(FoldMode mode) const;

  // The base, when the snapshot is exactly one whole base; else null.
  const IndexBase* whole() const;
  // The entries in index order as one index, Dirs in order of first use.
  FileIndex flatten() const;

  // Heap bytes of every base the blocks refer to, each counted once.
  size_t memoryBytes() const;

 private:
  IndexSnapshot() = default;
  static std::shared_ptr<const IndexSnapshot> wholeBase(std::shared_ptr<const IndexBase> base, size_t n,
                                                        int64_t builtAt);
  std::vector<IndexBlock> blocks_;
  std::vector<size_t> start_ = {0};
  int64_t builtAt_ = 0;
};

}  // namespace skimdex
