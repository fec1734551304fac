// What the live benchmarks share: their clocks, and the check each runs on
// its result against a fresh scan (the same records in the same order, Dirs
// included), so that a fast figure is never the figure of a wrong answer.
#pragma once

#include <chrono>
#include <ctime>

#include "index/file_index.h"

namespace skimdex::bench {

inline double msSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

// Processor time of the whole process (every thread), which a busy machine
// disturbs less than the wall clock.
inline double cpuMsSince(std::clock_t c) { return 1000.0 * double(std::clock() - c) / CLOCKS_PER_SEC; }

inline bool sameIndex(const FileIndex& a, const FileIndex& b) {
  if (a.entryCount() != b.entryCount() || a.Dirs().size() != b.Dirs().size()) return false;
  for (size_t i = 0; i < a.Dirs().size(); ++i)
    if (a.Dirs()[i] != b.Dirs()[i]) return false;
  for (size_t i = 0; i < a.entryCount(); ++i) {
    const Entry x = a.Entries()[i], y = b.Entries()[i];
    if (x.Dir != y.Dir || x.Name != y.Name || x.Size != y.Size || x.Mod != y.Mod || x.IsDir != y.IsDir) return false;
  }
  return true;
}

}  // namespace skimdex::bench
