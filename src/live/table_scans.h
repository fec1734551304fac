// What the live index reads through beneath its view of the program's own
// files: during a full scan, the configured folders that lie on NTFS volumes
// come from their volumes' file tables (index/ntfs_table_fs.h); otherwise,
// and for the batches of watcher hints, the disk.
//
// `begin` reads the tables for a scan's folders and serves them until `end`.
// Without `Volumes` it serves the disk only. A folder held while one scan's
// tables were served keeps being listed through them, so two overlapping
// scans (a rescan during a quiet refresh) each read consistently; a listing
// of a path after `end` goes to the disk, which shows the same.
//
// After `end`, the last scan's tables stay for `folderPath` (a change
// journal names folders by file reference) until the next `begin`; they cost
// about 40 bytes per record of their volumes.
//
// Threading: every call may come from any thread; `begin` and `end` swap the
// served tables under a lock, listings take a reference to them.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "index/ntfs_table_fs.h"
#include "platform/forwarding_fs.h"
#include "platform/volume.h"

namespace skimdex {

class TableScans final : public ForwardingFileSystem {
 public:
  // volumes may be null; both must outlive this.
  TableScans(FileSystem& fs, Volumes* volumes) : ForwardingFileSystem(fs), disk_(fs), volumes_(volumes) {}

  // Which folders are read from a file table, and why the others on NTFS are not.
  std::vector<TableFolder> begin(const std::vector<std::string>& roots);
  void end();
  // The path, as the walk names it, of the folder `ref` on `device` as the
  // last full scan's table read found it (TableFileSystem::folderPath).
  std::optional<std::string> folderPath(const std::string& device, ntfs::FileRef ref) const;

  Expected<std::vector<DirItem>> list(const std::string& path) override;
  Expected<std::vector<DirItem>> listAt(const HeldFolder* base, const std::string& rel) override;
  Expected<std::unique_ptr<HeldFolder>> holdAt(const HeldFolder* base, const std::string& rel) override;

 private:
  class Held;
  std::shared_ptr<TableFileSystem> served() const;
  FileSystem& through(const std::shared_ptr<TableFileSystem>& t);

  FileSystem& disk_;
  Volumes* volumes_;
  mutable std::mutex mu_;
  std::shared_ptr<TableFileSystem> tables_;  // null: the disk
  std::shared_ptr<TableFileSystem> last_;    // the last scan's, for folderPath
};

}  // namespace skimdex
