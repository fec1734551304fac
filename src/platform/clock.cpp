/*
 * Offers the system time with two kinds of sleep: a plain thread sleep and a wait that `stop` can
 * end.
 */
#include "platform/clock.h"

#include <chrono>
#include <thread>

#include "platform/env.h"

namespace skimdex {
namespace {

class SystemClock : public Clock {
 public:
  int64_t nowMillis() override { return skimdex::nowMillis(); }
  void sleepFor(int64_t millis) override {
    if (millis > 0) std::this_thread::sleep_for(std::chrono::milliseconds(millis));
  }
};

}  // namespace

Clock& systemClock() {
  static SystemClock clock;
  return clock;
}

int64_t StoppableClock::nowMillis() { return skimdex::nowMillis(); }

void StoppableClock::sleepFor(int64_t millis) {
  std::unique_lock lk(mu_);
  // The predicate is tested before waiting, so a sleep begun after `stop` returns at once, and
  // spurious wake-ups do not shorten others.
  cv_.wait_for(lk, std::chrono::milliseconds(millis > 0 ? millis : 0), [&] { return stopped_; });
}

void StoppableClock::stop() {
  std::lock_guard lk(mu_);
  stopped_ = true;
  cv_.notify_all();
}

}  // namespace skimdex
