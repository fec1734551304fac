// Detached threads counted, so that their owner can wait until all have
// ended (tests do, with clocks that let them finish; the programs end the
// process instead).
//
// Threading: any thread may spawn and wait; a spawned body may spawn more.
// `waitIdle` returns once no counted thread runs, which a later spawn can
// change again.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

namespace skimdex {

class ThreadGroup {
 public:
  // False when no thread could be started; body then never runs.
  bool spawn(std::function<void()> body);
  void waitIdle();

 private:
  void ended();

  std::mutex mu_;
  std::condition_variable done_;
  int running_ = 0;  // guarded by mu_
};

}  // namespace skimdex
