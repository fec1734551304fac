#include "ui/app/post_queue.h"

#include <utility>

namespace skimdex {

void PostQueue::setWake(Fn wake) {
  std::lock_guard lk(mu_);
  wake_ = std::move(wake);
  // Posts made before the wake-up existed must not wait for an unrelated message.
  if (wake_ && !closed_ && !queue_.empty()) wake_();
}

bool PostQueue::post(Fn fn) {
  std::lock_guard lk(mu_);
  if (closed_) return false;
  queue_.push_back(std::move(fn));
  if (wake_) wake_();
  return true;
}

size_t PostQueue::runBatch() {
  std::deque<Fn> batch;
  {
    std::lock_guard lk(mu_);
    if (closed_) return 0;
    batch.swap(queue_);
  }
  size_t ran = 0;
  for (Fn& fn : batch) {
    // A function of this batch may end the loop (closing the window): the
    // rest of the batch is then dropped like everything else still queued.
    if (closed()) break;
    fn();
    ++ran;
  }
  return ran;
}

void PostQueue::close() {
  std::deque<Fn> dropped;
  {
    std::lock_guard lk(mu_);
    closed_ = true;
    dropped.swap(queue_);
    wake_ = nullptr;
  }
  // The dropped functions are destroyed here, outside the lock, in case their
  // captures post or take locks of their own when they go.
}

bool PostQueue::closed() const {
  std::lock_guard lk(mu_);
  return closed_;
}

}  // namespace skimdex
