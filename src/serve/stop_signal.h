// Waiting until the user asks a serving program to stop: SIGINT or SIGTERM
// on POSIX (stop_signal_posix.cpp), Ctrl+C, Ctrl+Break or the console
// closing on Windows (stop_signal_win32.cpp).
//
// Make the StopSignal before starting any thread: on POSIX it blocks those
// signals in the calling thread, threads started later inherit that, and
// `wait` takes the signal synchronously, so no thread is interrupted by it
// and nothing runs in a signal handler.
//
// Threading: one StopSignal per process, made and waited on by one thread.
#pragma once

#include <memory>

namespace skimdex::serve {

class StopSignal {
 public:
  StopSignal();
  ~StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;
  // Returns once a stop was asked for.
  void wait();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace skimdex::serve
