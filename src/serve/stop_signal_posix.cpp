/*
 * Keeps SIGINT and SIGTERM blocked while the object lives, so they stay pending until wait takes
 * one.
 */
#include <pthread.h>
#include <signal.h>

#include "serve/stop_signal.h"

namespace skimdex::serve {

struct StopSignal::State {
  sigset_t stop;
  sigset_t before;
};

StopSignal::StopSignal() : state_(new State) {
  sigemptyset(&state_->stop);
  sigaddset(&state_->stop, SIGINT);
  sigaddset(&state_->stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &state_->stop, &state_->before);
}

// Restores the saved mask rather than unblocking, so a signal blocked beforehand stays blocked.
StopSignal::~StopSignal() { pthread_sigmask(SIG_SETMASK, &state_->before, nullptr); }

void StopSignal::wait() {
  int sig = 0;
  while (sigwait(&state_->stop, &sig) != 0) {
  }
}

}  // namespace skimdex::serve
