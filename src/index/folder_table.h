// Every recorded folder of a live index by its path: where the folder's own
// entry lives and how many entries lie below it (live_index.h).
//
// The paths are not kept: a key is two independent 64-bit hashes of the
// path, so an entry costs about a third of what a string key would (the
// paths of a million folders are tens of megabytes), and two paths of one
// index share a key with a chance of about n^2 / 2^129, which for any index
// that fits in memory is far below that of a memory error.
//
// Threading: one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "index/snapshot.h"

namespace skimdex {

struct FolderRec {
  const IndexBase* base;  // where the folder's entry lives, which no split of a view changes
  size_t off;
  int64_t below;  // entries below it
};

class FolderTable {
 public:
  FolderRec* find(std::string_view path) {
    auto it = map_.find(keyOf(path));
    return it == map_.end() ? nullptr : &it->second;
  }
  const FolderRec* find(std::string_view path) const {
    auto it = map_.find(keyOf(path));
    return it == map_.end() ? nullptr : &it->second;
  }
  // The record of path, made empty if there was none. The reference
  // stays valid until the path is erased.
  FolderRec& slot(std::string_view path) { return map_[keyOf(path)]; }
  // Adds the record unless path has one; the record and whether it was added.
  std::pair<FolderRec*, bool> add(std::string_view path, const FolderRec& rec) {
    auto [it, added] = map_.try_emplace(keyOf(path), rec);
    return {&it->second, added};
  }
  void erase(std::string_view path) { map_.erase(keyOf(path)); }
  void clear() { map_.clear(); }

 private:
  struct Key {
    uint64_t a, b;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const { return size_t(k.a); }
  };
  static Key keyOf(std::string_view path) {
    uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a
    for (unsigned char c : path) h = (h ^ c) * 0x100000001b3ull;
    return Key{h, uint64_t(std::hash<std::string_view>{}(path))};
  }
  std::unordered_map<Key, FolderRec, KeyHash> map_;
};

}  // namespace skimdex
