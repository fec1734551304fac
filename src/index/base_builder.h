// A new index base (snapshot.h) made of entries copied from other indexes:
// what a live batch adds, or small blocks merged into one.
//
// Entries go in in the order they are added, each folder path interned once
// (a hash lookup per entry). `finish` shrinks what building reserved and
// builds the base's lowercase table: linear in the entries.
//
// Threading: one thread at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "index/file_index.h"
#include "index/snapshot.h"

namespace skimdex {

class BaseBuilder {
 public:
  void reserve(size_t entries) { idx_.reserve(entries, 0); }
  // e in the folder at `dir`; e.Dir is not read.
  void add(std::string_view dir, const Entry& e) { idx_.addEntry(dirId(dir), e.Name, e.Size, e.Mod, e.IsDir); }
  // Entries [begin, end) of from, in order.
  void append(const FileIndex& from, size_t begin, size_t end);
  size_t entryCount() const { return idx_.entryCount(); }
  // The base of all added; the builder is not used after.
  std::shared_ptr<const IndexBase> finish();

 private:
  uint32_t dirId(std::string_view path);

  FileIndex idx_;
  std::unordered_map<std::string, uint32_t> dirs_;  // path -> its place in idx_'s Dirs
};

}  // namespace skimdex
