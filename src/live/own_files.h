// The program's own files inside the folders it indexes, and the view of the
// file system through which a live index reads them.
//
// A program that keeps an index of folders holding its own files (the index
// file in a watched folder, the data folder inside an indexed home folder or
// drive) would, without this, record each of its own saves as a change: the
// save writes a temporary file, renames it over the index and so changes the
// index file's entry and the containing folder's time, and a changed index
// is saved again. So the index records these items as the last full scan saw
// them:
// - the own files (the index, the settings file, the kept unreadable
//   settings file) and the folders that hold them keep the size, time and
//   kind the last full scan read; one the scan did not find stays out of
//   the index until the next full scan;
// - their temporary files (`<file>.tmp`, `<file>.tmp-<anything>`) are never
//   recorded.
// Everything else in those folders is read as usual. A full scan (`forget`)
// reads them afresh.
//
// `OwnFilesView` is a `FileSystem` that answers listings and item details so;
// it forwards every other call unchanged. A listing of any other folder than
// those few costs one cleaning of its path. Paths match after cleaning
// (base/paths.h), on Windows in any ASCII case.
//
// Threading: the view may be used from several threads at once (the scanner
// lists on several); `forget` may be called at any time and takes effect for
// later reads.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/forwarding_fs.h"

namespace skimdex {

class OwnFilesView final : public ForwardingFileSystem {
 public:
  // fs must outlive the view; files are full paths in fs's style.
  OwnFilesView(FileSystem& fs, const std::vector<std::string>& files);

  // The next reads record what they find, as a full scan does.
  void forget();
  // Whether path names one of the own files' temporary files.
  bool isTemporary(std::string_view path) const;

  Expected<ItemInfo> stat(const std::string& path) override { return details(path, inner().stat(path)); }
  Expected<ItemInfo> lstat(const std::string& path) override { return details(path, inner().lstat(path)); }
  Expected<std::vector<DirItem>> list(const std::string& path) override { return listing(path, inner().list(path)); }
  Expected<std::vector<DirItem>> listAt(const HeldFolder* base, const std::string& rel) override;
  Expected<std::unique_ptr<HeldFolder>> holdAt(const HeldFolder* base, const std::string& rel) override;

 private:
  std::string key(std::string_view path) const;
  bool guarded(const std::string& k) const;
  Expected<ItemInfo> details(const std::string& path, Expected<ItemInfo> read);
  Expected<std::vector<DirItem>> listing(const std::string& folder, Expected<std::vector<DirItem>> read);

  std::vector<std::string> files_;    // keys of the own files
  std::vector<std::string> guarded_;  // keys of the own files and the folders holding them
  std::vector<std::string> parents_;  // keys of the folders holding guarded_, by position there
  std::mutex mu_;
  std::map<std::string, std::optional<ItemInfo>> seen_;  // by key; nullopt: not there at the scan
};

}  // namespace skimdex
