// skimdex-cli watch: scans folders into the index file, then keeps the file
// current as the folders change, until SIGINT or SIGTERM.
//
// The watcher runs before the first scan reads anything, so no change made
// during the scan is lost. Batches of changes are applied as they settle
// (index/change_set.h), each reported as one line; the file is saved a
// second after the last batch and once more on the way out. A failure at
// the start (no watcher, an index file that cannot be written) or of the
// last save ends the command with 2; a save that fails in between is
// reported and tried again a second later.
#include <algorithm>
#include <atomic>
#include <iostream>
#include <limits>
#include <memory>

#include "cli/cli.h"
#include "cli/paths_arg.h"
#include "index/change_set.h"
#include "index/index_file.h"
#include "index/live_index.h"
#include "platform/env.h"
#include "platform/stop_request.h"
#include "platform/watch.h"
#include "search/format.h"

namespace skimdex::cli {
namespace {

// After the last batch, so that a burst of batches is saved once.
constexpr int64_t kSaveDelayMillis = 1000;

int run(const Args& args, Io& io);
const Command kWatch{"watch", "watch [--index FILE] [--quiet] [FOLDER...]",
                     "Scans the folders (default: the configured ones), then keeps the index file current as they "
                     "change, until interrupted. Prints a line per batch of changes unless --quiet.",
                     run};
const Registrar reg(kWatch);

// Shared with the stop-request and watcher threads, which may outlive the command.
struct Shared {
  ChangeQueue queue;
  std::atomic<bool> stop{false};
};

// Past a watch limit every further folder fails alike: one line says it.
void reportWatchErrors(Io& io, const std::vector<std::string>& errors) {
  if (errors.empty()) return;
  io.err << "skimdex-cli watch: " << errors.front();
  if (errors.size() > 1) io.err << " (and " << formatCount(int64_t(errors.size() - 1)) << " more folders not watched)";
  io.err << "\n";
}

void reportBatch(Io& io, const LiveIndex::Batch& b, bool quiet) {
  reportWatchErrors(io, b.watchErrors);
  if (quiet) return;
  io.err << "+" << formatCount(b.counts.added) << " \u2212" << formatCount(b.counts.removed) << " ~"
         << formatCount(b.counts.changed) << " entries, now " << formatCount(b.total) << "\n";
}

int run(const Args& args, Io& io) {
  ArgParser p(args, kWatch, io);
  if (!p.parse({"--index"}, {"--quiet"})) return 2;
  if (p.helpRequested()) return p.printHelp();
  const bool quiet = p.flag("--quiet");
  const std::vector<std::string> folders = foldersOperandsOrConfig(p, io);
  const std::string indexFile = indexPathOption(p, io);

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

  LiveIndex live(io.fs, folders, watcher->get());
  const LiveIndex::Batch first = live.apply(ChangeSet::everything(io.fs.style()));
  reportWatchErrors(io, first.watchErrors);
  if (Status st = saveIndex(io.fs, *live.snapshot(), indexFile)) return fail(io, "watch", st->text);
  if (!quiet)
    io.err << "watching " << folders.size() << " folder" << (folders.size() == 1 ? "" : "s") << ", "
           << formatCount(first.total) << " entries, saved to " << indexFile << "\n";

  ChangeQueue& queue = shared->queue;
  // When the next save is due; kNoSave while nothing is unsaved. (A plain
  // number: GCC's -O1 flow analysis takes an empty optional for unset.)
  constexpr int64_t kNoSave = std::numeric_limits<int64_t>::max();
  int64_t saveAt = kNoSave;
  auto save = [&] {
    if (Status st = saveIndex(io.fs, *live.snapshot(), indexFile)) {
      io.err << "skimdex-cli watch: " << st->text << "\n";
      return false;
    }
    return true;
  };
  auto applyBatch = [&] {
    const LiveIndex::Batch b = live.apply(queue.take());
    reportBatch(io, b, quiet);
    if (b.compactDue) live.compact();
  };
  while (!shared->stop) {
    const int64_t now = nowMillis();
    const std::optional<int64_t> due = queue.dueAt();
    if (due && now >= *due) {
      applyBatch();
      saveAt = nowMillis() + kSaveDelayMillis;
      continue;
    }
    if (saveAt != kNoSave && !due && now >= saveAt) {
      saveAt = save() ? kNoSave : now + kSaveDelayMillis;
      continue;
    }
    int64_t wait = std::numeric_limits<int32_t>::max();
    if (due) wait = *due - now;
    if (saveAt != kNoSave) wait = std::min(wait, saveAt - now);
    queue.waitFor(wait);
  }
  if (queue.dueAt()) applyBatch();
  return save() ? 0 : 2;
}

}  // namespace
}  // namespace skimdex::cli
