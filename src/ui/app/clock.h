// The clock seam of the controller: wall-clock milliseconds and sleeping.
//
// The controller's timing rules (the 500 ms start-up wait, the 120 ms search
// debounce, progress shown at most every 500 ms) go through this interface so
// that tests can drive time by hand instead of sleeping. `systemClock()` is
// the real one: `nowMillis` is whole milliseconds since the Unix epoch (the
// sub-millisecond part dropped), `sleepFor` blocks the calling thread.
//
// Threading: every method may be called from any thread at any time.
#pragma once

#include <cstdint>

namespace skimdex {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual int64_t nowMillis() = 0;
  virtual void sleepFor(int64_t millis) = 0;
};

// The process's wall clock; lives for the whole process.
Clock& systemClock();

}  // namespace skimdex
