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
// names are built meanwhile (and, with variants or fold stored on, the names
// folding changes), so the first search with pinyin need not; the
// refresh's result shares them wherever its entries did not change.
//
// Then batches of changes are applied as they settle (index/change_set.h),
// each that changed entries reported as one line ("+N -M ~K entries, now T",
// ASCII for scripts), each result served as soon as it is made; the file is
// saved a second after the last batch and once more on the way out: first
// saved, then the server stopped. The index is kept by the same service as
// the desktop app's (live/live_service.h), so its own file inside a watched
// folder never makes it save again, and a folder that goes away is read
// again once it is back (said once, as is the whole index kept while no
// folder can be read).
// A searcher keeps the index it took while a newer one is installed.
//
// Failures: a failure at the start (no watcher, an index that cannot be
// served, an index file that cannot be written by the first save) or of the
// last save ends the command with 2; a save that fails in between is
// said once and tried again after 1 s, 2 s, 4 s ... up to a minute apart
// (a full disk), and its recovery is said once. An index that cannot be served
// is fatal because the endpoint is also what keeps two programs from
// keeping one file: another `watch`, a `serve` or the desktop app already
// serving this file would answer searches from its own index while this one
// rewrote the file, and a daemon that starts "successfully" in that state
// hides the mistake until someone wonders why results are stale.
// Folders the watcher refuses are reported once, with the per-user limit and
// the setting to raise when that is why; changes in them show after a
// restart.
#include <condition_variable>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "cli/cli.h"
#include "cli/paths_arg.h"
#include "index/index_file.h"
#include "index/snapshot.h"
#include "live/live_service.h"
#include "platform/clock.h"
#include "platform/priority.h"
#include "platform/stop_request.h"
#include "platform/volume.h"
#include "platform/watch.h"
#include "search/format.h"
#include "serve/server.h"
#include "settings/config.h"

namespace skimdex::cli {
namespace {

// Saved a second after the last batch, so that a burst of batches is saved
// once; no periodic rescans (unwatched folders show after a restart).
constexpr LiveTiming kWatchTiming{
    .saveQuietMs = 1000, .saveIntervalMs = 0, .saveRetryMinMs = 1000, .saveRetryMaxMs = 60'000, .unwatchedRescanMs = 0};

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

// Shared with the stop-request thread, which may outlive the command.
struct Shared {
  std::mutex mu;
  std::condition_variable cv;
  bool stop = false;  // guarded by mu
  StoppableClock clock;
};

// What the service says, in this command's words on stderr; called on the
// service's threads.
class Report final : public LiveEvents {
 public:
  Report(Io& io, bool quiet) : io_(io), quiet_(quiet) {}

  void batchApplied(const LiveIndex::Batch& b) override {
    const IndexListings::Counts& c = b.counts;
    if (quiet_ || (c.added == 0 && c.removed == 0 && c.changed == 0)) return;
    std::lock_guard lk(mu_);
    io_.err << "+" << formatCount(c.added) << " -" << formatCount(c.removed) << " ~" << formatCount(c.changed)
            << " entries, now " << formatCount(b.total) << "\n"
            << std::flush;
  }

  // Past a watch limit every further folder fails alike, so once is enough.
  void unwatched(const std::optional<WatchError>& first, int64_t count) override {
    std::lock_guard lk(mu_);
    io_.err << "skimdex-cli watch: ";
    if (!first) {
      io_.err << "cannot watch the folders";
    } else if (first->kind == WatchError::Kind::limitReached) {
      io_.err << "cannot watch " << first->folder << ": the per-user limit of "
              << (first->limit ? std::to_string(first->limit) + " " : std::string())
              << "watched folders is reached; raise fs.inotify.max_user_watches to watch more";
    } else {
      io_.err << first->text;
    }
    if (count > 1) io_.err << " (and " << formatCount(count - 1) << " more folders not watched)";
    io_.err << "; changes in unwatched folders show after a restart\n" << std::flush;
  }

  void stored(const Status& st) override {
    std::lock_guard lk(mu_);
    if (!st.ok() && !failing_) {
      io_.err << "skimdex-cli watch: " << st.error().text << "; trying again, less often while it fails\n"
              << std::flush;
    } else if (st.ok() && failing_) {
      io_.err << "skimdex-cli watch: saved again\n" << std::flush;
    }
    failing_ = !st.ok();
  }

  void folderUnavailable(const std::string& folder) override {
    std::lock_guard lk(mu_);
    io_.err << "skimdex-cli watch: cannot read " << folder << "; it is read again once it is back\n" << std::flush;
  }

  // For the command's own lines once the service runs.
  std::mutex& lock() { return mu_; }

 private:
  Io& io_;
  const bool quiet_;
  std::mutex mu_;
  bool failing_ = false;  // guarded by mu_
};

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
  if (!p.parse()) return 2;
  if (p.helpRequested()) return p.printHelp();
  const bool quiet = p.flag("--quiet");
  const std::vector<std::string> folders = foldersOperandsOrConfig(p, io);
  const std::string indexFile = indexPathOption(p, io);
  Exclusions exclusions;  // the stored rules, as scan applies them
  if (!exclusionsForScan(p, io, exclusions)) return 2;

  // Before any thread starts, so that the signals reach only the stop thread.
  auto shared = std::make_shared<Shared>();
  onStopRequest([shared] {
    std::lock_guard lk(shared->mu);
    shared->stop = true;
    shared->cv.notify_all();
  });
  // Without a watcher there is nothing to keep current.
  if (auto probe = startFolderWatcher([](const FolderEvent&) {}); !probe) return fail(io, "watch", probe.error().text);

  const std::string ownFile = absolutePath(io.fs.style(), indexFile);
  Report report(io, quiet);
  LiveServices services{io.fs, shared->clock, ownFile, {}, startFolderWatcher, kWatchTiming};
  services.volumes = &realVolumes();  // folders on NTFS mounts are read from the volume in full scans
  LiveService live(services, report);
  // Whatever way the command ends, no thread of the service sleeps on.
  struct StopClock {
    Shared& s;
    ~StopClock() { s.clock.stop(); }
  } stopClock{*shared};
  live.setFolders(folders, std::move(exclusions));
  live.setPinyin(storedPinyin(io));
  const Config settings = loadConfig(Host{io.fs, io.env});
  live.setFold(foldMode(settings.Variants, settings.Fold));
  live.installStored(loadStored(io, ownFile));
  // Before the first scan: the endpoint is also this file's lock.
  auto server = serve::QueryServer::start(io.env, ownFile, [&live] { return live.snapshot(); });
  if (!server) return fail(io, "watch", "cannot serve " + ownFile + ": " + server.error().text);
  if (const auto stored = live.snapshot(); stored && !quiet)
    io.err << "serving the stored index (" << formatCount(int64_t(stored->entryCount()))
           << " entries) while a scan refreshes it\n"
           << std::flush;

  std::thread refresh([&] {
    const BackgroundPriority background;  // the thread ends with the scan (see priority.h)
    live.refresh();
  });
  refresh.join();
  if (Status st = live.storeIfChanged(); !st.ok()) return fail(io, "watch", st.error().text);
  if (!quiet) {
    const auto now = live.snapshot();
    std::lock_guard lk(report.lock());
    io.err << "watching " << folders.size() << " folder" << (folders.size() == 1 ? "" : "s") << ", "
           << formatCount(now ? int64_t(now->entryCount()) : 0) << " entries, saved to " << indexFile << "\n"
           << std::flush;
  }

  {
    std::unique_lock lk(shared->mu);
    shared->cv.wait(lk, [&] { return shared->stop; });
  }
  shared->clock.stop();
  // Saved first: a server that takes its time to stop must not cost the last changes.
  const Status last = live.finish();
  server->reset();
  if (!last.ok()) return fail(io, "watch", last.error().text);
  return 0;
}

}  // namespace
}  // namespace skimdex::cli
