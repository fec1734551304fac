#include "search/helper_pool.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/priority.h"

namespace skimdex {
namespace {

struct Helper;

// One runWithHelpers call, on its caller's stack.
struct Call {
  const std::function<void()>* job = nullptr;
  Helper* helpers[kMaxHelpers];  // those it took
  size_t count = 0;
};

// One helper thread and what it is told, under its own lock: a caller and
// its helper meet there alone, so woken helpers never queue on a lock one
// after another (15 helpers woken through one shared lock and condition
// variable took 140-310 us to be running on a 15-core VM). Helpers are never
// destroyed, so a caller may wait on one after its call is gone.
struct Helper {
  std::mutex mu;
  std::condition_variable cv;  // a call was given, or a job finished
  // The call it is given; set by a caller while the helper is idle, taken
  // by the helper when it wakes or taken back by the caller once its own
  // run is over, whichever comes first.
  const Call* call = nullptr;
  size_t index = 0;       // in call->helpers
  uint64_t finished = 0;  // jobs it finished
};

// The caller wakes the first kDirect helpers itself; helper k wakes
// kDirect + 2k and kDirect + 2k + 1. Helpers wake one another in a tree, so
// the last of n is running after a few wake-ups rather than n in a row from
// the caller, while a call of a few helpers still wakes them all at once
// (a wake-up of an idle processor of a VM takes tens of microseconds: with
// 15 helpers the last was running after 165-171 us instead of 315 us).
constexpr size_t kDirect = 4;

void wake(const Call& call, size_t first, size_t n) {
  for (size_t c = first; c < first + n && c < call.count; ++c) call.helpers[c]->cv.notify_all();
}

class Pool {
 public:
  void run(size_t helpers, const std::function<void()>& job) {
    Call call;
    call.job = &job;
    uint64_t before[kMaxHelpers];
    if (helpers) {
      const std::lock_guard<std::mutex> lock(mu_);
      const size_t wanted = std::min(helpers, kMaxHelpers);
      if (!BackgroundPriority::active()) grow(wanted);
      // The most recently idle first: their caches and processors are warm.
      while (call.count < wanted && !idle_.empty()) {
        call.helpers[call.count++] = idle_.back();
        idle_.pop_back();
      }
    }
    for (size_t k = 0; k < call.count; ++k) {
      Helper& h = *call.helpers[k];
      const std::lock_guard<std::mutex> lock(h.mu);
      before[k] = h.finished;
      h.index = k;
      h.call = &call;
    }
    wake(call, 0, kDirect);
    job();
    for (size_t k = 0; k < call.count; ++k) {
      Helper& h = *call.helpers[k];
      std::unique_lock<std::mutex> lock(h.mu);
      if (h.call == &call) {
        // It never woke in time: the job is done without it.
        h.call = nullptr;
        lock.unlock();
        const std::lock_guard<std::mutex> idle(mu_);
        idle_.push_back(&h);
        continue;
      }
      // It took the job; it is idle again once it finished.
      h.cv.wait(lock, [&] { return h.finished != before[k]; });
    }
  }

 private:
  // Under mu_: enough threads that `wanted` could be taken now, as far as
  // the cap and the system allow.
  void grow(size_t wanted) {
    while (idle_.size() < wanted && threads_ < kMaxHelpers) {
      Helper* h = new Helper;  // lives as long as the process
      try {
        std::thread([this, h] { serve(*h); }).detach();
      } catch (const std::system_error&) {
        delete h;
        return;  // the calls make do with the threads there are
      }
      ++threads_;
      idle_.push_back(h);
    }
  }

  void serve(Helper& h) {
    std::unique_lock<std::mutex> lock(h.mu);
    for (;;) {
      h.cv.wait(lock, [&] { return h.call != nullptr; });
      const Call& call = *h.call;
      const size_t index = h.index;
      h.call = nullptr;
      lock.unlock();
      // Its caller waits for this helper now, so the call stays readable.
      wake(call, kDirect + 2 * index, 2);
      (*call.job)();
      lock.lock();
      ++h.finished;
      h.cv.notify_all();
      // Idle again only after the count moved: a caller that takes it from
      // the idle list must wait for the count of its own job, not this one.
      lock.unlock();
      {
        const std::lock_guard<std::mutex> idle(mu_);
        idle_.push_back(&h);
      }
      lock.lock();
    }
  }

  std::mutex mu_;
  std::vector<Helper*> idle_;  // guarded by mu_, as is threads_
  size_t threads_ = 0;
};

}  // namespace

void runWithHelpers(size_t helpers, const std::function<void()>& job) {
  // Never destroyed: its threads sleep in it until the process ends.
  static Pool* const pool = new Pool;
  pool->run(helpers, job);
}

}  // namespace skimdex
