// Folders read from their volumes' file tables: a file system view that
// answers the listings below each such configured folder from a
// `VolumeTable` (ntfs_table.h) and hands everything else to the real file
// system. A scan over this view (scanFolders) therefore gives exactly the
// index a walk gives, with the walk's own rules for the skipped folders,
// links, exclusions, order and `Dirs`, at the cost of reading each volume's
// table once.
//
// `TableFileSystem` decides per configured folder, in order: its real path
// (links resolved) must lie on an NTFS volume that `Volumes::locate` accepts;
// the volume's table must read without a damaged record; the folder must be
// found in it; and on POSIX the folder's own listing through the system
// must show the same names as the table does (catching mount options that
// change names, which ntfs-3g does not publish; Windows has none, and its
// live volumes change while being read). Otherwise the folder is walked, and
// `folders()` says why. Each volume's table is read once for all folders on
// it.
//
// Differences from a walk that remain: the table is read at one moment, so
// a file written meanwhile shows its size at that moment; a folder that a
// walk could not list (no permission) is listed from the table; on POSIX a
// link's size and time are asked from the mount, one call per link.
//
// Threading: after construction, listings may run on several threads at once
// (the tables are immutable); the inner file system must allow the same.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "index/ntfs_table.h"
#include "platform/forwarding_fs.h"
#include "platform/volume.h"

namespace skimdex {

struct TableFolder {
  std::string folder;  // as configured
  bool fromTable = false;
  std::string device;    // the volume read, or tried
  std::string reason;    // why it is walked; empty when it is not on NTFS at all
  uint64_t records = 0;  // the volume's table records, when read
};

class TableFileSystem : public ForwardingFileSystem {
 public:
  TableFileSystem(FileSystem& inner, Volumes& volumes, const std::vector<std::string>& folders);

  const std::vector<TableFolder>& folders() const { return folders_; }
  // The path of a folder on `device`'s volume by its file reference, as the
  // walk names it (below the mount point or drive); nothing when that table
  // was not read or does not hold the folder under that sequence number.
  std::optional<std::string> folderPath(const std::string& device, ntfs::FileRef ref) const;

  Expected<std::vector<DirItem>> list(const std::string& path) override;
  Expected<std::vector<DirItem>> listAt(const HeldFolder* base, const std::string& rel) override;
  Expected<std::unique_ptr<HeldFolder>> holdAt(const HeldFolder* base, const std::string& rel) override;

 private:
  struct Volume {
    std::string device;
    std::string mountPoint;
    std::string volumePath;
    std::shared_ptr<const VolumeTable> table;  // null when it could not be read
    std::string error;
  };
  struct Root {
    std::string path;  // cleaned configured folder
    const Volume* volume = nullptr;
    uint32_t record = 0;
  };
  struct Place {
    const Volume* volume = nullptr;
    uint32_t record = 0;
    std::string path;
  };
  class Held;

  char separator() const { return style() == PathStyle::windows ? '\\' : '/'; }
  const Volume* volumeFor(const NtfsMount& m, Volumes& volumes);
  std::string decide(const std::string& folder, Volumes& volumes, TableFolder& out);
  std::optional<Place> placeOf(const std::string& path) const;
  Expected<Place> descend(Place from, const std::string& rel) const;
  std::vector<DirItem> items(const Place& p);

  std::vector<std::unique_ptr<Volume>> volumes_;
  std::vector<Root> roots_;
  std::vector<TableFolder> folders_;
};

}  // namespace skimdex
