// A source of folder watchers for tests of programs that make their own:
// each watcher made forwards to one FakeWatcher, so the test sees every
// folder handed to any of them, and sends events as the newest watcher's.
// The first call for `gatePath` blocks until the test opens the gate, which
// holds a scan or a batch at the moment it reads that folder.
//
// Threading: any thread; waits give up after the fake clock's deadline.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_clock.h"
#include "support/fake_watcher.h"

namespace skimdex::test {

// Polls until pred holds; false after the fakes' deadline.
inline bool eventually(const std::function<bool()>& pred) {
  const auto end = std::chrono::steady_clock::now() + FakeClock::kDeadline;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

struct WatchHub {
  FakeWatcher fake;
  std::mutex mu;
  std::condition_variable cv;
  std::function<void(const FolderEvent&)> emit;  // the newest watcher's
  std::vector<std::string> ignored;              // as the newest watcher was told
  std::string startFailure;                      // non-empty: starting fails
  int starts = 0;
  std::string gatePath;
  bool gateReached = false, gateOpen = false;

  struct Forwarder : FolderWatcher {
    explicit Forwarder(WatchHub& h) : hub(h) {}
    WatchStatus watchFolder(const std::string& path) override {
      {
        std::unique_lock lk(hub.mu);
        if (!hub.gatePath.empty() && path == hub.gatePath && !hub.gateReached) {
          hub.gateReached = true;
          hub.cv.notify_all();
          hub.cv.wait_for(lk, FakeClock::kDeadline, [&] { return hub.gateOpen; });
        }
      }
      return hub.fake.watchFolder(path);
    }
    WatchHub& hub;
  };

  // Converts to the programs' watcher factories.
  std::function<Expected<std::unique_ptr<FolderWatcher>>(std::function<void(const FolderEvent&)>,
                                                         std::vector<std::string>)>
  factory() {
    return [this](std::function<void(const FolderEvent&)> onEvent,
                  std::vector<std::string> ignoredItems) -> Expected<std::unique_ptr<FolderWatcher>> {
      std::lock_guard lk(mu);
      ++starts;
      if (!startFailure.empty()) return Error{startFailure};
      emit = std::move(onEvent);
      ignored = std::move(ignoredItems);
      return std::unique_ptr<FolderWatcher>(std::make_unique<Forwarder>(*this));
    };
  }
  void send(FolderEvent e) {
    std::function<void(const FolderEvent&)> f;
    {
      std::lock_guard lk(mu);
      f = emit;
    }
    ASSERT_TRUE(f) << "no watcher was started";
    f(e);
  }
  int startCount() {
    std::lock_guard lk(mu);
    return starts;
  }
  bool waitAtGate() {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, FakeClock::kDeadline, [&] { return gateReached; });
  }
  void openGate() {
    std::lock_guard lk(mu);
    gateOpen = true;
    cv.notify_all();
  }
};

}  // namespace skimdex::test
