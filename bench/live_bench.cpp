// Times one batch of the live index against a full rescan, on a real tree.
//
// usage: live_bench [--folders N] [--files K] [--runs R] FOLDER
// Makes K new files in each of N folders spread evenly over the tree, applies
// the batch a watcher reports for that (each folder and its parent), checks
// the result against a fresh scan, removes the files again (another batch),
// R times. Output: the entry count, then per run the full scan's and the
// batch's milliseconds (wall clock and processor) and their ratios.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "bench_common.h"
#include "index/live_index.h"
#include "index/scanner.h"
#include "platform/fs.h"

using namespace skimdex;
using skimdex::bench::cpuMsSince;
using skimdex::bench::msSince;
using skimdex::bench::sameIndex;

int main(int argc, char** argv) {
  size_t folderCount = 100, filesPer = 10;
  int runs = 3;
  std::string root;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--folders") == 0 && i + 1 < argc) {
      folderCount = size_t(std::max(1, std::atoi(argv[++i])));
    } else if (std::strcmp(argv[i], "--files") == 0 && i + 1 < argc) {
      filesPer = size_t(std::max(1, std::atoi(argv[++i])));
    } else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else {
      root = argv[i];
    }
  }
  if (root.empty()) {
    std::fprintf(stderr, "usage: live_bench [--folders N] [--files K] [--runs R] FOLDER\n");
    return 2;
  }
  FileSystem& fs = realFileSystem();
  root = paths::clean(fs.style(), root);
  LiveIndex live(fs, {root}, nullptr);
  live.apply(ChangeSet::everything(fs.style()));

  std::vector<std::string> folders;
  const FileIndex& idx = live.index();
  for (size_t i = 0; i < idx.entryCount(); ++i)
    if (idx.isDir(i)) folders.push_back(fullPath(idx, i, fs.style()));
  if (folders.size() < folderCount) folderCount = folders.size();
  std::vector<std::string> picked;
  for (size_t k = 0; k < folderCount; ++k) picked.push_back(folders[k * folders.size() / folderCount]);
  std::printf("entries %zu, folders %zu; batch: %zu files in %zu folders\n", idx.entryCount(), folders.size(),
              folderCount * filesPer, folderCount);

  auto hints = [&] {
    ChangeSet c(fs.style());
    for (const std::string& f : picked) {
      c.changed(f);
      c.changed(paths::parent(fs.style(), f));
    }
    return c;
  };
  auto newFile = [&](const std::string& f, size_t j) {
    return paths::join(fs.style(), f, "live-bench-" + std::to_string(j));
  };
  int status = 0;
  for (int r = 0; r < runs; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    std::clock_t c0 = std::clock();
    scanFolders(fs, {root});
    const double fullMs = msSince(t0), fullCpu = cpuMsSince(c0);

    for (const std::string& f : picked)
      for (size_t j = 0; j < filesPer; ++j) {
        auto w = fs.create(newFile(f, j));
        if (w) (*w)->close();
      }
    t0 = std::chrono::steady_clock::now();
    c0 = std::clock();
    const LiveIndex::Batch b = live.apply(hints());
    const double batchMs = msSince(t0), batchCpu = cpuMsSince(c0);
    const bool ok = sameIndex(live.index(), scanFolders(fs, {root}));

    for (const std::string& f : picked)
      for (size_t j = 0; j < filesPer; ++j) fs.remove(newFile(f, j));
    t0 = std::chrono::steady_clock::now();
    live.apply(hints());
    const double undoMs = msSince(t0);

    std::printf(
        "run %d: full scan %.0f ms (cpu %.0f), batch (+%lld) %.0f ms (cpu %.0f), ratio %.2f (cpu %.2f); "
        "removal batch %.0f ms%s\n",
        r + 1, fullMs, fullCpu, static_cast<long long>(b.counts.added), batchMs, batchCpu, batchMs / fullMs,
        batchCpu / fullCpu, undoMs, ok ? "" : "  MISMATCH with a fresh scan");
    if (!ok) status = 1;
  }
  return status;
}
