// The file system a batch of the live index (live_index.h) reads through:
// the scanner sees the recorded listing of every folder the batch does not
// name, and the disk for the rest.
//
// A folder the batch names (`ChangeSet::mustRead`) or one the recorded
// listings do not hold is read from disk; any other is answered from the
// recorded listings under its path before the batch's moves
// (`ChangeSet::origin`), so a renamed folder costs no reading below it.
// Right before a folder is read from disk it is handed to the watcher, so
// every change after that listing becomes a hint for a later batch; a
// refusal (a per-user limit) is kept as a text for `takeWatchErrors`, and
// the folder is still listed. A folder on a pseudo file system lists empty
// without being read, since a recorded listing could not tell it from an
// empty one and the scanner never lists it. Everything else is the disk's.
//
// Threading: `list` may be called from the scanner's helper threads at
// once; `takeWatchErrors` after the scan. The disk, the listings, the batch
// and the watcher must outlive it.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "index/change_set.h"
#include "index/index_listings.h"
#include "platform/forwarding_fs.h"
#include "platform/watch.h"

namespace skimdex {

class BatchFileSystem final : public ForwardingFileSystem {
 public:
  // known and watcher may be null: every folder is then read from disk, or
  // nothing is watched.
  BatchFileSystem(FileSystem& disk, const KnownListings* known, const ChangeSet& changes, FolderWatcher* watcher)
      : ForwardingFileSystem(disk), known_(known), changes_(changes), watcher_(watcher) {}

  std::vector<std::string> takeWatchErrors() { return std::move(watchErrors_); }

  Expected<std::vector<DirItem>> list(const std::string& path) override;
  // The scanner lists by relative paths; joining them here keeps every
  // listing on `list`, where the recorded ones are answered.
  Expected<std::vector<DirItem>> listAt(const HeldFolder* base, const std::string& rel) override {
    return FileSystem::listAt(base, rel);
  }
  Expected<std::unique_ptr<HeldFolder>> holdAt(const HeldFolder* base, const std::string& rel) override {
    return FileSystem::holdAt(base, rel);
  }

 private:
  const KnownListings* known_;
  const ChangeSet& changes_;
  FolderWatcher* watcher_;
  std::mutex mu_;  // guards watchErrors_
  std::vector<std::string> watchErrors_;
};

}  // namespace skimdex
