// The application controller: the state of the desktop program and every
// rule of its behaviour, shared by the Win32 and the Qt front ends, with no
// toolkit in sight. A front end implements `Shell` (shell.h), builds the
// windows and forwards each event to the method named below.
//
// What it holds: the settings record `cfg`; the installed index with its
// lowercase name table (one `IndexSnapshot`), guarded by the reader/writer
// lock `mu`, with `installGen` counting installs; the search generation
// `searchGen`; the rescan-running flag `scanning`; the results on display
// (the `ResultModel`); the queue of functions posted to the window's thread;
// `mainWindow`, the attached shell, null until the window exists; and, for
// live updates, the folder watcher, the scan `epoch`, and the queue of
// changes not yet applied (`pending`, index/change_set.h).
//
// Live updates (only when AppServices::watch is given; without it nothing
// below happens and the index changes only by rescans): every scan, a
// rescan or a quiet refresh, first replaces the watcher with a new one and
// bumps `epoch` (both under liveMu), then reads the folders, each handed to
// the watcher right before it is read (index/live_index.h). An index is
// installed only if `epoch` is still the one read before it was made, so the
// newest scan wins over older scans and over batches.
// The watcher's events go into `pending`; a batch is applied once due
// (`ChangeQueue` timing) but never while a scan runs (the scan's end starts
// it). An overflow makes the batch read everything.
// After live changes are installed, the window's thread searches the
// current query again (not for a blank box, at most once a second, never
// while a debounced search is pending: that search, or a re-search after
// its delivery, covers it), keeping the selected row if its path is still
// among the results. The index is stored once live changes have been quiet
// for 5 s, at most once a minute; a failure shows "索引保存失败：" with the
// reason, keeps the previous file and is tried again a minute later.
// When the watcher refuses a folder, the status line says so once per run,
// naming the first folder refused and why (texts.h: the per-user limit with
// its number and the setting to raise, a folder gone or not permitted, or
// no reason), e.g. "实时更新不可用：无法监视 /home/u/src（已达到系统的文件夹监视上限
// 8192 个，可调高 fs.inotify.max_user_watches），将每 15 分钟重新扫描一次。";
// when no watcher starts at all, "实时更新不可用，将每 15 分钟重新扫描一次。"
// (the system's reason is in another language). A quiet refresh runs every
// 15 minutes while that lasts. A rescan never says
// it (its texts keep their fixed order); the next refresh or batch does.
//
// Threads (all started here, detached):
// - start-up thread (`start`): sleeps 500 ms; if the window exists, posts a
//   step that applies the always-on-top setting and focuses the query box;
//   then does the rest of `initialLoad` with what the reader thread read:
//   posts a search of the query box's text once a stored index is installed
//   (nothing when the box is blank) and then starts the quiet refresh;
//   without a stored index it starts the rescan.
// - reader thread (`start`, once): meanwhile reads the stored index and
//   builds its lowercase table, for the start-up thread to install after
//   its wait (read by the start-up thread itself when no thread starts).
// - rescan thread (`startRescan`, at most one; `scanning` goes 0 -> 1 by
//   compare-and-swap): reads the folder list once, scans with progress shown
//   at most every 500 ms (strictly more than 500 ms after the last shown
//   one), stores the index (a failure is reported, the new index is used
//   anyway), installs it, posts the completion step, and only then resets
//   `scanning` to 0. The completion step re-enables the rescan button, shows
//   "索引完成：" with the summary and re-runs the query.
//   With live updates it starts a new watcher before reading, scans through
//   it, and starts the batch thread afterwards for changes seen meanwhile.
// - search worker (`onQueryChanged`, one per change): sleeps 120 ms, quits if
//   a newer change came, searches a snapshot of the index, posts the results;
//   the window's thread shows them only if they are still the newest. A live
//   re-search runs the same worker without the 120 ms wait.
// - refresh thread (`startRefresh`, at most one, never while a rescan runs):
//   a full scan with no texts, no button change and searches going on over
//   the installed index, at background priority (platform/priority.h; the
//   thread ends with the scan, so the priority it cannot raise back goes
//   with it); installs its result as a live change.
// - watcher's thread (the platform's): adds events to `pending` and starts
//   the batch thread; it never waits for anything of the controller's.
// - batch thread (at most one): sleeps until the pending batch is due,
//   applies it with the controller's one `LiveIndex` (which first adopts the
//   installed snapshot when that is not the one it made: after a scan, a
//   refresh or the load), installs the result, posts the re-search, then
//   installs the compacted snapshot when the batch says compaction is due;
//   ends when nothing is pending or a scan runs. A batch costs what it
//   changed; adopting a snapshot costs a pass over it (the first batch after
//   a scan).
// - saver thread (at most one): sleeps until the store is due, saves a
//   snapshot; ends when nothing is unsaved.
// - pinyin thread (one per install that needs it, with pinyin matching on):
//   builds what pinyin matching reads of the names (IndexBase::pinyinNames)
//   for the installed index's bases that lack it, so the first search with
//   pinyin does not (57 ms at 1M entries, 275 ms at 5M on 15 cores). A search
//   that comes first waits for the build or does it, whichever is first; a
//   snapshot replaced meanwhile lives until the thread is done with it.
// - periodic thread (at most one): while folders go unwatched, starts a
//   refresh every 15 minutes.
// - re-search timer (at most one): sleeps out the one-second spacing of live
//   re-searches, then posts one.
// - settings thread (`followSettings`, one): stats the settings file once a
//   second and posts a re-read when it may have changed.
// A sleep that ends before its time (a test's clock stopped) ends the live
// threads above.
// Other threads reach the window only through posted functions, which run in
// posting order; a post is skipped while no window is attached, and dropped
// once it has been detached. `mu` is held only to swap or copy the snapshot
// pointer and while `indexSummary` runs; never while posting,
// sleeping, scanning or writing files. The lowercase name table is built
// before the write lock is taken and the snapshot is swapped under it, so the
// window's thread (which computes summaries) never waits for a table build;
// what every thread observes is the same as building it under the lock.
// An installed index is never changed; a search keeps the snapshot it took.
//
// Life: the entry makes the controller with `loadConfig`'s record, calls
// `start` and `followSettings`, builds the window (calling `attachWindow` as soon as the native
// main window exists, before its controls), runs the loop, calls
// `detachWindow` when the loop has ended, then `saveIfChanged`, and then
// ends the process without destroying the controller (`std::quick_exit` or the like), so that
// abandoned background threads stop where they stand. The destructor waits for
// every thread this controller started (`waitIdle`); that is for tests, whose
// clocks let the threads finish.
//
// Bad input: none arrives here unchecked; an unreadable index file, or one
// too large for the memory to be had, means a first scan; failed launches,
// clipboard operations and settings writes are ignored.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "settings/config.h"
#include "settings/config_sync.h"
#include "index/change_set.h"
#include "index/live_index.h"
#include "index/snapshot.h"
#include "platform/watch.h"
#include "search/query.h"
#include "ui/app/clock.h"
#include "ui/app/post_queue.h"
#include "ui/app/result_model.h"
#include "ui/app/shell.h"

namespace skimdex {

// The query execution the workers call; tests substitute one that can be held.
using SearchFn =
    std::function<SearchResult(const IndexSnapshot*, std::string_view query, TypeFilter filter, PathStyle style)>;

// Makes a folder watcher (platform/watch.h's `startFolderWatcher` in the
// apps, a fake in tests).
using WatcherFactory = std::function<Expected<std::unique_ptr<FolderWatcher>>(
    std::function<void(const FolderEvent&)> onEvent, std::vector<std::string> ignoredItems)>;

// What the controller reaches the outside world through. Paths (index file,
// settings file, result paths, the drive root of the folder dialog) follow
// host.fs.style(). Everything referenced must outlive the controller.
struct AppServices {
  Host host;
  Clock& clock;
  Launcher& launcher;
  SearchFn search = {};  // empty: skimdex::search
  WatcherFactory watch = {};  // empty: no live updates, the index changes only by rescans
};

class MainUI {
 public:
  MainUI(Config cfg, AppServices services);
  ~MainUI();
  MainUI(const MainUI&) = delete;
  MainUI& operator=(const MainUI&) = delete;

  // --- Entry (process's main thread, before the window is built) ---
  // Starts the start-up thread.
  void start();

  // --- Window lifecycle (window's thread) ---
  // The native main window exists: from now on other threads may post. wake
  // is the shell's wake-up for posted functions (see post_queue.h); it may be
  // called from any thread and must return at once.
  void attachWindow(Shell& shell, std::function<void()> wake);
  // Runs the batch of posted functions queued now and returns how many ran.
  // Call after every message the main loop or a modal dialog's loop
  // dispatches.
  size_t runPosted();
  // The window's loop has ended: queued and later posts never run, and the
  // shell is never called again.
  void detachWindow();

  // --- Event handlers (window's thread) ---
  // Query text edited, type filter changed: start a debounced search.
  void onQueryChanged();
  // "打开" (reveal false), "打开所在文件夹" (reveal true), table row activated
  // (reveal false): acts on the table's current row; nothing without one.
  void openSelected(bool reveal);
  // Return in the query box: makes row 0 current and opens it; nothing
  // without results.
  void openFirst();
  // "复制路径": copies the current row's path; on success the status line
  // shows "已复制路径：" and the path.
  void copySelectedPath();
  // "总在最前" changed (also once while building when the setting is on):
  // AlwaysOnTop from the box, settings saved, window z-order set.
  // Every save of the settings first reads the file again and keeps what
  // other programs changed in it since (settings/config_sync.h), taking
  // those changes in as `followSettings` does.
  void onTopmostToggled();
  // "重新索引" (also the start-up thread): starts a rescan unless one runs.
  void startRescan();
  // "索引目录": runs the folder dialog over a copy of the folder list, the
  // exclusion rules and the pinyin switch; on confirmation replaces them,
  // saves the settings and starts a rescan.
  // A changed pinyin switch applies at once: the shown query is searched
  // again with it, without waiting for the rescan. Only what was changed in
  // the dialog is replaced: a change taken in from outside while it was
  // open stays.
  void openSettings();
  // Starts the settings thread (after `start`): about once a second it
  // stats the settings file; when that may have changed, the window's
  // thread reads it and takes in what another program (skimdex-cli folders,
  // a second instance) changed, as if it were made here: new folders or
  // rules start a rescan, the pinyin switch reaches the search at once, the
  // always-on-top box and window follow. An unreadable file changes nothing.
  void followSettings();

  // --- Read by the shells (window's thread) ---
  const Config& config() const { return cfg; }
  const ResultModel& resultModel() const { return model; }
  // The results on display, in table order (the model's rows).
  const std::vector<Result>& results() const { return model.items(); }

  // --- Services (any thread) ---
  // Posts a function that sets the status label; lost when no window exists.
  void setStatus(std::string text);
  // "已索引 N 个项目 · 上次扫描 MM-DD HH:MM", or the no-index text.
  std::string indexSummary() const;
  // The installed snapshot (null before the first install), for readers
  // outside the window such as the query server; taking it holds `mu` only
  // for the copy, so it never waits for a scan or a table build. `gen`, when
  // given, receives the count of installs it reflects.
  std::shared_ptr<const IndexSnapshot> snapshot(int64_t* gen = nullptr) const;

  // --- Steps of the lifecycle, public for tests ---
  // Loads the stored index and, once it is installed, searches again if the
  // query box holds a query; without a usable one (missing, unreadable, no
  // entries) announces the first use and starts a rescan. Start-up thread.
  void initialLoad();
  // Replaces the rows, resets the table and posts the status text for a
  // delivered result list. Window's thread.
  // keepSelection: the row showing the current row's path, if any, becomes
  // current again (a live re-search).
  void showResults(std::vector<Result> shown, int64_t collected, const std::string& query,
                   bool keepSelection = false);
  // Blocks until every thread this controller started has ended.
  void waitIdle();

  // --- Exit (the entry, after detachWindow) ---
  // Saves the index if live updates changed it since it was last stored.
  // A failure is ignored (the previous file stays).
  void saveIfChanged();

 private:
  bool post(PostQueue::Fn fn);
  Shell* shell() const { return mainWindow.load(std::memory_order_acquire); }
  bool spawn(std::function<void()> body);
  // False when the index cannot be held in memory, or when a scan started
  // after `epoch` was read (that scan's result wins); the installed one
  // stays. Installs count up `installGen`.
  bool install(FileIndex index, int64_t epoch);
  bool install(std::shared_ptr<const IndexSnapshot> snap, int64_t epoch);
  // With pinyin on, starts the pinyin thread when snap lacks pinyin names.
  void preparePinyin(std::shared_ptr<const IndexSnapshot> snap);
  // The stored index with its lowercase table; null when there is none to
  // use (missing, unreadable, no entries, too large for memory). Any thread.
  std::shared_ptr<const IndexSnapshot> readStoredIndex();
  // The second half of `initialLoad`, for what `readStoredIndex` gave.
  void installStored(std::shared_ptr<const IndexSnapshot> stored);
  void rescanThread();
  void onScanProgress(int64_t count, std::atomic<int64_t>& lastReport);
  void completeRescan();
  void searchWorker(int64_t tag, std::string query, TypeFilter filter, bool live);
  void deliver(int64_t tag, int64_t gen, std::vector<Result> shown, int64_t collected, std::string query,
               bool live);

  // Live updates.
  bool liveOn() const { return bool(services.watch); }
  bool sleepUntil(int64_t at);
  struct ScanStart {
    std::shared_ptr<FolderWatcher> watcher;  // null: none could be started
    int64_t epoch;
  };
  // say: a failure to start the watcher may be shown (not during a rescan).
  ScanStart beginScan(bool say);
  void onFolderEvent(const FolderEvent& e);
  void kickBatches();
  void batchThread();
  void startRefresh();
  void refreshThread();
  // why: the first folder refused; none when no watcher could start.
  void liveUnavailable(const std::optional<WatchError>& why, bool say);
  void periodicThread();
  void changed(int64_t gen);
  void saverThread();
  void saveNow();
  void liveRequery();  // window's thread
  // Window's thread: makes next the settings, acting on what differs; a
  // rescan starts when folders or rules changed, or when `rescan` asks.
  void adoptSettings(Config next, bool rescan = false);
  void saveSettings();
  void settingsThread();
  std::optional<std::vector<std::string>> foldersForScan() const;
  Exclusions exclusionsForScan() const;  // every scan, refresh and live batch reads with these

  AppServices services;
  PathStyle style;

  std::atomic<Shell*> mainWindow{nullptr};
  PostQueue posted;

  mutable std::shared_mutex mu;
  std::shared_ptr<const IndexSnapshot> installed;  // guarded by mu

  // Written on the window's thread only; Folders and Exclusions are also
  // copied by the scan and batch threads, so their replacement and those
  // copies take cfgMu.
  Config cfg;
  mutable std::mutex cfgMu;
  SharedConfig shared;  // window's thread only

  std::atomic<int64_t> searchGen{0};
  std::atomic<bool> pinyin{false};  // cfg.Pinyin, for the search workers
  std::atomic<int32_t> scanning{0};
  ResultModel model;  // window's thread only: the results on display

  // Live updates. A scan (rescan or refresh) bumps `epoch` and replaces the
  // watcher together under liveMu, so the newest scan has the newest watcher
  // and an older scan's or a batch's result is never installed over it.
  std::mutex liveMu;
  std::shared_ptr<FolderWatcher> watcher;  // guarded by liveMu
  std::atomic<int64_t> epoch{0};
  int64_t installGen = 0;  // guarded by mu
  ChangeQueue pending;
  // The batch thread's applier (one batch thread runs at a time, handed on
  // through batchRunning). It adopts whatever is installed when that is not
  // the snapshot it made last (a scan, a refresh, the loaded file).
  std::unique_ptr<LiveIndex> applier;
  std::atomic<bool> batchRunning{false}, refreshing{false}, periodicRunning{false}, saverRunning{false};
  std::atomic<bool> degraded{false}, warned{false};
  std::atomic<bool> dirty{false};  // the installed index differs from the stored one
  std::atomic<int64_t> lastChangeAt{0}, lastSaveAt{0};
  std::atomic<bool> savedOnce{false};
  std::mutex saveMu;  // one save at a time
  // Window's thread only: the newest index generation a live change
  // announced, the generation of the results on display, the debounced
  // search not yet delivered (0: none), throttling of live re-searches.
  int64_t liveGen = 0, shownGen = 0, pendingUserTag = 0, lastLiveSearch = 0;
  bool liveSearchedOnce = false, requeryScheduled = false;

  std::mutex threadsMu;
  std::condition_variable threadsDone;
  int liveThreads = 0;  // guarded by threadsMu
};

}  // namespace skimdex
