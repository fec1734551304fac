/*
 * Runs bodies on detached threads and keeps a count that `waitIdle` waits on.
 */
#include "live/thread_group.h"

#include <system_error>
#include <thread>

namespace skimdex {

bool ThreadGroup::spawn(std::function<void()> body) {
  {
    // Counted before the thread starts, so `waitIdle` cannot see zero in between; a failed start
    // takes it back through `ended`.
    std::lock_guard lk(mu_);
    ++running_;
  }
  try {
    std::thread([this, body = std::move(body)]() mutable {
      body();
      body = nullptr;  // its captures go before the owner may be destroyed
      ended();
    }).detach();
    return true;
  } catch (const std::system_error&) {
    ended();
    return false;
  }
}

void ThreadGroup::ended() {
  std::lock_guard lk(mu_);
  if (--running_ == 0) done_.notify_all();
}

void ThreadGroup::waitIdle() {
  std::unique_lock lk(mu_);
  done_.wait(lk, [this] { return running_ == 0; });
}

}  // namespace skimdex
