// An in-memory file system for tests: Windows or POSIX path rules, folders,
// files, links (symbolic links and junctions), folders with other reparse
// points, pseudo-file-system folders, and injected faults.
//
// Paths are given in the file system's own style and cleaned before use;
// lookups are byte-exact (no case folding, as the index keys are). Listing
// order is the insertion order, so tests see the scanner do its own sorting.
//
// Links are followed by stat(), list(), readFile(), checkReadWrite() and
// realPath(), also in the folders of a path, through chains of links up to 40
// long (a longer chain or a loop is an error); lstat() and create() do not
// follow the last element (create() fails on anything already there). Errors
// carry the message the style's real system would give ("No such file or
// directory", "The system cannot find the path specified.").
//
// Faults: a folder whose listing fails; a folder that vanishes when listed
// after its parent (its stat works, its listing fails with "not found");
// items whose details cannot be read (reported with detailsOk false, their
// stale size and time left in place for callers to ignore); a writer budget
// shared by all files (a write that would cross it writes what fits and
// fails, like a full disk); a flush, a close, a folder flush, a rename, a
// create or a makeDirs that fails; a file this user may not read or write
// (as `chmod` would make it for a user other than root).
//
// The journal records, in order, every create, write, flush ("sync"), close,
// rename, removal and folder flush, with the cleaned paths, so tests can
// check the order of a save's steps. A writer owns its file against
// `removeUnowned` until it is destroyed. Folders have no modes, so
// `makePrivateFolder` is `makeDirs`.
//
// A path holding a NUL byte fails every operation, as on the real systems.
// Held folders (`holdAt`) are their cleaned paths; `peakHeldFolders` tells
// how many were alive at once.
//
// Threading: guarded by one mutex; fine for tests that scan on one thread and
// read on another.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/fs.h"

namespace skimdex::test {

class MemFs : public FileSystem {
 public:
  explicit MemFs(PathStyle style) : style_(style) {}

  // Building. Parents are created as needed. Times are seconds since 1970.
  void addFolder(const std::string& path, int64_t mod = 0);
  void addFile(const std::string& path, int64_t size = 0, int64_t mod = 0, std::string content = {});
  // A symbolic link or junction; `target` is followed by stat() only.
  void addLink(const std::string& path, const std::string& target);
  // A folder carrying a reparse point that is not a link (entered as usual).
  void addPlaceholderFolder(const std::string& path, int64_t mod = 0);
  // A folder on a pseudo file system: recorded, never listed.
  void addPseudoFolder(const std::string& path);
  // Removes the item and, for a folder, everything beneath it.
  void removeTree(const std::string& path);
  // Faults apply to the item at that path; failDetails needs it to exist.

  // Faults.
  void failListing(const std::string& path, std::string message = "Access is denied.");
  void vanishOnList(const std::string& path);
  void failDetails(const std::string& path);
  void failWritesAfter(size_t bytes, std::string message = "There is not enough space on the disk.");
  void failRename(
      std::string message = "The process cannot access the file because it is being used by another process.");
  void failCreate(std::string message = "Access is denied.");
  void failSync(std::string message = "The request could not be performed because of an I/O device error.");
  void failClose(std::string message = "The request could not be performed because of an I/O device error.");
  void failSyncFolder(std::string message = "Input/output error");
  void failMakeDirs(bool fail = true);
  // Permissions of an existing file: readFile() needs `readable`,
  // checkReadWrite() both. rename() over the file still works, as it does in
  // a folder the user may write.
  void setAccess(const std::string& path, bool readable, bool writable);

  // Inspection.
  bool exists(const std::string& path) const;
  std::optional<std::string> content(const std::string& path) const;
  std::vector<std::string> listCalls() const;                            // paths listed (cleaned), in order
  std::vector<std::string> childNames(const std::string& folder) const;  // sorted; not a listing call
  size_t openFileCount() const;                                          // created and neither closed nor destroyed
  size_t peakHeldFolders() const;                                        // most held folders alive at once
  // "create P", "write P", "sync P", "close P", "rename A B", "remove P",
  // "sync folder F", in the order they were called.
  std::vector<std::string> journal() const;

  // FileSystem
  PathStyle style() const override { return style_; }
  Expected<ItemInfo> stat(const std::string& path) override;
  Expected<ItemInfo> lstat(const std::string& path) override;
  Expected<std::vector<DirItem>> list(const std::string& path) override;
  Expected<std::string> readFile(const std::string& path) override;
  Expected<std::unique_ptr<WritableFile>> create(const std::string& path) override;
  Status removeUnowned(const std::string& path) override;
  Status makePrivateFolder(const std::string& path) override;
  Status syncFolder(const std::string& path) override;
  Status checkReadWrite(const std::string& path) override;
  Expected<std::string> realPath(const std::string& path) override;
  Status rename(const std::string& from, const std::string& to) override;
  Status remove(const std::string& path) override;
  Status makeDirs(const std::string& path) override;
  Expected<std::vector<DirItem>> listAt(const HeldFolder* base, const std::string& rel) override;
  Expected<std::unique_ptr<HeldFolder>> holdAt(const HeldFolder* base, const std::string& rel) override;

 private:
  std::string heldPath(const HeldFolder* base, const std::string& rel) const;
  struct Node;
  bool looksClean(const std::string& path) const;
  std::string key(const std::string& path) const;
  std::string parentKey(const std::string& cleaned) const;
  std::string childKey(const std::string& dir, const std::string& name) const;
  // The *Locked helpers expect mu_ to be held.
  std::shared_ptr<Node> findLocked(const std::string& cleaned) const;
  std::shared_ptr<Node> ensureFolderLocked(const std::string& cleaned);
  void insertLocked(const std::string& cleaned, std::shared_ptr<Node> node);
  void eraseLocked(const std::string& cleaned);
  Expected<std::string> resolveLocked(std::string cleaned, bool followLast) const;
  ItemInfo infoOf(const Node& n) const;

  PathStyle style_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<Node>> nodes_;  // key: cleaned path
  std::vector<std::string> listCalls_;
  std::optional<size_t> writeBudget_;
  std::string writeFailMessage_;
  std::optional<std::string> renameFail_, createFail_, syncFail_, closeFail_, syncFolderFail_;
  std::vector<std::string> journal_;
  bool makeDirsFail_ = false;
  size_t openFiles_ = 0;
  size_t held_ = 0, peakHeld_ = 0;
  friend class MemFile;
  friend class MemFolder;
};

// The text with every temporary-file name `createTemp` makes
// ("<name>.tmp-" and 16 hex digits) shown as "<name>.tmp-*", so tests can
// state error texts and folder contents that hold such a name.
std::string maskTempNames(std::string text);

}  // namespace skimdex::test
