#include "search/helper_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace skimdex {
namespace {

using namespace std::chrono_literals;

// The helpers really run the job beside the caller: each runner waits inside
// the job until all of them are in, which can only happen if they are there
// at once. A pool that ran the job one runner after another would stop here
// until the deadline.
TEST(HelperPool, HelpersRunTheJobBesideTheCaller) {
  for (const size_t helpers : {size_t(1), size_t(3), size_t(7)}) {
    SCOPED_TRACE(helpers);
    std::mutex mu;
    std::condition_variable all;
    size_t inside = 0;
    bool met = true;
    runWithHelpers(helpers, [&] {
      std::unique_lock<std::mutex> lock(mu);
      if (++inside == helpers + 1) all.notify_all();
      if (!all.wait_for(lock, 20s, [&] { return inside >= helpers + 1; })) met = false;
    });
    EXPECT_TRUE(met);
    EXPECT_EQ(inside, helpers + 1);
  }
}

// The job lives on the caller's stack: a call that returned while a helper
// was still inside it would let the helper write to a dead frame. Each
// caller checks that nobody is left in its job when the call returns, and
// that no runner came in after it returned; several callers at once share
// the helpers.
TEST(HelperPool, ACallReturnsOnlyWhenEveryRunnerHasLeftIt) {
  constexpr int kCallers = 6, kCalls = 200;
  std::atomic<int> faults{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < kCallers; ++t) {
    callers.emplace_back([&faults, t] {
      for (int c = 0; c < kCalls; ++c) {
        std::atomic<int> inside{0};
        std::atomic<bool> returned{false};
        std::atomic<int> pieces{0};
        runWithHelpers(size_t(1 + (t + c) % 4), [&] {
          if (returned.load()) faults.fetch_add(1);
          inside.fetch_add(1);
          // Work shared the way the query pass shares its chunks.
          while (pieces.fetch_add(1) < 64) std::this_thread::yield();
          inside.fetch_sub(1);
        });
        returned.store(true);
        if (inside.load() != 0) faults.fetch_add(1);
      }
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(faults.load(), 0);
}

TEST(HelperPool, NoHelpersRunsTheJobOnTheCallerAlone) {
  const auto caller = std::this_thread::get_id();
  std::vector<std::thread::id> runners;
  runWithHelpers(0, [&] { runners.push_back(std::this_thread::get_id()); });
  ASSERT_EQ(runners.size(), 1u);
  EXPECT_EQ(runners[0], caller);
}

}  // namespace
}  // namespace skimdex
