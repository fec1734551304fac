// An installed index: the records together with the lowercase name table
// built from them, which is everything a search reads.
//
// The table reads the names of the index it was built from, so the two only
// make sense as a pair; holding them in one object that never moves makes a
// mismatched pair impossible to form. A snapshot is built once
// (`IndexSnapshot::make`) and never changed; it is shared read-only between
// threads through `std::shared_ptr<const IndexSnapshot>`, and a reader keeps
// the snapshot it took for as long as it needs it, whatever is installed
// after.
//
// Threading: building runs on the caller's thread; the result is immutable.
#pragma once

#include <memory>

#include "index/file_index.h"

namespace skimdex {

class IndexSnapshot {
 public:
  // Takes the index and builds its lowercase name table.
  static std::shared_ptr<const IndexSnapshot> make(FileIndex index);

  const FileIndex& index() const { return index_; }
  const LowerNames& lowers() const { return lowers_; }
  size_t entryCount() const { return index_.entryCount(); }

  // The table points into the index's arena: the pair stays where it was built.
  IndexSnapshot(const IndexSnapshot&) = delete;
  IndexSnapshot& operator=(const IndexSnapshot&) = delete;

 private:
  explicit IndexSnapshot(FileIndex index);

  FileIndex index_;
  LowerNames lowers_;
};

}  // namespace skimdex
