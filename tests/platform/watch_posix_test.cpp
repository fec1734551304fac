// The inotify watcher on real folders: which events a change gives, and that
// watches follow renamed folders and leave moved-out ones.
//
// Absence is checked without timing: a sentinel change in a folder of its
// own comes after the change under test in the one event stream, so once
// the sentinel is seen, everything the change caused has been seen too.
#include "platform/watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>

#include "support/fixture_tree.h"

namespace skimdex {
namespace {

namespace stdfs = std::filesystem;
using Kind = FolderEvent::Kind;

class Recorder {
 public:
  void add(const FolderEvent& e) {
    std::lock_guard lock(mu_);
    events_.push_back(e);
    cv_.notify_all();
  }
  // Waits (generously) for an event like `want` and returns the events
  // before it; fails the test if it never comes.
  std::vector<FolderEvent> until(Kind kind, const std::string& path) {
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

bool names(const std::vector<FolderEvent>& events, const std::string& path) {
  for (const FolderEvent& e : events)
    if (e.path == path || e.to == path) return true;
  return false;
}

TEST(WatchPosixTest, EventsFollowTheTree) {
  struct Case {
    const char* name;
    std::vector<std::string> ignored;  // relative to the root
    std::function<void(const std::string& root, Recorder&)> check;
  };
  auto touch = [](const std::string& p) { std::ofstream(p) << "x"; };
  const Case cases[] = {
      {"file created: its folder and the folder's parent",
       {},
       [&](const std::string& root, Recorder& r) {
         touch(root + "/d/f");
         r.until(Kind::changed, root + "/d");
         r.until(Kind::changed, root);
       }},
      {"folder created: it appeared",
       {},
       [&](const std::string& root, Recorder& r) {
         stdfs::create_directory(root + "/new");
         r.until(Kind::appeared, root + "/new");
       }},
      {"folder renamed: the watch follows it",
       {},
       [&](const std::string& root, Recorder& r) {
         stdfs::rename(root + "/d", root + "/e");
         r.until(Kind::moved, root + "/d");
         touch(root + "/e/later");
         touch(root + "/sentinel/s");
         const auto after = r.until(Kind::changed, root + "/sentinel");
         EXPECT_TRUE(names(after, root + "/e"));
         EXPECT_FALSE(names(after, root + "/d"));
       }},
      {"folder moved out: nothing more from it",
       {},
       [&](const std::string& root, Recorder& r) {
         stdfs::rename(root + "/d", root + "/../outside");
         r.until(Kind::changed, root);
         touch(root + "/../outside/later");
         touch(root + "/sentinel/s");
         EXPECT_FALSE(names(r.until(Kind::changed, root + "/sentinel"), root + "/d"));
       }},
      {"ignored item: no event",
       {"d/index.gob"},
       [&](const std::string& root, Recorder& r) {
         touch(root + "/d/index.gob");
         touch(root + "/sentinel/s");
         EXPECT_FALSE(names(r.until(Kind::changed, root + "/sentinel"), root + "/d"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::string root = dir.path() + "/root";
    stdfs::create_directories(root + "/d");
    stdfs::create_directories(root + "/sentinel");
    std::vector<std::string> ignored;
    for (const std::string& rel : c.ignored) ignored.push_back(root + "/" + rel);
    Recorder r;
    auto w = startFolderWatcher([&r](const FolderEvent& e) { r.add(e); }, ignored);
    ASSERT_TRUE(w) << w.error().text;
    for (const std::string& f : {root, root + "/d", root + "/sentinel"}) ASSERT_FALSE((*w)->watchFolder(f));
    c.check(root, r);
  }
}

TEST(WatchPosixTest, UnwatchableFolderSaysWhy) {
  Recorder r;
  auto w = startFolderWatcher([&r](const FolderEvent& e) { r.add(e); });
  ASSERT_TRUE(w) << w.error().text;
  const WatchStatus st = (*w)->watchFolder("/no/such/folder");
  ASSERT_TRUE(st);
  EXPECT_EQ(st->text, "cannot watch /no/such/folder: No such file or directory");
  EXPECT_EQ(st->kind, WatchError::Kind::unreadable);
  EXPECT_EQ(st->folder, "/no/such/folder");
}

}  // namespace
}  // namespace skimdex
