/*
 * Implements the clock interface with the platform's time function and a blocking standard-library
 * sleep.
 */
#include "ui/app/clock.h"

#include <chrono>
#include <thread>

#include "platform/env.h"

namespace skimdex {
namespace {

class SystemClock : public Clock {
 public:
  int64_t nowMillis() override { return skimdex::nowMillis(); }
  void sleepFor(int64_t millis) override {
    // Zero or a negative wait returns at once without sleeping.
    if (millis > 0) std::this_thread::sleep_for(std::chrono::milliseconds(millis));
  }
};

}  // namespace

Clock& systemClock() {
  static SystemClock clock;
  return clock;
}

}  // namespace skimdex
