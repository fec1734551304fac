// A volume's file table, read whole: every name of every in-use FILE record
// arranged as folders with their children, for a walk to read instead of the
// volume's listings (ntfs_table_fs.h).
//
// `readVolumeTable` reads the boot sector, the $MFT record and its runlist
// (from its extension records through its $ATTRIBUTE_LIST when the table is
// too fragmented for one record), then the table in 4 MiB sector-aligned
// reads, applying each record's fixups. Extension records give their
// attributes to the base record they name. A name is kept when the system's
// listing shows it:
// - not a DOS-only (8.3) name, not ".", "..", empty or holding NUL or a
//   separator, and valid UTF-16 on POSIX (ntfs-3g cannot show an unpaired
//   surrogate; Windows names keep theirs, as WTF-8);
// - its parent reference names an in-use folder record with the same
//   sequence number (a stale reference points at a reused record);
// - neither it nor its parent is one of the volume's own records (0 to 15,
//   hidden from listings) other than the root folder (record 5);
// - a folder keeps only its first such name, so parent references cannot
//   form a loop reachable from the root (folders have one name; a hostile
//   volume may claim more).
// Files keep every name: a hard link is one entry per name, as listed.
// Children of a folder are sorted by the bytes of their names.
//
// What a listing shows of an item (`info`): a link for reparse points
// (POSIX: all of them, as ntfs-3g shows them as symbolic links; Windows:
// symbolic links and junctions), a folder for the other folders, a file
// otherwise; the unnamed $DATA's size (Windows' listing may show a stale
// size for a hard link's other names, and a compressed or sparse file's
// size as written; the file table's is the file's true size) and the
// $STANDARD_INFORMATION's last write. On POSIX the mount alone can tell
// about reparse points and files with the system attribute (`askMount`):
// ntfs-3g shows a link's size as the length of a target it makes from the
// mount point, and shows a system file holding an Interix header
// ("IntxLNK\1", as it writes symbolic links made on Linux) as a symbolic
// link, an empty one as a FIFO; the file system view asks the mount about
// each of them.
//
// Bad input: a damaged record (fixups that do not match, lying lengths) is
// skipped and counted in `damaged`, with the first error kept; a bad boot
// sector or $MFT record, a runlist past the volume or a short read refuses
// the whole table. Memory: 24 bytes per record, 16 more per folder, 12 per
// name and the names' UTF-8, and one 4 MiB buffer while reading; the record count is
// bounded by the $MFT's size on the volume.
//
// Threading: a finished table is immutable and may be shared.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/paths.h"
#include "index/ntfs_format.h"
#include "platform/fs.h"
#include "platform/volume.h"

namespace skimdex {

class VolumeTable {
 public:
  static constexpr uint32_t kRoot = 5;
  static constexpr uint32_t kNone = 0xFFFFFFFF;

  struct Child {
    uint32_t record = 0;
    uint32_t nameOffset = 0;
    uint32_t nameLength = 0;
  };

  std::string_view name(const Child& c) const { return std::string_view(names_).substr(c.nameOffset, c.nameLength); }
  std::span<const Child> children(uint32_t folder) const;
  // The child of `folder` named `name` exactly, or null.
  const Child* find(uint32_t folder, std::string_view name) const;
  bool isFolder(uint32_t record) const { return record < nodes_.size() && nodes_[record].has(kFolder); }
  // The item as a listing shows it; see the header comment for links.
  ItemInfo info(uint32_t record) const;
  bool isLink(uint32_t record) const { return record < nodes_.size() && nodes_[record].has(kLink); }
  // Whether only the mount can tell what a listing shows of the item (see
  // the header comment).
  bool askMount(uint32_t record) const { return record < nodes_.size() && nodes_[record].has(kAskMount); }

  // The path of folder `ref` below the volume's root, its names joined by
  // `separator` ("" for the root itself); nothing when `ref` is not a folder
  // this read found reachable under that sequence number (deleted, reused or
  // never seen). For turning a change journal's parent references into
  // folder paths.
  std::optional<std::string> folderPath(ntfs::FileRef ref, char separator) const;

  uint64_t recordCount() const { return nodes_.size(); }
  uint64_t nameCount() const { return children_.size(); }
  uint64_t damaged() const { return damaged_; }
  const std::string& firstDamage() const { return firstDamage_; }
  uint64_t serial() const { return serial_; }
  // How many runs the table itself lies in (more than one: fragmented).
  uint64_t tableRuns() const { return tableRuns_; }

 private:
  friend class TableBuilder;
  enum : uint8_t { kInUse = 1, kFolder = 2, kLink = 4, kAskMount = 8 };
  struct Node {
    int64_t size = 0;
    int64_t mod = 0;
    uint32_t slot = kNone;  // a folder's place in folders_
    uint16_t sequence = 0;
    uint8_t flags = 0;
    bool has(uint8_t f) const { return flags & f; }
  };
  // What only folders need, apart, since most records are files.
  struct Folder {
    uint32_t firstChild = 0;
    uint32_t childCount = 0;
    uint32_t parent = kNone;  // where its kept name lies
    uint32_t nameIndex = kNone;
  };
  const Folder* folder(uint32_t record) const {
    return record < nodes_.size() && nodes_[record].slot != kNone ? &folders_[nodes_[record].slot] : nullptr;
  }
  std::vector<Node> nodes_;  // by record number
  std::vector<Folder> folders_;
  std::vector<Child> children_;
  std::string names_;
  uint64_t damaged_ = 0;
  std::string firstDamage_;
  uint64_t serial_ = 0;
  uint64_t tableRuns_ = 0;
};

// `style` decides the name and link rules above (POSIX: as ntfs-3g lists).
Expected<VolumeTable> readVolumeTable(VolumeReader& volume, PathStyle style);

}  // namespace skimdex
