#include "live/live_service.h"

#include <algorithm>
#include <new>
#include <utility>

#include "index/index_file.h"
#include "index/journal_state.h"
#include "index/scanner.h"
#include "live/folder_access.h"
#include "platform/priority.h"

namespace skimdex {
namespace {

std::vector<std::string> withIndex(const std::string& indexFile, const LiveServices& s) {
  std::vector<std::string> files = {indexFile};
  files.insert(files.end(), s.ownFiles.begin(), s.ownFiles.end());
  if (s.journals) files.push_back(journalStatePath(indexFile));
  return files;
}

}  // namespace

LiveService::LiveService(LiveServices services, LiveEvents& events)
    : fs_(services.fs),
      clock_(services.clock),
      indexFile_(std::move(services.indexFile)),
      watch_(std::move(services.watch)),
      timing_(services.timing),
      storeIndex_(services.storeIndex),
      style_(fs_.style()),
      journals_(services.journals),
      journalFile_(journals_ ? journalStatePath(indexFile_) : std::string()),
      events_(events),
      tables_(fs_, services.volumes),
      view_(tables_, withIndex(indexFile_, services)),
      pending_(style_) {
  // A file the program writes is no news, and neither are its temporaries
  // (the watcher drops both); the view keeps what a store changes of their
  // folders out of the index (own_files.h).
  ignored_ = withIndex(indexFile_, services);
}

LiveService::~LiveService() {
  std::shared_ptr<FolderWatcher> w;
  {
    std::lock_guard lk(liveMu_);
    w = std::move(watcher_);
  }
  w.reset();  // no event comes after this to start a batch
  threads_.waitIdle();
}

void LiveService::setFolders(std::vector<std::string> folders, Exclusions rules) {
  std::lock_guard lk(foldersMu_);
  folders_ = std::move(folders);
  rules_ = std::move(rules);
}

std::vector<std::string> LiveService::folders() const {
  std::lock_guard lk(foldersMu_);
  return folders_;
}

Exclusions LiveService::exclusions() const {
  std::lock_guard lk(foldersMu_);
  return rules_;
}

void LiveService::setPinyin(bool on) { pinyin_.store(on); }

void LiveService::setFold(FoldMode mode) { fold_.store(mode); }

bool LiveService::sleepUntil(int64_t at) {
  const int64_t now = clock_.nowMillis();
  if (now < at) clock_.sleepFor(at - now);
  // A sleep that ends early means the clock has stopped (a test or the program ending): give up.
  return clock_.nowMillis() >= at;
}

// ---------------------------------------------------------------- the installed index

std::shared_ptr<const IndexSnapshot> LiveService::snapshot(int64_t* gen) const {
  std::shared_lock lk(mu_);
  if (gen) *gen = installGen_;
  return installed_;
}

void LiveService::readInstalled(const std::function<void(const IndexSnapshot*)>& read) const {
  std::shared_lock lk(mu_);
  read(installed_.get());
}

bool LiveService::install(FileIndex index, int64_t scanEpoch, const JournalMark* mark) {
  // The table is built before the lock is taken; only the swap happens under it.
  std::shared_ptr<const IndexSnapshot> snap;
  try {
    snap = IndexSnapshot::make(std::move(index));
  } catch (const std::bad_alloc&) {
    return false;  // the index and its table do not fit: the installed one stays
  }
  return install(std::move(snap), scanEpoch, mark);
}

bool LiveService::install(std::shared_ptr<const IndexSnapshot> old, int64_t scanEpoch, const JournalMark* mark) {
  const std::shared_ptr<const IndexSnapshot> fresh = old;
  {
    std::unique_lock lk(mu_);
    if (epoch_.load() != scanEpoch) return false;  // `old` (the new snapshot) is freed outside the lock
    installed_.swap(old);
    ++installGen_;
    if (mark) installedMark_ = *mark;
  }
  if (fresh) preparePinyin(fresh);
  // The previous snapshot, if nobody else holds it, is freed here, outside the lock.
  return true;
}

void LiveService::preparePinyin(std::shared_ptr<const IndexSnapshot> snap) {
  const bool pinyin = pinyin_.load() && !snap->pinyinReady();
  const FoldMode mode = fold_.load();
  const bool fold = mode != FoldMode::none && !snap->foldReady(mode);
  if (!pinyin && !fold) return;
  threads_.spawn([snap = std::move(snap), pinyin, fold, mode] {
    if (pinyin) snap->buildPinyin();
    if (fold) snap->buildFold(mode);
  });
}

bool LiveService::installStored(std::shared_ptr<const IndexSnapshot> stored) {
  if (!stored) return false;
  const std::optional<JournalMark> mark = storedMark(*stored);
  const JournalMark none;
  if (!install(std::move(stored), epoch_.load(), mark ? &*mark : &none)) return false;
  std::unique_lock lk(mu_);
  catchUpFrom_ = mark;
  return true;
}

// ---------------------------------------------------------------- change journals

LiveService::JournalMark LiveService::markOf(const ScanStart& begun) const {
  return {begun.journals, journalScope(folders(), exclusions())};
}

// The positions stored with this index, if they are its own.
std::optional<LiveService::JournalMark> LiveService::storedMark(const IndexSnapshot& stored) {
  if (!journals_) return std::nullopt;
  Expected<JournalState> state = loadJournalState(fs_, journalFile_);
  if (!state || state->indexBuiltAt != stored.builtAt() || state->scope != journalScope(folders(), exclusions()))
    return std::nullopt;
  return JournalMark{std::move(state->volumes), state->scope};
}

// The first refresh after the stored index: the journals' changes since it
// become the next batch, unless they cannot all be known.
bool LiveService::caughtUp(const ScanStart& begun) {
  std::optional<JournalMark> from;
  std::shared_ptr<const IndexSnapshot> snap;
  {
    std::unique_lock lk(mu_);
    from = std::exchange(catchUpFrom_, std::nullopt);
    snap = installed_;
  }
  if (!from || !begun.watcher || !snap || begun.journals.empty()) return false;
  const std::vector<std::string> roots = folders();
  // The scan this replaces would have handed the watcher every folder it entered.
  WatchRefusals refusals(*begun.watcher);
  for (const std::string& root : roots) refusals.watchFolder(root);
  for (size_t i = 0; i < snap->entryCount(); ++i)
    if (snap->entry(i).IsDir) refusals.watchFolder(snap->fullPath(i, style_));
  if (refusals.first()) unwatchedFound(refusals.first(), refusals.count(), true);
  Expected<ChangeSet> changes = [&] {
    std::lock_guard lk(journalsMu_);
    return journals_->changesSince(from->positions, roots);
  }();
  if (!changes) return false;
  const JournalMark mark = markOf(begun);
  if (changes->empty()) {
    std::unique_lock lk(mu_);
    if (epoch_.load() == begun.epoch) installedMark_ = mark;
    return true;
  }
  // The mark follows its changes into the queue, so no batch takes it without them.
  pending_.add(*changes, clock_.nowMillis());
  std::unique_lock lk(mu_);
  pendingMark_ = mark;
  return true;
}

Status LiveService::save(const FileIndex& index, const JournalMark& mark) {
  Status st = saveIndex(fs_, index, indexFile_);
  if (st.ok()) saveMark(index.BuiltAt, mark);
  return st;
}

Status LiveService::save(const IndexSnapshot& snap, const JournalMark& mark) {
  Status st = saveIndex(fs_, snap, indexFile_);
  if (st.ok()) saveMark(snap.builtAt(), mark);
  return st;
}

// After the index file, so that a crash between the two leaves older
// positions: more of the journals read at the next start, never less. A
// failed store leaves the older file for the same reason, so it goes unsaid.
void LiveService::saveMark(int64_t builtAt, const JournalMark& mark) {
  if (journals_) (void)storeJournalState(fs_, journalFile_, JournalState{builtAt, mark.scope, mark.positions});
}

// ---------------------------------------------------------------- scans

bool LiveService::noFolderReadable(const std::vector<std::string>& roots) {
  return !roots.empty() && unreadableFolders(fs_, roots).size() == roots.size();
}

LiveService::ScanStart LiveService::beginScan(bool say) {
  std::shared_ptr<FolderWatcher> old;
  ScanStart begun;
  bool failed = false;
  {
    std::lock_guard lk(liveMu_);
    begun.epoch = epoch_.fetch_add(1) + 1;
    degraded_.store(false);
    auto made = watch_([this](const FolderEvent& e) { onFolderEvent(e); }, ignored_);
    if (made) {
      begun.watcher = std::shared_ptr<FolderWatcher>(std::move(*made));
    } else {
      failed = true;
    }
    old = std::exchange(watcher_, begun.watcher);
  }
  // Stops the old watcher's thread, outside the lock its events do not need.
  old.reset();
  if (failed) unwatchedFound({}, 0, say);
  if (journals_) {
    std::lock_guard lk(journalsMu_);
    begun.journals = journals_->positions(folders());
  }
  return begun;
}

FileIndex LiveService::scan(const ScanStart& begun, const std::function<void(int64_t)>& progress, bool say) {
  const std::vector<std::string> roots = folders();
  const Exclusions rules = exclusions();
  view_.forget();
  const std::vector<TableFolder> tabled = tables_.begin(roots);
  FileIndex fresh;
  if (!watch_) {
    fresh = scanFolders(view_, roots, progress, rules);
  } else {
    std::vector<std::string> watchErrors;
    std::optional<WatchRefusals> refusals;
    if (begun.watcher) refusals.emplace(*begun.watcher);
    fresh = applyChanges(view_, nullptr, roots, ChangeSet::everything(style_), refusals ? &*refusals : nullptr,
                         watchErrors, progress, rules);
    if (refusals && refusals->first()) unwatchedFound(refusals->first(), refusals->count(), say);
  }
  tables_.end();
  std::vector<std::string> read;
  for (const TableFolder& f : tabled)
    if (f.fromTable) read.push_back(f.folder);
  if (!read.empty() && !saidTables_.exchange(true)) events_.readFromTables(read);
  return fresh;
}

void LiveService::rescan(const std::function<void(int64_t)>& progress,
                         const std::function<void(const RescanResult&)>& done) {
  scanning_.fetch_add(1);
  RescanResult r;
  if (!noFolderReadable(folders())) {
    // Watching starts before the scan reads anything, so no change made during it is lost.
    const ScanStart begun = watch_ ? beginScan(false) : ScanStart{nullptr, epoch_.load(), {}};
    FileIndex fresh = scan(begun, progress, false);
    const JournalMark mark = markOf(begun);
    if (storeIndex_) r.saved = save(fresh, mark);
    r.installed = install(std::move(fresh), begun.epoch, &mark);
    if (r.installed) dirty_.store(!r.saved.ok());
  }
  r.unavailable = checkFolders(false);
  done(r);
  scanning_.fetch_sub(1);
  kickBatches();  // changes seen during the scan
}

bool LiveService::refresh() {
  if (scanning_.load() != 0) return false;
  bool idle = false;
  if (!refreshing_.compare_exchange_strong(idle, true)) return false;
  refreshThread();
  return true;
}

bool LiveService::startRefresh() {
  if (!watch_ || scanning_.load() != 0) return false;
  bool idle = false;
  if (!refreshing_.compare_exchange_strong(idle, true)) return false;
  const bool started = threads_.spawn([this] {
    // This thread is the refresh's own and ends with it (see priority.h).
    const BackgroundPriority background;
    refreshThread();
  });
  if (!started) refreshing_.store(false);
  return started;
}

// A quiet full scan: the installed index serves until the result replaces it.
void LiveService::refreshThread() {
  if (!noFolderReadable(folders())) {
    const ScanStart begun = watch_ ? beginScan(true) : ScanStart{nullptr, epoch_.load(), {}};
    const JournalMark mark = markOf(begun);
    if (!caughtUp(begun) && install(scan(begun, {}, true), begun.epoch, &mark)) changed();
  }
  checkFolders(true);
  refreshing_.store(false);
  kickBatches();  // changes seen during the scan
}

// ---------------------------------------------------------------- batches

void LiveService::onFolderEvent(const FolderEvent& e) {
  pending_.add(e, clock_.nowMillis());
  kickBatches();
}

void LiveService::kickBatches() {
  if (!watch_ || scanning_.load() != 0 || refreshing_.load()) return;  // the scan's end kicks again
  bool idle = false;
  if (!batchRunning_.compare_exchange_strong(idle, true)) return;
  if (!threads_.spawn([this] { batchThread(); })) batchRunning_.store(false);
}

void LiveService::batchThread() {
  for (;;) {
    const std::optional<int64_t> due = pending_.dueAt();
    if (!due || scanning_.load() != 0 || refreshing_.load()) {
      batchRunning_.store(false);
      // An event or a scan's end that came just now found the flag still set.
      if (!pending_.dueAt() || scanning_.load() != 0 || refreshing_.load()) return;
      bool idle = false;
      if (!batchRunning_.compare_exchange_strong(idle, true)) return;
      continue;
    }
    if (!sleepUntil(*due)) {
      batchRunning_.store(false);
      return;
    }
    if (pending_.dueAt() > due) continue;  // more came while sleeping: let them settle
    applyPending();
  }
}

void LiveService::applyPending() {
  const int64_t batchEpoch = epoch_.load();
  std::shared_ptr<FolderWatcher> w;
  {
    std::lock_guard lk(liveMu_);
    w = watcher_;
  }
  // Taken before the changes: a mark is queued after its own.
  std::optional<JournalMark> mark;
  {
    std::unique_lock lk(mu_);
    mark = std::exchange(pendingMark_, std::nullopt);
  }
  const ChangeSet changes = pending_.take();
  const std::shared_ptr<const IndexSnapshot> snap = snapshot();
  const std::vector<std::string> roots = folders();
  std::optional<WatchRefusals> refusals;
  if (w) refusals.emplace(*w);
  if (!live_) live_ = std::make_unique<LiveIndex>(view_, roots, nullptr);
  live_->setRoots(roots);
  live_->setExclusions(exclusions());
  live_->setWatcher(refusals ? &*refusals : nullptr);
  if (live_->snapshot() != snap) live_->adopt(snap);
  LiveIndex::Batch b = live_->apply(changes);
  live_->setWatcher(nullptr);  // the recorder ends with this batch
  if (refusals && refusals->first()) unwatchedFound(refusals->first(), refusals->count(), true);
  // Every folder gone at once (a drive unmounted): the index waits for them.
  const bool keep = noFolderReadable(roots);
  // A scan that started meanwhile reads everything again; its result wins.
  if (!keep && install(b.snapshot, batchEpoch, mark ? &*mark : nullptr)) {
    events_.batchApplied(b);
    if (b.counts.added != 0 || b.counts.removed != 0 || b.counts.changed != 0) changed();
    // The same entries in one base: installed quietly, nothing to search again.
    if (b.compactDue) install(live_->compact(), batchEpoch);
  }
  checkFolders(true);
}

// ---------------------------------------------------------------- unwatched and unreadable folders

void LiveService::unwatchedFound(const std::optional<WatchError>& first, int64_t count, bool say) {
  degraded_.store(true);
  if (say && !warned_.exchange(true)) events_.unwatched(first, count);
  if (timing_.unwatchedRescanMs <= 0) return;
  bool idle = false;
  if (periodicRunning_.compare_exchange_strong(idle, true) && !threads_.spawn([this] { periodicThread(); }))
    periodicRunning_.store(false);
}

void LiveService::periodicThread() {
  for (;;) {
    if (!sleepUntil(clock_.nowMillis() + timing_.unwatchedRescanMs)) break;
    if (!degraded_.load()) break;  // the last scan could watch everything
    startRefresh();
  }
  periodicRunning_.store(false);
}

std::optional<std::string> LiveService::checkFolders(bool say) {
  std::vector<std::string> missing = unreadableFolders(fs_, folders());
  if (missing.empty()) {
    unavailableSaid_.store(false);
    return std::nullopt;
  }
  if (!unavailableSaid_.exchange(true) && say) events_.folderUnavailable(missing.front());
  bool idle = false;
  if (watch_ && rechecking_.compare_exchange_strong(idle, true) &&
      !threads_.spawn([this, missing] { recheckThread(missing); }))
    rechecking_.store(false);
  return missing.front();
}

// Waits for one of the folders to read again, then reads it by a refresh.
void LiveService::recheckThread(std::vector<std::string> missing) {
  while (sleepUntil(clock_.nowMillis() + timing_.folderRecheckMs)) {
    const std::vector<std::string> still = unreadableFolders(fs_, folders());
    const bool back = std::any_of(missing.begin(), missing.end(), [&](const std::string& f) {
      return std::find(still.begin(), still.end(), f) == still.end();
    });
    if (!back) continue;
    // Handed on first: the refresh checks the folders again at its end, and
    // says a folder gone again.
    unavailableSaid_.store(false);
    rechecking_.store(false);
    if (startRefresh()) return;
    bool idle = false;
    if (!rechecking_.compare_exchange_strong(idle, true)) return;  // another check took over
  }
  rechecking_.store(false);
}

// ---------------------------------------------------------------- storing

// A batch or a refresh installed changes: store them later, tell the owner.
void LiveService::changed() {
  dirty_.store(true);
  lastChangeAt_.store(clock_.nowMillis());
  bool idle = false;
  if (storeIndex_ && saverRunning_.compare_exchange_strong(idle, true) && !threads_.spawn([this] { saverThread(); }))
    saverRunning_.store(false);
  int64_t gen = 0;
  snapshot(&gen);
  events_.indexChanged(gen);
}

void LiveService::saverThread() {
  for (;;) {
    if (!dirty_.load()) {
      saverRunning_.store(false);
      if (!dirty_.load()) return;
      bool idle = false;
      if (!saverRunning_.compare_exchange_strong(idle, true)) return;
      continue;
    }
    int64_t at = lastChangeAt_.load() + timing_.saveQuietMs;
    if (savedOnce_.load()) at = std::max(at, lastSaveAt_.load() + timing_.saveIntervalMs);
    if (const int failed = failures_.load(); failed > 0) {
      const int64_t retry = std::min(timing_.saveRetryMinMs << std::min(failed - 1, 30), timing_.saveRetryMaxMs);
      at = std::max(at, lastSaveAt_.load() + retry);
    }
    if (clock_.nowMillis() < at) {
      if (!sleepUntil(at)) break;
      continue;  // a change during the sleep moves the time on
    }
    storeNow(true);
  }
  saverRunning_.store(false);
}

Status LiveService::storeNow(bool bySaver) {
  if (!storeIndex_) return {};
  Status st;
  {
    std::lock_guard lk(saveMu_);
    if (!dirty_.exchange(false)) return {};
    std::shared_ptr<const IndexSnapshot> snap;
    JournalMark mark;
    {
      std::shared_lock installedLock(mu_);
      snap = installed_;
      mark = installedMark_;
    }
    lastSaveAt_.store(clock_.nowMillis());
    savedOnce_.store(true);
    if (!snap) return {};
    st = save(*snap, mark);
    if (!st.ok()) {
      dirty_.store(true);  // the previous file stays; the saver tries again
      failures_.fetch_add(1);
    } else {
      failures_.store(0);
    }
  }
  if (bySaver) events_.stored(st);
  return st;
}

Status LiveService::storeIfChanged() { return storeNow(false); }

Status LiveService::finish() {
  std::shared_ptr<FolderWatcher> w;
  {
    std::lock_guard lk(liveMu_);
    w = std::move(watcher_);
  }
  w.reset();  // no event comes after this to start a batch beside the one below
  threads_.waitIdle();
  if (watch_ && pending_.dueAt()) applyPending();
  return storeIfChanged();
}

}  // namespace skimdex
