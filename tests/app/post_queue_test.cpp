/*
 * Exercises a queue that takes functions from posting threads and runs them, in order, on
 * whichever thread calls runBatch. Each accepted post triggers the wake callback, which tells the
 * owner to drain; a batch returns how many functions it ran. Closing the queue refuses new posts
 * and drops those still waiting.
 */
#include "ui/app/post_queue.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace skimdex {
namespace {

TEST(PostQueue, RunsInPostingOrderAndWakesOncePerPost) {
  PostQueue q;
  int wakes = 0;
  q.setWake([&] { ++wakes; });
  std::vector<int> ran;
  // Capture i by value: the functions run only in runBatch, after the loop variable is gone.
  for (int i = 0; i < 5; ++i) q.post([&ran, i] { ran.push_back(i); });
  EXPECT_EQ(wakes, 5);
  EXPECT_EQ(q.runBatch(), 5u);
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(q.runBatch(), 0u);
}

TEST(PostQueue, PostsMadeDuringABatchWaitForTheNextOne) {
  PostQueue q;
  int wakes = 0;
  q.setWake([&] { ++wakes; });
  std::vector<std::string> ran;
  q.post([&] {
    ran.push_back("a");
    // Posting from a running function means runBatch can't hold a non-recursive lock during the
    // call.
    q.post([&] { ran.push_back("a's follow-up"); });
  });
  q.post([&] { ran.push_back("b"); });

  EXPECT_EQ(q.runBatch(), 2u);
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(wakes, 3) << "the follow-up needs a wake-up of its own";
  EXPECT_EQ(q.runBatch(), 1u);
  EXPECT_EQ(ran.back(), "a's follow-up");
}

TEST(PostQueue, PostsBeforeTheWakeUpExistsAreKeptAndWokenForWhenItArrives) {
  PostQueue q;
  bool ran = false;
  EXPECT_TRUE(q.post([&] { ran = true; }));
  int wakes = 0;
  q.setWake([&] { ++wakes; });
  EXPECT_EQ(wakes, 1);
  q.runBatch();
  EXPECT_TRUE(ran);
}

TEST(PostQueue, NothingRunsOrWakesAfterClose) {
  PostQueue q;
  int wakes = 0;
  q.setWake([&] { ++wakes; });
  bool ran = false;
  q.post([&] { ran = true; });
  q.close();
  EXPECT_FALSE(q.post([&] { ran = true; }));
  EXPECT_EQ(q.runBatch(), 0u);
  EXPECT_FALSE(ran);
  // The single wake came from the post before close; the refused one adds none.
  EXPECT_EQ(wakes, 1);
  EXPECT_TRUE(q.closed());
}

TEST(PostQueue, ClosingInsideABatchDropsTheRestOfIt) {
  PostQueue q;
  std::vector<int> ran;
  q.post([&] {
    ran.push_back(1);
    q.close();
  });
  q.post([&] { ran.push_back(2); });
  // The function that closes the queue still counts as run, so the result is 1, not 0.
  EXPECT_EQ(q.runBatch(), 1u);
  EXPECT_EQ(ran, std::vector<int>{1});
}

// Several threads post while the window's thread drains: every function runs
// once, and each thread's functions run in the order that thread posted them.
TEST(PostQueue, KeepsEachThreadsOrderUnderConcurrentPosting) {
  PostQueue q;
  std::atomic<int> wakes{0};
  q.setWake([&] { wakes.fetch_add(1); });
  constexpr int kThreads = 4, kEach = 500;
  std::vector<std::vector<int>> seen(kThreads);
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      // Only the draining thread touches seen, so it needs no lock.
      for (int i = 0; i < kEach; ++i) q.post([&seen, t, i] { seen[t].push_back(i); });
    });
  }
  size_t total = 0;
  while (total < size_t(kThreads * kEach)) total += q.runBatch();
  // Join before reading wakes: a function may be drained before its post has finished waking.
  for (auto& th : posters) th.join();
  EXPECT_EQ(q.runBatch(), 0u);
  EXPECT_EQ(wakes.load(), kThreads * kEach);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), size_t(kEach));
    for (int i = 0; i < kEach; ++i) ASSERT_EQ(seen[t][i], i) << "thread " << t;
  }
}

}  // namespace
}  // namespace skimdex
