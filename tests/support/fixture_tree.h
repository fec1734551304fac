// One small folder tree shared by the scanner and search tests, built either
// in a `MemFs` or on disk under a fresh temporary folder.
//
// It holds what scans trip over: names in mixed case ("B.txt" before
// "a.txt" in byte order), with spaces, in Chinese (whose UTF-8 bytes sort
// after every ASCII name), a symbolic link to a folder (recorded, never
// entered), an empty folder (recorded, never a parent) and a "$RECYCLE.BIN"
// folder with a file in it (neither is recorded). Sizes and times are fixed
// and distinct, so a test can tell the items apart by their details.
//
// `fixtureScanOrder()` is what a scan of the tree's root must record, in
// order: the tree's own description of itself, written out by hand.
//
// Threading: build once, then read. Bad input: none; the tree is fixed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/mem_fs.h"

namespace skimdex::test {

struct FixtureItem {
  enum class Kind { file, folder, link };
  std::string path;  // relative to the root, '/' between elements
  Kind kind;
  int64_t size = 0;    // files only
  int64_t mod = 0;     // files and folders
  std::string target;  // links: relative to the link's folder
};

// Every item of the tree, parents before children.
const std::vector<FixtureItem>& fixtureItems();

struct ScannedItem {
  std::string path;  // relative to the root, '/' between elements
  bool isDir;
};
// The entries a scan of the root records, in scan order.
const std::vector<ScannedItem>& fixtureScanOrder();

// Adds the tree under `root` (in the file system's style).
void addFixtureTree(MemFs& fs, const std::string& root);

// UTF-8 in, a path out, on every platform (a plain std::string would be read
// in the Windows code page).
std::filesystem::path u8path(const std::string& s);

// A fresh, empty temporary folder, removed with everything in it on
// destruction. `path()` is absolute and in the platform's style.
//
// `kKeptUnderWine` is for trees a folder watcher watched: under Wine they
// are left in place. Wine's server keeps records of the folders below a
// closed watch, and a folder made later that reuses one of their inode
// numbers is never watched; the tests of a run are many processes on one
// server, so a tree removed by one test could hide a later test's new
// folder from its watcher. tools/wine-env.sh removes them with its prefix.
class TempDir {
 public:
  enum Keep { kRemoved, kKeptUnderWine };
  explicit TempDir(Keep keep = kRemoved);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // `rel` joined to path() with the platform's separator.
  std::string operator/(const std::string& rel) const;

 private:
  bool kept_;
  std::string path_;
};

// The fixture tree materialised on disk (sizes as real bytes, folder and
// file times set). Where the system refuses symbolic links (Windows without
// the right), the link is left out and `hasLink()` says so.
class TempFixtureTree {
 public:
  TempFixtureTree();
  const std::string& root() const { return dir_.path(); }
  bool hasLink() const { return hasLink_; }

 private:
  TempDir dir_;
  bool hasLink_ = false;
};

}  // namespace skimdex::test
