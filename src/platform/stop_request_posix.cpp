#include <pthread.h>
#include <signal.h>

#include <thread>

#include "platform/stop_request.h"

namespace skimdex {

void onStopRequest(std::function<void()> callback) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // Lives with the process: a signal may come at any moment until the end.
  std::thread([set, callback = std::move(callback)] {
    for (;;) {
      int sig = 0;
      if (sigwait(&set, &sig) == 0) callback();
    }
  }).detach();
}

}  // namespace skimdex
