// The kept live index: one installed index of the configured folders, kept
// current by a folder watcher, stored when it changed, scanned again when it
// cannot be watched or a configured folder comes back. The desktop app's
// controller and `skimdex-cli watch` both keep their index through it; they
// add only their words (`LiveEvents`) and what they do with a new index.
//
// What it holds: the installed snapshot (index/snapshot.h) and the count of
// installs (`snapshot(&gen)`), under a reader/writer lock held only to swap
// or copy the pointer; the folder watcher and the scan `epoch`, replaced
// together by every full scan; the queue of watcher hints not yet applied
// (index/change_set.h) and the one `LiveIndex` that applies them.
//
// Scans and batches:
// - `rescan` (the caller's thread) and `refresh` (quiet, `startRefresh` runs
//   it at background priority on a thread of its own) first replace the
//   watcher and bump `epoch`, then read every folder, each handed to the
//   watcher right before it is read. An index is installed only if `epoch`
//   is still the one read before it was made, so the newest scan wins over
//   older scans and over batches. Without a watcher factory nothing is
//   watched, and the index changes only by scans.
// - The watcher's hints are applied in batches once due (`ChangeQueue`
//   timing), never while a scan runs (the scan's end starts them); an
//   overflow makes the batch read everything. After a batch the compacted
//   snapshot is installed when due.
// - A batch that changed no entry makes nothing to store and nothing to
//   search again.
//
// Storing: a changed index is stored once changes have been quiet for
// `saveQuietMs`, at most every `saveIntervalMs`. A failed store keeps the
// previous file and is tried again after `saveIntervalMs` or the retry
// delay, whichever is longer; the delay doubles from `saveRetryMinMs` to
// `saveRetryMaxMs` while stores keep failing (a full disk) and starts again
// after one succeeds. `rescan` stores its index itself. Without
// `LiveServices::storeIndex` (another program keeps the index file) nothing
// is ever stored: scans, batches and the installed index work the same, in
// memory only.
//
// The program's own files (the index file, `LiveServices::ownFiles`) may
// lie in the watched folders: they are read through `OwnFilesView`
// (own_files.h), so a store never makes the index worth storing again.
//
// Catching up at start-up (with `LiveServices::journals`, the change
// journals of the folders' volumes, index/journal_catch_up.h): every store
// of the index also stores, beside it (index/journal_state.h), where the
// journals stood when the scan or catch-up that made the index began. When
// the stored index is installed and those positions are its own (its time,
// folders and rules), the first refresh starts the watcher, hands it every
// recorded folder, and reads the journals from there instead of every
// folder; what they name is applied as the next batch. Should the journals
// not tell everything (see journal_catch_up.h), that refresh reads
// everything, as it does without them. Batches keep the positions of the
// index they apply to: they move on only with a scan or a catch-up.
//
// Unwatched folders: the first folder the watcher refuses, or a watcher that
// cannot start, is said once per run (`LiveEvents::unwatched`; never by
// `rescan`, whose caller has texts of its own, but by the next refresh or
// batch). While folders go unwatched, a refresh runs every
// `unwatchedRescanMs` (0: never).
//
// Configured folders that cannot be read (folder_access.h): after each scan
// and batch the configured folders are checked. One that cannot be read is
// said once (`folderUnavailable`, or in `RescanResult::unavailable`) until
// one comes back or all read again; meanwhile (with a watcher factory) they
// are checked every `folderRecheckMs`, and once one is back a refresh reads
// it quietly. A scan or batch while no configured folder can be read keeps
// the installed index (and stores nothing) instead of installing an empty
// one; with some folders readable, the others contribute nothing, as in any
// scan.
//
// Threading: every public method may be called from any thread. The
// service's threads (batches, the saver, refreshes, the periodic and the
// recheck timers, pinyin builds) are counted in `threads()`, which its owner
// may share for its own. Events are called on those threads (or the caller's
// for `rescan` and `refresh`) with no lock of the service held; they may call
// back into it. A sleep that ends before its time (a test's clock finished,
// a `StoppableClock` stopped) ends the thread that slept.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "index/change_set.h"
#include "index/exclusions.h"
#include "index/file_index.h"
#include "index/journal_catch_up.h"
#include "index/live_index.h"
#include "index/snapshot.h"
#include "live/own_files.h"
#include "live/table_scans.h"
#include "live/thread_group.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/watch.h"
#include "platform/watch_refusals.h"

namespace skimdex {

// Makes a folder watcher (platform/watch.h's `startFolderWatcher` in the
// programs, a fake in tests).
using WatcherFactory = std::function<Expected<std::unique_ptr<FolderWatcher>>(
    std::function<void(const FolderEvent&)> onEvent, std::vector<std::string> ignoredItems)>;

struct LiveTiming {
  int64_t saveQuietMs = 5000;
  int64_t saveIntervalMs = 60'000;
  int64_t saveRetryMinMs = 1000;
  int64_t saveRetryMaxMs = 60'000;
  int64_t unwatchedRescanMs = 15 * 60'000;
  int64_t folderRecheckMs = 5000;
};

// What the service tells its owner; each default does nothing.
class LiveEvents {
 public:
  virtual ~LiveEvents() = default;
  // Every batch applied and installed.
  virtual void batchApplied(const LiveIndex::Batch&) {}
  // A batch or a refresh installed an index with changes; gen is its install count.
  virtual void indexChanged(int64_t /*gen*/) {}
  // The first folder the watcher refused and how many were (none: no
  // watcher could start); once per run.
  virtual void unwatched(const std::optional<WatchError>& /*first*/, int64_t /*count*/) {}
  // Every store the saver tried, with its outcome.
  virtual void stored(const Status&) {}
  // A configured folder cannot be read (see above); once until all read again.
  virtual void folderUnavailable(const std::string& /*folder*/) {}
  // The configured folders a full scan read from their volumes' file tables
  // (table_scans.h); once per run, after the first scan that read any.
  virtual void readFromTables(const std::vector<std::string>& /*folders*/) {}
};

struct LiveServices {
  FileSystem& fs;
  Clock& clock;
  std::string indexFile;              // full path
  std::vector<std::string> ownFiles;  // other files the program writes, full paths
  WatcherFactory watch = {};          // empty: nothing is watched
  LiveTiming timing = {};
  bool storeIndex = true;              // false: the index file is never written
  JournalCatchUp* journals = nullptr;  // outlives the service; null: no catch-up at start-up
  Volumes* volumes = nullptr;          // null: every full scan walks; else see table_scans.h
};

class LiveService {
 public:
  // events must outlive the service.
  LiveService(LiveServices services, LiveEvents& events);
  ~LiveService();  // waits for the counted threads
  LiveService(const LiveService&) = delete;
  LiveService& operator=(const LiveService&) = delete;

  // The configured folders and exclusion rules for later scans and batches.
  void setFolders(std::vector<std::string> folders, Exclusions rules);
  // With pinyin on, each install starts building the pinyin names its
  // bases lack (IndexBase::pinyinNames), so that the first search with
  // pinyin need not.
  void setPinyin(bool on);
  // Likewise the names folding changes under the mode (IndexBase::foldNames);
  // FoldMode::none builds nothing.
  void setFold(FoldMode mode);

  // The installed snapshot (null before the first install); gen, when
  // given, receives the count of installs it reflects.
  std::shared_ptr<const IndexSnapshot> snapshot(int64_t* gen = nullptr) const;
  // A folder's path by its file reference on an NTFS volume the last full
  // scan read from its file table (table_scans.h).
  std::optional<std::string> tableFolderPath(const std::string& device, ntfs::FileRef ref) const {
    return tables_.folderPath(device, ref);
  }
  // Runs read over the installed snapshot (null: none) under the lock, so
  // that the reader never frees a replaced one.
  void readInstalled(const std::function<void(const IndexSnapshot*)>& read) const;

  // Installs a stored index (from the index file) unless a scan started
  // since; false when it was not installed.
  bool installStored(std::shared_ptr<const IndexSnapshot> stored);

  struct RescanResult {
    Status saved;                            // the store of the new index
    bool installed = false;                  // false: the installed index stays
    std::optional<std::string> unavailable;  // a configured folder that cannot be read, to say
  };
  // A full scan on this thread with `progress` (the scanner's), stored and
  // installed; `done` runs before batches resume.
  void rescan(const std::function<void(int64_t)>& progress, const std::function<void(const RescanResult&)>& done);
  // A quiet full scan on this thread, unless a scan runs: false then.
  bool refresh();
  // The same on a thread of its own at background priority.
  bool startRefresh();

  // Stores the installed index now if it changed since it was last stored
  // (or was never stored); nothing when it did not, or without `storeIndex`.
  Status storeIfChanged();
  // For a program's end, after its clock stopped (so that no thread of the
  // service sleeps on): stops watching, waits for the service's threads,
  // applies the hints not yet applied, then `storeIfChanged`.
  Status finish();

  ThreadGroup& threads() { return threads_; }
  void waitIdle() { threads_.waitIdle(); }

 private:
  struct ScanStart {
    std::shared_ptr<FolderWatcher> watcher;  // null: none could be started
    int64_t epoch;
    std::vector<JournalPosition> journals;  // where they stood once watching began
  };
  // The journal positions of an installed index.
  struct JournalMark {
    std::vector<JournalPosition> positions;
    uint64_t scope = 0;
  };
  bool sleepUntil(int64_t at);
  std::vector<std::string> folders() const;
  Exclusions exclusions() const;
  // A mark replaces the installed index's; batches give none.
  bool install(FileIndex index, int64_t epoch, const JournalMark* mark = nullptr);
  bool install(std::shared_ptr<const IndexSnapshot> snap, int64_t epoch, const JournalMark* mark = nullptr);
  JournalMark markOf(const ScanStart& begun) const;
  std::optional<JournalMark> storedMark(const IndexSnapshot& stored);
  bool caughtUp(const ScanStart& begun);
  Status save(const FileIndex& index, const JournalMark& mark);
  Status save(const IndexSnapshot& snap, const JournalMark& mark);
  void saveMark(int64_t builtAt, const JournalMark& mark);
  void preparePinyin(std::shared_ptr<const IndexSnapshot> snap);
  ScanStart beginScan(bool say);
  FileIndex scan(const ScanStart& begun, const std::function<void(int64_t)>& progress, bool say);
  bool noFolderReadable(const std::vector<std::string>& roots);
  void onFolderEvent(const FolderEvent& e);
  void kickBatches();
  void batchThread();
  void applyPending();
  void refreshThread();
  void unwatchedFound(const std::optional<WatchError>& first, int64_t count, bool say);
  void periodicThread();
  std::optional<std::string> checkFolders(bool say);
  void recheckThread(std::vector<std::string> missing);
  void changed();
  void saverThread();
  Status storeNow(bool bySaver);

  FileSystem& fs_;
  Clock& clock_;
  const std::string indexFile_;
  const WatcherFactory watch_;
  const LiveTiming timing_;
  const bool storeIndex_;
  const PathStyle style_;
  JournalCatchUp* const journals_;
  const std::string journalFile_;  // empty without journals_
  LiveEvents& events_;
  TableScans tables_;                 // beneath the view: file tables during full scans
  OwnFilesView view_;                 // what scans and batches read through
  std::vector<std::string> ignored_;  // handed to each watcher

  mutable std::shared_mutex mu_;
  std::shared_ptr<const IndexSnapshot> installed_;  // guarded by mu_
  int64_t installGen_ = 0;                          // guarded by mu_
  JournalMark installedMark_;                       // guarded by mu_
  std::optional<JournalMark> catchUpFrom_;          // guarded by mu_; the stored index's, until the first refresh
  std::optional<JournalMark> pendingMark_;          // guarded by mu_; the catch-up's, for the batch applying it
  std::mutex journalsMu_;                           // one use of journals_ at a time

  mutable std::mutex foldersMu_;
  std::vector<std::string> folders_;  // guarded by foldersMu_
  Exclusions rules_;                  // guarded by foldersMu_
  std::atomic<bool> pinyin_{false};
  std::atomic<FoldMode> fold_{FoldMode::none};

  // A scan bumps `epoch_` and replaces the watcher together under liveMu_,
  // so the newest scan has the newest watcher and an older scan's or a
  // batch's result is never installed over it.
  std::mutex liveMu_;
  std::shared_ptr<FolderWatcher> watcher_;  // guarded by liveMu_
  std::atomic<int64_t> epoch_{0};
  ChangeQueue pending_;
  // The batch thread's (one runs at a time, handed on through
  // batchRunning_). It adopts whatever is installed when that is not the
  // snapshot it made last (a scan, a refresh, the stored index).
  std::unique_ptr<LiveIndex> live_;
  std::atomic<int32_t> scanning_{0};
  std::atomic<bool> batchRunning_{false}, refreshing_{false}, periodicRunning_{false}, saverRunning_{false},
      rechecking_{false};
  std::atomic<bool> degraded_{false}, warned_{false}, unavailableSaid_{false};

  std::atomic<bool> dirty_{false};  // the installed index differs from the stored one
  std::atomic<int64_t> lastChangeAt_{0}, lastSaveAt_{0};
  std::atomic<bool> savedOnce_{false};
  std::atomic<bool> saidTables_{false};  // readFromTables was called
  std::atomic<int> failures_{0};         // stores failed in a row
  std::mutex saveMu_;                    // one store at a time

  ThreadGroup threads_;  // last: the threads use the members above
};

}  // namespace skimdex
