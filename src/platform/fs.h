// The file-system seam: the few operations the core needs from the operating
// system, behind one interface so the scanner, the index file and the
// settings file run unchanged over the real file system (fs_posix.cpp,
// fs_win32.cpp; `realFileSystem()` picks the platform's) and over the
// in-memory file system of the tests (tests/support/mem_fs.h), which also
// injects faults.
//
// Paths are UTF-8 (WTF-8 on Windows, raw bytes on POSIX) in the backend's own
// `style()`. Errors carry only the system's message ("No such file or
// directory"); callers add the operation and the path. A path holding a NUL
// byte never reaches the system (it would act on the prefix before the NUL):
// every operation given one fails ("path contains a NUL byte" on POSIX, the
// system's invalid-name message on Windows).
//
// Classification, the same for every backend and computed from the listing
// record alone: a symbolic link or a junction/mount point is `link` (never a
// folder, never entered); anything else with the directory attribute is
// `folder` (on Windows also when it carries another kind of reparse point,
// for example a cloud placeholder); everything else is `file`. A folder on a
// pseudo file system (proc, sysfs, …) is `folder` with `enter` false: it is
// recorded but its listing is never read.
//
// Threading: a backend object may be used from several threads at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/paths.h"

namespace skimdex {

enum class ItemKind : uint8_t { file, folder, link };

struct ItemInfo {
  ItemKind kind = ItemKind::file;
  bool enter = true;      // false for folders that must not be listed (pseudo file systems)
  bool detailsOk = true;  // false: size and time could not be read
  int64_t size = 0;       // bytes, as listed
  int64_t mod = 0;        // last write, whole seconds since 1970 UTC (floored)
};

struct DirItem {
  std::string name;
  ItemInfo info;
};

// A folder kept open so that folders below it can be listed by a path
// relative to it (see `FileSystem::listAt`). It costs the system one open
// handle while it lives; it may be shared between threads.
class HeldFolder {
 public:
  virtual ~HeldFolder() = default;
};

// A file opened for reading in pieces (`FileSystem::openRead`), so that a
// large file is never held whole.
class ReadableFile {
 public:
  virtual ~ReadableFile() = default;
  // The size the system gave when the file was opened. A file that changes
  // while it is read may end before it or go on after it.
  virtual uint64_t size() const = 0;
  // Up to n bytes from where the last read stopped into buf; 0 at the end.
  virtual Expected<size_t> read(char* buf, size_t n) = 0;
};

// A file opened for writing (`FileSystem::create`). Each `write` hands the
// bytes to the system in one call where the system allows it; `sync` returns
// once they are on the disk (fdatasync; FlushFileBuffers), so that a power cut
// after it cannot lose them. A close error means the bytes may not have
// reached the file. The file stays owned (see `FileSystem::removeUnowned`)
// until this object is destroyed, closed or not.
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  virtual Status write(std::string_view bytes) = 0;
  virtual Status sync() = 0;
  virtual Status close() = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual PathStyle style() const = 0;

  // Status of a path, following a link at its last element.
  virtual Expected<ItemInfo> stat(const std::string& path) = 0;
  // Status without following a link at the last element, classified as a
  // listed item would be.
  virtual Expected<ItemInfo> lstat(const std::string& path) = 0;
  // Every item of a folder except "." and "..", in the system's order. On an
  // error nothing is returned (items read before the failure are dropped).
  virtual Expected<std::vector<DirItem>> list(const std::string& path) = 0;

  // The whole content of a regular file. It is opened without waiting (a FIFO
  // would wait for a writer) and anything but a regular file is refused ("not
  // a regular file"; a folder: the system's "is a directory"), as is a file
  // larger than the machine's memory; the file's own size is a hint only.
  virtual Expected<std::string> readFile(const std::string& path) = 0;
  // The same file to be read in pieces, with readFile's refusals. The
  // default implementation, for backends that hold files in memory anyway,
  // reads the whole file with `readFile` and hands it out from there.
  virtual Expected<std::unique_ptr<ReadableFile>> openRead(const std::string& path);
  // Creates a new ordinary writable file. Anything already at the path, a
  // link (even a dangling one) included, makes it fail: a name planted by
  // someone else is never followed or reused. The file is for this user
  // alone (POSIX: mode 0600; Windows: the folder's inherited access list).
  // See also `createTemp`.
  virtual Expected<std::unique_ptr<WritableFile>> create(const std::string& path) = 0;
  // Removes the file unless a writer from `create` for it is still alive,
  // closed or not, in this process or another (POSIX: the writer holds an
  // flock on it; Windows: it keeps a handle that an exclusive open conflicts
  // with); then it fails ("in use", or the system's sharing violation) and
  // leaves the file.
  virtual Status removeUnowned(const std::string& path) = 0;
  // Whether this user may both read and write the existing file at path
  // (links followed), as opening it for update would tell; nothing changes.
  virtual Status checkReadWrite(const std::string& path) = 0;
  // The path with every link in it resolved, absolute; the item must exist.
  virtual Expected<std::string> realPath(const std::string& path) = 0;
  // Renames from over to, replacing an existing file, in one step. On
  // Windows a file that another program holds open (a virus scanner, the
  // search indexer, a backup, a reader of the settings) cannot be replaced:
  // the rename is tried again for up to about 0.6 s before it fails.
  virtual Status rename(const std::string& from, const std::string& to) = 0;
  virtual Status remove(const std::string& path) = 0;
  // Creates the folder and its missing parents; an existing folder is fine.
  virtual Status makeDirs(const std::string& path) = 0;
  // makeDirs, with the folder itself for this user alone: POSIX mode 0700,
  // also applied to an existing folder with a wider mode (its parents keep
  // theirs). Windows leaves the access list the folder inherits from the
  // user's profile, which is already private.
  virtual Status makePrivateFolder(const std::string& path) = 0;
  // Waits until the folder's own changes (names created, renamed, removed)
  // are on the disk: POSIX fsync of the folder. Windows does that for a
  // rename made with write-through, so there it does nothing.
  virtual Status syncFolder(const std::string& path) = 0;

  // Listing below a held folder, so that a walk neither looks every full path
  // up again nor meets the system's limit on a path's length (PATH_MAX on
  // Linux). `rel` is one or more names joined by the style's separator,
  // relative to `base`, or a full path when `base` is null. `listAt` is
  // `list` of that folder (never following a link at its last element);
  // `holdAt` opens it to be a `base` later. Rel paths of any length work;
  // the Linux backend resolves them with openat, in pieces when longer than
  // PATH_MAX. The default implementation, for backends without such
  // handles (Windows, whose extended-length paths reach 32,767 characters),
  // joins the paths and calls `list`.
  virtual Expected<std::vector<DirItem>> listAt(const HeldFolder* base, const std::string& rel);
  virtual Expected<std::unique_ptr<HeldFolder>> holdAt(const HeldFolder* base, const std::string& rel);
};

// The platform's file system; lives for the whole process.
FileSystem& realFileSystem();

// A new file beside another, for writing a replacement that is then renamed
// over it: "<beside>.tmp-<16 hex digits>", random per process and counted
// per call, created exclusively by `create` (so never through a link), the
// next name tried when one is taken. The error is the system's, from the
// last attempt.
struct TempFile {
  std::string path;
  std::unique_ptr<WritableFile> file;
};
Expected<TempFile> createTemp(FileSystem& fs, const std::string& beside);

// Removes what createTemp made for `beside` and nobody renamed: the files
// "<beside>.tmp-<16 hex digits>" beside it that no live writer owns
// (`removeUnowned`). A process that ends between creating and renaming
// (killed, a crash, a power cut) leaves one, as large as the file it was to
// replace, that nothing else would ever remove; a save in progress, in any
// process, keeps its own. Best effort: what cannot be listed or removed is
// left, and nothing is reported.
void removeStaleTemps(FileSystem& fs, const std::string& beside);

}  // namespace skimdex
