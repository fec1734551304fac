// Background priority on Windows: the thread's background mode, which lowers
// its processor, I/O and memory priority at once and is left cleanly.
#include <windows.h>

#include "platform/priority.h"

namespace skimdex {

BackgroundPriority::BackgroundPriority() {
  ++depth_;
  // Fails when the thread is already in background mode: then someone
  // else's scope owns it, and leaving it is theirs too.
  cpu_ = io_ = SetThreadPriority(GetCurrentThread(), THREAD_MODE_BACKGROUND_BEGIN) != 0;
}

BackgroundPriority::~BackgroundPriority() {
  if (cpu_) SetThreadPriority(GetCurrentThread(), THREAD_MODE_BACKGROUND_END);
  --depth_;
}

}  // namespace skimdex
