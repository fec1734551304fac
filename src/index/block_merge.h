// Merging a snapshot's small neighbouring blocks (snapshot.h) into copies,
// so that batches which keep changing one place do not leave a block per
// change there.
//
// Like a binary counter: a block below `smallBlock` entries merges with the
// small block before it only when neither is more than twice the other and
// together they stay within `mergedBlock`. Repeated batches at one place
// then copy each entry a logarithmic number of times, not once per batch,
// and leave a logarithmic number of small blocks there. Views of a big base
// are never copied: cutting them costs nothing.
//
// Cost: one pass over the block list, and a copy of the entries merged.
// Threading: the snapshot is immutable; any thread.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "index/snapshot.h"

namespace skimdex {

struct MergedBlocks {
  std::shared_ptr<const IndexSnapshot> snapshot;         // snap itself when nothing merged
  std::vector<std::shared_ptr<const IndexBase>> copies;  // the new bases, each one whole block of it
};

MergedBlocks mergeSmallBlocks(std::shared_ptr<const IndexSnapshot> snap, size_t smallBlock, size_t mergedBlock);

}  // namespace skimdex
