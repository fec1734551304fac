#include "ui/app/main_ui.h"

#include <algorithm>
#include <future>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "index/index_file.h"
#include "index/live_index.h"
#include "index/scanner.h"
#include "platform/priority.h"
#include "platform/watch_refusals.h"
#include "search/format.h"
#include "ui/app/folder_list_model.h"
#include "ui/app/texts.h"

namespace skimdex {
namespace {

constexpr int64_t kStartupWaitMs = 500;
constexpr int64_t kSearchDebounceMs = 120;
// Progress is shown only when strictly more time than this has passed since
// the last shown report.
constexpr int64_t kProgressIntervalMs = 500;
// Live updates: re-searches after changes at most this often; the index is
// stored once changes have been quiet this long, at most once a minute; a
// folder that cannot be watched is scanned again this often.
constexpr int64_t kLiveSearchIntervalMs = 1000;
constexpr int64_t kSaveQuietMs = 5000;
constexpr int64_t kSaveIntervalMs = 60'000;
constexpr int64_t kUnwatchedRescanMs = 15 * 60'000;
// How often the settings file is looked at for changes made by others.
constexpr int64_t kSettingsCheckMs = 1000;

std::string cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out += p;
  return out;
}

}  // namespace

MainUI::MainUI(Config config, AppServices svc)
    : services(std::move(svc)), style(services.host.fs.style()), cfg(std::move(config)), shared(services.host, cfg) {
  pinyin = cfg.Pinyin;
  if (!services.search)
    services.search = [this](const IndexSnapshot* snap, std::string_view query, TypeFilter filter,
                             PathStyle pathStyle) {
      return search(snap, query, filter, pathStyle, ScanPlan{}, SearchOptions{pinyin.load()});
    };
}

MainUI::~MainUI() {
  waitIdle();
  posted.close();
}

// ---------------------------------------------------------------- threads

bool MainUI::spawn(std::function<void()> body) {
  {
    std::lock_guard lk(threadsMu);
    ++liveThreads;
  }
  try {
    std::thread([this, body = std::move(body)]() mutable {
      body();
      body = nullptr;  // its captures go before the controller may be destroyed
      std::lock_guard lk(threadsMu);
      if (--liveThreads == 0) threadsDone.notify_all();
    }).detach();
    return true;
  } catch (const std::system_error&) {
    std::lock_guard lk(threadsMu);
    if (--liveThreads == 0) threadsDone.notify_all();
    return false;
  }
}

void MainUI::waitIdle() {
  std::unique_lock lk(threadsMu);
  threadsDone.wait(lk, [this] { return liveThreads == 0; });
}

void MainUI::start() {
  // Reading the stored index and building its table take about as long as
  // the wait itself, so they run beside it on a thread of their own. The
  // result is installed only after the wait and its step, as if it had been
  // read then: the window sees the same steps in the same order, sooner.
  auto reader = std::make_shared<std::promise<std::shared_ptr<const IndexSnapshot>>>();
  std::shared_future<std::shared_ptr<const IndexSnapshot>> stored = reader->get_future().share();
  const bool reading = spawn([this, reader] { reader->set_value(readStoredIndex()); });
  spawn([this, stored, reading] {
    services.clock.sleepFor(kStartupWaitMs);
    // Without a window by now the step is skipped for good.
    post([this] {
      Shell* s = shell();
      if (!s) return;
      s->setWindowTopmost(cfg.AlwaysOnTop);
      s->focusQuery();
    });
    // Without a thread for the reader, the file is read here, after the wait.
    installStored(reading ? stored.get() : readStoredIndex());
  });
}

// ---------------------------------------------------------------- posting

void MainUI::attachWindow(Shell& s, std::function<void()> wake) {
  posted.setWake(std::move(wake));
  mainWindow.store(&s, std::memory_order_release);
}

size_t MainUI::runPosted() { return posted.runBatch(); }

void MainUI::detachWindow() {
  posted.close();
  mainWindow.store(nullptr, std::memory_order_release);
}

bool MainUI::post(PostQueue::Fn fn) {
  if (!shell()) return false;
  return posted.post(std::move(fn));
}

void MainUI::setStatus(std::string text) {
  post([this, text = std::move(text)] {
    if (Shell* s = shell()) s->setStatusText(text);
  });
}

// ---------------------------------------------------------------- the index

std::shared_ptr<const IndexSnapshot> MainUI::snapshot(int64_t* gen) const {
  std::shared_lock lk(mu);
  if (gen) *gen = installGen;
  return installed;
}

bool MainUI::install(FileIndex index, int64_t scanEpoch) {
  // The table is built before the lock is taken; only the swap happens under it.
  std::shared_ptr<const IndexSnapshot> old;
  try {
    old = IndexSnapshot::make(std::move(index));
  } catch (const std::bad_alloc&) {
    return false;  // the index and its table do not fit: the installed one stays
  }
  return install(std::move(old), scanEpoch);
}

bool MainUI::install(std::shared_ptr<const IndexSnapshot> old, int64_t scanEpoch) {
  const std::shared_ptr<const IndexSnapshot> fresh = old;
  {
    std::unique_lock lk(mu);
    if (epoch.load() != scanEpoch) return false;  // `old` (the new snapshot) is freed outside the lock
    installed.swap(old);
    ++installGen;
  }
  if (fresh) preparePinyin(fresh);
  // The previous snapshot, if nobody else holds it, is freed here, outside the lock.
  return true;
}

void MainUI::preparePinyin(std::shared_ptr<const IndexSnapshot> snap) {
  if (!pinyin.load() || snap->pinyinReady()) return;
  spawn([snap = std::move(snap)] { snap->buildPinyin(); });
}

std::string MainUI::indexSummary() const {
  std::shared_lock lk(mu);
  if (!installed) return std::string(texts::kSummaryNoIndex);
  return cat({texts::kSummaryIndexed, formatCount(int64_t(installed->entryCount())), texts::kSummaryItemsLastScan,
              formatSummaryTime(installed->builtAt())});
}

void MainUI::initialLoad() { installStored(readStoredIndex()); }

std::shared_ptr<const IndexSnapshot> MainUI::readStoredIndex() {
  // The table is built while the file is read, on a second thread.
  Expected<std::shared_ptr<const IndexSnapshot>> loaded = loadSnapshot(services.host.fs, indexPath(services.host));
  if (!loaded.ok() || (*loaded)->entryCount() == 0) return nullptr;
  return std::move(*loaded);
}

void MainUI::installStored(std::shared_ptr<const IndexSnapshot> stored) {
  if (stored && install(std::move(stored), epoch.load())) {
    setStatus(indexSummary());
    // A query typed while the file was loading was searched in no index;
    // without this it would show "no match" until the next keystroke.
    post([this] {
      Shell* s = shell();
      if (s && !trimQuery(s->queryText()).empty()) onQueryChanged();
    });
    // The stored index may be old and nothing in it is watched yet.
    startRefresh();
    return;
  }
  setStatus(std::string(texts::kFirstUse));
  startRescan();
}

// ---------------------------------------------------------------- rescans

void MainUI::startRescan() {
  int32_t idle = 0;
  if (!scanning.compare_exchange_strong(idle, 1)) return;
  post([this] {
    if (Shell* s = shell()) s->setRescanEnabled(false);
  });
  setStatus(std::string(texts::kScanStarted));
  if (!spawn([this] { rescanThread(); })) {
    // No thread, no scan: leave the button usable for another try.
    post([this] {
      if (Shell* s = shell()) s->setRescanEnabled(true);
    });
    scanning.store(0);
  }
}

std::optional<std::vector<std::string>> MainUI::foldersForScan() const {
  std::lock_guard lk(cfgMu);
  return cfg.Folders;
}

Exclusions MainUI::exclusionsForScan() const {
  std::lock_guard lk(cfgMu);
  // A rule that does not parse (a hand edit) excludes nothing.
  return Exclusions(style, cfg.Exclusions);
}

void MainUI::onScanProgress(int64_t count, std::atomic<int64_t>& lastReport) {
  const int64_t now = services.clock.nowMillis();
  int64_t last = lastReport.load();
  if (now - last > kProgressIntervalMs && lastReport.compare_exchange_strong(last, now)) {
    setStatus(cat({texts::kScanProgress, formatCount(count), texts::kScanProgressEnd}));
  }
}

void MainUI::rescanThread() {
  // Starting at 0 lets the first report through whatever the clock says.
  std::atomic<int64_t> lastReport{0};
  const auto progress = [&](int64_t n) { onScanProgress(n, lastReport); };
  // Watching starts before the scan reads anything, so no change made during it is lost.
  const ScanStart begun = liveOn() ? beginScan(false) : ScanStart{nullptr, epoch.load()};
  const std::vector<std::string> folders = foldersForScan().value_or(std::vector<std::string>{});
  const Exclusions exclusions = exclusionsForScan();
  std::vector<std::string> watchErrors;
  std::optional<WatchRefusals> refusals;
  if (begun.watcher) refusals.emplace(*begun.watcher);
  FileIndex fresh = liveOn() ? applyChanges(services.host.fs, nullptr, folders, ChangeSet::everything(style),
                                            refusals ? &*refusals : nullptr, watchErrors, progress, exclusions)
                             : scanFolders(services.host.fs, folders, progress, exclusions);
  // The rescan's texts come in their fixed order; a quiet refresh says it.
  if (refusals && refusals->first()) liveUnavailable(refusals->first(), false);

  const Status saved = saveIndex(services.host.fs, fresh, indexPath(services.host));
  if (saved) setStatus(cat({texts::kSaveFailed, saved->text}));
  if (install(std::move(fresh), begun.epoch)) dirty.store(bool(saved));
  post([this] { completeRescan(); });
  // Only now: a rescan requested before the completion was posted is refused.
  scanning.store(0);
  kickBatches();  // changes seen during the scan
}

void MainUI::completeRescan() {
  if (Shell* s = shell()) s->setRescanEnabled(true);
  setStatus(cat({texts::kScanDone, indexSummary()}));
  onQueryChanged();
}

// ---------------------------------------------------------------- queries

void MainUI::onQueryChanged() {
  const int64_t tag = searchGen.fetch_add(1) + 1;
  pendingUserTag = tag;
  Shell* s = shell();
  std::string query = trimQuery(s ? s->queryText() : std::string());
  const TypeFilter filter = s ? s->typeFilter() : TypeFilter::all;
  spawn([this, tag, query = std::move(query), filter]() mutable {
    searchWorker(tag, std::move(query), filter, false);
  });
}

// live: a re-search after changes, with no debounce (nothing is being typed),
// keeping the selected row.
void MainUI::searchWorker(int64_t tag, std::string query, TypeFilter filter, bool live) {
  if (!live) services.clock.sleepFor(kSearchDebounceMs);
  if (searchGen.load() != tag) return;  // a newer change came during the wait
  int64_t gen = 0;
  const std::shared_ptr<const IndexSnapshot> snap = snapshot(&gen);
  SearchResult found = services.search(snap.get(), query, filter, style);
  post([this, tag, gen, shown = std::move(found.shown), collected = found.collected, query = std::move(query),
        live]() mutable { deliver(tag, gen, std::move(shown), collected, std::move(query), live); });
}

void MainUI::deliver(int64_t tag, int64_t gen, std::vector<Result> shown, int64_t collected, std::string query,
                     bool live) {
  if (searchGen.load() != tag) return;  // superseded while searching or queued
  if (tag == pendingUserTag) pendingUserTag = 0;
  shownGen = std::max(shownGen, gen);
  showResults(std::move(shown), collected, query, live);
  // Changes installed after this search took its snapshot.
  liveRequery();
}

void MainUI::showResults(std::vector<Result> shown, int64_t collected, const std::string& query,
                         bool keepSelection) {
  std::string selected;
  if (keepSelection) {
    const std::vector<Result>& rows = results();
    if (Shell* s = shell(); s && s->currentRow() >= 0 && size_t(s->currentRow()) < rows.size())
      selected = rows[size_t(s->currentRow())].Path;
  }
  model.setItems(std::move(shown), query, cfg.Pinyin);
  if (Shell* s = shell()) {
    s->resetResultRows();
    if (!selected.empty()) {
      const std::vector<Result>& rows = results();
      for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].Path == selected) {
          s->setCurrentRow(int(i));
          break;
        }
      }
    }
  }
  const std::vector<Result>& rows = results();
  if (query.empty()) {
    setStatus(indexSummary());
  } else if (!rows.empty()) {
    setStatus(cat({texts::kFound, formatCount(collected), texts::kFoundShown, std::to_string(rows.size()),
                   texts::kFoundEnd, indexSummary()}));
  } else {
    setStatus(cat({texts::kNotFound, query, texts::kNotFoundEnd, indexSummary()}));
  }
}

// ---------------------------------------------------------------- live updates

namespace {

// In the interface's language: the system's own text is English.
std::string unwatchedText(const std::optional<WatchError>& why) {
  if (!why) return std::string(texts::kLiveUnavailableNoWatcher);
  std::string reason;
  switch (why->kind) {
    case WatchError::Kind::limitReached:
      reason = why->limit > 0 ? cat({texts::kLiveLimitReached, std::to_string(why->limit), texts::kLiveLimitRaise})
                              : std::string(texts::kLiveLimitReachedRaise);
      break;
    case WatchError::Kind::unreadable:
      reason = texts::kLiveFolderUnreadable;
      break;
    case WatchError::Kind::other:
      break;
  }
  return cat({texts::kLiveUnwatched, why->folder, reason, texts::kLiveRescanEvery});
}

}  // namespace

bool MainUI::sleepUntil(int64_t at) {
  const int64_t now = services.clock.nowMillis();
  if (now < at) services.clock.sleepFor(at - now);
  // A sleep that ends early means the clock has stopped (a test ending): give up.
  return services.clock.nowMillis() >= at;
}

MainUI::ScanStart MainUI::beginScan(bool say) {
  std::shared_ptr<FolderWatcher> old;
  ScanStart begun;
  bool failed = false;
  {
    std::lock_guard lk(liveMu);
    begun.epoch = epoch.fetch_add(1) + 1;
    degraded.store(false);
    // The index file may lie in a watched folder: its own saves are no news.
    const std::string own = indexPath(services.host);
    auto made = services.watch([this](const FolderEvent& e) { onFolderEvent(e); }, {own, own + ".tmp"});
    if (made) {
      begun.watcher = std::shared_ptr<FolderWatcher>(std::move(*made));
    } else {
      failed = true;
    }
    old = std::exchange(watcher, begun.watcher);
  }
  // Stops the old watcher's thread, outside the lock its events do not need.
  old.reset();
  if (failed) liveUnavailable({}, say);
  return begun;
}

void MainUI::onFolderEvent(const FolderEvent& e) {
  pending.add(e, services.clock.nowMillis());
  kickBatches();
}

void MainUI::kickBatches() {
  if (!liveOn() || scanning.load() != 0 || refreshing.load()) return;  // the scan's end kicks again
  bool idle = false;
  if (!batchRunning.compare_exchange_strong(idle, true)) return;
  if (!spawn([this] { batchThread(); })) batchRunning.store(false);
}

void MainUI::batchThread() {
  for (;;) {
    const std::optional<int64_t> due = pending.dueAt();
    if (!due || scanning.load() != 0 || refreshing.load()) {
      batchRunning.store(false);
      // An event or a scan's end that came just now found the flag still set.
      if (!pending.dueAt() || scanning.load() != 0 || refreshing.load()) return;
      bool idle = false;
      if (!batchRunning.compare_exchange_strong(idle, true)) return;
      continue;
    }
    if (!sleepUntil(*due)) {
      batchRunning.store(false);
      return;
    }
    if (pending.dueAt() > due) continue;  // more came while sleeping: let them settle
    const int64_t batchEpoch = epoch.load();
    std::shared_ptr<FolderWatcher> w;
    {
      std::lock_guard lk(liveMu);
      w = watcher;
    }
    const ChangeSet changes = pending.take();
    const std::shared_ptr<const IndexSnapshot> snap = snapshot();
    std::vector<std::string> roots = foldersForScan().value_or(std::vector<std::string>{});
    std::optional<WatchRefusals> refusals;
    if (w) refusals.emplace(*w);
    if (!applier) applier = std::make_unique<LiveIndex>(services.host.fs, roots, nullptr);
    applier->setRoots(std::move(roots));
    applier->setExclusions(exclusionsForScan());
    applier->setWatcher(refusals ? &*refusals : nullptr);
    if (applier->snapshot() != snap) applier->adopt(snap);
    LiveIndex::Batch b = applier->apply(changes);
    applier->setWatcher(nullptr);  // the recorder ends with this batch
    if (refusals && refusals->first()) liveUnavailable(refusals->first(), true);
    int64_t gen = 0;
    // A scan that started meanwhile reads everything again; its result wins.
    if (install(std::move(b.snapshot), batchEpoch)) {
      snapshot(&gen);
      changed(gen);
      // The same entries in one base: installed quietly, nothing to search again.
      if (b.compactDue) install(applier->compact(), batchEpoch);
    }
  }
}

void MainUI::startRefresh() {
  if (!liveOn() || scanning.load() != 0) return;
  bool idle = false;
  if (!refreshing.compare_exchange_strong(idle, true)) return;
  if (!spawn([this] { refreshThread(); })) refreshing.store(false);
}

// A quiet full scan: no texts, the button stays, searches use the installed
// index until the result replaces it.
void MainUI::refreshThread() {
  // This thread is the refresh's own and ends with it (see priority.h).
  const BackgroundPriority background;
  const ScanStart begun = beginScan(true);
  std::vector<std::string> watchErrors;
  std::optional<WatchRefusals> refusals;
  if (begun.watcher) refusals.emplace(*begun.watcher);
  FileIndex fresh = applyChanges(services.host.fs, nullptr, foldersForScan().value_or(std::vector<std::string>{}),
                                 ChangeSet::everything(style), refusals ? &*refusals : nullptr, watchErrors, {},
                                 exclusionsForScan());
  if (refusals && refusals->first()) liveUnavailable(refusals->first(), true);
  if (install(std::move(fresh), begun.epoch)) {
    int64_t gen = 0;
    snapshot(&gen);
    changed(gen);
  }
  refreshing.store(false);
  kickBatches();  // changes seen during the scan
}

void MainUI::liveUnavailable(const std::optional<WatchError>& why, bool say) {
  degraded.store(true);
  bool no = false;
  if (say && warned.compare_exchange_strong(no, true)) setStatus(unwatchedText(why));
  bool idle = false;
  if (periodicRunning.compare_exchange_strong(idle, true) && !spawn([this] { periodicThread(); }))
    periodicRunning.store(false);
}

void MainUI::periodicThread() {
  for (;;) {
    if (!sleepUntil(services.clock.nowMillis() + kUnwatchedRescanMs)) break;
    if (!degraded.load()) break;  // the last scan could watch everything
    startRefresh();
  }
  periodicRunning.store(false);
}

// An index from live updates was installed: store it later, search again.
void MainUI::changed(int64_t gen) {
  dirty.store(true);
  lastChangeAt.store(services.clock.nowMillis());
  bool idle = false;
  if (saverRunning.compare_exchange_strong(idle, true) && !spawn([this] { saverThread(); }))
    saverRunning.store(false);
  post([this, gen] {
    liveGen = std::max(liveGen, gen);
    liveRequery();
  });
}

void MainUI::saverThread() {
  for (;;) {
    if (!dirty.load()) {
      saverRunning.store(false);
      if (!dirty.load()) return;
      bool idle = false;
      if (!saverRunning.compare_exchange_strong(idle, true)) return;
      continue;
    }
    int64_t at = lastChangeAt.load() + kSaveQuietMs;
    if (savedOnce.load()) at = std::max(at, lastSaveAt.load() + kSaveIntervalMs);
    if (services.clock.nowMillis() < at) {
      if (!sleepUntil(at)) break;
      continue;  // a change during the sleep moves the time on
    }
    saveNow();
  }
  saverRunning.store(false);
}

void MainUI::saveNow() {
  std::lock_guard lk(saveMu);
  if (!dirty.exchange(false)) return;
  const std::shared_ptr<const IndexSnapshot> snap = snapshot();
  lastSaveAt.store(services.clock.nowMillis());
  savedOnce.store(true);
  if (!snap) return;
  if (Status st = saveIndex(services.host.fs, *snap, indexPath(services.host))) {
    // The previous file stays; the next try comes a minute later.
    dirty.store(true);
    setStatus(cat({texts::kSaveFailed, st->text}));
  }
}

void MainUI::saveIfChanged() {
  if (liveOn()) saveNow();
}

void MainUI::liveRequery() {
  Shell* s = shell();
  if (!s || shownGen >= liveGen) return;
  // The debounced search takes the newest index; its delivery comes back here.
  if (pendingUserTag != 0) return;
  // A blank box shows no rows, so there is nothing to search again.
  if (trimQuery(s->queryText()).empty()) return;
  const int64_t now = services.clock.nowMillis();
  if (liveSearchedOnce && now < lastLiveSearch + kLiveSearchIntervalMs) {
    if (requeryScheduled) return;
    requeryScheduled = true;
    const int64_t at = lastLiveSearch + kLiveSearchIntervalMs;
    const bool started = spawn([this, at] {
      sleepUntil(at);
      post([this] {
        requeryScheduled = false;
        liveRequery();
      });
    });
    if (!started) requeryScheduled = false;
    return;
  }
  liveSearchedOnce = true;
  lastLiveSearch = now;
  const int64_t tag = searchGen.fetch_add(1) + 1;
  spawn([this, tag, query = trimQuery(s->queryText()), filter = s->typeFilter()]() mutable {
    searchWorker(tag, std::move(query), filter, true);
  });
}

// ---------------------------------------------------------------- commands

namespace {

const Result* selectedResult(const Shell* s, const std::vector<Result>& results) {
  if (!s || results.empty()) return nullptr;
  const int row = s->currentRow();
  if (row < 0 || size_t(row) >= results.size()) return nullptr;
  return &results[size_t(row)];
}

}  // namespace

void MainUI::openSelected(bool reveal) {
  const Result* r = selectedResult(shell(), results());
  if (!r) return;
  if (reveal) {
    services.launcher.reveal(r->Path);
  } else {
    services.launcher.open(r->Path);
  }
}

void MainUI::openFirst() {
  Shell* s = shell();
  if (!s || results().empty()) return;
  s->setCurrentRow(0);
  openSelected(false);
}

void MainUI::copySelectedPath() {
  Shell* s = shell();
  const Result* r = selectedResult(s, results());
  if (!r) return;
  if (s->copyToClipboard(r->Path)) setStatus(cat({texts::kCopied, r->Path}));
}

void MainUI::onTopmostToggled() {
  Shell* s = shell();
  cfg.AlwaysOnTop = s && s->isTopmostChecked();
  saveSettings();
  if (s) s->setWindowTopmost(cfg.AlwaysOnTop);
}

void MainUI::openSettings() {
  Shell* s = shell();
  if (!s) return;
  const Config opened = cfg;
  FolderSettings settings(opened.Folders.value_or(std::vector<std::string>{}), style, opened.Exclusions,
                          opened.Pinyin);
  s->runFolderSettings(settings);
  if (!settings.confirmed()) return;
  Config edited = opened;
  edited.Folders = settings.items();
  edited.Exclusions = settings.exclusions();
  edited.Pinyin = settings.pinyin();
  // The dialog's loop runs posted work, which may have taken in a change
  // from outside meanwhile: only the dialog's own edits go over it.
  adoptSettings(shared.save(mergeConfig(opened, edited, cfg)).cfg, true);
}

// A failed write is ignored: the next save tries this change again.
void MainUI::saveSettings() { adoptSettings(shared.save(cfg).cfg); }

void MainUI::adoptSettings(Config next, bool rescan) {
  rescan = rescan || next.Folders != cfg.Folders || next.Exclusions != cfg.Exclusions;
  const bool pinyinChanged = next.Pinyin != cfg.Pinyin;
  const bool topmostChanged = next.AlwaysOnTop != cfg.AlwaysOnTop;
  {
    // A new list, never an edit in place: a running scan keeps the list it took.
    std::lock_guard lk(cfgMu);
    cfg = std::move(next);
  }
  pinyin = cfg.Pinyin;
  Shell* s = shell();
  if (topmostChanged && s) {
    s->setTopmostCheck(cfg.AlwaysOnTop);
    s->setWindowTopmost(cfg.AlwaysOnTop);
  }
  if (rescan) startRescan();
  if (pinyinChanged) onQueryChanged();
}

void MainUI::followSettings() {
  spawn([this] { settingsThread(); });
}

void MainUI::settingsThread() {
  ConfigChangeCheck check;
  // Asked once: each path request creates the data folder again.
  const std::string path = configPath(services.host);
  while (sleepUntil(services.clock.nowMillis() + kSettingsCheckMs)) {
    if (check.changed(services.host.fs.stat(path))) post([this] { adoptSettings(shared.refresh(cfg)); });
  }
}

}  // namespace skimdex
