// The live index over a real tree with the real watcher: after any sequence
// of changes has settled, the index equals a fresh scan.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include "index/live_index.h"
#include "index/scanner.h"
#include "platform/env.h"
#include "support/fixture_tree.h"

namespace skimdex {
namespace {

namespace stdfs = std::filesystem;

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
  LiveTree() : root_(dir_.path() + "/root") {
    stdfs::create_directory(root_);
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
  std::string at(const std::string& rel) const { return root() + "/" + rel; }
  // A folder beside the watched one.
  std::string outside() const { return dir_.path() + "/outside"; }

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
  test::TempDir dir_;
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
      case 1:
        write(d + "/" + name(), rng_() % 100);
        break;
      case 2:
        if (!files.empty()) stdfs::remove(pick(files), ec);
        break;
      case 3:
        if (!files.empty()) write(pick(files), rng_() % 5000);  // size and time
        break;
      case 4:
        if (!files.empty()) tryRename(pick(files), pick(dirs) + "/" + name());
        break;
      case 5: {
        // A tree made faster than any watch can be added to it.
        const std::string top = d + "/" + name();
        if (!stdfs::create_directories(top + "/" + name() + "/" + name(), ec)) break;
        for (const auto& e : stdfs::recursive_directory_iterator(top, ec))
          if (e.is_directory()) write(e.path().string() + "/" + name(), 1);
        break;
      }
      case 6:
        if (d != t_.root()) stdfs::remove_all(d, ec);
        break;
      case 7:
      case 8:
        // Rename in place, or move into another folder (not into itself).
        if (d != t_.root()) {
          const std::string target = (rng_() % 2 ? stdfs::path(d).parent_path().string() : pick(dirs)) + "/" + name();
          if (!target.starts_with(d + "/")) tryRename(d, target);
        }
        break;
      case 9:
        stdfs::create_directory_symlink(pick(dirs), d + "/" + name(), ec);
        break;
      case 10: {
        // An older time on a file or folder.
        const std::string p = rng_() % 2 || files.empty() ? d : pick(files);
        const timespec times[2] = {{0, UTIME_OMIT}, {time_t(1'600'000'000 + rng_() % 1000), 0}};
        ::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW);
        break;
      }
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
    for (const auto& e : stdfs::recursive_directory_iterator(t_.root()))
      if (e.is_directory() && !e.is_symlink()) out.push_back(e.path().string());
    return out;
  }
  std::vector<std::string> filesIn() {
    std::vector<std::string> out;
    for (const auto& e : stdfs::recursive_directory_iterator(t_.root()))
      if (e.is_regular_file() && !e.is_symlink()) out.push_back(e.path().string());
    return out;
  }
  static void write(const std::string& path, size_t bytes) {
    std::error_code ec;
    if (stdfs::is_directory(path, ec)) return;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(bytes, 'x');
  }
  static void tryRename(const std::string& from, const std::string& to) {
    std::error_code ec;
    stdfs::rename(from, to, ec);
  }

  LiveTree& t_;
  std::mt19937 rng_;
};

void expectEqualsFreshScan(LiveTree& t) {
  const FileIndex fresh = t.settle();
  EXPECT_EQ(describe(t.index()), describe(fresh));
}

TEST(LiveIndexPosixTest, RandomChangesSettleToAFreshScan) {
  for (uint32_t seed : {1u, 2u, 3u, 4u, 5u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    LiveTree t;
    stdfs::create_directories(t.at("one/two"));
    stdfs::create_directories(t.at("three"));
    std::ofstream(t.at("one/f.txt")) << "hello";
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
TEST(LiveIndexPosixTest, ScriptedChangesSettleToAFreshScan) {
  struct Case {
    const char* name;
    std::function<void(LiveTree&)> change;
  };
  auto write = [](const std::string& path, const std::string& text) { std::ofstream(path) << text; };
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
       }},
      {"folder moved out of the tree and back under another name",
       [&](LiveTree& t) {
         stdfs::rename(t.at("p/src"), t.outside());
         write(t.outside() + "/util/while-out.h", "x");
         stdfs::rename(t.outside(), t.at("p/back"));
       }},
      {"folder renamed to a skipped name and changed there",
       [&](LiveTree& t) {
         stdfs::rename(t.at("p/docs"), t.at("p/Recovery"));
         write(t.at("p/Recovery/hidden.txt"), "h");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LiveTree t;
    stdfs::create_directories(t.at("p/src/util"));
    stdfs::create_directories(t.at("p/docs"));
    write(t.at("p/src/main.cpp"), "main");
    write(t.at("p/src/util/x.h"), "x");
    write(t.at("p/docs/readme.md"), "readme");
    t.start();
    c.change(t);
    expectEqualsFreshScan(t);
    // The watches followed: a change anywhere now is seen as well.
    for (const auto& e : stdfs::recursive_directory_iterator(t.root()))
      if (e.is_directory()) write(e.path().string() + "/after.txt", "a");
    expectEqualsFreshScan(t);
  }
}

TEST(LiveIndexPosixTest, OverflowRescansAndCatchesUpWithLostChanges) {
  LiveTree t;
  stdfs::create_directories(t.at("keep/deep"));
  std::ofstream(t.at("keep/deep/old.txt")) << "x";
  t.start();
  t.loseEvents();
  Mutator m(t, 42);
  for (int i = 0; i < 40; ++i) m.step();
  stdfs::create_directories(t.at("after/overflow"));
  t.overflow();
  expectEqualsFreshScan(t);
  // Folders made while events were lost are watched after the rescan.
  std::ofstream(t.at("after/overflow/new.txt")) << "y";
  expectEqualsFreshScan(t);
}

}  // namespace
}  // namespace skimdex
