// A folder watcher for tests: it records which folders were handed to it and
// refuses the ones it is told to, as a system out of watches would. It sends
// no events; tests report hints themselves.
//
// Threading: guarded by one mutex (the scanner lists on several threads).
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>

#include "platform/watch.h"

namespace skimdex::test {

class FakeWatcher : public FolderWatcher {
 public:
  WatchStatus watchFolder(const std::string& path) override {
    std::lock_guard lock(mu_);
    if (auto it = refused_.find(path); it != refused_.end()) return it->second;
    watched_.insert(path);
    return {};
  }
  void refuse(const std::string& path, std::string why, WatchError::Kind kind = WatchError::Kind::other,
              int64_t limit = 0) {
    std::lock_guard lock(mu_);
    WatchError e;
    e.text = "cannot watch " + path + ": " + why;
    e.kind = kind;
    e.folder = path;
    e.limit = limit;
    refused_[path] = std::move(e);
  }
  std::set<std::string> watched() const {
    std::lock_guard lock(mu_);
    return watched_;
  }

 private:
  mutable std::mutex mu_;
  std::set<std::string> watched_;
  std::map<std::string, WatchError> refused_;
};

}  // namespace skimdex::test
