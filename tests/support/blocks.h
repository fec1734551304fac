// Snapshots cut into many blocks, for tests that pin "a blocked snapshot
// answers and stores exactly as the flat index of the same entries".
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "index/snapshot.h"

namespace skimdex::test {

// Entries [begin, end) of idx copied into an index of their own, with Dirs of
// their own in another order than idx's (the last used first), so a reader
// that took a Dir for a position in some other base would go wrong.
inline FileIndex copyRange(const FileIndex& idx, size_t begin, size_t end) {
  FileIndex out;
  std::unordered_map<uint32_t, uint32_t> dirs;
  for (size_t i = end; i-- > begin;)
    if (dirs.try_emplace(idx.dir(i), 0).second) dirs[idx.dir(i)] = out.addDir(idx.Dirs()[idx.dir(i)]);
  out.addDir("/not/used/by/any/entry");
  for (size_t i = begin; i < end; ++i) {
    const Entry e = idx.Entries()[i];
    out.addEntry(dirs[e.Dir], e.Name, e.Size, e.Mod, e.IsDir);
  }
  return out;
}

// idx cut at `cuts` (ascending positions): the pieces alternate between
// views of one base holding all of idx and copies in bases of their own,
// and an empty view of a copy is put between them.
inline std::shared_ptr<const IndexSnapshot> cutIntoBlocks(const FileIndex& idx, const std::vector<size_t>& cuts) {
  auto whole = IndexBase::make(idx.clone());
  std::vector<IndexBlock> blocks;
  size_t from = 0;
  bool copy = false;
  std::vector<size_t> ends = cuts;
  ends.push_back(idx.entryCount());
  for (size_t to : ends) {
    if (copy) {
      auto own = IndexBase::make(copyRange(idx, from, to));
      blocks.push_back(IndexBlock{own, 0, 0});
      blocks.push_back(IndexBlock{own, 0, to - from});
    } else {
      blocks.push_back(IndexBlock{whole, from, to});
    }
    copy = !copy;
    from = to;
  }
  return IndexSnapshot::fromBlocks(std::move(blocks), idx.BuiltAt);
}

}  // namespace skimdex::test
