// Keeps the first refusal of a folder watcher with its kind, for the program
// to say in its own words after a scan.
//
// A scan hands each folder it reads to the watcher and keeps only the
// refusals' texts; a program that wants the folder, the kind and the limit
// (platform/watch.h) hands the scan this recorder instead, in front of its
// watcher. Every call goes through to the watcher unchanged.
//
// Threading: `watchFolder` may be called from several threads at once (the
// scanner lists on two); the results are read after the scan.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "platform/watch.h"

namespace skimdex {

class WatchRefusals final : public FolderWatcher {
 public:
  // watcher must not be null and must outlive this object.
  explicit WatchRefusals(FolderWatcher& watcher) : watcher_(watcher) {}

  WatchStatus watchFolder(const std::string& path) override {
    WatchStatus st = watcher_.watchFolder(path);
    if (!st.ok()) {
      std::lock_guard lock(mu_);
      if (!first_) first_ = st.error();
      ++count_;
    }
    return st;
  }

  std::optional<WatchError> first() const {
    std::lock_guard lock(mu_);
    return first_;
  }
  int64_t count() const {
    std::lock_guard lock(mu_);
    return count_;
  }

 private:
  FolderWatcher& watcher_;
  mutable std::mutex mu_;
  std::optional<WatchError> first_;
  int64_t count_ = 0;
};

}  // namespace skimdex
