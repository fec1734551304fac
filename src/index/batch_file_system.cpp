#include "index/batch_file_system.h"

namespace skimdex {

Expected<std::vector<DirItem>> BatchFileSystem::list(const std::string& path) {
  if (known_ && !changes_.mustRead(path)) {
    if (auto items = known_->listing(changes_.origin(path))) return std::move(*items);
  }
  // A recorded listing cannot tell a folder on a pseudo file system from an
  // empty one; the scanner would not list it, so neither does this.
  if (auto self = inner().lstat(path); self && self->kind == ItemKind::folder && !self->enter)
    return std::vector<DirItem>{};
  if (watcher_) {
    if (WatchStatus st = watcher_->watchFolder(path); !st.ok()) {
      std::lock_guard lock(mu_);
      watchErrors_.push_back(st.error().text);
    }
  }
  return inner().list(path);
}

}  // namespace skimdex
