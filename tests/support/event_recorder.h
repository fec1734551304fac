// Records a folder watcher's events (platform/watch.h) for tests that wait
// for one and look at what came before it.
//
// Absence is checked without timing: a sentinel change in a folder of its
// own comes after the change under test in the one event stream, so once
// the sentinel is seen, everything the change caused has been seen too.
//
// Threading: `add` runs on the watcher's thread, the rest on the test's.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/watch.h"

namespace skimdex::test {

class EventRecorder {
 public:
  void add(const FolderEvent& e) {
    std::lock_guard lock(mu_);
    events_.push_back(e);
    cv_.notify_all();
  }
  // Waits (generously) for an event like `want` and returns the events
  // before it; fails the test if it never comes.
  std::vector<FolderEvent> until(FolderEvent::Kind kind, const std::string& path) {
    std::unique_lock lock(mu_);
    auto found = [&] {
      for (size_t i = seen_; i < events_.size(); ++i)
        if (events_[i].kind == kind && events_[i].path == path) return i;
      return events_.size();
    };
    cv_.wait_for(lock, std::chrono::seconds(30), [&] { return found() < events_.size(); });
    const size_t at = found();
    EXPECT_LT(at, events_.size()) << "no event for " << path;
    std::vector<FolderEvent> before(events_.begin() + ptrdiff_t(seen_), events_.begin() + ptrdiff_t(at));
    seen_ = std::min(at + 1, events_.size());
    return before;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<FolderEvent> events_;
  size_t seen_ = 0;
};

// True when an event names `path` (as its folder or a move's target).
inline bool names(const std::vector<FolderEvent>& events, const std::string& path) {
  for (const FolderEvent& e : events)
    if (e.path == path || e.to == path) return true;
  return false;
}

}  // namespace skimdex::test
