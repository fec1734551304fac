#include "ui/app/main_ui.h"

#include <algorithm>
#include <future>
#include <utility>

#include "index/index_file.h"
#include "search/format.h"
#include "ui/app/folder_list_model.h"
#include "ui/app/hotkey.h"
#include "ui/app/texts.h"

namespace skimdex {
namespace {

constexpr int64_t kStartupWaitMs = 500;
constexpr int64_t kSearchDebounceMs = 120;
// Progress is shown only when strictly more time than this has passed since
// the last shown report.
constexpr int64_t kProgressIntervalMs = 500;
// Live updates: re-searches after changes at most this often; the index is
// stored once changes have been quiet for 5 s, at most once a minute (and a
// failed store is tried again a minute later); a folder that cannot be
// watched is scanned again every 15 minutes.
constexpr int64_t kLiveSearchIntervalMs = 1000;
constexpr LiveTiming kLiveTiming{.saveQuietMs = 5000,
                                 .saveIntervalMs = 60'000,
                                 .saveRetryMinMs = 60'000,
                                 .saveRetryMaxMs = 60'000,
                                 .unwatchedRescanMs = 15 * 60'000};
// How often the settings file is looked at for changes made by others.
constexpr int64_t kSettingsCheckMs = 1000;

std::string cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out += p;
  return out;
}

std::string_view queryErrorReason(QueryErrorKind kind) {
  switch (kind) {
    case QueryErrorKind::unclosedQuote: return texts::kQueryUnclosedQuote;
    case QueryErrorKind::unclosedGroup: return texts::kQueryUnclosedGroup;
    case QueryErrorKind::strayClose: return texts::kQueryStrayClose;
    case QueryErrorKind::emptyGroup: return texts::kQueryEmptyGroup;
    case QueryErrorKind::missingAlternative: return texts::kQueryMissingAlternative;
    case QueryErrorKind::missingNegated: return texts::kQueryMissingNegated;
    case QueryErrorKind::emptyKeyword: return texts::kQueryEmptyKeyword;
    default: return {};
  }
}

std::string queryErrorText(const QueryError& e) {
  std::string reason;
  if (e.kind == QueryErrorKind::unknownFilter)
    reason = cat({texts::kQueryUnknownFilter, e.detail, texts::kQueryUnknownFilterEnd});
  else if (e.kind == QueryErrorKind::badValue)
    reason = cat({texts::kQueryBadValue, e.detail, texts::kQueryBadValueEnd});
  else if (e.kind == QueryErrorKind::tooComplex)
    reason = cat({texts::kQueryTooComplex, std::to_string(kMaxQueryDepth), texts::kQueryTooComplexTerms,
                  std::to_string(kMaxQueryTerms), texts::kQueryTooComplexEnd});
  else reason = queryErrorReason(e.kind);
  return cat(
      {texts::kQueryError, reason, texts::kQueryErrorAt, std::to_string(e.position + 1), texts::kQueryErrorAtEnd});
}

LiveServices liveServices(const AppServices& app) {
  // Both the index and the settings may lie in an indexed folder (a home
  // folder, a whole drive); the unreadable settings kept aside too.
  const std::string settings = configPath(app.host);
  LiveServices services{app.host.fs, app.clock,   indexPath(app.host), {settings, settings + ".bad"},
                        app.watch,   kLiveTiming, app.storeIndex};
  services.volumes = app.volumes;
  services.journals = app.journals;
  return services;
}

constexpr const char* kSortNames[] = {"", "name", "path", "size", "date"};
constexpr std::string_view kReversed = " reversed";
constexpr uint8_t kReversedBit = 8;

// The settings' "sort" text as the search workers read it.
uint8_t sortState(std::string_view text) {
  const bool reversed = text.size() > kReversed.size() && text.ends_with(kReversed);
  if (reversed) text.remove_suffix(kReversed.size());
  for (uint8_t k = 1; k < std::size(kSortNames); ++k)
    if (text == kSortNames[k]) return uint8_t(k | (reversed ? kReversedBit : 0));
  return 0;
}

std::string sortText(SortKey key, bool reversed) {
  if (key == SortKey::relevance) return {};
  return std::string(kSortNames[size_t(key)]) + (reversed ? std::string(kReversed) : std::string());
}

}  // namespace

MainUI::MainUI(Config config, AppServices svc)
    : services_(std::move(svc)),
      style_(services_.host.fs.style()),
      cfg_(std::move(config)),
      shared_(services_.host, cfg_),
      liveIndex_(liveServices(services_), *this) {
  pinyin_ = cfg_.Pinyin;
  sort_ = sortState(cfg_.Sort);
  liveIndex_.setPinyin(cfg_.Pinyin);
  setFolding();
  // A rule that does not parse (a hand edit) excludes nothing.
  liveIndex_.setFolders(cfg_.Folders.value_or(std::vector<std::string>{}), Exclusions(style_, cfg_.Exclusions));
  if (!services_.search)
    services_.search = [this](const IndexSnapshot* snap, std::string_view query, TypeFilter filter,
                              PathStyle pathStyle) {
      SearchOptions options = searchOptions();
      const uint8_t sort = sort_.load();
      options.sort = SortKey(sort & ~kReversedBit);
      options.reverse = (sort & kReversedBit) != 0;
      return search(snap, query, filter, pathStyle, ScanPlan{}, options);
    };
}

MainUI::~MainUI() {
  waitIdle();
  posted_.close();
}

// ---------------------------------------------------------------- threads

void MainUI::waitIdle() { liveIndex_.waitIdle(); }

void MainUI::start() {
  // Reading the stored index and building its table take about as long as
  // the wait itself, so they run beside it on a thread of their own. The
  // result is installed only after the wait and its step, as if it had been
  // read then: the window sees the same steps in the same order, sooner.
  auto reader = std::make_shared<std::promise<std::shared_ptr<const IndexSnapshot>>>();
  std::shared_future<std::shared_ptr<const IndexSnapshot>> stored = reader->get_future().share();
  const bool reading = spawn([this, reader] { reader->set_value(readStoredIndex()); });
  spawn([this, stored, reading] {
    services_.clock.sleepFor(kStartupWaitMs);
    // Without a window by now the step is skipped for good.
    post([this] {
      Shell* s = shell();
      if (!s) return;
      s->setWindowTopmost(cfg_.AlwaysOnTop);
      startupNotice_ = applyHotkey();
      s->focusQuery();
    });
    // Without a thread for the reader, the file is read here, after the wait.
    installStored(reading ? stored.get() : readStoredIndex());
  });
}

// ---------------------------------------------------------------- posting

void MainUI::attachWindow(Shell& s, std::function<void()> wake) {
  posted_.setWake(std::move(wake));
  mainWindow_.store(&s, std::memory_order_release);
  // Posted: a shell attaches before it builds its controls.
  post([this] { showSortIndicator(); });
}

size_t MainUI::runPosted() { return posted_.runBatch(); }

void MainUI::detachWindow() {
  posted_.close();
  mainWindow_.store(nullptr, std::memory_order_release);
}

bool MainUI::post(PostQueue::Fn fn) {
  if (!shell()) return false;
  return posted_.post(std::move(fn));
}

void MainUI::setStatus(std::string text) {
  post([this, text = std::move(text)] {
    if (Shell* s = shell()) s->setStatusText(text);
  });
}

// ---------------------------------------------------------------- the index

std::shared_ptr<const IndexSnapshot> MainUI::snapshot(int64_t* gen) const { return liveIndex_.snapshot(gen); }

std::string MainUI::indexSummary() const {
  std::string summary(texts::kSummaryNoIndex);
  liveIndex_.readInstalled([&](const IndexSnapshot* installed) {
    if (installed)
      summary = cat({texts::kSummaryIndexed, formatCount(int64_t(installed->entryCount())),
                     texts::kSummaryItemsLastScan, formatSummaryTime(installed->builtAt())});
  });
  return summary;
}

void MainUI::initialLoad() { installStored(readStoredIndex()); }

std::shared_ptr<const IndexSnapshot> MainUI::readStoredIndex() {
  // The table is built while the file is read, on a second thread.
  Expected<std::shared_ptr<const IndexSnapshot>> loaded = loadSnapshot(services_.host.fs, indexPath(services_.host));
  if (!loaded.ok() || (*loaded)->entryCount() == 0) return nullptr;
  return std::move(*loaded);
}

void MainUI::installStored(std::shared_ptr<const IndexSnapshot> stored) {
  const bool kept = !services_.storeIndex;
  if (liveIndex_.installStored(std::move(stored))) {
    setStatus(indexSummary());
    // A query typed while the file was loading was searched in no index;
    // without this it would show "no match" until the next keystroke.
    post([this, kept] {
      Shell* s = shell();
      const bool query = s && searchable(trimQuery(s->queryText()));
      if (kept) sayIndexKept(query);
      sayStartupNotice(query);
      if (query) onQueryChanged();
    });
    // The stored index may be old and nothing in it is watched yet.
    liveIndex_.startRefresh();
    return;
  }
  setStatus(std::string(texts::kFirstUse));
  // The scan's progress would cover it: it waits for the results after it.
  if (kept) post([this] { sayIndexKept(true); });
  post([this] { sayStartupNotice(true); });
  startRescan();
}

void MainUI::sayIndexKept(bool afterResults) { sayLater(std::string(texts::kIndexKeptElsewhere), afterResults); }

void MainUI::sayStartupNotice(bool afterResults) {
  if (!startupNotice_.empty()) sayLater(std::exchange(startupNotice_, {}), afterResults);
}

void MainUI::sayLater(std::string text, bool afterResults) {
  if (!afterResults) {
    setStatus(std::move(text));
  } else if (noticeAfterResults_.empty()) {
    noticeAfterResults_ = std::move(text);
  } else {
    noticeAfterResults_ += text;  // rare: both at once, one line
  }
}

// ---------------------------------------------------------------- rescans

void MainUI::startRescan() {
  int32_t idle = 0;
  if (!scanning_.compare_exchange_strong(idle, 1)) return;
  post([this] {
    if (Shell* s = shell()) s->setRescanEnabled(false);
  });
  setStatus(std::string(texts::kScanStarted));
  if (!spawn([this] { rescanThread(); })) {
    // No thread, no scan: leave the button usable for another try.
    post([this] {
      if (Shell* s = shell()) s->setRescanEnabled(true);
    });
    scanning_.store(0);
  }
}

void MainUI::onScanProgress(int64_t count, std::atomic<int64_t>& lastReport) {
  const int64_t now = services_.clock.nowMillis();
  int64_t last = lastReport.load();
  if (now - last > kProgressIntervalMs && lastReport.compare_exchange_strong(last, now)) {
    setStatus(cat({texts::kScanProgress, formatCount(count), texts::kScanProgressEnd}));
  }
}

namespace {

std::string unavailableText(const std::string& folder) {
  return cat({texts::kFolderUnavailable, folder, texts::kFolderUnavailableEnd});
}

}  // namespace

void MainUI::rescanThread() {
  // Starting at 0 lets the first report through whatever the clock says.
  std::atomic<int64_t> lastReport{0};
  const auto progress = [&](int64_t n) { onScanProgress(n, lastReport); };
  // The rescan's texts come in their fixed order: an unwatched folder is
  // said by a quiet refresh, never here.
  liveIndex_.rescan(progress, [this](const LiveService::RescanResult& result) {
    if (!result.saved.ok()) setStatus(cat({texts::kSaveFailed, result.saved.error().text}));
    post([this, result] { completeRescan(result); });
    // Only now: a rescan requested before the completion was posted is refused.
    scanning_.store(0);
  });
}

void MainUI::completeRescan(const LiveService::RescanResult& result) {
  if (Shell* s = shell()) s->setRescanEnabled(true);
  if (!result.installed && result.unavailable) {
    // Nothing could be read: the index shown stays, and so do its results.
    setStatus(unavailableText(*result.unavailable));
    return;
  }
  setStatus(cat({texts::kScanDone, indexSummary()}));
  if (result.unavailable) noticeAfterResults_ = unavailableText(*result.unavailable);
  onQueryChanged();
}

// ---------------------------------------------------------------- queries

void MainUI::onQueryChanged() { searchQuery(true); }

void MainUI::searchQuery(bool debounce) {
  const int64_t tag = searchGen_.fetch_add(1) + 1;
  pendingUserTag_ = tag;
  Shell* s = shell();
  std::string query = trimQuery(s ? s->queryText() : std::string());
  const TypeFilter filter = s ? s->typeFilter() : TypeFilter::all;
  spawn([this, tag, query = std::move(query), filter, debounce]() mutable {
    searchWorker(tag, std::move(query), filter, false, debounce);
  });
}

// live: a re-search after changes, with no debounce (nothing is being typed),
// keeping the selected row.
void MainUI::searchWorker(int64_t tag, std::string query, TypeFilter filter, bool live, bool debounce) {
  if (debounce) services_.clock.sleepFor(kSearchDebounceMs);
  if (searchGen_.load() != tag) return;  // a newer change came during the wait
  int64_t gen = 0;
  const std::shared_ptr<const IndexSnapshot> snap = snapshot(&gen);
  SearchResult found = services_.search(snap.get(), query, filter, style_);
  post([this, tag, gen, shown = std::move(found.shown), collected = found.collected, query = std::move(query), live,
        error = std::move(found.error)]() mutable {
    deliver(tag, gen, std::move(shown), collected, std::move(query), live, std::move(error));
  });
}

void MainUI::deliver(int64_t tag, int64_t gen, std::vector<Result> shown, int64_t collected, std::string query,
                     bool live, std::optional<QueryError> error) {
  if (searchGen_.load() != tag) return;  // superseded while searching or queued
  if (tag == pendingUserTag_) pendingUserTag_ = 0;
  shownGen_ = std::max(shownGen_, gen);
  showResults(std::move(shown), collected, query, live, error);
  if (!noticeAfterResults_.empty()) setStatus(std::exchange(noticeAfterResults_, {}));
  // Changes installed after this search took its snapshot.
  liveRequery();
}

void MainUI::showResults(std::vector<Result> shown, int64_t collected, const std::string& query, bool keepSelection,
                         const std::optional<QueryError>& error) {
  std::string selected;
  if (keepSelection) {
    const std::vector<Result>& rows = results();
    if (Shell* s = shell(); s && s->currentRow() >= 0 && size_t(s->currentRow()) < rows.size())
      selected = rows[size_t(s->currentRow())].Path;
  }
  model_.setItems(std::move(shown), query, cfg_.Pinyin, foldMode(cfg_.Variants, cfg_.Fold));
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
  if (query.empty() && rows.empty()) {
    setStatus(indexSummary());
  } else if (error) {
    setStatus(queryErrorText(*error));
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
    case WatchError::Kind::unreadable: reason = texts::kLiveFolderUnreadable; break;
    case WatchError::Kind::other: break;
  }
  return cat({texts::kLiveUnwatched, why->folder, reason, texts::kLiveRescanEvery});
}

}  // namespace

void MainUI::unwatched(const std::optional<WatchError>& first, int64_t) { setStatus(unwatchedText(first)); }

void MainUI::stored(const Status& st) {
  // The previous file stays; the service tries again a minute later.
  if (!st.ok()) setStatus(cat({texts::kSaveFailed, st.error().text}));
}

void MainUI::folderUnavailable(const std::string& folder) { setStatus(unavailableText(folder)); }

void MainUI::readFromTables(const std::vector<std::string>& folders) {
  std::string text(texts::kReadFromTables);
  for (size_t i = 0; i < folders.size(); ++i) text += (i ? "、" : "") + folders[i];
  // The scan's own texts follow at once; this one waits for the results.
  post([this, text = std::move(text)]() mutable { noticeAfterResults_ = std::move(text); });
}

// A live change was installed: search again.
void MainUI::indexChanged(int64_t gen) {
  post([this, gen] {
    liveGen_ = std::max(liveGen_, gen);
    liveRequery();
  });
}

void MainUI::saveIfChanged() {
  if (liveOn()) liveIndex_.storeIfChanged();
}

void MainUI::liveRequery() {
  Shell* s = shell();
  if (!s || shownGen_ >= liveGen_) return;
  // The debounced search takes the newest index; its delivery comes back here.
  if (pendingUserTag_ != 0) return;
  // A blank box without a sort shows no rows: nothing to search again.
  if (!searchable(trimQuery(s->queryText()))) return;
  const int64_t now = services_.clock.nowMillis();
  if (liveSearchedOnce_ && now < lastLiveSearch_ + kLiveSearchIntervalMs) {
    if (requeryScheduled_) return;
    requeryScheduled_ = true;
    const int64_t at = lastLiveSearch_ + kLiveSearchIntervalMs;
    const bool started = spawn([this, at] {
      const int64_t before = services_.clock.nowMillis();
      if (before < at) services_.clock.sleepFor(at - before);
      post([this] {
        requeryScheduled_ = false;
        liveRequery();
      });
    });
    if (!started) requeryScheduled_ = false;
    return;
  }
  liveSearchedOnce_ = true;
  lastLiveSearch_ = now;
  const int64_t tag = searchGen_.fetch_add(1) + 1;
  spawn([this, tag, query = trimQuery(s->queryText()), filter = s->typeFilter()]() mutable {
    searchWorker(tag, std::move(query), filter, true, false);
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
  const Status launched = reveal ? services_.launcher.reveal(r->Path) : services_.launcher.open(r->Path);
  // The system's reason is in another language; the path says which.
  if (!launched.ok()) launchFailed(r->Path);
}

void MainUI::launchFailed(const std::string& path) {
  setStatus(cat({texts::kOpenFailed, path, texts::kOpenFailedEnd}));
}

void MainUI::openFirst() {
  Shell* s = shell();
  if (!s || results().empty()) return;
  s->setCurrentRow(0);
  openSelected(false);
}

std::vector<std::string> MainUI::selectedPaths() const {
  std::vector<std::string> paths;
  const Shell* s = shell();
  if (!s) return paths;
  const std::vector<Result>& rows = results();
  for (const int row : s->selectedRows()) {
    if (row >= 0 && size_t(row) < rows.size()) paths.push_back(rows[size_t(row)].Path);
  }
  return paths;
}

void MainUI::copySelectedPath() {
  Shell* s = shell();
  const std::vector<std::string> paths = selectedPaths();
  if (paths.empty() || !s->copyToClipboard(pathLines(paths, style_))) return;
  if (paths.size() == 1) {
    setStatus(cat({texts::kCopied, paths.front()}));
  } else {
    setStatus(cat({texts::kCopiedPaths, std::to_string(paths.size()), texts::kCopiedPathsEnd}));
  }
}

void MainUI::copySelectedName() {
  Shell* s = shell();
  const Result* r = selectedResult(s, results());
  if (r && s->copyToClipboard(r->E.Name)) setStatus(cat({texts::kCopiedName, r->E.Name}));
}

void MainUI::runRowAction(RowAction action) {
  switch (action) {
    case RowAction::open: openSelected(false); break;
    case RowAction::reveal: openSelected(true); break;
    case RowAction::copyPath: copySelectedPath(); break;
    case RowAction::copyName: copySelectedName(); break;
  }
}

bool MainUI::onKey(Key key, KeyPlace where) {
  Shell* s = shell();
  if (!s) return false;
  switch (keyCommand(key, where)) {
    case KeyCommand::none: return false;
    case KeyCommand::enterResults:
      // Without rows the box keeps the key (and the focus).
      if (results().empty()) return false;
      if (s->currentRow() < 0) s->setCurrentRow(0);
      s->focusResults();
      return true;
    case KeyCommand::leaveResults:
    case KeyCommand::focusQuery: s->focusQuery(); return true;
    case KeyCommand::open: openSelected(false); return true;
    case KeyCommand::reveal: openSelected(true); return true;
    case KeyCommand::copyPaths: copySelectedPath(); return true;
    case KeyCommand::rescan: startRescan(); return true;
  }
  return false;
}

SortKey MainUI::sortKey() const { return SortKey(sortState(cfg_.Sort) & ~kReversedBit); }

bool MainUI::sortReversed() const { return (sortState(cfg_.Sort) & kReversedBit) != 0; }

bool MainUI::searchable(const std::string& trimmed) const {
  return !trimmed.empty() || sortKey() != SortKey::relevance;
}

void MainUI::showSortIndicator() {
  Shell* s = shell();
  if (!s) return;
  const SortKey key = sortKey();
  // Names and paths go A to Z first, sizes and times largest first.
  const bool firstAscends = key == SortKey::name || key == SortKey::path;
  s->showSortIndicator(ResultModel::columnOfSort(key), firstAscends != sortReversed());
}

void MainUI::onHeaderClicked(int column) {
  const SortKey clicked = ResultModel::sortOfColumn(column);
  if (clicked == SortKey::relevance) return;
  const SortKey key = sortKey();
  if (key != clicked) cfg_.Sort = sortText(clicked, false);
  else if (!sortReversed()) cfg_.Sort = sortText(clicked, true);
  else cfg_.Sort.clear();
  // The indicator and the search follow through adoptSettings.
  saveSettings();
}

void MainUI::onTopmostToggled() {
  Shell* s = shell();
  cfg_.AlwaysOnTop = s && s->isTopmostChecked();
  saveSettings();
  if (s) s->setWindowTopmost(cfg_.AlwaysOnTop);
}

void MainUI::openSettings() {
  Shell* s = shell();
  if (!s) return;
  const Config opened = cfg_;
  FolderSettings settings(opened.Folders.value_or(std::vector<std::string>{}), style_, opened.Exclusions,
                          opened.Pinyin);
  settings.setHotkey(hotkey());
  settings.setVariants(opened.Variants);
  settings.setFold(opened.Fold);
  s->runFolderSettings(settings);
  // Where the keyboard was before the dialog: typing goes on in the query.
  if (Shell* after = shell()) after->focusQuery();
  if (!settings.confirmed()) return;
  Config edited = opened;
  edited.Folders = settings.items();
  edited.Exclusions = settings.exclusions();
  edited.Pinyin = settings.pinyin();
  if (settings.hotkey() != hotkey())
    edited.Hotkey = settings.hotkey() == kDefaultHotkey ? std::nullopt : std::optional(settings.hotkey());
  edited.Variants = settings.variants();
  edited.Fold = settings.fold();
  // The dialog's loop runs posted work, which may have taken in a change
  // from outside meanwhile: only the dialog's own edits go over it.
  adoptSettings(shared_.save(mergeConfig(opened, edited, cfg_)).cfg, true);
}

// A failed write is ignored: the next save tries this change again.
void MainUI::saveSettings() { adoptSettings(shared_.save(cfg_).cfg); }

void MainUI::adoptSettings(Config next, bool rescan) {
  const bool foldersChanged = next.Folders != cfg_.Folders || next.Exclusions != cfg_.Exclusions;
  rescan = rescan || foldersChanged;
  const bool matchingChanged = next.Pinyin != cfg_.Pinyin || next.Variants != cfg_.Variants || next.Fold != cfg_.Fold;
  const bool topmostChanged = next.AlwaysOnTop != cfg_.AlwaysOnTop;
  const bool hotkeyChanged = next.Hotkey != cfg_.Hotkey;
  const bool sortChanged = sortState(next.Sort) != sort_.load();
  cfg_ = std::move(next);
  pinyin_ = cfg_.Pinyin;
  sort_ = sortState(cfg_.Sort);
  liveIndex_.setPinyin(cfg_.Pinyin);
  setFolding();
  // A rule that does not parse (a hand edit) excludes nothing.
  if (foldersChanged)
    liveIndex_.setFolders(cfg_.Folders.value_or(std::vector<std::string>{}), Exclusions(style_, cfg_.Exclusions));
  Shell* s = shell();
  if (topmostChanged && s) {
    s->setTopmostCheck(cfg_.AlwaysOnTop);
    s->setWindowTopmost(cfg_.AlwaysOnTop);
  }
  if (hotkeyChanged && s) {
    if (std::string refused = applyHotkey(); !refused.empty()) setStatus(std::move(refused));
  }
  if (rescan) startRescan();
  if (sortChanged) showSortIndicator();
  if (sortChanged) searchQuery(false);
  else if (matchingChanged) onQueryChanged();
}

void MainUI::setFolding() {
  variants_ = cfg_.Variants;
  fold_ = cfg_.Fold;
  liveIndex_.setFold(foldMode(cfg_.Variants, cfg_.Fold));
}

SearchOptions MainUI::searchOptions() const {
  return SearchOptions{.pinyin = pinyin_.load(), .variants = variants_.load(), .fold = fold_.load()};
}

std::string MainUI::hotkey() const { return cfg_.Hotkey.value_or(std::string(kDefaultHotkey)); }

std::string MainUI::applyHotkey() {
  Shell* s = shell();
  const std::string key = hotkey();
  // A key that does not parse (a hand edit) is no key at all.
  const std::string usable = parseHotkey(key) ? key : std::string();
  if (!s || s->setGlobalHotkey(usable)) return {};
  return cat({texts::kHotkeyTaken, key, texts::kHotkeyTakenEnd});
}

void MainUI::windowClosing(const WindowPlace& shown, const WindowPlace& now) {
  const bool moved = cfg_.Window ? *cfg_.Window != now : now != shown;
  if (!moved) return;
  cfg_.Window = now;
  saveSettings();
}

void MainUI::followSettings() {
  spawn([this] { settingsThread(); });
}

void MainUI::settingsThread() {
  ConfigChangeCheck check;
  // Asked once: each path request creates the data folder again.
  const std::string path = configPath(services_.host);
  for (;;) {
    const int64_t at = services_.clock.nowMillis() + kSettingsCheckMs;
    services_.clock.sleepFor(kSettingsCheckMs);
    // A sleep that ends early means the clock has stopped (a test ending): give up.
    if (services_.clock.nowMillis() < at) return;
    if (check.changed(services_.host.fs.stat(path))) post([this] { adoptSettings(shared_.refresh(cfg_)); });
  }
}

}  // namespace skimdex
