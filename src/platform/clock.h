// The clock seam: wall-clock milliseconds and sleeping.
//
// Timing rules (the controller's start-up wait and search debounce, the live
// index's settling, saving and rescan periods) go through this interface so
// that tests can drive time by hand instead of sleeping. `systemClock()` is
// the real one: `nowMillis` is whole milliseconds since the Unix epoch (the
// sub-millisecond part dropped), `sleepFor` blocks the calling thread.
// `StoppableClock` is the same time with sleeps that `stop` cuts short, for a
// program that must wake its sleeping threads to end them.
//
// Threading: every method may be called from any thread at any time.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace skimdex {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual int64_t nowMillis() = 0;
  virtual void sleepFor(int64_t millis) = 0;
};

// The process's wall clock; lives for the whole process.
Clock& systemClock();

// After `stop`, every sleep, present or future, returns at once; a sleeper
// sees its time not reached and can tell it was stopped.
class StoppableClock final : public Clock {
 public:
  int64_t nowMillis() override;
  void sleepFor(int64_t millis) override;
  void stop();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopped_ = false;
};

}  // namespace skimdex
