#include "search/helper_pool.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/priority.h"

namespace skimdex {
namespace {

// One runWithHelpers call, on its caller's stack; guarded by Pool::mu_.
struct Call {
  const std::function<void()>* job = nullptr;
  size_t wanted = 0;   // helpers it still takes
  size_t running = 0;  // helpers inside the job
  bool closed = false;
  std::condition_variable left;  // the last helper left a closed call
};

class Pool {
 public:
  void run(size_t helpers, const std::function<void()>& job) {
    Call call;
    call.job = &job;
    call.wanted = std::min(helpers, kMaxHelpers);
    if (call.wanted) {
      const std::lock_guard<std::mutex> lock(mu_);
      if (!BackgroundPriority::active()) grow(call.wanted);
      const size_t wake = std::min(call.wanted, idle_ + starting_);
      if (wake) {
        calls_.push_back(&call);
        if (wake == idle_ + starting_) {
          wake_.notify_all();
        } else {
          for (size_t k = 0; k < wake; ++k) wake_.notify_one();
        }
      }
    }
    job();
    std::unique_lock<std::mutex> lock(mu_);
    const auto queued = std::find(calls_.begin(), calls_.end(), &call);
    if (queued != calls_.end()) calls_.erase(queued);
    call.closed = true;
    call.left.wait(lock, [&call] { return call.running == 0; });
  }

 private:
  // Under mu_: enough threads that `wanted` could join now, as far as the cap
  // and the system allow.
  void grow(size_t wanted) {
    while (idle_ + starting_ < wanted && threads_ < kMaxHelpers) {
      try {
        std::thread([this] { serve(); }).detach();
      } catch (const std::system_error&) {
        return;  // the calls make do with the threads there are
      }
      ++threads_;
      ++starting_;
    }
  }

  void serve() {
    std::unique_lock<std::mutex> lock(mu_);
    --starting_;
    for (;;) {
      ++idle_;
      wake_.wait(lock, [this] { return !calls_.empty(); });
      --idle_;
      Call* call = calls_.front();
      if (--call->wanted == 0) calls_.pop_front();
      ++call->running;
      lock.unlock();
      (*call->job)();
      lock.lock();
      if (--call->running == 0 && call->closed) call->left.notify_one();
    }
  }

  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<Call*> calls_;  // calls that take more helpers, oldest first
  size_t threads_ = 0, idle_ = 0, starting_ = 0;
};

}  // namespace

void runWithHelpers(size_t helpers, const std::function<void()>& job) {
  // Never destroyed: its threads sleep in it until the process ends.
  static Pool* const pool = new Pool;
  pool->run(helpers, job);
}

}  // namespace skimdex
