// The inotify watcher on real folders: which events a change gives, and that
// watches follow renamed folders and leave moved-out ones.
//
// Absence is checked with a sentinel (support/event_recorder.h).
#include "platform/watch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "support/event_recorder.h"
#include "support/fixture_tree.h"

namespace skimdex {
namespace {

namespace stdfs = std::filesystem;
using Kind = FolderEvent::Kind;
using Recorder = test::EventRecorder;
using test::names;

TEST(WatchPosixTest, EventsFollowTheTree) {
  struct Case {
    const char* name;
    std::vector<std::string> ignored;  // relative to the root
    std::function<void(const std::string& root, Recorder&)> check;
  };
  // Creates the file or truncates an existing one, then writes a byte; the stream closes at the
  // end of the statement.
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
         // An inotify watch belongs to the folder itself, not to its path, so it survives the
         // rename. What has to change is the path reported for it: the move is announced under the
         // old name, and later events must carry the new one.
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
         // The target lies beside the root but still inside the temporary directory, so it is
         // outside the watched tree yet on the same file system, as a rename needs.
         stdfs::rename(root + "/d", root + "/../outside");
         // Waiting for the root's event first lets the move be noticed before the outside folder
         // is touched; otherwise that touch could be reported while the watch is still in place.
         r.until(Kind::changed, root);
         touch(root + "/../outside/later");
         touch(root + "/sentinel/s");
         EXPECT_FALSE(names(r.until(Kind::changed, root + "/sentinel"), root + "/d"));
       }},
      {"ignored item: no event",
       {"d/index.gob"},
       [&](const std::string& root, Recorder& r) {
         // The same change as in the first case, where it gives an event for d. Only the ignored
         // path makes the difference.
         touch(root + "/d/index.gob");
         touch(root + "/sentinel/s");
         EXPECT_FALSE(names(r.until(Kind::changed, root + "/sentinel"), root + "/d"));
       }},
      {"an ignored item's temporary files, and a save renaming one over it: no event",
       {"d/index.gob"},
       [&](const std::string& root, Recorder& r) {
         // Both temporary forms are covered, the plain .tmp and the one with a suffix. The rename
         // then touches two names in d, and neither may give an event.
         touch(root + "/d/index.gob.tmp");
         touch(root + "/d/index.gob.tmp-0123456789abcdef");
         stdfs::rename(root + "/d/index.gob.tmp-0123456789abcdef", root + "/d/index.gob");
         touch(root + "/sentinel/s");
         EXPECT_FALSE(names(r.until(Kind::changed, root + "/sentinel"), root + "/d"));
       }},
      {"a like name that is no temporary: its event",
       {"d/index.gob"},
       [&](const std::string& root, Recorder& r) {
         // This name begins with the ignored path plus ".tmp", so a bare prefix match would
         // wrongly swallow it.
         touch(root + "/d/index.gob.tmpl");
         r.until(Kind::changed, root + "/d");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::string root = dir.path() + "/root";
    stdfs::create_directories(root + "/d");
    stdfs::create_directories(root + "/sentinel");
    std::vector<std::string> ignored;
    // The root differs for each case, so ignored paths can be made absolute only here.
    for (const std::string& rel : c.ignored) ignored.push_back(root + "/" + rel);
    // Declared before the watcher, whose callback holds a reference to it: the watcher is then
    // destroyed first and cannot call into a dead recorder.
    Recorder r;
    auto w = startFolderWatcher([&r](const FolderEvent& e) { r.add(e); }, ignored);
    ASSERT_TRUE(w) << w.error().text;
    // Each folder is watched by its own call, and all before the check runs, so no change made by
    // the check can precede its watch.
    for (const std::string& f : {root, root + "/d", root + "/sentinel"}) ASSERT_TRUE((*w)->watchFolder(f).ok());
    c.check(root, r);
  }
}

TEST(WatchPosixTest, UnwatchableFolderSaysWhy) {
  Recorder r;
  auto w = startFolderWatcher([&r](const FolderEvent& e) { r.add(e); });
  ASSERT_TRUE(w) << w.error().text;
  // Starting the watcher succeeds; the failure belongs to this one folder. The error carries the
  // folder and the kind separately from the text, and all three are checked.
  const WatchStatus st = (*w)->watchFolder("/no/such/folder");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().text, "cannot watch /no/such/folder: No such file or directory");
  EXPECT_EQ(st.error().kind, WatchError::Kind::unreadable);
  EXPECT_EQ(st.error().folder, "/no/such/folder");
}

}  // namespace
}  // namespace skimdex
