// Replacing a file whole so that a crash or a power cut at any moment leaves
// either the complete old file or the complete new one, never an empty or a
// cut one; the index file and the settings file are both saved this way.
//
// The steps, in this order: a new temporary file beside the target
// (`createTemp`, for this user alone), the bytes written, flushed to the
// disk (`WritableFile::sync`), the file closed, renamed over the target, and
// the folder flushed (`FileSystem::syncFolder`), so that the rename itself
// survives a power cut. Without the flush a file system that writes data
// late may put the rename on the disk before the bytes: the target then
// reads as empty after the cut. A close error fails the save like a write
// error (the bytes may not have reached the file).
//
// On a failure before the rename the target is untouched and the temporary
// file is removed. A failed folder flush comes after the rename: the target
// already holds the new bytes, which may still be lost to a power cut, and
// the error says so. After a save, temporary files of the target that no
// running save owns are removed (`removeStaleTemps`).
//
// Error texts: "open <target>.tmp: <msg>", "write <tmp>: <msg>",
// "flush <tmp>: <msg>", "close <tmp>: <msg>", "rename <tmp> <target>: <msg>",
// "flush folder <folder>: <msg>", <tmp> being the temporary file's name.
//
// Threading: saves of different targets may run at once; two saves of one
// target both succeed and the later rename wins.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "platform/fs.h"

namespace skimdex {

// Writes the new content through the file it is given; stops at its first
// error and returns it.
using FillFile = std::function<Status(WritableFile&)>;

// The new content, on the disk under its temporary name, ready to take the
// target's place. Destroyed without `commit`, it removes its temporary file.
class Replacement {
 public:
  // The first steps: create, fill, flush, close.
  static Expected<Replacement> prepare(FileSystem& fs, std::string target, const FillFile& fill);

  Replacement(Replacement&&) noexcept;
  Replacement& operator=(Replacement&&) = delete;
  ~Replacement();

  const std::string& tempPath() const { return temp_; }

  // The last steps: rename over the target, flush the folder, remove stale
  // temporaries. Called once.
  Status commit();

 private:
  Replacement(FileSystem& fs, std::string target, TempFile temp);

  FileSystem* fs_;
  std::string target_;
  std::string temp_;
  // Kept alive after its close so that the temporary file stays owned
  // until the rename.
  std::unique_ptr<WritableFile> file_;
  bool done_ = false;
};

// prepare and commit in one.
Status replaceFile(FileSystem& fs, const std::string& target, const FillFile& fill);

}  // namespace skimdex
