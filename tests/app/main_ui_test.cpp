// The controller driven without a toolkit: a recording shell whose posted
// functions the test runs by hand, a clock the test moves, the in-memory file
// system. Status texts are compared with the literal texts the user sees.
#include "ui/app/main_ui.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app_fakes.h"
#include "index/index_file.h"
#include "platform/env.h"
#include "support/mem_fs.h"
#include "support/ntfs_volume.h"

namespace skimdex {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;

constexpr int64_t kBuiltAt = 1709629650;  // 2024-03-05 09:07:30 UTC
const char* const kSummary3 = "已索引 3 个项目 · 上次扫描 03-05 09:07";
// Any summary of n items: the scan time of a fresh scan is the real time.
// gtest's own regular expressions are POSIX ERE on Linux but a much smaller
// language on Windows; std::regex is the same everywhere.
MATCHER_P(MatchesRegex, pattern, "matches " + std::string(pattern)) {
  return std::regex_match(std::string(arg), std::regex(pattern));
}

std::string summaryRegex(const std::string& count) {
  return "已索引 " + count + " 个项目 · 上次扫描 [0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}";
}
const char* const kDocs = "/home/u/docs";

// A search that records what it was given and can be held at its entry.
class SearchProbe {
 public:
  SearchFn fn() {
    return [this](const IndexSnapshot* snap, std::string_view query, TypeFilter filter, PathStyle style) {
      {
        std::unique_lock lk(mu_);
        queries_.push_back(std::string(query));
        entryCounts_.push_back(snap ? snap->entryCount() : 0);
        cv_.notify_all();
        cv_.wait_for(lk, test::FakeClock::kDeadline, [&] { return open_; });
      }
      return search(snap, query, filter, style);
    };
  }
  void close() {
    std::lock_guard lk(mu_);
    open_ = false;
  }
  void open() {
    std::lock_guard lk(mu_);
    open_ = true;
    cv_.notify_all();
  }
  bool waitForCalls(size_t n) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, test::FakeClock::kDeadline, [&] { return queries_.size() >= n; });
  }
  std::vector<std::string> queries() {
    std::lock_guard lk(mu_);
    return queries_;
  }
  std::vector<size_t> entryCounts() {
    std::lock_guard lk(mu_);
    return entryCounts_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = true;
  std::vector<std::string> queries_;
  std::vector<size_t> entryCounts_;
};

class MainUITest : public ::testing::Test {
 protected:
  MainUITest() : fs(PathStyle::posix), env(std::map<std::string, std::string>{{"HOME", "/home/u"}}) {
    test::useUtc();
    fs.addFolder("/home/u/docs/sub");
    fs.addFile("/home/u/docs/alpha.txt", 10, kBuiltAt);
    fs.addFile("/home/u/docs/beta.txt", 20, kBuiltAt);
    fs.addFile("/home/u/music/song.mp3", 30, kBuiltAt);
  }

  ~MainUITest() override {
    // Let every thread run out before the controller goes.
    clock.finish();
    probe.open();
    if (ui) ui->waitIdle();
  }

  Config config(std::vector<std::string> folders = {kDocs}) { return Config{std::move(folders), true}; }

  void make(Config cfg) {
    ui = std::make_unique<MainUI>(std::move(cfg), AppServices{host, clock, launcher, probe.fn()});
  }
  void attach() { ui->attachWindow(shell, shell.wake()); }
  // Runs posted functions until none is left, follow-ups included.
  void drain() {
    while (ui->runPosted() > 0) {
    }
  }
  // Lets the one search worker that the last change started run to its end
  // and shows what it delivers.
  void runSearch() {
    ASSERT_TRUE(clock.waitForSleepers(1));
    clock.advance(120);
    ui->waitIdle();
    drain();
  }
  void rescanAndShow() {
    ui->startRescan();
    ui->waitIdle();
    drain();  // the completion step starts a search
    runSearch();
  }

  // An index file holding "/data" with alpha.txt, beta.txt and folder gamma.
  void storeSmallIndex() { storeSmallIndex(fs); }
  // Starts the controller with cfg over the small stored index and lets the
  // start-up wait and the install run out.
  void startOnStoredIndex(Config cfg) {
    storeSmallIndex();
    make(std::move(cfg));
    attach();
    ui->start();
    ASSERT_TRUE(clock.waitForSleepers(1));
    clock.advance(500);
    ui->waitIdle();
    drain();
  }
  void storeSmallIndex(FileSystem& to) {
    FileIndex idx;
    const uint32_t d = idx.addDir("/data");
    idx.addEntry(d, "alpha.txt", 10, kBuiltAt, false);
    idx.addEntry(d, "beta.txt", 20, kBuiltAt, false);
    idx.addEntry(d, "gamma", 0, kBuiltAt, true);
    idx.BuiltAt = kBuiltAt;
    ASSERT_TRUE(saveIndex(to, idx, indexPath(host)).ok());
  }
  std::optional<std::string> configFile() { return fs.content("/home/u/.config/Skimdex/config.json"); }

  test::MemFs fs;
  FakeEnvironment env;
  Host host{fs, env};
  test::FakeClock clock;
  test::RecordingLauncher launcher;
  test::FakeShell shell;
  SearchProbe probe;
  std::unique_ptr<MainUI> ui;  // last: goes first
};

// ------------------------------------------------------------------ start-up

TEST_F(MainUITest, FirstRunGoesFromFirstUseThroughTheScanToTheBareSummary) {
  make(config());
  attach();
  ui->start();
  ASSERT_TRUE(clock.waitForSleepers(1));
  clock.advance(500);
  ui->waitIdle();  // the start-up thread and the rescan it started
  drain();
  EXPECT_THAT(shell.rescanEnabled, ElementsAre(false, true));
  runSearch();  // the completion step re-runs the (empty) query

  EXPECT_THAT(shell.statuses,
              ElementsAre("首次使用，正在建立文件索引（只需一次，请稍候）…", "正在扫描文件，请稍候…",
                          "正在扫描…已发现 3 个文件/文件夹", MatchesRegex("索引完成：" + summaryRegex("3")),
                          MatchesRegex(summaryRegex("3"))));
  EXPECT_THAT(shell.topmost, ElementsAre(true));
  EXPECT_EQ(shell.focusCalls, 1);
  EXPECT_EQ(shell.resets, 1);
  EXPECT_TRUE(loadIndex(fs, indexPath(host)).ok()) << "the first scan is stored";
}

// Folders read from an NTFS volume's file table are said once, after the
// results of the scan that read them.
TEST_F(MainUITest, FoldersReadFromAFileTableAreSaidOnce) {
  test::NtfsBuilder volume;
  volume.root();
  volume.folder(16, 5, "docs");
  volume.folder(17, 16, "sub");
  volume.file(18, 17, "only in the table.txt");
  fs.addFolder("/vol/docs/sub");
  test::FakeVolumes volumes("/vol", volume.image());
  AppServices services{host, clock, launcher, probe.fn()};
  services.volumes = &volumes;
  ui = std::make_unique<MainUI>(config({"/vol/docs"}), std::move(services));
  attach();
  rescanAndShow();
  ASSERT_FALSE(shell.statuses.empty());
  EXPECT_EQ(shell.statuses.back(), "已直接读取 NTFS 文件表，快速完成索引：/vol/docs");
  const size_t said = shell.statuses.size();
  rescanAndShow();
  EXPECT_THAT(std::vector<std::string>(shell.statuses.begin() + ptrdiff_t(said), shell.statuses.end()),
              ::testing::Not(Contains(::testing::HasSubstr("NTFS"))));
}

TEST_F(MainUITest, AStoredIndexIsInstalledWithoutScanOrQuery) {
  Config cfg = config();
  cfg.AlwaysOnTop = false;
  ASSERT_NO_FATAL_FAILURE(startOnStoredIndex(cfg));
  EXPECT_THAT(shell.statuses, ElementsAre(kSummary3));
  EXPECT_THAT(shell.topmost, ElementsAre(false));
  EXPECT_THAT(shell.rescanEnabled, IsEmpty());
  EXPECT_EQ(shell.resets, 0);
  EXPECT_THAT(probe.queries(), IsEmpty());
}

// With pinyin matching on, what it reads of the names is built when the
// index is installed, before any search asks for it; with it off, never.
TEST_F(MainUITest, PinyinNamesAreBuiltAtInstallOnlyWithPinyinOn) {
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on ? "pinyin on" : "pinyin off");
    Config cfg = config();
    cfg.Pinyin = on;
    ASSERT_NO_FATAL_FAILURE(startOnStoredIndex(cfg));
    EXPECT_THAT(probe.queries(), IsEmpty());
    const auto snap = ui->snapshot();
    ASSERT_TRUE(snap);
    for (const IndexBlock& b : snap->blocks()) EXPECT_EQ(b.base->pinyinReady(), on);
    ui.reset();
  }
}

// Likewise the names folding changes, for the mode the switches make.
TEST_F(MainUITest, FoldNamesAreBuiltAtInstallForTheStoredMode) {
  struct Case {
    bool variants, fold;
  };
  for (const Case c : {Case{true, false}, Case{false, true}, Case{false, false}}) {
    const FoldMode mode = foldMode(c.variants, c.fold);
    SCOPED_TRACE(int(mode));
    Config cfg = config();
    cfg.Variants = c.variants;
    cfg.Fold = c.fold;
    ASSERT_NO_FATAL_FAILURE(startOnStoredIndex(cfg));
    const auto snap = ui->snapshot();
    ASSERT_TRUE(snap);
    ui->waitIdle();
    for (const FoldMode m : {FoldMode::variants, FoldMode::fold, FoldMode::both})
      for (const IndexBlock& b : snap->blocks()) EXPECT_EQ(b.base->foldReady(m), m == mode);
    ui.reset();
  }
}

// Reading a large index takes about as long as the start-up wait, so it is
// read during the wait; what the window sees must still come after it.
TEST_F(MainUITest, TheStoredIndexIsReadDuringTheStartupWaitAndShownAfterIt) {
  // Tells the test when the index file has been read.
  class ReadWatchingFs : public test::MemFs {
   public:
    using MemFs::MemFs;
    Expected<std::string> readFile(const std::string& path) override {
      Expected<std::string> got = MemFs::readFile(path);
      std::lock_guard lk(mu_);
      reads_.push_back(path);
      cv_.notify_all();
      return got;
    }
    bool waitForRead(const std::string& path) {
      std::unique_lock lk(mu_);
      return cv_.wait_for(lk, test::FakeClock::kDeadline,
                          [&] { return std::find(reads_.begin(), reads_.end(), path) != reads_.end(); });
    }

   private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> reads_;
  };
  ReadWatchingFs watched(PathStyle::posix);
  Host watchedHost{watched, env};
  const std::string stored = indexPath(watchedHost);
  watched.addFolder(stored.substr(0, stored.rfind('/')));
  storeSmallIndex(watched);
  ui = std::make_unique<MainUI>(config(), AppServices{watchedHost, clock, launcher, probe.fn()});
  attach();
  ui->start();
  ASSERT_TRUE(clock.waitForSleepers(1));
  ASSERT_TRUE(watched.waitForRead(stored)) << "the index is read only after the wait";
  drain();
  EXPECT_THAT(shell.statuses, IsEmpty());
  EXPECT_EQ(shell.focusCalls, 0);

  clock.advance(500);
  ui->waitIdle();
  drain();
  EXPECT_THAT(shell.statuses, ElementsAre(kSummary3));
  EXPECT_EQ(shell.focusCalls, 1);
  ASSERT_NE(ui->snapshot(), nullptr);
  EXPECT_EQ(ui->snapshot()->entryCount(), 3u);
  ui.reset();  // its threads read `watched`, which goes first
}

// The user types while the stored index is still loading: that search finds
// nothing, and the installed index must answer the query without another
// keystroke. A blank box stays on the bare summary.
TEST_F(MainUITest, AQueryTypedWhileLoadingIsSearchedOnceTheIndexIsInstalled) {
  struct Case {
    const char* name;
    std::string query;
    std::vector<std::string> statusesAfterLoad;
    std::vector<std::string> searched;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {"a query",
       " alpha ",
       {kSummary3, std::string("找到 1 项（只显示前 1） · ") + kSummary3},
       {"alpha"},
       {"alpha.txt"}},
      {"a blank query (with U+3000)", " \u3000 ", {kSummary3}, {}, {}},
  };
  storeSmallIndex();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make(config());  // a fresh controller, nothing installed yet
    attach();
    shell.query = c.query;
    ui->onQueryChanged();
    runSearch();  // before the index exists
    const size_t statusesBefore = shell.statuses.size();
    const size_t searchesBefore = probe.queries().size();

    ui->initialLoad();
    drain();
    if (c.searched.size() > 0) runSearch();
    ui->waitIdle();
    drain();
    EXPECT_THAT(std::vector<std::string>(shell.statuses.begin() + ptrdiff_t(statusesBefore), shell.statuses.end()),
                ElementsAreArray(c.statusesAfterLoad));
    const std::vector<std::string> queries = probe.queries();
    EXPECT_THAT(std::vector<std::string>(queries.begin() + ptrdiff_t(searchesBefore), queries.end()),
                ElementsAreArray(c.searched));
    std::vector<std::string> rows;
    for (int r = 0; r < ui->resultModel().RowCount(); ++r) rows.push_back(ui->resultModel().Value(r, 0));
    EXPECT_EQ(rows, c.rows);
  }
}

TEST_F(MainUITest, AStoredIndexWithoutEntriesMeansAFirstScan) {
  FileIndex empty;
  empty.BuiltAt = kBuiltAt;
  ASSERT_TRUE(saveIndex(fs, empty, indexPath(host)).ok());
  make(config());
  attach();
  ui->initialLoad();
  ui->waitIdle();
  drain();
  ASSERT_GE(shell.statuses.size(), 2u);
  EXPECT_EQ(shell.statuses[0], "首次使用，正在建立文件索引（只需一次，请稍候）…");
  EXPECT_EQ(shell.statuses[1], "正在扫描文件，请稍候…");
}

// Before the window exists, posts are skipped: the start-up step and status
// texts are lost for good, while loading, scanning and storing still happen.
TEST_F(MainUITest, NothingIsPostedBeforeTheWindowExists) {
  make(config());
  ui->start();
  ASSERT_TRUE(clock.waitForSleepers(1));
  clock.advance(500);
  ui->waitIdle();  // first scan ran without a window

  attach();
  drain();
  EXPECT_THAT(shell.statuses, IsEmpty());
  EXPECT_THAT(shell.topmost, IsEmpty());
  EXPECT_EQ(shell.focusCalls, 0);
  EXPECT_THAT(shell.rescanEnabled, IsEmpty());
  EXPECT_TRUE(loadIndex(fs, indexPath(host)).ok());
  EXPECT_THAT(ui->indexSummary(), MatchesRegex(summaryRegex("3")));

  // The flag was reset although no completion was posted: a rescan is admitted.
  ui->startRescan();
  ui->waitIdle();
  drain();
  ASSERT_FALSE(shell.statuses.empty());
  EXPECT_EQ(shell.statuses[0], "正在扫描文件，请稍候…");
  runSearch();
}

TEST_F(MainUITest, NothingRunsAfterTheWindowIsDetached) {
  make(config());
  attach();
  ui->setStatus("queued");
  const int wakes = shell.wakes.load();
  ui->detachWindow();
  ui->setStatus("later");
  EXPECT_EQ(ui->runPosted(), 0u);
  EXPECT_THAT(shell.statuses, IsEmpty());
  EXPECT_EQ(shell.wakes.load(), wakes);
}

TEST_F(MainUITest, StatusTextsShowInPostingOrderOnlyWhenTheLoopRuns) {
  make(config());
  attach();
  ui->setStatus("one");
  std::thread other([&] { ui->setStatus("two"); });
  other.join();
  EXPECT_THAT(shell.statuses, IsEmpty()) << "also on the window's thread a text is posted, not set";
  drain();
  EXPECT_THAT(shell.statuses, ElementsAre("one", "two"));
}

TEST_F(MainUITest, IndexSummary) {
  make(config());
  EXPECT_EQ(ui->indexSummary(), "还没有索引，点击「重新索引」开始扫描。");

  FileIndex big;
  const uint32_t d = big.addDir("/data");
  for (int i = 0; i < 1234; ++i) big.addEntry(d, "f" + std::to_string(i), 1, 1, false);
  big.BuiltAt = kBuiltAt;
  ASSERT_TRUE(saveIndex(fs, big, indexPath(host)).ok());
  ui->initialLoad();
  EXPECT_EQ(ui->indexSummary(), "已索引 1,234 个项目 · 上次扫描 03-05 09:07");
}

// ------------------------------------------------------------------ rescans

TEST_F(MainUITest, ProgressIsShownOnlyWhenMoreThan500MsPassed) {
  struct Case {
    const char* name;
    int files;
    std::vector<int64_t> times;  // what the clock says at each progress call
    std::vector<std::string> want;
  };
  constexpr int64_t t = 1'700'000'000'000;
  const Case cases[] = {
      {"1,999 items: one report, at the end", 1999, {t}, {"正在扫描…已发现 1,999 个文件/文件夹"}},
      {"4,000 items in under 500 ms: only 2,000", 4000, {t, t + 10, t + 20}, {"正在扫描…已发现 2,000 个文件/文件夹"}},
      {"500 ms later is held back, 501 ms later shown",
       4001,
       {t, t + 500, t + 501},
       {"正在扫描…已发现 2,000 个文件/文件夹", "正在扫描…已发现 4,001 个文件/文件夹"}},
      {"no folders: the count 0", 0, {t}, {"正在扫描…已发现 0 个文件/文件夹"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::MemFs tree(PathStyle::posix);
    for (int i = 0; i < c.files; ++i) tree.addFile("/d/f" + std::to_string(i));
    test::FakeClock caseClock;
    caseClock.script(c.times);
    test::FakeShell caseShell;
    Host caseHost{tree, env};
    MainUI app(Config{c.files ? std::vector<std::string>{"/d"} : std::vector<std::string>{}, true},
               AppServices{caseHost, caseClock, launcher, {}});
    app.attachWindow(caseShell, caseShell.wake());
    app.startRescan();
    app.waitIdle();
    while (app.runPosted() > 0) {
    }
    std::vector<std::string> progress;
    for (const std::string& s : caseShell.statuses) {
      if (s.rfind("正在扫描…", 0) == 0) progress.push_back(s);
    }
    EXPECT_EQ(progress, c.want);
    ASSERT_TRUE(caseClock.waitForSleepers(1));  // the completion's search
    caseClock.advance(120);
    app.waitIdle();
  }
}

TEST_F(MainUITest, ASaveFailureIsReportedAndTheNewIndexIsUsedAnyway) {
  fs.failCreate("Access is denied.");
  make(config());
  attach();
  rescanAndShow();
  EXPECT_THAT(shell.statuses,
              ElementsAre("正在扫描文件，请稍候…", "正在扫描…已发现 3 个文件/文件夹",
                          "索引保存失败：open /home/u/.config/Skimdex/index.gob.tmp: Access is denied.",
                          MatchesRegex("索引完成：" + summaryRegex("3")), MatchesRegex(summaryRegex("3"))));
  EXPECT_FALSE(fs.exists(indexPath(host)));
}

// A rescan held inside its progress report stands for one that takes long.
TEST_F(MainUITest, ARescanIsRefusedWhileOneRuns) {
  make(config());
  attach();
  clock.hold();
  ui->startRescan();
  ASSERT_TRUE(clock.waitForNowCalls(1));
  drain();
  EXPECT_THAT(shell.statuses, ElementsAre("正在扫描文件，请稍候…"));

  ui->startRescan();  // the button
  shell.dialog = [](FolderSettings& s) {
    s.add("/home/u/music");
    s.confirm();
  };
  ui->openSettings();  // confirming the dialog
  drain();
  EXPECT_THAT(shell.statuses, ElementsAre("正在扫描文件，请稍候…")) << "no message, no second scan";
  EXPECT_THAT(shell.rescanEnabled, ElementsAre(false));
  EXPECT_EQ(configFile(),
            "{\n  \"folders\": [\n    \"/home/u/docs\",\n    \"/home/u/music\"\n  ],\n  \"alwaysOnTop\": true\n}");

  clock.release();
  ui->waitIdle();
  drain();
  runSearch();
  EXPECT_THAT(ui->indexSummary(), MatchesRegex(summaryRegex("3"))) << "the running scan keeps its folders";

  rescanAndShow();
  EXPECT_THAT(ui->indexSummary(), MatchesRegex(summaryRegex("4"))) << "the next one takes the new list";
}

// ------------------------------------------------------------------ queries

class QueryTest : public MainUITest {
 protected:
  void SetUp() override {
    storeSmallIndex();
    make(config());
    ui->initialLoad();  // no window yet: its status text is lost
    attach();
  }
  void type(const std::string& text) {
    shell.query = text;
    ui->onQueryChanged();
  }
  std::vector<std::string> rowNames() {
    std::vector<std::string> names;
    for (int r = 0; r < ui->resultModel().RowCount(); ++r) names.push_back(ui->resultModel().Value(r, 0));
    return names;
  }
};

// Each matching switch in the dialog reaches the search workers at once:
// the shown query is searched again with it, and its matched runs are the
// original name's characters that pinyin, a variant or folding matched.
TEST_F(MainUITest, EachMatchingSwitchAppliesToTheShownQueryAtOnce) {
  fs.addFile("/home/u/docs/季度报告.docx", 5, kBuiltAt);
  fs.addFile("/home/u/docs/Café.txt", 5, kBuiltAt);
  ui = std::make_unique<MainUI>(config(), AppServices{host, clock, launcher, {}});  // the real search
  attach();
  ui->startRescan();
  ui->waitIdle();
  drain();
  runSearch();
  struct Case {
    const char* query;
    void (*turnOn)(FolderSettings&);
    std::vector<NameSegment> shown;
  };
  const Case cases[] = {
      {"jdbg", [](FolderSettings& s) { s.setPinyin(true); }, {{"季度报告", true}, {".docx", false}}},
      {"報告", [](FolderSettings& s) { s.setVariants(true); }, {{"季度", false}, {"报告", true}, {".docx", false}}},
      {"cafe", [](FolderSettings& s) { s.setFold(true); }, {{"Café", true}, {".txt", false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    shell.query = c.query;
    ui->onQueryChanged();
    runSearch();
    EXPECT_EQ(ui->resultModel().RowCount(), 0);
    shell.dialog = [&c](FolderSettings& s) {
      c.turnOn(s);
      s.confirm();
    };
    ui->openSettings();
    runSearch();  // the shown query again, with the switch on
    runSearch();  // and once more when the rescan 确定 started completes
    ASSERT_EQ(ui->resultModel().RowCount(), 1);
    EXPECT_EQ(ui->resultModel().nameSegments(0), c.shown);
  }
  EXPECT_TRUE(ui->config().Pinyin && ui->config().Variants && ui->config().Fold);
}

TEST_F(QueryTest, ABurstOfEditsRunsOneSearchAndDeliversOnce) {
  const char* edits[] = {"a", "al", "alp"};
  for (int i = 0; i < 3; ++i) {
    type(edits[i]);
    ASSERT_TRUE(clock.waitForSleepers(i + 1));
    clock.advance(50);
  }
  clock.advance(120);
  ui->waitIdle();
  drain();
  EXPECT_THAT(probe.queries(), ElementsAre("alp"));
  EXPECT_EQ(shell.resets, 1);
  EXPECT_THAT(shell.statuses, ElementsAre(std::string("找到 1 项（只显示前 1） · ") + kSummary3));
  EXPECT_THAT(rowNames(), ElementsAre("alpha.txt"));
}

TEST_F(QueryTest, ADeliveryOvertakenByANewerEditIsDropped) {
  type("alpha");
  runSearch();
  ASSERT_EQ(shell.resets, 1);
  type("beta");
  ASSERT_TRUE(clock.waitForSleepers(1));
  clock.advance(120);
  ui->waitIdle();  // "beta" is delivered...
  type("gamma");   // ...but a newer edit comes before it is shown
  drain();
  EXPECT_EQ(shell.resets, 1) << "the stale delivery must not reach the table";
  EXPECT_THAT(rowNames(), ElementsAre("alpha.txt"));
  runSearch();
  EXPECT_THAT(rowNames(), ElementsAre("gamma"));
  EXPECT_THAT(probe.queries(), ElementsAre("alpha", "beta", "gamma"));
}

TEST_F(QueryTest, ASearchOnTheOldIndexNeverReplacesTheRerunAfterARescan) {
  shell.query = "alpha";
  probe.close();
  ui->onQueryChanged();
  ASSERT_TRUE(clock.waitForSleepers(1));
  clock.advance(120);
  ASSERT_TRUE(probe.waitForCalls(1));  // it holds the old index (3 entries)

  fs.addFile("/home/u/docs/alpha2.txt");
  ui->startRescan();  // scans docs: 4 entries, two of them match
  for (int i = 0; i < 2000; ++i) {
    drain();
    if (!shell.statuses.empty() && shell.statuses.back().rfind("索引完成：", 0) == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_THAT(shell.statuses.back(), MatchesRegex("索引完成：" + summaryRegex("4")));
  EXPECT_EQ(shell.resets, 0);

  probe.open();  // the old search finishes now, after the completion step
  ASSERT_TRUE(clock.waitForSleepers(1));
  clock.advance(120);
  ui->waitIdle();
  drain();
  EXPECT_THAT(probe.entryCounts(), ElementsAre(3u, 4u));
  EXPECT_EQ(shell.resets, 1) << "only the re-run reaches the table";
  EXPECT_THAT(rowNames(), UnorderedElementsAre("alpha.txt", "alpha2.txt"));
}

TEST_F(QueryTest, StatusTextsOfADelivery) {
  struct Case {
    const char* name;
    std::string query;
    TypeFilter filter;
    std::string want;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {"matches",
       "a",
       TypeFilter::all,
       std::string("找到 3 项（只显示前 3） · ") + kSummary3,
       {"beta.txt", "alpha.txt", "gamma"}},
      {"files only",
       "a",
       TypeFilter::files,
       std::string("找到 2 项（只显示前 2） · ") + kSummary3,
       {"beta.txt", "alpha.txt"}},
      {"folders only", "a", TypeFilter::folders, std::string("找到 1 项（只显示前 1） · ") + kSummary3, {"gamma"}},
      {"no match names the query verbatim",
       "  zz  q ",
       TypeFilter::all,
       std::string("没有找到与「zz  q」相关的文件。") + kSummary3,
       {}},
      {"blank query (with U+3000) is empty", " \u3000 ", TypeFilter::all, kSummary3, {}},
      {"the query language",
       "*.txt !beta",
       TypeFilter::all,
       std::string("找到 1 项（只显示前 1） · ") + kSummary3,
       {"alpha.txt"}},
      // A malformed query says why, in place of the no-match text.
      {"an unclosed quote", "a \"b", TypeFilter::all, "查询有误：引号没有成对（第 3 个字符）", {}},
      {"an unknown filter quotes it",
       "x kind:pdf",
       TypeFilter::all,
       "查询有误：不认识的筛选条件「kind:」，如要按原样搜索请加引号（第 3 个字符）",
       {}},
      {"a bad value quotes it",
       "size:>lots",
       TypeFilter::all,
       "查询有误：筛选条件「size:>lots」的值无法识别（第 1 个字符）",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shell.statuses.clear();
    shell.filter = c.filter;
    type(c.query);
    runSearch();
    EXPECT_THAT(shell.statuses, ElementsAre(c.want));
    EXPECT_THAT(rowNames(), UnorderedElementsAreArray(c.rows));
  }
}

TEST_F(QueryTest, TheFoundTextCountsCollectedAndShownSeparately) {
  std::vector<Result> shown(300);
  ui->showResults(shown, 12345, "x");
  drain();
  EXPECT_THAT(shell.statuses, ElementsAre(std::string("找到 12,345 项（只显示前 300） · ") + kSummary3));
}

// The header's three clicks, over the small index with a blank box: each
// click searches at once (no typing pause), shows its arrow and is saved;
// a blank box lists the whole index under a sort and nothing without one.
TEST_F(MainUITest, HeaderClicksSortReverseAndReturnToRelevance) {
  storeSmallIndex();
  ui = std::make_unique<MainUI>(config(), AppServices{host, clock, launcher, {}});  // the real search
  attach();
  ui->initialLoad();
  drain();
  EXPECT_EQ(shell.sortIndicator, std::make_pair(-1, false));
  const auto rows = [&] {
    std::vector<std::string> names;
    for (int r = 0; r < ui->resultModel().RowCount(); ++r) names.push_back(ui->resultModel().Value(r, 0));
    return names;
  };
  const std::string head = "{\n  \"folders\": [\n    \"/home/u/docs\"\n  ],\n  \"alwaysOnTop\": true";
  struct Step {
    int column;
    std::pair<int, bool> indicator;
    std::vector<std::string> rows;
    std::string saved;  // after "alwaysOnTop"
  };
  const Step steps[] = {
      {2, {2, false}, {"beta.txt", "alpha.txt", "gamma"}, ",\n  \"sort\": \"size\"\n}"},
      {2, {2, true}, {"gamma", "alpha.txt", "beta.txt"}, ",\n  \"sort\": \"size reversed\"\n}"},
      {2, {-1, false}, {}, "\n}"},
      {0, {0, true}, {"alpha.txt", "beta.txt", "gamma"}, ",\n  \"sort\": \"name\"\n}"},
      {3, {3, false}, {"alpha.txt", "beta.txt", "gamma"}, ",\n  \"sort\": \"date\"\n}"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.saved);
    shell.statuses.clear();
    ui->onHeaderClicked(step.column);
    ui->waitIdle();
    drain();
    EXPECT_EQ(shell.sortIndicator, step.indicator);
    EXPECT_EQ(rows(), step.rows);
    EXPECT_EQ(configFile(), head + step.saved);
    ASSERT_FALSE(shell.statuses.empty());
    EXPECT_EQ(shell.statuses.back(),
              step.rows.empty() ? std::string(kSummary3) : std::string("找到 3 项（只显示前 3） · ") + kSummary3);
  }
  // A sort stored by another run is shown and used from the start.
  ui.reset();
  shell.sortIndicator = {-2, false};
  ui = std::make_unique<MainUI>(loadConfig(host), AppServices{host, clock, launcher, {}});
  attach();
  drain();
  EXPECT_EQ(shell.sortIndicator, std::make_pair(3, false));
}

TEST_F(MainUITest, AQueryBeforeAnyIndexFindsNothing) {
  make(config());
  attach();
  shell.query = "alpha";
  ui->onQueryChanged();
  runSearch();
  EXPECT_THAT(shell.statuses, ElementsAre("没有找到与「alpha」相关的文件。还没有索引，点击「重新索引」开始扫描。"));
  EXPECT_EQ(shell.resets, 1);
}

// ------------------------------------------------------------------ commands

class CommandTest : public QueryTest {
 protected:
  void showTwo() {
    shell.filter = TypeFilter::files;
    type("a");
    runSearch();
    ASSERT_EQ(ui->results().size(), 2u);
    shell.statuses.clear();
  }
};

TEST_F(CommandTest, WithoutASelectedRowCommandsDoNothing) {
  struct Case {
    const char* name;
    void (*run)(MainUI&);
  };
  const Case cases[] = {
      {"open", [](MainUI& u) { u.openSelected(false); }},
      {"reveal", [](MainUI& u) { u.openSelected(true); }},
      {"copy", [](MainUI& u) { u.copySelectedPath(); }},
      {"copy name", [](MainUI& u) { u.copySelectedName(); }},
      {"Enter in the table", [](MainUI& u) { u.onKey(Key::enter, KeyPlace::results); }},
      {"Return in the query box", [](MainUI& u) { u.openFirst(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.run(*ui);  // no results at all
    drain();
  }
  showTwo();
  for (const Case& c : cases) {
    if (std::string(c.name) == "Return in the query box") continue;
    SCOPED_TRACE(std::string(c.name) + " after a new result list (no current row)");
    c.run(*ui);
    shell.current = 2;  // below the last row
    c.run(*ui);
    shell.current = -1;
    drain();
  }
  EXPECT_THAT(launcher.calls, IsEmpty());
  EXPECT_THAT(shell.clipboardCalls, IsEmpty());
  EXPECT_THAT(shell.currentRowSets, IsEmpty());
  EXPECT_THAT(shell.statuses, IsEmpty());
}

TEST_F(CommandTest, OpenRevealAndOpenFirstActOnTheRightRow) {
  showTwo();
  shell.current = 1;
  ui->openSelected(true);
  ui->openSelected(false);
  ui->openFirst();
  EXPECT_THAT(shell.currentRowSets, ElementsAre(0));
  const std::string row0 = ui->results()[0].Path, row1 = ui->results()[1].Path;
  EXPECT_THAT(launcher.calls, ElementsAre("reveal " + row1, "open " + row1, "open " + row0));
  EXPECT_THAT((std::vector<std::string>{row0, row1}), UnorderedElementsAre("/data/alpha.txt", "/data/beta.txt"));
}

TEST_F(CommandTest, AFailedLaunchIsSaidOncePerLaunch) {
  showTwo();
  shell.current = 1;
  const std::string row1 = ui->results()[1].Path;
  const std::string said = "无法打开“" + row1 + "”：没有能打开它的程序，或程序未能启动。";
  launcher.fails = true;
  ui->openSelected(false);
  ui->openSelected(true);
  drain();
  EXPECT_THAT(shell.statuses, ElementsAre(said, said));

  // A launcher learns of a late failure on a thread of its own.
  shell.statuses.clear();
  launcher.fails = false;
  ui->openSelected(false);
  std::thread([&] { ui->launchFailed(row1); }).join();
  drain();
  EXPECT_THAT(shell.statuses, ElementsAre(said));
}

TEST_F(CommandTest, CopyReportsThePathOnlyWhenTheClipboardTookIt) {
  std::vector<Result> shown(1);
  shown[0].E.Name = "b.txt";
  shown[0].Path = "/home/u/R&D/b.txt";
  ui->showResults(shown, 1, "b");
  drain();
  shell.statuses.clear();
  shell.current = 0;

  shell.clipboardWorks = false;
  ui->copySelectedPath();
  drain();
  EXPECT_THAT(shell.statuses, IsEmpty());

  shell.clipboardWorks = true;
  ui->copySelectedPath();
  EXPECT_THAT(shell.statuses, IsEmpty()) << "the text is posted, not set at once";
  drain();
  EXPECT_THAT(shell.clipboardCalls, ElementsAre("/home/u/R&D/b.txt", "/home/u/R&D/b.txt"));
  EXPECT_THAT(shell.statuses, ElementsAre("已复制路径：/home/u/R&D/b.txt"));
}

// Several selected rows: copy takes every one, in table order and one a
// line; a row the table no longer has is left out.
TEST_F(CommandTest, CopyTakesEverySelectedRowOneALine) {
  showTwo();
  const std::string row0 = ui->results()[0].Path, row1 = ui->results()[1].Path;
  shell.current = 1;
  shell.selected = {0, 1, 7};
  ui->copySelectedPath();
  drain();
  EXPECT_THAT(shell.clipboardCalls, ElementsAre(row0 + "\n" + row1));
  EXPECT_THAT(shell.statuses, ElementsAre("已复制 2 个路径"));
}

// The row menu's own items, in order, and what each does with a selection
// of two rows whose current row is the second: open, reveal and copy name
// take the current row, copy path both.
TEST_F(CommandTest, TheRowMenuItemsActOnTheRowsTheyName) {
  std::vector<std::string_view> texts;
  for (const RowMenuItem& item : kRowMenu) texts.push_back(item.text);
  EXPECT_THAT(texts, ElementsAre("打开", "打开所在文件夹", "复制路径", "复制名称"));

  showTwo();
  const std::string row0 = ui->results()[0].Path, row1 = ui->results()[1].Path;
  const std::string name1 = ui->results()[1].E.Name;
  for (const RowMenuItem& item : kRowMenu) {
    shell.current = 1;
    shell.selected = {0, 1};
    ui->runRowAction(item.action);
  }
  drain();
  EXPECT_THAT(launcher.calls, ElementsAre("open " + row1, "reveal " + row1));
  EXPECT_THAT(shell.clipboardCalls, ElementsAre(row0 + "\n" + row1, name1));
  EXPECT_THAT(shell.statuses, ElementsAre("已复制 2 个路径", "已复制名称：" + name1));
}

// The keyboard table, key by key, from a fresh state each time: where the
// key was pressed, whether it was taken, and what it did.
TEST_F(CommandTest, KeysDoWhatTheTableSaysOnlyWhereItSaysIt) {
  struct Case {
    const char* name;
    Key key;
    KeyPlace where;
    int current;  // before the key
    bool taken;
    std::vector<int> currentRowSets;
    int resultFocus, queryFocus;
    std::vector<std::string> launches;  // "open 1": row 1's path
    std::vector<std::string> clipboard;
    bool rescan;
  };
  const Case cases[] = {
      {"Down from the box selects row 0", Key::down, KeyPlace::query, -1, true, {0}, 1, 0, {}, {}, false},
      {"Up from the box keeps the current row", Key::up, KeyPlace::query, 1, true, {}, 1, 0, {}, {}, false},
      {"PageDown from the box", Key::pageDown, KeyPlace::query, -1, true, {0}, 1, 0, {}, {}, false},
      {"Down in the table is the table's", Key::down, KeyPlace::results, 0, false, {}, 0, 0, {}, {}, false},
      {"Escape in the table", Key::escape, KeyPlace::results, 1, true, {}, 0, 1, {}, {}, false},
      {"Escape in the box is the box's", Key::escape, KeyPlace::query, -1, false, {}, 0, 0, {}, {}, false},
      {"Enter in the table", Key::enter, KeyPlace::results, 1, true, {}, 0, 0, {"open 1"}, {}, false},
      {"Ctrl+Enter in the table", Key::ctrlEnter, KeyPlace::results, 1, true, {}, 0, 0, {"reveal 1"}, {}, false},
      {"Ctrl+C in the table", Key::ctrlC, KeyPlace::results, 1, true, {}, 0, 0, {}, {"1"}, false},
      {"Ctrl+C in the box copies its text", Key::ctrlC, KeyPlace::query, 1, false, {}, 0, 0, {}, {}, false},
      {"Ctrl+L in the table", Key::ctrlL, KeyPlace::results, 0, true, {}, 0, 1, {}, {}, false},
      {"F3 on a button", Key::f3, KeyPlace::other, -1, true, {}, 0, 1, {}, {}, false},
      {"F5 in the box", Key::f5, KeyPlace::query, -1, true, {}, 0, 0, {}, {}, true},
  };
  showTwo();
  const auto path = [&](const std::string& row) { return ui->results()[size_t(std::stoi(row))].Path; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shell.current = c.current;
    shell.currentRowSets.clear();
    shell.resultFocusCalls = shell.focusCalls = 0;
    launcher.calls.clear();
    shell.clipboardCalls.clear();
    shell.rescanEnabled.clear();
    EXPECT_EQ(ui->onKey(c.key, c.where), c.taken);
    drain();
    ui->waitIdle();
    drain();
    EXPECT_EQ(shell.currentRowSets, c.currentRowSets);
    EXPECT_EQ(shell.resultFocusCalls, c.resultFocus);
    EXPECT_EQ(shell.focusCalls, c.queryFocus);
    std::vector<std::string> launches;
    for (const std::string& l : c.launches)
      launches.push_back(l.substr(0, l.find(' ') + 1) + path(l.substr(l.find(' ') + 1)));
    EXPECT_EQ(launcher.calls, launches);
    std::vector<std::string> clipboard;
    for (const std::string& row : c.clipboard) clipboard.push_back(path(row));
    EXPECT_EQ(shell.clipboardCalls, clipboard);
    EXPECT_EQ(!shell.rescanEnabled.empty(), c.rescan) << "a rescan disables its button";
  }
}

TEST_F(CommandTest, KeysIntoTheResultsNeedRows) {
  for (const Key key : {Key::down, Key::up, Key::pageDown}) {
    EXPECT_FALSE(ui->onKey(key, KeyPlace::query));
  }
  EXPECT_EQ(shell.resultFocusCalls, 0);
  EXPECT_THAT(shell.currentRowSets, IsEmpty());
}

TEST_F(MainUITest, AlwaysOnTopFollowsTheBoxAndIsSaved) {
  make(config());
  attach();
  for (bool checked : {false, true}) {
    SCOPED_TRACE(checked);
    shell.topmostChecked = checked;
    ui->onTopmostToggled();
    EXPECT_EQ(ui->config().AlwaysOnTop, checked);
    EXPECT_EQ(configFile(), std::string("{\n  \"folders\": [\n    \"/home/u/docs\"\n  ],\n  \"alwaysOnTop\": ") +
                                (checked ? "true" : "false") + "\n}");
  }
  EXPECT_THAT(shell.topmost, ElementsAre(false, true));
}

// ------------------------------------------------------------------ folder dialog

TEST_F(MainUITest, CancellingTheFolderDialogChangesNothing) {
  make(config());
  attach();
  shell.dialog = [](FolderSettings& s) {
    EXPECT_THAT(s.items(), ElementsAre(kDocs));
    s.add("/home/u/music");
    s.removeAt(0);
  };
  ui->openSettings();
  ui->openSettings();  // the next opening shows the list as it was
  drain();
  EXPECT_EQ(shell.dialogRuns, 2);
  EXPECT_THAT(ui->config().Folders.value(), ElementsAre(kDocs));
  EXPECT_FALSE(configFile().has_value());
  EXPECT_THAT(shell.statuses, IsEmpty());
}

TEST_F(MainUITest, CancellingKeepsThePinyinSwitchAndTheRules) {
  Config start = config();
  start.Exclusions = {"*.tmp"};
  make(start);
  attach();
  shell.dialog = [](FolderSettings& s) {
    EXPECT_THAT(s.exclusions(), ElementsAre("*.tmp"));
    s.setPinyin(true);
    EXPECT_TRUE(s.addExclusion("缓存").ok());
    EXPECT_TRUE(s.removeExclusionAt(0));
  };
  ui->openSettings();
  ui->waitIdle();
  drain();
  EXPECT_FALSE(ui->config().Pinyin);
  EXPECT_THAT(ui->config().Exclusions, ElementsAre("*.tmp"));
  EXPECT_FALSE(configFile().has_value());
  EXPECT_THAT(shell.statuses, IsEmpty()) << "no rescan";
}

TEST_F(MainUITest, TheQueryBoxHasTheFocusAfterTheFolderDialog) {
  make(config());
  attach();
  for (bool confirm : {false, true}) {
    SCOPED_TRACE(confirm ? "confirmed" : "cancelled");
    shell.dialog = [confirm](FolderSettings& s) {
      if (confirm) s.confirm();
    };
    const int before = shell.focusCalls;
    ui->openSettings();
    EXPECT_EQ(shell.focusCallsBeforeDialog, before) << "not while the dialog is open";
    EXPECT_EQ(shell.focusCalls, before + 1);
    ui->waitIdle();
    drain();
  }
}

// The global key: asked of the shell by the start-up step, said after the
// start-up's texts when taken, changed through the dialog and stored only
// when it is not the default.
TEST_F(MainUITest, TheGlobalKeyIsAskedForAtStartAndWhenChanged) {
  shell.takenHotkey = "Ctrl+Alt+Space";
  Config cfg = config();
  cfg.AlwaysOnTop = false;
  ASSERT_NO_FATAL_FAILURE(startOnStoredIndex(cfg));
  const std::string taken = "全局快捷键 Ctrl+Alt+Space 已被其他程序占用，可在「索引目录」中另选一个。";
  EXPECT_THAT(shell.hotkeys, ElementsAre("Ctrl+Alt+Space"));
  EXPECT_THAT(shell.statuses, ElementsAre(kSummary3, taken)) << "after the summary, once";

  struct Step {
    const char* name;
    std::string chosen;                 // in the dialog, then 确定
    std::vector<std::string> asked;     // of the shell
    std::optional<std::string> stored;  // the settings' member
    std::vector<std::string> said;
  };
  const Step steps[] = {
      {"unchanged asks nothing", "Ctrl+Alt+Space", {}, std::nullopt, {}},
      {"another key", "Ctrl+Shift+F", {"Ctrl+Shift+F"}, "Ctrl+Shift+F", {}},
      {"back to the taken default", "Ctrl+Alt+Space", {"Ctrl+Alt+Space"}, std::nullopt, {taken}},
      {"none", "", {""}, "", {}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    shell.hotkeys.clear();
    shell.statuses.clear();
    shell.dialog = [&](FolderSettings& s) {
      s.setHotkey(step.chosen);
      s.confirm();
    };
    ui->openSettings();
    ui->waitIdle();  // the rescan 确定 starts
    drain();
    runSearch();  // its completion searches again
    EXPECT_EQ(shell.hotkeys, step.asked);
    EXPECT_EQ(ui->config().Hotkey, step.stored);
    EXPECT_EQ(readConfig(host)->Hotkey, step.stored);
    std::vector<std::string> said;
    for (const std::string& text : shell.statuses)
      if (text.starts_with("全局快捷键")) said.push_back(text);
    EXPECT_EQ(said, step.said);
  }
}

TEST_F(MainUITest, AHotkeyThatDoesNotParseIsNoKey) {
  Config cfg = config();
  cfg.Hotkey = "Ctrl+Banana";
  ASSERT_NO_FATAL_FAILURE(startOnStoredIndex(cfg));
  EXPECT_THAT(shell.hotkeys, ElementsAre(""));
  EXPECT_THAT(shell.statuses, ElementsAre(kSummary3));
}

TEST_F(MainUITest, TheWindowPlaceIsStoredOnlyWhenTheUserChangedIt) {
  const WindowPlace shown{100, 80, 800, 560};
  const WindowPlace moved{300, 80, 800, 560};
  const WindowPlace sized{100, 80, 900, 600};
  struct Case {
    const char* name;
    std::optional<WindowPlace> before;  // stored by an earlier run
    WindowPlace now;
    std::optional<WindowPlace> stored;  // afterwards; nullopt with no file: nothing written
    bool written;
  };
  const Case cases[] = {
      {"left where the system put it", std::nullopt, shown, std::nullopt, false},
      {"moved", std::nullopt, moved, moved, true},
      {"sized", std::nullopt, sized, sized, true},
      {"restored and left", shown, shown, shown, false},
      {"restored and moved back to its first place", moved, shown, shown, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (void)fs.remove("/home/u/.config/Skimdex/config.json");
    Config cfg = config();
    cfg.Window = c.before;
    make(cfg);
    attach();
    ui->windowClosing(shown, c.now);
    EXPECT_EQ(ui->config().Window, c.stored);
    EXPECT_EQ(configFile().has_value(), c.written);
    if (c.written) {
      EXPECT_EQ(readConfig(host)->Window, c.stored);
    }
    ui->detachWindow();
    ui.reset();
  }
}

// The dialog's second section: rules refused as it types them, the rest
// saved after "alwaysOnTop" and applied by the rescan 确定 starts.
TEST_F(MainUITest, ConfirmedExclusionsAreSavedAndTheRescanHonoursThem) {
  make(config());
  attach();
  shell.dialog = [](FolderSettings& s) {
    EXPECT_THAT(s.exclusions(), IsEmpty());
    EXPECT_FALSE(s.pinyin());
    EXPECT_TRUE(s.addExclusion("BETA.txt").ok());
    EXPECT_FALSE(s.addExclusion("beta.TXT").ok()) << "the same rule in another case";
    EXPECT_FALSE(s.addExclusion("").ok());
    EXPECT_FALSE(s.addExclusion("docs/sub").ok()) << "a folder must be absolute";
    EXPECT_TRUE(s.addExclusion("/home/u/docs/sub").ok());
    s.setPinyin(true);
    s.confirm();
  };
  ui->openSettings();
  EXPECT_EQ(configFile(),
            "{\n  \"folders\": [\n    \"/home/u/docs\"\n  ],\n  \"alwaysOnTop\": true,\n"
            "  \"pinyin\": true,\n  \"exclusions\": [\n    \"BETA.txt\",\n    \"/home/u/docs/sub\"\n  ]\n}");
  runSearch();  // the switch changed: the shown query is searched again
  runSearch();  // the rescan's completion searches it once more
  EXPECT_THAT(shell.statuses.back(), MatchesRegex(summaryRegex("1")));  // alpha.txt alone

  // The next opening shows them; removing one and confirming rescans again.
  shell.statuses.clear();
  shell.dialog = [](FolderSettings& s) {
    EXPECT_THAT(s.exclusions(), ElementsAre("BETA.txt", "/home/u/docs/sub"));
    EXPECT_TRUE(s.pinyin());
    EXPECT_FALSE(s.removeExclusionAt(2));
    EXPECT_TRUE(s.removeExclusionAt(0));
    s.confirm();
  };
  ui->openSettings();
  ui->waitIdle();
  drain();
  runSearch();
  EXPECT_THAT(shell.statuses.back(), MatchesRegex(summaryRegex("2")));
}

TEST_F(MainUITest, ConfirmingAnEmptiedListSavesItAndRescansNothing) {
  make(config());
  attach();
  shell.dialog = [](FolderSettings& s) {
    s.removeAt(0);
    s.confirm();
  };
  ui->openSettings();
  EXPECT_EQ(configFile(), "{\n  \"folders\": [],\n  \"alwaysOnTop\": true\n}");
  ASSERT_TRUE(ui->config().Folders.has_value());
  EXPECT_THAT(*ui->config().Folders, IsEmpty());
  ui->waitIdle();
  drain();
  runSearch();
  EXPECT_THAT(shell.statuses,
              ElementsAre("正在扫描文件，请稍候…", "正在扫描…已发现 0 个文件/文件夹",
                          MatchesRegex("索引完成：" + summaryRegex("0")), MatchesRegex(summaryRegex("0"))));
}

}  // namespace
}  // namespace skimdex

// ------------------------------------------------------------------ settings other programs change

namespace skimdex {
namespace {

// The app started from a settings file that other programs go on writing
// (skimdex-cli folders, a second instance).
class SharedSettingsTest : public MainUITest {
 protected:
  void SetUp() override {
    fs.addFolder("/home/u/videos");
    ASSERT_TRUE(saveConfig(host, config()).ok());
    make(loadConfig(host));
    attach();
  }
  // What another program does: load, change, save.
  void outside(const std::function<void(Config&)>& edit) {
    Config c = loadConfig(host);
    edit(c);
    ASSERT_TRUE(saveConfig(host, c).ok());
  }
  // A second of the settings thread, and what it posted run.
  void tick() {
    const int before = shell.wakes.load();
    ASSERT_TRUE(clock.waitForSleepers(1));
    clock.advance(1000);
    runPostedAfter(before);
  }
  // Waits for a post made after `before` (a count of wake-ups) and runs it.
  void runPostedAfter(int before) {
    const auto deadline = std::chrono::steady_clock::now() + test::FakeClock::kDeadline;
    while (shell.wakes.load() == before && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GT(shell.wakes.load(), before) << "nothing was posted";
    drain();
  }
  // Lets the threads run out (the settings thread with them) and shows what they posted.
  void settle() {
    clock.finish();
    ui->waitIdle();
    drain();
    ui->waitIdle();
    drain();
  }
  Config stored() { return readConfig(host).value(); }
  Config expected(std::vector<std::string> folders, bool onTop, bool pinyin) {
    Config c = config(std::move(folders));
    c.AlwaysOnTop = onTop;
    c.Pinyin = pinyin;
    return c;
  }
};

struct LocalChange {
  const char* name;
  void (*act)(test::FakeShell&, MainUI&);
  bool onTop, pinyin;  // as the change leaves them
};
void PrintTo(const LocalChange& c, std::ostream* os) { *os << c.name; }

class ALocalChange : public SharedSettingsTest, public ::testing::WithParamInterface<LocalChange> {};

// skimdex-cli folders add, then a change made in the window: the folder
// stays in the file and the app scans it.
TEST_P(ALocalChange, KeepsAFolderAddedOutside) {
  outside([](Config& c) { c.Folders->push_back("/home/u/music"); });
  GetParam().act(shell, *ui);
  const Config want = expected({kDocs, "/home/u/music"}, GetParam().onTop, GetParam().pinyin);
  EXPECT_EQ(stored(), want);
  EXPECT_EQ(ui->config(), want);
  settle();
  EXPECT_THAT(ui->indexSummary(), MatchesRegex(summaryRegex("4")));
}

INSTANTIATE_TEST_SUITE_P(MainUI, ALocalChange,
                         ::testing::Values(LocalChange{"always on top",
                                                       [](test::FakeShell& s, MainUI& ui) {
                                                         s.topmostChecked = false;
                                                         ui.onTopmostToggled();
                                                       },
                                                       false, false},
                                           LocalChange{"pinyin in the folder dialog",
                                                       [](test::FakeShell& s, MainUI& ui) {
                                                         s.dialog = [](FolderSettings& d) {
                                                           d.setPinyin(true);
                                                           d.confirm();
                                                         };
                                                         ui.openSettings();
                                                       },
                                                       true, true},
                                           LocalChange{"the folder dialog confirmed unchanged",
                                                       [](test::FakeShell& s, MainUI& ui) {
                                                         s.dialog = [](FolderSettings& d) { d.confirm(); };
                                                         ui.openSettings();
                                                       },
                                                       true, false}),
                         [](const ::testing::TestParamInfo<LocalChange>& p) {
                           std::string name;
                           for (const char* c = p.param.name; *c; ++c)
                             name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           return name;
                         });

TEST_F(SharedSettingsTest, AChangeMadeOutsideActsAsIfMadeInTheDialog) {
  shell.query = "alpha";
  shell.topmostChecked = true;
  ui->followSettings();
  tick();  // the first look reads the file as it was: nothing to do
  // A broken or vanished file is no change.
  for (const char* text : {"{\"folders\": [", ""}) {
    SCOPED_TRACE(text);
    fs.addFile("/home/u/.config/Skimdex/config.json", int64_t(std::string(text).size()), 0, text);
    tick();
    EXPECT_EQ(ui->config(), config());
  }
  EXPECT_THAT(shell.statuses, IsEmpty());

  outside([](Config& c) {
    c.Folders = {kDocs};
    c.Pinyin = true;
    c.Variants = true;
    c.Fold = true;
    c.AlwaysOnTop = false;
  });
  tick();
  Config want = expected({kDocs}, false, true);
  want.Variants = want.Fold = true;
  EXPECT_EQ(ui->config(), want);
  EXPECT_FALSE(shell.topmostChecked);
  EXPECT_THAT(shell.topmost, ElementsAre(false));
  EXPECT_THAT(shell.statuses, IsEmpty()) << "no rescan for the switches";
  ASSERT_TRUE(clock.waitForSleepers(2));  // the settings thread and the search's debounce
  const int before = shell.wakes.load();
  clock.advance(120);
  EXPECT_TRUE(probe.waitForCalls(1)) << "the shown query searched again at once";
  EXPECT_THAT(probe.queries(), ElementsAre("alpha"));
  runPostedAfter(before);

  outside([](Config& c) { c.Folders->push_back("/home/u/music"); });
  tick();
  want.Folders->push_back("/home/u/music");
  EXPECT_EQ(ui->config(), want);
  EXPECT_THAT(shell.statuses, Contains("正在扫描文件，请稍候…")) << "a rescan";
  settle();
  EXPECT_THAT(ui->indexSummary(), MatchesRegex(summaryRegex("4")));
}

// The dialog's loop runs posted work: a change taken in from outside while
// it is open survives its 确定.
TEST_F(SharedSettingsTest, AChangeTakenInWhileTheDialogIsOpenSurvivesIt) {
  ui->followSettings();
  tick();
  shell.dialog = [this](FolderSettings& d) {
    outside([](Config& c) { c.Exclusions = {"*.mp3"}; });
    tick();
    d.add("/home/u/music");
    d.confirm();
  };
  ui->openSettings();
  Config want = expected({kDocs, "/home/u/music"}, true, false);
  want.Exclusions = {"*.mp3"};
  EXPECT_EQ(ui->config(), want);
  EXPECT_EQ(stored(), want);
  settle();
  // The rescan the outside rule started may have refused the one 确定 asked for.
  ui->startRescan();
  settle();
  EXPECT_THAT(ui->indexSummary(), MatchesRegex(summaryRegex("3"))) << "song.mp3 excluded";
}

}  // namespace
}  // namespace skimdex
