// The ReadDirectoryChangesW watcher on real folders: which events a change
// gives, that one watch of the top folder covers the whole tree, and what
// happens when the watched folder goes away.
//
// Every folder is handed to the watcher from a thread that has ended before
// anything changes, as the scanner's helper thread does: the first read of a
// watch must outlive the thread that issued it.
//
// Under Wine a renamed or moved-out folder goes on reporting under its old
// path (watch.h, Backends); the checks that depend on the new path are made
// on Windows only.
#include "platform/watch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "base/paths.h"
#include "platform/fs.h"
#include "support/event_recorder.h"
#include "support/fixture_tree.h"
#include "support/wine.h"

namespace skimdex {
namespace {

namespace stdfs = std::filesystem;
using Kind = FolderEvent::Kind;
using test::EventRecorder;
using test::names;
using test::u8path;

std::string join(const std::string& dir, const std::string& rel) { return paths::join(PathStyle::windows, dir, rel); }

void touch(const std::string& path) { std::ofstream(u8path(path)) << "x"; }

// Hands the folders to the watcher from a thread that is gone afterwards.
void watchFromEndedThread(FolderWatcher& w, const std::vector<std::string>& folders) {
  std::thread([&] {
    for (const std::string& f : folders) EXPECT_TRUE(w.watchFolder(f).ok()) << f;
  }).join();
}

TEST(WatchWin32Test, EventsFollowTheTree) {
  struct Case {
    const char* name;
    std::vector<std::string> ignored;  // relative to the root
    std::function<void(const std::string& root, EventRecorder&)> check;
  };
  const bool wine = test::runningUnderWine();
  const Case cases[] = {
      {"file created deep down: covered by the one watch of the top folder",
       {},
       [](const std::string& root, EventRecorder& r) {
         touch(join(root, "d\\deep\\er\\f"));
         r.until(Kind::changed, join(root, "d\\deep\\er"));
         r.until(Kind::changed, join(root, "d\\deep"));
       }},
      {"file created: its folder and the folder's parent",
       {},
       [](const std::string& root, EventRecorder& r) {
         touch(join(root, "d\\f"));
         r.until(Kind::changed, join(root, "d"));
         r.until(Kind::changed, root);
       }},
      {"file written: its folder",
       {},
       [](const std::string& root, EventRecorder& r) {
         std::ofstream(u8path(join(root, "d\\old.txt")), std::ios::app) << "more";
         r.until(Kind::changed, join(root, "d"));
       }},
      {"file deleted: its folder and the folder's parent",
       {},
       [](const std::string& root, EventRecorder& r) {
         stdfs::remove(u8path(join(root, "d\\old.txt")));
         r.until(Kind::changed, join(root, "d"));
         r.until(Kind::changed, root);
       }},
      {"file moved to another folder: both folders, no folder move",
       {},
       [](const std::string& root, EventRecorder& r) {
         stdfs::rename(u8path(join(root, "d\\old.txt")), u8path(join(root, "d\\deep\\new.txt")));
         const auto before = r.until(Kind::changed, join(root, "d\\deep"));
         touch(join(root, "sentinel\\s"));
         auto after = r.until(Kind::changed, join(root, "sentinel"));
         after.insert(after.end(), before.begin(), before.end());
         EXPECT_TRUE(names(after, join(root, "d")));
         for (const FolderEvent& e : after) EXPECT_NE(e.kind, Kind::moved) << e.path;
       }},
      {"folder created: it appeared, under a name in Chinese",
       {},
       [](const std::string& root, EventRecorder& r) {
         stdfs::create_directory(u8path(join(root, "d\\新")));
         r.until(Kind::appeared, join(root, "d\\新"));
       }},
      {"folder renamed: the old and new names paired into a move",
       {},
       [wine](const std::string& root, EventRecorder& r) {
         stdfs::rename(u8path(join(root, "d")), u8path(join(root, "e")));
         r.until(Kind::moved, join(root, "d"));
         touch(join(root, "e\\later"));
         touch(join(root, "sentinel\\s"));
         const auto after = r.until(Kind::changed, join(root, "sentinel"));
         if (wine) return;  // Wine names the later change under d
         EXPECT_TRUE(names(after, join(root, "e")));
         EXPECT_FALSE(names(after, join(root, "d")));
       }},
      {"folder moved to another folder: a move, with both parents",
       {},
       [](const std::string& root, EventRecorder& r) {
         stdfs::rename(u8path(join(root, "d\\deep")), u8path(join(root, "sentinel\\deep")));
         const auto before = r.until(Kind::moved, join(root, "d\\deep"));
         EXPECT_TRUE(names(before, join(root, "d")));
         EXPECT_TRUE(names(before, join(root, "sentinel")));
       }},
      {"folder moved out: its old parent, and nothing more from it",
       {},
       [wine](const std::string& root, EventRecorder& r) {
         stdfs::rename(u8path(join(root, "d")), u8path(join(root, "..\\outside")));
         r.until(Kind::changed, root);
         touch(join(root, "..\\outside\\later"));
         touch(join(root, "sentinel\\s"));
         const auto after = r.until(Kind::changed, join(root, "sentinel"));
         if (wine) return;  // Wine still names it under d
         EXPECT_FALSE(names(after, join(root, "d")));
       }},
      {"ignored item: no event",
       {"d\\index.gob"},
       [](const std::string& root, EventRecorder& r) {
         touch(join(root, "d\\index.gob"));
         touch(join(root, "sentinel\\s"));
         EXPECT_FALSE(names(r.until(Kind::changed, join(root, "sentinel")), join(root, "d")));
       }},
      {"an ignored item's temporary files, in any case, and a save renaming one over it: no event",
       {"d\\index.gob"},
       [](const std::string& root, EventRecorder& r) {
         touch(join(root, "d\\index.gob.TMP"));
         touch(join(root, "d\\index.gob.tmp-0123456789abcdef"));
         ASSERT_TRUE(
             realFileSystem().rename(join(root, "d\\index.gob.tmp-0123456789abcdef"), join(root, "d\\index.gob")).ok());
         touch(join(root, "sentinel\\s"));
         EXPECT_FALSE(names(r.until(Kind::changed, join(root, "sentinel")), join(root, "d")));
       }},
      {"ignored item, named in another case: no event",
       {"D\\Index.GOB"},
       [](const std::string& root, EventRecorder& r) {
         touch(join(root, "d\\index.gob"));
         touch(join(root, "sentinel\\s"));
         EXPECT_FALSE(names(r.until(Kind::changed, join(root, "sentinel")), join(root, "d")));
       }},
  };
  // Every case's tree is kept to the end: Wine keeps records of the
  // folders below a closed watch, and a new folder that reuses such a
  // folder's inode number is then never watched.
  std::vector<std::unique_ptr<test::TempDir>> dirs;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string root = *dirs.emplace_back(std::make_unique<test::TempDir>(test::TempDir::kKeptUnderWine)) /
                             "root";
    stdfs::create_directories(u8path(join(root, "d\\deep\\er")));
    stdfs::create_directories(u8path(join(root, "sentinel")));
    touch(join(root, "d\\old.txt"));
    std::vector<std::string> ignored;
    for (const std::string& rel : c.ignored) ignored.push_back(join(root, rel));
    EventRecorder r;
    auto w = startFolderWatcher([&r](const FolderEvent& e) { r.add(e); }, ignored);
    ASSERT_TRUE(w) << w.error().text;
    // As a scan does: each folder right before it is listed (Wine only
    // watches below the top folder what is opened after its watch started).
    std::vector<std::string> folders;
    for (const char* rel : {"", "d", "d\\deep", "d\\deep\\er", "sentinel"}) folders.push_back(join(root, rel));
    watchFromEndedThread(**w, folders);
    for (const std::string& f : folders) ASSERT_TRUE(realFileSystem().list(f)) << f;
    c.check(root, r);
  }
}

// The app starts a new watcher for each rescan and then closes the old one:
// the new one must see changes anywhere in the tree it lists again.
TEST(WatchWin32Test, NextWatcherOfTheSameTreeSeesDeepChanges) {
  test::TempDir dir{test::TempDir::kKeptUnderWine};
  const std::string root = dir / "root";
  stdfs::create_directories(u8path(join(root, "d\\deep")));
  const std::vector<std::string> folders{root, join(root, "d"), join(root, "d\\deep")};
  EventRecorder r;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "first watcher" : "next watcher");
    auto w = startFolderWatcher([&r](const FolderEvent& e) { r.add(e); });
    ASSERT_TRUE(w) << w.error().text;
    watchFromEndedThread(**w, folders);
    for (const std::string& f : folders) ASSERT_TRUE(realFileSystem().list(f)) << f;
    // A name of its own each round: a late record of the first round's
    // change must not pass for the next one's.
    const std::string made = join(root, "d\\deep\\new" + std::to_string(round));
    stdfs::create_directory(u8path(made));
    r.until(Kind::appeared, made);
  }
}

// The watched folder itself deleted: the tree's events are lost, so it is
// reported as an overflow; once made again it can be watched again.
TEST(WatchWin32Test, WatchedFolderDeletedOverflowsAndCanBeWatchedAgain) {
  // Wine reports only the removal of the folder's items: the read on the
  // deleted folder neither fails nor ends.
  if (test::runningUnderWine()) GTEST_SKIP() << "Wine does not report a deleted watched folder";
  test::TempDir dir{test::TempDir::kKeptUnderWine};
  const std::string root = dir / "root";
  stdfs::create_directories(u8path(join(root, "d")));
  EventRecorder r;
  auto w = startFolderWatcher([&r](const FolderEvent& e) { r.add(e); });
  ASSERT_TRUE(w) << w.error().text;
  ASSERT_TRUE((*w)->watchFolder(root).ok());
  stdfs::remove_all(u8path(root));
  r.until(Kind::overflow, root);
  stdfs::create_directories(u8path(join(root, "d")));
  ASSERT_TRUE((*w)->watchFolder(root).ok());
  ASSERT_TRUE(realFileSystem().list(join(root, "d")));
  touch(join(root, "d\\f"));
  r.until(Kind::changed, join(root, "d"));
}

TEST(WatchWin32Test, UnwatchableFolderSaysWhy) {
  test::TempDir dir{test::TempDir::kKeptUnderWine};
  auto w = startFolderWatcher([](const FolderEvent&) {});
  ASSERT_TRUE(w) << w.error().text;
  const std::string missing = dir / "no\\such";
  const WatchStatus st = (*w)->watchFolder(missing);
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(st.error().text.starts_with("cannot watch " + missing + ": ")) << st.error().text;
  EXPECT_GT(st.error().text.size(), ("cannot watch " + missing + ": ").size()) << st.error().text;
}

}  // namespace
}  // namespace skimdex
