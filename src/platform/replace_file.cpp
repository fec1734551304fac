/*
 * Saves a file by filling a temporary one and renaming it over the target. `prepare` returns a
 * Replacement whose temporary is written, flushed and closed, and `commit` does the rename;
 * `replaceFile` runs both. `done_` settles who cleans up: while it is false, the destructor
 * removes the temporary file.
 */
#include "platform/replace_file.h"

#include <utility>

namespace skimdex {

Replacement::Replacement(FileSystem& fs, std::string target, TempFile temp)
    : fs_(&fs), target_(std::move(target)), temp_(std::move(temp.path)), file_(std::move(temp.file)) {}

Replacement::Replacement(Replacement&& o) noexcept
    : fs_(o.fs_), target_(std::move(o.target_)), temp_(std::move(o.temp_)), file_(std::move(o.file_)), done_(o.done_) {
  // The moved-from object must not delete the temporary file that now belongs to the new one.
  o.done_ = true;
}

Replacement::~Replacement() {
  if (done_) return;
  // The writer goes first: Windows cannot delete a file whose handle is open.
  file_.reset();
  (void)fs_->remove(temp_);  // its unique name would never be reused, so nothing else would clean it up
}

Expected<Replacement> Replacement::prepare(FileSystem& fs, std::string target, const FillFile& fill) {
  auto created = createTemp(fs, target);
  if (!created) return Error{"open " + target + ".tmp: " + created.error().text};
  Replacement r(fs, std::move(target), std::move(*created));
  WritableFile& f = *r.file_;
  // From here on, each early error return destroys `r`, whose destructor removes the temporary
  // file.
  if (Status st = fill(f); !st.ok()) return Error{"write " + r.temp_ + ": " + st.error().text};
  if (Status st = f.sync(); !st.ok()) return Error{"flush " + r.temp_ + ": " + st.error().text};
  if (Status st = f.close(); !st.ok()) return Error{"close " + r.temp_ + ": " + st.error().text};
  return r;
}

Status Replacement::commit() {
  // Set before the rename, so that the destructor leaves the cleanup to this function whether or
  // not the rename succeeds.
  done_ = true;
  if (Status st = fs_->rename(temp_, target_); !st.ok()) {
    file_.reset();
    (void)fs_->remove(temp_);
    return Error{"rename " + temp_ + " " + target_ + ": " + st.error().text};
  }
  file_.reset();
  const std::string folder = paths::parent(fs_->style(), target_);
  if (Status st = fs_->syncFolder(folder); !st.ok()) return Error{"flush folder " + folder + ": " + st.error().text};
  removeStaleTemps(*fs_, target_);
  return {};
}

Status replaceFile(FileSystem& fs, const std::string& target, const FillFile& fill) {
  Expected<Replacement> r = Replacement::prepare(fs, target, fill);
  if (!r) return r.error();
  return r->commit();
}

}  // namespace skimdex
