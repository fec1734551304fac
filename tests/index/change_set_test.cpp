/*
 * Checks that batches of folder events can be joined without losing meaning. One batch built from
 * a list of events is compared with two batches cut at a point in the list and merged in order, by
 * their marks, their moves and the answers they give for sample paths. A queue is then given whole
 * batches, to see when it becomes due.
 */
#include "index/change_set.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace skimdex {
namespace {

// A batch merged after another reads what one batch of all their events
// reads, wherever the events are split between the two.
TEST(ChangeSetMerge, SplitAnywhereReadsLikeOneBatch) {
  const std::vector<FolderEvent> events = {
      {FolderEvent::Kind::changed, "/r/a/x", {}}, {FolderEvent::Kind::appeared, "/r/n", {}},
      {FolderEvent::Kind::moved, "/r/a", "/r/b"}, {FolderEvent::Kind::moved, "/r/n/sub", "/r/m"},
      {FolderEvent::Kind::changed, "/r/b/q", {}}, {FolderEvent::Kind::moved, "/r/b/y", "/r/c"},
  };
  const std::vector<std::string> probes = {"/r/b/x", "/r/a/x", "/r/n/deep", "/r/m/k",
                                           "/r/b",   "/r/c/q", "/r/b/q",    "/r/z"};
  ChangeSet whole(PathStyle::posix);
  for (const FolderEvent& e : events) whole.add(e);
  // Both ends count: split 0 merges six events into an empty batch, split 6 merges an empty batch
  // into a full one.
  for (size_t split = 0; split <= events.size(); ++split) {
    SCOPED_TRACE("split at " + std::to_string(split));
    ChangeSet first(PathStyle::posix), later(PathStyle::posix);
    for (size_t i = 0; i < events.size(); ++i) (i < split ? first : later).add(events[i]);
    first.merge(later);
    EXPECT_EQ(first.marked(), whole.marked());
    EXPECT_EQ(first.moves(), whole.moves());
    for (const std::string& p : probes) {
      EXPECT_EQ(first.mustRead(p), whole.mustRead(p)) << p;
      EXPECT_EQ(first.origin(p), whole.origin(p)) << p;
    }
  }

  ChangeSet marks(PathStyle::posix);
  marks.changed("/r/a");
  marks.merge(ChangeSet::everything(PathStyle::posix));
  EXPECT_TRUE(marks.all());
}

TEST(ChangeSetMerge, AQueuedBatchIsDueLikeAnEvent) {
  ChangeQueue q(PathStyle::posix);
  q.add(ChangeSet(PathStyle::posix), 500);
  EXPECT_FALSE(q.dueAt()) << "an empty batch is nothing to apply";
  ChangeSet learnt(PathStyle::posix);
  learnt.appeared("/r/n");
  // The due time runs from 1000, when the first batch with content came, not from the empty one at
  // 500.
  q.add(learnt, 1000);
  EXPECT_EQ(q.dueAt(), 1000 + ChangeQueue::kSettleMillis);
  EXPECT_TRUE(q.take().mustReadTree("/r/n/x"));
}

}  // namespace
}  // namespace skimdex
