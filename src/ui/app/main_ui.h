// The application controller: the state of the desktop program and every
// rule of its behaviour, shared by the Win32 and the Qt front ends, with no
// toolkit in sight. A front end implements `Shell` (shell.h), builds the
// windows and forwards each event to the method named below.
//
// What it holds: the settings record `cfg_`; the kept index (`liveIndex_`,
// live/live_service.h: the installed index with its lowercase name table,
// the watcher, the batches, the saves and the rescans of unwatched or
// returning folders); the search generation `searchGen_`; the rescan-running
// flag `scanning_`; the results on display (the `ResultModel`); the queue of
// functions posted to the window's thread; `mainWindow_`, the attached shell,
// null until the window exists.
//
// Live updates (only when AppServices::watch is given; without it the index
// changes only by rescans) are the service's; the controller adds the texts
// and the re-search. After live changes are installed, the window's thread searches the
// current query again (not for a blank box without a sort, at most once a second, never
// while a debounced search is pending: that search, or a re-search after
// its delivery, covers it), keeping the selected row if its path is still
// among the results. The index is stored once live changes have been quiet
// for 5 s, at most once a minute; a failure shows "索引保存失败：" with the
// reason, keeps the previous file and is tried again a minute later. The
// program's own files in an indexed folder (the index, the settings) are
// recorded as the last full scan saw them, so a save never causes another.
// When another program keeps the index file (AppServices::storeIndex false:
// it holds the index's endpoint), nothing of this run is stored there (no
// rescan's store, no live store, none at exit) and the status line says so
// once, "另一个程序正在维护此索引，本窗口的更改不会保存。", after the start-up's
// own texts (after the stored index's summary, or after the results that
// follow it or the first scan).
// A configured folder that cannot be read is said once, e.g.
// "文件夹不可用：/media/u/disk，恢复后将自动重新索引。", and read again quietly once
// it is back; a rescan while no configured folder can be read keeps the
// installed index and says that instead of its completion.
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
// Threads (all started here or by the service, detached, counted in the
// service's `threads()`):
// - start-up thread (`start`): sleeps 500 ms; if the window exists, posts a
//   step that applies the always-on-top setting, asks the shell for the
//   global key (a refusal is said after the start-up's own texts, as the
//   kept index is) and focuses the query box;
//   then does the rest of `initialLoad` with what the reader thread read:
//   posts a search of the query box's text once a stored index is installed
//   (nothing when the box is blank) and then starts the quiet refresh;
//   without a stored index it starts the rescan.
// - reader thread (`start`, once): meanwhile reads the stored index and
//   builds its lowercase table, for the start-up thread to install after
//   its wait (read by the start-up thread itself when no thread starts).
// - rescan thread (`startRescan`, at most one; `scanning_` goes 0 -> 1 by
//   compare-and-swap): reads the folder list once, scans with progress shown
//   at most every 500 ms (strictly more than 500 ms after the last shown
//   one), stores the index (a failure is reported, the new index is used
//   anyway), installs it, posts the completion step, and only then resets
//   `scanning_` to 0. The completion step re-enables the rescan button, shows
//   "索引完成：" with the summary and re-runs the query (after whose results
//   a folder that cannot be read is said).
//   With live updates it starts a new watcher before reading, scans through
//   it, and starts the batch thread afterwards for changes seen meanwhile.
// - search worker (`onQueryChanged`, one per change): sleeps 120 ms, quits if
//   a newer change came, searches a snapshot of the index, posts the results;
//   the window's thread shows them only if they are still the newest. A live
//   re-search and a changed sort run the same worker without the 120 ms wait.
// - the service's refresh, watcher, batch, saver, periodic and recheck
//   threads (live/live_service.h); they reach the controller through its
//   `LiveEvents`, which only post.
// - pinyin thread (the service's, one per install that needs it, with
//   pinyin matching, variants or fold on): builds what pinyin matching reads
//   of the names (IndexBase::pinyinNames) and the names folding changes
//   (IndexBase::foldNames)
//   for the installed index's bases that lack it, so the first search with
//   pinyin does not (tens of milliseconds a million entries). A search
//   that comes first waits for the build or does it, whichever is first; a
//   snapshot replaced meanwhile lives until the thread is done with it.
// - re-search timer (at most one): sleeps out the one-second spacing of live
//   re-searches, then posts one.
// - settings thread (`followSettings`, one): stats the settings file once a
//   second and posts a re-read when it may have changed.
// A sleep that ends before its time (a test's clock stopped) ends the live
// threads above.
// Other threads reach the window only through posted functions, which run in
// posting order; a post is skipped while no window is attached, and dropped
// once it has been detached. The service's lock on the installed snapshot is
// held only to swap or copy the pointer and while `indexSummary` runs, so the
// window's thread (which computes summaries) never waits for a table build.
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
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "index/snapshot.h"
#include "live/live_service.h"
#include "platform/clock.h"
#include "search/query.h"
#include "settings/config.h"
#include "settings/config_sync.h"
#include "ui/app/post_queue.h"
#include "ui/app/result_model.h"
#include "ui/app/row_actions.h"
#include "ui/app/shell.h"

namespace skimdex {

// The query execution the workers call; tests substitute one that can be held.
using SearchFn =
    std::function<SearchResult(const IndexSnapshot*, std::string_view query, TypeFilter filter, PathStyle style)>;

// What the controller reaches the outside world through. Paths (index file,
// settings file, result paths, the drive root of the folder dialog) follow
// host.fs.style(). Everything referenced must outlive the controller.
struct AppServices {
  Host host;
  Clock& clock;
  Launcher& launcher;
  SearchFn search = {};       // empty: skimdex::search
  WatcherFactory watch = {};  // empty: no live updates, the index changes only by rescans
  // false: another program keeps the index file, which this run never writes
  // (the entry takes the index's endpoint first and passes what it found).
  bool storeIndex = true;
  // Folders on NTFS volumes are read from their file tables in full scans
  // (live/table_scans.h); null: every scan walks.
  Volumes* volumes = nullptr;
  // The change journals a start catches up from instead of reading every
  // folder again (index/journal_catch_up.h); null: every start reads them.
  JournalCatchUp* journals = nullptr;
};

class MainUI : private LiveEvents {
 public:
  MainUI(Config cfg, AppServices services);
  ~MainUI() override;
  MainUI(const MainUI&) = delete;
  MainUI& operator=(const MainUI&) = delete;

  // --- Entry (process's main thread, before the window is built) ---
  // Starts the start-up thread.
  void start();

  // --- Window lifecycle (window's thread) ---
  // The native main window exists: from now on other threads may post. wake
  // is the shell's wake-up for posted functions (see post_queue.h); it may be
  // called from any thread and must return at once. The header's sort
  // arrow is first shown by a posted step.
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
  // A click on the header of result column `column` (ResultModel's): the
  // first sorts every match by that column in its first direction (名称 and
  // 路径 A to Z, 大小 largest first, 修改时间 newest first), a second click
  // on it reverses, a third returns to relevance; another column starts
  // again at its first direction. The choice is shown in the header, saved
  // in the settings ("sort", written only when not relevance; a change made
  // outside is taken in the same way) and the query searched again at once.
  // With a sort, a blank query box shows the whole index in that order
  // (without one it shows nothing), and the status line counts every match.
  void onHeaderClicked(int column);
  // Return in the query box: makes row 0 current and opens it; nothing
  // without results.
  void openFirst();
  // A launch failed (the launcher's own report of a failure it learned
  // late; any thread): the status line says "无法打开“path”：…" once.
  void launchFailed(const std::string& path);
  // "复制路径" (button, row menu, Ctrl+C in the table): copies the paths of
  // every selected row, one a line, in table order; on success the status
  // line shows "已复制路径：" and the path, or "已复制 N 个路径" for several.
  void copySelectedPath();
  // "复制名称" (row menu): copies the current row's name; on success the
  // status line shows "已复制名称：" and the name.
  void copySelectedName();
  // An item of the row menu's own part (row_actions.h), on the current or
  // the selected rows as that says.
  void runRowAction(RowAction action);
  // A key from the table of row_actions.h, pressed in where; true when it
  // meant something there (the shell then keeps it from the control).
  bool onKey(Key key, KeyPlace where);
  // The selected rows' paths in table order, for a drag out of the table.
  std::vector<std::string> selectedPaths() const;
  // "总在最前" changed (also once while building when the setting is on):
  // AlwaysOnTop from the box, settings saved, window z-order set.
  // Every save of the settings first reads the file again and keeps what
  // other programs changed in it since (settings/config_sync.h), taking
  // those changes in as `followSettings` does.
  void onTopmostToggled();
  // "重新索引" (also the start-up thread): starts a rescan unless one runs.
  void startRescan();
  // "索引目录": runs the folder dialog over a copy of the folder list, the
  // exclusion rules and the pinyin, variants and fold switches; on
  // confirmation replaces them, saves the settings and starts a rescan.
  // A changed switch applies at once: the shown query is searched
  // again with it, without waiting for the rescan. Only what was changed in
  // the dialog is replaced: a change taken in from outside while it was
  // open stays. A changed global key is asked of the shell at once (a key
  // it cannot have is said in the status line). Whether confirmed or not,
  // the query box has the keyboard focus afterwards.
  void openSettings();
  // The window is closing (window's thread, before detachWindow): its place
  // now and the one it was shown at. The place is stored in the settings
  // when the user moved or sized the window in this run, or when an earlier
  // run stored one that differs; a window left where the system put it
  // stores nothing.
  void windowClosing(const WindowPlace& shown, const WindowPlace& now);
  // The global key in hotkey.h's form: the stored one or the default.
  std::string hotkey() const;
  // Starts the settings thread (after `start`): about once a second it
  // stats the settings file; when that may have changed, the window's
  // thread reads it and takes in what another program (skimdex-cli folders,
  // a second instance) changed, as if it were made here: new folders or
  // rules start a rescan, the matching switches reach the search at once, the
  // always-on-top box and window follow. An unreadable file changes nothing.
  void followSettings();

  // --- Read by the shells (window's thread) ---
  const Config& config() const { return cfg_; }
  // The sort the settings hold (relevance for an unknown text).
  SortKey sortKey() const;
  bool sortReversed() const;
  const ResultModel& resultModel() const { return model_; }
  // The results on display, in table order (the model's rows).
  const std::vector<Result>& results() const { return model_.items(); }

  // --- Services (any thread) ---
  // Posts a function that sets the status label; lost when no window exists.
  void setStatus(std::string text);
  // "已索引 N 个项目 · 上次扫描 MM-DD HH:MM", or the no-index text.
  std::string indexSummary() const;
  // The installed snapshot (null before the first install), for readers
  // outside the window such as the query server; taking it holds the
  // service's lock only for the copy, so it never waits for a scan or a
  // table build. `gen`, when given, receives the count of installs it
  // reflects.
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
  // A malformed query's error shows its reason instead of the no-match text.
  void showResults(std::vector<Result> shown, int64_t collected, const std::string& query, bool keepSelection = false,
                   const std::optional<QueryError>& error = std::nullopt);
  // Blocks until every thread this controller started has ended.
  void waitIdle();

  // --- Exit (the entry, after detachWindow) ---
  // Saves the index if live updates changed it since it was last stored.
  // A failure is ignored (the previous file stays).
  void saveIfChanged();

 private:
  bool post(PostQueue::Fn fn);
  Shell* shell() const { return mainWindow_.load(std::memory_order_acquire); }
  bool spawn(std::function<void()> body) { return liveIndex_.threads().spawn(std::move(body)); }
  // The stored index with its lowercase table; null when there is none to
  // use (missing, unreadable, no entries, too large for memory). Any thread.
  std::shared_ptr<const IndexSnapshot> readStoredIndex();
  // The second half of `initialLoad`, for what `readStoredIndex` gave.
  void installStored(std::shared_ptr<const IndexSnapshot> stored);
  // Window's thread: says that another program keeps the index, now or
  // once the next results are shown.
  void sayIndexKept(bool afterResults);
  void sayStartupNotice(bool afterResults);
  void sayLater(std::string text, bool afterResults);
  // Window's thread: asks the shell for the global key; the text when it
  // cannot be had, else "".
  std::string applyHotkey();
  void rescanThread();
  void onScanProgress(int64_t count, std::atomic<int64_t>& lastReport);
  void completeRescan(const LiveService::RescanResult& result);
  // Searches the box's text, after the typing pause when `debounce`.
  void searchQuery(bool debounce);
  void searchWorker(int64_t tag, std::string query, TypeFilter filter, bool live, bool debounce);
  void deliver(int64_t tag, int64_t gen, std::vector<Result> shown, int64_t collected, std::string query, bool live,
               std::optional<QueryError> error);

  // Live updates: the service's events (its threads), and the re-search.
  bool liveOn() const { return bool(services_.watch); }
  void indexChanged(int64_t gen) override;
  void unwatched(const std::optional<WatchError>& first, int64_t count) override;
  void stored(const Status& st) override;
  void folderUnavailable(const std::string& folder) override;
  void readFromTables(const std::vector<std::string>& folders) override;
  void liveRequery();  // window's thread
  // Whether the box's text shows rows: a query, or any text with a sort.
  bool searchable(const std::string& trimmed) const;
  void showSortIndicator();  // window's thread
  // Window's thread: makes next the settings, acting on what differs; a
  // rescan starts when folders or rules changed, or when `rescan` asks.
  void adoptSettings(Config next, bool rescan = false);
  void saveSettings();
  void settingsThread();

  AppServices services_;
  PathStyle style_;

  std::atomic<Shell*> mainWindow_{nullptr};
  PostQueue posted_;

  // Written on the window's thread only; the service keeps its own copy of
  // the folders and rules.
  Config cfg_;
  SharedConfig shared_;  // window's thread only

  std::atomic<int64_t> searchGen_{0};
  std::atomic<bool> pinyin_{false};                  // cfg_.Pinyin, for the search workers
  std::atomic<bool> variants_{false}, fold_{false};  // cfg_.Variants and cfg_.Fold, likewise
  // Hands cfg_'s variants and fold switches to the workers and the live index.
  void setFolding();
  SearchOptions searchOptions() const;
  // cfg_.Sort for the search workers: the SortKey, and 8 when reversed.
  std::atomic<uint8_t> sort_{0};
  std::atomic<int32_t> scanning_{0};
  ResultModel model_;  // window's thread only: the results on display

  // Window's thread only: the newest index generation a live change
  // announced, the generation of the results on display, the debounced
  // search not yet delivered (0: none), throttling of live re-searches, a
  // text to show once the next results are shown.
  int64_t liveGen_ = 0, shownGen_ = 0, pendingUserTag_ = 0, lastLiveSearch_ = 0;
  bool liveSearchedOnce_ = false, requeryScheduled_ = false;
  std::string noticeAfterResults_;
  // The start-up step's own notice (the global key refused), said after the
  // stored index's summary or the first results.
  std::string startupNotice_;

  LiveService liveIndex_;  // last: its threads use the members above
};

}  // namespace skimdex
