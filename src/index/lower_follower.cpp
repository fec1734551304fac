#include "index/lower_follower.h"

#include <string_view>
#include <system_error>
#include <utility>

namespace skimdex {

LowerFollower::LowerFollower(const FileIndex& idx, size_t entries, size_t nameBytes, bool secondThread)
    : arena_(idx.names().arena().data()), off_(idx.names().offsets()), builder_(entries, nameBytes) {
  // On one processor a second thread only adds switches.
  if (!secondThread || std::thread::hardware_concurrency() == 1) return;
  try {
    thread_ = std::thread([this] { follow(); });
  } catch (const std::system_error&) {
    // Built by `join` instead.
  }
}

LowerFollower::~LowerFollower() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_one();
  thread_.join();
}

void LowerFollower::publish(size_t decoded) {
  if (!thread_.joinable()) {
    // Without a thread the batch is built at once, while its names are
    // still in the cache from decoding.
    add(done_, decoded);
    ready_ = decoded;
    return;
  }
  {
    std::lock_guard lock(mu_);
    ready_ = decoded;
  }
  cv_.notify_one();
}

LowerNamesBuilder LowerFollower::join() {
  if (thread_.joinable()) {
    {
      std::lock_guard lock(mu_);
      last_ = true;
    }
    cv_.notify_one();
    thread_.join();
  }
  if (failed_) std::rethrow_exception(failed_);
  add(done_, ready_);
  return std::move(builder_);
}

void LowerFollower::add(size_t from, size_t to) {
  for (size_t i = from; i < to; ++i) builder_.add(std::string_view(arena_ + off_[i], size_t(off_[i + 1] - off_[i])));
  done_ = to;
}

void LowerFollower::follow() {
  try {
    for (;;) {
      size_t to;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return stop_ || last_ || ready_ > done_; });
        if (stop_) return;
        to = ready_;
        if (to == done_) return;  // last_, and everything is built
      }
      add(done_, to);
    }
  } catch (...) {
    failed_ = std::current_exception();
  }
}

}  // namespace skimdex
