// A file system that hands every call to another one unchanged: the base of
// views that change a few answers (a listing, an item's details, a file's
// writes) and leave the rest to the file system they wrap. A view overrides
// only what it changes; a new `FileSystem` operation needs one forward here.
//
// Every call, `openRead`, `listAt` and `holdAt` included, goes to the wrapped
// file system's own, so its streaming reads and held folders are kept. A view
// that must see relative listings through its own `list` overrides `listAt`
// and `holdAt` with `FileSystem`'s joining defaults.
//
// Threading: as the wrapped file system; the forwarder keeps no state. The
// wrapped one must outlive it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/fs.h"

namespace skimdex {

class ForwardingFileSystem : public FileSystem {
 public:
  explicit ForwardingFileSystem(FileSystem& inner) : inner_(inner) {}

  PathStyle style() const override { return inner_.style(); }
  Expected<ItemInfo> stat(const std::string& path) override { return inner_.stat(path); }
  Expected<ItemInfo> lstat(const std::string& path) override { return inner_.lstat(path); }
  Expected<std::vector<DirItem>> list(const std::string& path) override { return inner_.list(path); }
  Expected<std::string> readFile(const std::string& path) override { return inner_.readFile(path); }
  Expected<std::unique_ptr<ReadableFile>> openRead(const std::string& path) override { return inner_.openRead(path); }
  Expected<std::unique_ptr<WritableFile>> create(const std::string& path) override { return inner_.create(path); }
  Status removeUnowned(const std::string& path) override { return inner_.removeUnowned(path); }
  Status checkReadWrite(const std::string& path) override { return inner_.checkReadWrite(path); }
  Expected<std::string> realPath(const std::string& path) override { return inner_.realPath(path); }
  Status rename(const std::string& from, const std::string& to) override { return inner_.rename(from, to); }
  Status remove(const std::string& path) override { return inner_.remove(path); }
  Status makeDirs(const std::string& path) override { return inner_.makeDirs(path); }
  Status makePrivateFolder(const std::string& path) override { return inner_.makePrivateFolder(path); }
  Status syncFolder(const std::string& path) override { return inner_.syncFolder(path); }
  Expected<std::vector<DirItem>> listAt(const HeldFolder* base, const std::string& rel) override {
    return inner_.listAt(base, rel);
  }
  Expected<std::unique_ptr<HeldFolder>> holdAt(const HeldFolder* base, const std::string& rel) override {
    return inner_.holdAt(base, rel);
  }

 protected:
  FileSystem& inner() const { return inner_; }

 private:
  FileSystem& inner_;
};

}  // namespace skimdex
