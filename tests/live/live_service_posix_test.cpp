// The live service over the real file system and the inotify watcher: a
// configured folder deleted and made again is read again and watched anew.
#include "live/live_service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "support/fixture_tree.h"

namespace skimdex {
namespace {

namespace stdfs = std::filesystem;

// Polls until pred holds; false after a generous minute.
bool soon(const std::function<bool()>& pred) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!pred()) {
    // Checked after pred, so the condition is tried at least once however late the thread runs.
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Collects the folders reported as unavailable. The service calls in from its own threads while
// the test polls, hence the lock, and said() hands out a copy.
class Unavailable : public LiveEvents {
 public:
  void folderUnavailable(const std::string& folder) override {
    std::lock_guard lk(mu_);
    said_.push_back(folder);
  }
  std::vector<std::string> said() {
    std::lock_guard lk(mu_);
    return said_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> said_;
};

TEST(LiveServicePosixTest, ARootDeletedAndMadeAgainIsReadAgainAndWatched) {
  test::TempDir dir;
  // A folder inside the temporary one, so that removing the root leaves the index file beside it
  // in place.
  const std::string root = dir.path() + "/root";
  stdfs::create_directories(root);
  std::ofstream(root + "/before.txt") << "x";
  StoppableClock clock;
  Unavailable events;
  // Real time passes here, so the recheck of a missing folder is set to 50 ms to keep the test
  // short.
  LiveService live(LiveServices{realFileSystem(),
                                clock,
                                dir.path() + "/index.gob",
                                {},
                                startFolderWatcher,
                                LiveTiming{.folderRecheckMs = 50}},
                   events);
  // Declared after live and so destroyed before it: the clock is stopped before the service goes,
  // also when a failed ASSERT leaves the test early.
  struct Stop {
    StoppableClock& c;
    ~Stop() { c.stop(); }
  } stop{clock};
  live.setFolders({root}, {});
  live.rescan({}, [](const LiveService::RescanResult& r) { ASSERT_TRUE(r.installed); });
  const auto indexed = [&](const std::string& name) {
    const auto snap = live.snapshot();
    const FileIndex flat = snap->flatten();
    for (size_t i = 0; i < flat.entryCount(); ++i)
      if (fullPath(flat, i, PathStyle::posix) == root + "/" + name) return true;
    return false;
  };
  ASSERT_TRUE(indexed("before.txt"));

  stdfs::remove_all(root);
  // The root is made again only after the service has noticed the loss; otherwise the gap could
  // pass unseen.
  ASSERT_TRUE(soon([&] { return events.said() == std::vector<std::string>{root}; }));
  EXPECT_TRUE(indexed("before.txt")) << "no folder can be read: the index stays";

  stdfs::create_directories(root);
  std::ofstream(root + "/after.txt") << "x";
  ASSERT_TRUE(soon([&] { return indexed("after.txt"); }));
  // The root was read afresh, so the entry kept during the gap is dropped.
  EXPECT_FALSE(indexed("before.txt"));
  // Watched again: a change now comes through the new watch.
  std::ofstream(root + "/later.txt") << "x";
  EXPECT_TRUE(soon([&] { return indexed("later.txt"); }));
  // Many rechecks may have found the folder missing, but the loss is reported once.
  EXPECT_EQ(events.said().size(), 1u);
}

}  // namespace
}  // namespace skimdex
