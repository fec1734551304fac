// A live index: an index of the configured folders kept equal to what a
// fresh scan would record, by reading again only the folders that changed.
//
// How a batch is applied: the scanner itself runs again, over a file system
// that answers a folder's listing from the current index when the batch does
// not name that folder (`ChangeSet::mustRead`) and the index knows it, and
// from the disk otherwise (stat, lstat and the rest always go to the disk).
// So every walk rule (order, skipped folders, links, pseudo file systems,
// overlapping roots, `Dirs` order) is the scanner's own, and the result
// equals a fresh scan whenever the folders the batch does not name are as
// the index recorded them. A folder that moved is answered from its listing
// under its old path (`ChangeSet::origin`), so renaming a big folder reads
// nothing below it from disk.
//
// Right before a folder is read from disk it is handed to the watcher
// (`FolderWatcher::watchFolder`), so every change after that listing becomes
// a hint for a later batch; folders answered from the index were watched
// when they were read. A folder the watcher refuses (a per-user limit) is
// still listed; the refusal is reported in the batch's `watchErrors`, and
// that folder then only changes on a rescan.
//
// `IndexListings` is the per-index lookup behind this: folder path -> its
// items as recorded, in name order, built once per index. A folder recorded
// with no items (empty, unreadable, or on a pseudo file system, which a scan
// records alike) reads as empty. Where overlapping roots record a folder
// twice, its first listing counts.
//
// Cost of a batch, in this first form: a walk over the whole index (the
// recorded listings are copied into a new index) plus a read of each changed
// folder: linear in the index, not in the change. An index of 2^32 entries or
// more is too big for the lookup; every batch then reads everything.
//
// Threading: a `LiveIndex` belongs to one thread at a time; `index()` stays
// valid until the next `apply`. The watcher may be called from the
// scanner's helper thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "index/change_set.h"
#include "index/file_index.h"
#include "platform/fs.h"
#include "platform/watch.h"

namespace skimdex {

class IndexListings {
 public:
  // idx must outlive this object and stay where it is.
  IndexListings(const FileIndex& idx, PathStyle style);

  // The items recorded in `folder` (a path as the scanner lists it), in
  // name order; nothing when the index does not hold the folder as entered.
  std::optional<std::vector<DirItem>> listing(const std::string& folder) const;

  struct Counts {
    int64_t added = 0, removed = 0, changed = 0;  // entries, by folder path and name
  };
  // Entries that are only in `after`, only in `before`, or in both with
  // another size, time or kind.
  static Counts diff(const IndexListings& before, const IndexListings& after);

 private:
  struct Range {
    const uint32_t* begin;
    const uint32_t* end;
  };
  Range children(uint32_t dir) const;
  std::optional<uint32_t> dirOf(std::string_view path) const;

  const FileIndex& idx_;
  PathStyle style_;
  std::unordered_map<std::string_view, uint32_t> dirs_;  // Dirs element -> its position
  std::vector<uint32_t> start_;    // per Dirs element: where its children start in order_
  std::vector<uint32_t> order_;    // entry numbers grouped by Dir, each group in name order
};

// One batch applied to an index held elsewhere (an installed one, which
// stays as it is): the scan over `current` described above, returning the
// new index. With `current` null or `changes.all()` every folder is read
// from disk, and handed to the watcher first: a full scan that watches what
// it reads. Folders the watcher refused are added to `watchErrors`;
// `onProgress` is the scanner's.
FileIndex applyChanges(FileSystem& fs, const FileIndex* current, const std::vector<std::string>& roots,
                       const ChangeSet& changes, FolderWatcher* watcher, std::vector<std::string>& watchErrors,
                       const std::function<void(int64_t)>& onProgress = {});

class LiveIndex {
 public:
  struct Batch {
    IndexListings::Counts counts;
    int64_t total = 0;                     // entries now
    std::vector<std::string> watchErrors;  // folders that could not be watched, with why
  };

  // Nothing is indexed until the first `apply` (use `ChangeSet::everything`).
  // watcher may be null: nothing is then watched.
  LiveIndex(FileSystem& fs, std::vector<std::string> roots, FolderWatcher* watcher);

  // Brings the index up to date with the changes named in the batch.
  Batch apply(const ChangeSet& changes);

  const FileIndex& index() const { return *idx_; }
  const std::vector<std::string>& roots() const { return roots_; }

 private:
  FileSystem& fs_;
  std::vector<std::string> roots_;
  FolderWatcher* watcher_;
  std::unique_ptr<FileIndex> idx_;               // held by address: the listings refer to it
  std::unique_ptr<IndexListings> listings_;
};

}  // namespace skimdex
