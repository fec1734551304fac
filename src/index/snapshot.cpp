#include "index/snapshot.h"

namespace skimdex {

IndexSnapshot::IndexSnapshot(FileIndex index) : index_(std::move(index)), lowers_(buildLowers(index_)) {}

std::shared_ptr<const IndexSnapshot> IndexSnapshot::make(FileIndex index) {
  return std::shared_ptr<const IndexSnapshot>(new IndexSnapshot(std::move(index)));
}

}  // namespace skimdex
