/*
 * Walks the blocks in order and keeps the result as a stack, whose top two are replaced by one
 * copy while they are small and alike in size. A pass that merges nothing hands back the given
 * snapshot.
 */
#include "index/block_merge.h"

#include "index/base_builder.h"

namespace skimdex {
namespace {

struct Piece {
  IndexBlock block;
  bool fresh;  // made by a merge in this pass
};

IndexBlock mergedCopy(const IndexBlock& x, const IndexBlock& y) {
  BaseBuilder copy;
  copy.reserve(x.size() + y.size());
  for (const IndexBlock* b : {&x, &y}) copy.append(b->base->index(), b->begin, b->end);
  const size_t total = copy.entryCount();
  return IndexBlock{copy.finish(), 0, total};
}

}  // namespace

MergedBlocks mergeSmallBlocks(std::shared_ptr<const IndexSnapshot> snap, size_t smallBlock, size_t mergedBlock) {
  auto mergeable = [&](const IndexBlock& x, const IndexBlock& y) {
    return x.size() < smallBlock && y.size() < smallBlock && x.size() <= 2 * y.size() && y.size() <= 2 * x.size() &&
           x.size() + y.size() <= mergedBlock;
  };
  std::vector<Piece> out;
  bool merged = false;
  for (const IndexBlock& next : snap->blocks()) {
    out.push_back(Piece{next, false});
    // A copy is tried again with the block before it: of sizes 100, 40, 30 the first two stay
    // apart (100 > 80), then 40 + 30 gives 70, which merges with 100 into 170, limits permitting.
    while (out.size() >= 2 && mergeable(out[out.size() - 2].block, out.back().block)) {
      IndexBlock copy = mergedCopy(out[out.size() - 2].block, out.back().block);
      out.pop_back();
      out.back() = Piece{std::move(copy), true};
      merged = true;
    }
  }
  if (!merged) return MergedBlocks{std::move(snap), {}};
  MergedBlocks result;
  std::vector<IndexBlock> blocks;
  blocks.reserve(out.size());
  for (Piece& p : out) {
    // A copy that was merged again has left the stack, so just the surviving ones are reported.
    if (p.fresh) result.copies.push_back(p.block.base);
    blocks.push_back(std::move(p.block));
  }
  result.snapshot = IndexSnapshot::fromBlocks(std::move(blocks), snap->builtAt());
  return result;
}

}  // namespace skimdex
