// The folder watcher for Windows: not available yet. Starting one fails with
// a reason, and callers fall back to scanning on demand.
#include "platform/watch.h"

namespace skimdex {

Expected<std::unique_ptr<FolderWatcher>> startFolderWatcher(std::function<void(const FolderEvent&)>,
                                                            std::vector<std::string>) {
  return Error{"live updates are not available on Windows yet"};
}

}  // namespace skimdex
