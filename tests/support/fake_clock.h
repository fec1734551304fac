// A clock for tests (platform/clock.h) whose time and sleeps the test moves
// by hand.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <set>
#include <vector>

#include "platform/clock.h"

namespace skimdex::test {

// Time stands still until the test advances it; a sleeping thread wakes when
// the time reaches its wake-up time. `nowMillis` can be held (callers block
// until released) or scripted (the next calls return given values), which is
// how a test pauses a scan inside its progress report or places reports at
// chosen times. The test's waits on other threads give up after a generous
// deadline, so a broken controller fails the test instead of hanging it;
// sleeps wait for their time or finish().
class FakeClock : public Clock {
 public:
  static constexpr auto kDeadline = std::chrono::seconds(20);

  int64_t nowMillis() override {
    std::unique_lock lk(mu_);
    ++nowCalls_;
    cv_.notify_all();
    cv_.wait_for(lk, kDeadline, [&] { return !held_; });
    if (!script_.empty()) {
      const int64_t t = script_.front();
      script_.pop_front();
      return t;
    }
    return now_;
  }

  void sleepFor(int64_t millis) override {
    std::unique_lock lk(mu_);
    if (finished_) return;
    const int64_t wake = now_ + millis;
    ++sleepers_;
    const auto at = wakes_.insert(wake);
    cv_.notify_all();
    // No deadline here: a sleep that ended by itself would read to the code
    // under test as the clock stopping (LiveService gives up its loops), so a
    // slow run (sanitizers on a loaded machine) would test something else.
    // Every fixture calls finish() on its way out, which ends the sleep.
    cv_.wait(lk, [&] { return now_ >= wake || finished_; });
    wakes_.erase(at);
    --sleepers_;
    cv_.notify_all();
  }

  void advance(int64_t millis) {
    std::lock_guard lk(mu_);
    now_ += millis;
    cv_.notify_all();
  }

  // Blocks until exactly n threads sleep; false after the deadline.
  bool waitForSleepers(int n) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, kDeadline, [&] { return sleepers_ == n; });
  }
  int sleepers() {
    std::lock_guard lk(mu_);
    return sleepers_;
  }
  // How long until the earliest sleeper wakes; -1 with none asleep.
  int64_t untilFirstWake() {
    std::lock_guard lk(mu_);
    return wakes_.empty() ? -1 : *wakes_.begin() - now_;
  }
  int64_t now() {
    std::lock_guard lk(mu_);
    return now_;
  }

  // From now on nothing waits: every sleep, present or future, returns at
  // once, and nowMillis is no longer held. For tearing a test down.
  void finish() {
    std::lock_guard lk(mu_);
    finished_ = true;
    held_ = false;
    cv_.notify_all();
  }

  void hold() {
    std::lock_guard lk(mu_);
    held_ = true;
  }
  void release() {
    std::lock_guard lk(mu_);
    held_ = false;
    cv_.notify_all();
  }
  // Blocks until nowMillis has been called n times in all.
  bool waitForNowCalls(int n) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, kDeadline, [&] { return nowCalls_ >= n; });
  }
  void script(std::vector<int64_t> times) {
    std::lock_guard lk(mu_);
    script_.assign(times.begin(), times.end());
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int64_t now_ = 1'700'000'000'000;  // a realistic epoch time, far from 0
  int sleepers_ = 0;
  std::multiset<int64_t> wakes_;
  int nowCalls_ = 0;
  bool held_ = false;
  bool finished_ = false;
  std::deque<int64_t> script_;
};

}  // namespace skimdex::test
