#include "index/scanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#if defined(__linux__)
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include "platform/env.h"
#include "platform/forwarding_fs.h"
#include "platform/priority.h"
#include "support/fixture_tree.h"
#include "support/index_records.h"
#include "support/mem_fs.h"

namespace skimdex {
namespace {

using test::MemFs;
using test::Rec;
using test::records;

std::vector<std::string> paths(const FileIndex& idx, PathStyle style) {
  std::vector<std::string> out;
  for (const Rec& r : records(idx, style)) out.push_back(r.path);
  return out;
}

std::vector<std::string> dirs(const FileIndex& idx) {
  std::vector<std::string> out;
  for (size_t i = 0; i < idx.Dirs().size(); ++i) out.emplace_back(idx.Dirs()[i]);
  return out;
}

// What every scan must give, whatever the tree: each Dir in range and used,
// no path twice, Dirs in first-use order, folders without a size.
void expectInvariants(const FileIndex& idx) {
  std::set<std::string> seen;
  for (const std::string& d : dirs(idx)) EXPECT_TRUE(seen.insert(d).second) << "twice in Dirs: " << d;
  uint32_t nextNew = 0;
  for (size_t i = 0; i < idx.entryCount(); ++i) {
    const Entry e = idx.Entries()[i];
    ASSERT_LT(e.Dir, idx.Dirs().size());
    ASSERT_LE(e.Dir, nextNew) << "Dirs not in first-use order at entry " << i;
    if (e.Dir == nextNew) ++nextNew;
    if (e.IsDir) {
      EXPECT_EQ(e.Size, 0) << e.Name;
    }
  }
  EXPECT_EQ(nextNew, idx.Dirs().size()) << "a Dirs element that no entry uses";
}

FileIndex scan(MemFs& fs, const std::vector<std::string>& folders) {
  FileIndex idx = scanFolders(fs, folders);
  expectInvariants(idx);
  return idx;
}

std::string styled(PathStyle style, const std::string& root, const std::string& rel) {
  std::string r = rel;
  if (style == PathStyle::windows)
    for (char& c : r)
      if (c == '/') c = '\\';
  return paths::join(style, root, r);
}

// The shared fixture under both rule sets: order, details, Dirs, and which
// folders were listed at all.
TEST(ScannerTest, FixtureTreeInBothStyles) {
  struct Case {
    const char* name;
    PathStyle style;
    std::string root;
  };
  const Case cases[] = {
      {"windows", PathStyle::windows, "C:\\Users\\me"},
      {"posix", PathStyle::posix, "/home/me"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemFs fs(c.style);
    test::addFixtureTree(fs, c.root);
    const FileIndex idx = scan(fs, {c.root});

    std::vector<Rec> want;
    for (const auto& s : test::fixtureScanOrder()) {
      Rec r{styled(c.style, c.root, s.path), s.isDir, 0, 0};
      for (const auto& it : test::fixtureItems())
        if (it.path == s.path) r.size = it.size, r.mod = it.mod;
      want.push_back(r);
    }
    EXPECT_EQ(records(idx, c.style), want);
    EXPECT_EQ(dirs(idx),
              (std::vector<std::string>{c.root, styled(c.style, c.root, "Documents"),
                                        styled(c.style, c.root, "Documents/照片"), styled(c.style, c.root, "Music")}));
    // The link and the skipped folder are never listed; the empty folder is;
    // each folder once. Folders may be listed ahead, so in any order.
    std::vector<std::string> listed = fs.listCalls();
    std::vector<std::string> wantListed = {c.root,
                                           styled(c.style, c.root, "Documents"),
                                           styled(c.style, c.root, "Documents/照片"),
                                           styled(c.style, c.root, "Empty Folder"),
                                           styled(c.style, c.root, "Music"),
                                           styled(c.style, c.root, "Zeta")};
    std::sort(listed.begin(), listed.end());
    std::sort(wantListed.begin(), wantListed.end());
    EXPECT_EQ(listed, wantListed);
  }
}

TEST(ScannerTest, SiblingsInByteOrderAndSubtreesInPreOrder) {
  MemFs fs(PathStyle::windows);
  fs.addFile("C:\\r\\a.txt");
  fs.addFolder("C:\\r\\Zeta");
  fs.addFile("C:\\r\\Zeta\\z2");
  fs.addFolder("C:\\r\\Zeta\\Inner");
  fs.addFile("C:\\r\\Zeta\\Inner\\deep");
  fs.addFile("C:\\r\\Zeta\\z1");
  fs.addFile("C:\\r\\B.txt");
  fs.addFile("C:\\r\\Ärger");
  fs.addFile("C:\\r\\~tilde");
  const FileIndex idx = scan(fs, {"C:\\r"});
  EXPECT_EQ(paths(idx, PathStyle::windows),
            (std::vector<std::string>{"C:\\r\\B.txt", "C:\\r\\Zeta", "C:\\r\\Zeta\\Inner", "C:\\r\\Zeta\\Inner\\deep",
                                      "C:\\r\\Zeta\\z1", "C:\\r\\Zeta\\z2", "C:\\r\\a.txt", "C:\\r\\~tilde",
                                      "C:\\r\\Ärger"}));
  EXPECT_EQ(dirs(idx), (std::vector<std::string>{"C:\\r", "C:\\r\\Zeta", "C:\\r\\Zeta\\Inner"}));
}

TEST(ScannerTest, SkippedFolderNames) {
  MemFs fs(PathStyle::windows);
  const std::string skipped[] = {
      "D:\\Recovery\\$Recycle.Bin",
      "D:\\Recovery\\sub\\SYSTEM VOLUME INFORMATION",
      "D:\\Recovery\\sub\\$Windows.~BT",
      "D:\\Recovery\\$windows.~ws",
      "D:\\Recovery\\sub\\deeper\\RECOVERY",
      // U+0130 lower-cases to a plain i, so this name is skipped too.
      "D:\\Recovery\\System Volume \xC4\xB0nformation",
  };
  for (const std::string& s : skipped) fs.addFile(s + "\\inside.txt");
  const std::string kept[] = {
      "D:\\Recovery\\recovery",          // a file of that name
      "D:\\Recovery\\Recovery2",         // a folder of a longer name
      "D:\\Recovery\\$Recycle.Bin.txt",  // a file
  };
  fs.addFile(kept[0]);
  fs.addFolder(kept[1]);
  fs.addFile(kept[2]);
  fs.addLink("D:\\Recovery\\sub\\recovery link", "D:\\Recovery\\sub\\deeper\\RECOVERY");
  fs.addLink("D:\\Recovery\\sub\\Recovery", "D:\\Recovery\\sub\\deeper\\RECOVERY");

  const FileIndex idx = scan(fs, {"D:\\Recovery"});
  EXPECT_EQ(paths(idx, PathStyle::windows),
            (std::vector<std::string>{"D:\\Recovery\\$Recycle.Bin.txt", "D:\\Recovery\\Recovery2",
                                      "D:\\Recovery\\recovery", "D:\\Recovery\\sub", "D:\\Recovery\\sub\\Recovery",
                                      "D:\\Recovery\\sub\\deeper", "D:\\Recovery\\sub\\recovery link"}));
  for (const std::string& s : skipped)
    for (const std::string& listed : fs.listCalls()) EXPECT_NE(listed, s);
}

TEST(ScannerTest, LinksPlaceholdersAndPseudoFolders) {
  MemFs fs(PathStyle::windows);
  fs.addFile("C:\\Users\\me\\Real\\f.txt", 3, 7);
  fs.addLink("C:\\Users\\me\\Application Data", "C:\\Users\\me\\Real");  // a junction
  fs.addLink("C:\\Users\\me\\broken", "C:\\nowhere");
  fs.addPlaceholderFolder("C:\\Users\\me\\Cloud", 11);
  fs.addFile("C:\\Users\\me\\Cloud\\synced.doc", 9, 12);
  fs.addPseudoFolder("C:\\Users\\me\\proc");
  fs.addFile("C:\\Users\\me\\proc\\cpuinfo", 1);
  const FileIndex idx = scan(fs, {"C:\\Users\\me"});
  EXPECT_EQ(records(idx, PathStyle::windows), (std::vector<Rec>{{"C:\\Users\\me\\Application Data", false, 0, 0},
                                                                {"C:\\Users\\me\\Cloud", true, 0, 11},
                                                                {"C:\\Users\\me\\Cloud\\synced.doc", false, 9, 12},
                                                                {"C:\\Users\\me\\Real", true, 0, 0},
                                                                {"C:\\Users\\me\\Real\\f.txt", false, 3, 7},
                                                                {"C:\\Users\\me\\broken", false, 0, 0},
                                                                {"C:\\Users\\me\\proc", true, 0, 0}}));
  for (const std::string& listed : fs.listCalls()) {
    EXPECT_NE(listed, "C:\\Users\\me\\Application Data");
    EXPECT_NE(listed, "C:\\Users\\me\\proc");
  }
}

TEST(ScannerTest, ConfiguredRootsThatContributeNothing) {
  struct Case {
    const char* name;
    std::string root;
  };
  MemFs fs(PathStyle::windows);
  fs.addFile("C:\\Target\\f.txt");
  fs.addLink("C:\\Linked", "C:\\Target");
  fs.addFile("C:\\file.txt");
  fs.addFile("C:\\Denied\\secret.txt");
  fs.failListing("C:\\Denied");
  fs.addPseudoFolder("C:\\Pseudo");
  fs.addFile("C:\\Pseudo\\x");
  const Case cases[] = {
      {"link to a folder", "C:\\Linked"},
      {"missing", "C:\\Missing"},
      {"a file", "C:\\file.txt"},
      {"listing fails", "C:\\Denied"},
      {"pseudo file system", "C:\\Pseudo"},
      {"empty path names the working folder, absent here", ""},
      {"a NUL after an existing folder", std::string("C:\\Target\0x", 11)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FileIndex idx = scan(fs, {c.root});
    EXPECT_EQ(idx.entryCount(), 0u);
    EXPECT_EQ(idx.Dirs().size(), 0u);
  }
}

TEST(ScannerTest, FailuresInsideTheTree) {
  MemFs fs(PathStyle::windows);
  fs.addFile("C:\\r\\Denied\\read-before-failure.txt");
  fs.failListing("C:\\r\\Denied");
  fs.addFile("C:\\r\\Gone\\x.txt");
  fs.vanishOnList("C:\\r\\Gone");
  fs.addFile("C:\\r\\blurred.bin", 100, 5);
  fs.failDetails("C:\\r\\blurred.bin");
  fs.addFolder("C:\\r\\blurred dir", 6);
  fs.failDetails("C:\\r\\blurred dir");
  fs.addFile("C:\\r\\blurred dir\\ok.txt", 1, 2);
  fs.addFile("C:\\r\\z.txt", 3, 4);
  const FileIndex idx = scan(fs, {"C:\\r"});
  EXPECT_EQ(records(idx, PathStyle::windows), (std::vector<Rec>{{"C:\\r\\Denied", true, 0, 0},
                                                                {"C:\\r\\Gone", true, 0, 0},
                                                                {"C:\\r\\blurred dir", true, 0, 0},
                                                                {"C:\\r\\blurred dir\\ok.txt", false, 1, 2},
                                                                {"C:\\r\\blurred.bin", false, 0, 0},
                                                                {"C:\\r\\z.txt", false, 3, 4}}));
}

TEST(ScannerTest, RootsAndTheirDirs) {
  struct Case {
    const char* name;
    PathStyle style;
    std::string folder;  // as configured
    std::string item;    // created beneath it
    std::string wantDir;
    std::string wantPath;
  };
  const Case cases[] = {
      {"drive root", PathStyle::windows, "C:\\", "C:\\Windows", "C:\\", "C:\\Windows"},
      {"drive root with a slash", PathStyle::windows, "C:/", "C:\\Windows", "C:\\", "C:\\Windows"},
      {"share root", PathStyle::windows, "\\\\server\\share\\", "\\\\server\\share\\a.txt", "\\\\server\\share\\",
       "\\\\server\\share\\a.txt"},
      {"share root without separator", PathStyle::windows, "\\\\server\\share", "\\\\server\\share\\a.txt",
       "\\\\server\\share\\", "\\\\server\\share\\a.txt"},
      {"final separator dropped", PathStyle::windows, "C:\\Data\\", "C:\\Data\\a.txt", "C:\\Data", "C:\\Data\\a.txt"},
      {"forward slashes", PathStyle::windows, "C:/Data//x/..", "C:\\Data\\a.txt", "C:\\Data", "C:\\Data\\a.txt"},
      {"posix root", PathStyle::posix, "/", "/etc", "/", "/etc"},
      {"posix folder", PathStyle::posix, "/home/me/", "/home/me/a", "/home/me", "/home/me/a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemFs fs(c.style);
    fs.addFile(c.item);
    const FileIndex idx = scan(fs, {c.folder});
    ASSERT_EQ(idx.entryCount(), 1u);
    EXPECT_EQ(dirs(idx), std::vector<std::string>{c.wantDir});
    EXPECT_EQ(fullPath(idx, 0, c.style), c.wantPath);
  }
}

TEST(ScannerTest, DriveRootSkipsSystemFolders) {
  MemFs fs(PathStyle::windows);
  fs.addFile("C:\\$Recycle.Bin\\S-1-5\\x");
  fs.addFile("C:\\System Volume Information\\tracking.log");
  fs.addFile("C:\\Windows\\notepad.exe", 10, 20);
  fs.addLink("C:\\Documents and Settings", "C:\\Users");
  fs.addFolder("C:\\Users");
  const FileIndex idx = scan(fs, {"C:\\"});
  EXPECT_EQ(records(idx, PathStyle::windows), (std::vector<Rec>{{"C:\\Documents and Settings", false, 0, 0},
                                                                {"C:\\Users", true, 0, 0},
                                                                {"C:\\Windows", true, 0, 0},
                                                                {"C:\\Windows\\notepad.exe", false, 10, 20}}));
  EXPECT_EQ(dirs(idx), (std::vector<std::string>{"C:\\", "C:\\Windows"}));
}

TEST(ScannerTest, OverlappingRootsGiveDuplicateEntriesSharingDirs) {
  MemFs fs(PathStyle::windows);
  fs.addFile("C:\\Users\\me\\a.txt");
  fs.addFile("C:\\top.txt");
  fs.addFile("D:\\b.txt");
  const FileIndex idx = scan(fs, {"C:\\", "D:\\", "C:\\Users", "C:\\Users\\"});
  EXPECT_EQ(
      paths(idx, PathStyle::windows),
      (std::vector<std::string>{"C:\\Users", "C:\\Users\\me", "C:\\Users\\me\\a.txt", "C:\\top.txt", "D:\\b.txt",
                                "C:\\Users\\me", "C:\\Users\\me\\a.txt", "C:\\Users\\me", "C:\\Users\\me\\a.txt"}));
  EXPECT_EQ(dirs(idx), (std::vector<std::string>{"C:\\", "C:\\Users", "C:\\Users\\me", "D:\\"}));
}

TEST(ScannerTest, ProgressEvery2000AndOnceAtTheEnd) {
  struct Case {
    const char* name;
    int items;
    std::vector<int64_t> calls;
  };
  const Case cases[] = {
      {"no folders", -1, {0}},
      {"empty folder", 0, {0}},
      {"just under", 1999, {1999}},
      {"exactly one step", 2000, {2000, 2000}},
      {"exactly two steps", 4000, {2000, 4000, 4000}},
      {"between", 4001, {2000, 4000, 4001}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemFs fs(PathStyle::posix);
    fs.addFolder("/r");
    // Spread over two roots and a subfolder: the count runs on across them.
    if (c.items > 0) fs.addFolder("/r/sub");
    for (int i = 1; i < c.items; ++i) fs.addFile((i % 2 ? "/r/sub/f" : "/r2/f") + std::to_string(i));
    std::vector<int64_t> calls;
    const int64_t before = nowSeconds();
    const std::vector<std::string> folders = c.items < 0 ? std::vector<std::string>{}
                                                         : std::vector<std::string>{"/r", "/r2"};
    FileIndex idx = scanFolders(fs, folders, [&](int64_t n) { calls.push_back(n); });
    EXPECT_EQ(calls, c.calls);
    EXPECT_GE(idx.BuiltAt, before);
    EXPECT_LE(idx.BuiltAt, nowSeconds());
    if (c.items <= 0) {
      EXPECT_EQ(idx.entryCount(), 0u);
      EXPECT_EQ(idx.Dirs().size(), 0u);
    }
  }
}

// A chain far deeper than any call stack allows for a recursive walk.
TEST(ScannerTest, TenThousandDeepTree) {
  constexpr int kDepth = 10'000;
  MemFs fs(PathStyle::posix);
  std::string p = "/r";
  for (int i = 0; i < kDepth; ++i) {
    p += "/d";
    fs.addFolder(p);
  }
  fs.addFile(p + "/leaf");
  fs.addFile("/r/z");
  const FileIndex idx = scanFolders(fs, {"/r"});
  ASSERT_EQ(idx.entryCount(), size_t(kDepth + 2));
  EXPECT_EQ(idx.Dirs().size(), size_t(kDepth + 1));
  EXPECT_EQ(fullPath(idx, kDepth, PathStyle::posix), p + "/leaf");
  EXPECT_EQ(fullPath(idx, kDepth + 1, PathStyle::posix), "/r/z");
  EXPECT_EQ(idx.Dirs()[kDepth], p);
  EXPECT_TRUE(idx.valid());
}

// Deep and long paths are listed relative to held folders, a bounded number
// at a time, so a deep tree cannot run the process out of descriptors.
TEST(ScannerTest, DeepLongPathsHoldABoundedNumberOfFolders) {
  constexpr int kDepth = 1000;
  const std::string name(100, 'n');
  MemFs fs(PathStyle::posix);
  std::string p = "/r";
  for (int i = 0; i < kDepth; ++i) {
    p += "/" + name;
    fs.addFolder(p);
    fs.addFile(p + "/f");
  }
  const FileIndex idx = scanFolders(fs, {"/r"});
  ASSERT_EQ(idx.entryCount(), size_t(2 * kDepth));
  EXPECT_EQ(fullPath(idx, 2 * kDepth - 1, PathStyle::posix), p + "/f");
  EXPECT_GT(fs.peakHeldFolders(), 1u);
  EXPECT_LE(fs.peakHeldFolders(), 64u);
}

// A file system over a MemFs that answers listings as a loaded system might
// for several threads: some slowly, in the system's (here: reversed) order,
// finishing out of the order they were asked in. It records what the walk
// cannot see: the order listings finished, and on which thread each ran.
class SlowFs : public ForwardingFileSystem {
 public:
  explicit SlowFs(MemFs& mem) : ForwardingFileSystem(mem) {}

  // Listings of folders whose name ends in a digit d take (9 - d) ms, so of
  // siblings listed at once the later ones finish first.
  static std::chrono::milliseconds delayFor(const std::string& rel) {
    const char last = rel.empty() ? 'x' : rel.back();
    return std::chrono::milliseconds(last >= '0' && last <= '9' ? 9 - (last - '0') : 0);
  }

  // Called on the listing thread before each listing is read; may block.
  std::function<void(const std::string&)> beforeListing;

  struct Listed {
    std::string rel;
    std::thread::id thread;
    bool background = false;  // a BackgroundPriority scope lived on the thread
    int nice = 0;             // Linux: the thread's own nice value
  };
  std::vector<Listed> finished() const {
    std::lock_guard lock(mu_);
    return finished_;
  }

  Expected<std::vector<DirItem>> list(const std::string& path) override { return listAt(nullptr, path); }
  Expected<std::vector<DirItem>> listAt(const HeldFolder* base, const std::string& rel) override {
    if (beforeListing) beforeListing(rel);
    std::this_thread::sleep_for(delayFor(rel));
    Expected<std::vector<DirItem>> r = inner().listAt(base, rel);
    if (r) std::reverse(r->begin(), r->end());
    Listed l{rel, std::this_thread::get_id(), BackgroundPriority::active(), 0};
#if defined(__linux__)
    l.nice = ::getpriority(PRIO_PROCESS, id_t(::syscall(SYS_gettid)));
#endif
    std::lock_guard lock(mu_);
    finished_.push_back(std::move(l));
    return r;
  }

 private:
  mutable std::mutex mu_;
  std::vector<Listed> finished_;
};

// Siblings by the ten, two levels deep, with the faults a scan meets inside
// a tree, so helpers list many folders at once and some fail.
void addWideTree(MemFs& fs, const std::string& root) {
  for (int i = 0; i < 10; ++i) {
    const std::string d = root + "/d" + std::to_string(i);
    fs.addFile(d + ".txt", i, i);
    for (int j = 0; j < 10; ++j) {
      const std::string e = d + "/e" + std::to_string(j);
      fs.addFile(e + "/f", i * 10 + j, j);
      fs.addFile(d + "/g" + std::to_string(j), j, i);
    }
  }
  fs.failListing(root + "/d3/e5");
  fs.vanishOnList(root + "/d7");
  fs.addLink(root + "/d4/link", root + "/d5");
  fs.addFolder(root + "/d6/$RECYCLE.BIN/x");
  fs.addPseudoFolder(root + "/d8/proc");
}

// Helpers finish listings out of order; the walk still records what one
// thread would, in the same order, with the same Dirs.
TEST(ScannerThreadsTest, ResultDoesNotDependOnTheThreadCount) {
  MemFs mem(PathStyle::posix);
  addWideTree(mem, "/r");
  test::addFixtureTree(mem, "/home/me");
  const std::vector<std::string> folders = {"/r", "/home/me", "/r/d2"};
  const auto finishOrder = [](const SlowFs& fs) {
    std::vector<std::string> order;
    for (const SlowFs::Listed& l : fs.finished()) order.push_back(l.rel);
    return order;
  };
  SlowFs alone(mem);
  const FileIndex one = scanFolders(alone, folders, {}, {}, 1);
  expectInvariants(one);
  ASSERT_GT(one.entryCount(), 300u);
  for (int threads : {2, 3, 4, 16}) {
    SCOPED_TRACE(threads);
    SlowFs fs(mem);
    const FileIndex idx = scanFolders(fs, folders, {}, {}, threads);
    EXPECT_EQ(records(idx, PathStyle::posix), records(one, PathStyle::posix));
    EXPECT_EQ(dirs(idx), dirs(one));
    // The fixture did its part: helpers listed, and finished out of order.
    std::set<std::thread::id> listers;
    for (const SlowFs::Listed& l : fs.finished()) listers.insert(l.thread);
    EXPECT_GT(listers.size(), 1u);
    EXPECT_NE(finishOrder(fs), finishOrder(alone));
  }
}

// Helpers follow the tree down by themselves, so they must enter by the
// walk's rules: a skipped name, a link, a pseudo file system and an excluded
// folder are never listed (a listed folder is a watched one in the live
// index), and no folder is listed twice, whichever thread gets there first.
TEST(ScannerThreadsTest, HelpersListExactlyWhatTheWalkEnters) {
  MemFs mem(PathStyle::posix);
  addWideTree(mem, "/r");
  mem.addFolder("/r/d2/e4/node_modules/deep");
  const Exclusions rules(PathStyle::posix, {"e7", "/r/d9/e2", "node_modules"});
  const auto listedRels = [](const SlowFs& fs) {
    std::multiset<std::string> rels;
    for (const SlowFs::Listed& l : fs.finished()) rels.insert(l.rel);
    return rels;
  };
  SlowFs alone(mem);
  const FileIndex one = scanFolders(alone, {"/r"}, {}, rules, 1);
  const std::multiset<std::string> want = listedRels(alone);
  ASSERT_EQ(want.count("d1/e7"), 0u);
  ASSERT_EQ(want.count("d2/e4"), 1u);
  for (int threads : {2, 4, 16}) {
    SCOPED_TRACE(threads);
    SlowFs fs(mem);
    const FileIndex idx = scanFolders(fs, {"/r"}, {}, rules, threads);
    EXPECT_EQ(records(idx, PathStyle::posix), records(one, PathStyle::posix));
    EXPECT_EQ(listedRels(fs), want);
  }
}

// Folders listed ahead and not yet taken are capped: while the walk is held
// up in its first subfolder, helpers list some of the others, not all.
TEST(ScannerThreadsTest, ListingAheadIsBounded) {
  constexpr int kFolders = 2500;
  MemFs mem(PathStyle::posix);
  for (int i = 0; i < kFolders; ++i) mem.addFolder("/r/" + std::to_string(10000 + i) + "x");
  SlowFs fs(mem);
  std::mutex mu;
  std::condition_variable cv;
  std::atomic<int> listed{0};
  int listedWhileHeld = -1;
  fs.beforeListing = [&](const std::string& rel) {
    if (rel != "10000x") {
      ++listed;
      cv.notify_all();
      return;
    }
    // The walk lists the first subfolder itself. Give the helpers time to
    // list everything; they must stop well before.
    std::unique_lock lock(mu);
    cv.wait_for(lock, std::chrono::seconds(2), [&] { return listed.load() >= kFolders - 1; });
    listedWhileHeld = listed.load();
  };
  const FileIndex idx = scanFolders(fs, {"/r"}, {}, {}, 4);
  EXPECT_EQ(idx.entryCount(), size_t(kFolders));
  EXPECT_GT(listedWhileHeld, 0);
  EXPECT_LT(listedWhileHeld, kFolders / 2);
}

// A quiet scan's helpers give way as its own thread does: on Windows a
// thread does not inherit background mode, so each helper opens its own.
TEST(ScannerThreadsTest, HelpersRunAtTheWalksPriority) {
  MemFs mem(PathStyle::posix);
  addWideTree(mem, "/r");
  SlowFs fs(mem);
  bool applied = false;
  std::thread job([&] {
    const BackgroundPriority background;
    applied = background.applied();
    scanFolders(fs, {"/r"}, {}, {}, 4);
  });
  job.join();
  const std::vector<SlowFs::Listed> listed = fs.finished();
  std::set<std::thread::id> listers;
  for (const SlowFs::Listed& l : listed) {
    listers.insert(l.thread);
    EXPECT_TRUE(l.background) << l.rel;
#if defined(__linux__)
    if (applied) {
      EXPECT_EQ(l.nice, 19) << l.rel;
    }
#endif
  }
  EXPECT_GT(listers.size(), 1u);
}

// One thread lists everything on the calling thread, in walk order.
TEST(ScannerThreadsTest, OneThreadListsOnTheCallingThread) {
  MemFs mem(PathStyle::posix);
  addWideTree(mem, "/r");
  SlowFs fs(mem);
  scanFolders(fs, {"/r"}, {}, {}, 1);
  for (const SlowFs::Listed& l : fs.finished()) EXPECT_EQ(l.thread, std::this_thread::get_id()) << l.rel;
}

}  // namespace
}  // namespace skimdex
