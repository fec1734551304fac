#include "index/live_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <random>
#include <set>

#include "index/scanner.h"
#include "support/fake_watcher.h"
#include "support/fixture_tree.h"
#include "support/index_records.h"
#include "support/mem_fs.h"

namespace skimdex {
namespace {

using test::FakeWatcher;
using test::MemFs;
using test::Rec;
using test::records;

constexpr int64_t kLater = 1'800'000'000;

std::vector<std::string> dirs(const FileIndex& idx) {
  std::vector<std::string> out;
  for (size_t i = 0; i < idx.Dirs().size(); ++i) out.emplace_back(idx.Dirs()[i]);
  return out;
}

// The live index must hold what a scan of the same tree records now: the
// same entries in the same order and the same Dirs table.
void expectSameAsFreshScan(FileSystem& fs, const LiveIndex& live) {
  const FileIndex fresh = scanFolders(fs, live.roots());
  EXPECT_EQ(records(live.index(), fs.style()), records(fresh, fs.style()));
  EXPECT_EQ(dirs(live.index()), dirs(fresh));
}

// A tree to change: the shared fixture plus a project with nested folders,
// and the hints a watcher gives for each kind of change.
struct Tree {
  explicit Tree(PathStyle s) : style(s), fs(s), root(s == PathStyle::windows ? "C:\\" : "/home/me") {
    test::addFixtureTree(fs, root);
    fs.addFile(p("Projects/src/main.cpp"), 100, 1'700'000'101);
    fs.addFile(p("Projects/src/util/x.h"), 10, 1'700'000'102);
    fs.addFile(p("Projects/src/util/y.h"), 11, 1'700'000'103);
    fs.addFile(p("Projects/docs/readme.md"), 50, 1'700'000'104);
    fs.addFolder(p("Projects"), 1'700'000'100);
    fs.addFolder(p("Projects/src"), 1'700'000'105);
    fs.addFolder(p("Projects/src/util"), 1'700'000'106);
    fs.addFolder(p("Projects/docs"), 1'700'000'107);
    fs.addPseudoFolder(p("Projects/proc"));
  }

  std::string p(const std::string& rel) const {
    std::string r = rel;
    if (style == PathStyle::windows) std::replace(r.begin(), r.end(), '/', '\\');
    return rel.empty() ? root : paths::join(style, root, r);
  }
  // What the watcher reports for a created, deleted or renamed item in
  // folder `rel`: the folder, and its parent for the folder's own time.
  void names(ChangeSet& c, const std::string& rel) const {
    c.changed(p(rel));
    c.changed(paths::parent(style, p(rel)));
  }
  // A rename with the folders' new times, reported as the watcher does.
  void rename(ChangeSet& c, const std::string& from, const std::string& to, bool folder) {
    ASSERT_TRUE(fs.rename(p(from), p(to)).ok());
    for (const std::string& d : {paths::parent(style, p(from)), paths::parent(style, p(to))}) {
      if (d != root) fs.addFolder(d, kLater);
      c.changed(d);
      c.changed(paths::parent(style, d));
    }
    if (folder) c.moved(p(from), p(to));
  }

  PathStyle style;
  MemFs fs;
  std::string root;
};

TEST(LiveApplyTest, EachChangeGivesWhatAFreshScanGives) {
  struct Case {
    const char* name;
    std::function<void(Tree&, ChangeSet&)> change;
    std::vector<std::string> readFromDisk;  // folders listed from disk, relative
  };
  const std::vector<Case> cases = {
      {"file created",
       [](Tree& t, ChangeSet& c) {
         t.fs.addFile(t.p("Documents/new.txt"), 10, kLater);
         t.fs.addFolder(t.p("Documents"), kLater);
         t.names(c, "Documents");
       },
       {"Documents", ""}},
      {"file deleted",
       [](Tree& t, ChangeSet& c) {
         ASSERT_TRUE(t.fs.remove(t.p("Music/Track One.MP3")).ok());
         t.fs.addFolder(t.p("Music"), kLater);
         t.names(c, "Music");
       },
       {"Music", ""}},
      {"file renamed",
       [](Tree& t, ChangeSet& c) { t.rename(c, "Projects/src/main.cpp", "Projects/src/Main.cpp", false); },
       {"Projects/src", "Projects"}},
      {"file moved to another folder",
       [](Tree& t, ChangeSet& c) { t.rename(c, "Documents/notes.txt", "Music/notes.txt", false); },
       {"Documents", "Music", ""}},
      {"size and time changed",
       [](Tree& t, ChangeSet& c) {
         t.fs.addFile(t.p("Projects/src/util/x.h"), 12345, kLater);
         c.changed(t.p("Projects/src/util"));
       },
       {"Projects/src/util"}},
      {"folder time changed",
       [](Tree& t, ChangeSet& c) {
         t.fs.addFolder(t.p("Projects/docs"), kLater);
         t.names(c, "Projects/docs");
       },
       {"Projects/docs", "Projects"}},
      {"folder tree created",
       [](Tree& t, ChangeSet& c) {
         t.fs.addFile(t.p("Projects/new/a/b/deep.txt"), 3, kLater);
         t.fs.addFile(t.p("Projects/new/top.txt"), 4, kLater);
         t.fs.addFolder(t.p("Projects"), kLater);
         t.names(c, "Projects");
         c.appeared(t.p("Projects/new"));  // nothing below it was watched yet
       },
       {"Projects", "", "Projects/new", "Projects/new/a", "Projects/new/a/b"}},
      {"folder tree removed",
       [](Tree& t, ChangeSet& c) {
         t.fs.removeTree(t.p("Projects/src"));
         t.fs.addFolder(t.p("Projects"), kLater);
         t.names(c, "Projects");
       },
       {"Projects", ""}},
      {"folder renamed: nothing below it is read",
       [](Tree& t, ChangeSet& c) { t.rename(c, "Projects", "Work", true); },
       {""}},
      {"folder moved into another folder",
       [](Tree& t, ChangeSet& c) { t.rename(c, "Projects/src", "Music/src", true); },
       {"Projects", "Music", ""}},
      {"link created",
       [](Tree& t, ChangeSet& c) {
         t.fs.addLink(t.p("Projects/latest"), t.p("Projects/src"));
         t.fs.addFolder(t.p("Projects"), kLater);
         t.names(c, "Projects");
       },
       {"Projects", ""}},
      {"folder replaced by a new one of the same name",
       [](Tree& t, ChangeSet& c) {
         t.fs.removeTree(t.p("Projects/src"));
         t.fs.addFile(t.p("Projects/src/other.txt"), 1, kLater);
         t.names(c, "Projects");
         c.appeared(t.p("Projects/src"));
       },
       {"Projects", "", "Projects/src"}},
      {"two folders swapped through a third name",
       [](Tree& t, ChangeSet& c) {
         t.rename(c, "Projects/src", "Projects/tmp", true);
         t.rename(c, "Projects/docs", "Projects/src", true);
         t.rename(c, "Projects/tmp", "Projects/docs", true);
       },
       {"Projects", ""}},
      {"folder renamed to a skipped name",
       [](Tree& t, ChangeSet& c) { t.rename(c, "Projects/docs", "Projects/Recovery", true); },
       {"Projects", ""}},
      {"rename inside a renamed folder",
       [](Tree& t, ChangeSet& c) {
         t.rename(c, "Projects", "Work", true);
         t.rename(c, "Work/src/util", "Work/src/lib", true);
       },
       {"", "Work/src", "Work"}},
      {"change below a folder before it was renamed",
       [](Tree& t, ChangeSet& c) {
         t.fs.addFile(t.p("Projects/src/util/z.h"), 7, kLater);
         t.fs.addFolder(t.p("Projects/src/util"), kLater);
         t.names(c, "Projects/src/util");
         t.rename(c, "Projects", "Work", true);
       },
       {"", "Work/src", "Work/src/util"}},
      {"folder on a pseudo file system named alone: still not listed",
       [](Tree& t, ChangeSet& c) { c.changed(t.p("Projects/proc")); },
       {}},
      {"folder from inside a new one moved out: read under its new name",
       [](Tree& t, ChangeSet& c) {
         // The new util is no old util, though it had that path before the move.
         t.fs.removeTree(t.p("Projects/src"));
         t.fs.addFile(t.p("Projects/src/util/fresh.h"), 1, kLater);
         t.names(c, "Projects");
         c.appeared(t.p("Projects/src"));
         t.rename(c, "Projects/src/util", "Projects/util", true);
       },
       {"Projects", "", "Projects/src", "Projects/util"}},
  };
  for (PathStyle style : {PathStyle::posix, PathStyle::windows}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (style == PathStyle::windows ? " (windows)" : " (posix)"));
      Tree t(style);
      FakeWatcher watcher;
      LiveIndex live(t.fs, {t.root}, &watcher);
      live.apply(ChangeSet::everything(style));
      expectSameAsFreshScan(t.fs, live);

      ChangeSet changes(style);
      c.change(t, changes);
      const size_t before = t.fs.listCalls().size();
      live.apply(changes);
      const std::vector<std::string> calls = t.fs.listCalls();
      std::vector<std::string> read(calls.begin() + ptrdiff_t(before), calls.end());
      expectSameAsFreshScan(t.fs, live);

      std::vector<std::string> want;
      for (const std::string& rel : c.readFromDisk) want.push_back(t.p(rel));
      std::sort(read.begin(), read.end());
      std::sort(want.begin(), want.end());
      EXPECT_EQ(read, want) << "folders read from disk";
      // Each of them was watched before it was read.
      const std::set<std::string> watched = watcher.watched();
      for (const std::string& r : read) EXPECT_TRUE(watched.contains(r)) << r;
    }
  }
}

TEST(LiveApplyTest, CountsAddedRemovedAndChangedEntries) {
  struct Case {
    const char* name;
    std::function<void(Tree&, ChangeSet&)> change;
    IndexListings::Counts want;
  };
  const std::vector<Case> cases = {
      {"one of each",
       [](Tree& t, ChangeSet& c) {
         t.fs.addFile(t.p("Projects/src/new.h"), 1, kLater);
         ASSERT_TRUE(t.fs.remove(t.p("Projects/src/main.cpp")).ok());
         t.fs.addFile(t.p("Projects/src/util/x.h"), 999, kLater);
         t.names(c, "Projects/src");
         c.changed(t.p("Projects/src/util"));
       },
       {1, 1, 1}},
      // By path, a renamed folder is everything below it gone and come back.
      {"folder renamed", [](Tree& t, ChangeSet& c) { t.rename(c, "Projects", "Work", true); }, {9, 9, 0}},
      {"nothing changed", [](Tree& t, ChangeSet& c) { c.changed(t.p("Projects")); }, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tree t(PathStyle::posix);
    LiveIndex live(t.fs, {t.root}, nullptr);
    const int64_t total = live.apply(ChangeSet::everything(PathStyle::posix)).total;
    EXPECT_EQ(total, int64_t(scanFolders(t.fs, {t.root}).entryCount()));
    ChangeSet changes(PathStyle::posix);
    c.change(t, changes);
    const LiveIndex::Batch b = live.apply(changes);
    EXPECT_EQ(b.counts.added, c.want.added);
    EXPECT_EQ(b.counts.removed, c.want.removed);
    EXPECT_EQ(b.counts.changed, c.want.changed);
    EXPECT_EQ(b.total, total + c.want.added - c.want.removed);
  }
}

// Changes nobody reported stay unseen until the whole tree is read again,
// as after an overflow; then the index is a fresh scan again.
TEST(LiveApplyTest, EverythingReadsTheWholeTreeAgain) {
  Tree t(PathStyle::posix);
  LiveIndex live(t.fs, {t.root}, nullptr);
  live.apply(ChangeSet::everything(PathStyle::posix));
  t.fs.addFile(t.p("Projects/src/util/unreported.h"), 1, kLater);
  ASSERT_TRUE(t.fs.rename(t.p("Documents"), t.p("Docs")).ok());
  t.fs.removeTree(t.p("Music"));

  live.apply(ChangeSet(PathStyle::posix));
  EXPECT_NE(records(live.index(), PathStyle::posix), records(scanFolders(t.fs, {t.root}), PathStyle::posix));

  ChangeSet overflow(PathStyle::posix);
  overflow.changed(t.p("Projects"));
  overflow.add(FolderEvent{FolderEvent::Kind::overflow, {}, {}});
  EXPECT_TRUE(overflow.all());
  live.apply(overflow);
  expectSameAsFreshScan(t.fs, live);
}

// A folder below two configured folders is recorded twice; both copies
// follow its changes.
TEST(LiveApplyTest, OverlappingRoots) {
  Tree t(PathStyle::posix);
  LiveIndex live(t.fs, {t.root, t.p("Projects"), t.p("Projects/src")}, nullptr);
  live.apply(ChangeSet::everything(PathStyle::posix));
  expectSameAsFreshScan(t.fs, live);
  ChangeSet c(PathStyle::posix);
  t.fs.addFile(t.p("Projects/src/util/z.h"), 3, kLater);
  t.fs.addFolder(t.p("Projects/src/util"), kLater);
  t.names(c, "Projects/src/util");
  t.rename(c, "Projects/docs", "Projects/Docs", true);
  live.apply(c);
  expectSameAsFreshScan(t.fs, live);
}

// A folder the system refuses to watch is still indexed; the refusal is
// reported with the batch.
TEST(LiveApplyTest, FolderThatCannotBeWatched) {
  Tree t(PathStyle::posix);
  FakeWatcher watcher;
  watcher.refuse(t.p("Projects/src/util"), "the per-user limit of 8 watched folders is reached");
  LiveIndex live(t.fs, {t.root}, &watcher);
  const LiveIndex::Batch b = live.apply(ChangeSet::everything(PathStyle::posix));
  expectSameAsFreshScan(t.fs, live);
  ASSERT_EQ(b.watchErrors.size(), 1u);
  EXPECT_EQ(b.watchErrors[0],
            "cannot watch /home/me/Projects/src/util: the per-user limit of 8 watched folders is reached");
  EXPECT_TRUE(watcher.watched().contains(t.p("Projects/src")));
}

// Entries held by the bases a snapshot refers to, each base counted once.
size_t heldEntries(const IndexSnapshot& snap) {
  std::set<const IndexBase*> bases;
  size_t n = 0;
  for (const IndexBlock& b : snap.blocks())
    if (bases.insert(b.base.get()).second) n += b.base->index().entryCount();
  return n;
}

// Random changes, each reported as the watcher reports it, applied batch by
// batch with blocks so small that batches split, merge and compact them all
// the time: after every batch the index is what a fresh scan records, the
// batch took the per-folder path (not the full walk), and the bases held
// stay within the allowed slack. One run starts from a full scan, the other
// adopts a snapshot made elsewhere. SKIMDEX_SEED replays a failing run.
TEST(LiveApplyTest, RandomBatchesGiveWhatAFreshScanGives) {
  unsigned seed = unsigned(std::chrono::steady_clock::now().time_since_epoch().count());
  if (const char* s = std::getenv("SKIMDEX_SEED")) seed = unsigned(std::strtoul(s, nullptr, 10));
  std::printf("seed %u (SKIMDEX_SEED=%u replays it)\n", seed, seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  const LiveIndex::Tuning tuning{3, 8, 0.25};
  const std::vector<std::string> names = {"a", "B", "c.txt", "Dd", "recovery", "z", "中", "e e"};
  for (PathStyle style : {PathStyle::posix, PathStyle::windows}) {
    Tree t(style);
    for (int i = 0; i < 60; ++i) t.fs.addFile(t.p("Bulk/f" + std::to_string(100 + i)), i, kLater);
    LiveIndex live(t.fs, {t.root}, nullptr);
    live.setTuning(tuning);
    if (style == PathStyle::posix) {
      live.apply(ChangeSet::everything(style));
    } else {
      live.adopt(IndexSnapshot::make(scanFolders(t.fs, {t.root})));
    }
    int64_t stamp = kLater;
    int compactions = 0;
    // 60 batches, and more until one was due for compaction (some seeds
    // make none due in 60), so every run also checks a compaction.
    for (int batch = 0; batch < 60 || (compactions == 0 && batch < 600); ++batch) {
      SCOPED_TRACE("batch " + std::to_string(batch) + (style == PathStyle::windows ? " (windows)" : " (posix)"));
      ChangeSet c(style);
      const int ops = 1 + int(rng() % 4);
      for (int op = 0; op < ops; ++op) {
        // What is there now, by path relative to the root.
        const FileIndex now = scanFolders(t.fs, {t.root});
        std::vector<std::string> folders = {""}, files;
        for (size_t i = 0; i < now.entryCount(); ++i) {
          const std::string full = fullPath(now, i, style);
          std::string rel = full.substr(t.root.size() + (paths::isSeparator(style, t.root.back()) ? 0 : 1));
          if (rel.find("proc") != std::string::npos || rel.find("link to") != std::string::npos) continue;
          (now.isDir(i) ? folders : files).push_back(rel);
        }
        auto pick = [&](const std::vector<std::string>& v) { return v[rng() % v.size()]; };
        auto in = [&](const std::string& folder, const std::string& name) {
          return folder.empty() ? name : folder + (style == PathStyle::windows ? "\\" : "/") + name;
        };
        auto up = [&](const std::string& rel) {
          const size_t cut = rel.find_last_of(style == PathStyle::windows ? "\\" : "/");
          return cut == std::string::npos ? std::string() : rel.substr(0, cut);
        };
        auto touch = [&](const std::string& folder) {
          if (!folder.empty()) t.fs.addFolder(t.p(folder), ++stamp);
          t.names(c, folder);
        };
        const std::string folder = pick(folders);
        switch (rng() % 7) {
          case 0:  // a file created or rewritten
            t.fs.addFile(t.p(in(folder, pick(names))), int64_t(rng() % 100), ++stamp);
            touch(folder);
            break;
          case 1:  // a file changed in place
            if (!files.empty()) {
              const std::string f = pick(files);
              t.fs.addFile(t.p(f), int64_t(rng() % 100), ++stamp);
              c.changed(t.p(up(f)));
            }
            break;
          case 2:  // a file removed
            if (!files.empty()) {
              const std::string f = pick(files);
              ASSERT_TRUE(t.fs.remove(t.p(f)).ok());
              touch(up(f));
            }
            break;
          case 3: {  // a folder tree made
            const std::string top = in(folder, pick(names) + (rng() % 2 ? "" : "_new"));
            if (t.fs.exists(t.p(top))) break;
            t.fs.addFile(t.p(in(in(top, pick(names)), "deep")), 1, ++stamp);
            t.fs.addFile(t.p(in(top, "x")), 2, ++stamp);
            touch(folder);
            c.appeared(t.p(top));
            break;
          }
          case 4:  // a folder tree removed
            if (!folder.empty()) {
              t.fs.removeTree(t.p(folder));
              touch(up(folder));
            }
            break;
          default: {  // a folder or file moved, maybe to another folder
            const bool isFolder = rng() % 3 != 0;
            const std::vector<std::string>& from = isFolder ? folders : files;
            const std::string item = from.empty() ? "" : pick(from);
            const std::string to = in(pick(folders), pick(names) + (rng() % 2 ? "" : "_m"));
            if (item.empty() || to.starts_with(item) || t.fs.exists(t.p(to))) break;
            t.rename(c, item, to, isFolder);
            break;
          }
        }
      }
      const LiveIndex::Batch b = live.apply(c);
      EXPECT_FALSE(b.fullWalk);
      expectSameAsFreshScan(t.fs, live);
      if (b.compactDue) {
        ++compactions;
        live.compact();
        expectSameAsFreshScan(t.fs, live);
      }
      const IndexSnapshot& snap = *live.snapshot();
      EXPECT_LE(double(heldEntries(snap)), double(snap.entryCount()) * (1 + tuning.slack) + double(tuning.mergedBlock));
      if (HasFailure()) return;
    }
    EXPECT_GT(compactions, 0) << "the run should have compacted";
  }
}

TEST(ChangeQueueTest, BatchIsDueWhenEventsSettleOrAfterTheLongestDelay) {
  struct Case {
    const char* name;
    std::vector<int64_t> eventTimes;
    int64_t due;
  };
  const Case cases[] = {
      {"one event", {1000}, 1000 + ChangeQueue::kSettleMillis},
      {"a burst settles after its last event", {1000, 1050, 1100}, 1100 + ChangeQueue::kSettleMillis},
      {"a steady stream is cut off",
       {1000, 1100, 1200, 1300, 1400, 1500, 1600, 1700, 1800, 1900, 1950},
       1000 + ChangeQueue::kMaxDelayMillis},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChangeQueue q(PathStyle::posix);
    EXPECT_FALSE(q.dueAt());
    for (int64_t t : c.eventTimes) q.add(FolderEvent{FolderEvent::Kind::changed, "/a", {}}, t);
    EXPECT_EQ(q.dueAt(), c.due);
    const ChangeSet batch = q.take();
    EXPECT_TRUE(batch.mustRead("/a"));
    EXPECT_FALSE(batch.mustRead("/b"));
    EXPECT_FALSE(q.dueAt()) << "taking the batch empties the queue";
  }
}

// Marks follow the folders they were made on through later renames, and a
// folder that is new in the batch has no old listing to borrow.
TEST(ChangeSetTest, MarksAndOrigins) {
  ChangeSet c(PathStyle::posix);
  c.changed("/r/a/x");
  c.appeared("/r/n");
  c.moved("/r/a", "/r/b");      // x's mark goes along
  c.moved("/r/n/sub", "/r/m");  // from inside a new folder
  c.moved("/r/b/y", "/r/c");
  EXPECT_TRUE(c.mustRead("/r/b/x"));
  EXPECT_TRUE(c.mustRead("/r/a/x")) << "marks are kept, extra reading is harmless";
  EXPECT_TRUE(c.mustRead("/r/n/deep/er"));
  EXPECT_TRUE(c.mustRead("/r/m/k"));
  EXPECT_FALSE(c.mustRead("/r/b"));
  EXPECT_FALSE(c.mustRead("/r/nn"));
  EXPECT_EQ(c.origin("/r/b/z"), "/r/a/z");
  EXPECT_EQ(c.origin("/r/c/q"), "/r/a/y/q");
  EXPECT_EQ(c.origin("/r/bb"), "/r/bb");
}

}  // namespace
}  // namespace skimdex
