// skimdex-cli watch: keeps an index file current as its folders change, and
// answers `search` for it from memory, until SIGINT or SIGTERM.
//
// Start-up: a stored index file is loaded and served at once, so searches
// answer from the moment the command runs; then the refresh, a full scan
// with the watcher started before anything is read (no change made during
// the scan is lost), replaces it, is served and saved. Without a stored
// file (or with one that cannot be read, said once) the scan comes first and
// searches read the file until its result is served. The refresh runs at
// background priority on a thread of its own (platform/priority.h). With
// the stored pinyin setting on (search's default), the stored index's pinyin
// names are built meanwhile, so the first search with pinyin need not; the
// refresh's result shares them wherever its entries did not change.
//
// Then batches of changes are applied as they settle (index/change_set.h),
// each reported as one line, each result served as soon as it is made; the
// file is saved a second after the last batch and once more on the way out.
// A searcher keeps the index it took while a newer one is installed.
//
// Failures: a failure at the start (no watcher, an index that cannot be
// served, an index file that cannot be written by the first save) or of the
// last save ends the command with 2; a save that fails in between is
// reported and tried again a second later. An index that cannot be served
// is fatal because the endpoint is also what keeps two programs from
// keeping one file: another `watch`, a `serve` or the desktop app already
// serving this file would answer searches from its own index while this one
// rewrote the file, and a daemon that starts "successfully" in that state
// hides the mistake until someone wonders why results are stale.
// Folders the watcher refuses are reported once, with the per-user limit and
// the setting to raise when that is why; changes in them show after a
// restart.
#include <algorithm>
#include <atomic>
#include <iostream>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "cli/cli.h"
#include "cli/paths_arg.h"
#include "index/change_set.h"
#include "index/index_file.h"
#include "index/live_index.h"
#include "index/snapshot.h"
#include "platform/env.h"
#include "platform/priority.h"
#include "platform/stop_request.h"
#include "platform/watch.h"
#include "platform/watch_refusals.h"
#include "search/format.h"
#include "serve/server.h"

namespace skimdex::cli {
namespace {

// After the last batch, so that a burst of batches is saved once.
constexpr int64_t kSaveDelayMillis = 1000;

int run(const Args& args, Io& io);
const Command kWatch{
    "watch",
    "watch [--index FILE] [--quiet] [FOLDER...]",
    "keep the index current and serve it",
    "Keeps the index file of the folders (default: the configured ones) current as they change, and answers "
    "search for it from memory, until interrupted: a stored index is served at once while a full scan refreshes "
    "it. The stored exclusion rules apply (folders exclude).",
    {kIndexOption, {"--quiet", nullptr, nullptr, "Prints no line per batch of changes"}},
    {{"Keep the configured folders' index current", "skimdex-cli watch"},
     {"Keep one folder's own index current, quietly", "skimdex-cli watch --quiet --index docs.gob ~/Documents"}},
    run};
const Registrar reg(kWatch);

// Shared with the stop-request and watcher threads, which may outlive the command.
struct Shared {
  ChangeQueue queue;
  std::atomic<bool> stop{false};
};

// The index the server hands out: the newest installed, under a lock held
// only to copy the pointer.
class Installed {
 public:
  void install(std::shared_ptr<const IndexSnapshot> snap) {
    std::lock_guard lock(mu_);
    snap_ = std::move(snap);
  }
  std::shared_ptr<const IndexSnapshot> get() const {
    std::lock_guard lock(mu_);
    return snap_;
  }

 private:
  mutable std::mutex mu_;
  std::shared_ptr<const IndexSnapshot> snap_;
};

// Refusals are said once per run: past a watch limit every further folder
// fails alike, and each batch that enters such a folder would say it again.
class RefusalReport {
 public:
  void add(Io& io, const WatchRefusals& r) {
    const std::optional<WatchError> first = r.first();
    if (!first || said_) return;
    said_ = true;
    io.err << "skimdex-cli watch: ";
    if (first->kind == WatchError::Kind::limitReached) {
      io.err << "cannot watch " << first->folder << ": the per-user limit of "
             << (first->limit ? std::to_string(first->limit) + " " : std::string())
             << "watched folders is reached; raise fs.inotify.max_user_watches to watch more";
    } else {
      io.err << first->text;
    }
    if (r.count() > 1) io.err << " (and " << formatCount(r.count() - 1) << " more folders not watched)";
    io.err << "; changes in unwatched folders show after a restart\n";
  }

 private:
  bool said_ = false;
};

// One batch applied by the live index (all of it for `ChangeSet::everything`),
// its result installed, the same entries compacted afterwards when due.
LiveIndex::Batch applyBatch(Io& io, LiveIndex& live, FolderWatcher& watcher, Installed& installed,
                            const ChangeSet& changes, RefusalReport& report) {
  WatchRefusals refusals(watcher);
  live.setWatcher(&refusals);
  LiveIndex::Batch b = live.apply(changes);
  live.setWatcher(nullptr);  // the recorder ends with this batch
  installed.install(b.snapshot);
  report.add(io, refusals);
  if (b.compactDue) installed.install(live.compact());
  return b;
}

void reportBatch(Io& io, const LiveIndex::Batch& b, bool quiet) {
  if (quiet) return;
  io.err << "+" << formatCount(b.counts.added) << " \u2212" << formatCount(b.counts.removed) << " ~"
         << formatCount(b.counts.changed) << " entries, now " << formatCount(b.total) << "\n";
}

// The stored index, if there is one to start from; one that is there but
// cannot be read is said and left to the refresh to replace.
std::shared_ptr<const IndexSnapshot> loadStored(Io& io, const std::string& indexFile) {
  if (!io.fs.lstat(indexFile)) return nullptr;
  Expected<std::shared_ptr<const IndexSnapshot>> snap = loadSnapshot(io.fs, indexFile);
  if (!snap) {
    io.err << "skimdex-cli watch: cannot read the stored index (" << snap.error().text << "); scanning anew\n";
    return nullptr;
  }
  return std::move(*snap);
}

int run(const Args& args, Io& io) {
  ArgParser p(args, kWatch, io);
  if (!p.parse({"--index"}, {"--quiet"})) return 2;
  if (p.helpRequested()) return p.printHelp();
  const bool quiet = p.flag("--quiet");
  const std::vector<std::string> folders = foldersOperandsOrConfig(p, io);
  const std::string indexFile = indexPathOption(p, io);
  Exclusions exclusions;  // the stored rules, as scan applies them
  if (!exclusionsForScan(p, io, exclusions)) return 2;

  // Before any thread starts, so that the signals reach only the stop thread.
  auto shared = std::make_shared<Shared>();
  onStopRequest([shared] {
    shared->stop = true;
    shared->queue.wake();
  });
  // The index file may lie in a watched folder: its own saves are no news.
  const std::string ownFile = absolutePath(io.fs.style(), indexFile);
  auto watcher = startFolderWatcher([shared](const FolderEvent& e) { shared->queue.add(e, nowMillis()); },
                                    {ownFile, ownFile + ".tmp"});
  if (!watcher) return fail(io, "watch", watcher.error().text);

  Installed installed;
  installed.install(loadStored(io, ownFile));
  // Before the first scan: the endpoint is also this file's lock.
  auto server = serve::QueryServer::start(io.env, ownFile, [&installed] { return installed.get(); });
  if (!server) return fail(io, "watch", "cannot serve " + ownFile + ": " + server.error().text);
  if (const auto stored = installed.get(); stored && !quiet)
    io.err << "serving the stored index (" << formatCount(int64_t(stored->entryCount()))
           << " entries) while a scan refreshes it\n"
           << std::flush;

  RefusalReport refusals;
  LiveIndex live(io.fs, folders, nullptr);
  live.setExclusions(std::move(exclusions));
  live.adopt(installed.get());
  LiveIndex::Batch first;
  {
    std::shared_ptr<const IndexSnapshot> stored = storedPinyin(io) ? installed.get() : nullptr;
    std::thread refresh([&] {
      const BackgroundPriority background;  // the thread ends with the scan (see priority.h)
      first = applyBatch(io, live, **watcher, installed, ChangeSet::everything(io.fs.style()), refusals);
    });
    if (stored) stored->buildPinyin();
    stored.reset();  // the refresh's result may have replaced it
    refresh.join();
  }
  const auto save = [&] { return saveIndex(io.fs, *installed.get(), indexFile); };
  if (Status st = save()) return fail(io, "watch", st->text);
  if (!quiet)
    io.err << "watching " << folders.size() << " folder" << (folders.size() == 1 ? "" : "s") << ", "
           << formatCount(first.total) << " entries, saved to " << indexFile << "\n"
           << std::flush;

  ChangeQueue& queue = shared->queue;
  const auto applyDue = [&] { reportBatch(io, applyBatch(io, live, **watcher, installed, queue.take(), refusals), quiet); };
  // When the next save is due; kNoSave while nothing is unsaved. (A plain
  // number: GCC's -O1 flow analysis takes an empty optional for unset.)
  constexpr int64_t kNoSave = std::numeric_limits<int64_t>::max();
  int64_t saveAt = kNoSave;
  const auto saveOrSay = [&] {
    if (Status st = save()) {
      io.err << "skimdex-cli watch: " << st->text << "\n";
      return false;
    }
    return true;
  };
  while (!shared->stop) {
    const int64_t now = nowMillis();
    const std::optional<int64_t> due = queue.dueAt();
    if (due && now >= *due) {
      applyDue();
      saveAt = nowMillis() + kSaveDelayMillis;
      continue;
    }
    if (saveAt != kNoSave && !due && now >= saveAt) {
      saveAt = saveOrSay() ? kNoSave : now + kSaveDelayMillis;
      continue;
    }
    int64_t wait = std::numeric_limits<int32_t>::max();
    if (due) wait = *due - now;
    if (saveAt != kNoSave) wait = std::min(wait, saveAt - now);
    queue.waitFor(wait);
  }
  if (queue.dueAt()) applyDue();
  server->reset();  // no search waits on what follows
  return saveOrSay() ? 0 : 2;
}

}  // namespace
}  // namespace skimdex::cli
