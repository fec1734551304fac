// Live updates in the controller: a fake watcher whose events the test sends,
// the in-memory file system, a clock the test moves. Threads are followed by
// what they leave behind (sleepers on the clock, posted functions, files),
// never by real time.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app_fakes.h"
#include "index/index_file.h"
#include "platform/env.h"
#include "support/mem_fs.h"
#include "support/watch_hub.h"
#include "ui/app/main_ui.h"

namespace skimdex {
namespace {

using ::testing::ElementsAre;

constexpr int64_t kBuiltAt = 1709629650;  // 2024-03-05 09:07:30 UTC
const std::string kDocs = "/home/u/docs";

using test::eventually;

// Counts the index file's stores: each writes a new temporary file.
class StoreCountingFs : public test::MemFs {
 public:
  explicit StoreCountingFs(std::string indexFile) : MemFs(PathStyle::posix), prefix_(std::move(indexFile) + ".tmp") {}
  Expected<std::unique_ptr<WritableFile>> create(const std::string& path) override {
    if (path.starts_with(prefix_)) stores.fetch_add(1);
    return MemFs::create(path);
  }
  std::atomic<int> stores{0};

 private:
  const std::string prefix_;
};

const std::string kDataFolder = "/home/u/.config/Skimdex";
const std::string kDocsGone = "文件夹不可用：/home/u/docs，恢复后将自动重新索引。";

class LiveTest : public ::testing::Test {
 protected:
  LiveTest() : fs(kDataFolder + "/index.gob"), env(std::map<std::string, std::string>{{"HOME", "/home/u"}}) {
    test::useUtc();
    fs.addFolder(kDocs + "/sub");
    fs.addFile(kDocs + "/alpha.txt", 10, kBuiltAt);
    fs.addFile(kDocs + "/beta.txt", 20, kBuiltAt);
  }
  ~LiveTest() override {
    clock.finish();
    hub.openGate();
    if (ui) ui->waitIdle();
  }

  void make(std::vector<std::string> exclusions = {}, std::vector<std::string> folders = {kDocs}) {
    SearchFn counting = [this](const IndexSnapshot* snap, std::string_view query, TypeFilter filter, PathStyle style) {
      searches.fetch_add(1);
      return search(snap, query, filter, style);
    };
    Config cfg{std::move(folders), false};
    cfg.Exclusions = std::move(exclusions);
    ui = std::make_unique<MainUI>(std::move(cfg),
                                  AppServices{host, clock, launcher, counting, hub.factory(), storeIndex});
    ui->attachWindow(shell, shell.wake());
  }
  void drain() {
    while (ui->runPosted() > 0) {
    }
  }
  // Runs posted functions until pred holds.
  bool drainUntil(const std::function<bool()>& pred) {
    return eventually([&] {
      drain();
      return pred();
    });
  }
  // The stored index: /home/u/docs holding alpha.txt only.
  void storeOldIndex() {
    FileIndex idx;
    const uint32_t d = idx.addDir(kDocs);
    idx.addEntry(d, "alpha.txt", 10, kBuiltAt, false);
    idx.BuiltAt = kBuiltAt;
    ASSERT_TRUE(saveIndex(fs, idx, indexPath(host)).ok());
  }
  size_t storedEntries() {
    Expected<FileIndex> stored = loadIndex(fs, indexPath(host));
    return stored ? stored->entryCount() : 0;
  }
  // A user rescan with the query box holding `query`, its results shown.
  void rescanAndShow(const std::string& query) {
    shell.query = query;
    ui->startRescan();
    ui->waitIdle();
    drain();  // the completion step starts a search
    ASSERT_TRUE(clock.waitForSleepers(1));
    clock.advance(120);
    ui->waitIdle();
    drain();
  }
  void checkUnwatchedFolders(const std::string& text);
  int rowOf(const std::string& path) {
    const std::vector<Result>& rows = ui->results();
    for (size_t i = 0; i < rows.size(); ++i)
      if (rows[i].Path == path) return int(i);
    return -1;
  }
  // Sends a change of /home/u/docs and lets its batch settle and apply.
  void changeDocsAndApply() {
    hub.send(FolderEvent{FolderEvent::Kind::changed, kDocs, {}});
    ASSERT_TRUE(clock.waitForSleepers(1));  // the batch waits for the change to settle
    clock.advance(150);
  }

  StoreCountingFs fs;
  FakeEnvironment env;
  Host host{fs, env};
  test::FakeClock clock;
  test::RecordingLauncher launcher;
  test::FakeShell shell;
  test::WatchHub hub;
  std::atomic<int> searches{0};
  bool storeIndex = true;      // for make()
  std::unique_ptr<MainUI> ui;  // last: goes first
};

// Start-up shows the stored index exactly as without live updates; the
// refresh behind it shows nothing, is installed, and is stored once changes
// have been quiet for 5 seconds.
TEST_F(LiveTest, TheStartUpRefreshIsQuietInstalledAndStoredAfterFiveQuietSeconds) {
  storeOldIndex();
  make();
  ui->start();
  ASSERT_TRUE(clock.waitForSleepers(1));
  clock.advance(500);
  // Installed, and the store waits: only the saver sleeps.
  ASSERT_TRUE(eventually([&] { return ui->indexSummary().rfind("已索引 3 个项目", 0) == 0 && clock.sleepers() == 1; }));
  drain();
  EXPECT_THAT(shell.statuses, ElementsAre("已索引 1 个项目 · 上次扫描 03-05 09:07"));
  EXPECT_TRUE(shell.rescanEnabled.empty());
  EXPECT_EQ(searches.load(), 0) << "a blank query box is not searched";
  EXPECT_THAT(hub.fake.watched(), ElementsAre(kDocs, kDocs + "/sub")) << "what the refresh read is watched";
  EXPECT_EQ(hub.startCount(), 1);

  clock.advance(4999);
  EXPECT_EQ(storedEntries(), 1u) << "not stored before 5 quiet seconds";
  clock.advance(1);
  ui->waitIdle();
  EXPECT_EQ(storedEntries(), 3u);
  drain();
  EXPECT_THAT(shell.statuses, ElementsAre("已索引 1 个项目 · 上次扫描 03-05 09:07"));
}

TEST_F(LiveTest, AnAppliedChangeSearchesAgainOnceAndKeepsTheSelectedPath) {
  make();
  rescanAndShow("txt");
  ASSERT_EQ(ui->results().size(), 2u);
  shell.current = rowOf(kDocs + "/beta.txt");
  const int before = searches.load();

  fs.addFile(kDocs + "/a.txt", 5, kBuiltAt);
  changeDocsAndApply();
  ASSERT_TRUE(drainUntil([&] { return ui->results().size() == 3; }));
  EXPECT_EQ(searches.load(), before + 1);
  ASSERT_GE(shell.current, 0);
  EXPECT_EQ(ui->results()[size_t(shell.current)].Path, kDocs + "/beta.txt");

  // Nothing more changed: no further search however long one waits.
  clock.advance(60'000);
  ASSERT_TRUE(eventually([&] { return clock.sleepers() == 0; }));
  ui->waitIdle();
  drain();
  EXPECT_EQ(searches.load(), before + 1);
}

TEST_F(LiveTest, AChangeWhileADebouncedSearchIsPendingAddsNoSecondSearch) {
  make();
  rescanAndShow("txt");
  const int before = searches.load();
  const int resets = shell.resets;

  fs.addFile(kDocs + "/alpha2.txt", 5, kBuiltAt);
  hub.send(FolderEvent{FolderEvent::Kind::changed, kDocs, {}});  // due in 150 ms
  ASSERT_TRUE(clock.waitForSleepers(1));
  clock.advance(100);
  shell.query = "alpha";
  ui->onQueryChanged();  // due in 120 ms, after the batch
  ASSERT_TRUE(clock.waitForSleepers(2));
  clock.advance(50);
  ASSERT_TRUE(drainUntil([&] { return ui->indexSummary().rfind("已索引 4 个项目", 0) == 0 && clock.sleepers() == 2; }));
  drain();  // the news of the change, while the search is pending
  EXPECT_EQ(searches.load(), before);
  clock.advance(70);
  ASSERT_TRUE(drainUntil([&] { return shell.resets == resets + 1; }));
  EXPECT_EQ(ui->results().size(), 2u);
  EXPECT_NE(rowOf(kDocs + "/alpha2.txt"), -1) << "the debounced search found the change";
  clock.advance(5000);
  ui->waitIdle();
  drain();
  EXPECT_EQ(searches.load(), before + 1);
}

// Folders that cannot be watched are said once, and read again every 15
// minutes, quietly.
void LiveTest::checkUnwatchedFolders(const std::string& text) {
  storeOldIndex();
  make();
  ui->start();
  ASSERT_TRUE(clock.waitForSleepers(1));
  clock.advance(500);
  // The periodic scan and the saver sleep.
  ASSERT_TRUE(eventually([&] { return hub.startCount() == 1 && clock.sleepers() == 2; }));
  drain();
  EXPECT_THAT(shell.statuses, ElementsAre("已索引 1 个项目 · 上次扫描 03-05 09:07", text));
  EXPECT_EQ(ui->indexSummary().rfind("已索引 3 个项目", 0), 0u) << "the refresh is installed anyway";

  fs.addFile(kDocs + "/new.txt", 5, kBuiltAt);
  clock.advance(15 * 60'000 - 1);
  // The saver has stored and gone. Its sleep ending is not enough: a save
  // still under way would also store the refresh below and leave no saver.
  ASSERT_TRUE(eventually([&] { return storedEntries() == 3 && clock.sleepers() == 1; }));
  EXPECT_EQ(hub.startCount(), 1);
  EXPECT_EQ(ui->indexSummary().rfind("已索引 3 个项目", 0), 0u);
  clock.advance(1);
  ASSERT_TRUE(eventually([&] { return ui->indexSummary().rfind("已索引 4 个项目", 0) == 0; }));
  EXPECT_EQ(hub.startCount(), 2) << "each scan tries to watch again";
  ASSERT_TRUE(eventually([&] { return clock.sleepers() == 2; }));
  drain();
  EXPECT_THAT(shell.statuses, ElementsAre("已索引 1 个项目 · 上次扫描 03-05 09:07", text)) << "said once";
}

TEST_F(LiveTest, WithoutAWatcherTheStatusSaysSoOnceAndTheFoldersAreScannedEvery15Minutes) {
  hub.startFailure = "live updates are not available on Windows yet";
  checkUnwatchedFolders("实时更新不可用，将每 15 分钟重新扫描一次。");
}

// The status names the folder and says why in the interface's language,
// whatever the system's English text was.
struct RefusalCase {
  const char* name;
  WatchError::Kind kind;
  int64_t limit;
  const char* text;
};

class UnwatchedFolderTest : public LiveTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(UnwatchedFolderTest, ARefusedFolderIsSaidOnceInTheInterfacesWordsAndScannedEvery15Minutes) {
  hub.fake.refuse(kDocs + "/sub", "no watches left", GetParam().kind, GetParam().limit);
  checkUnwatchedFolders(GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, UnwatchedFolderTest,
    ::testing::Values(
        RefusalCase{"Limit", WatchError::Kind::limitReached, 8192,
                    "实时更新不可用：无法监视 /home/u/docs/sub（已达到系统的文件夹监视上限 8192 个，可调高 "
                    "fs.inotify.max_user_watches），将每 15 分钟重新扫描一次。"},
        RefusalCase{"LimitUnknown", WatchError::Kind::limitReached, 0,
                    "实时更新不可用：无法监视 /home/u/docs/sub（已达到系统的文件夹监视上限，可调高 "
                    "fs.inotify.max_user_watches），将每 15 分钟重新扫描一次。"},
        RefusalCase{
            "Unreadable", WatchError::Kind::unreadable, 0,
            "实时更新不可用：无法监视 /home/u/docs/sub（文件夹不存在或没有访问权限），将每 15 分钟重新扫描一次。"},
        RefusalCase{"Other", WatchError::Kind::other, 0,
                    "实时更新不可用：无法监视 /home/u/docs/sub，将每 15 分钟重新扫描一次。"}),
    [](const ::testing::TestParamInfo<RefusalCase>& c) { return std::string(c.param.name); });

// The first scan's texts keep their order: a watcher that cannot start is
// not said in the middle of them.
TEST_F(LiveTest, AFirstScanWithoutAWatcherShowsOnlyItsOwnTexts) {
  hub.startFailure = "live updates are not available on Windows yet";
  make();
  ui->start();
  ASSERT_TRUE(clock.waitForSleepers(1));
  clock.advance(500);
  ASSERT_TRUE(drainUntil([&] { return shell.rescanEnabled == std::vector<bool>{false, true}; }));
  ASSERT_TRUE(clock.waitForSleepers(2));  // the re-search and the periodic scan
  clock.advance(120);
  ASSERT_TRUE(drainUntil([&] { return shell.resets == 1; }));
  ASSERT_EQ(shell.statuses.size(), 5u);
  EXPECT_EQ(shell.statuses[0], "首次使用，正在建立文件索引（只需一次，请稍候）…");
  EXPECT_EQ(shell.statuses[1], "正在扫描文件，请稍候…");
  EXPECT_EQ(shell.statuses[2], "正在扫描…已发现 3 个文件/文件夹");
  EXPECT_EQ(shell.statuses[3].rfind("索引完成：已索引 3 个项目", 0), 0u) << shell.statuses[3];
  EXPECT_EQ(shell.statuses[4].rfind("已索引 3 个项目", 0), 0u) << shell.statuses[4];
}

// The index and the settings in an indexed folder: their stores, and what
// the system reports of them, make nothing worth storing again.
TEST_F(LiveTest, ItsOwnFilesInAnIndexedFolderAreNoReasonToStoreAgain) {
  make({}, {"/home/u"});
  rescanAndShow("");
  ASSERT_EQ(fs.stores.load(), 1) << "the rescan stores its index";
  const auto systemReportsOwnWrites = [&] {
    hub.send(FolderEvent{FolderEvent::Kind::changed, kDataFolder, {}});
    hub.send(FolderEvent{FolderEvent::Kind::changed, "/home/u/.config", {}});
    ASSERT_TRUE(clock.waitForSleepers(1));
    clock.advance(150);
    // The batch has woken and gone: a change sent later is a batch of its own,
    // applied at the time the test sets, not folded into this one.
    ASSERT_TRUE(eventually([&] { return clock.sleepers() == 0; }));
  };
  shell.topmostChecked = true;
  ui->onTopmostToggled();  // stores the settings
  systemReportsOwnWrites();

  fs.addFile(kDocs + "/new.txt", 5, kBuiltAt);
  changeDocsAndApply();
  ASSERT_TRUE(eventually([&] { return clock.untilFirstWake() == 5000; }));
  clock.advance(5000);
  ASSERT_TRUE(eventually([&] { return fs.stores.load() == 2 && clock.sleepers() == 0; })) << "a real change is stored";
  systemReportsOwnWrites();
  ASSERT_TRUE(eventually([&] { return clock.sleepers() == 0; })) << "no store is due";
  clock.advance(10 * 60'000);
  ui->waitIdle();
  EXPECT_EQ(fs.stores.load(), 2);
}

// A configured folder that goes away is said once; the index keeps what it
// held while no folder can be read.
TEST_F(LiveTest, AFolderThatGoesAwayIsSaidOnce) {
  make();
  rescanAndShow("");
  fs.removeTree(kDocs);
  changeDocsAndApply();
  ASSERT_TRUE(drainUntil([&] { return !shell.statuses.empty() && shell.statuses.back() == kDocsGone; }));
  hub.send(FolderEvent{FolderEvent::Kind::changed, kDocs, {}});
  ASSERT_TRUE(clock.waitForSleepers(2));  // the batch and the check of the folder
  clock.advance(150);
  ASSERT_TRUE(eventually([&] { return clock.sleepers() == 1; }));
  drain();
  EXPECT_EQ(std::count(shell.statuses.begin(), shell.statuses.end(), kDocsGone), 1);
  EXPECT_EQ(ui->indexSummary().rfind("已索引 3 个项目", 0), 0u) << ui->indexSummary();
}

// A rescan while no configured folder can be read keeps the index and its
// results on display, and says which folder instead of its completion.
TEST_F(LiveTest, ARescanWithNoReadableFolderKeepsTheIndexAndSaysWhich) {
  make();
  rescanAndShow("txt");
  ASSERT_EQ(ui->results().size(), 2u);
  const int resets = shell.resets;
  const size_t said = shell.statuses.size();
  fs.removeTree(kDocs);
  ui->startRescan();
  ASSERT_TRUE(drainUntil([&] { return shell.rescanEnabled.back() && shell.statuses.size() == said + 2; }));
  EXPECT_EQ(shell.statuses[said], "正在扫描文件，请稍候…");
  EXPECT_EQ(shell.statuses[said + 1], kDocsGone);
  EXPECT_EQ(shell.resets, resets) << "nothing searched again";
  EXPECT_EQ(ui->results().size(), 2u);
  EXPECT_EQ(ui->indexSummary().rfind("已索引 3 个项目", 0), 0u) << ui->indexSummary();
}

const std::string kKeptElsewhere = "另一个程序正在维护此索引，本窗口的更改不会保存。";

// Every step of the journal that touches the index file or its temporaries.
std::vector<std::string> indexWrites(const test::MemFs& fs) {
  std::vector<std::string> out;
  for (const std::string& step : fs.journal())
    if (step.find("index.gob") != std::string::npos) out.push_back(step);
  return out;
}

// When another program keeps the index file, the window takes in the
// refresh, a live change and a rescan like any other, and none of them (nor
// the exit) writes the file; it says so once. The same steps store four
// times when the file is this window's.
struct KeptCase {
  const char* name;
  bool storeIndex;
  int stores;
};

class KeptIndexTest : public LiveTest, public ::testing::WithParamInterface<KeptCase> {};

TEST_P(KeptIndexTest, AnIndexKeptByAnotherProgramIsNeverStoredAndThatIsSaidOnce) {
  const KeptCase& c = GetParam();
  storeOldIndex();
  const std::optional<std::string> before = fs.content(indexPath(host));
  const size_t writesBefore = indexWrites(fs).size();
  fs.stores.store(0);
  storeIndex = c.storeIndex;
  make();
  const int saver = c.storeIndex ? 1 : 0;

  ui->start();
  ASSERT_TRUE(clock.waitForSleepers(1));
  clock.advance(500);
  ASSERT_TRUE(
      eventually([&] { return ui->indexSummary().rfind("已索引 3 个项目", 0) == 0 && clock.sleepers() == saver; }));
  clock.advance(5000);
  ui->waitIdle();
  drain();
  if (c.storeIndex) {
    EXPECT_THAT(shell.statuses, ElementsAre("已索引 1 个项目 · 上次扫描 03-05 09:07"));
  } else {
    EXPECT_THAT(shell.statuses, ElementsAre("已索引 1 个项目 · 上次扫描 03-05 09:07", kKeptElsewhere));
  }

  fs.addFile(kDocs + "/new.txt", 5, kBuiltAt);
  changeDocsAndApply();
  ASSERT_TRUE(
      eventually([&] { return ui->indexSummary().rfind("已索引 4 个项目", 0) == 0 && clock.sleepers() == saver; }));
  clock.advance(60'000);
  ui->waitIdle();
  rescanAndShow("");
  fs.addFile(kDocs + "/late.txt", 5, kBuiltAt);
  changeDocsAndApply();
  // The saver's sleep shows that the change is one to store.
  ASSERT_TRUE(
      eventually([&] { return ui->indexSummary().rfind("已索引 5 个项目", 0) == 0 && clock.sleepers() == saver; }));
  ui->saveIfChanged();  // the exit's store

  EXPECT_EQ(fs.stores.load(), c.stores);
  if (!c.storeIndex) {
    const std::vector<std::string> writes = indexWrites(fs);
    EXPECT_THAT(std::vector<std::string>(writes.begin() + std::ptrdiff_t(writesBefore), writes.end()),
                ::testing::IsEmpty());
    EXPECT_EQ(fs.content(indexPath(host)), before) << "the other program's file is left as it was";
  }
  drain();
  EXPECT_EQ(std::count(shell.statuses.begin(), shell.statuses.end(), kKeptElsewhere), c.storeIndex ? 0 : 1);
  EXPECT_TRUE(std::none_of(shell.statuses.begin(), shell.statuses.end(),
                           [](const std::string& t) { return t.rfind("索引保存失败", 0) == 0; }));
}

INSTANTIATE_TEST_SUITE_P(Keepers, KeptIndexTest,
                         ::testing::Values(KeptCase{"ThisWindow", true, 4}, KeptCase{"AnotherProgram", false, 0}),
                         [](const ::testing::TestParamInfo<KeptCase>& c) { return std::string(c.param.name); });

// Without a stored index the first scan's texts come in their order and the
// notice after the results they end with, where no progress covers it.
TEST_F(LiveTest, AFirstScanOfAnIndexKeptElsewhereSaysSoAfterItsResults) {
  storeIndex = false;
  make();
  ui->start();
  ASSERT_TRUE(clock.waitForSleepers(1));
  clock.advance(500);
  ASSERT_TRUE(drainUntil([&] { return shell.rescanEnabled == std::vector<bool>{false, true}; }));
  ASSERT_TRUE(clock.waitForSleepers(1));  // the re-search; no saver
  clock.advance(120);
  ASSERT_TRUE(drainUntil(
      [&] { return shell.resets == 1 && !shell.statuses.empty() && shell.statuses.back() == kKeptElsewhere; }));
  ASSERT_EQ(shell.statuses.size(), 6u);
  EXPECT_EQ(shell.statuses[0], "首次使用，正在建立文件索引（只需一次，请稍候）…");
  EXPECT_EQ(shell.statuses[3].rfind("索引完成：已索引 3 个项目", 0), 0u) << shell.statuses[3];
  EXPECT_EQ(shell.statuses[4].rfind("已索引 3 个项目", 0), 0u) << shell.statuses[4];
  ui->saveIfChanged();
  EXPECT_THAT(indexWrites(fs), ::testing::IsEmpty());
  EXPECT_FALSE(fs.exists(indexPath(host)));
}

}  // namespace
}  // namespace skimdex
