// The live index over a real tree with the real watcher (inotify on Linux,
// ReadDirectoryChangesW on Windows and under Wine): after any sequence of
// changes has settled, the index equals a fresh scan.
//
// Under Wine a renamed or moved folder goes on reporting under its old path
// (platform/watch.h, Backends), so there folders are not renamed by the
// random changes, and the scripted renames are not followed by changes
// inside the renamed folder.
#if defined(_WIN32)
#include "support/wine.h"  // windows.h
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <thread>

#include "base/paths.h"
#include "index/live_index.h"
#include "index/scanner.h"
#include "platform/env.h"
#include "support/fixture_tree.h"
#include "support/wine.h"

namespace skimdex {
namespace {

namespace stdfs = std::filesystem;
using test::u8path;

constexpr PathStyle kStyle = PathStyle::native;

std::string join(const std::string& dir, const std::string& name) { return paths::join(kStyle, dir, name); }
std::string str(const stdfs::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

// Sets a file's or folder's time of last write to `seconds` after 1970.
void setWriteTime(const std::string& path, int64_t seconds) {
#if defined(_WIN32)
  const HANDLE h = CreateFileW(u8path(path).c_str(), FILE_WRITE_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  const uint64_t ticks = uint64_t(seconds + 11'644'473'600) * 10'000'000;  // since 1601, in 100 ns
  const FILETIME t{DWORD(ticks), DWORD(ticks >> 32)};
  SetFileTime(h, nullptr, nullptr, &t);
  CloseHandle(h);
#else
  const timespec times[2] = {{0, UTIME_OMIT}, {time_t(seconds), 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
#endif
}

std::vector<std::string> describe(const FileIndex& idx) {
  std::vector<std::string> out;
  for (size_t i = 0; i < idx.Dirs().size(); ++i) out.push_back("dir " + std::string(idx.Dirs()[i]));
  for (size_t i = 0; i < idx.entryCount(); ++i) {
    const Entry e = idx.Entries()[i];
    out.push_back(fullPath(idx, i) + (e.IsDir ? " dir" : "") + " size=" + std::to_string(e.Size) +
                  " mod=" + std::to_string(e.Mod));
  }
  return out;
}

// Watches a temporary tree and applies batches as they fall due, as a
// program keeping an index current would.
class LiveTree {
 public:
  LiveTree() : root_(dir_ / "root") {
    stdfs::create_directory(u8path(root_));
    auto w = startFolderWatcher([this](const FolderEvent& e) {
      if (drop_) return;
      lastEvent_ = nowMillis();
      queue_.add(e, nowMillis());
    });
    if (!w) throw std::runtime_error(w.error().text);
    watcher_ = std::move(*w);
  }
  ~LiveTree() { watcher_.reset(); }

  const std::string& root() const { return root_; }
  std::string at(const std::string& rel) const { return join(root(), rel); }
  // A folder beside the watched one.
  std::string outside() const { return dir_ / "outside"; }

  void start() {
    live_ = std::make_unique<LiveIndex>(realFileSystem(), std::vector<std::string>{root()}, watcher_.get());
    live_->apply(ChangeSet::everything());
  }
  // Applies the pending batch if it is due.
  void pump() {
    const auto due = queue_.dueAt();
    if (due && nowMillis() >= *due) live_->apply(queue_.take());
  }
  // Applies batches until none is pending, no event came for a while and
  // the index equals a fresh scan, or a generous deadline passes (events
  // may be late on a busy machine). Returns the last fresh scan.
  FileIndex settle() {
    const int64_t start = nowMillis(), deadline = start + 60'000;
    for (;;) {
      pump();
      const bool quiet = !queue_.dueAt() && nowMillis() - std::max<int64_t>(lastEvent_, start) > 300;
      if (quiet) {
        FileIndex fresh = scanFolders(realFileSystem(), {root()});
        if (describe(fresh) == describe(index()) || nowMillis() > deadline) return fresh;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // Events are lost from now on (until `overflow`), as when the system's queue overflows.
  void loseEvents() { drop_ = true; }
  void overflow() {
    drop_ = false;
    queue_.add(FolderEvent{FolderEvent::Kind::overflow, {}, {}}, nowMillis());
  }
  const FileIndex& index() const { return live_->index(); }

 private:
  test::TempDir dir_{test::TempDir::kKeptUnderWine};
  const std::string root_;
  ChangeQueue queue_;
  std::atomic<bool> drop_{false};
  std::atomic<int64_t> lastEvent_{0};
  std::unique_ptr<FolderWatcher> watcher_;
  std::unique_ptr<LiveIndex> live_;
};

// Random changes of every kind the watcher must follow, on a small tree so
// that they often hit the same folders.
class Mutator {
 public:
  Mutator(LiveTree& t, uint32_t seed) : t_(t), rng_(seed) {}

  void step() {
    const std::vector<std::string> dirs = folders();
    const std::vector<std::string> files = filesIn();
    const std::string d = pick(dirs);
    std::error_code ec;  // a name already taken makes a step do nothing: fine
    switch (rng_() % 11) {
      case 0:
      case 1: write(join(d, name()), rng_() % 100); break;
      case 2:
        if (!files.empty()) stdfs::remove(u8path(pick(files)), ec);
        break;
      case 3:
        if (!files.empty()) write(pick(files), rng_() % 5000);  // size and time
        break;
      case 4:
        if (!files.empty()) tryRename(pick(files), join(pick(dirs), name()));
        break;
      case 5: {
        // A tree made faster than any watch can be added to it.
        const std::string top = join(d, name());
        if (!stdfs::create_directories(u8path(join(join(top, name()), name())), ec)) break;
        for (const auto& e : stdfs::recursive_directory_iterator(u8path(top), ec))
          if (e.is_directory()) write(join(str(e.path()), name()), 1);
        break;
      }
      case 6:
        if (d != t_.root()) stdfs::remove_all(u8path(d), ec);
        break;
      case 7:
      case 8:
        // Rename in place, or move into another folder (not into itself).
        if (d != t_.root() && renamesFolders_) {
          const std::string target = join(rng_() % 2 ? paths::parent(kStyle, d) : pick(dirs), name());
          if (!target.starts_with(d + paths::separator(kStyle))) tryRename(d, target);
        }
        break;
      case 9: stdfs::create_directory_symlink(u8path(pick(dirs)), u8path(join(d, name())), ec); break;
      case 10:
        // An older time on a file or folder.
        setWriteTime(rng_() % 2 || files.empty() ? d : pick(files), 1'600'000'000 + rng_() % 1000);
        break;
    }
  }

 private:
  std::string name() {
    static const char* const kNames[] = {"a", "B", "c.txt", "Da", "e f", "照", "Recovery", "x.bin", "y"};
    return kNames[rng_() % std::size(kNames)];
  }
  template <class V>
  const typename V::value_type& pick(const V& v) {
    return v[rng_() % v.size()];
  }
  std::vector<std::string> folders() {
    std::vector<std::string> out{t_.root()};
    for (const auto& e : stdfs::recursive_directory_iterator(u8path(t_.root())))
      if (e.is_directory() && !e.is_symlink()) out.push_back(str(e.path()));
    return out;
  }
  std::vector<std::string> filesIn() {
    std::vector<std::string> out;
    for (const auto& e : stdfs::recursive_directory_iterator(u8path(t_.root())))
      if (e.is_regular_file() && !e.is_symlink()) out.push_back(str(e.path()));
    return out;
  }
  static void write(const std::string& path, size_t bytes) {
    std::error_code ec;
    if (stdfs::is_directory(u8path(path), ec)) return;
    std::ofstream(u8path(path), std::ios::binary | std::ios::trunc) << std::string(bytes, 'x');
  }
  static void tryRename(const std::string& from, const std::string& to) {
    std::error_code ec;
    stdfs::rename(u8path(from), u8path(to), ec);
  }

  LiveTree& t_;
  std::mt19937 rng_;
  const bool renamesFolders_ = !test::runningUnderWine();
};

// Wine keeps records of the folders below a closed watch, and a new folder
// that reuses such a folder's inode number is then never watched; so every
// tree of a test, and its watcher, is kept to the test's end (and under Wine
// the trees beyond it, test::TempDir::kKeptUnderWine).
using Trees = std::vector<std::unique_ptr<LiveTree>>;

void expectEqualsFreshScan(LiveTree& t) {
  const FileIndex fresh = t.settle();
  EXPECT_EQ(describe(t.index()), describe(fresh));
}

TEST(LiveIndexWatchTest, RandomChangesSettleToAFreshScan) {
  Trees trees;
  for (uint32_t seed : {1u, 2u, 3u, 4u, 5u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    LiveTree& t = *trees.emplace_back(std::make_unique<LiveTree>());
    stdfs::create_directories(t.at("one/two"));
    stdfs::create_directories(t.at("three"));
    std::ofstream(u8path(t.at("one/f.txt"))) << "hello";
    t.start();
    Mutator m(t, seed);
    for (int i = 0; i < 80; ++i) {
      m.step();
      // Now and then a pause long enough for a batch to be applied midway.
      if (i % 20 == 19) std::this_thread::sleep_for(std::chrono::milliseconds(200));
      t.pump();
    }
    expectEqualsFreshScan(t);
    if (HasFailure()) return;
  }
}

// Sequences that random changes hit only rarely, each done faster than a
// batch settles.
TEST(LiveIndexWatchTest, ScriptedChangesSettleToAFreshScan) {
  struct Case {
    const char* name;
    std::function<void(LiveTree&)> change;
    bool changesInsideRenamedFolder = false;
  };
  auto write = [](const std::string& path, const std::string& text) { std::ofstream(u8path(path)) << text; };
  const Case cases[] = {
      {"tree moved out, then made again under its old names",
       [&](LiveTree& t) {
         stdfs::rename(t.at("p"), t.outside());
         stdfs::create_directories(t.at("p/src/util"));
         write(t.at("p/src/util/new.h"), "n");
       }},
      {"two folders swapped",
       [](LiveTree& t) {
         stdfs::rename(t.at("p/src"), t.at("p/tmp"));
         stdfs::rename(t.at("p/docs"), t.at("p/src"));
         stdfs::rename(t.at("p/tmp"), t.at("p/docs"));
       }},
      {"folder renamed, then changed inside",
       [&](LiveTree& t) {
         stdfs::rename(t.at("p"), t.at("q"));
         write(t.at("q/src/util/late.h"), "late");
         stdfs::remove(t.at("q/docs/readme.md"));
       },
       true},
      {"folder moved out of the tree and back under another name",
       [&](LiveTree& t) {
         stdfs::rename(t.at("p/src"), t.outside());
         write(join(t.outside(), "util/while-out.h"), "x");
         stdfs::rename(t.outside(), t.at("p/back"));
       }},
      {"folder renamed to a skipped name and changed there",
       [&](LiveTree& t) {
         stdfs::rename(t.at("p/docs"), t.at("p/Recovery"));
         write(t.at("p/Recovery/hidden.txt"), "h");
       }},
  };
  const bool wine = test::runningUnderWine();
  Trees trees;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (wine && c.changesInsideRenamedFolder) {
      std::printf("skipped under Wine: %s\n", c.name);
      continue;
    }
    LiveTree& t = *trees.emplace_back(std::make_unique<LiveTree>());
    stdfs::create_directories(t.at("p/src/util"));
    stdfs::create_directories(t.at("p/docs"));
    write(t.at("p/src/main.cpp"), "main");
    write(t.at("p/src/util/x.h"), "x");
    write(t.at("p/docs/readme.md"), "readme");
    t.start();
    c.change(t);
    expectEqualsFreshScan(t);
    if (wine) continue;  // every case renamed a folder
    // The watches followed: a change anywhere now is seen as well.
    for (const auto& e : stdfs::recursive_directory_iterator(u8path(t.root())))
      if (e.is_directory()) write(join(str(e.path()), "after.txt"), "a");
    expectEqualsFreshScan(t);
  }
}

TEST(LiveIndexWatchTest, OverflowRescansAndCatchesUpWithLostChanges) {
  LiveTree t;
  stdfs::create_directories(t.at("keep/deep"));
  std::ofstream(u8path(t.at("keep/deep/old.txt"))) << "x";
  t.start();
  t.loseEvents();
  Mutator m(t, 42);
  for (int i = 0; i < 40; ++i) m.step();
  stdfs::create_directories(t.at("after/overflow"));
  t.overflow();
  expectEqualsFreshScan(t);
  // Folders made while events were lost are watched after the rescan.
  std::ofstream(u8path(t.at("after/overflow/new.txt"))) << "y";
  expectEqualsFreshScan(t);
}

}  // namespace
}  // namespace skimdex
