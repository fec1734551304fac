// Times scanFolders on real folders, one scan per run, and reports what it
// recorded, so scripts can set it beside find and fd on the same tree.
//
// usage: scan_bench [--runs N] [--threads N] [--list-only] FOLDER...
//   --threads N  scanFolders' thread count (default: its own)
//   --list-only  walks the same folders with bare listings (no sorting, no
//                index) on one thread, the floor that the system calls set.
// Output: one line per run with the milliseconds, then a summary line.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/paths.h"
#include "index/scanner.h"
#include "platform/fs.h"

using namespace skimdex;

namespace {

// Everything below the folders, listed depth first without building anything.
int64_t listOnly(FileSystem& fs, const std::vector<std::string>& folders) {
  int64_t n = 0;
  std::vector<std::string> todo(folders.rbegin(), folders.rend());
  while (!todo.empty()) {
    const std::string dir = std::move(todo.back());
    todo.pop_back();
    auto items = fs.list(dir);
    if (!items) continue;
    for (const DirItem& it : *items) {
      ++n;
      if (it.info.kind == ItemKind::folder && it.info.enter) todo.push_back(paths::join(fs.style(), dir, it.name));
    }
  }
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 1;
  int threads = 0;
  bool bare = false;
  std::vector<std::string> folders;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
      threads = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--list-only") == 0) {
      bare = true;
    } else {
      folders.emplace_back(argv[i]);
    }
  }
  if (folders.empty()) {
    std::fprintf(stderr, "usage: scan_bench [--runs N] [--threads N] [--list-only] FOLDER...\n");
    return 2;
  }
  FileSystem& fs = realFileSystem();
  std::vector<double> ms;
  int64_t items = 0;
  size_t dirs = 0;
  for (int r = 0; r < runs; ++r) {
    const auto a = std::chrono::steady_clock::now();
    if (bare) {
      items = listOnly(fs, folders);
    } else {
      FileIndex idx = scanFolders(fs, folders, {}, {}, threads);
      items = int64_t(idx.entryCount());
      dirs = idx.Dirs().size();
    }
    const auto b = std::chrono::steady_clock::now();
    ms.push_back(std::chrono::duration<double, std::milli>(b - a).count());
    if (runs > 1) std::printf("run %d: %.1f ms\n", r + 1, ms.back());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("%s: %lld items, %zu dirs, median %.1f ms, best %.1f ms over %d run%s\n",
              bare ? "list-only" : "scanFolders", static_cast<long long>(items), dirs, ms[ms.size() / 2], ms[0], runs,
              runs == 1 ? "" : "s");
  return 0;
}
