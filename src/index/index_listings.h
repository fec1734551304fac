// Recorded listings: what a folder held when it was indexed, answered from
// an index instead of the disk.
//
// `KnownListings` is the question a batch's file system (batch_file_system.h)
// asks. `IndexListings` answers it for one flat index: folder path -> its
// items as recorded, in name order, built once per index (linear in it). A
// folder recorded with no items (empty, unreadable, or on a pseudo file
// system, which a scan records alike) reads as empty when its parent
// recorded it as a folder. Where overlapping roots record a folder twice,
// its first listing counts. An index of 2^32 entries or more is too big for
// it and answers nothing, so every folder is then read from disk.
//
// `diff` counts what changed between two indexes by folder path and name.
//
// Threading: immutable once built; the index must outlive it, unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "index/file_index.h"
#include "platform/fs.h"

namespace skimdex {

// Recorded listings, by folder path.
class KnownListings {
 public:
  virtual ~KnownListings() = default;
  // The items recorded in `folder` (a path as the scanner lists it), in
  // name order; nothing when the index does not hold the folder as entered.
  virtual std::optional<std::vector<DirItem>> listing(const std::string& folder) const = 0;
};

// The item a listing showed for a recorded entry: what a scan keeps of it.
DirItem recordedItem(const Entry& e);

class IndexListings final : public KnownListings {
 public:
  // idx must outlive this object and stay where it is.
  IndexListings(const FileIndex& idx, PathStyle style);

  std::optional<std::vector<DirItem>> listing(const std::string& folder) const override;

  struct Counts {
    int64_t added = 0, removed = 0, changed = 0;  // entries, by folder path and name
  };
  // Entries that are only in `after`, only in `before`, or in both with
  // another size, time or kind.
  static Counts diff(const IndexListings& before, const IndexListings& after);

 private:
  struct Range {
    const uint32_t* begin;
    const uint32_t* end;
  };
  Range children(uint32_t dir) const;
  std::optional<uint32_t> dirOf(std::string_view path) const;

  const FileIndex& idx_;
  PathStyle style_;
  std::unordered_map<std::string_view, uint32_t> dirs_;  // Dirs element -> its position
  std::vector<uint32_t> start_;                          // per Dirs element: where its children start in order_
  std::vector<uint32_t> order_;                          // entry numbers grouped by Dir, each group in name order
};

}  // namespace skimdex
