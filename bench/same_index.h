// Whether two indexes hold the same records in the same order, Dirs included:
// the check a benchmark runs on its result against a fresh scan, so that a
// fast figure is never the figure of a wrong answer.
#pragma once

#include "index/file_index.h"

namespace skimdex::bench {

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
