#include "ui/app/main_ui.h"

#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "index/index_file.h"
#include "index/scanner.h"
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

std::string cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out += p;
  return out;
}

}  // namespace

MainUI::MainUI(Config config, AppServices svc)
    : services(std::move(svc)), style(services.host.fs.style()), cfg(std::move(config)) {
  if (!services.search) services.search = [](const IndexSnapshot* snap, std::string_view query, TypeFilter filter,
                                            PathStyle pathStyle) { return search(snap, query, filter, pathStyle); };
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
  spawn([this] {
    services.clock.sleepFor(kStartupWaitMs);
    // Without a window by now the step is skipped for good.
    post([this] {
      Shell* s = shell();
      if (!s) return;
      s->setWindowTopmost(cfg.AlwaysOnTop);
      s->focusQuery();
    });
    initialLoad();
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

std::shared_ptr<const IndexSnapshot> MainUI::snapshot() const {
  std::shared_lock lk(mu);
  return installed;
}

bool MainUI::install(FileIndex index) {
  // The table is built before the lock is taken; only the swap happens under it.
  std::shared_ptr<const IndexSnapshot> old;
  try {
    old = IndexSnapshot::make(std::move(index));
  } catch (const std::bad_alloc&) {
    return false;  // the index and its table do not fit: the installed one stays
  }
  {
    std::unique_lock lk(mu);
    installed.swap(old);
  }
  // The previous snapshot, if nobody else holds it, is freed here, outside the lock.
  return true;
}

std::string MainUI::indexSummary() const {
  std::shared_lock lk(mu);
  if (!installed) return std::string(texts::kSummaryNoIndex);
  return cat({texts::kSummaryIndexed, formatCount(int64_t(installed->entryCount())), texts::kSummaryItemsLastScan,
              formatSummaryTime(installed->index().BuiltAt)});
}

void MainUI::initialLoad() {
  Expected<FileIndex> loaded = loadIndex(services.host.fs, indexPath(services.host));
  if (loaded.ok() && loaded->entryCount() > 0 && install(std::move(loaded).value())) {
    setStatus(indexSummary());
    // A query typed while the file was loading was searched in no index;
    // without this it would show "no match" until the next keystroke.
    post([this] {
      Shell* s = shell();
      if (s && !trimQuery(s->queryText()).empty()) onQueryChanged();
    });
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

void MainUI::replaceFolders(std::vector<std::string> folders) {
  std::lock_guard lk(cfgMu);
  cfg.Folders = std::move(folders);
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
  const std::optional<std::vector<std::string>> folders = foldersForScan();
  FileIndex fresh = scanFolders(services.host.fs, folders.value_or(std::vector<std::string>{}),
                                [&](int64_t n) { onScanProgress(n, lastReport); });

  if (Status saved = saveIndex(services.host.fs, fresh, indexPath(services.host))) {
    setStatus(cat({texts::kSaveFailed, saved->text}));
  }
  install(std::move(fresh));
  post([this] { completeRescan(); });
  // Only now: a rescan requested before the completion was posted is refused.
  scanning.store(0);
}

void MainUI::completeRescan() {
  if (Shell* s = shell()) s->setRescanEnabled(true);
  setStatus(cat({texts::kScanDone, indexSummary()}));
  onQueryChanged();
}

// ---------------------------------------------------------------- queries

void MainUI::onQueryChanged() {
  const int64_t tag = searchGen.fetch_add(1) + 1;
  Shell* s = shell();
  std::string query = trimQuery(s ? s->queryText() : std::string());
  const TypeFilter filter = s ? s->typeFilter() : TypeFilter::all;
  spawn([this, tag, query = std::move(query), filter]() mutable { searchWorker(tag, std::move(query), filter); });
}

void MainUI::searchWorker(int64_t tag, std::string query, TypeFilter filter) {
  services.clock.sleepFor(kSearchDebounceMs);
  if (searchGen.load() != tag) return;  // a newer change came during the wait
  const std::shared_ptr<const IndexSnapshot> snap = snapshot();
  SearchResult found = services.search(snap.get(), query, filter, style);
  post([this, tag, shown = std::move(found.shown), collected = found.collected,
        query = std::move(query)]() mutable {
    if (searchGen.load() != tag) return;  // superseded while searching or queued
    showResults(std::move(shown), collected, query);
  });
}

void MainUI::showResults(std::vector<Result> shown, int64_t collected, const std::string& query) {
  model.setItems(std::move(shown));
  if (Shell* s = shell()) s->resetResultRows();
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
  saveConfig(services.host, cfg);
  if (s) s->setWindowTopmost(cfg.AlwaysOnTop);
}

void MainUI::openSettings() {
  Shell* s = shell();
  if (!s) return;
  FolderSettings settings(cfg.Folders.value_or(std::vector<std::string>{}), style);
  s->runFolderSettings(settings);
  if (!settings.confirmed()) return;
  // A new list, never an edit in place: a running scan keeps the list it took.
  replaceFolders(settings.items());
  saveConfig(services.host, cfg);
  startRescan();
}

}  // namespace skimdex
