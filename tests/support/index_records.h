// Index entries as plain records (full path, kind, size, time), so tests
// compare whole indexes with one EXPECT_EQ and readable failure output.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "index/file_index.h"

namespace skimdex::test {

struct Rec {
  std::string path;
  bool isDir = false;
  int64_t size = 0;
  int64_t mod = 0;
  bool operator==(const Rec&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Rec& r) {
  return os << "{" << r.path << (r.isDir ? " dir" : "") << " size=" << r.size << " mod=" << r.mod << "}";
}

// Every entry of idx in index order, its path joined by style's rules.
inline std::vector<Rec> records(const FileIndex& idx, PathStyle style) {
  std::vector<Rec> out;
  for (size_t i = 0; i < idx.entryCount(); ++i) {
    const Entry e = idx.Entries()[i];
    out.push_back({fullPath(idx, i, style), e.IsDir, e.Size, e.Mod});
  }
  return out;
}

}  // namespace skimdex::test
