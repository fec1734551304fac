// Times live batches on a synthetic tree of millions of entries, beside a
// full scan of the same tree and a full index copy, and the memory the
// snapshot holds after many batches against a static index of the same
// entries.
//
// usage: live_blocks_bench [--entries N] [--batches B] [--folders F] [--files K]
//
// The tree lives in memory (a file system that makes each folder's listing
// from its path, with the batches' new files on top; levels of 10 folders,
// each folder with the same number of files, about 50), so a scan costs the
// walk and the index building without the system's directory reads: the
// full scan here is the floor of a real rescan. Names mix cases, digits and
// CJK in the proportions of gen_names.py. Each batch creates K files in each
// of F folders spread over the tree (another F each batch), reported as the
// watcher does (each folder and its parent); its time runs from `LiveIndex::apply` to the new
// snapshot with its lowercase tables, on the calling thread (processor time
// of the whole process beside the wall clock). After the batches the
// snapshot is checked entry for entry against a fresh scan.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <malloc.h>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench_common.h"
#include "index/live_index.h"
#include "index/scanner.h"
#include "index/snapshot.h"
#include "platform/fs.h"
#include "search/query.h"
#include "synth_fs.h"

using namespace skimdex;
using skimdex::bench::cpuMsSince;
using skimdex::bench::msSince;
using skimdex::bench::sameIndex;
using skimdex::bench::SynthFs;

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  size_t entries = 1'000'000, batches = 100, folderCount = 100, filesPer = 10;
  for (int i = 1; i + 1 < argc; i += 2) {
    const size_t v = size_t(std::strtoull(argv[i + 1], nullptr, 10));
    if (std::strcmp(argv[i], "--entries") == 0) entries = v;
    else if (std::strcmp(argv[i], "--batches") == 0) batches = v;
    else if (std::strcmp(argv[i], "--folders") == 0) folderCount = v;
    else if (std::strcmp(argv[i], "--files") == 0) filesPer = v;
    else {
      std::fprintf(stderr, "usage: live_blocks_bench [--entries N] [--batches B] [--folders F] [--files K]\n");
      return 2;
    }
  }
  const bench::SynthShape shape = bench::synthShape(entries);
  SynthFs fs(shape.fan, shape.depth, shape.files);
  const std::vector<std::string> roots = {SynthFs::kRoot};

  auto t0 = std::chrono::steady_clock::now();
  std::clock_t c0 = std::clock();
  FileIndex scanned = scanFolders(fs, roots);
  const double scanMs = msSince(t0), scanCpu = cpuMsSince(c0);
  t0 = std::chrono::steady_clock::now();
  c0 = std::clock();
  auto snap = IndexSnapshot::make(std::move(scanned));
  const double tableMs = msSince(t0), tableCpu = cpuMsSince(c0);
  const size_t n = snap->entryCount();
  const size_t staticBytes = snap->memoryBytes();

  t0 = std::chrono::steady_clock::now();
  c0 = std::clock();
  {
    auto copy = IndexSnapshot::make(snap->whole()->index().clone());
    (void)copy;
  }
  const double copyMs = msSince(t0), copyCpu = cpuMsSince(c0);

  // Every folder; each batch writes to folderCount of them spread over the
  // tree, a different set each time, so no folder grows without bound (a
  // folder read again costs its size).
  std::vector<std::string> all;
  {
    const FileIndex& idx = snap->whole()->index();
    for (size_t i = 0; i < idx.entryCount(); ++i)
      if (idx.isDir(i)) all.push_back(fullPath(idx, i, PathStyle::posix));
    folderCount = std::min(folderCount, all.size());
  }

  LiveIndex live(fs, roots, nullptr);
  const size_t heapBefore = mallinfo2().uordblks;
  t0 = std::chrono::steady_clock::now();
  live.adopt(snap);
  const double adoptMs = msSince(t0);
  // The applier's lookup (a path and a position per folder) beside the snapshot.
  const size_t lookupBytes = mallinfo2().uordblks - heapBefore;

  // The previous design's batch, for reference: the full walk over the
  // recorded index, then the lowercase table of the whole result.
  size_t serial = 0;
  auto makeBatch = [&] {
    ChangeSet c(PathStyle::posix);
    for (size_t k = 0; k < folderCount; ++k) {
      const std::string& d = all[(k * all.size() / folderCount + serial * 7919) % all.size()];
      for (size_t j = 0; j < filesPer; ++j)
        fs.addFile(d, "live " + std::to_string(serial) + "_" + std::to_string(j), 1);
      c.changed(d);
      c.changed(paths::parent(PathStyle::posix, d));
    }
    ++serial;
    return c;
  };
  double walkMs = 0, walkCpu = 0;
  {
    const ChangeSet c = makeBatch();
    std::vector<std::string> errors;
    t0 = std::chrono::steady_clock::now();
    c0 = std::clock();
    auto next = IndexSnapshot::make(applyChanges(fs, &snap->whole()->index(), roots, c, nullptr, errors));
    walkMs = msSince(t0), walkCpu = cpuMsSince(c0);
    live.adopt(next);  // the batches below start from it
    snap = next;
  }
  snap.reset();

  std::vector<double> wall, cpu, compactMs;
  double worst = 0;
  size_t fullWalks = 0, compactions = 0;
  for (size_t b = 0; b < batches; ++b) {
    const ChangeSet c = makeBatch();
    t0 = std::chrono::steady_clock::now();
    c0 = std::clock();
    const LiveIndex::Batch r = live.apply(c);
    wall.push_back(msSince(t0));
    cpu.push_back(cpuMsSince(c0));
    worst = std::max(worst, wall.back());
    fullWalks += r.fullWalk;
    if (r.compactDue) {
      ++compactions;
      t0 = std::chrono::steady_clock::now();
      live.compact();
      compactMs.push_back(msSince(t0));
    }
  }
  const IndexSnapshot& after = *live.snapshot();
  const size_t liveBytes = after.memoryBytes();
  const size_t blocks = after.blocks().size();
  const size_t afterEntries = after.entryCount();
  auto staticAfter = IndexSnapshot::make(after.flatten());
  const size_t staticAfterBytes = staticAfter->memoryBytes();
  const bool ok = sameIndex(staticAfter->whole()->index(), scanFolders(fs, roots));

  // The search pass over the many blocks against the one flat base, on one
  // thread, alternating, best of five each.
  const char* const queries[] = {"e", "report", "img 2024", "live", "报告", "zzq"};
  double blockedMs = 0, flatMs = 0;
  bool sameAnswers = true;
  for (const char* q : queries) {
    double best[2] = {1e30, 1e30};
    SearchResult r[2];
    for (int rep = 0; rep < 5; ++rep) {
      for (int which = 0; which < 2; ++which) {
        const IndexSnapshot* s = which == 0 ? &after : staticAfter.get();
        t0 = std::chrono::steady_clock::now();
        r[which] = search(s, q, TypeFilter::all, PathStyle::posix, ScanPlan{1, 16384});
        best[which] = std::min(best[which], msSince(t0));
      }
    }
    blockedMs += best[0];
    flatMs += best[1];
    sameAnswers = sameAnswers && r[0].collected == r[1].collected && r[0].shown.size() == r[1].shown.size();
    for (size_t k = 0; sameAnswers && k < r[0].shown.size(); ++k)
      sameAnswers = r[0].shown[k].Path == r[1].shown[k].Path && r[0].shown[k].Score == r[1].shown[k].Score;
  }

  // A folder with about a tenth of the tree below it renamed: its parent
  // is read, nothing below it.
  std::string big;
  size_t bigBelow = 0;
  {
    const FileIndex& idx = staticAfter->whole()->index();
    for (size_t i = 0; i < idx.entryCount() && big.empty(); ++i)
      if (idx.isDir(i)) big = fullPath(idx, i, PathStyle::posix);
    for (size_t i = 0; i < idx.entryCount(); ++i)
      if (std::string_view(idx.Dirs()[idx.dir(i)]).starts_with(big + "/") || idx.Dirs()[idx.dir(i)] == big) ++bigBelow;
  }
  const std::string renamed = paths::join(PathStyle::posix, paths::parent(PathStyle::posix, big),
                                          "renamed by the bench");
  fs.renameFolder(big, renamed);
  ChangeSet mv(PathStyle::posix);
  mv.changed(paths::parent(PathStyle::posix, big));
  mv.moved(big, renamed);
  const size_t callsBefore = fs.listCalls();
  t0 = std::chrono::steady_clock::now();
  c0 = std::clock();
  const LiveIndex::Batch moved = live.apply(mv);
  const double moveMs = msSince(t0), moveCpu = cpuMsSince(c0);
  const size_t moveReads = fs.listCalls() - callsBefore;
  const bool moveOk = sameIndex(live.index(), scanFolders(fs, roots));

  std::printf("entries %zu (after the batches %zu), folders %zu, %zu levels; batch: %zu files in %zu folders\n", n,
              afterEntries, all.size(), shape.depth, filesPer * folderCount, folderCount);
  std::printf("full scan of the same tree (in memory)  %8.1f ms (cpu %.1f), + lowercase table %.1f ms (cpu %.1f)\n",
              scanMs, scanCpu, tableMs, tableCpu);
  std::printf("full index copy with its table          %8.1f ms (cpu %.1f)\n", copyMs, copyCpu);
  std::printf("batch by the full walk + table (before) %8.1f ms (cpu %.1f)\n", walkMs, walkCpu);
  std::printf("adopting a snapshot (lookup built)      %8.1f ms, lookup %.1f MB\n", adoptMs, double(lookupBytes) / 1e6);
  double sum = 0, compactSum = 0;
  for (double w : wall) sum += w;
  for (double w : compactMs) compactSum += w;
  std::printf("batch, per folder (%zu batches)          median %.2f ms (cpu %.2f), worst %.1f ms; full walks %zu\n",
              batches, median(wall), median(cpu), worst, fullWalks);
  std::printf("compactions after installing            %zu, %.1f ms each; mean batch with them %.2f ms\n", compactions,
              compactMs.empty() ? 0.0 : compactSum / double(compactMs.size()),
              (sum + compactSum) / double(std::max<size_t>(1, wall.size())));
  std::printf("memory: static index %.1f MB; after the batches %.1f MB in %zu blocks vs %.1f MB static (%+.1f%%)\n",
              double(staticBytes) / 1e6, double(liveBytes) / 1e6, blocks, double(staticAfterBytes) / 1e6,
              100.0 * (double(liveBytes) / double(staticAfterBytes) - 1));
  std::printf("search, %zu queries on one thread: %.1f ms over the %zu blocks, %.1f ms over one base (%+.1f%%)%s\n",
              std::size(queries), blockedMs, blocks, flatMs, 100.0 * (blockedMs / flatMs - 1),
              sameAnswers ? "" : "  ANSWERS DIFFER");
  std::printf("folder with %zu entries below it renamed: %.1f ms (cpu %.1f), %zu folder(s) read, +%lld -%lld%s%s\n",
              bigBelow, moveMs, moveCpu, moveReads, static_cast<long long>(moved.counts.added),
              static_cast<long long>(moved.counts.removed), moved.fullWalk ? " (full walk)" : "",
              moveOk ? "" : "  DIFFERS FROM a fresh scan");
  std::printf("result %s a fresh scan\n", ok ? "equals" : "DIFFERS FROM");
  return ok && sameAnswers && moveOk ? 0 : 1;
}
