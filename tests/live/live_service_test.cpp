// The kept live index: a fake watcher whose events the test sends, the
// in-memory file system, a clock the test moves. Threads are followed by what
// they leave behind (sleepers on the clock, events, files), never by real
// time.
#include "live/live_service.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "index/index_file.h"
#include "support/fake_clock.h"
#include "support/index_records.h"
#include "support/mem_fs.h"
#include "support/watch_hub.h"

namespace skimdex {
namespace {

using test::eventually;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr int64_t kBuiltAt = 1709629650;
const std::string kHome = "/home/u";
const std::string kDocs = "/home/u/docs";
const std::string kIndex = "/home/u/.config/Skimdex/index.gob";

// What the service told, with the fake clock's time of each store.
class Recorder : public LiveEvents {
 public:
  explicit Recorder(test::FakeClock& clock) : clock_(clock) {}
  void batchApplied(const LiveIndex::Batch&) override {
    std::lock_guard lk(mu_);
    ++batches_;
  }
  void indexChanged(int64_t) override {
    std::lock_guard lk(mu_);
    ++changes_;
  }
  void stored(const Status& st) override {
    std::lock_guard lk(mu_);
    stores_.push_back({clock_.now(), st.ok()});
  }
  void folderUnavailable(const std::string& folder) override {
    std::lock_guard lk(mu_);
    unavailable_.push_back(folder);
  }
  struct Store {
    int64_t at;
    bool ok;
  };
  int batches() {
    std::lock_guard lk(mu_);
    return batches_;
  }
  int changes() {
    std::lock_guard lk(mu_);
    return changes_;
  }
  std::vector<Store> stores() {
    std::lock_guard lk(mu_);
    return stores_;
  }
  std::vector<std::string> unavailable() {
    std::lock_guard lk(mu_);
    return unavailable_;
  }

 private:
  test::FakeClock& clock_;
  std::mutex mu_;
  int batches_ = 0, changes_ = 0;
  std::vector<Store> stores_;
  std::vector<std::string> unavailable_;
};

class LiveServiceTest : public ::testing::Test {
 protected:
  LiveServiceTest() : fs(PathStyle::posix) {
    fs.addFolder(kDocs + "/sub", kBuiltAt);
    fs.addFolder(kIndex.substr(0, kIndex.rfind('/')), kBuiltAt);
    fs.addFile(kDocs + "/alpha.txt", 10, kBuiltAt);
    fs.addFile(kDocs + "/beta.txt", 20, kBuiltAt);
  }
  ~LiveServiceTest() override {
    clock.finish();
    hub.openGate();
    if (service) service->waitIdle();
  }

  void make(std::vector<std::string> folders = {kDocs}, std::vector<std::string> rules = {},
            std::string indexFile = kIndex, LiveTiming timing = {}) {
    service = std::make_unique<LiveService>(
        LiveServices{fs, clock, indexFile, {kHome + "/.config/Skimdex/config.json"}, hub.factory(), timing, storeIndex},
        events);
    service->setFolders(std::move(folders), Exclusions(PathStyle::posix, rules));
  }
  LiveService::RescanResult rescan() {
    LiveService::RescanResult out;
    service->rescan({}, [&](const LiveService::RescanResult& r) { out = r; });
    return out;
  }
  std::vector<std::string> paths() {
    std::vector<std::string> out;
    if (auto snap = service->snapshot())
      for (const test::Rec& r : test::records(snap->flatten(), PathStyle::posix)) out.push_back(r.path);
    return out;
  }
  bool indexed(const std::string& path) {
    const std::vector<std::string> all = paths();
    return std::find(all.begin(), all.end(), path) != all.end();
  }
  // Sends a change of `folder` and lets its batch settle: the batch thread
  // is the only sleeper then.
  void change(const std::string& folder) {
    hub.send(FolderEvent{FolderEvent::Kind::changed, folder, {}});
    ASSERT_TRUE(eventually([&] { return clock.untilFirstWake() == ChangeQueue::kSettleMillis; }));
    clock.advance(ChangeQueue::kSettleMillis);
  }
  // A change the watcher reported and no batch applied yet, then the
  // program's way out: finish() applies it.
  void finishWithAPendingChange() {
    fs.addFile(kDocs + "/late.txt", 5, kBuiltAt);
    hub.send(FolderEvent{FolderEvent::Kind::changed, kDocs, {}});
    ASSERT_TRUE(eventually([&] { return clock.sleepers() == 1; }));
    clock.finish();
    EXPECT_TRUE(service->finish().ok());
    EXPECT_TRUE(indexed(kDocs + "/late.txt"));
  }
  size_t storedEntries(const std::string& file = kIndex) {
    Expected<FileIndex> stored = loadIndex(fs, file);
    return stored ? stored->entryCount() : 0;
  }

  test::MemFs fs;
  test::FakeClock clock;
  test::WatchHub hub;
  Recorder events{clock};
  bool storeIndex = true;                // for make()
  std::unique_ptr<LiveService> service;  // last: goes first
};

// The live batches apply the exclusion rules, as the scan does.
TEST_F(LiveServiceTest, ABatchHonoursTheExclusionRules) {
  make({kDocs}, {"*.TMP", kDocs + "/sub"});
  ASSERT_TRUE(rescan().installed);
  EXPECT_THAT(paths(), ElementsAre(kDocs + "/alpha.txt", kDocs + "/beta.txt"));

  fs.addFile(kDocs + "/c.txt", 5, kBuiltAt);
  fs.addFile(kDocs + "/draft.tmp", 5, kBuiltAt);
  fs.addFile(kDocs + "/sub/t.txt", 5, kBuiltAt);
  change(kDocs);
  ASSERT_TRUE(eventually([&] { return events.batches() == 1; }));
  EXPECT_THAT(paths(), ElementsAre(kDocs + "/alpha.txt", kDocs + "/beta.txt", kDocs + "/c.txt"));
}

TEST_F(LiveServiceTest, ARescanStartedDuringABatchWins) {
  make();
  rescan();
  hub.gatePath = kDocs;  // the batch stops as it is about to read the folder
  change(kDocs);
  ASSERT_TRUE(hub.waitAtGate());

  ASSERT_TRUE(rescan().installed);               // reads the tree as it is now
  fs.addFile(kDocs + "/late.txt", 5, kBuiltAt);  // only the batch will see it
  hub.openGate();
  ASSERT_TRUE(eventually([&] { return clock.sleepers() == 0; }));
  service->waitIdle();
  EXPECT_FALSE(indexed(kDocs + "/late.txt"));
  EXPECT_EQ(events.batches(), 0) << "the batch's index is not installed";
  EXPECT_EQ(hub.startCount(), 2) << "the rescan watches anew";
}

TEST_F(LiveServiceTest, StoreIfChangedStoresOnlyUnsavedChanges) {
  make();
  rescan();
  ASSERT_TRUE(fs.remove(kIndex).ok());
  EXPECT_TRUE(service->storeIfChanged().ok());
  EXPECT_EQ(storedEntries(), 0u) << "the rescan had stored its index: nothing new";

  fs.addFile(kDocs + "/new.txt", 5, kBuiltAt);
  change(kDocs);
  ASSERT_TRUE(eventually([&] { return indexed(kDocs + "/new.txt"); }));
  EXPECT_TRUE(service->storeIfChanged().ok());
  EXPECT_EQ(storedEntries(), 4u);
}

// A store, and what the system then reports of it, never makes the index
// worth storing again; a real change still is stored once.
struct OwnFilesCase {
  const char* name;
  std::string indexFile;   // inside the watched tree
  bool storedBeforeScan;   // the scan already saw an index file there
  bool leftoverTemporary;  // a killed save's temporary file lies beside it
};

class OwnFilesTest : public LiveServiceTest, public ::testing::WithParamInterface<OwnFilesCase> {
 protected:
  // What the system does on a store: the file's and its folder's times
  // move on, and the watcher reports the folder and its parent (as the
  // Windows subtree watch reports a folder's own time in its parent).
  void systemAfterStore(const std::string& file, int64_t t) {
    const std::string folder = file.substr(0, file.rfind('/'));
    const std::optional<std::string> bytes = fs.content(file);
    ASSERT_TRUE(bytes);
    fs.addFile(file, 0, t, *bytes);
    fs.addFolder(folder, t);
    if (GetParam().leftoverTemporary) fs.addFile(file + ".tmp-0123456789abcdef", 7, t);
    hub.send(FolderEvent{FolderEvent::Kind::changed, folder, {}});
    hub.send(FolderEvent{FolderEvent::Kind::changed, folder.substr(0, folder.rfind('/')), {}});
  }
};

TEST_P(OwnFilesTest, AStoreNeverCausesAnotherStore) {
  const OwnFilesCase& c = GetParam();
  if (c.storedBeforeScan) fs.addFile(c.indexFile, 3, kBuiltAt, "old");
  make({kHome}, {}, c.indexFile, LiveTiming{.saveIntervalMs = 0});
  ASSERT_TRUE(rescan().installed);
  EXPECT_EQ(hub.ignored, (std::vector<std::string>{c.indexFile, kHome + "/.config/Skimdex/config.json"}));
  const std::vector<std::string> scanned = paths();
  systemAfterStore(c.indexFile, kBuiltAt + 1);  // the rescan's own store
  fs.addFile(kDocs + "/new.txt", 5, kBuiltAt);
  change(kDocs);
  ASSERT_TRUE(eventually([&] { return clock.untilFirstWake() == 5000; }));
  clock.advance(5000);
  ASSERT_TRUE(eventually([&] { return events.stores().size() == 1; })) << "a real change is stored";

  for (int64_t t = kBuiltAt + 2; t < kBuiltAt + 5; ++t) {
    const int batches = events.batches();
    systemAfterStore(c.indexFile, t);
    ASSERT_TRUE(eventually([&] { return clock.untilFirstWake() == ChangeQueue::kSettleMillis; }));
    clock.advance(ChangeQueue::kSettleMillis);
    ASSERT_TRUE(eventually([&] { return events.batches() == batches + 1; }));
  }
  EXPECT_EQ(events.changes(), 1) << "its own store made the index worth storing again";
  EXPECT_TRUE(eventually([&] { return clock.sleepers() == 0; })) << "a store is due";
  std::vector<std::string> expected = scanned;
  expected.insert(std::find(expected.begin(), expected.end(), kDocs + "/sub"), kDocs + "/new.txt");
  EXPECT_EQ(paths(), expected) << "own files and their temporaries stay as the scan saw them";

  fs.addFile(kDocs + "/newer.txt", 5, kBuiltAt);
  change(kDocs);
  ASSERT_TRUE(eventually([&] { return clock.untilFirstWake() == 5000; }));
  clock.advance(5000);
  ASSERT_TRUE(eventually([&] { return events.stores().size() == 2; }));
}

INSTANTIATE_TEST_SUITE_P(Cases, OwnFilesTest,
                         ::testing::Values(OwnFilesCase{"IndexWrittenAfterTheScan", kIndex, false, false},
                                           OwnFilesCase{"IndexThereAtTheScan", kIndex, true, false},
                                           OwnFilesCase{"BesideTheDataAndALeftoverTemporary", kDocs + "/i.gob", true,
                                                        true}),
                         [](const ::testing::TestParamInfo<OwnFilesCase>& c) { return std::string(c.param.name); });

// A store that fails (a full disk) is tried again after 1, 2, 4 ... seconds,
// at most a minute apart, and after one succeeds the next failure starts
// again at a second.
TEST_F(LiveServiceTest, FailedStoresBackOffDoublingUpToAMinute) {
  make({kDocs}, {}, kIndex,
       LiveTiming{.saveQuietMs = 1000, .saveIntervalMs = 0, .saveRetryMinMs = 1000, .saveRetryMaxMs = 60'000});
  rescan();
  fs.failWritesAfter(0);
  fs.addFile(kDocs + "/new.txt", 5, kBuiltAt);
  change(kDocs);

  std::vector<int64_t> waits;
  for (size_t tries = 1; tries <= 9; ++tries) {
    // Only the saver sleeps, and not the batch that woke it.
    ASSERT_TRUE(eventually(
        [&] { return events.stores().size() == tries - 1 && clock.sleepers() == 1 && clock.untilFirstWake() > 0; }))
        << "try " << tries << ": " << events.stores().size() << " stores, " << clock.sleepers()
        << " asleep, the first for " << clock.untilFirstWake() << " ms";
    waits.push_back(clock.untilFirstWake());
    if (tries == 9) fs.failWritesAfter(SIZE_MAX);
    clock.advance(waits.back());
  }
  ASSERT_TRUE(eventually([&] { return events.stores().size() == 9; }));
  EXPECT_THAT(waits, ElementsAre(1000, 1000, 2000, 4000, 8000, 16'000, 32'000, 60'000, 60'000));
  EXPECT_TRUE(events.stores().back().ok);
  EXPECT_EQ(storedEntries(), 4u);

  fs.failWritesAfter(0);
  fs.addFile(kDocs + "/newer.txt", 5, kBuiltAt);
  change(kDocs);
  ASSERT_TRUE(eventually([&] { return clock.sleepers() == 1 && clock.untilFirstWake() == 1000; }));
  clock.advance(1000);
  ASSERT_TRUE(eventually([&] { return events.stores().size() == 10 && clock.sleepers() == 1; }));
  EXPECT_EQ(clock.untilFirstWake(), 1000) << "the first failure after a success waits a second again";
}

// A configured folder that goes away is said once, checked every 5 seconds
// and read again once it is back; while none of the folders can be read, the
// index stays as it was.
struct GoneCase {
  const char* name;
  std::vector<std::string> folders;
  bool indexKept;  // every configured folder is gone
};

class FolderGoneTest : public LiveServiceTest, public ::testing::WithParamInterface<GoneCase> {};

TEST_P(FolderGoneTest, AFolderThatGoesAwayIsSaidOnceAndReadAgainWhenBack) {
  fs.addFile("/srv/other/o.txt", 1, kBuiltAt);
  make(GetParam().folders);
  ASSERT_TRUE(rescan().installed);
  const std::vector<std::string> before = paths();

  fs.removeTree(kDocs);
  change(kDocs);
  // The recheck sleeps, and the saver too when the index changed.
  ASSERT_TRUE(eventually([&] {
    return clock.untilFirstWake() == 5000 && clock.sleepers() == (GetParam().indexKept ? 1 : 2);
  })) << "the folder is checked again in 5 s";
  EXPECT_THAT(events.unavailable(), ElementsAre(kDocs));
  EXPECT_EQ(indexed(kDocs + "/alpha.txt"), GetParam().indexKept);
  EXPECT_EQ(paths() == before, GetParam().indexKept);

  clock.advance(5000);  // still gone: checked again later
  ASSERT_TRUE(eventually([&] { return clock.untilFirstWake() == 5000 && clock.sleepers() == 1; }));
  EXPECT_EQ(hub.startCount(), 1);

  fs.addFile(kDocs + "/back.txt", 1, kBuiltAt);
  clock.advance(5000);
  ASSERT_TRUE(eventually([&] { return indexed(kDocs + "/back.txt"); }));
  EXPECT_EQ(hub.startCount(), 2) << "the refresh watches it again";
  EXPECT_FALSE(indexed(kDocs + "/alpha.txt"));
  EXPECT_THAT(events.unavailable(), ElementsAre(kDocs)) << "said once";

  // Gone again: said again.
  fs.removeTree(kDocs);
  change(kDocs);
  ASSERT_TRUE(eventually([&] { return events.unavailable().size() == 2; }));
}

INSTANTIATE_TEST_SUITE_P(Cases, FolderGoneTest,
                         ::testing::Values(GoneCase{"TheOnlyFolder", {kDocs}, true},
                                           GoneCase{"OneOfTwo", {kDocs, "/srv/other"}, false}),
                         [](const ::testing::TestParamInfo<GoneCase>& c) { return std::string(c.param.name); });

// A rescan while no configured folder can be read keeps the installed index
// and the stored file, and says which folder.
struct UnreadableCase {
  const char* name;
  void (*spoil)(test::MemFs& fs);
};

class UnreadableRescanTest : public LiveServiceTest, public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(UnreadableRescanTest, KeepsTheIndex) {
  make();
  ASSERT_TRUE(rescan().installed);
  const std::vector<std::string> before = paths();
  const std::optional<std::string> stored = fs.content(kIndex);
  GetParam().spoil(fs);

  const LiveService::RescanResult r = rescan();
  EXPECT_FALSE(r.installed);
  EXPECT_TRUE(r.saved.ok());
  EXPECT_EQ(r.unavailable, kDocs);
  EXPECT_EQ(paths(), before);
  EXPECT_EQ(fs.content(kIndex), stored);
  EXPECT_EQ(hub.startCount(), 1) << "the watcher of the kept index stays";
}

INSTANTIATE_TEST_SUITE_P(Cases, UnreadableRescanTest,
                         ::testing::Values(UnreadableCase{"Missing", [](test::MemFs& fs) { fs.removeTree(kDocs); }},
                                           UnreadableCase{"NotPermitted",
                                                          [](test::MemFs& fs) { fs.failListing(kDocs); }},
                                           UnreadableCase{"NotAFolder",
                                                          [](test::MemFs& fs) {
                                                            fs.removeTree(kDocs);
                                                            fs.addFile(kDocs, 1, kBuiltAt);
                                                          }}),
                         [](const ::testing::TestParamInfo<UnreadableCase>& c) { return std::string(c.param.name); });

// finish() applies what the watcher reported but no batch applied yet, and
// stores it: what a program does on its way out.
TEST_F(LiveServiceTest, FinishAppliesPendingHintsAndStores) {
  make();
  rescan();
  finishWithAPendingChange();
  EXPECT_EQ(storedEntries(), 4u);
}

// An index file another program keeps: every way this service stores (the
// rescan's own, the saver after a batch, storeIfChanged, finish) leaves it
// alone, while the index in memory follows the folders as ever.
TEST_F(LiveServiceTest, WithoutStoringNothingEverWritesTheIndexFile) {
  storeIndex = false;
  make();
  const LiveService::RescanResult scanned = rescan();
  EXPECT_TRUE(scanned.installed);
  EXPECT_TRUE(scanned.saved.ok());

  fs.addFile(kDocs + "/new.txt", 5, kBuiltAt);
  change(kDocs);
  ASSERT_TRUE(eventually([&] { return indexed(kDocs + "/new.txt") && events.changes() == 1; }));
  ASSERT_TRUE(eventually([&] { return clock.sleepers() == 0; })) << "no saver waits";
  EXPECT_TRUE(service->storeIfChanged().ok());

  finishWithAPendingChange();

  EXPECT_FALSE(fs.exists(kIndex));
  const std::vector<std::string> journal = fs.journal();
  EXPECT_TRUE(std::none_of(journal.begin(), journal.end(), [](const std::string& step) {
    return step.find("index.gob") != std::string::npos;
  })) << ::testing::PrintToString(journal);
  EXPECT_THAT(events.stores(), IsEmpty());
}

}  // namespace
}  // namespace skimdex
