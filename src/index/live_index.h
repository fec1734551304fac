// A live index: an index of the configured folders kept equal to what a
// fresh scan would record, by reading again only the folders that changed.
//
// `LiveIndex` applies batches (`ChangeSet`) and hands out immutable
// snapshots (snapshot.h). A batch costs what it changed, not what is
// indexed: for each folder the batch names (`ChangeSet::marked`), sorted so
// that a folder comes before those below it, it
// - reads the folder's listing from disk (through the watcher, see below)
//   and keeps the items a scan records there (scanner.h `recordedItems`);
// - compares them with the children recorded in the snapshot, both in name
//   order, and plans edits in index order: a child gone loses its entry and
//   the run of entries below it (contiguous right after it in walk order); a
//   new child is put before its next recorded sibling, or at the end of the
//   folder's run, and a new folder brings the scanner's walk below it; a
//   child whose size, time or kind changed gets a new entry;
// - a folder that appeared (`mustReadTree`) gets all below it walked again.
// The new snapshot shares every unchanged run of the old one (blocks are
// views, so splitting one costs nothing) and holds what the batch wrote in
// one new small base. Walks below new folders run the scanner over a file
// system (batch_file_system.h) that answers a folder the batch does not
// name from the recorded snapshot (under its old path when it moved,
// `ChangeSet::origin`), so renaming a big folder reads nothing below it
// from disk: it costs a copy of the entries below it, which move in index
// order anyway.
//
// A lookup is kept beside the snapshot: each recorded folder's path ->
// where its entry lives (its base and position there, which no block split
// changes) and how many entries lie below it; each configured folder's
// entry count. It is built once per snapshot the batches did not make
// (`adopt`: linear in the index) and then kept up to date by each batch.
// Neighbouring blocks below `Tuning::smallBlock` entries of similar sizes
// (neither more than twice the other) are merged into one copy of at most
// `Tuning::mergedBlock` (block_merge.h), like a binary counter: batches
// that keep adding at one place copy each entry a logarithmic number of
// times and leave a logarithmic number of small blocks there. Views of a
// big base are never copied to merge; cutting them is free, and every place
// a batch changed adds a cut, so the block count grows with the places
// changed since the last compaction (the search pass pays a little for every
// block, so small blocks slow it down).
// When the bases held hold more than `Tuning::slack` more entries than the
// snapshot shows (dead entries of views and of replaced entries), or blocks
// hold fewer than `Tuning::entriesPerBlock` entries on average, the
// snapshot is due to be compacted into one base (`compact`, which the
// caller runs after installing the batch's snapshot): a linear step, once
// per that much change, so memory stays within about that share of a static
// index of the same entries and the search pass within a few percent of a
// flat one.
//
// The full walk stays for what the per-folder path does not cover, and is
// the same as before: the scanner runs over all configured folders, answering
// unnamed folders from the recorded index (`applyChanges`). It is used for
// `ChangeSet::all()` (an overflow), before any snapshot, with configured
// folders that overlap (a folder recorded twice), when a configured folder
// appeared, vanished or changed kind, and when the snapshot does not match
// the configured folders (an index file written for others).
//
// Exclusion rules (exclusions.h, `setExclusions`) apply as in a scan, in
// the per-folder step the scanner shares: an excluded item is dropped from
// every listing read, so it is never recorded, entered, listed or watched,
// and hints inside an excluded folder find no recorded folder and cost
// nothing. Other rules than before forget nothing, but the next batch reads
// everything from disk, since what a removed rule hid is in no listing.
//
// Right before a folder is read from disk it is handed to the watcher
// (`FolderWatcher::watchFolder`), so every change after that listing becomes
// a hint for a later batch; folders answered from the index were watched
// when they were read. A folder the watcher refuses (a per-user limit) is
// still listed; the refusal is reported in the batch's `watchErrors`, and
// that folder then only changes on a rescan. A folder on a pseudo file
// system is never listed; one that cannot be listed is recorded empty.
//
// The full walk answers unnamed folders through `IndexListings`
// (index_listings.h), built once per index.
//
// Counts: entries added, removed and changed, by folder path and name, as
// far as the batch read: a folder walked again counts all below it as
// removed and added, a folder that moved counts as gone and come back.
//
// Threading: a `LiveIndex` belongs to one thread at a time; the snapshots it
// makes are immutable and may be shared. `index()` stays valid until the
// next `apply` or `adopt`. The watcher may be called from the scanner's
// helper thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "index/change_set.h"
#include "index/exclusions.h"
#include "index/file_index.h"
#include "index/index_listings.h"
#include "index/snapshot.h"
#include "platform/fs.h"
#include "platform/watch.h"

namespace skimdex {

// One batch applied by the full walk to an index held elsewhere (an
// installed one, which stays as it is), returning the new index. With
// `current` null or `changes.all()` every folder is read from disk, and
// handed to the watcher first: a full scan that watches what it reads.
// Folders the watcher refused are added to `watchErrors`; `onProgress` is
// the scanner's.
FileIndex applyChanges(FileSystem& fs, const FileIndex* current, const std::vector<std::string>& roots,
                       const ChangeSet& changes, FolderWatcher* watcher, std::vector<std::string>& watchErrors,
                       const std::function<void(int64_t)>& onProgress = {}, const Exclusions& exclusions = {});

class LiveIndex {
 public:
  struct Batch {
    IndexListings::Counts counts;
    int64_t total = 0;                              // entries now
    std::vector<std::string> watchErrors;           // folders that could not be watched, with why
    std::shared_ptr<const IndexSnapshot> snapshot;  // the index after the batch
    bool fullWalk = false;                          // applied by the full walk
    bool compactDue = false;                        // call `compact` (after installing this one)
  };

  struct Tuning {
    size_t smallBlock = 1024;      // neighbours below this many entries are merged...
    size_t mergedBlock = 16384;    // ...into copies of at most this many
    double slack = 0.12;           // held entries beyond the shown ones before compacting
    size_t entriesPerBlock = 256;  // fewer entries a block on average (and more than
    size_t minBlocks = 4096;       // this many blocks) also compacts
  };

  // Nothing is indexed until the first `apply` (use `ChangeSet::everything`)
  // or `adopt`. watcher may be null: nothing is then watched.
  LiveIndex(FileSystem& fs, std::vector<std::string> roots, FolderWatcher* watcher);
  ~LiveIndex();
  LiveIndex(const LiveIndex&) = delete;
  LiveIndex& operator=(const LiveIndex&) = delete;

  // Takes a snapshot made elsewhere (a scan, a loaded file) as the current
  // index; the next batch applies to it. Null forgets the index.
  void adopt(std::shared_ptr<const IndexSnapshot> snap);
  // The configured folders and the watcher for later batches; other folders
  // than before forget nothing, but the next batch walks everything.
  void setRoots(std::vector<std::string> roots);
  void setWatcher(FolderWatcher* watcher) { watcher_ = watcher; }
  // The rules for later batches (none at first); an adopted snapshot is
  // taken to have been made with them.
  void setExclusions(Exclusions exclusions);
  void setTuning(const Tuning& t) { tuning_ = t; }

  // Brings the index up to date with the changes named in the batch.
  Batch apply(const ChangeSet& changes);
  // The same entries in one base, the lookup built anew: linear in the
  // index. A batch says when it is due; the caller installs the batch's
  // snapshot first, so the change shows without waiting for this.
  std::shared_ptr<const IndexSnapshot> compact();

  const std::shared_ptr<const IndexSnapshot>& snapshot() const { return snap_; }
  // The snapshot as one flat index, made when first asked for after a
  // change (a copy of the whole index: for tests and tools).
  const FileIndex& index() const;
  const std::vector<std::string>& roots() const { return roots_; }

 private:
  class Lookup;
  Batch fullWalk(const ChangeSet& changes);

  FileSystem& fs_;
  std::vector<std::string> roots_;
  FolderWatcher* watcher_;
  Tuning tuning_;
  std::shared_ptr<const IndexSnapshot> snap_;
  std::unique_ptr<Lookup> lookup_;  // for snap_; null until built
  Exclusions exclusions_;
  bool rootsChanged_ = false;
  bool rulesChanged_ = false;
  mutable std::unique_ptr<FileIndex> flat_;
};

}  // namespace skimdex
